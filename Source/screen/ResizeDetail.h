#pragma once

// Shared by the resize files of the screen component: the width reflow, the height-only reflow and
// the row writes they have in common.

#include "screen/Resize.h"
#include "text/Cell.h"
#include "text/RowMeta.h"

#include <cstdint>

namespace Halcyrune {

namespace Screen {
struct Model;
} // namespace Screen

namespace Screen::detail {

struct ReflowOutcome {
    bool done = false; // false: buffers refused, the terminal is unchanged
    std::int32_t cursorColumn = 0;
    std::int32_t cursorRow = -1;
    std::int32_t movedRows = 0; // height-only reflow: rows pulled from history, negative when pushed
};

// Rewraps the primary screen and the history to the new width; leaves the grid at the new size. A
// deferred pass rewraps only the screen and the newest history lines.
ReflowOutcome reflowWidth(Screen::Model& terminal, int rows, int columns, Modes::AnchorMode anchor, bool deferred);
// Absorbs a height change of the primary screen into history.
ReflowOutcome reflowHeightOnly(Screen::Model& terminal, int rows, int columns, Modes::AnchorMode anchor);

// Primary screen rows, written whole: erased with the default blank, then given their cells and
// metadata; whether they hold a proportional run is derived again.
void writePrimaryRow(Screen::Model& terminal, int row, const Cell* cells, int length, LineAttribute lineAttribute,
                     std::uint8_t mark, bool wrapped, bool needsShaping);
void emptyPrimaryRow(Screen::Model& terminal, int row);
// Copies one primary row over another (their slots differ).
void copyPrimaryRow(Screen::Model& terminal, int from, int to);
void clearPrimaryWrapped(Screen::Model& terminal, int row);
// Appends a primary row to history: the full width when wrapped, else trimmed.
void appendPrimaryRowToHistory(Screen::Model& terminal, int row);

// The row's length without its trailing unwritten cells.
int writtenExtent(const Cell* cells, int length);

} // namespace Screen::detail
} // namespace Halcyrune
