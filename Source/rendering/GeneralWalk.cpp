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

template void walkCells<WalkClass::general, false, false>(FrameContext&);
template void walkCells<WalkClass::general, true, false>(FrameContext&);

} // namespace Halcyrune::Rendering
