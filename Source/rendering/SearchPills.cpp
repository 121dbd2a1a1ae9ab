/*
 * Computes the shapes of search match pills: how far they are inset from the row, the quads of
 * unfocused matches and the instance record of the focused one. The insets come first and are
 * passed to the quad and record functions, so both kinds of pill hug the text alike. The focused
 * pill's scale is worked out from the elapsed time and handed in by the caller. Nothing here keeps
 * state between calls.
 */
#include "rendering/SearchPills.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Halcyrune::Rendering {

namespace {

// Pill corners and the focused pill's glow, as fractions of the pill's height.
constexpr float pillRoundness = 0.22f;
constexpr float glowFraction = 0.25f;
// How much of a cell an unfocused pill reaches past each end of its match.
constexpr float pillOverhang = 0.25f;
// How dark the glow is right at the pill's edge.
constexpr float glowStrength = 0.35f;

// The bounce: its height, decay time, period and length in seconds.
constexpr double bounceHeight = 0.35;
constexpr double bounceDecay = 0.08;
constexpr double bouncePeriod = 0.2;
// By now the bounce has decayed to about 0.35 × exp(-4.4) = 0.004, so the jump to exactly 1 is too
// small to notice.
constexpr float bounceLength = 0.35f;

// The smallest positive float: a reference product at or below it would divide by zero.
constexpr double smallestPillProduct = 0x1p-150;

} // namespace

SearchPillInsets searchPillInsets(float cellHeight, double referenceCellHeight, double metricScale, float ascender,
    float halfLineSpacing, float textHeightA, float textHeightB)
{
    const float textHeight = textHeightB > 0 ? textHeightB : textHeightA;
    if (!(cellHeight > 0) || !(ascender > 0) || !(textHeight > 0))
        return {};
    const double reference = referenceCellHeight > 0 ? referenceCellHeight : double(cellHeight);
    const double scale = metricScale > 0 ? metricScale : 1.0;
    const double product = scale * reference;
    // A product of 2^-150 or less would round to 0 in the cast to float below, which then divides
    // by it. The negated test also turns NaN away.
    if (!(product > smallestPillProduct))
        return {};
    const auto m = float(product);
    // With ascender 14, half spacing 2, text height 8 and both product and cell height 20, the
    // text's centre is at 14 + 2 - 4 = 12. The nearer row edge is 8 away, less a ratio of 1, so
    // half is 7 and the insets are 5 and 1.
    const float centre = ((ascender + halfLineSpacing) / m - (textHeight / 2) / m) * cellHeight;
    const auto ratio = float(std::round(double(cellHeight) / reference));
    const float half = std::max(cellHeight / 3, std::min(cellHeight - centre, centre) - ratio);
    // Neither inset may pass a third of the row, so at least a third is left for the pill.
    const float limit = std::floor(cellHeight / 3);
    return {std::clamp(std::round(centre - half), 0.0f, limit),
        std::clamp(std::round(cellHeight - centre - half), 0.0f, limit)};
}

bool otherSearchMatchQuadAtVisibleRow(
    int row, int first, int last, float cellWidth, float cellHeight, float originX, float originY, OverlayQuad& quad)
{
    if (last < first)
        return false;
    quad = cellSpanQuad(first, last, row, cellWidth, cellHeight, originX, originY, otherSearchMatchColor);
    // With cells 8 pixels wide, each end reaches 2 pixels into the neighbouring cell.
    quad.x0 -= cellWidth * pillOverhang;
    quad.x1 += cellWidth * pillOverhang;
    quad.cornerRadius = pillRoundness * cellHeight;
    quad.pill = true;
    return true;
}

bool otherSearchMatchQuadAtVisibleRow(int row, int first, int last, float cellWidth, float cellHeight, float originX,
    float originY, const SearchPillInsets& insets, OverlayQuad& quad)
{
    if (!otherSearchMatchQuadAtVisibleRow(row, first, last, cellWidth, cellHeight, originX, originY, quad))
        return false;
    quad.y0 += insets.top;
    quad.y1 -= insets.bottom;
    // The radius is taken again from the reduced height: a 20 pixel row inset by 1 and 1 gives
    // 0.22 × 18 = 3.96, not 4.4.
    quad.cornerRadius = pillRoundness * (quad.y1 - quad.y0);
    return true;
}

// Starts at 1, peaks near 1.19 at 0.05 s, dips to about 0.95 at 0.15 s and then settles. NaN fails
// the first test and gives 1.
float focusedPillScale(float seconds)
{
    if (!(seconds >= 0) || seconds >= bounceLength)
        return 1;
    const double t = seconds;
    return float(1 + bounceHeight * std::exp(-t / bounceDecay) * std::sin(2 * std::numbers::pi * t / bouncePeriod));
}

OverlayInstance focusedSearchPillRecord(float x0, float x1, float rowTop, float cellHeight,
    const SearchPillInsets& insets, float scale, const OverlayColor& color, std::uint32_t ringColor)
{
    const float height = cellHeight - insets.top - insets.bottom;
    const float radius = pillRoundness * height;
    const float glow = glowFraction * height;
    const float y0 = rowTop + insets.top;
    const float centreX = (x0 + x1) / 2;
    const float centreY = y0 + height / 2;
    // The pill reaches one corner radius past each end of the match and scales about its centre.
    // The glow below is added after scaling, so its width does not bounce.
    const float halfWidth = ((x1 - x0) / 2 + radius) * scale;
    const float halfHeight = height / 2 * scale;

    OverlayInstance record;
    record.params0 = {centreX - halfWidth, centreY - halfHeight, centreX + halfWidth, centreY + halfHeight};
    record.rectMin = {record.params0.x - glow, record.params0.y - glow};
    record.rectMax = {record.params0.z + glow, record.params0.w + glow};
    // The theme colour's own alpha is dropped here, as its place carries the ring colour; a 24-bit
    // integer fits a float exactly.
    record.color = {color.red, color.green, color.blue, float(ringColor)};
    record.cornerRadius = radius * scale;
    // ringWidth and shadeLevel carry the top and bottom insets for this shape, and params1 the
    // unscaled ends of the match.
    record.ringWidth = insets.top;
    record.shadeLevel = insets.bottom;
    record.shape = shapeCode(OverlayShape::searchPill);
    record.params1 = {glow, glowStrength, x0, x1};
    return record;
}

} // namespace Halcyrune::Rendering
