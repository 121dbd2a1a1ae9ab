/*
 * Computes the answer from two terminal fields on each call, keeping no state.
 */
#include "vt/FrameEdge.h"

#include "vt/Terminal.h"

namespace Halcyrune::Rendering {

bool isFrameEdgeToEdge(const Terminal& terminal)
{
    return terminal.fullscreenContentMode != 0 && terminal.fullscreenContentDisplay.fillPassThrough == 0;
}

} // namespace Halcyrune::Rendering
