/*
 * Compiles the plain class's four cell-walk bodies and holds the blink curve they read, through
 * textBlinkOpacity, for the text alpha of blinking pens.
 */
#include "rendering/CellWalk.h"

#include "preferences/CursorBlink.h"
#include "rendering/CellWalkBody.h"

namespace Halcyrune::Rendering {

namespace {

// Opacity keyframes of one blink cycle of sixty steps.
struct BlinkKeyframe {
    float opacity;
    std::uint32_t steps;
};

constexpr BlinkKeyframe blinkKeyframes[] = {
    {1, 32},
    {0.75f, 2},
    {0.5f, 2},
    {0.25f, 2},
    {0, 16},
    {0.25f, 2},
    {0.5f, 2},
    {0.75f, 2},
};

constexpr std::uint32_t blinkCycleSteps()
{
    std::uint32_t steps = 0;
    for (const BlinkKeyframe& keyframe : blinkKeyframes)
        steps += keyframe.steps;
    return steps;
}

// A shorter sum would leave the last steps without a keyframe, and textBlinkOpacity would return 0
// for them.
static_assert(blinkCycleSteps() == 60, "the keyframes make one cycle of sixty steps");

} // namespace

float textBlinkOpacity(Ticks now, bool rapid)
{
    const std::uint64_t period = rapid ? 30 : 60;
    // Rapid blink runs through the same sixty steps in 30 ticks: tick 20 gives step 40, inside the
    // held-off keyframe.
    std::uint32_t step = std::uint32_t(std::uint64_t(now) * 60 / period % 60);
    float opacity = 0;
    for (const BlinkKeyframe& keyframe : blinkKeyframes) {
        if (step < keyframe.steps) {
            opacity = keyframe.opacity;
            break;
        }
        step -= keyframe.steps;
    }
    // This mode drops the fades: steps 36 to 55 are off, the other forty fully on.
    if (Cursor::Blink::s_animation.load(std::memory_order_relaxed) == 1)
        return opacity >= 0.5f ? 1.0f : 0.0f;
    return opacity;
}

// CellWalk.h declares these extern, so a body missing here would fail at link time.
template void walkCells<WalkClass::plain, false, false>(FrameContext&);
template void walkCells<WalkClass::plain, false, true>(FrameContext&);
template void walkCells<WalkClass::plain, true, false>(FrameContext&);
template void walkCells<WalkClass::plain, true, true>(FrameContext&);

} // namespace Halcyrune::Rendering
