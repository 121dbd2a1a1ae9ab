#pragma once

#include "palette/BeamState.h"
#include "preferences/ChromeStyle.h"
#include "rendering/CellCanvas.h"

#include <cstdint>
#include <string_view>

namespace Halcyrune::Rendering {

// Chrome laid out on a canvas, with the grid cell its top-left cell is placed on. An empty layout
// has no cells, 0 rows and 0 columns.
struct ChromeLayout {
    CellCanvas canvas;
    std::int32_t row = 0;
    std::int32_t column = 0;
    std::int32_t listRows = 0; // the palette's item rows shown; 0 for other chrome
};

ChromePlacement placementOf(const ChromeLayout& layout);

// The command palette over a grid of rows x columns: a rounded panel near the top, centred, at most
// 64 columns wide, with the drill title and query, a separator, the visible rows and the message.
// Empty when the palette is closed or the grid has too little room.
ChromeLayout layoutBeam(
    const CommandPalette::BeamState& state, const ChromeStyle& style, std::int32_t rows, std::int32_t columns);

// A one-line toast in a rounded box at the bottom right of the grid. Empty when the text is empty or
// does not fit.
ChromeLayout layoutHintToast(std::string_view text, const ChromeStyle& style, std::int32_t rows, std::int32_t columns);

} // namespace Halcyrune::Rendering
