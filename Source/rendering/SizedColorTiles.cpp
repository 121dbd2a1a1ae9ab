/*
 * Draws a scaled colour glyph one grid row at a time, so each cell adds only the part of the block
 * that falls on its own row. The square is placed first, then fetched as tiles rasterized at the
 * larger size through the frame's window cache. When tiles do not apply or cannot be had, the
 * cell's own colour glyph is stretched over the same square. Both routes append to the frame's
 * colour glyph list, and the tile route declines before appending anything, so a glyph is never
 * drawn twice.
 */
#include <algorithm>
#include <cmath>
#include <optional>

#include "rendering/SizedCellPlacement.h"
#include "rendering/SizedCellWindows.h"

namespace Halcyrune::Rendering {

namespace {

using namespace SizedPlacement;
using CodePoints = std::span<const std::uint32_t>;

// A scaled colour glyph is cut into at most this many tiles across and down, and a cell draws at most
// this many of them; more draw the cell's colour glyph as one quad.
constexpr int mostTilesPerSide = 14;
constexpr int mostTilesPerCell = 16;

// Passed to the cache as an untyped pointer to a local of `colorTiles`, so it must not be used
// after that call returns.
struct ColorTileFetch {
    const GlyphBackend* backend = nullptr;
    CodePoints text;
    SizedTile tile;
};

// A backend that writes nothing leaves the tile in its default state.
AtlasGlyph fetchColorTile(const void* context, std::int32_t row, std::int32_t column)
{
    const auto& fetch = *static_cast<const ColorTileFetch*>(context);
    AtlasGlyph tile;
    fetch.backend->sizedColorGlyph(
        fetch.backend->context, fetch.text, fetch.tile.at(std::uint8_t(row), std::uint8_t(column)), &tile);
    return tile;
}

// The square a colour glyph is drawn in, and its part on the current row.
struct ColorSquare {
    float x0 = 0;
    float y0 = 0;
    float side = 0; // as drawn, the fraction applied
    float top = 0; // the part on the current row
    float bottom = 0;
    std::int32_t blockRow = 0; // grid row of the block's first row
};

std::optional<ColorSquare> colorSquareOf(const FrameContext& frame, const SizedCell& cell)
{
    const GlyphCell& glyph = cell.glyph;
    const CellMetrics& metrics = frame.inputs.cellMetrics;
    const TextSizeSpec* sizeRecord = cell.sizeRecord;
    // A missing record or a zero scale counts as one row, which also keeps `d - 1` below from
    // going negative.
    const int d = sizeRecord && sizeRecord->scale > 0 ? sizeRecord->scale : 1;
    const float fraction = sizeRecord ? sizedFraction(*sizeRecord) : 1;
    const float room = 1 - fraction;
    const float offX = sizeRecord ? cell.drawnCells * metrics.cellWidth * room * horizontalAlignmentFactor(*sizeRecord) : 0;
    const float offY = sizeRecord ? float(d) * metrics.cellHeight * room * verticalAlignmentFactor(*sizeRecord) : 0;
    const float span = cell.drawnCells * metrics.cellWidth;
    // For cells of 10 by 18 at scale 2, this is min(20, 18) * 2 = 36; four drawn cells span 40, so
    // the side stays 36, while three would cut it to 30.
    const float base = metrics.cellWidth > 0 && metrics.cellHeight > 0
        ? std::floor(std::min(2 * metrics.cellWidth, metrics.cellHeight)) * float(d)
        : 0;
    const float side = std::min(span, base);
    const float rowTop = rowTopOf(frame, glyph);
    // Clamped so that a stored row beyond the scale cannot put the block's top too far up.
    const int rowInBlock = std::min(int(PenFields::blockRow.get(glyph.cell->pen.face)), d - 1);
    const float blockTop = rowTop - float(rowInBlock) * metrics.cellHeight;
    ColorSquare square;
    square.side = side * fraction;
    // Centres the square in the block, with the leftover space shrunk by the fraction, then adds
    // the alignment offset; without a fraction that offset is zero.
    square.x0 = std::round((span - side) * fraction * 0.5f + cellLeftOf(frame, glyph) + offX);
    square.y0 = std::round((float(d) * metrics.cellHeight - side) * fraction * 0.5f + blockTop + offY);
    square.top = std::max(square.y0, std::round(rowTop));
    square.bottom = std::min(square.y0 + square.side, std::round(rowTop + metrics.cellHeight));
    square.blockRow = glyph.row - rowInBlock;
    // Written as a negation so that NaN sizes are rejected too.
    if (!(square.side > 0 && square.top < square.bottom))
        return std::nullopt;
    return square;
}

// The square as tiles of the glyph drawn at its size; false when it is not drawn that way.
bool colorTiles(FrameContext& frame, const SizedCell& cell, const ColorSquare& square)
{
    const GlyphBackend& backend = frame.backend;
    const TextSizeSpec* sizeRecord = cell.sizeRecord;
    if (!backend.sizedColorGlyph || !sizeRecord || cell.text.empty())
        return false;
    const bool fractional = sizeRecord->numerator != 0 && sizeRecord->numerator < sizeRecord->denominator;
    // Only a proper fraction is passed on; anything else becomes 0/0, meaning the full scale.
    const SizedTile tile = fractionalSizedTile(
        std::max<std::uint8_t>(sizeRecord->scale, 1), fractional ? sizeRecord->numerator : 0, fractional ? sizeRecord->denominator : 0);
    if (!(tile.scale() > 1 || tile.hasFraction()))
        return false;
    // The side measured in tiles, which need not be whole: scale 3 at 1/2 gives 1.5, so two tiles
    // per side with the last one half used.
    const double length
        = tile.hasFraction() ? double(tile.scale()) * tile.numerator() / tile.denominator() : double(tile.scale());
    // The slack keeps a rounding error just above a whole number from adding an almost empty tile.
    const double perSide = std::ceil(length - windowCountSlack);
    if (perSide < 1 || perSide > mostTilesPerSide)
        return false;
    const int n = int(perSide);
    const float tileSide = square.side / float(length);
    const float bottom = square.y0 + square.side;
    // The tile rows with a part on the current row.
    int firstRow = n;
    int endRow = 0;
    for (int i = 0; i < n; ++i) {
        const float top = square.y0 + float(i) * tileSide;
        if (std::max(top, square.top) < std::min(std::min(top + tileSide, bottom), square.bottom)) {
            firstRow = std::min(firstRow, i);
            endRow = i + 1;
        }
    }
    // Two visible rows of 8 tiles just fit the limit; two rows of 9 make 18 and fall back to the
    // single quad.
    if (endRow > firstRow && (endRow - firstRow) * n > mostTilesPerCell)
        return false;

    const GlyphCell& glyph = cell.glyph;
    SizedWindowRequest request;
    request.entry = cell.entry;
    request.blockRow = square.blockRow;
    request.kind = SizedWindowKind::colorTiles;
    // All rows are requested, not just the visible ones, because the block's cells share one cache
    // entry and the lookup below counts from row 0.
    request.firstRow = 0;
    request.endRow = n;
    request.windowsPerRow = n;
    request.glyph = {colorGlyphKey(cell.text), 0, FontFace::regular};
    const ColorTileFetch fetch {&backend, cell.text, tile};
    const std::optional<std::uint64_t> first
        = sizedBlockWindows(frame.scratch.sizedBlocks, frame.mono.cache, request, &fetchColorTile, &fetch);
    if (!first)
        return false;

    for (int i = firstRow; i < endRow; ++i) {
        const float tileTop = square.y0 + float(i) * tileSide;
        const float visibleTop = std::max(tileTop, square.top);
        const float visibleBottom = std::min(std::min(tileTop + tileSide, bottom), square.bottom);
        for (int j = 0; j < n; ++j) {
            const AtlasGlyph& window = frame.scratch.sizedBlocks.glyphs[*first + std::uint64_t(i * n + j)];
            const float x = square.x0 + float(j) * tileSide;
            // The last column may reach past the square: with a side of 27 and length 1.5, tiles
            // are 18 wide and the second keeps 9, along with half its atlas width.
            const float width = std::min(tileSide, square.x0 + square.side - x);
            if (!(width > 0))
                continue;
            // Atlas texels per drawn pixel, measured from the tile's uncut top so that
            // neighbouring rows continue the same image.
            const float down = (window.v1 - window.v0) / tileSide;
            const Placed placed {{x, visibleTop, width, visibleBottom - visibleTop},
                {window.u0, window.v0 + (visibleTop - tileTop) * down,
                    window.u0 + (window.u1 - window.u0) * width / tileSide,
                    window.v0 + (visibleBottom - tileTop) * down}};
            appendPlaced(frame.buffers.colorGlyphs, frame.counts.colorGlyphs, glyph, placed);
        }
    }
    return true;
}

} // namespace

void sizedColorTilesOfCell(FrameContext& frame, const SizedCell& cell)
{
    const AtlasGlyph& g = cell.coverage;
    // The cell's own glyph decides whether anything is drawn, even when tiles would be used.
    if (!g.present)
        return;
    const std::optional<ColorSquare> square = colorSquareOf(frame, cell);
    if (!square || colorTiles(frame, cell, *square))
        return;
    // The side is known to be positive here. If a 36 pixel square starts at the block's top and
    // rows are 18 high, the second row begins halfway down the glyph.
    const float down = (g.v1 - g.v0) / square->side;
    const Placed placed {{square->x0, square->top, square->side, square->bottom - square->top},
        {g.u0, g.v0 + (square->top - square->y0) * down, g.u1, g.v0 + (square->bottom - square->y0) * down}};
    appendPlaced(frame.buffers.colorGlyphs, frame.counts.colorGlyphs, cell.glyph, placed);
}

} // namespace Halcyrune::Rendering
