// The bodies of the general walk class: sized text, the focused search match, secondary ink and edge-to-edge
// frames.

#include "rendering/CellWalkBody.h"

namespace Halcyrune::Rendering {

int sizedCellSpan(const TextSizeSpec& sizeRecord, std::uint32_t codePoint, std::uint8_t ambiguousWidth)
{
    if (sizeRecord.proportional != 0)
        return std::max<int>(sizeRecord.scale, 1) * std::max<int>(sizeRecord.cells, 1);
    int width = sizeRecord.width;
    if (width == 0) {
        const int widthClass = codePoint < 0xA1 ? 1 : Unicode::widthByte(codePoint) & 3;
        width = std::max(widthClass == 3 ? int(ambiguousWidth) : widthClass, 1);
    }
    return sizeRecord.scale * width;
}

ScaledBlockSlice scaledBlockSlice(const ScaledGlyphRecord& glyph, int scale, int rowInBlock, const SlotGeometryValues& slot)
{
    const float overhang = slot.padY;
    const bool padded = glyph.phaseGiven || glyph.wideRecord;
    const float pad = glyph.drawStretched ? 2 * overhang : padded ? overhang : 0;
    const float inset = glyph.phaseGiven && !glyph.drawStretched && !glyph.wideRecord ? overhang : 0;
    float ratio = 1;
    if (glyph.drawStretched || padded) {
        const float used = float(slot.slotHeight) - 2 * overhang;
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

template void walkCells<WalkClass::general, false, false>(FrameContext&);
template void walkCells<WalkClass::general, true, false>(FrameContext&);

} // namespace Halcyrune::Rendering
