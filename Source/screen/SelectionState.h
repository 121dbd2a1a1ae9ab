#pragma once

#include <cstdint>

namespace Halcyrune {

// How a selection extends.
enum class SelectionMode : std::int32_t {
    character = 0, // linear, cell by cell in reading order
    word = 1, // linear, both ends widened to whole words when resolved
    line = 2, // whole rows
    rectangular = 3, // a rectangle of rows and columns
};

// The low-level selection record of a pane. Its leading byte says whether a selection exists: the
// user clears of the screen set it to 0 and touch nothing else of the record.
struct SelectionState {
    std::uint8_t active = 0;
    std::int32_t anchorRow = 0; // the fixed end
    std::int32_t anchorColumn = 0;
    std::int32_t headRow = 0; // the moving end
    std::int32_t headColumn = 0;
    SelectionMode mode = SelectionMode::character;
    std::uint8_t explicitRegion = 0; // given as a region rather than by a gesture or an expansion
    std::int32_t startLetter = 0; // letters of the start cell's run before the start caret; 0 = whole cell
    std::int32_t endLetter = 0; // letters of the end cell's run up to the end caret; 0 = whole cell
};

} // namespace Halcyrune
