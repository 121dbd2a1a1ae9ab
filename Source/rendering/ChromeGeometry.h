#pragma once

// What a renderer draws beside the terminal's own cells: the command palette and the hint toast laid out
// as cell canvases at a grid position, and the decoded background image with its placement.

#include <cstdint>
#include <vector>

#include "preferences/Enumerations.h"
#include "rendering/CellCanvas.h"

namespace Halcyrune::Rendering {

// The command palette drawn as cells; a canvas of no rows means no palette.
struct BeamGeometry {
    CellCanvas canvas;
    std::int32_t row = 0;    // the grid cell of the canvas's top-left corner
    std::int32_t column = 0;
    std::int32_t listRows = 0; // result rows the palette shows
};

// The hint toast drawn as cells; a canvas of no rows means no toast.
struct HintToastGeometry {
    CellCanvas canvas;
    std::int32_t row = 0;
    std::int32_t column = 0;
};

// A decoded background image: RGBA8, row-major, no padding.
struct BackgroundImagePixels {
    std::vector<std::uint8_t> rgba;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The background image as the renderers draw it; `pixels` is null when there is nothing to draw.
struct BackgroundImageLayer {
    const BackgroundImagePixels* pixels = nullptr;
    BackgroundImageMode mode = BackgroundImageMode::Fill;
    float opacity = 1;
};

} // namespace Halcyrune::Rendering
