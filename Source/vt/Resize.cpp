/*
 * Changes the terminal's size and keeps what depends on it in step. The outer resize first ends
 * state tied to the old cells, then calls VT::resizeGrid, which adjusts tab stops and margin bell
 * only when the screen layer answers resized. The in-band report hangs on the same answer and goes
 * out last.
 */
#include "vt/Resize.h"

#include "screen/Resize.h"
#include "vt/AlignedTab.h"
#include "vt/CharacterCancellation.h"
#include "vt/Reports.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune {

namespace VT {

namespace {

// New columns get the default stops; rows that went lose their line stops.
void resetNewTabStops(Terminal& terminal, int oldRows, int oldColumns)
{
    // Growing from 80 to 100 columns sets stops at 80, 88 and 96; stops below 80 stay as they
    // were.
    for (int column = oldColumns; column < terminal.columns; ++column)
        terminal.tabStops.set(static_cast<std::size_t>(column), column % 8 == 0 && column != 0);
    for (int row = terminal.rows; row < oldRows; ++row)
        terminal.verticalTabStops.reset(static_cast<std::size_t>(row));
}

} // namespace

Screen::ResizeResult resizeGrid(Terminal& terminal, int rows, int columns, Modes::ReflowMode reflow,
                                Modes::AnchorMode anchor, Modes::ResizeUrgency urgency)
{
    // Read before the screen's resize changes them, since the tab stops need both sizes.
    const int oldRows = terminal.rows;
    const int oldColumns = terminal.columns;
    const Screen::ResizeResult result = Screen::resizeGrid(&terminal, rows, columns, reflow, anchor, urgency);
    if (result == Screen::ResizeResult::resized) {
        // 80 columns give 70; 10 or fewer give 0 instead of a negative column.
        terminal.marginBellColumn = std::max(terminal.columns, 10) - 10;
        resetNewTabStops(terminal, oldRows, oldColumns);
    }
    return result;
}

} // namespace VT

void resize(Terminal& terminal, int rows, int columns, Modes::ReflowMode reflow, Modes::AnchorMode anchor,
            Modes::ResizeUrgency urgency)
{
    VT::discardGraphicCancellation(terminal);
    // The cell printed last may move or go: nothing may join it any more.
    VT::finishAlignedTabString(terminal);
    terminal.lastCellKnown = false;
    if (VT::resizeGrid(terminal, rows, columns, reflow, anchor, urgency) == Screen::ResizeResult::resized)
        VT::emitInBandResize(terminal);
}

bool shouldReflowOnResize(const Terminal* terminal, bool force)
{
    if (!terminal)
        return true;
    // With this off even a forced resize does not rewrap.
    if (!terminal->reflowOnResize)
        return false;
    if (force || !terminal->grid)
        return true;
    return terminal->activeMode() == ScreenMode::alternate;
}

} // namespace Halcyrune
