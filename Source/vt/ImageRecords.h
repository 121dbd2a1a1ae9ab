#pragma once

// The records of a terminal's image store: 32 slots of raster images and 128 placements that anchor
// them to screen rows. Both tables live inside the terminal as plain arrays; only pixel buffers are on
// the heap, allocated with new[] and freed by the store (Source/media/ImageStore.h) that fills them.

#include <cstdint>

namespace Halcyrune::Image {

inline constexpr int imageSlotCount = 32;
inline constexpr int placementCapacity = 128;
inline constexpr int framesPerImage = 16;

// What a kitty animation does on the frame clock (the slot's animationState).
enum class AnimationState : std::uint8_t {
    stopped = 0,
    loading = 1, // plays to the last frame, then waits there for more
    looping = 2, // plays and starts again from the first frame
};

// One animation frame. Frame 0 describes the slot's pixels without owning them; frames 1-15 own theirs.
struct ImageFrame {
    std::uint8_t present = 0;
    std::uint8_t negativeGap = 0; // the client gave a negative gap
    std::uint32_t byteCount = 0;
    std::uint8_t* pixels = nullptr;
    std::int32_t gapMs = 0;
};

struct TerminalImage {
    std::uint8_t used = 0;
    std::uint8_t shown = 0; // some placement (or a virtual one) shows it
    std::uint32_t id = 0;   // the store's own ids have the top bit set
    std::uint32_t number = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t format = 0; // 24 RGB, 32 RGBA
    std::uint32_t byteCount = 0;
    std::uint8_t* pixels = nullptr; // frame 0, rows top to bottom without padding; owned
    ImageFrame frames[framesPerImage] = {};
    std::uint16_t frameCount = 0;
    std::uint16_t currentFrame = 0;
    std::uint32_t frameElapsed = 0;
    std::uint8_t animationState = 0;
    std::uint64_t storeStamp = 0; // the store clock when stored; smaller is older
    std::uint64_t frameStamp = 0; // the frame clock when the pixels last changed; renderers key on it
    std::uint8_t hasVirtualPlacement = 0;
    std::uint16_t virtualColumns = 0;
    std::uint16_t virtualRows = 0;
    std::uint32_t virtualPlacementId = 0;
};

struct TerminalImagePlacement {
    std::uint8_t used = 0;
    std::uint32_t imageId = 0;
    std::uint32_t placementId = 0;
    std::uint8_t hasPlacementId = 0;
    std::uint16_t column = 0;
    std::int16_t row = 0; // from the screen top; negative in history
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
    std::uint16_t offsetX = 0;
    std::uint16_t offsetY = 0;
    std::uint16_t cropX = 0;
    std::uint16_t cropY = 0;
    std::uint16_t cropWidth = 0;
    std::uint16_t cropHeight = 0;
    std::uint16_t pixelWidth = 0;
    std::uint16_t pixelHeight = 0;
    std::int32_t z = 0; // negative: below the text
    std::uint8_t cursorPolicy = 0;
    std::uint8_t screen = 0; // 0 primary, 1 alternate
};

} // namespace Halcyrune::Image
