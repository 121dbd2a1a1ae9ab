#pragma once

// What the cell instance builder hands the cell walk: the frame context (inputs, backend, lists, counts,
// atlas bindings, the narrowed palette, derived values and feature switches) and the per-thread scratch
// the builder keeps between frames. The walk is one generic body over three compile-time tags; the builder
// calls the instantiation whose tags match the frame, so a body tests no feature its tags leave out.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "rendering/Braille.h"
#include "rendering/CellInstanceBuilder.h"
#include "rendering/ColorResolution.h"
#include "rendering/FrameRecords.h"
#include "rendering/GlyphBackend.h"
#include "rendering/InstanceRecords.h"
#include "rendering/LetterLayout.h"
#include "rendering/LigatureRuns.h"
#include "rendering/SizedBlockWindows.h"
#include "rendering/SkipInk.h"
#include "text/FallibleVector.h"
#include "text/TextStores.h"

namespace Halcyrune::Rendering {

// The builder's working memory: one set per thread, created on first use, keeping its capacity from frame
// to frame. A list the builder could not size is left empty, which readers take as "none".
struct BuilderScratch {
    // Per row, the first and last selected column (0 and -1 for none) and the sub-columns at those ends.
    FallibleVector<std::int32_t> selectionColumn0;
    FallibleVector<std::int32_t> selectionColumn1;
    FallibleVector<std::int32_t> selectionSubColumn0;
    FallibleVector<std::int32_t> selectionSubColumn1;
    // Every valid selection span grouped by row, each group sorted by first column; group r starts at
    // selectionPieceStart[r] and ends at selectionPieceStart[r + 1].
    FallibleVector<SelectionRowSpan> selectionPieces;
    FallibleVector<std::int32_t> selectionPieceStart;
    FallibleVector<std::int32_t> pieceCursor;
    // Per row, the first and last column of the focused search match (0 and -1 for none).
    FallibleVector<std::int32_t> searchMatchColumn0;
    FallibleVector<std::int32_t> searchMatchColumn1;
    // The windows of glyphs drawn larger than a cell, kept for the build that fetched them.
    SizedBlockWindows sizedBlocks;
    // One row offered to ligature shaping and the runs it was shaped into, a column each.
    FallibleVector<LigatureCell> ligatureCells;
    FallibleVector<LigatureRun> ligatureRuns;
    // One row laid out letter by letter: its columns, the code points of its letters and the layout's memory.
    FallibleVector<LetterCell> letterCells;
    FallibleVector<std::uint32_t> letterPool;
    LetterLayoutScratch letterScratch;
    // Letter extents and row flags of a build whose caller supplies none.
    FallibleVector<LetterExtent> callLetters;
    FallibleVector<std::uint8_t> callLetterRows;
    // The columns of one row that bands of sized text anchored on a row of another line size cover.
    FallibleVector<std::uint8_t> displacedBandCover;
};

// The calling thread's scratch.
BuilderScratch& builderScratch();

// Fills the selection columns and pieces from the inputs' selection spans (rows outside the grid and
// spans ending before they start are ignored). False, with the lists empty, when memory was refused.
bool fillSelectionColumns(BuilderScratch& scratch, const BuildInputs& inputs);
// Fills the search-match columns from the focused match's spans; a later span of a row replaces an
// earlier one.
bool fillSearchMatchColumns(BuilderScratch& scratch, const BuildInputs& inputs);

// Whether a column of a row lies in the selection: inside the row's range and, on a row of several pieces,
// inside one of them.
inline bool selectionCoversColumn(const BuilderScratch& scratch, int row, int column)
{
    if (row < 0 || std::uint64_t(row) >= scratch.selectionColumn1.size())
        return false;
    const auto r = std::uint64_t(row);
    if (column < scratch.selectionColumn0[r] || column > scratch.selectionColumn1[r])
        return false;
    const std::int32_t first = scratch.selectionPieceStart[r];
    const std::int32_t end = scratch.selectionPieceStart[r + 1];
    if (end - first < 2)
        return true;
    for (std::int32_t i = first; i < end; ++i) {
        const SelectionRowSpan& piece = scratch.selectionPieces[std::uint64_t(i)];
        if (piece.firstColumn > column)
            return false;
        if (piece.lastColumn >= column)
            return true;
    }
    return false;
}

// A ground tinted toward the selection colour by the selection's mix (the fill's alpha); the alpha is kept.
inline RGBA selectionTinted(const BuildInputs& inputs, RGBA ground)
{
    const RGBA& tint = inputs.selectionFill;
    const float mix = tint.alpha;
    ground.red += (tint.red - ground.red) * mix;
    ground.green += (tint.green - ground.green) * mix;
    ground.blue += (tint.blue - ground.blue) * mix;
    return ground;
}

// Values derived once per frame from the metrics and the slot geometry.
struct DerivedValues {
    float stripScale = 1; // atlas pixels of a strip per frame pixel
    float stripCellWidth = 0; // the cell in strip pixels
    float stripCellHeight = 0;
    float heightRatio = 1; // the cell height over the slot geometry's cell height: the vertical glyph scale
    BrailleLattice brailleLattice; // braille dots of every cell sit on this one grid
};

// What the frame offers, decided once per frame.
struct FeatureFlags {
    bool softFont = false; // a soft font is loaded
    bool colorGlyphs = false; // a colour list and a way to fill it
    bool ligatureRuns = false; // the second ligature list is supplied
    bool boxFills = false; // the box-fill list is supplied
    bool proportionalStrips = false;
    bool proportionalGlyphs = false;
    bool proportionalAny = false;
    bool letterLayoutActive = false; // a proportional primary face lays rows out letter by letter
    bool opaqueBackground = false; // no background blending and an opaque frame background
    float backgroundOpacity = 1; // opacity times its scale
    bool blockCursorBaked = false; // the cursor cell is drawn again with the cursor's colours baked in
};

// Grounds of cells, and the solid shapes drawn as grounds, unlike the frame's background carry a negated
// alpha when the frame asks for the mark and the writer may set it.
inline bool groundDiffersFromFrame(const BuildInputs& inputs, const RGBA& ground)
{
    constexpr float distinct = 0.015f;
    const RGBA& frame = inputs.backgroundColor;
    return std::fabs(ground.red - frame.red) + std::fabs(ground.green - frame.green)
        + std::fabs(ground.blue - frame.blue)
        > distinct;
}

inline RGBA signedGround(const BuildInputs& inputs, RGBA ground, bool mark)
{
    if (mark && inputs.effectFlags.backgroundAlphaSign && ground.alpha > 0 && groundDiffersFromFrame(inputs, ground))
        ground.alpha = -ground.alpha;
    return ground;
}

// The state one walk fills and the builder reads back.
struct FrameContext {
    const BuildInputs& inputs;
    const GlyphBackend& backend;
    const InstanceBuffers& buffers;
    InstanceCounts& counts;
    std::uint32_t ablation = 0;
    MonoAtlasBinding mono;
    ColorAtlasBinding color;
    WideAtlasBinding wide;
    ProportionalAtlasBinding proportional;
    Palette8 palette; // narrowed, the defaults exchanged in reverse video
    DerivedValues derived;
    FeatureFlags features;
    BuilderScratch& scratch;
    std::span<std::uint8_t> inkRows; // rows + 1 bytes, or empty
    CursorSpan cursorSpan;
    // Rows × columns letter extents and a byte per row (1: laid out letter by letter), or both empty.
    std::span<LetterExtent> letterExtents;
    std::span<std::uint8_t> letterRows;
    // The shaped runs of the row being walked, a column each; empty when the row has none.
    std::span<const LigatureRun> rowRuns;
    // The skip-ink taps proportional runs claim on the row being walked, and a byte per column that is
    // claimed; both empty when the row has none.
    std::span<const SkipInkTap> runTaps;
    std::span<const std::uint8_t> runClaims;
    // The letter extents of the row being walked when it is laid out letter by letter, else null.
    const LetterExtent* rowExtents = nullptr;
    std::uint64_t softFontGlyphs = 0; // soft-font glyphs drawn, for diagnosis
    SkipInkState skipInk; // the taps of the last decorated column and the build's tap disc
    // The counts when the walk started the cursor pass; what was added after it is the upper band.
    InstanceCounts bandSplit;
    bool bandSplitSet = false;
};

// The opacity a cell ground of this colour takes: the frame's opacity, times the frame background's alpha
// when it is that colour; when grounds blend or carry a sign, more opaque the further it lies from it.
inline float cellGroundAlpha(const FrameContext& frame, const RGBA& ground)
{
    const FeatureFlags& features = frame.features;
    const float opacity = features.backgroundOpacity;
    if (features.opaqueBackground)
        return opacity;
    constexpr float sameSquared = 0.000001f;
    const RGBA& background = frame.inputs.backgroundColor;
    const float dr = ground.red - background.red;
    const float dg = ground.green - background.green;
    const float db = ground.blue - background.blue;
    if (dr * dr + dg * dg + db * db < sameSquared)
        return opacity * background.alpha;
    const EffectFlags& effects = frame.inputs.effectFlags;
    if (!effects.backgroundBlending && !effects.backgroundAlphaSign)
        return opacity;
    const float distance = std::max({std::fabs(dr), std::fabs(dg), std::fabs(db)});
    if (distance >= 1)
        return 1;
    return std::min(1.0f, opacity + (1 - opacity) * distance);
}

// Readies a frame context for its walk as a build does once the backend's frame has begun: the sized-text
// windows of earlier builds go stale, the ink rows are zeroed, the derived values, atlas bindings, feature
// flags and palette are filled, the letter buffers chosen and the ligature scratch sized to a row. The
// inputs need their cells and palette.
void prepareWalk(FrameContext& frame);

// Offers the damaged single-size rows to the backend's pre-shaping pass, when it has one and rows are
// shaped for ligatures at all.
void preshapeLigatureRows(FrameContext& frame);

// The cell walk, one body per combination of walk class, letter layout and link map. The plain class has
// four bodies; the selection and general classes read the link map at run time and have two each.
template <WalkClass Class, bool LetterLayout, bool LinkMap> void walkCells(FrameContext& frame);

extern template void walkCells<WalkClass::plain, false, false>(FrameContext&);
extern template void walkCells<WalkClass::plain, false, true>(FrameContext&);
extern template void walkCells<WalkClass::plain, true, false>(FrameContext&);
extern template void walkCells<WalkClass::plain, true, true>(FrameContext&);
extern template void walkCells<WalkClass::selection, false, false>(FrameContext&);
extern template void walkCells<WalkClass::selection, true, false>(FrameContext&);
extern template void walkCells<WalkClass::general, false, false>(FrameContext&);
extern template void walkCells<WalkClass::general, true, false>(FrameContext&);

// Background records of columns [first, end) of a row in the general walk: one per run of columns that no
// displaced band covers (`cover`, one byte per column, empty when the row has none). Edge-to-edge frames
// paint them in the edge colour; otherwise the ink may be marked as secondary ink and a ground unlike the
// frame's carries a negated alpha when `backgroundMark` is set.
struct SpanBackground {
    int row = 0;
    int first = 0;
    int end = 0;
    RGBA ink;
    RGBA background;
    bool backgroundMark = false;
};
void emitSpanBackground(FrameContext& frame, const SpanBackground& span, std::span<const std::uint8_t> cover);

// The columns a cell under a text-size request covers: a proportional run its scale times its cells, any
// other its scale times its width (the character's own when the request gives none, an ambiguous one as
// wide as the frame says).
int sizedCellSpan(const TextSizeSpec& sizeRecord, std::uint32_t codePoint, std::uint8_t ambiguousWidth);

// The part of a scaled glyph's atlas rows that one row of its block shows, and the padding above it on the
// block's first row. The padding is twice the slot's vertical overhang for a glyph stretched over a double
// line, once for a glyph at a sub-pixel phase or a wide record, else none; the latter two also keep only
// the slot's used height of the glyph when one is given.
struct ScaledBlockSlice {
    float top = 0;
    float bottom = 0;
    float padAbove = 0;
};
struct ScaledGlyphRecord {
    float top = 0; // atlas rows of the whole glyph
    float bottom = 0;
    bool drawStretched = false;
    bool phaseGiven = false;
    bool wideRecord = false;
};
ScaledBlockSlice scaledBlockSlice(const ScaledGlyphRecord& glyph, int scale, int rowInBlock, const SlotGeometryValues& slot);

// The opacity (0 to 1) of blinking text at a frame time in ticks of 1/60 s: one cycle a second, two when
// the blink is rapid, held on, faded out, held off and faded back in.
float textBlinkOpacity(Ticks now, bool rapid);

} // namespace Halcyrune::Rendering
