/*
 * Finds where in the glyph sheets the ink shown in a grid column can be sampled, as a tap: a
 * sheet, the column's rectangle in it and a clip rectangle around the glyph. skipInkTapsOfCell is
 * the entry for a cell and keeps its result in the frame's state; skipInkTapAt picks the source
 * for one column, from claimed taps, a ligature strip, a wide slot or a mono slot. The wide and
 * mono paths look the glyph up in the slot cache and rasterise it when it is new, so asking for a
 * tap can fill a slot. An empty tap means there is nothing to sample.
 */
#include "rendering/SkipInk.h"

#include <algorithm>
#include <cmath>

#include "rendering/CellWalk.h"
#include "rendering/GlyphEmission.h"
#include "rendering/GlyphSlotCache.h"

namespace Halcyrune::Rendering {

namespace {

constexpr int largestTapRadius = 8;
// A phase is stored in the low three bits of the glyph style, which hold 0 to 7.
constexpr std::int32_t mostPhases = 8;

// Cells whose column has no glyph of its own in the mono atlas.
constexpr std::uint16_t untappedAttributes = std::uint16_t(VT::Attribute::conceal)
    | std::uint16_t(VT::Attribute::multicellLead) | std::uint16_t(VT::Attribute::multicellContinuation)
    | std::uint16_t(VT::Attribute::emojiPresentation);

// A wide tap is only for a lead cell that is neither concealed nor drawn in colour.
constexpr std::uint16_t wideLeadMask = std::uint16_t(VT::Attribute::emojiPresentation)
    | std::uint16_t(VT::Attribute::multicellLead) | std::uint16_t(VT::Attribute::conceal);

// Masking out bit 0x20 leaves zero for just two values, 0 and the space.
bool isBlankCodePoint(std::uint32_t codePoint)
{
    return (codePoint & ~0x20u) == 0;
}

float glyphRasterScale(const CellMetrics& metrics)
{
    return metrics.glyphRasterScale > 0 ? metrics.glyphRasterScale : 1;
}

// The whole slot in the atlas: what a tap of its glyph must not sample beyond.
Vec4 slotCellOf(const GlyphSlotGeometry& geometry, int slot)
{
    // At least one column, so that the division below cannot be by zero. Slot 13 in 5 columns is
    // row 2, column 3.
    const int columns = std::max(geometry.columns, 1);
    const int row = slot / columns;
    const float left = float((slot - row * columns) * geometry.slotWidth);
    const float top = float(row * geometry.slotHeight);
    return {left, top, left + float(geometry.slotWidth), top + float(geometry.slotHeight)};
}

// The slot of the key, drawn when it is new; a drawing that fails forgets the key, so that the slot, which
// may still hold an older glyph, is not found again under this one.
template <typename Draw> int drawnSlot(GlyphSlotCache& cache, std::uint64_t key, Draw&& draw)
{
    bool fresh = false;
    const int slot = cache.slotForKey(key, &fresh);
    if (slot < 0)
        return -1;
    // A slot found under its key was drawn earlier and is used as it is; only a fresh one is
    // drawn.
    if (fresh && !draw(slot)) {
        cache.forgetKey(key);
        return -1;
    }
    return slot;
}

} // namespace

SkipInkTapShape skipInkTapShape(const CellMetrics& metrics)
{
    // Zero, negative, subnormal, infinite and NaN radii all give the empty shape. The cap applies
    // to the first value alone: a radius of 12 at raster scale 2 gives 8, with distances of 6 and
    // 3 in texels.
    const float radius = metrics.skipInkRadius;
    if (!(std::isnormal(radius) && radius > 0))
        return {};
    const float scale = glyphRasterScale(metrics);
    return {
        std::min(std::max(std::ceil(radius), 1.0f), float(largestTapRadius)), {radius / scale, radius / (2 * scale)}};
}

bool skipInkActive(const FrameContext& frame)
{
    // The mono cache is required even for columns whose tap would come from a strip or a wide
    // slot.
    return frame.inputs.cellMetrics.skipInkEnabled != 0 && frame.mono.cache != nullptr;
}

// The reference is to the frame's own state, so the next call for any cell overwrites what it
// shows.
const SkipInkTaps& skipInkTapsOfCell(FrameContext& frame, const SkipInkRow& row, std::int32_t column, bool inBlock)
{
    SkipInkState& state = frame.skipInk;
    if (!skipInkActive(frame)) {
        state.taps = {};
        // -2 is neither a column nor the one before column 0, so the stored taps are not tied to a
        // place in the row.
        state.column = -2;
        return state.taps;
    }
    if (inBlock) {
        // Within a block just the middle tap, the cell's own, is filled; the ones on either side
        // stay empty.
        state.taps = {{}, skipInkTapAt(frame, row, column), {}};
        state.column = -2;
        return state.taps;
    }
    // The callback may be asked for a column off either end of the grid, which skipInkTapAt
    // answers with an empty tap.
    return advanceSkipInkTaps(state, row.row, column, [&](std::int32_t at) { return skipInkTapAt(frame, row, at); });
}

SkipInkTap skipInkTapAt(const FrameContext& frame, const SkipInkRow& row, std::int32_t column)
{
    const BuildInputs& inputs = frame.inputs;
    if (column < 0 || column >= inputs.columns)
        return {};
    const auto index = std::size_t(column);
    // A claimed column takes its recorded tap even if that is empty, ahead of anything its cell
    // holds. The spans may be shorter than the row, hence the size checks.
    if (index < row.claims.size() && index < row.claimedTaps.size() && row.claims[index] != 0)
        return row.claimedTaps[index];
    // Tested before the cell itself, because a column drawn from a strip shows the strip's ink and
    // not the glyph of its own code point.
    if (index < row.runs.size() && drawnFromLigatureStrip(frame, row.runs[index]))
        return stripSkipInkTap(inputs, row.runs[index], column, inputs.cellMetrics);
    const Cell& cell = inputs.cells[row.base + index];
    // In a double-size row these cells fall through to resolveSkipInkTap, whose attribute check
    // gives them no tap.
    if (!row.doubleSize
        && cell.pen.flags.containsAny(
            std::uint16_t(VT::Attribute::multicellLead) | std::uint16_t(VT::Attribute::multicellContinuation)))
        return wideSkipInkTap(
            inputs, frame.backend, frame.wide, frame.mono.sheetSelector, row.style, row.base, column, row.extents);
    return resolveSkipInkTap(inputs, frame.backend, frame.mono, row.base, column, row.style, row.extents);
}

SkipInkTap stripSkipInkTap(const BuildInputs& inputs, const LigatureRun& run, std::int32_t column,
    const CellMetrics& metrics)
{
    const float scale = std::isnormal(metrics.stripRasterScale) && metrics.stripRasterScale > 0
        ? metrics.stripRasterScale
        : 1.0f;
    const SlotGeometryValues& values = inputs.slotGeometry;
    // The padding is in texels, so it is scaled to pixels before it is taken off the run's left
    // edge.
    const float left = ligatureRunLeft(inputs, run.firstColumn) - values.padX * scale;
    const AtlasRect& strip = run.slot.rect;
    const float height = values.slotHeight > 0 ? values.slotHeight : strip.y1 - strip.y0;
    // Pixels from the strip's left edge, turned into texels. With a run starting at 40, padX 2,
    // scale 2 and cells 10 wide, left is 36 and the column at 50 starts at texel 7 and spans 5.
    const float u = (float(column) * metrics.cellWidth + inputs.gridOrigin.x - left) / scale;
    SkipInkTap tap;
    tap.present = 1;
    tap.sheet = SkipInkSheet::ligatureStrip;
    tap.sheetRect = {strip.x0 + u, strip.y0 + values.padY, strip.x0 + u + metrics.cellWidth / scale,
        strip.y0 + height - values.padY};
    tap.clipRect = {strip.x0, strip.y0, strip.x0 + run.slotWidth, strip.y1};
    return tap;
}

SkipInkTap resolveSkipInkTap(const BuildInputs& inputs, const GlyphBackend& backend, const MonoAtlasBinding& binding,
    std::size_t rowBase, std::int32_t column, std::uint32_t style, const LetterExtent* extents)
{
    if (!binding.cache || !backend.rasterizeIntoSlot || column < 0 || column >= inputs.columns)
        return {};
    const Cell& cell = inputs.cells[rowBase + std::size_t(column)];
    if (isBlankCodePoint(cell.codePoint) || cell.pen.flags.containsAny(untappedAttributes))
        return {};
    const FontFace face = cellFace(cell.pen);
    GlyphPhase phase;
    if (extents)
        phase
            = glyphPhaseAt(extents[column].x + inputs.gridOrigin.x, inputs.subpixelPhases, inputs.subpixelPositioning);
    // The low three bits are replaced by the letter's phase: style 0x13 with phase 5 becomes 0x15.
    // The key and the drawing both use this value, so a slot never holds a different phase from
    // the one it is found under.
    const std::uint32_t glyphStyle = (style & ~7u) | phase.phase;
    const std::uint32_t codePoint = cell.codePoint;
    const int slot = drawnSlot(*binding.cache, monoGlyphKey(codePoint, binding.sheetSelector, face, glyphStyle),
        [&](int fresh) { return backend.rasterizeIntoSlot(backend.context, codePoint, face, glyphStyle, fresh); });
    if (slot < 0)
        return {};

    const GlyphSlotGeometry& geometry = binding.geometry;
    SkipInkTap tap;
    tap.present = 1;
    tap.sheet = SkipInkSheet::primaryAtlas;
    tap.clipRect = slotCellOf(geometry, slot);
    // Without letter extents the column is taken to show the whole glyph box.
    if (!extents) {
        // The glyph's box inside the slot.
        const float left = tap.clipRect.x + float(geometry.insetX);
        const float top = tap.clipRect.y + float(geometry.insetY);
        tap.sheetRect = {left, top, left + float(geometry.glyphWidth), tap.clipRect.w - float(geometry.insetY)};
        return tap;
    }
    // The letter's own part of the slot, from where its phase placed it.
    const float scale = glyphRasterScale(inputs.cellMetrics);
    const LetterExtent& letter = extents[column];
    // The letter's distance from its snapped position is in pixels and is divided by the raster
    // scale: at 40.5, snapped to 40, with scale 2, it starts 0.25 texels into the glyph box.
    const float u0
        = tap.clipRect.x + float(geometry.insetX) + (letter.x + inputs.gridOrigin.x - phase.snappedX) / scale;
    tap.sheetRect = {u0, tap.clipRect.y + float(geometry.insetY), u0 + letter.width / scale,
        tap.clipRect.w - float(geometry.insetY)};
    return tap;
}

SkipInkTap wideSkipInkTap(const BuildInputs& inputs, const GlyphBackend& backend, const WideAtlasBinding& binding,
    std::uint8_t sheetSelector, std::uint32_t style, std::size_t rowBase, std::int32_t column,
    const LetterExtent* extents)
{
    if (!extents || !binding.cache || !backend.rasterizeIntoWideSlot || column < 0 || column >= inputs.columns)
        return {};
    const Cell& cell = inputs.cells[rowBase + std::size_t(column)];
    // The masked flags must equal the lead flag exactly, which turns away continuation cells along
    // with concealed and emoji ones. Cells with a text size are refused too.
    if ((cell.pen.flags.raw() & wideLeadMask) != std::uint16_t(VT::Attribute::multicellLead)
        || isBlankCodePoint(cell.codePoint) || PenFields::textSizeSlot.get(cell.pen.sizing) != 0)
        return {};
    const FontFace face = cellFace(cell.pen);
    const std::uint32_t codePoint = cell.codePoint;
    // The backend's own count for this character wins when it is positive, then the secondary
    // count, then the general one.
    std::int32_t phases = inputs.secondaryPhases > 0 ? inputs.secondaryPhases : inputs.subpixelPhases;
    if (backend.subpixelPhases) {
        const std::int32_t offered = backend.subpixelPhases(backend.context, codePoint, face);
        if (offered > 0)
            phases = std::min(offered, mostPhases);
    }
    const LetterExtent& letter = extents[column];
    const GlyphPhase phase = glyphPhaseAt(letter.x + inputs.gridOrigin.x, phases, inputs.subpixelPositioning);
    // Keyed as the walk keys the glyphs it draws into wide slots, so that the tap finds the drawn glyph.
    const std::uint32_t glyphStyle = (style & ~7u) | phase.phase;
    const std::uint64_t key = monoGlyphKey(codePoint, sheetSelector, face, glyphStyle);
    const int slot = drawnSlot(*binding.cache, key,
        [&](int fresh) { return backend.rasterizeIntoWideSlot(backend.context, codePoint, face, glyphStyle, fresh); });
    const AtlasRect rect = binding.atlasRectForSlot(slot);
    if (slot < 0 || !(rect.x0 < rect.x1))
        return {};
    // The slot holds the whole character; the lead column's tap covers the lead's letter.
    const float scale = glyphRasterScale(inputs.cellMetrics);
    SkipInkTap tap;
    tap.present = 1;
    tap.sheet = SkipInkSheet::wideAtlas;
    tap.clipRect = {rect.x0, rect.y0, rect.x1, rect.y1};
    // Letter width is in pixels: 24 at scale 2 covers 12 texels from the slot's left edge. The
    // limit at the right edge keeps a very wide letter from reaching into the next slot.
    tap.sheetRect = {rect.x0, rect.y0, std::min(rect.x1, rect.x0 + letter.width / scale), rect.y1};
    return tap;
}

} // namespace Halcyrune::Rendering
