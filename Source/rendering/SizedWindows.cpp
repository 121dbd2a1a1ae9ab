/*
 * Turns a sized tile into pixels by having the rasteriser draw the whole enlarged glyph into a
 * scratch buffer and copying out the one cell the tile names. For a mask, the face's width axis is
 * measured first when the tile is double width, selectSizedMaster fixes the enlargement, and the
 * canvas then gives the master's size and the window's offset. Colour clusters take a shorter path
 * with a square master. Both check sizes before allocating, and a false result leaves the output
 * buffer untouched. Nothing but the caller's scratch outlives a call, and the next draw overwrites
 * it.
 */
#include "rendering/SizedWindows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace Halcyrune::Rendering {
namespace {

// A master larger than this is refused rather than allocated.
constexpr double largestMasterPixels = double(std::int64_t(1) << 26);

} // namespace

SizedTile fractionalSizedTile(std::uint8_t scale, std::uint8_t numerator, std::uint8_t denominator)
{
    constexpr std::uint8_t normalWidth = 1;
    // Scales 0 and 1 mean the same size, so 1 is stored as 0 and equal plain sizes compare equal
    // as words.
    const auto plain = [](unsigned s) { return SizedTile::make(std::uint8_t(s == 1 ? 0 : s), 0, 0, normalWidth); };
    // A numerator of 0 is no fraction at all, not a character of size 0.
    if (denominator == 0 || numerator == 0)
        return plain(scale);
    const unsigned product = unsigned(scale) * numerator;
    // Scale 3 at 2/3 gives 6, a multiple of 3, and becomes plain scale 2.
    if (product % denominator == 0)
        return plain(product / denominator);
    // Scale 3 at 2/4 gives 6 over 4, which is not whole; the fraction is reduced to 1/2 so that
    // 2/4 and 1/2 give the same word.
    const unsigned common = std::gcd(unsigned(numerator), unsigned(denominator));
    return SizedTile::make(scale, 0, 0, normalWidth, std::uint8_t(numerator / common),
                           std::uint8_t(denominator / common));
}

SizedMaster selectSizedMaster(SizedTile tile, WidthAxisRoom room, double advanceAtCurrentAxis,
                              double advanceAtWidenedAxis)
{
    SizedMaster master;
    // The scale is folded into the numerator: scale 3 with fraction 1/2 becomes 3 over 2.
    master.numerator = (tile.hasFraction() ? tile.numerator() : 1) * tile.effectiveScale();
    master.denominator = tile.hasFraction() ? tile.denominator() : 1;
    if (!tile.doubleWidth())
        return master;
    master.widthFactor = 2;
    master.horizontalStretch = 2;
    const bool axisHasRoom = room.current > 0 && room.current < room.maximum;
    // Zero advances, as passed when nothing was measured, fail this test and leave the plain
    // stretch of 2.
    if (axisHasRoom && advanceAtCurrentAxis > 0 && advanceAtCurrentAxis < advanceAtWidenedAxis) {
        master.widthAxis = std::min(2 * room.current, room.maximum);
        // With the axis at 100 of at most 150 and advances of 10 and 14, the axis goes to 150 and
        // the stretch is 20/14, so the glyph still ends up 20 wide.
        master.horizontalStretch = 2 * advanceAtCurrentAxis / advanceAtWidenedAxis;
    }
    return master;
}

bool rasteriseSizedWindow(GlyphRasterizer& rasterizer, std::uint32_t codePoint, FontFace face,
                          std::uint32_t weight, SizedTile tile, std::uint32_t phase,
                          const SizedWindowCanvas& canvas, std::vector<std::uint8_t>& scratch,
                          std::span<std::uint8_t> mask)
{
    WidthAxisRoom room;
    double advanceAtCurrent = 0;
    double advanceAtWidened = 0;
    if (tile.doubleWidth()) {
        room = rasterizer.widthAxisRoom(face);
        // Has to be the same axis value selectSizedMaster chooses, or the stretch would be worked
        // out from an advance the master is not drawn with.
        const double widened = room.current > 0 && room.current < room.maximum
                                   ? std::min(2 * room.current, room.maximum) : 0;
        if (widened > 0) {
            advanceAtCurrent = rasterizer.cellAdvanceAtWidthAxis(face, room.current);
            advanceAtWidened = rasterizer.cellAdvanceAtWidthAxis(face, widened);
        }
    }
    SizedMaster master = selectSizedMaster(tile, room, advanceAtCurrent, advanceAtWidened);

    const int width = canvas.width;
    const int height = canvas.height;
    const double m = master.numerator;
    const double q = std::max(master.denominator, 1);
    const double f = master.widthFactor;
    // Rounded up so that a fractional size loses no edge pixels: a width of 11 at 3/2 gives 17,
    // not 16.
    const double masterWidth = std::ceil(f * m * width / q);
    const double masterHeight = std::ceil(height * m / q);
    const double sx = f * m / q;
    const double sy = m / q;

    const double inner = height - 2.0 * canvas.insetY;
    const double fontCell = canvas.cellHeight > 0 && canvas.cellHeight < inner ? canvas.cellHeight : inner;
    // With height 24, insetY 2 and a cell height of 18, the inner height is 20 and the drop 2.
    const double drop = canvas.dropToCellHeight && inner - fontCell > 0 ? inner - fontCell : 0;
    const double advance = canvas.advance > 0 ? canvas.advance : width - 2.0 * canvas.insetX;

    // Tiles step by the rounded advance, not by the canvas width, which includes the insets. The
    // last term adds half of what the master has beyond the enlarged advance.
    const double exactX = std::round(tile.column() * advance) - canvas.insetX - (phase & 7) / 8.0 +
                          (masterWidth - advance * sx) / 2;
    const double exactY = fontCell * tile.row() + sy * drop + sy * canvas.insetY - canvas.insetY;
    const double x = std::round(exactX);
    const double y = std::round(exactY);
    // The copy below works in whole pixels, so the part lost to rounding goes to the rasteriser
    // with the master: an exact 4.625 copies from 5 with a shift of 0.375.
    master.xShift = x - exactX;
    master.yShift = y - exactY;

    // Compared as doubles, before the conversion to int; the negated tests also refuse NaN.
    if (width <= 0 || height <= 0 || !(masterWidth > 0) || !(masterHeight > 0) ||
        masterWidth * masterHeight > largestMasterPixels || mask.size() < std::size_t(width) * std::size_t(height))
        return false;
    const int u = int(masterWidth);
    const int v = int(masterHeight);
    scratch.assign(std::size_t(u) * std::size_t(v), 0);
    if (!rasterizer.rasterizeSizedMaster(codePoint, face, weight, master, u, v, scratch.data()))
        return false;

    const long originX = long(x);
    const long originY = long(y);
    for (int i = 0; i < height; ++i) {
        std::uint8_t* out = mask.data() + std::size_t(i) * width;
        const long sourceRow = originY + i;
        // The origin can be negative or the window run past the master, so rows and columns
        // outside it are written as zero and no old mask bytes remain.
        if (sourceRow < 0 || sourceRow >= v) {
            std::memset(out, 0, std::size_t(width));
            continue;
        }
        const std::uint8_t* source = scratch.data() + std::size_t(sourceRow) * u;
        for (int j = 0; j < width; ++j) {
            const long sourceColumn = originX + j;
            out[j] = sourceColumn >= 0 && sourceColumn < u ? source[sourceColumn] : 0;
        }
    }
    return true;
}

bool rasteriseSizedColorWindow(GlyphRasterizer& rasterizer, std::span<const std::uint32_t> codePoints,
                               SizedTile tile, int edge, std::vector<std::uint8_t>& scratch,
                               std::span<std::uint8_t> rgba)
{
    const double n = tile.hasFraction() ? tile.numerator() : 1;
    const double d = tile.hasFraction() ? tile.denominator() : 1;
    // An edge of 32 at scale 3 with fraction 1/2 gives a master of 48.
    const double masterEdge = std::ceil(double(edge) * tile.effectiveScale() * n / d);
    if (edge <= 0 || !(masterEdge > 0) || masterEdge * masterEdge > largestMasterPixels || codePoints.empty() ||
        rgba.size() < std::size_t(edge) * std::size_t(edge) * 4)
        return false;
    const int b = int(masterEdge);
    scratch.assign(std::size_t(b) * std::size_t(b) * 4, 0);
    if (!rasterizer.rasterizeColorCluster(codePoints.data(), int(codePoints.size()), b, scratch.data()))
        return false;

    const long columnOffset = long(edge) * tile.column();
    const long rowOffset = long(edge) * tile.row();
    const std::size_t rowBytes = std::size_t(edge) * 4;
    // In that master column 2 starts at 64, past the edge. Going on would turn a negative count
    // into a huge size below.
    if (b - columnOffset < 1) {
        std::memset(rgba.data(), 0, rowBytes * std::size_t(edge));
        return true;
    }
    // Column 1 starts at 32 and has 16 pixels left, so 64 bytes are copied and the rest of the row
    // stays transparent.
    const std::size_t copied = std::size_t(std::min<long>(edge, b - columnOffset)) * 4;
    for (int row = 0; row < edge; ++row) {
        std::uint8_t* out = rgba.data() + std::size_t(row) * rowBytes;
        std::memset(out, 0, rowBytes);
        const long masterRow = rowOffset + row;
        if (masterRow < b)
            std::memcpy(out, scratch.data() + (std::size_t(masterRow) * b + columnOffset) * 4, copied);
    }
    return true;
}

} // namespace Halcyrune::Rendering
