#pragma once

#include "text/CellGrid.h"

#include <cstdint>

namespace Halcyrune {

namespace Modes {

// What stays in place when the height changes.
enum class AnchorMode : std::uint8_t {
    plain = 0,
    // Without reflow the primary screen keeps its bottom rows: rows go to history and come back.
    bottomRows = 1,
    // During a reflow the old top row stays on top and the saved cursor follows its cell; a
    // height-only reflow does not pull history back.
    topRow = 2,
};

enum class ResizeUrgency : std::uint8_t {
    // Finishes everything, also a reflow a live resize left pending, at an unchanged size too.
    complete = 0,
    // A live resize: a width reflow may leave older history for later.
    live = 1,
};

} // namespace Modes

namespace Screen {

struct Model;

struct State;

enum class ResizeResult : std::uint8_t {
    unchanged = 0, // nothing to do (or no terminal): at most a redraw was asked for
    resized = 1,   // the size changed or a pending reflow was completed
    refused = 2,   // memory was refused: the terminal keeps its size and content
};

// Gives both screens a new size (each side clamped to 2..1024) and decides what happens to their
// content.
ResizeResult resizeGrid(Model* terminal, int rows, int columns, Modes::ReflowMode reflow, Modes::AnchorMode anchor,
                         Modes::ResizeUrgency urgency);

// Keeps the primary screen's bottom rows in place across a height change: the top rows go to history
// when shrinking and lines come back from it when growing.
void anchorPrimaryRowsBottom(Model& terminal, int oldRows, int newRows);

// Margins, cursor and pending wrap of one screen state follow a size change.
void screenResize(State& state, int oldRows, int oldColumns, int newRows, int newColumns, bool wrapMargin);

// Re-derives whether a primary screen row holds a proportional run.
void relatchFlowedRow(Model& terminal, int row);

} // namespace Screen
} // namespace Halcyrune
