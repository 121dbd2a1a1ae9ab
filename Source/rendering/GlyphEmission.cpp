#include "rendering/GlyphEmission.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "media/KittyPlaceholders.h"
#include "rendering/BoxDrawSink.h"
#include "rendering/BoxDrawing.h"
#include "rendering/BoxGeometry.h"
#include "rendering/GlyphSlotCache.h"
#include "rendering/SizedCellWindows.h"
#include "rendering/SoftFontGlyphs.h"

namespace Halcyrune::Rendering {

namespace {

constexpr std::uint32_t softFontFirst = 0xF5000;
constexpr std::uint32_t softFontGlyphCount = 96;
constexpr std::size_t clusterCapacity = 16;
// Superscript and subscript text: shrunk about the cell's centre and moved by a share of the cell height.
constexpr float scriptScale = 0.7f;
constexpr float scriptShift = 0.22f;
// The most records the shape writers take at once.
constexpr std::uint64_t maxRoom = std::uint64_t(std::numeric_limits<std::int32_t>::max());

using CodePoints = std::span<const std::uint32_t>;

// The steps of an ordinary text cell are folded into one body: returning their small records through
// memory would cost more than the steps themselves.
#define HOT_INLINE [[gnu::always_inline]] inline

bool isLead(const Cell& cell)
{
    return cell.pen.flags.contains(VT::Attribute::multicellLead);
}

bool isBraille(std::uint32_t codePoint)
{
    return codePoint >= 0x2800 && codePoint <= 0x28FF;
}

bool isBlackTriangle(std::uint32_t codePoint)
{
    return codePoint >= 0x25E2 && codePoint <= 0x25E5;
}

bool isDoubleHeight(const GlyphCell& cell)
{
    return Halcyrune::isDoubleHeight(cell.lineAttribute);
}

// The cell's glyph phase, the low bits of its style word; 0 in bodies that keep glyphs on whole pixels.
std::uint32_t phaseOf(const GlyphCell& cell)
{
    return cell.style & 7;
}

float glyphRasterScale(const FrameContext& frame)
{
    const float scale = frame.inputs.cellMetrics.glyphRasterScale;
    return scale > 0 ? scale : 1;
}

// The cell's box as drawn: its left edge, row top, and width in cells before and after the grid's edge.
struct CellBox {
    float x = 0;
    float y = 0;
    std::int32_t cells = 1;
    std::int32_t drawnCells = 1;
};

HOT_INLINE CellBox cellBoxOf(const FrameContext& frame, const GlyphCell& cell)
{
    const CellMetrics& metrics = frame.inputs.cellMetrics;
    CellBox box;
    const std::int32_t column = cell.column * cell.rowScale;
    box.x = (cell.letter ? cell.letter->x : float(column) * metrics.cellWidth) + frame.inputs.gridOrigin.x;
    box.y = float(cell.row) * metrics.cellHeight + frame.inputs.gridOrigin.y;
    box.cells = (isLead(*cell.cell) ? 2 : 1) * cell.rowScale;
    box.drawnCells = cell.rowScale == 2 ? std::min(box.cells, frame.inputs.columns - column) : box.cells;
    return box;
}

// The text of the cell: its code point, the one stored beside it, or its cluster, at most 16 code points.
CodePoints cellText(const FrameContext& frame, const Cell& cell, std::array<std::uint32_t, clusterCapacity>& buffer)
{
    buffer[0] = cell.codePoint;
    if ((frame.ablation & Ablate::clusterText) != 0 || cell.textRef == 0)
        return {buffer.data(), 1};
    if (cell.textRef == textRefExtraCodePoint) {
        buffer[1] = cell.extraCodePoint;
        return {buffer.data(), 2};
    }
    const BuildInputs& inputs = frame.inputs;
    if (!inputs.clusterResolver)
        return {buffer.data(), 1};
    const int count = inputs.clusterResolver(cell, buffer, inputs.clusterResolverContext);
    if (count <= 0) {
        buffer[0] = cell.codePoint;
        return {buffer.data(), 1};
    }
    return {buffer.data(), std::min<std::size_t>(std::size_t(count), clusterCapacity)};
}

// The glyph of a mono slot: the slot's glyph box (or the binding's own rectangle for it) with the ink
// the atlas measured there, in atlas texels.
HOT_INLINE AtlasGlyph monoSlotGlyph(const MonoAtlasBinding& binding, int slot)
{
    const bool tabled = slot < binding.slotCount;
    AtlasGlyph glyph
        = atlasGlyphAt(binding.slotRects && tabled ? binding.slotRects[slot] : binding.geometry.atlasRectForSlot(slot));
    if (!binding.slotInk || !tabled)
        return glyph;
    const AtlasRect& ink = binding.slotInk[slot];
    if (ink.x0 > ink.x1) // never measured
        return glyph;
    const GlyphSlotGeometry& geometry = binding.geometry;
    const int columns = std::max(geometry.columns, 1);
    const float left = float(slot % columns * geometry.slotWidth);
    const float top = float(slot / columns * geometry.slotHeight);
    glyph.hasInk = 1;
    glyph.ink = {ink.x0 + left, ink.y0 + top, ink.x1 + left, ink.y1 + top};
    return glyph;
}

// The slot of the key, drawn by `draw` when it is new; a slot that cannot be had or filled gives nothing,
// and a failed drawing forgets the key so that the next frame asks again.
template <typename Draw>
HOT_INLINE int filledSlot(GlyphSlotCache& cache, std::uint64_t key, CodePoints verify, Draw&& draw)
{
    bool fresh = false;
    const int slot = verify.empty() ? cache.slotForKey(key, &fresh) : cache.slotForKeyVerified(key, verify, &fresh);
    if (slot < 0)
        return -1;
    if (fresh && !draw(slot)) {
        cache.forgetKey(key);
        return -1;
    }
    return slot;
}

AtlasGlyph completeGlyph(const FrameContext& frame, const GlyphCell& cell, std::uint32_t codePoint)
{
    AtlasGlyph glyph;
    frame.backend.glyph(frame.backend.context, codePoint, cell.face, phaseOf(cell), cell.style, &glyph);
    return glyph;
}

// The coverage glyph on the cell's part of a double line: the half of the glyph that the row shows, and
// only as much of it as fits before the grid's right edge.
AtlasGlyph onLine(const FrameContext& frame, const GlyphCell& cell, AtlasGlyph glyph, bool alreadyHalf)
{
    if (cell.rowScale != 2)
        return glyph;
    if (!alreadyHalf && cell.lineAttribute == LineAttribute::doubleHeightTop)
        glyph.v1 = (glyph.v0 + glyph.v1) / 2;
    else if (!alreadyHalf && cell.lineAttribute == LineAttribute::doubleHeightBottom)
        glyph.v0 = (glyph.v0 + glyph.v1) / 2;
    const CellBox box = cellBoxOf(frame, cell);
    if (box.drawnCells < box.cells)
        glyph.u1 = glyph.u0 + (glyph.u1 - glyph.u0) * float(box.drawnCells) / float(box.cells);
    return glyph;
}

// The glyph rides in the cell's background record.
void setCoverage(const FrameContext& frame, const GlyphCell& cell, const AtlasGlyph& glyph, CellGlyphResult& result,
    bool alreadyHalf = false)
{
    if (glyph.present)
        result.coverage = onLine(frame, cell, glyph, alreadyHalf);
}

// What the window fetch of a double line asks the backend for.
struct LineWindowFetch {
    const GlyphBackend* backend;
    std::uint32_t codePoint;
    FontFace face;
    std::uint32_t variant;
    std::uint32_t style;
    std::uint8_t scale;
    std::uint8_t stretch;
};

AtlasGlyph fetchLineWindow(const void* context, std::int32_t row, std::int32_t column)
{
    const auto& fetch = *static_cast<const LineWindowFetch*>(context);
    const SizedTile tile {std::uint64_t(fetch.scale) | std::uint64_t(std::uint8_t(row)) << 8
        | std::uint64_t(std::uint8_t(column)) << 16 | std::uint64_t(fetch.stretch) << 24};
    AtlasGlyph window;
    fetch.backend->sizedWindowGlyph(fetch.backend->context, fetch.codePoint, fetch.face, fetch.variant, fetch.style,
        GlyphPass::glyphs, tile, &window);
    return window;
}

// The sizes the windows of double lines are cut to.
struct LineWindowGeometry {
    float inner = 0; // width of a window without its padding
    float padX = 0;
    float padY = 0;
    float slotHeight = 0;
    std::int32_t perRow = 0; // the glyph's two cell widths and the windows its overhang needs
};

LineWindowGeometry lineWindowGeometry(const FrameContext& frame)
{
    const SlotGeometryValues& values = frame.inputs.slotGeometry;
    const GlyphSlotGeometry& fallback = frame.mono.geometry;
    LineWindowGeometry geometry;
    const float slotWidth = values.slotWidth > 0 ? values.slotWidth : float(fallback.slotWidth);
    geometry.padX = std::max(values.padX, 0.0f);
    geometry.padY = values.padY;
    geometry.slotHeight = values.slotHeight > 0 ? values.slotHeight : float(fallback.slotHeight);
    geometry.inner = slotWidth - 2 * geometry.padX;
    if (geometry.inner > 0)
        geometry.perRow = std::min(int(std::ceil(geometry.padX / geometry.inner)), 2) + 2;
    return geometry;
}

// ---- Placement ----

using Quad = GlyphQuad;

bool isScript(const Pen& pen)
{
    return PenFields::superscript.get(pen.decoration) != 0 || PenFields::subscript.get(pen.decoration) != 0;
}

// Superscript and subscript: the quad shrinks about the centre of `box` (the built-in bitmap face keeps its
// size, being drawn pixel for pixel) and moves up or down by a share of the cell height.
HOT_INLINE Quad scripted(const FrameContext& frame, const Pen& pen, Quad quad, const Quad& box)
{
    return isScript(pen) ? scriptedGlyphQuad(frame.inputs, pen, quad, box) : quad;
}

HOT_INLINE void appendGlyph(const InstanceList<GlyphInstance>& list, std::uint64_t& count, const GlyphCell& cell,
    const Quad& quad, float u0, float v0, float u1, float v1)
{
    GlyphInstance record;
    record.position = {quad.x, quad.y};
    record.size = {quad.width, quad.height};
    record.inkColor = cell.ink;
    record.groundColor = cell.ground;
    record.atlasOrigin = {u0, v0};
    record.atlasEnd = {u1, v1};
    appendInstance(list, count, record);
}

// A slot glyph as the whole padded slot, or cropped to its ink so that blank texels cost nothing.
HOT_INLINE GlyphInkExtent placeSlotGlyph(FrameContext& frame, const GlyphCell& cell, const AtlasGlyph& glyph)
{
    const BuildInputs& inputs = frame.inputs;
    const SlotGeometryValues& values = inputs.slotGeometry;
    const float scale = glyphRasterScale(frame);
    const float slotWidth = values.slotWidth > 0 ? values.slotWidth : float(frame.mono.geometry.slotWidth);
    const float slotHeight = values.slotHeight > 0 ? values.slotHeight : float(frame.mono.geometry.slotHeight);
    const CellBox box = cellBoxOf(frame, cell);
    const Pen& pen = cell.cell->pen;
    AtlasRect atlas {glyph.u0 - values.padX, glyph.v0 - values.padY, glyph.u1 + values.padX, glyph.v1 + values.padY};
    // The quad covers the padded glyph texel for pixel, however much wider the slot is.
    Quad quad {box.x - values.padX * scale, box.y - values.padY, std::min(slotWidth, atlas.x1 - atlas.x0) * scale,
        std::min(slotHeight, atlas.y1 - atlas.y0)};
    const bool inked = glyph.hasInk && !isScript(pen);
    if (inked) {
        const AtlasRect& ink = glyph.ink;
        if (!(ink.x0 < ink.x1 && ink.y0 < ink.y1))
            return {};
        quad = {quad.x + (ink.x0 - atlas.x0) * scale, quad.y + (ink.y0 - atlas.y0), (ink.x1 - ink.x0) * scale,
            ink.y1 - ink.y0};
        atlas = ink;
    }
    const CellMetrics& metrics = inputs.cellMetrics;
    quad = scripted(frame, pen, quad, {box.x, box.y, metrics.cellWidth, metrics.cellHeight});
    appendGlyph(
        frame.buffers.primaryGlyphs, frame.counts.primaryGlyphs, cell, quad, atlas.x0, atlas.y0, atlas.x1, atlas.y1);
    // The quad is the ink with a texel of room on each side; an unmeasured slot says nothing of its ink.
    // The outermost inked texels are the smoothing of an edge that may sit on the cell's own border, so the
    // ink counts from the texel within them.
    if (!inked)
        return {};
    return {true, quad.x + 2 * scale, quad.x + quad.width - 2 * scale};
}

// A complete glyph covers the cell exactly.
void placeCompleteGlyph(FrameContext& frame, const GlyphCell& cell, const AtlasGlyph& glyph)
{
    const CellMetrics& metrics = frame.inputs.cellMetrics;
    const CellBox box = cellBoxOf(frame, cell);
    const Quad cellQuad {box.x, box.y, float(box.cells) * metrics.cellWidth, metrics.cellHeight};
    const Quad quad = scripted(frame, cell.cell->pen, cellQuad, cellQuad);
    appendGlyph(
        frame.buffers.primaryGlyphs, frame.counts.primaryGlyphs, cell, quad, glyph.u0, glyph.v0, glyph.u1, glyph.v1);
}

// A wide glyph of the mono atlas in the script position: its padded rectangle texel for pixel at the cells,
// shrunk and moved about their centre, so that ink reaching into the padding is drawn as the wide slot's is.
void placeScriptedWideGlyph(FrameContext& frame, const GlyphCell& cell, const AtlasGlyph& glyph)
{
    const SlotGeometryValues& values = frame.inputs.slotGeometry;
    const CellMetrics& metrics = frame.inputs.cellMetrics;
    const float scale = glyphRasterScale(frame);
    const CellBox box = cellBoxOf(frame, cell);
    const AtlasRect atlas {glyph.u0 - values.padX, glyph.v0 - values.padY, glyph.u1 + values.padX, glyph.v1 + values.padY};
    Quad quad {box.x - values.padX * scale, box.y - values.padY, (atlas.x1 - atlas.x0) * scale, atlas.y1 - atlas.y0};
    quad = scripted(frame, cell.cell->pen, quad, {box.x, box.y, float(box.cells) * metrics.cellWidth, metrics.cellHeight});
    appendGlyph(
        frame.buffers.primaryGlyphs, frame.counts.primaryGlyphs, cell, quad, atlas.x0, atlas.y0, atlas.x1, atlas.y1);
}

// The wide slot drawn whole at the cell, its padding around it.
void placeWideQuad(FrameContext& frame, const GlyphCell& cell, const AtlasGlyph& glyph)
{
    SizedCell wide;
    wide.glyph = cell;
    wide.wideLead = true;
    wide.glyphCells = 2;
    wide.drawnCells = 2;
    wide.coverage = glyph;
    wide.routes.wideSlot = true;
    sizedGlyphTilesOfCell(frame, wide);
}

// A half of a double-size line's glyph from the backend, drawn from the double slot.
void placeDoubleSlotQuad(FrameContext& frame, const GlyphCell& cell, const AtlasGlyph& glyph)
{
    SizedCell half;
    half.glyph = cell;
    half.glyphCells = float(cell.rowScale);
    half.drawnCells = half.glyphCells;
    half.coverage = glyph;
    half.routes.doubleSlotQuad = true;
    letterSizedWindowsOfCell(frame, half);
}

// A colour glyph: a square as wide as the cell allows, centred, cut to the row (a double-height line's
// halves each draw their part).
void placeColorGlyph(FrameContext& frame, const GlyphCell& cell, const AtlasGlyph& glyph)
{
    const CellMetrics& metrics = frame.inputs.cellMetrics;
    const CellBox box = cellBoxOf(frame, cell);
    const float blockScale = isDoubleHeight(cell) ? 2 : 1;
    const float blockTop = cell.lineAttribute == LineAttribute::doubleHeightBottom ? box.y - metrics.cellHeight : box.y;
    const float span = float(box.cells) * metrics.cellWidth;
    const float side = std::min(span, std::floor(std::min(2 * metrics.cellWidth, metrics.cellHeight)) * blockScale);
    if (!(side > 0))
        return;
    const float x0 = std::round((span - side) / 2 + box.x);
    const float y0 = std::round((blockScale * metrics.cellHeight - side) / 2 + blockTop);
    const float top = std::max(y0, std::round(box.y));
    const float bottom = std::min(y0 + side, std::round(box.y + metrics.cellHeight));
    if (!(bottom - top > 0))
        return;
    const float texelsPerPixel = (glyph.v1 - glyph.v0) / side;
    appendGlyph(frame.buffers.colorGlyphs, frame.counts.colorGlyphs, cell, {x0, top, side, bottom - top}, glyph.u0,
        glyph.v0 + (top - y0) * texelsPerPixel, glyph.u1, glyph.v0 + (bottom - y0) * texelsPerPixel);
}

// The cell's row of windows side by side, each padded where it borders the glyph's outside. `first` is
// the cell's first window in the window list; `blockRow` its row in a block of `blockRows`.
void placeLineWindows(FrameContext& frame, const GlyphCell& cell, const LineWindowGeometry& geometry,
    std::uint64_t first, std::int32_t blockRow, std::int32_t blockRows)
{
    const BuildInputs& inputs = frame.inputs;
    const float scale = glyphRasterScale(frame);
    const float vertical = frame.derived.heightRatio;
    const CellBox box = cellBoxOf(frame, cell);
    // Whole pixels, as a glyph of phase 0 is drawn; rounding to nearest moves a half pixel on.
    float left = std::floor(box.x);
    if (!inputs.subpixelPositioning && box.x - left >= 0.5f)
        left += 1;
    const float innerHeight = geometry.slotHeight - 2 * geometry.padY;
    float height = innerHeight;
    const float limit = inputs.slotGeometry.windowHeightLimit;
    if (isDoubleHeight(cell) && limit > 0 && limit < height)
        height = limit;
    const float topExtension = blockRow == 0 ? geometry.padY : 0;
    const float bottomExtension = blockRow == blockRows - 1 ? geometry.padY : 0;
    const FallibleVector<AtlasGlyph>& windows = frame.scratch.sizedBlocks.glyphs;
    for (std::int32_t j = 0; j < geometry.perRow; ++j) {
        const AtlasGlyph& window = windows[first + std::uint64_t(j)];
        if (!window.present)
            break;
        const float leftExtension = j == 0 ? geometry.padX : 0;
        const float rightExtension = j == geometry.perRow - 1 ? geometry.padX : 0;
        const Quad quad {left + float(j) * geometry.inner * scale - leftExtension * scale,
            box.y - topExtension * vertical, (geometry.inner + leftExtension + rightExtension) * scale,
            (height + topExtension + bottomExtension) * vertical};
        const float v1 = window.v0 + (window.v1 - window.v0) * height / innerHeight + bottomExtension;
        appendGlyph(frame.buffers.primaryGlyphs, frame.counts.primaryGlyphs, cell, quad, window.u0 - leftExtension,
            window.v0 - topExtension, window.u0 + geometry.inner + rightExtension, v1);
    }
}

// The rows a procedural glyph of the cell spans: a double-height line draws the glyph over both of its
// rows, each half keeping its own part.
struct ShapeRows {
    float y0 = 0;
    float y1 = 0;
    bool clipped = false;
};

ShapeRows shapeRowsOf(const FrameContext& frame, const GlyphCell& cell)
{
    const float cellHeight = frame.inputs.cellMetrics.cellHeight;
    const float originY = frame.inputs.gridOrigin.y;
    const std::int32_t top = cell.lineAttribute == LineAttribute::doubleHeightBottom ? cell.row - 1 : cell.row;
    const std::int32_t rows = isDoubleHeight(cell) ? 2 : 1;
    return {
        std::round(float(top) * cellHeight + originY), std::round(float(top + rows) * cellHeight + originY), rows == 2};
}

void placeProceduralGlyph(FrameContext& frame, const GlyphCell& cell)
{
    const BuildInputs& inputs = frame.inputs;
    const CellMetrics& metrics = inputs.cellMetrics;
    const CellBox box = cellBoxOf(frame, cell);
    const std::uint32_t codePoint = cell.cell->codePoint;
    const float x0 = std::round(box.x);
    const float x1 = std::round(box.x + float(box.cells) * metrics.cellWidth);
    const ShapeRows rows = shapeRowsOf(frame, cell);
    std::optional<Rect<float>> clip;
    if (rows.clipped || box.drawnCells < box.cells) {
        const float right = std::round(box.x + float(box.drawnCells) * metrics.cellWidth);
        const float top = std::round(box.y);
        clip = Rect<float> {x0, top, right - x0, std::round(box.y + metrics.cellHeight) - top};
    }
    BoxDrawing::PowerlineShape shape;
    const bool shaped = isBlackTriangle(codePoint) ? BoxDrawing::analyticCellShape(codePoint, &shape)
                                                   : BoxDrawing::powerlineShape(codePoint, &shape);
    const InstanceList<OverlayInstance>& list = frame.buffers.boxFills;
    std::uint64_t& count = frame.counts.boxFills;
    const std::uint64_t start = std::min<std::uint64_t>(count, list.capacity);
    OverlayInstance* out = list.records ? list.records + start : nullptr;
    const auto room = std::int32_t(std::min<std::uint64_t>(list.capacity - start, maxRoom));
    const ShadeField shade {inputs.shadeStyle == 1 ? ShadeStyle::fill : ShadeStyle::pattern, 0};
    using BoxDrawing::ShapeKind;
    const bool solid = shaped ? shape.kind == ShapeKind::triangle || shape.kind == ShapeKind::halfEllipse
                              : codePoint >= 0x2580 && codePoint <= 0x259F;
    // A solid shape the frame draws as a ground takes a ground's opacity and mark.
    const bool asGround = solid && cell.shapeInk;
    RGBA color = cell.ink;
    if (asGround) {
        color = *cell.shapeInk;
        color.alpha = cellGroundAlpha(frame, color);
        color = signedGround(inputs, color, true);
    }
    count += std::uint64_t(emitBoxFill(codePoint, x0, rows.y0, x1, rows.y1, color, out, room,
        shaped ? &shape : nullptr, nullptr, 0, &inputs.slotGeometry.boxStrokeProfile, clip, shade));
    if (!asGround || !out)
        return;
    const RGBA ground = signedGround(inputs, cell.ground, true);
    for (std::uint64_t i = start; i < std::min<std::uint64_t>(count, list.capacity); ++i) {
        OverlayInstance& record = list.records[i];
        record.shapeOpacity = 1;
        record.shapeTextAlpha = cell.shapeInk->alpha;
        record.shapeGround = ground;
    }
}

// Braille dots on the frame's one lattice. Double lines use a lattice of double pitch; on a double-height
// line each half draws the dots that lie in it.
void placeBrailleDots(FrameContext& frame, const GlyphCell& cell)
{
    const std::uint32_t codePoint = cell.cell->codePoint;
    const InstanceList<OverlayInstance>& list = frame.buffers.boxFills;
    std::uint64_t& count = frame.counts.boxFills;
    const BrailleLattice& lattice = frame.derived.brailleLattice;
    if (cell.rowScale == 1) {
        const std::uint64_t start = std::min<std::uint64_t>(count, list.capacity);
        OverlayInstance* out = list.records ? list.records + start : nullptr;
        const auto room = int(std::min<std::uint64_t>(list.capacity - start, maxRoom));
        count += std::uint64_t(emitBrailleDots(codePoint, lattice, cell.column, cell.row, cell.ink, out, room));
        return;
    }
    const BuildInputs& inputs = frame.inputs;
    const CellMetrics& metrics = inputs.cellMetrics;
    BrailleLattice doubled = lattice;
    doubled.cellWidth *= 2;
    int latticeRow = cell.row;
    if (isDoubleHeight(cell)) {
        const ShapeRows rows = shapeRowsOf(frame, cell);
        doubled.cellHeight *= 2;
        doubled.originY = rows.y0;
        doubled = textAlignedBrailleLattice(doubled, 2 * metrics.baseline, 2 * metrics.xHeight);
        latticeRow = 0;
    }
    std::array<OverlayInstance, 8> dots;
    const int wanted = emitBrailleDots(codePoint, doubled, cell.column, latticeRow, cell.ink, dots.data(), 8);
    const float top = float(cell.row) * metrics.cellHeight + inputs.gridOrigin.y;
    for (int i = 0; i < std::min(wanted, 8); ++i) {
        const float centre = (dots[std::size_t(i)].rectMin.y + dots[std::size_t(i)].rectMax.y) / 2;
        if (centre >= top && centre < top + metrics.cellHeight)
            appendInstance(list, count, dots[std::size_t(i)]);
    }
}

// The rows whose top edge ink from `top` to `bottom` crosses get bit 1 of their ink byte.
void markInkCrossedRows(FrameContext& frame, float top, float bottom)
{
    const BuildInputs& inputs = frame.inputs;
    const float rowHeight = inputs.cellMetrics.cellHeight;
    if (frame.inkRows.empty() || !(rowHeight > 0) || !(bottom > top))
        return;
    const float originY = inputs.gridOrigin.y;
    for (std::int32_t row = std::max(std::int32_t(std::floor((top - originY) / rowHeight)), 0) + 1; row < inputs.rows;
         ++row) {
        const float edge = float(row) * rowHeight + originY;
        if (edge >= bottom)
            break;
        if (edge > top)
            frame.inkRows[std::size_t(row)] |= 1;
    }
}

// The cell's piece of the image of the shaped run it belongs to. With the run's ink measured, the piece is
// the ink the cell owns; otherwise it is the cell's columns, the first and last cells reaching out to the
// image's edges (short of any letters of the context it was shaped with). The piece is cut down to the
// image's inked rows, and its ink is what the cell's lines span.
void placeLigatureSlice(FrameContext& frame, const GlyphCell& cell, const LigatureRun& run, CellGlyphResult& result)
{
    const BuildInputs& inputs = frame.inputs;
    const CellMetrics& metrics = inputs.cellMetrics;
    const float across = frame.derived.stripScale;
    const float down = frame.derived.heightRatio;
    const float left = ligatureRunLeft(inputs, run.firstColumn) - inputs.slotGeometry.padX * across;
    float from = 0;
    float to = 0;
    if (run.hasInk) {
        from = std::max(0.0f, run.ink.paddedLeft);
        to = std::max(from, std::min(run.ink.paddedRight, run.slotWidth));
    } else {
        const float columnX = float(cell.column) * metrics.cellWidth + inputs.gridOrigin.x;
        float start = (columnX - left) / across;
        float end = (columnX + metrics.cellWidth - left) / across;
        if (cell.column == run.firstColumn)
            start = run.leftClip;
        if (std::int64_t(cell.column) + 1 == std::int64_t(run.firstColumn) + run.cellCount)
            end = run.drawnWidth - run.rightClip;
        from = std::max(start, 0.0f);
        to = std::max(from, std::min(end, run.drawnWidth));
    }
    if (!(to > from))
        return;
    const AtlasRect& strip = run.slot.rect;
    const float height = strip.y1 - strip.y0;
    float top = 0;
    float bottom = height;
    if (run.inkRows.valid) {
        top = std::min(height, std::max(0.0f, run.inkRows.top - 1));
        bottom = std::min(height, std::max(top, run.inkRows.bottom + 1));
    }
    const float y = float(cell.row) * metrics.cellHeight + inputs.gridOrigin.y - inputs.slotGeometry.padY * down;
    appendGlyph(frame.buffers.secondLigatureGlyphs, frame.counts.secondLigatureGlyphs, cell,
        {left + from * across, y + top * down, (to - from) * across, (bottom - top) * down}, strip.x0 + from,
        strip.y0 + top, strip.x0 + to, strip.y0 + bottom);
    if (run.inkRows.valid)
        markInkCrossedRows(frame, y + run.inkRows.top * down, y + run.inkRows.bottom * down);
    if (run.hasInk && run.ink.exactRight > run.ink.exactLeft)
        result.ink = {true, left + run.ink.exactLeft * across, left + run.ink.exactRight * across, true};
}

// Whether a cell of a shaped run is drawn from the glyph shaping gave it, in a mono slot of the walk's.
bool drawsByGlyphId(const FrameContext& frame, const LigatureRun& run)
{
    return run.hasAnswer && frame.backend.rasterizeShapedIntoSlot
        && (frame.ablation & Ablate::walkSlotAllocation) == 0;
}

std::uint64_t shapedGlyphKey(std::uint32_t glyphId, std::uint8_t sheetSelector, FontFace face, std::uint32_t style)
{
    const std::uint32_t low = 0xE0000000u | ((glyphId << 8) & 0xFFFFFFu) | std::uint32_t(sheetSelector & 7) << 5
        | std::uint32_t(std::uint8_t(face) & 3) << 3 | (style & 7);
    return low | std::uint64_t((style >> 8) & 7) << 32;
}

// ---- Sources ----

// Box drawing, blocks and the other shapes: the font's own glyph stretched over the cell, unless the
// shapes are preferred, the font has none or its glyphs are switched off.
void boxDrawingGlyph(FrameContext& frame, const GlyphCell& cell, std::uint32_t codePoint, CellGlyphResult& result)
{
    const GlyphBackend& backend = frame.backend;
    if ((frame.ablation & Ablate::boxFontGlyphs) == 0 && backend.fontGlyph
        && !BoxDrawing::prefersProcedural(codePoint)) {
        AtlasGlyph glyph;
        backend.fontGlyph(backend.context, codePoint, cell.face, &glyph);
        if (glyph.present) {
            setCoverage(frame, cell, glyph, result);
            return;
        }
    }
    placeProceduralGlyph(frame, cell);
}

AtlasGlyph colorGlyphOf(const FrameContext& frame, const Cell& cell, CodePoints text)
{
    const GlyphBackend& backend = frame.backend;
    const ColorAtlasBinding& binding = frame.color;
    if (binding.cache && backend.rasteriseColorGlyph) {
        const CodePoints verify = text.size() >= 2 ? text : CodePoints {};
        const int slot = filledSlot(*binding.cache, colorGlyphKey(text), verify,
            [&](int fresh) { return backend.rasteriseColorGlyph(backend.context, text, fresh); });
        if (slot < 0)
            return {};
        AtlasGlyph glyph;
        glyph.present = 1;
        if (binding.columns > 0 && binding.rows > 0 && binding.slotSize > 0) {
            const float side = float(binding.slotSize);
            const float column = float(slot % binding.columns);
            const float row = float(slot / binding.columns);
            glyph.u0 = column * side;
            glyph.v0 = row * side;
            glyph.u1 = glyph.u0 + side;
            glyph.v1 = glyph.v0 + side;
        }
        return glyph;
    }
    AtlasGlyph glyph;
    if (backend.colorGlyph) {
        const std::uint16_t selector = text.size() >= 2 ? textRefID(cell) : 0;
        backend.colorGlyph(backend.context, text, selector, &glyph);
    }
    return glyph;
}

// A single-width character on a double-width or double-height line, from windows of its glyph drawn at
// twice the size: the block is the cell (double width) or the cell and its other half (double height).
// False, with nothing drawn, when a window is missing: a rasterizer that cannot draw glyphs larger
// sharply has none.
bool lineWindows(FrameContext& frame, const GlyphCell& cell, std::uint32_t codePoint)
{
    const LineWindowGeometry geometry = lineWindowGeometry(frame);
    if (geometry.perRow == 0)
        return false;
    const bool doubleHeight = isDoubleHeight(cell);
    const std::int32_t blockRows = doubleHeight ? 2 : 1;
    SizedWindowRequest request;
    request.entry = std::uint64_t(cell.column);
    request.blockRow = cell.lineAttribute == LineAttribute::doubleHeightBottom ? cell.row - 1 : cell.row;
    request.kind = SizedWindowKind::doubleSizeLine;
    request.firstRow = std::max(0, -request.blockRow);
    request.endRow = std::min(blockRows, frame.inputs.rows - request.blockRow);
    request.windowsPerRow = geometry.perRow;
    request.glyph = {codePoint, cell.style, cell.face};
    const std::int32_t blockRow = cell.row - request.blockRow;
    if (blockRow < request.firstRow || blockRow >= request.endRow)
        return false;
    const LineWindowFetch fetch {&frame.backend, codePoint, cell.face, frame.mono.sheetSelector, cell.style,
        std::uint8_t(doubleHeight ? 2 : 1), std::uint8_t(doubleHeight ? 1 : 2)};
    const std::optional<std::uint64_t> first
        = sizedBlockWindows(frame.scratch.sizedBlocks, frame.mono.cache, request, &fetchLineWindow, &fetch);
    if (!first)
        return false;
    placeLineWindows(frame, cell, geometry,
        *first + std::uint64_t(blockRow - request.firstRow) * std::uint64_t(geometry.perRow), blockRow, blockRows);
    return true;
}

// A single-width character on a double line: the backend's half of the glyph, else windows of the glyph
// drawn larger. False when neither exists, so that the plain glyph is stretched over the cell instead.
bool doubleLineGlyph(FrameContext& frame, const GlyphCell& cell, std::uint32_t codePoint, CellGlyphResult& result)
{
    const GlyphBackend& backend = frame.backend;
    if (backend.doubleRegionGlyph) {
        const DoubleRegion region = cell.lineAttribute == LineAttribute::doubleHeightTop ? DoubleRegion::topHalf
            : cell.lineAttribute == LineAttribute::doubleHeightBottom                    ? DoubleRegion::bottomHalf
                                                                                         : DoubleRegion::whole;
        AtlasGlyph glyph;
        backend.doubleRegionGlyph(backend.context, codePoint, cell.face, cell.style, region, &glyph);
        if (glyph.present) {
            if (frame.buffers.sizedGlyphs.supplied() && frame.inputs.slotGeometry.doubleSlotHeight > 0)
                placeDoubleSlotQuad(frame, cell, glyph);
            else
                setCoverage(frame, cell, glyph, result, true);
            return true;
        }
    }
    return backend.sizedWindowGlyph && lineWindows(frame, cell, codePoint);
}

AtlasGlyph wideGlyphOf(const FrameContext& frame, const GlyphCell& cell, CodePoints text)
{
    const GlyphBackend& backend = frame.backend;
    AtlasGlyph glyph;
    if (text.size() >= 2 && backend.wideClusterGlyph) {
        backend.wideClusterGlyph(backend.context, text, cell.face, phaseOf(cell), cell.style, &glyph);
        return glyph;
    }
    const std::uint32_t codePoint = text[0];
    if (frame.wide.cache && backend.rasterizeIntoWideSlot) {
        const std::uint64_t key = monoGlyphKey(codePoint, frame.mono.sheetSelector, cell.face, cell.style);
        const int slot = filledSlot(*frame.wide.cache, key, {}, [&](int fresh) {
            return backend.rasterizeIntoWideSlot(backend.context, codePoint, cell.face, cell.style, fresh);
        });
        return slot < 0 ? AtlasGlyph {} : atlasGlyphAt(frame.wide.atlasRectForSlot(slot));
    }
    if (backend.wideGlyph)
        backend.wideGlyph(backend.context, codePoint, cell.face, &glyph);
    return glyph;
}

// A wide character: one quad of the wide slot in the second atlas when the atlas's slot is known and the
// list is there, else the coverage of its two-cell background.
void wideCellGlyph(FrameContext& frame, const GlyphCell& cell, CodePoints text, CellGlyphResult& result)
{
    if (frame.ablation & Ablate::wideGlyphs)
        return;
    const AtlasGlyph glyph = wideGlyphOf(frame, cell, text);
    const SlotGeometryValues& values = frame.inputs.slotGeometry;
    if (frame.buffers.secondAtlasGlyphs.supplied() && values.wideSlotWidth > 0 && values.fallbackWindowWidth > 0
        && cell.rowScale == 1) {
        if (glyph.present)
            placeWideQuad(frame, cell, glyph);
        return;
    }
    // The cell's coverage is drawn at the cell's own size and place: superscript and subscript need a quad
    // of their own, shrunk and moved as a narrow glyph's is.
    if (isScript(cell.cell->pen) && glyph.present && values.wideSlotWidth <= 0 && cell.rowScale == 1) {
        placeScriptedWideGlyph(frame, cell, glyph);
        return;
    }
    // A wide slot of known size carries the mono slots' padding around the glyph; the cells' coverage is
    // what lies inside it.
    AtlasGlyph inner = glyph;
    if (values.wideSlotWidth > 0 && inner.present) {
        inner.u0 += values.padX;
        inner.u1 -= values.padX;
        inner.v0 += values.padY;
        inner.v1 -= values.padY;
    }
    setCoverage(frame, cell, inner, result);
}

// A glyph of the mono atlas: placed at the cell, or stretched over the cell's background on a double line.
HOT_INLINE void monoGlyph(
    FrameContext& frame, const GlyphCell& cell, const AtlasGlyph& glyph, bool slot, CellGlyphResult& result)
{
    if (!glyph.present)
        return;
    if (cell.rowScale == 2)
        setCoverage(frame, cell, glyph, result);
    else if (slot)
        result.ink = placeSlotGlyph(frame, cell, glyph);
    else
        placeCompleteGlyph(frame, cell, glyph);
}

// A grapheme cluster of a single-width cell.
void clusterGlyph(FrameContext& frame, const GlyphCell& cell, CodePoints text, CellGlyphResult& result)
{
    const GlyphBackend& backend = frame.backend;
    if (frame.mono.cache && backend.rasterizeClusterIntoSlot && (frame.ablation & Ablate::walkSlotAllocation) == 0) {
        const int slot
            = filledSlot(*frame.mono.cache, clusterGlyphKey(text, cell.face, cell.style), text, [&](int fresh) {
                  return backend.rasterizeClusterIntoSlot(backend.context, text, cell.face, cell.style, fresh);
              });
        if (slot >= 0)
            monoGlyph(frame, cell, monoSlotGlyph(frame.mono, slot), true, result);
        return;
    }
    AtlasGlyph glyph;
    if (backend.clusterGlyph)
        backend.clusterGlyph(backend.context, text, cell.face, phaseOf(cell), cell.style, &glyph);
    else
        glyph = completeGlyph(frame, cell, text[0]);
    monoGlyph(frame, cell, glyph, false, result);
}

// The text glyph of a single-width cell: the walk's own slot when it may allocate, else the backend's.
HOT_INLINE void narrowGlyph(FrameContext& frame, const GlyphCell& cell, CodePoints text, CellGlyphResult& result)
{
    if (text.size() >= 2) {
        clusterGlyph(frame, cell, text, result);
        return;
    }
    const std::uint32_t codePoint = text[0];
    if (!frame.mono.cache || (frame.ablation & Ablate::walkSlotAllocation) != 0) {
        monoGlyph(frame, cell, completeGlyph(frame, cell, codePoint), false, result);
        return;
    }
    const GlyphBackend& backend = frame.backend;
    const std::uint64_t key = monoGlyphKey(codePoint, frame.mono.sheetSelector, cell.face, cell.style);
    const int slot = filledSlot(*frame.mono.cache, key, {},
        [&](int fresh) { return backend.rasterizeIntoSlot(backend.context, codePoint, cell.face, cell.style, fresh); });
    if (slot >= 0)
        monoGlyph(frame, cell, monoSlotGlyph(frame.mono, slot), true, result);
}

// A cell of a shaped run: the glyph shaping chose for it when the walk can draw glyphs by id, else its
// piece of the run's image. False when the run has neither, and the cell draws its own glyph.
bool ligatureGlyph(FrameContext& frame, const GlyphCell& cell, const LigatureRun& run, CellGlyphResult& result)
{
    if (drawsByGlyphId(frame, run)) {
        const AtlasGlyph glyph
            = shapedGlyphForCell(frame.backend, frame.mono, run.answer.glyphId, cell.face, cell.style);
        monoGlyph(frame, cell, glyph, true, result);
        return true;
    }
    if (!run.slot.valid)
        return false;
    placeLigatureSlice(frame, cell, run, result);
    return true;
}

// Characters below this are never drawn as shapes.
constexpr std::uint32_t firstProceduralCandidate = 0x23B8;

} // namespace

AtlasGlyph ownGlyphOfCell(FrameContext& frame, const GlyphCell& cell)
{
    const std::uint32_t codePoint = cell.cell->codePoint;
    if ((codePoint & ~0x20u) == 0)
        return {};
    if (!frame.mono.cache || (frame.ablation & Ablate::walkSlotAllocation) != 0)
        return completeGlyph(frame, cell, codePoint);
    const GlyphBackend& backend = frame.backend;
    const std::uint64_t key = monoGlyphKey(codePoint, frame.mono.sheetSelector, cell.face, cell.style);
    const int slot = filledSlot(*frame.mono.cache, key, {},
        [&](int fresh) { return backend.rasterizeIntoSlot(backend.context, codePoint, cell.face, cell.style, fresh); });
    return slot < 0 ? AtlasGlyph {} : monoSlotGlyph(frame.mono, slot);
}

GlyphPhase glyphPhaseAt(float x, std::int32_t phases, bool truncate)
{
    constexpr std::int32_t mostPhases = 8;
    const std::int32_t count = std::clamp(phases, 1, mostPhases);
    const float whole = std::floor(x);
    const float scaled = float(count) * (x - whole);
    auto phase = std::int32_t(truncate ? std::floor(scaled) : std::round(scaled));
    GlyphPhase result {whole, 0};
    if (phase >= count) {
        result.snappedX = whole + 1;
        phase -= count;
    }
    result.phase = std::uint32_t(std::clamp(phase, 0, mostPhases - 1));
    return result;
}

float ligatureRunLeft(const BuildInputs& inputs, std::int32_t firstColumn)
{
    const float x = float(firstColumn) * inputs.cellMetrics.cellWidth + inputs.gridOrigin.x;
    if (!inputs.letterLayout)
        return x;
    return glyphPhaseAt(x, inputs.subpixelPhases, inputs.subpixelPositioning).snappedX;
}

bool drawnFromLigatureStrip(const FrameContext& frame, const LigatureRun& run)
{
    return run.cellCount > 0 && run.slot.valid && !drawsByGlyphId(frame, run);
}

AtlasGlyph shapedGlyphForCell(const GlyphBackend& backend, const MonoAtlasBinding& binding, std::uint32_t glyphId,
    FontFace face, std::uint32_t style)
{
    if (glyphId == 0 || !binding.cache || !backend.rasterizeShapedIntoSlot)
        return {};
    const int slot
        = filledSlot(*binding.cache, shapedGlyphKey(glyphId, binding.sheetSelector, face, style), {}, [&](int fresh) {
              return backend.rasterizeShapedIntoSlot(backend.context, glyphId, face, style, fresh);
          });
    return slot < 0 ? AtlasGlyph {} : monoSlotGlyph(binding, slot);
}

FontFace cellFace(const Pen& pen)
{
    constexpr std::uint8_t frakturFont = 2;
    const bool bold = pen.flags.contains(VT::Attribute::bold);
    const bool italic = pen.flags.contains(VT::Attribute::italic) || PenFields::font.get(pen.face) == frakturFont;
    return static_cast<FontFace>((italic ? 2 : 0) + (bold ? 1 : 0));
}

std::uint64_t monoGlyphKey(std::uint32_t codePoint, std::uint8_t sheetSelector, FontFace face, std::uint32_t style)
{
    return std::uint64_t(codePoint) << 8 | std::uint64_t(sheetSelector & 7) << 5
        | std::uint64_t(std::uint8_t(face) & 3) << 3 | (style & 7) | std::uint64_t((style >> 8) & 7) << 32;
}

std::uint32_t clusterHash(std::span<const std::uint32_t> codePoints)
{
    std::uint32_t hash = 0x811C9DC5u;
    for (std::uint32_t codePoint : codePoints)
        for (int byte = 0; byte < 4; ++byte) {
            hash ^= (codePoint >> (8 * byte)) & 0xFF;
            hash *= 16777619u;
        }
    return hash;
}

std::uint64_t clusterGlyphKey(std::span<const std::uint32_t> codePoints, FontFace face, std::uint32_t style)
{
    const std::uint32_t low = 0x80000000u + ((clusterHash(codePoints) << 5) & 0x0FFFFFE0u)
        + (std::uint32_t(std::uint8_t(face) & 3) << 3) + (style & 7);
    return low | std::uint64_t((style >> 8) & 7) << 32;
}

std::uint64_t colorGlyphKey(std::span<const std::uint32_t> codePoints)
{
    if (codePoints.size() < 2)
        return codePoints.empty() ? 0 : codePoints[0];
    const std::uint32_t key = clusterHash(codePoints) | 0x80000000u;
    // All ones marks an empty entry of the caches.
    return key == 0xFFFFFFFFu ? 0x80000000u : key;
}

GlyphQuad scriptedGlyphQuad(const BuildInputs& inputs, const Pen& pen, GlyphQuad quad, const GlyphQuad& box)
{
    if (!isScript(pen))
        return quad;
    const bool unifont = inputs.unifontActive;
    const float scale = unifont ? 1.0f : scriptScale;
    const float cellHeight = inputs.cellMetrics.cellHeight;
    const float shift = unifont ? std::round(scriptShift * cellHeight) : scriptShift * cellHeight;
    const float centreX = box.x + box.width / 2;
    const float centreY = box.y + box.height / 2;
    quad = {centreX + (quad.x - centreX) * scale, centreY + (quad.y - centreY) * scale, quad.width * scale,
        quad.height * scale};
    quad.y += PenFields::superscript.get(pen.decoration) != 0 ? -shift : shift;
    return quad;
}

void emitCellGlyph(FrameContext& frame, const GlyphCell& cell, CellGlyphResult& result)
{
    const Cell& text = *cell.cell;
    const std::uint32_t codePoint = text.codePoint;
    // A kitty placeholder cell is a tile of a picture: its marks number the tile and are never drawn.
    if ((frame.ablation & Ablate::cellGlyphs) != 0 || text.pen.flags.contains(VT::Attribute::conceal)
        || (codePoint & ~0x20u) == 0 || codePoint == Kitty::placeholderCodePoint)
        return;
    if (!frame.rowRuns.empty()) {
        const LigatureRun& run = frame.rowRuns[std::size_t(cell.column)];
        if (run.cellCount > 0 && ligatureGlyph(frame, cell, run, result))
            return;
    }
    const FeatureFlags& features = frame.features;
    if (features.boxFills && codePoint >= firstProceduralCandidate) {
        if (BoxDrawing::covers(codePoint)) {
            boxDrawingGlyph(frame, cell, codePoint, result);
            return;
        }
        if (isBraille(codePoint) && frame.inputs.brailleDots) {
            placeBrailleDots(frame, cell);
            return;
        }
    }
    if (features.softFont && codePoint - softFontFirst < softFontGlyphCount) {
        const AtlasGlyph glyph
            = softFontGlyph(frame.backend, frame.mono, *frame.inputs.softFont, int(codePoint - softFontFirst));
        frame.softFontGlyphs += glyph.present;
        setCoverage(frame, cell, glyph, result);
        return;
    }

    std::array<std::uint32_t, clusterCapacity> buffer;
    const CodePoints codePoints = cellText(frame, text, buffer);
    if (features.colorGlyphs && (frame.ablation & Ablate::colorGlyphs) == 0
        && text.pen.flags.contains(VT::Attribute::emojiPresentation)) {
        const AtlasGlyph glyph = colorGlyphOf(frame, text, codePoints);
        if (glyph.present) {
            placeColorGlyph(frame, cell, glyph);
            return;
        }
    }
    if (isLead(text)) {
        wideCellGlyph(frame, cell, codePoints, result);
        return;
    }
    if (cell.rowScale == 2 && codePoints.size() == 1 && doubleLineGlyph(frame, cell, codePoints[0], result))
        return;
    narrowGlyph(frame, cell, codePoints, result);
}

} // namespace Halcyrune::Rendering
