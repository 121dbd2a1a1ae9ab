/*
 * Sets the scrolling margins and saves or restores the cursor for the active screen. Parameters
 * count from 1 and the stored margins from 0, both ends included. A rejected margin request
 * changes nothing, while an accepted one also homes the cursor, to the margins' origin when origin
 * mode is on.
 */
#include "screen/ScreenState.h"
#include "vt/AlignedTab.h"
#include "vt/Dispatch.h"
#include "vt/Parser.h"
#include "vt/ScreenState.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::VT {

namespace {

// DECSLRM needs the VT420 level: below it CSI s is only SCOSC.
constexpr std::uint8_t marginLevel = 64;

void home(Terminal& terminal, int row, int column)
{
    Screen::State& state = *terminal.activeScreen();
    state.cursorRow = row;
    state.cursorColumn = column;
    state.pendingWrap = 0;
}

void setLeftRightMargins(Terminal& terminal)
{
    Screen::State& state = *terminal.activeScreen();
    const int left = parameterOr(terminal, 0, 1);
    // A right margin past the edge is pulled in: in 80 columns, 10;200 stores 9 and 79.
    const int right = std::min(parameterOr(terminal, 1, terminal.columns), terminal.columns);
    if (left >= right)
        return;
    state.marginLeft = left - 1;
    state.marginRight = right - 1;
    // Margins spanning the full width confine nothing, so they are not remembered.
    if (right - left + 1 < terminal.columns)
        Screen::rememberMargins(state, state.marginLeft, state.marginRight);
    if (terminal.originMode)
        home(terminal, state.marginTop, state.marginLeft);
    else
        home(terminal, 0, 0);
}

} // namespace

void csiH_decstbm(Terminal& terminal, std::uint8_t)
{
    Screen::State& state = *terminal.activeScreen();
    const int top = parameterOr(terminal, 0, 1);
    const int bottom = parameterOr(terminal, 1, terminal.rows);
    // Unlike the right margin, a bottom past the last row rejects the request. A region needs at
    // least two rows.
    if (top >= bottom || bottom > terminal.rows)
        return;
    state.marginTop = top - 1;
    state.marginBottom = bottom - 1;
    home(terminal, terminal.originMode ? state.marginTop : 0, 0);
}

void csiH_scosc(Terminal& terminal, std::uint8_t)
{
    if (terminal.leftRightMarginMode && terminal.operatingLevel >= marginLevel) {
        setLeftRightMargins(terminal);
        return;
    }
    // SCOSC takes no parameter: CSI 1 s is something else and does nothing here.
    if (terminal.parser.csiParameters.count == 0 || (terminal.parser.csiParameters.count == 1 && parameterOmitted(terminal, 0)))
        saveCursor(terminal);
}

void csiH_scorc(Terminal& terminal, std::uint8_t)
{
    restoreCursor(terminal);
}

void escapeH_decsc(Terminal& terminal, std::uint8_t)
{
    saveCursor(terminal);
}

void escapeH_decrc(Terminal& terminal, std::uint8_t)
{
    // Finished first, while the cursor is still where the string left it.
    finishAlignedTabString(terminal);
    restoreCursor(terminal);
}

void escapeH_memoryLock(Terminal& terminal, std::uint8_t)
{
    Screen::State& state = *terminal.activeScreen();
    // Rows above the cursor leave the scrolling region: at row 3 with bottom 23, rows 3 to 23
    // still scroll. On or below the bottom margin nothing changes.
    if (state.cursorRow < state.marginBottom)
        state.marginTop = state.cursorRow;
}

void escapeH_memoryUnlock(Terminal& terminal, std::uint8_t)
{
    // Drops any top margin, including one set by DECSTBM; the bottom margin stays.
    terminal.activeScreen()->marginTop = 0;
}

} // namespace Halcyrune::VT
