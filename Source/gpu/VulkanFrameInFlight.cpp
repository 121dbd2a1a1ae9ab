// One heavy frame in flight. lavapipe takes most of a tick to draw a whole large frame; waiting for it on
// the main thread leaves no room for the toolkit's paint, and ticks are missed. While whole frames of one
// pane keep coming, each is submitted without a wait and the call hands back the frame before it, which
// the read-back buffer holds; the next call waits for the one in flight first.

#include <chrono>

#include "gpu/VulkanGridFrame.h"
#include "gpu/VulkanRenderer.h"

namespace Halcyrune::Linux {

bool VulkanRenderer::settleFrameInFlight()
{
    pacing.settleSeconds = 0;
    if (!pacing.frameInFlight)
        return true;
    pacing.frameInFlight = false;
    const auto start = std::chrono::steady_clock::now();
    const bool settled = vkQueueWaitIdle(device.queue) == VK_SUCCESS;
    pacing.settleSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A frame that never finished leaves nothing in the images or the buffer to build on.
    retainedGrid.targetHoldsLastFrame = settled;
    if (!settled) {
        retainedGrid.baselineValid = false;
        pacing.lastFrameHeavy = false;
    }
    return settled;
}

bool VulkanRenderer::choosesFrameInFlight(const GridFrame& frame, const Terminal* terminal) const
{
    // Typing stays synchronous: one tick late would add to the key's latency. A frame the plan could draw
    // partially is typing even when it is drawn whole. An exported frame leaves through its slot, not the
    // buffer. The buffer must hold this pane's frame before, whole and at this size: the call hands it back.
    return pacing.keepsHeavyFramesInFlight && pacing.lastFrameHeavy && !frame.partial && !frame.plan.partialEncode
        && !exportRing.requested && pacing.lastTerminal == terminal && retainedGrid.targetHoldsLastFrame
        && retainedGrid.lastFrameWidth == frame.width && retainedGrid.lastFrameHeight == frame.height;
}

} // namespace Halcyrune::Linux
