#include "linux/PresentationTransform.h"

#include <algorithm>
#include <cmath>

namespace Halcyrune::Linux {

namespace {

// Text of this many points is the smallest a fitted frame shrinks to.
constexpr double smallestFittedPoints = 6;

// One axis of the pan: the stored pan kept inside the overflow, moved just enough to show the cursor's
// cell (its start when the cell is wider than the picture).
float panAxis(std::int32_t count, float cell, float extent, float stored, bool cursorShown, std::int32_t cursor)
{
    float const content = float(count) * cell;
    if (!std::isfinite(content))
        return 0;
    float const overflow = std::max(content - extent, 0.0f);
    float pan = std::isfinite(stored) ? std::clamp(stored, 0.0f, overflow) : 0.0f;
    if (cursorShown) {
        float const start = float(std::clamp(cursor, 0, count - 1)) * cell;
        float const shown = std::min(extent, cell);
        if (pan > start)
            pan = start;
        else if (start + shown > pan + extent)
            pan = start + shown - extent;
    }
    return std::clamp(pan, 0.0f, overflow);
}

PresentationTransform panned(PresentationInput const& input)
{
    PresentationTransform transform;
    transform.pan[0] = panAxis(input.columns, input.cellWidth, input.pictureWidth, input.pan[0], input.cursorShown,
        input.cursorColumn);
    transform.pan[1] = panAxis(input.rows, input.cellHeight, input.pictureHeight, input.pan[1], input.cursorShown,
        input.cursorRow);
    transform.offsetX = -transform.pan[0];
    transform.offsetY = -transform.pan[1];
    return transform;
}

PresentationTransform scaled(PresentationInput const& input)
{
    double const start
        = input.mode == NonOwnerPresentation::fit ? std::min(smallestFittedPoints / input.fontSize, 1.0) : 1.0;
    // In the frame's own float pixels: a content size that overflows them cannot be placed.
    float const contentWidth = float(input.columns) * input.cellWidth;
    float const contentHeight = float(input.rows) * input.cellHeight;
    if (!std::isnormal(start) || start <= 0 || start > 1 || !std::isfinite(contentWidth)
        || !std::isfinite(contentHeight))
        return {};
    double const fit = std::min(double(input.pictureWidth) / contentWidth, double(input.pictureHeight) / contentHeight);
    double const scale = std::min(1.0, std::max(start, fit));
    PresentationTransform transform;
    transform.scale = float(scale);
    transform.offsetX = float((input.pictureWidth - contentWidth * scale) * 0.5);
    transform.offsetY = float((input.pictureHeight - contentHeight * scale) * 0.5);
    return transform;
}

} // namespace

PresentationTransform nonOwnerPresentation(PresentationInput const& input)
{
    if (input.cellWidth <= 0 || input.cellHeight <= 0 || input.columns <= 0 || input.rows <= 0)
        return {};
    if (input.mode == NonOwnerPresentation::pan)
        return panned(input);
    return scaled(input);
}

} // namespace Halcyrune::Linux
