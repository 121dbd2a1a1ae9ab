#include "rendering/EdgeStretch.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "rendering/BoxDrawing.h"

namespace Halcyrune::Rendering {
namespace {

constexpr std::uint8_t inkThreshold = 128;

struct Reach {
    bool left = false;
    bool right = false;
    bool top = false;
    bool bottom = false;
};

void addReach(const BoxDrawing::Primitive& p, Reach& reach)
{
    using BoxDrawing::PrimitiveKind;
    using BoxDrawing::Side;
    const auto& q = p.points;
    switch (p.kind) {
    case PrimitiveKind::rectangle:
        reach.left |= q[0] <= 0;
        reach.top |= q[1] <= 0;
        reach.right |= q[2] >= 1;
        reach.bottom |= q[3] >= 1;
        break;
    case PrimitiveKind::arm:
        reach.top |= p.side == Side::up;
        reach.bottom |= p.side == Side::down;
        reach.left |= p.side == Side::left;
        reach.right |= p.side == Side::right;
        break;
    case PrimitiveKind::arc: // (x0, y0) points toward the arms
        reach.left |= q[0] <= 0;
        reach.right |= q[0] >= 1;
        reach.top |= q[1] <= 0;
        reach.bottom |= q[1] >= 1;
        break;
    case PrimitiveKind::edgeLine:
        if (p.side == BoxDrawing::horizontalLine) {
            reach.left |= q[0] <= 0;
            reach.right |= q[2] >= 1;
        } else {
            reach.top |= q[1] <= 0;
            reach.bottom |= q[3] >= 1;
        }
        break;
    case PrimitiveKind::line:
    case PrimitiveKind::triangle:
    case PrimitiveKind::shade:
        break; // diagonals, wedges and shades are never stretched
    }
}

// The scratch with the cell cut to it; the questions the stretches ask of its columns and rows.
struct Scratch {
    std::uint8_t* bytes;
    int width;
    int height;
    int left;
    int right;
    int top;
    int bottom;

    std::uint8_t& at(int x, int y) const { return bytes[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }

    // The largest byte of column x over the cell's rows.
    std::uint8_t columnPeak(int x) const
    {
        std::uint8_t peak = 0;
        for (int y = top; y < bottom; ++y)
            peak = std::max(peak, at(x, y));
        return peak;
    }
    // The largest byte of row y over the cell's columns.
    std::uint8_t rowPeak(int y) const
    {
        std::uint8_t peak = 0;
        for (int x = left; x < right; ++x)
            peak = std::max(peak, at(x, y));
        return peak;
    }
};

// The outermost inked line of one half of the cell, scanning from `from` toward `to` (exclusive) by step;
// `to` itself when no line is inked. When the next line inward is inked and darker, the first was only the
// anti-aliased fringe of the stroke and the next one is taken.
template <typename Peak> int outermostInked(int from, int to, int step, Peak peak)
{
    int found = to;
    for (int i = from; i != to; i += step) {
        if (peak(i) >= inkThreshold) {
            found = i;
            break;
        }
    }
    const int inner = found + step;
    if (found != to && inner != to && peak(inner) >= inkThreshold && peak(found) < peak(inner))
        return inner;
    return found;
}

void stretchHorizontally(const Scratch& s, bool stretchLeft, bool stretchRight)
{
    const int mid = (s.left + s.right) / 2;
    const auto peak = [&s](int x) { return s.columnPeak(x); };
    if (stretchLeft) {
        const int c = s.left >= mid ? s.left : outermostInked(s.left, mid, 1, peak);
        if (s.columnPeak(c) >= inkThreshold)
            for (int y = s.top; y < s.bottom; ++y)
                std::memset(&s.at(0, y), s.at(c, y), std::size_t(c));
    }
    if (stretchRight) {
        const int c = mid >= s.right - 1 ? s.right - 1 : outermostInked(s.right - 1, mid, -1, peak);
        if (s.columnPeak(c) >= inkThreshold)
            for (int y = s.top; y < s.bottom; ++y)
                std::memset(&s.at(c + 1, y), s.at(c, y), std::size_t(s.width - c - 1));
    }
}

void stretchVertically(const Scratch& s, bool stretchTop, bool stretchBottom)
{
    const int mid = (s.top + s.bottom) / 2;
    const auto peak = [&s](int y) { return s.rowPeak(y); };
    const std::size_t rowBytes = std::size_t(s.width);
    if (stretchTop) {
        const int r = s.top >= mid ? s.top : outermostInked(s.top, mid, 1, peak);
        if (s.rowPeak(r) >= inkThreshold)
            for (int y = 0; y < r; ++y)
                std::memcpy(&s.at(0, y), &s.at(0, r), rowBytes);
    }
    if (stretchBottom) {
        const int r = mid >= s.bottom - 1 ? s.bottom - 1 : outermostInked(s.bottom - 1, mid, -1, peak);
        if (s.rowPeak(r) >= inkThreshold)
            for (int y = r + 1; y < s.height; ++y)
                std::memcpy(&s.at(0, y), &s.at(0, r), rowBytes);
    }
}

} // namespace

bool boxReachEdges(std::uint32_t codePoint, bool* left, bool* right, bool* top, bool* bottom)
{
    *left = *right = *top = *bottom = false;
    if (BoxDrawing::isDash(codePoint))
        return false;
    BoxDrawing::Glyph glyph;
    if (BoxDrawing::decompose(codePoint, &glyph) == 0)
        return false;
    Reach reach;
    for (std::uint32_t i = 0; i < glyph.count; ++i)
        addReach(glyph.primitives[i], reach);
    *left = reach.left;
    *right = reach.right;
    *top = reach.top;
    *bottom = reach.bottom;
    return true;
}

void edgeStretchBoxScratch(std::uint8_t* scratch, int width, int height, int cellLeft, int cellRight, int cellTop,
    int cellBottom, bool stretchLeft, bool stretchRight, bool stretchTop, bool stretchBottom)
{
    if (!(stretchLeft || stretchRight || stretchTop || stretchBottom) || scratch == nullptr || width <= 0
        || height <= 0)
        return;
    Scratch s {scratch, width, height, 0, 0, 0, 0};
    s.left = std::clamp(cellLeft, 0, width);
    s.right = std::clamp(cellRight, s.left, width);
    s.top = std::clamp(cellTop, 0, height);
    s.bottom = std::clamp(cellBottom, s.top, height);
    // An empty cell holds no stroke to repeat.
    if (s.left == s.right || s.top == s.bottom)
        return;
    // Horizontal first, so that a vertical stretch repeats rows that were already widened.
    stretchHorizontally(s, stretchLeft, stretchRight);
    stretchVertically(s, stretchTop, stretchBottom);
}

void translateScratchVertical(std::uint8_t* scratch, int rowBytes, int rows, int shift)
{
    if (shift == 0 || scratch == nullptr || rowBytes <= 0 || rows <= 0)
        return;
    const std::size_t stride = std::size_t(rowBytes);
    const long long distance = shift < 0 ? -static_cast<long long>(shift) : shift;
    if (distance >= rows) {
        std::memset(scratch, 0, stride * std::size_t(rows));
        return;
    }
    const std::size_t moved = stride * std::size_t(rows - distance);
    const std::size_t opened = stride * std::size_t(distance);
    if (shift > 0) {
        std::memmove(scratch + opened, scratch, moved);
        std::memset(scratch, 0, opened);
    } else {
        std::memmove(scratch, scratch + opened, moved);
        std::memset(scratch + moved, 0, opened);
    }
}

} // namespace Halcyrune::Rendering
