// The bodies of the selection walk class: the plain walk with selected cells recoloured.

#include "rendering/CellWalkBody.h"

namespace Halcyrune::Rendering {

template void walkCells<WalkClass::selection, false, false>(FrameContext&);
template void walkCells<WalkClass::selection, true, false>(FrameContext&);

} // namespace Halcyrune::Rendering
