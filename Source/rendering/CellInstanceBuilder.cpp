/*
 * Builds one frame's instance lists (cells, glyphs of several kinds, decorations, box fills,
 * overlays) from the captured grid and returns how many records each list received.
 * buildCellInstances drives it: a FrameContext ties the inputs, backend, caller's buffers and
 * running counts to scratch memory kept per thread, and the helpers fill in or read that context.
 * Atlases are bound before feature flags are worked out, flags are known before scratch is sized,
 * and selection, search and cursor columns are ready before the cell walk. The walk is a template
 * instance picked from what the frame contains. Band tails, ink crossings and overlays come last
 * because they depend on what the walk recorded.
 */
#include "rendering/CellInstanceBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "rendering/CellWalk.h"
#include "rendering/ColorResolution.h"
#include "rendering/GlyphSlotCache.h"
#include "rendering/InkCrossings.h"
#include "rendering/Overlays.h"
#include "rendering/ProportionalGridCells.h"
#include "text/RowMeta.h"
#include "text/TextStores.h"
#include "vt/SoftFont.h"

namespace Halcyrune::Rendering {

namespace {

// A retired soft font leaves this many glyph keys in the mono cache.
constexpr std::uint32_t softFontGlyphCount = 96;

// A null table counts as no sizes. One nonzero entry is enough to send the whole frame to the
// general walk in walkClassOf.
bool anyTextSizeInUse(const TextSizeTable* table)
{
    return table
        && std::any_of(std::begin(table->inUse), std::end(table->inUse), [](std::uint8_t b) { return b != 0; });
}

// The count is signed, so zero and negative counts both mean no spans; spansOf relies on this
// before it converts the count to an unsigned size.
bool hasSpans(const SelectionRowSpan* spans, std::int32_t count)
{
    return spans != nullptr && count > 0;
}

std::span<const SelectionRowSpan> spansOf(const SelectionRowSpan* spans, std::int32_t count)
{
    if (!hasSpans(spans, count))
        return {};
    return {spans, std::size_t(count)};
}

// True when the walk itself has to colour selected cells. With a foreground set and a fill that is
// not opaque, this holds and selectionSpansForOverlays also returns the spans, so the text colour
// comes from the cells and the fill from the overlay.
bool selectionPaintedIntoCells(const BuildInputs& inputs)
{
    return hasSpans(inputs.selectionSpans, inputs.selectionSpanCount)
        && (inputs.selectionForegroundSet || inputs.selectionFillOpaque);
}

// Rejects NaN and both infinities as well as zero and negatives, so the result can be used as a
// divisor.
bool isPositiveFinite(float value)
{
    return std::isfinite(value) && value > 0;
}

// The one overlay of a blank frame: black over the whole frame.
OverlayInstance blankFrameOverlay(const BuildInputs& inputs)
{
    const CellMetrics& metrics = inputs.cellMetrics;
    // A frame size that is not positive falls back to the grid's extent plus its origin: 80
    // columns of width 10 with an origin of 4 give 804.
    const float width
        = inputs.frameSize.x > 0 ? inputs.frameSize.x : float(inputs.columns) * metrics.cellWidth + inputs.gridOrigin.x;
    const float height
        = inputs.frameSize.y > 0 ? inputs.frameSize.y : float(inputs.rows) * metrics.cellHeight + inputs.gridOrigin.y;
    OverlayInstance record;
    record.rectMax = {width, height};
    record.color = opaqueBlack;
    return record;
}

DerivedValues deriveValues(const BuildInputs& inputs)
{
    const CellMetrics& metrics = inputs.cellMetrics;
    DerivedValues values;
    // An unusable raster scale becomes 1, which keeps the two divisions below defined. With a
    // scale of 2, a cell 18 wide gives a strip cell 9 wide.
    values.stripScale = isPositiveFinite(metrics.stripRasterScale) ? metrics.stripRasterScale : 1;
    values.stripCellWidth = metrics.cellWidth / values.stripScale;
    values.stripCellHeight = metrics.cellHeight / values.stripScale;
    const float slotCellHeight = inputs.slotGeometry.windowHeightLimit;
    // The ratio compares the cell's height with the slot's height limit, for example 30 over 20
    // gives 1.5. Without a positive limit the strip scale stands in for it.
    values.heightRatio = slotCellHeight > 0 ? metrics.cellHeight / slotCellHeight : values.stripScale;
    const BrailleLattice lattice {inputs.gridOrigin.x, inputs.gridOrigin.y, metrics.cellWidth, metrics.cellHeight,
        inputs.brailleStyle, inputs.subpixelPhases, inputs.subpixelPositioning};
    values.brailleLattice = textAlignedBrailleLattice(lattice, metrics.baseline, metrics.xHeight);
    return values;
}

// Has to run before featureFlagsOf, which reads the colour and proportional bindings set here. The
// mono binding is required of the backend; the other three callbacks may be null, and their
// bindings then keep their initial state.
void bindAtlases(FrameContext& frame)
{
    const GlyphBackend& backend = frame.backend;
    frame.mono = backend.monoAtlasBinding(backend.context);
    // Generation 0 means no soft font was retired. Otherwise each glyph key of that generation is
    // dropped from the mono cache before the walk starts looking glyphs up.
    const std::uint32_t retired = frame.inputs.retiredSoftFontGeneration;
    if (frame.mono.cache && retired != 0)
        for (std::uint32_t i = 0; i < softFontGlyphCount; ++i)
            frame.mono.cache->forgetKey(softFontGlyphKey(retired, i));
    if (backend.colorAtlasBinding)
        frame.color = backend.colorAtlasBinding(backend.context);
    if (backend.wideAtlasBinding)
        frame.wide = backend.wideAtlasBinding(backend.context);
    if (backend.proportionalAtlasBinding)
        frame.proportional = backend.proportionalAtlasBinding(backend.context);
}

// Each flag joins what the backend can do with the lists the caller supplied, so a feature without
// a destination list stays off and the walk can test one flag instead of several pointers.
FeatureFlags featureFlagsOf(const FrameContext& frame)
{
    const BuildInputs& inputs = frame.inputs;
    const GlyphBackend& backend = frame.backend;
    const InstanceBuffers& buffers = frame.buffers;
    const ProportionalAtlasBinding& proportional = frame.proportional;
    FeatureFlags flags;
    flags.softFont = inputs.softFont && inputs.softFont->loaded != 0;
    // Colour glyphs have two routes: rasterising into a bound cache, or the backend's colorGlyph
    // callback. Either one is enough, but both need the output list.
    flags.colorGlyphs
        = buffers.colorGlyphs.supplied() && ((frame.color.cache && backend.rasteriseColorGlyph) || backend.colorGlyph);
    flags.ligatureRuns = buffers.secondLigatureGlyphs.supplied();
    flags.boxFills = buffers.boxFills.supplied();
    flags.proportionalStrips = backend.proportionalStrip && buffers.firstLigatureGlyphs.supplied();
    flags.proportionalGlyphs = backend.shapeProportionalRun && backend.proportionalGlyph && proportional.cache
        && proportional.columns > 0 && proportional.slotWidth > 0 && proportional.slotHeight > 0
        && buffers.proportionalGlyphs.supplied() && inputs.slotGeometry.fallbackWindowWidth > 0;
    flags.proportionalAny = flags.proportionalStrips || flags.proportionalGlyphs;
    // Stricter than inputs.letterLayout, which alone picks the walk body: the face must also be
    // proportional, the backend must shape runs, and the cell width must be positive.
    flags.letterLayoutActive = backend.primaryFacePitch == FontMetrics::FacePitch::proportional
        && backend.shapePrimaryRun && inputs.cells && inputs.cellMetrics.cellWidth > 0 && inputs.letterLayout;
    flags.opaqueBackground = !inputs.effectFlags.backgroundBlending && !inputs.effectFlags.backgroundAlphaSign
        && inputs.backgroundColor.alpha == 1.0f;
    flags.backgroundOpacity = inputs.backgroundOpacity * inputs.backgroundOpacityScale;
    const CursorRenderState& cursor = inputs.cursor;
    // Only a focused block cursor resting exactly on a cell is baked into the cells. One that is
    // hollow or at a fractional position is left to the overlays.
    flags.blockCursorBaked = cursor.shape == CursorShape::Block && cursor.focused && !cursor.fractionalPosition
        && cursor.row >= 0 && cursor.row < inputs.rows;
    return flags;
}

// The swap for reverse video is made in the narrowed copy, so the caller's palette keeps its
// order. Code that reads inputs.palette directly, as overlayInputsOf does for the default text
// colour, has to do the swap itself. The palette must not be null; buildCellInstances checks that
// first.
Palette8 framePalette(const BuildInputs& inputs)
{
    Palette8 palette = narrowPalette(*inputs.palette);
    if (inputs.reverseVideo)
        std::swap(palette.entries[Palette8::defaultForeground], palette.entries[Palette8::defaultBackground]);
    return palette;
}

using WalkBody = void (*)(FrameContext&);

// Indexed by the letter-layout tag, then the link-map tag.
constexpr WalkBody plainBodies[2][2] = {
    {&walkCells<WalkClass::plain, false, false>, &walkCells<WalkClass::plain, false, true>},
    {&walkCells<WalkClass::plain, true, false>, &walkCells<WalkClass::plain, true, true>},
};
// Indexed by the letter-layout tag; these classes read the link map at run time.
constexpr WalkBody selectionBodies[2]
    = {&walkCells<WalkClass::selection, false, false>, &walkCells<WalkClass::selection, true, false>};
constexpr WalkBody generalBodies[2]
    = {&walkCells<WalkClass::general, false, false>, &walkCells<WalkClass::general, true, false>};

// The bools index the tables as 0 and 1. The link map matters only for the plain class, since the
// other two look it up while walking. The plain case leaves the switch so that every path ends in
// a return.
WalkBody walkBodyFor(WalkClass walkClass, bool letterLayout, bool linkMap)
{
    switch (walkClass) {
    case WalkClass::selection:
        return selectionBodies[letterLayout];
    case WalkClass::general:
        return generalBodies[letterLayout];
    case WalkClass::plain:
        break;
    }
    return plainBodies[letterLayout][linkMap];
}

// The upper band: what the cursor pass added to each list.
UpperBandTails tailsAfter(const InstanceCounts& counts, const InstanceCounts& split)
{
    // The split is a snapshot of the counts taken earlier in the same build. If it held 500 cells
    // and the count is now 502, the cell tail is 2, meaning the last two records belong to the
    // upper band.
    UpperBandTails tails;
    tails.cells = counts.cells - split.cells;
    tails.primaryGlyphs = counts.primaryGlyphs - split.primaryGlyphs;
    tails.secondAtlasGlyphs = counts.secondAtlasGlyphs - split.secondAtlasGlyphs;
    tails.proportionalGlyphs = counts.proportionalGlyphs - split.proportionalGlyphs;
    tails.firstLigatureGlyphs = counts.firstLigatureGlyphs - split.firstLigatureGlyphs;
    tails.colorGlyphs = counts.colorGlyphs - split.colorGlyphs;
    tails.secondLigatureGlyphs = counts.secondLigatureGlyphs - split.secondLigatureGlyphs;
    tails.sizedGlyphs = counts.sizedGlyphs - split.sizedGlyphs;
    tails.decorations = counts.decorations - split.decorations;
    tails.boxFills = counts.boxFills - split.boxFills;
    return tails;
}

// Glyph ink from a soft font may sit in slots whose measured ink describes an earlier glyph.
void markInkCrossings(FrameContext& frame)
{
    const BuildInputs& inputs = frame.inputs;
    markRowInkCrossingsOver(inputs.gridOrigin.y, inputs.cellMetrics.cellHeight, inputs.rows, frame.mono, frame.buffers,
        frame.counts, frame.inkRows, frame.softFontGlyphs == 0);
}

// The cursor's bars and underlines stay inside the line by the space the line adds around the font: the
// configured line spacing, carried in the inputs' font size, at scale 1.
float cursorInsetBase(const BuildInputs& inputs)
{
    // Written as negated comparisons so that a NaN also gives 0. A font size of 14 in a cell 17
    // high returns 14; in a cell 14 high there is no added space and the result is 0.
    if (!(inputs.fontSize > 0) || !(inputs.logicalCellHeight > inputs.fontSize))
        return 0;
    return float(inputs.fontSize);
}

// A block cursor drawn as an overlay (hollow, or between cells) keeps clear of the covered cell's
// background as the one the walk bakes in does.
RGBA overlayBlockCursorColor(const FrameContext& frame)
{
    const BuildInputs& inputs = frame.inputs;
    const CursorRenderState& cursor = inputs.cursor;
    // The lead column found by cursorSpanOf is preferred, so a cursor on the second half of a wide
    // character is judged against the cell that holds the character's pen.
    const int column = frame.cursorSpan.lead >= 0 ? frame.cursorSpan.lead : cursor.column;
    // An unfocused cursor counts as a block whatever its shape.
    const bool block = cursor.shape == CursorShape::Block || !cursor.focused;
    if (!block || !inputs.cells || cursor.row < 0 || cursor.row >= inputs.rows || column < 0
        || column >= inputs.columns)
        return cursor.color;
    const Cell& cell = inputs.cells[std::size_t(cursor.row) * std::size_t(inputs.columns) + std::size_t(column)];
    // frame.palette already has the reverse video swap, so the colours compared here are those the
    // frame shows.
    const ResolvedCell colors = resolveCell(cell.pen, frame.palette, false, inputs.boldIsBright);
    const auto unit = [](RGB8 color) {
        return RGBA {unitFromByte(color.red), unitFromByte(color.green), unitFromByte(color.blue), 1};
    };
    return legibleCursorColor(cursor.color, unit(colors.foreground), unit(colors.background));
}

// Gathers everything overlay assembly reads. It must run after the walk, because the letter
// extents and the cursor span come from the frame context and not from the caller's inputs.
OverlayAssemblyInputs overlayInputsOf(const FrameContext& frame)
{
    const BuildInputs& inputs = frame.inputs;
    OverlayAssemblyInputs overlays;
    overlays.columns = inputs.columns;
    overlays.rows = inputs.rows;
    overlays.cellWidth = inputs.cellMetrics.cellWidth;
    overlays.cellHeight = inputs.cellMetrics.cellHeight;
    overlays.originX = inputs.gridOrigin.x;
    overlays.originY = inputs.gridOrigin.y;
    overlays.frameWidth = inputs.frameSize.x;
    overlays.frameHeight = inputs.frameSize.y;
    overlays.lineAttributes = inputs.lineAttributes;
    // The guide is one logical pixel wide.
    overlays.guideLineWidth = inputs.cellMetrics.deviceScale;
    overlays.bitmapFace = inputs.unifontActive;
    overlays.veilAlpha = inputs.veilAlpha;
    overlays.rightEdgeGuide = inputs.rightEdgeGuide;
    overlays.defaultTextColor
        = inputs.reverseVideo ? inputs.palette->defaultBackground : inputs.palette->defaultForeground;
    overlays.otherSearchMatches = spansOf(inputs.otherSearchMatchSpans, inputs.otherSearchMatchSpanCount);
    overlays.focusedSearchMatches = spansOf(inputs.searchMatchSpans, inputs.searchMatchSpanCount);
    overlays.focusedSearchMatchColor = inputs.searchMatchColor;
    overlays.focusedMatchAge = inputs.focusedMatchAge;
    overlays.hiliteRegions = spansOf(inputs.hiliteRegionSpans, inputs.hiliteRegionSpanCount);
    overlays.triggerHighlights = spansOf(inputs.triggerHighlightSpans, inputs.triggerHighlightSpanCount);
    overlays.selection = selectionSpansForOverlays(inputs);
    overlays.selectionColor = inputs.selectionFill;
    // The spans may point at the caller's buffers even when no letters are laid out, since
    // chooseLetterBuffers takes those regardless, so the flag decides whether their contents are
    // passed on.
    if (frame.features.letterLayoutActive) {
        overlays.letterExtents = frame.letterExtents;
        overlays.letterRowFlags = frame.letterRows;
    }
    overlays.cursor = inputs.cursor;
    overlays.cursor.color = overlayBlockCursorColor(frame);
    // Moves the cursor to the start of the character it covers: on column 5 over a wide character
    // that begins at column 4, it becomes column 4 with a width of 2 cells. A negative lead leaves
    // the cursor as captured.
    if (frame.cursorSpan.lead >= 0) {
        overlays.cursor.column = frame.cursorSpan.lead;
        overlays.cursor.widthCells = frame.cursorSpan.width;
    }
    overlays.statusRowPresent = inputs.statusRowPresent;
    overlays.referenceCellHeight = float(inputs.logicalCellHeight);
    overlays.cursorInsetBase = cursorInsetBase(inputs);
    overlays.caretAspectRatio = inputs.caretAspect;
    overlays.caretPixelGrid = inputs.caretGridPixels;
    overlays.promptMarkColor = inputs.promptMarkColor;
    overlays.rowMarks = inputs.rowMarks;
    overlays.faceMetrics = inputs.faceMetrics;
    overlays.passwordLockEnabled = inputs.showPasswordLock;
    overlays.passwordEntry = inputs.passwordEntry;
    overlays.palette = inputs.palette;
    return overlays;
}

// Overlay assembly appends after the walk's own records, within the overlay list's remaining capacity.
void appendOverlays(FrameContext& frame)
{
    const InstanceList<OverlayInstance>& list = frame.buffers.overlays;
    std::uint64_t& count = frame.counts.overlays;
    std::span<OverlayInstance> free;
    // The comparison comes before the subtraction because the unsigned difference would wrap
    // around if the count were past the capacity. With no room left, assembly still runs, on an
    // empty span.
    if (list.supplied() && count < list.capacity)
        free = {list.records + count, list.capacity - count};
    count += std::uint64_t(assembleOverlays(overlayInputsOf(frame), free));
}

// Overwrites every element, old ones included, because the scratch lists keep their contents from
// one frame to the next. Returns false, without filling, when memory is refused.
template <typename T> bool filled(FallibleVector<T>& list, std::uint64_t size, T value)
{
    if (!list.tryResize(size))
        return false;
    std::fill(list.begin(), list.end(), value);
    return true;
}

// Columns are inclusive, so equal first and last columns select one cell. The row test is what
// allows span.row to index the per-row lists; columns are not limited to the grid here.
bool validSpan(const SelectionRowSpan& span, std::int32_t rows)
{
    return span.row >= 0 && span.row < rows && span.lastColumn >= span.firstColumn;
}

// Clears all the selection lists together so that a refused allocation cannot leave some lists
// sized for this frame and others not.
void forgetSelection(BuilderScratch& scratch)
{
    scratch.selectionColumn0.clear();
    scratch.selectionColumn1.clear();
    scratch.selectionSubColumn0.clear();
    scratch.selectionSubColumn1.clear();
    scratch.selectionPieces.clear();
    scratch.selectionPieceStart.clear();
    scratch.pieceCursor.clear();
}

// Widens the row's selected columns to take in the span.
void takeIntoRow(BuilderScratch& scratch, const SelectionRowSpan& span)
{
    const auto row = std::uint64_t(span.row);
    std::int32_t& first = scratch.selectionColumn0[row];
    std::int32_t& last = scratch.selectionColumn1[row];
    // A row starts as first 0 and last -1, which no valid span can produce, so the first span sets
    // both edges. Spans 10 to 14 and then 3 to 5 give 3 to 14; the gap at 6 to 9 is known only
    // from the sorted pieces. Each sub-column moves with its edge, and on a tie the earlier span's
    // value stays.
    const bool empty = last < first;
    if (empty || span.firstColumn < first) {
        first = span.firstColumn;
        scratch.selectionSubColumn0[row] = span.startSubColumn;
    }
    if (empty || span.lastColumn > last) {
        last = span.lastColumn;
        scratch.selectionSubColumn1[row] = span.endSubColumn;
    }
}

template <typename T> std::span<T> spanOver(const InstanceList<T>& list)
{
    return {list.records, std::size_t(list.capacity)};
}

// The caller's letter spans when both hold the whole grid, else the thread's own while letters are laid
// out, else none.
void chooseLetterBuffers(FrameContext& frame)
{
    const BuildInputs& inputs = frame.inputs;
    const InstanceBuffers& buffers = frame.buffers;
    const std::uint64_t rows = std::uint64_t(std::max(inputs.rows, 0));
    const std::uint64_t cells = rows * std::uint64_t(std::max(inputs.columns, 0));
    // Both of the caller's buffers must be large enough, or neither is used; the spans are then
    // trimmed to the grid, so a larger capacity is not exposed.
    if (buffers.letterExtents.records && buffers.letterExtents.capacity >= cells && buffers.letterRowFlags.records
        && buffers.letterRowFlags.capacity >= rows) {
        frame.letterExtents = spanOver(buffers.letterExtents).first(std::size_t(cells));
        frame.letterRows = spanOver(buffers.letterRowFlags).first(std::size_t(rows));
        return;
    }
    if (!frame.features.letterLayoutActive)
        return;
    BuilderScratch& scratch = frame.scratch;
    // Both lists are filled before either span is set, so the frame ends up with both spans or
    // with none.
    if (!filled(scratch.callLetters, cells, LetterExtent {}) || !filled(scratch.callLetterRows, rows, std::uint8_t(0)))
        return;
    frame.letterExtents = {scratch.callLetters.data(), std::size_t(cells)};
    frame.letterRows = {scratch.callLetterRows.data(), std::size_t(rows)};
}

// A row's cells and runs, one each per column, when the frame draws ligature runs; both empty otherwise or
// when memory was refused.
void sizeLigatureScratch(FrameContext& frame)
{
    BuilderScratch& scratch = frame.scratch;
    const auto columns = std::uint64_t(frame.inputs.columns);
    // If the second resize fails after the first succeeded, both lists are still emptied.
    // preshapeLigatureRows relies on that when it compares the size of ligatureCells with the
    // column count.
    if (!frame.features.ligatureRuns || !scratch.ligatureCells.tryResize(columns)
        || !scratch.ligatureRuns.tryResize(columns)) {
        scratch.ligatureCells.clear();
        scratch.ligatureRuns.clear();
    }
}

} // namespace

// Each thread has its own scratch, which lives until the thread ends and keeps its memory between
// frames. Spans taken from it, such as the letter extents, hold only until the next build on the
// same thread.
BuilderScratch& builderScratch()
{
    thread_local BuilderScratch scratch;
    return scratch;
}

// Sorts the valid spans by row with a counting sort, then orders each row's pieces by first
// column. On return, the pieces of row r lie from selectionPieceStart[r] up to, but not including,
// selectionPieceStart[r + 1], and the column lists hold each row's outer edges. False means memory
// was refused and every selection list is empty.
bool fillSelectionColumns(BuilderScratch& scratch, const BuildInputs& inputs)
{
    const std::uint64_t rows = std::uint64_t(std::max(inputs.rows, 0));
    if (!filled(scratch.selectionColumn0, rows, 0) || !filled(scratch.selectionColumn1, rows, -1)
        || !filled(scratch.selectionSubColumn0, rows, 0) || !filled(scratch.selectionSubColumn1, rows, 0)
        || !filled(scratch.selectionPieceStart, rows + 1, 0)) {
        forgetSelection(scratch);
        return false;
    }
    const std::span<const SelectionRowSpan> spans = spansOf(inputs.selectionSpans, inputs.selectionSpanCount);
    std::uint64_t valid = 0;
    for (const SelectionRowSpan& span : spans) {
        if (!validSpan(span, inputs.rows))
            continue;
        ++valid;
        // Counts are stored one place further on so that the running sum turns them into starts.
        // With 3 rows and spans on rows 2, 0 and 2, the list is 0, 1, 0, 2 and becomes 0, 1, 1, 3:
        // row 0 owns piece 0, row 1 none, and row 2 pieces 1 and 2.
        ++scratch.selectionPieceStart[std::uint64_t(span.row) + 1];
        takeIntoRow(scratch, span);
    }
    for (std::uint64_t row = 0; row < rows; ++row)
        scratch.selectionPieceStart[row + 1] += scratch.selectionPieceStart[row];
    // The cursor is a separate copy because placing a piece advances it, while the starts must
    // stay intact for the sort below and for later readers.
    if (!scratch.pieceCursor.tryAssign(scratch.selectionPieceStart.begin(), scratch.selectionPieceStart.begin() + rows)
        || !scratch.selectionPieces.tryResize(valid)) {
        forgetSelection(scratch);
        return false;
    }
    // Must apply the same validity test as the counting loop, or pieces would land in another
    // row's range or past the end of the list.
    for (const SelectionRowSpan& span : spans)
        if (validSpan(span, inputs.rows))
            scratch.selectionPieces[std::uint64_t(scratch.pieceCursor[std::uint64_t(span.row)]++)] = span;
    for (std::uint64_t row = 0; row < rows; ++row) {
        SelectionRowSpan* first = scratch.selectionPieces.begin() + scratch.selectionPieceStart[row];
        SelectionRowSpan* last = scratch.selectionPieces.begin() + scratch.selectionPieceStart[row + 1];
        if (last - first >= 2)
            std::sort(first, last,
                [](const SelectionRowSpan& a, const SelectionRowSpan& b) { return a.firstColumn < b.firstColumn; });
    }
    return true;
}

// Keeps one column range per row. Unlike the selection, spans on the same row are not merged: 2 to
// 4 followed by 8 to 9 leaves 8 to 9. Rows without a match keep last below first.
bool fillSearchMatchColumns(BuilderScratch& scratch, const BuildInputs& inputs)
{
    const std::uint64_t rows = std::uint64_t(std::max(inputs.rows, 0));
    if (!filled(scratch.searchMatchColumn0, rows, 0) || !filled(scratch.searchMatchColumn1, rows, -1)) {
        scratch.searchMatchColumn0.clear();
        scratch.searchMatchColumn1.clear();
        return false;
    }
    for (const SelectionRowSpan& span : spansOf(inputs.searchMatchSpans, inputs.searchMatchSpanCount)) {
        if (!validSpan(span, inputs.rows))
            continue;
        scratch.searchMatchColumn0[std::uint64_t(span.row)] = span.firstColumn;
        scratch.searchMatchColumn1[std::uint64_t(span.row)] = span.lastColumn;
    }
    return true;
}

// An opaque fill is already painted into the cells by the walk, so handing the spans to the
// overlays as well would draw it over the text.
std::span<const SelectionRowSpan> selectionSpansForOverlays(const BuildInputs& inputs)
{
    if (inputs.selectionFillOpaque)
        return {};
    return spansOf(inputs.selectionSpans, inputs.selectionSpanCount);
}

// The general class is tested first and wins over a painted selection, so a frame with both a
// search match and a selection takes the general walk.
WalkClass walkClassOf(const BuildInputs& inputs)
{
    if (hasSpans(inputs.searchMatchSpans, inputs.searchMatchSpanCount) || inputs.effectFlags.generalWalk
        || inputs.edgeToEdgeFill || anyTextSizeInUse(inputs.textSizes))
        return WalkClass::general;
    if (selectionPaintedIntoCells(inputs))
        return WalkClass::selection;
    return WalkClass::plain;
}

// Finds the first cell and the width of the character under the cursor. An empty result means the
// cursor keeps its own column, which also covers a cursor outside the grid.
CursorSpan cursorSpanOf(const BuildInputs& inputs, bool proportionalAny)
{
    const CursorRenderState& cursor = inputs.cursor;
    if (!inputs.cells || cursor.row < 0 || cursor.row >= inputs.rows || cursor.column < 0
        || cursor.column >= inputs.columns)
        return {};
    const std::int64_t rowBase = std::int64_t(cursor.row) * inputs.columns;
    const Cell* cells = inputs.cells + rowBase;
    int lead = cursor.column;
    // Steps left over continuation cells to the one that holds the character, stopping at column 0
    // even if that cell is itself a continuation.
    while (lead > 0 && isMulticellContinuation(cells[lead]))
        --lead;
    const Cell& leadCell = cells[lead];
    const unsigned slot = PenFields::textSizeSlot.get(leadCell.pen.sizing);
    const TextSizeSpec* sized = inputs.textSizes && slot != 0 ? inputs.textSizes->specOf(slot) : nullptr;
    // A cell of a proportional run drawn in grid cells keeps the cursor on its own cell.
    const bool rowMayHoldRuns
        = !(inputs.rowFlags && (inputs.rowFlags[cursor.row] & RowFlag::holdsFlowedRun) == 0) && !proportionalAny;
    Cell gridCell;
    if (rowMayHoldRuns && slot != 0 && gridFaceCellOfProportionalRun(inputs, rowBase, lead, leadCell, gridCell))
        return {};

    int width = 1;
    if (sized) {
        // A sized cell takes its width from its size entry, and anything below 2 counts as a
        // single cell. The multicell flag is consulted only when no size entry applies.
        width = sizedCellSpan(*sized, leadCell.codePoint, inputs.ambiguousWidth);
        if (width < 2)
            width = 1;
    } else if (leadCell.pen.flags.contains(VT::Attribute::multicellLead)) {
        width = 2;
    }
    // Continuation cells can reach further than the lead's width. With the cursor on 7, a lead on
    // 4 and a width of 2, the character ends before column 6, so it does not cover the cursor and
    // no span is returned.
    if (lead + width <= cursor.column)
        return {};
    return {lead, width};
}

// Accepts binary after 0b, and otherwise whatever strtoul takes with base 0: "0x1F" is 31, "010"
// is octal 8, and text without a number is 0. Null gives 0.
std::uint32_t parseAblationMask(const char* text)
{
    if (!text)
        return 0;
    // The C library of this system reads "0b101" as 0, so binary is read here.
    if (text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
        std::uint32_t mask = 0;
        // Shifts in one digit at a time and stops at the first other character: "0b101" goes
        // through 1 and 2 to 5, and "0b" alone stays 0.
        for (const char* digit = text + 2; *digit == '0' || *digit == '1'; ++digit)
            mask = mask << 1 | std::uint32_t(*digit - '0');
        return mask;
    }
    return std::uint32_t(std::strtoul(text, nullptr, 0));
}

// The environment is read once, at the first call, and shared by all threads; later changes to the
// variable have no effect.
std::uint32_t builderAblationMask()
{
    static const std::uint32_t mask = parseAblationMask(std::getenv("HALCYRUNE_BUILDER_ABLATE"));
    return mask;
}

// The order matters: flags need the bound atlases, and the letter buffers and ligature scratch
// need the flags.
void prepareWalk(FrameContext& frame)
{
    const BuildInputs& inputs = frame.inputs;
    const InstanceBuffers& buffers = frame.buffers;
    beginSizedWindowBuild(frame.scratch.sizedBlocks);
    const std::uint64_t inkRowBytes = std::uint64_t(inputs.rows) + 1;
    // The ink list needs one byte more than there are rows. It is zeroed here because the caller's
    // buffer may hold old marks; if it is absent or too small, inkRows stays empty and
    // buildCellInstances skips the ink crossing pass.
    if (buffers.rowInk.records && buffers.rowInk.capacity >= inkRowBytes) {
        frame.inkRows = {buffers.rowInk.records, inkRowBytes};
        std::fill(frame.inkRows.begin(), frame.inkRows.end(), std::uint8_t(0));
    }
    frame.derived = deriveValues(inputs);
    frame.skipInk.shape = skipInkTapShape(inputs.cellMetrics);
    bindAtlases(frame);
    frame.features = featureFlagsOf(frame);
    frame.palette = framePalette(inputs);
    chooseLetterBuffers(frame);
    sizeLigatureScratch(frame);
}

// Hands the rows to the backend ahead of the walk and then closes the batch with a single end
// call. It needs both callbacks, and the size test also covers frames without ligature runs or
// with refused memory, whose list is empty.
void preshapeLigatureRows(FrameContext& frame)
{
    const BuildInputs& inputs = frame.inputs;
    const GlyphBackend& backend = frame.backend;
    BuilderScratch& scratch = frame.scratch;
    if (!backend.preshapeLigatureRow || !backend.endLigaturePreshape || frame.features.letterLayoutActive
        || (frame.ablation & (Ablate::ligatureShaping | Ablate::ligatureCells)) != 0
        || scratch.ligatureCells.size() != std::uint64_t(inputs.columns))
        return;
    const std::span<LigatureCell> cells(scratch.ligatureCells.data(), std::size_t(inputs.columns));
    for (int row = 0; row < inputs.rows; ++row) {
        // No damage list means every row is offered; with one, undamaged rows are skipped, as are
        // double-sized rows.
        if (inputs.damageRows && inputs.damageRows[row] == 0)
            continue;
        if (inputs.lineAttributes && isDoubleSized(inputs.lineAttributes[row]))
            continue;
        // The same scratch row is overwritten for each grid row, so the cells passed to the
        // backend describe this row only until the next pass of the loop.
        distilLigatureRow({inputs.cells + std::size_t(row) * cells.size(), cells.size()}, cells);
        backend.preshapeLigatureRow(backend.context, cells, frame.derived.stripCellWidth);
    }
    backend.endLigaturePreshape(backend.context);
}

// Entry point for one frame. Inputs, backend and buffers are only referenced by the frame context,
// so they must stay alive for the whole call.
InstanceCounts buildCellInstances(
    const BuildInputs& inputs, const GlyphBackend& backend, const InstanceBuffers& buffers)
{
    InstanceCounts counts;
    // Handled before the backend is checked, so a blank frame needs no callbacks and yields a
    // single overlay record.
    if (inputs.blankFrame) {
        appendInstance(buffers.overlays, counts.overlays, blankFrameOverlay(inputs));
        return counts;
    }
    if (!hasRequiredMembers(backend))
        return counts;
    // Runs before the grid is checked, so the backend is told of the frame even when there is
    // nothing to walk, and before prepareWalk asks it for atlas bindings.
    backend.beginFrame(backend.context);
    if (!inputs.cells || !inputs.palette || inputs.rows <= 0 || inputs.columns <= 0)
        return counts;

    FrameContext frame {.inputs = inputs,
        .backend = backend,
        .buffers = buffers,
        .counts = counts,
        .ablation = builderAblationMask(),
        .scratch = builderScratch()};
    prepareWalk(frame);
    preshapeLigatureRows(frame);
    // If memory is refused, the fill leaves its lists empty and the build carries on. The same
    // holds for the search columns below.
    if (selectionPaintedIntoCells(inputs))
        fillSelectionColumns(frame.scratch, inputs);
    if (hasSpans(inputs.searchMatchSpans, inputs.searchMatchSpanCount))
        fillSearchMatchColumns(frame.scratch, inputs);
    frame.cursorSpan = cursorSpanOf(inputs, frame.features.proportionalAny);

    walkBodyFor(walkClassOf(inputs), inputs.letterLayout, inputs.linkCellMap != nullptr)(frame);

    // Taken right after the walk, before the overlays are appended; the overlay list has no tail
    // of its own.
    if (frame.bandSplitSet)
        counts.tails = tailsAfter(counts, frame.bandSplit);
    if (!frame.inkRows.empty())
        markInkCrossings(frame);
    appendOverlays(frame);
    return counts;
}

} // namespace Halcyrune::Rendering
