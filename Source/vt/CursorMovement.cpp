#include "vt/CursorMovement.h"

#include "screen/Scrolling.h"
#include "vt/Printer.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::VT {

namespace {

bool isDoubleWidthRow(const Terminal& terminal, int row)
{
    if (row < 0 || row >= terminal.rows)
        return false;
    const std::uint8_t attribute = terminal.activeScreen->lineAttributeView[row];
    return attribute >= 1 && attribute <= 3;
}

} // namespace

void linefeed(Terminal& terminal)
{
    Screen::State& screen = *terminal.activeScreen;
    if (screen.cursorRow != terminal.lastTriggerRow && rowTriggersInstalled(terminal))
        evaluateRowTriggersMatch(terminal, screen.cursorRow);
    terminal.lastTriggerRow = -1;
    if (terminal.autoPrintMode && terminal.printSink)
        printSinkWriteRow(terminal, screen.cursorRow);
    screen.pendingWrap = 0;
    if (screen.cursorRow == screen.marginBottom)
        Screen::scrollUp(terminal, 1);
    else if (screen.cursorRow < terminal.rows - 1)
        ++screen.cursorRow;
}

void reverseIndex(Terminal& terminal)
{
    Screen::State& screen = *terminal.activeScreen;
    screen.pendingWrap = 0;
    if (screen.cursorRow == screen.marginTop)
        Screen::scrollDown(terminal, 1);
    else if (screen.cursorRow > 0)
        --screen.cursorRow;
}

std::int32_t effectiveRightVisible(const Terminal& terminal)
{
    const Screen::State& screen = *terminal.activeScreen;
    int bound = terminal.leftRightMarginMode ? screen.marginRight : terminal.columns - 1;
    if (isDoubleWidthRow(terminal, screen.cursorRow))
        bound = std::min(bound, terminal.columns / 2 - 1);
    return bound;
}

void cursorForward(Terminal& terminal, std::int32_t n)
{
    Screen::State& screen = *terminal.activeScreen;
    int bound = effectiveRightVisible(terminal);
    if (screen.cursorColumn > bound)
        bound = terminal.columns - 1;
    screen.cursorColumn = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t {screen.cursorColumn} + n, bound));
    screen.pendingWrap = 0;
}

// Without reverse wrapping: the cursor stops at the left margin (or column 0 left of it).
void cursorBackward(Terminal& terminal, std::int32_t n)
{
    Screen::State& screen = *terminal.activeScreen;
    screen.pendingWrap = 0;
    if (n <= 0)
        return;
    int leftBound = terminal.leftRightMarginMode ? screen.marginLeft : 0;
    if (screen.cursorColumn < leftBound)
        leftBound = 0;
    screen.cursorColumn = static_cast<std::int32_t>(std::max<std::int64_t>(std::int64_t {screen.cursorColumn} - n, leftBound));
}

bool rowTriggersInstalled(const Terminal& terminal)
{
    return terminal.triggerEngine != nullptr;
}

// The trigger engine lives with the session runtime; until it can be reached there is nothing to
// evaluate.
void evaluateRowTriggersMatch(Terminal&, std::int32_t) {}

} // namespace Halcyrune::VT
