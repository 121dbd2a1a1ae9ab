/*
 * Writes the instances of sized text: background records that may carry glyph coverage, and glyph
 * quads cut from windows the backend rasterizes at the larger size. Windows are fetched through
 * the cache in the frame's scratch, so cells that pose the same request share one fetch, and a
 * failed fetch is remembered for the rest of the build. Paths that need windows return false or
 * nothing before they append, which lets the caller draw one stretched quad instead. Of the three
 * entry points at the end, one writes backgrounds, one tiles or block quads, and one the quad of a
 * double slot.
 */
#include "rendering/SizedCellWindows.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "rendering/GlyphSlotCache.h"
#include "rendering/SizedCellPlacement.h"

namespace Halcyrune::Rendering {

namespace {

using namespace SizedPlacement;

// A scaled glyph is cut into at most this many windows across and down.
constexpr int mostWindowsPerSide = 14;
// The most windows one cell draws from its visible tile rows; more draw the single scaled quad.
constexpr int mostWindowsPerCell = 28;
constexpr std::uint8_t normalWidth = 1;
constexpr std::uint8_t doubleWidth = 2;

// The coverage windows and both window paths of wide glyphs turn such cells down. wideSlotQuad
// still draws them, passing its quad through scriptedGlyphQuad.
bool isScript(const Pen& pen)
{
    return PenFields::superscript.get(pen.decoration) != 0 || PenFields::subscript.get(pen.decoration) != 0;
}

// The cell's horizontal scale; a walk that gives none means the cell's own width.
float horizontalScaleOf(const SizedCell& cell)
{
    return cell.horizontalScale > 0 ? cell.horizontalScale : 1;
}

// The windows per side a scaled glyph of L cells needs, or 0 when that is not 1 to 14.
int windowsPerSide(double length)
{
    // The slack absorbs float error: a length of 3.0000005 still gives 3 windows and not 4, while
    // 2.4 gives 3. A length of 0 or of 15 gives 0, which callers take as a refusal.
    const double count = std::ceil(length - windowCountSlack);
    return count >= 1 && count <= mostWindowsPerSide ? int(count) : 0;
}

// The fraction of the cell's request, passed to the tile words only when it is a proper one.
struct Fraction {
    std::uint8_t numerator = 0;
    std::uint8_t denominator = 0;
};

Fraction fractionOf(const TextSizeSpec& sizeRecord)
{
    // This is the same test as in sizedFraction, so tiles and block geometry agree on when text is
    // shrunk. A pair that passes has a denominator of at least 2.
    if (sizeRecord.numerator == 0 || sizeRecord.numerator >= sizeRecord.denominator)
        return {};
    return {sizeRecord.numerator, sizeRecord.denominator};
}

// The glyph's height in cells a tile word names: its scale, shrunk by its fraction.
double tileLength(SizedTile tile)
{
    const double scale = tile.scale();
    // Scale 3 at 1/2 gives 1.5 cells, which windowsPerSide rounds up to 2 windows.
    return tile.hasFraction() ? scale * tile.numerator() / tile.denominator() : scale;
}

// The rows of a glyph's tiles that reach into the current row: tile row i spans one cell height from
// `tilesTop` + i cell heights.
struct VisibleTileRows {
    int first = 0;
    int end = 0; // exclusive
    int count() const { return end - first; }
};

VisibleTileRows visibleTileRows(const FrameContext& frame, const GlyphCell& cell, float tilesTop, int rows)
{
    const float cellHeight = frame.inputs.cellMetrics.cellHeight;
    const float top = rowTopOf(frame, cell);
    // Starting from an empty range with first at its highest lets the loop narrow it by min. With
    // cells 20 high, three tile rows from 100 and a cell row at 130, the tiles at 120 and 140
    // overlap it and the one at 100 does not, so the range is 1 to 3.
    VisibleTileRows visible {rows, 0};
    for (int i = 0; i < rows; ++i) {
        const float tileTop = tilesTop + float(i) * cellHeight;
        if (tileTop < top + cellHeight && tileTop + cellHeight > top) {
            visible.first = std::min(visible.first, i);
            visible.end = i + 1;
        }
    }
    // With no tile in sight first would still equal rows and count() would come out negative; the
    // reset makes the range plainly empty.
    if (visible.end == 0)
        visible.first = 0;
    return visible;
}

// What a block's windows are fetched with.
struct WindowFetch {
    // Names the backend function that fetchWindow calls. That function pointer is called without a
    // null test, so whoever fills a WindowFetch must test the matching one first.
    enum class Member : std::uint8_t { window, master };
    const GlyphBackend* backend = nullptr;
    Member member = Member::window;
    std::uint32_t codePoint = 0;
    FontFace face = FontFace::regular;
    std::uint32_t variant = 0;
    std::uint32_t style = 0;
    GlyphPass pass = GlyphPass::coverage;
    SizedTile tile; // the bytes every window shares
};

AtlasGlyph fetchWindow(const void* context, std::int32_t row, std::int32_t column)
{
    // The context is the caller's local WindowFetch. That works because sizedBlockWindows calls
    // the fetch before it returns and its entries remember the request but not the context.
    const auto& fetch = *static_cast<const WindowFetch*>(context);
    const GlyphBackend& backend = *fetch.backend;
    // Row and column go into the tile as single bytes, so both must lie in 0 to 255.
    const SizedTile tile = fetch.tile.at(std::uint8_t(row), std::uint8_t(column));
    AtlasGlyph window;
    if (fetch.member == WindowFetch::Member::master)
        backend.sizedMasterGlyph(backend.context, fetch.codePoint, fetch.face, fetch.variant, tile, &window);
    else
        backend.sizedWindowGlyph(
            backend.context, fetch.codePoint, fetch.face, fetch.variant, fetch.style, fetch.pass, tile, &window);
    return window;
}

// The block's windows through the cache: the index of window (firstRow, 0), or none when the block has no
// windows this build.
std::optional<std::uint64_t> blockWindows(FrameContext& frame, const SizedCell& cell, SizedWindowKind kind,
    std::int32_t firstRow, std::int32_t endRow, std::int32_t perRow, const WindowFetch& fetch)
{
    const GlyphCell& glyph = cell.glyph;
    // The cache compares this request and not the WindowFetch. Cells share windows when entry,
    // block row, kind, row range, windows per row and glyph all match, so a new fetch parameter
    // that varies between such cells has to be reflected here.
    SizedWindowRequest request;
    request.entry = cell.entry;
    request.blockRow = cell.block.firstRow;
    request.kind = kind;
    request.firstRow = firstRow;
    request.endRow = endRow;
    request.windowsPerRow = perRow;
    request.glyph = {glyph.cell->codePoint, glyph.style, glyph.face};
    return sizedBlockWindows(frame.scratch.sizedBlocks, frame.mono.cache, request, &fetchWindow, &fetch);
}

// The reference points into the list that later fetches append to, so use it before the next call
// of blockWindows. The index stays good for the whole build.
const AtlasGlyph& windowAt(const FrameContext& frame, std::uint64_t index)
{
    return frame.scratch.sizedBlocks.glyphs[index];
}

// ---- Background records with window coverage ----

// The windows of the cell's row for its background records, from the cell's row to the block's end.
std::optional<std::uint64_t> coverageWindows(FrameContext& frame, const SizedCell& cell, long perRow)
{
    const GlyphCell& glyph = cell.glyph;
    const GlyphBackend& backend = frame.backend;
    const bool lead = cell.wideLead;
    const bool doubleLine = glyph.rowScale == 2;
    // A cell that does not draw its glyph has no use for windows.
    if (cell.hidesGlyph || !cell.sizeRecord || cell.sizeRecord->scale <= 1 || perRow < 1 || perRow > mostWindowsPerSide
        || !cell.coverage.present || isScript(glyph.cell->pen) || (doubleLine && lead))
        return std::nullopt;
    WindowFetch fetch {&backend, WindowFetch::Member::window, glyph.cell->codePoint, glyph.face,
        frame.mono.sheetSelector, glyph.style, GlyphPass::coverage, {}};
    const std::uint8_t scale = cell.sizeRecord->scale;
    constexpr std::uint8_t coverageWindow = 1;
    if (doubleLine) {
        fetch.tile = SizedTile::make(scale, 0, 0, doubleWidth, 0, 0, coverageWindow);
    } else {
        fetch.tile = SizedTile::make(scale, 0, 0, normalWidth, 0, 0, coverageWindow);
        if (lead)
            fetch.member = WindowFetch::Member::master;
    }
    if (fetch.member == WindowFetch::Member::master ? !backend.sizedMasterGlyph : !backend.sizedWindowGlyph)
        return std::nullopt;
    // The range starts at the cell's own row, so the returned index is already that row's first
    // window and sizedWindowsOfCell adds only the column. Cells on different rows of a block
    // therefore pose different requests.
    const std::int32_t firstRow = cell.block.rowInBlock;
    // Rows below the grid are not fetched: a block of scale 3 starting at row 22 of a 24-row grid
    // ends at block row 2.
    const std::int32_t endRow = std::min<std::int32_t>(scale, frame.inputs.rows - cell.block.firstRow);
    if (firstRow >= endRow)
        return std::nullopt;
    const SizedWindowKind kind = doubleLine ? SizedWindowKind::doubleLineCellCoverage : SizedWindowKind::cellCoverage;
    return blockWindows(frame, cell, kind, firstRow, endRow, std::int32_t(perRow), fetch);
}

// ---- Tiles and quads of scaled glyphs ----

// The wide glyph of a sized block as tiles of its master from the second atlas; false when it is not
// drawn that way.
bool wideTiles(FrameContext& frame, const SizedCell& cell)
{
    const GlyphCell& glyph = cell.glyph;
    const SizedBlockGeometry& block = cell.block;
    const Fraction fraction = fractionOf(*cell.sizeRecord);
    const SizedTile tile = fractionalSizedTile(std::uint8_t(block.vertical), fraction.numerator, fraction.denominator);
    // Each master tile is two windows wide and there are as many tiles across as down, so the
    // glyph must be twice as many cells wide as the block has rows: scale 3 asks for 6 cells. The
    // comparison allows for float error.
    if (tile.scale() == 0 || !frame.backend.sizedMasterGlyph
        || std::fabs(cell.glyphCells - 2.0f * float(block.scale)) >= 0.001f || !cell.routes.wideSlot
        || cell.horizontalScale != 1 || isScript(glyph.cell->pen))
        return false;
    const int n = windowsPerSide(tileLength(tile));
    if (n == 0)
        return false;
    const CellMetrics& metrics = frame.inputs.cellMetrics;
    const float tilesTop = std::round(block.origin.y + block.offset.y);
    const VisibleTileRows visible = visibleTileRows(frame, glyph, tilesTop, n);
    // Fourteen tiles across with two visible rows make 28, which still passes.
    if (visible.count() * n > mostWindowsPerCell)
        return false;
    const WindowFetch fetch {&frame.backend, WindowFetch::Member::master, glyph.cell->codePoint, glyph.face,
        frame.mono.sheetSelector, 0, GlyphPass::coverage, tile};
    // All n × n tiles are requested even though this cell draws only the visible rows. The request
    // is then the same on every row of the block, and the later rows find the tiles in the cache.
    const std::optional<std::uint64_t> first
        = blockWindows(frame, cell, SizedWindowKind::wideScaledTiles, 0, n, n, fetch);
    // Nothing has been appended up to this point, so a refusal leaves the caller free to draw the
    // block quad without drawing the glyph twice.
    if (!first)
        return false;

    const SlotValues values = slotValuesOf(frame);
    const float left0 = std::round(block.origin.x + block.offset.x);
    const float windowWidth = 2 * values.windowWidth;
    const float innerHeight = values.limitedHeight(values.wideSlotHeight - 2 * values.padY);
    for (int i = visible.first; i < visible.end; ++i)
        for (int j = 0; j < n; ++j) {
            const AtlasGlyph& window = windowAt(frame, *first + std::uint64_t(i * n + j));
            // Padding is kept only on the outer edge of the tile grid. On an inner edge it would
            // lie over the neighbouring tile, so u and v first step past it and the extensions
            // then give it back where it belongs.
            const Extensions ext = values.extensions(i, j, n, n);
            // Both edges are rounded from the tile's number instead of adding up rounded widths,
            // so neighbours share an edge. With a width of 17.4 the edges fall at 0, 17, 35 and
            // 52, and no gap or drift appears.
            const float left = std::round(float(j) * windowWidth);
            const float right = std::round(float(j + 1) * windowWidth);
            const float u = window.u0 + values.padX;
            const float v = window.v0 + values.padY;
            Placed placed {{left0 + (left - ext.left) * values.rasterScale,
                               tilesTop + float(i) * metrics.cellHeight - ext.top * values.verticalScale,
                               (right - left + ext.left + ext.right) * values.rasterScale,
                               (innerHeight + ext.top + ext.bottom) * values.verticalScale},
                {u - ext.left, v - ext.top, u + right - left + ext.right, v + innerHeight + ext.bottom}};
            // A tile can straddle two grid rows. Each row's cell keeps its own slice, so the rows
            // of the block together draw the tile once.
            if (clipToRowAndGrid(frame, glyph, placed))
                appendPlaced(frame.buffers.secondAtlasGlyphs, frame.counts.secondAtlasGlyphs, glyph, placed);
        }
    return true;
}

// The cell's own row of a wide character's windows in a sized block; false when it is not drawn that way.
bool wideWindows(FrameContext& frame, const SizedCell& cell)
{
    const GlyphCell& glyph = cell.glyph;
    const SizedBlockGeometry& block = cell.block;
    if (!cell.sizeRecord || block.scale < 2 || !frame.backend.sizedMasterGlyph || isScript(glyph.cell->pen))
        return false;
    // One window covers two cells at the cell's horizontal scale: a glyph of 6 cells at scale 1
    // takes 3 windows.
    const long n = std::lround(cell.glyphCells / (2 * horizontalScaleOf(cell)));
    const SlotValues values = slotValuesOf(frame);
    const float slotInner = values.wideSlotHeight - 2 * values.padY;
    if (n < 1 || n > mostWindowsPerSide || !(slotInner > 0))
        return false;
    // The request covers the rows of the block that lie on the grid, the same range for each of
    // its cells. A block of 3 rows starting at grid row -1 gives rows 1 to 3, the end excluded.
    const std::int32_t firstRow = std::max(0, -block.firstRow);
    const std::int32_t endRow = std::min(block.scale, frame.inputs.rows - block.firstRow);
    const std::int32_t d = block.rowInBlock;
    if (d < firstRow || d >= endRow)
        return false;
    const WindowFetch fetch {&frame.backend, WindowFetch::Member::master, glyph.cell->codePoint, glyph.face,
        frame.mono.sheetSelector, 0, GlyphPass::coverage,
        SizedTile::make(std::uint8_t(block.scale), 0, 0, normalWidth)};
    const std::optional<std::uint64_t> first
        = blockWindows(frame, cell, SizedWindowKind::wideCellWindows, firstRow, endRow, std::int32_t(n), fetch);
    if (!first)
        return false;

    const float x0 = cellLeftOf(frame, glyph);
    const float top = rowTopOf(frame, glyph);
    const float windowWidth = 2 * values.windowWidth;
    const float innerHeight = values.limitedHeight(slotInner);
    for (long j = 0; j < n; ++j) {
        // Windows are counted from the first fetched row and not from the block's top: with
        // firstRow 1, d 2 and n 3, the cell's windows start at 3 past the returned index.
        const AtlasGlyph& window = windowAt(frame, *first + std::uint64_t((d - firstRow) * n + j));
        const Extensions ext = values.extensions(d, int(j), block.scale, int(n));
        const float left = std::round(float(j) * windowWidth);
        const float right = std::round(float(j + 1) * windowWidth);
        // When the height limit shortens the quad, the atlas rectangle shrinks in the same
        // proportion: 40 texels in a slot of 40 limited to 30 show 30. slotInner was tested to be
        // positive above, so the division holds.
        const float windowInner = window.v1 - window.v0 - 2 * values.padY;
        const float u = window.u0 + values.padX;
        const float v = window.v0 + values.padY;
        const Placed placed {{x0 + (left - ext.left) * values.rasterScale, top - ext.top * values.verticalScale,
                                 (right - left + ext.left + ext.right) * values.rasterScale,
                                 (innerHeight + ext.top + ext.bottom) * values.verticalScale},
            {u - ext.left, v - ext.top, u + right - left + ext.right,
                v + windowInner * innerHeight / slotInner + ext.bottom}};
        appendPlaced(frame.buffers.secondAtlasGlyphs, frame.counts.secondAtlasGlyphs, glyph, placed);
    }
    return true;
}

// The wide slot drawn whole at the cell, or the row's slice of a sized block's wide glyph.
void wideSlotQuad(FrameContext& frame, const SizedCell& cell)
{
    const GlyphCell& glyph = cell.glyph;
    const AtlasGlyph& g = cell.coverage;
    const SlotValues values = slotValuesOf(frame);
    // The wide slot spans two cells, so a glyph of 2 cells at scale 1 takes a share of 1 and one
    // of 4 cells is stretched to twice the slot's width.
    const float share = cell.glyphCells / (2 * horizontalScaleOf(cell));
    const float top = rowTopOf(frame, glyph);
    GlyphQuad quad {cellLeftOf(frame, glyph) - values.padX * values.rasterScale * share,
        top - values.padY * values.verticalScale, values.rasterScale * values.wideSlotWidth * share,
        values.verticalScale * values.wideSlotHeight};
    // In a block of several rows the coverage rectangle is this row's slice of the slot. It is
    // enlarged by the number of rows, and the padding above it grows by the same factor so that
    // the glyph itself still starts at the row's top.
    if (cell.sizeRecord && cell.block.scale >= 2) {
        const float rows = float(cell.block.scale);
        quad.height = (g.v1 - g.v0) * values.verticalScale * rows;
        quad.y = top - cell.sliceTopPad * values.verticalScale * rows;
    }
    // A snapped position replaces the cell's left edge, and the share is dropped from both padding
    // and width, so the slot is drawn at its own width.
    if (cell.phaseSnapped) {
        quad.x = cell.snappedX - values.padX * values.rasterScale;
        quad.width = values.rasterScale * values.wideSlotWidth;
    }
    quad = scriptedGlyphQuad(frame.inputs, glyph.cell->pen, quad, quad);
    appendPlaced(
        frame.buffers.secondAtlasGlyphs, frame.counts.secondAtlasGlyphs, glyph, {quad, {g.u0, g.v0, g.u1, g.v1}});
}

// The glyph of a sized block as tiles of the glyph drawn at the block's size; false when it is not drawn
// that way.
bool scaledTiles(FrameContext& frame, const SizedCell& cell)
{
    const GlyphCell& glyph = cell.glyph;
    const SizedBlockGeometry& block = cell.block;
    const Fraction fraction = fractionOf(*cell.sizeRecord);
    SizedTile tile = fractionalSizedTile(std::uint8_t(block.vertical), fraction.numerator, fraction.denominator);
    const float h = horizontalScaleOf(cell);
    // This is the glyph's width relative to its height: scale 1 at horizontal scale 2 gives 2 on a
    // single-height line and 1 on a double-height one. The clamp comes before the cast because
    // converting an out-of-range float to a byte is undefined.
    const auto stretch = std::uint8_t(std::clamp(float(block.scale) * h / block.vertical, 0.0f, 255.0f));
    if (tile.scale() == 0 && stretch == doubleWidth)
        tile = {tile.word | 1};
    // Soft-font and box-drawing glyphs leave here and get the single block quad, as does a glyph
    // whose width in cells differs from the block's scale times the horizontal scale.
    if (tile.scale() == 0 || !frame.backend.sizedWindowGlyph
        || std::fabs(cell.glyphCells - float(block.scale) * h) >= 0.001f || cell.softFont || cell.proceduralCandidate)
        return false;
    const double length = tileLength(tile);
    const int rows = windowsPerSide(length);
    // Scale 3 at 1/2 has a length of 1.5: that makes 2 rows, and with a stretch of 2 exactly 3
    // columns.
    const int columns = windowsPerSide(double(stretch) * length);
    if (rows == 0 || columns == 0)
        return false;
    const float tilesTop = std::round(block.origin.y + block.offset.y);
    const VisibleTileRows visible = visibleTileRows(frame, glyph, tilesTop, rows);
    if (visible.count() * columns > mostWindowsPerCell)
        return false;
    // The stretch replaces bits 24 to 31 of the tile word. They are cleared first, since OR-ing 2
    // onto an existing 1 would give 3.
    tile = {(tile.word & ~(std::uint64_t(0xFF) << 24)) | std::uint64_t(stretch) << 24};
    const WindowFetch fetch {&frame.backend, WindowFetch::Member::window, glyph.cell->codePoint, glyph.face,
        frame.mono.sheetSelector, glyph.style, GlyphPass::glyphs, tile};
    const std::optional<std::uint64_t> first
        = blockWindows(frame, cell, SizedWindowKind::scaledTiles, 0, rows, columns, fetch);
    if (!first)
        return false;

    const SlotValues values = slotValuesOf(frame);
    const CellMetrics& metrics = frame.inputs.cellMetrics;
    const float left0 = cell.phaseSnapped ? cell.snappedX : block.origin.x + block.offset.x;
    for (int i = visible.first; i < visible.end; ++i)
        for (int j = 0; j < columns; ++j) {
            const AtlasGlyph& window = windowAt(frame, *first + std::uint64_t(i * columns + j));
            // A window with no height is skipped, which also keeps the division by height below
            // from meeting zero.
            const float height = values.limitedHeight(window.v1 - window.v0);
            if (!(height > 0))
                continue;
            // The coordinates of these windows begin inside the padding, unlike the master tiles
            // of wideTiles: the extensions step outward from u0 and v0 directly.
            const Extensions ext = values.extensions(i, j, rows, columns);
            const float left = std::round(float(j) * values.windowWidth);
            const float right = std::round(float(j + 1) * values.windowWidth);
            // Each tile row fills exactly one cell height whatever the window's texel height: 25
            // texels in a cell of 20 pixels give 0.8 pixels per texel. The padding is scaled
            // alike.
            const float pixelsPerTexel = metrics.cellHeight / height;
            Placed placed {{left0 + (left - ext.left) * values.rasterScale,
                               tilesTop + float(i) * metrics.cellHeight - ext.top * pixelsPerTexel,
                               (right - left + ext.left + ext.right) * values.rasterScale,
                               (height + ext.top + ext.bottom) * pixelsPerTexel},
                {window.u0 - ext.left, window.v0 - ext.top, window.u0 + right - left + ext.right,
                    window.v0 + height + ext.bottom}};
            if (clipToRowAndGrid(frame, glyph, placed))
                appendPlaced(frame.buffers.primaryGlyphs, frame.counts.primaryGlyphs, glyph, placed);
        }
    return true;
}

enum class BlockQuadGlyph : std::uint8_t { wide, scaled };

// The cell's glyph stretched over its block as one quad. A wide glyph comes from the second atlas, any
// other from the primary atlas or, where its routes say so, from the double slot into the sized-glyph
// list. A glyph drawn from a slot keeps the slot's padding around it; any other covers the block's cells.
void blockQuad(FrameContext& frame, const SizedCell& cell, BlockQuadGlyph kind)
{
    const bool wide = kind == BlockQuadGlyph::wide;
    const GlyphCell& glyph = cell.glyph;
    const SizedBlockGeometry& block = cell.block;
    const AtlasGlyph& g = cell.coverage;
    const SlotValues values = slotValuesOf(frame);
    const CellMetrics& metrics = frame.inputs.cellMetrics;
    const float d = block.scaleFactor;
    const float c = cell.glyphCells;
    const float x = block.origin.x + block.offset.x;
    const float y = block.origin.y + block.offset.y;
    const float slotTop = std::round(y - values.padY * values.verticalScale * block.vertical * d);
    Placed placed {{}, {g.u0, g.v0, g.u1, g.v1}};
    // List and counter must be switched together, because the counter belongs to the list the quad
    // is appended to.
    const InstanceList<GlyphInstance>* list = &frame.buffers.primaryGlyphs;
    std::uint64_t* count = &frame.counts.primaryGlyphs;
    if (wide) {
        list = &frame.buffers.secondAtlasGlyphs;
        count = &frame.counts.secondAtlasGlyphs;
    }
    if (wide && cell.routes.wideSlot) {
        placed.quad = {std::round(x - values.padX * values.rasterScale * c / 2 * d), slotTop,
            d * c / 2 * values.rasterScale * values.wideSlotWidth,
            d * block.vertical * values.verticalScale * values.wideSlotHeight};
    } else if (!wide && cell.routes.doubleSlotQuad) {
        // The double slot measures two cells each way, hence the halves: a glyph of 2 cells with a
        // vertical factor of 2 and no fraction is drawn at the slot's own size.
        placed.quad = {std::round(x - values.padX * values.rasterScale * c * d), slotTop,
            values.doubleSlotWidth * values.rasterScale * c / 2 * d,
            block.vertical * values.verticalScale * values.doubleSlotHeight / 2 * d};
        list = &frame.buffers.sizedGlyphs;
        count = &frame.counts.sizedGlyphs;
    } else {
        // When the atlas sets a window width of its own, an ordinary glyph is stretched by that
        // width. Soft-font, box-drawing and wide glyphs use the grid's cell width.
        const bool windowed = !wide && values.windowWidthSet && !cell.softFont && !cell.proceduralCandidate;
        const float cellWidth = windowed ? values.rasterScale * values.windowWidth : metrics.cellWidth;
        placed.quad = {std::round(x), std::round(y), cellWidth * c * d, block.vertical * metrics.cellHeight * d};
    }
    // The quad spans the whole block, so each row's cell must cut out its own slice; otherwise
    // every row would draw the full glyph again.
    if (clipToRowAndGrid(frame, glyph, placed))
        appendPlaced(*list, *count, glyph, placed);
}

// The selection's tint on a background record, `width` columns wide, of a proportional run whose middle
// column the selection covers, with the record's ink decided afresh against the tinted ground. Where box
// fills are drawn, the run's own step lays the tint over the run instead.
void tintSelectedPiece(const FrameContext& frame, const SizedCell& cell, long piece, float width, CellInstance& record)
{
    const GlyphCell& glyph = cell.glyph;
    const BuildInputs& inputs = frame.inputs;
    if (frame.buffers.boxFills.records)
        return;
    // The middle of the piece decides, converted from grid columns to the line's own columns:
    // piece 3 of width 1 on a line with row scale 2 lies at 3.5 / 2, so it belongs to the column 1
    // past the cell's.
    const int column = glyph.column + int(std::floor((float(piece) + 0.5f) * width / float(glyph.rowScale)));
    if (!selectionCoversColumn(frame.scratch, glyph.row, column))
        return;
    RGBA ground = selectionTinted(inputs, glyph.ground);
    // The alpha has to be settled before the ink is chosen, because the ink is decided against
    // this finished ground.
    ground.alpha = cellGroundAlpha(frame, ground);
    if (inputs.effectFlags.generalWalk)
        record.coverageColor
            = nativeSecondaryInkVibrant(cell.undecidedInk, ground, inputs, frame.palette.entries[Palette8::defaultForeground]);
    record.backgroundColor = signedGround(inputs, ground, true);
}

} // namespace

void sizedWindowsOfCell(FrameContext& frame, const SizedCell& cell)
{
    if ((frame.ablation & Ablate::cellBackgrounds) != 0)
        return;
    const GlyphCell& glyph = cell.glyph;
    const int columns = frame.inputs.columns;
    // One record is this many grid columns wide: the horizontal scale, held to the line's row
    // scale and doubled for a wide lead cell. Six drawn cells of a wide glyph at scale 1 give c =
    // 2 and n = 3.
    const float c = std::min(horizontalScaleOf(cell), float(glyph.rowScale)) * (cell.wideLead ? 2.0f : 1.0f);
    const long n = std::max(1L, std::lround(cell.drawnCells / c));
    const std::optional<std::uint64_t> windows = coverageWindows(frame, cell, n);
    // With windows the loop may run past the n that have one, to cover a remainder with plain
    // ground. For c = 2 and 4.8 drawn cells n is 2; the third record starts 4 columns in, is 0.8
    // wide and has no window, and the next one is past the end.
    const long records = windows ? std::max(n, std::lround(cell.drawnCells)) : n;
    const float first = float(glyph.column * glyph.rowScale);
    // Records stay inside the part of the block the cell draws: past it lie other cells.
    const float end = std::min(float(columns), records == 1 ? first + c : first + std::max(cell.drawnCells, c));
    const SlotGeometryValues& values = frame.inputs.slotGeometry;
    const AtlasGlyph& own = cell.coverage;

    for (long i = 0; i < records; ++i) {
        const float column = first + float(i) * c;
        if (column >= end)
            break;
        CellInstance record;
        record.column = column;
        record.row = float(glyph.row);
        record.widthInCells = std::min(c, end - column);
        record.coverageColor = glyph.ink;
        record.backgroundColor = cell.background;
        if (cell.tintsSelectedPieces)
            tintSelectedPiece(frame, cell, i, c, record);
        AtlasGlyph coverage;
        if (cell.hidesGlyph) {
        } else if (windows) {
            if (i < n)
                coverage = windowAt(frame, *windows + std::uint64_t(i));
            if (coverage.present) {
                // A record cut short at the end shows the same share of its window, so the glyph
                // is cropped and not squeezed: a width of 1 with c = 2 shows the left half.
                coverage.u1 = coverage.u0 + (coverage.u1 - coverage.u0) * record.widthInCells / c;
                float height = coverage.v1 - coverage.v0;
                if (values.windowHeightLimit > 0 && values.windowHeightLimit < height)
                    height = values.windowHeightLimit;
                coverage.v1 = coverage.v0 + height;
            }
        } else if (own.present) {
            coverage = own;
            // The glyph's own coverage is divided evenly among the records: from 10 to 50 over 4
            // records the share is 10, and record 2 shows 30 to 40.
            if (records > 1) {
                const float share = (own.u1 - own.u0) / float(records);
                coverage.u0 = own.u0 + share * float(i);
                coverage.u1 = coverage.u0 + share;
            }
        }
        // A hidden glyph or a missing window leaves the coverage fields at their defaults. The
        // record is still appended, since it paints the cell's background.
        if (coverage.present) {
            record.coverageOrigin = {coverage.u0, coverage.v0};
            record.coverageEnd = {coverage.u1, coverage.v1};
        }
        appendInstance(frame.buffers.cells, frame.counts.cells, record);
    }
}

// Each route tries its windows first and falls back to one quad when they are refused. The wide
// tile route is taken before the wide slot route, while the sized tile route is tested on its own.
// wideTiles fetches its own windows and is tried even without coverage, which its fallback needs.
void sizedGlyphTilesOfCell(FrameContext& frame, const SizedCell& cell)
{
    const SizedGlyphRoutes& routes = cell.routes;
    if (routes.wideTile) {
        if (cell.sizeRecord && !wideTiles(frame, cell) && cell.coverage.present)
            blockQuad(frame, cell, BlockQuadGlyph::wide);
    } else if (routes.wideSlot && cell.coverage.present) {
        if (!wideWindows(frame, cell))
            wideSlotQuad(frame, cell);
    }
    if (routes.sizedTile && cell.sizeRecord && cell.coverage.present && !scaledTiles(frame, cell))
        blockQuad(frame, cell, BlockQuadGlyph::scaled);
}

// Draws the cell's glyph as one quad from the double slot into the sized-glyph list. The steps
// adjust the same quad in turn, for the line's half, the block's slice, the width factor and box
// drawing, so their order matters. A cell without coverage draws nothing.
void letterSizedWindowsOfCell(FrameContext& frame, const SizedCell& cell)
{
    const GlyphCell& glyph = cell.glyph;
    const AtlasGlyph& g = cell.coverage;
    if (!g.present)
        return;
    const SlotValues values = slotValuesOf(frame);
    const CellMetrics& metrics = frame.inputs.cellMetrics;
    const float c = cell.glyphCells;
    const float cellLeft = cellLeftOf(frame, glyph);
    const float top = rowTopOf(frame, glyph);
    const float sy = values.verticalScale;
    Placed placed {{cellLeft - values.padX * values.rasterScale * c, top - values.padY * sy,
                       c / 2 * values.rasterScale * values.doubleSlotWidth, sy * values.doubleSlotHeight / 2},
        {g.u0, g.v0, g.u1, g.v1}};
    GlyphQuad& quad = placed.quad;
    const bool topHalf = glyph.lineAttribute == LineAttribute::doubleHeightTop;
    const bool bottomHalf = glyph.lineAttribute == LineAttribute::doubleHeightBottom;
    // A top half has its padding, twice padY, above the glyph, so the quad starts that far over
    // the row. A bottom half begins right at the row's top.
    if (topHalf)
        quad.y = top - 2 * values.padY * sy;
    else if (bottomHalf)
        quad.y = top;
    if (cell.sizeRecord && cell.block.scale >= 2) {
        // The slot is two cells high, so the factor is half the block's rows: a block of 2 rows
        // shows its slice at the slot's own size.
        const float rows = float(cell.block.scale);
        quad.y = top - cell.sliceTopPad * sy * rows / 2;
        quad.height = (g.v1 - g.v0) * sy * rows / 2;
    } else if (topHalf || bottomHalf) {
        // A half slot taller than a window keeps only the window's height of its padding side.
        const float half = values.doubleSlotHeight / 2;
        const float inner = half - 2 * values.padY;
        const float limit = frame.inputs.slotGeometry.windowHeightLimit;
        // A limit of 0 means none and cuts nothing. For a top half of 50 with padY 2 and a limit
        // of 40, inner is 46 and the cut 6, so the quad is 44 high before scaling.
        const float cut = limit > 0 && limit < inner ? inner - limit : 0;
        if (topHalf) {
            placed.atlas.y1 -= cut;
            quad.height = (half - cut) * sy;
        } else {
            placed.atlas.y0 -= cut;
            quad.height = (half + cut) * sy;
        }
    }
    if (cell.widthFactor < 1)
        quad.width *= cell.widthFactor;
    if (cell.proceduralCandidate && quad.width > 0 && quad.height > 0) {
        // Box drawing must meet its neighbours: the cell's own rectangle, the glyph mapped onto it.
        const float cells = float((cell.wideLead ? 2 : 1) * glyph.rowScale);
        const GlyphQuad box {cellLeft, top, cells * metrics.cellWidth, metrics.cellHeight};
        const AtlasRect& atlas = placed.atlas;
        // Texels per pixel are taken from the quad as adjusted so far, which is why the width
        // factor comes first. A quad at 98, 24 wide and showing texels 0 to 24, maps a box at 100
        // of width 20 to texels 2 to 22.
        const float across = (atlas.x1 - atlas.x0) / quad.width;
        const float down = (atlas.y1 - atlas.y0) / quad.height;
        placed.atlas = {atlas.x0 + (box.x - quad.x) * across, atlas.y0 + (box.y - quad.y) * down,
            atlas.x0 + (box.x + box.width - quad.x) * across, atlas.y0 + (box.y + box.height - quad.y) * down};
        quad = box;
    }
    appendPlaced(frame.buffers.sizedGlyphs, frame.counts.sizedGlyphs, glyph, placed);
}

} // namespace Halcyrune::Rendering
