// The bodies of the general walk class: sized text, the focused search match, secondary ink and edge-to-edge
// frames.

#include "rendering/CellWalkBody.h"

#include <cmath>

namespace Halcyrune::Rendering {

// The columns a sized code point takes: scale 2, width 0 and an ambiguous code point with
// `ambiguousWidth` 2 give 2 × 2 = 4.
int sizedCellSpan(const TextSizeSpec& sizeRecord, std::uint32_t codePoint, std::uint8_t ambiguousWidth)
{
    if (sizeRecord.proportional != 0)
        return std::max<int>(sizeRecord.scale, 1) * std::max<int>(sizeRecord.cells, 1);
    int width = sizeRecord.width;
    if (width == 0) {
        // The low two bits are the width class, 3 meaning ambiguous; class 0 is raised to 1 below,
        // so the code point still takes a cell.
        const int widthClass = codePoint < 0xA1 ? 1 : Unicode::widthByte(codePoint) & 3;
        width = std::max(widthClass == 3 ? int(ambiguousWidth) : widthClass, 1);
    }
    return sizeRecord.scale * width;
}

// Writes one record per run of uncovered cells. `cover` is indexed by absolute column and must
// reach `span.end`, or be empty when nothing is covered: a span from 2 to 7 with column 4 covered
// gives records of width 2 at 2 and 5.
void emitSpanBackground(FrameContext& frame, const SpanBackground& span, std::span<const std::uint8_t> cover)
{
    if (span.first >= span.end || (frame.ablation & Ablate::cellBackgrounds) != 0)
        return;
    const BuildInputs& inputs = frame.inputs;
    CellInstance record;
    record.row = float(span.row);
    // The edge fill replaces the span's own colours and is opaque.
    if (inputs.edgeToEdgeFill) {
        const RGBA& edge = inputs.edgeFillColor;
        record.backgroundColor = {edge.red, edge.green, edge.blue, 1};
    } else {
        record.coverageColor = inputs.effectFlags.generalWalk
            ? nativeSecondaryInkVibrant(span.ink, span.background, inputs, frame.palette.entries[Palette8::defaultForeground])
            : span.ink;
        record.backgroundColor = signedGround(inputs, span.background, span.backgroundMark);
    }
    int t = span.first;
    while (t < span.end) {
        int runEnd = span.end;
        if (!cover.empty()) {
            if (cover[std::size_t(t)] != 0) {
                ++t;
                continue;
            }
            runEnd = t + 1;
            while (runEnd < span.end && cover[std::size_t(runEnd)] == 0)
                ++runEnd;
        }
        record.column = float(t);
        record.widthInCells = float(runEnd - t);
        appendInstance(frame.buffers.cells, frame.counts.cells, record);
        t = runEnd;
    }
}

// Cuts a glyph's height into one slice per row, leaving the padding out of the division and adding
// it back to the outer slices. A wide record with top 0, bottom 44, overhang 2, scale 2 and ratio
// 1 gives 0 to 22 and 22 to 44.
ScaledBlockSlice scaledBlockSlice(const ScaledGlyphRecord& glyph, int scale, int rowInBlock, const SlotGeometryValues& slot)
{
    const float overhang = slot.padY;
    const bool padded = glyph.phaseGiven || glyph.wideRecord;
    const float pad = glyph.drawStretched ? 2 * overhang : padded ? overhang : 0;
    // Cancels the pad, so the division starts at the glyph's top and the outer slices reach one
    // overhang beyond it.
    const float inset = glyph.phaseGiven && !glyph.drawStretched && !glyph.wideRecord ? overhang : 0;
    float ratio = 1;
    if (glyph.drawStretched || padded) {
        const float used = float(slot.slotHeight) - 2 * overhang;
        // Avoids dividing by zero; the ratio can only shrink the step.
        if (used > 0 && slot.windowHeightLimit > 0)
            ratio = std::min(slot.windowHeightLimit, used) / used;
    }
    const int n = std::max(scale, 1);
    const int i = std::clamp(rowInBlock, 0, n - 1);
    const float start = glyph.top - inset + pad;
    const float step = ((glyph.bottom + inset - pad) - start) * ratio / float(n);
    ScaledBlockSlice slice;
    slice.top = start + float(i) * step - (i == 0 ? pad : 0);
    slice.bottom = start + float(i + 1) * step + (i == n - 1 ? pad : 0);
    slice.padAbove = i == 0 ? pad : 0;
    return slice;
}

// Instantiates the general class with the second argument both ways and the third false.
template void walkCells<WalkClass::general, false, false>(FrameContext&);
template void walkCells<WalkClass::general, true, false>(FrameContext&);

} // namespace Halcyrune::Rendering
