#pragma once

// How a pane's frame is placed in its picture when another client owns the pane's size: the frame may
// be larger or smaller than the picture, so it is centred, panned to keep the cursor in view, or shrunk
// to fit (never below text of 6 points). A pure function of the frame, the picture and the last pan.

#include <array>
#include <cstdint>

namespace Halcyrune::Linux {

// The `remote` setting `non_owner_presentation`, as the render configuration carries it.
enum class NonOwnerPresentation : std::uint8_t { centre = 0, pan = 1, fit = 2 };

struct PresentationInput {
    NonOwnerPresentation mode = NonOwnerPresentation::centre;
    float cellWidth = 0; // device pixels
    float cellHeight = 0;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    float pictureWidth = 0; // device pixels
    float pictureHeight = 0;
    double fontSize = 12; // points
    bool cursorShown = false; // the live screen with the cursor-visible mode on
    std::int32_t cursorColumn = 0;
    std::int32_t cursorRow = 0;
    std::array<float, 2> pan {}; // the last frame's pan, x and y
};

// Where the frame goes: drawn at (offsetX, offsetY) at `scale` times its size; `pan` is kept for the next
// frame. The identity is scale 1 with everything else 0.
struct PresentationTransform {
    float scale = 1;
    float offsetX = 0;
    float offsetY = 0;
    std::array<float, 2> pan {};
    friend bool operator==(PresentationTransform const&, PresentationTransform const&) = default;
};

PresentationTransform nonOwnerPresentation(PresentationInput const& input);

} // namespace Halcyrune::Linux
