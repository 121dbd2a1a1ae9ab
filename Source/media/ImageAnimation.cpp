#include "media/ImageAnimation.h"

#include "media/ImageStore.h"
#include "media/KittyPlaceholders.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::Image {

namespace {

AnimationState stateOf(const TerminalImage& image)
{
    return static_cast<AnimationState>(image.animationState);
}

// A frame shown for no time at all: the client asked for a gapless frame.
std::uint32_t gapOf(const ImageFrame& frame)
{
    if (frame.negativeGap)
        return 0;
    return frame.gapMs > 0 ? std::uint32_t(frame.gapMs) : defaultFrameGapMs;
}

bool playing(const TerminalImage& image)
{
    if (image.used != 1 || image.frameCount < 2 || !image.pixels || stateOf(image) == AnimationState::stopped)
        return false;
    // Loading waits on its last frame until another arrives.
    return stateOf(image) == AnimationState::looping || image.currentFrame + 1 < image.frameCount;
}

bool inView(const Terminal& terminal, const TerminalImage& image, int viewOffset)
{
    if (image.hasVirtualPlacement)
        return Kitty::hasPlaceholders(&terminal, viewOffset);
    const int screen = terminal.activeScreenIndex;
    for (const TerminalImagePlacement& entry : terminal.imagePlacements) {
        if (entry.used != 1 || entry.imageId != image.id || entry.screen != screen)
            continue;
        if (terminal.fullscreenContentMode)
            return true;
        const std::int64_t top = std::int64_t {viewOffset} + entry.row;
        if (top < terminal.rows && top + placementRowExtent(terminal, entry) > 0)
            return true;
    }
    return false;
}

// The frame after the current one, or the current one when a loading animation has no more.
std::uint16_t nextFrame(const TerminalImage& image)
{
    const int count = std::min<int>(image.frameCount, framesPerImage);
    if (image.currentFrame + 1 < count)
        return std::uint16_t(image.currentFrame + 1);
    return stateOf(image) == AnimationState::looping ? 0 : image.currentFrame;
}

// Steps the image through as many frames as `elapsedMs` covers; true when the frame changed.
bool step(TerminalImage& image, std::uint32_t elapsedMs)
{
    const std::uint16_t before = image.currentFrame;
    std::uint64_t elapsed = std::uint64_t {image.frameElapsed} + elapsedMs;
    // Bounded, so that a loop of gapless frames cannot spin.
    for (int steps = 0; steps <= 2 * framesPerImage && playing(image); ++steps) {
        const std::uint32_t gap = gapOf(image.frames[image.currentFrame]);
        if (elapsed < gap)
            break;
        elapsed -= gap;
        image.currentFrame = nextFrame(image);
    }
    image.frameElapsed = playing(image) ? std::uint32_t(std::min<std::uint64_t>(elapsed, UINT32_MAX)) : 0;
    return image.currentFrame != before;
}

} // namespace

std::optional<std::uint32_t> nextAnimationStep(const Terminal& terminal, int viewOffset)
{
    std::optional<std::uint32_t> soonest;
    for (const TerminalImage& image : terminal.imageSlots) {
        if (!playing(image) || !inView(terminal, image, viewOffset))
            continue;
        const std::uint32_t gap = gapOf(image.frames[image.currentFrame]);
        const std::uint32_t due = gap > image.frameElapsed ? gap - image.frameElapsed : 0;
        soonest = std::min(soonest.value_or(due), due);
    }
    return soonest;
}

bool advanceAnimations(Terminal& terminal, int viewOffset, std::uint32_t elapsedMs)
{
    bool changed = false;
    for (TerminalImage& image : terminal.imageSlots) {
        if (!playing(image) || !inView(terminal, image, viewOffset) || !step(image, elapsedMs))
            continue;
        markDirty(terminal, &image);
        changed = true;
    }
    return changed;
}

} // namespace Halcyrune::Image
