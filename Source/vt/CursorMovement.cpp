/*
 * Moves the cursor of the active screen for the CSI movement sequences and for controls such as
 * BS. The csiH_ handlers turn 1-based parameters or counts into a target, and shared helpers apply
 * it and bring it back within bounds. Horizontal moves and CUP act on the status line's own column
 * while that line is active. Moves on the screen cancel a pending wrap, and string starts are
 * recorded only after clamping, since they read the final column.
 */
#include "vt/CursorMovement.h"

#include "screen/ScreenState.h"
#include "vt/Dispatch.h"
#include "vt/Parser.h"
#include "vt/StatusLine.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::VT {

namespace {

Screen::State& cursor(Terminal& terminal)
{
    return *terminal.activeScreen();
}

// Guards each lookup in lineAttributeView here, which is indexed by row, against a cursor row
// outside the screen.
bool rowOnScreen(const Terminal& terminal, int row)
{
    return row >= 0 && row < terminal.rows;
}

// Asks isDoubleSized, whereas hasLineAttribute accepts whatever differs from single. A row off the
// screen answers false in both.
bool activeRowIsDoubleWidth(const Terminal& terminal, int row)
{
    if (!rowOnScreen(terminal, row))
        return false;
    return isDoubleSized(terminal.activeScreen()->lineAttributeView[row]);
}

bool hasLineAttribute(const Terminal& terminal, int row)
{
    return rowOnScreen(terminal, row) && terminal.activeScreen()->lineAttributeView[row] != LineAttribute::single;
}

// A 1-based position parameter as a 0-based one.
int positionParameter(const Terminal& terminal, int index)
{
    return parameterOr(terminal, index, 1) - 1;
}

// The common end of a cursor move: callers may store a position outside the screen and rely on
// this to correct it.
void clampOrigin(Terminal& terminal)
{
    cursor(terminal).pendingWrap = 0;
    Screen::cursorClampOrigin(terminal);
}

void moveUp(Terminal& terminal, int n)
{
    Screen::State& state = cursor(terminal);
    // The top margin stops only a cursor at or below it. With the margin at row 5, moving up 10
    // from row 8 ends at 5, but from row 3 it ends at 0.
    const int bound = state.cursorRow < state.marginTop ? 0 : state.marginTop;
    state.cursorRow = std::max(state.cursorRow - n, bound);
    clampOrigin(terminal);
}

void moveDown(Terminal& terminal, int n)
{
    Screen::State& state = cursor(terminal);
    // The mirror of moveUp: on 24 rows with the bottom margin at 19, moving down 20 from row 10
    // ends at 19, and from row 21 at 23.
    const int bound = state.cursorRow > state.marginBottom ? terminal.rows - 1 : state.marginBottom;
    state.cursorRow = std::min(state.cursorRow + n, bound);
    clampOrigin(terminal);
}

// Reverse wrap without the extended form: the cursor climbs only through rows that soft-wrapped
// into the next one, landing at the left bound where that chain begins.
void climbWrappedRows(Terminal& terminal, int remaining, int left, int right)
{
    // The caller passes in remaining how many steps lie beyond the left bound, at least 1. With
    // bounds 0 and 79, moving back 5 from column 2 leaves 3; if the row above wrapped, one step
    // reaches its column 79 and the other 2 end at column 77.
    Screen::State& state = cursor(terminal);
    int row = state.cursorRow;
    for (;;) {
        // Each row's flag says that it continues on the next, so the row above decides whether the
        // climb may go on. At row 0 or after a hard line end the steps left over are dropped.
        if (row <= 0 || !state.wrappedView[row - 1]) {
            state.cursorColumn = left;
            break;
        }
        --row;
        --remaining; // the step onto the previous row's right bound
        if (remaining <= right - left) {
            state.cursorColumn = right - remaining;
            break;
        }
        // Crosses the row to its left bound; the next pass spends one more step on reaching the
        // row above.
        remaining -= right - left;
    }
    state.cursorRow = row;
}

// Extended reverse wrap: the scrolling region is one ring of cells, left bound to right bound on
// every row, and the cursor goes backward around it.
void moveAroundRegion(Terminal& terminal, int target, int left, int right)
{
    Screen::State& state = cursor(terminal);
    // Computed in long long so that the product of rows and width cannot overflow an int.
    const long long width = right - left + 1;
    const long long size = static_cast<long long>(state.marginBottom - state.marginTop + 1) * width;
    // An empty region has no ring to move around, and the divisions below would be by zero.
    if (width < 1 || size < 1)
        return;
    // Counts cells from the region's top left corner. On 24 rows of 80 columns, moving back 5 from
    // row 0, column 2 gives -3, which becomes 1917 of 1920: row 23, column 77.
    long long position = target - left + static_cast<long long>(state.cursorRow - state.marginTop) * width;
    // The remainder of a negative number is negative or zero in C++, hence the added size and the
    // second remainder.
    if (position < 0)
        position = (position % size + size) % size;
    state.cursorRow = state.marginTop + static_cast<int>(position / width);
    state.cursorColumn = left + static_cast<int>(position % width);
}

// CHA and HPA: an absolute column, inside the left margin in origin mode under DECLRMM.
void moveToColumn(Terminal& terminal)
{
    const int column = positionParameter(terminal, 0);
    if (terminal.statusLineActive) {
        // A column past the end becomes the last one: parameter 200 on 80 columns gives 79.
        setStatusColumn(terminal, std::min(column + 1, terminal.columns) - 1);
        return;
    }
    Screen::State& state = cursor(terminal);
    // In origin mode with a left margin of 10, parameter 5 becomes 4 and then column 14.
    state.cursorColumn = column;
    if (terminal.leftRightMarginMode && terminal.originMode)
        state.cursorColumn += state.marginLeft;
    state.pendingWrap = 0;
    cursorClampFull(terminal);
}

// Adds the distance without the margin stops of cursorForward or the reverse wrap of
// cursorBackward; only the clamp limits it.
void moveColumnBy(Terminal& terminal, int delta)
{
    if (terminal.statusLineActive) {
        moveStatusColumn(terminal, delta);
        return;
    }
    cursor(terminal).cursorColumn += delta;
    clampOrigin(terminal);
}

void moveRowTo(Terminal& terminal, int row)
{
    cursor(terminal).cursorRow = row;
    clampOrigin(terminal);
    recordStringStart(terminal);
}

} // namespace

int effectiveRightVisible(const Terminal& terminal)
{
    const Screen::State& state = *terminal.activeScreen();
    const int bound = terminal.leftRightMarginMode ? state.marginRight : terminal.columns - 1;
    // A right margin of 59 on an 80-column screen yields 39 here, as only the left half of the row
    // can be addressed.
    if (hasLineAttribute(terminal, state.cursorRow))
        return std::min(bound, terminal.columns / 2 - 1);
    return bound;
}

int carriageReturnColumn(const Terminal& terminal)
{
    const Screen::State& state = *terminal.activeScreen();
    int column = terminal.lineHome;
    // The margin applies only from inside it: with line home 0 and left margin 10, column 25
    // returns to 10 but column 4 returns to 0.
    if (terminal.leftRightMarginMode && state.cursorColumn >= state.marginLeft)
        column = std::max(column, state.marginLeft);
    const int divisor = activeRowIsDoubleWidth(terminal, state.cursorRow) ? 2 : 1;
    return std::min(column, terminal.columns / divisor - 1);
}

void cursorClampFull(Terminal& terminal)
{
    Screen::State& state = cursor(terminal);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow, when the terminal has no columns or rows.
    state.cursorColumn = std::clamp(state.cursorColumn, 0, std::max(terminal.columns - 1, 0));
    state.cursorRow = std::clamp(state.cursorRow, 0, std::max(terminal.rows - 1, 0));
    // The row must be clamped before this, because its attribute decides the column limit. The
    // outer max covers a one-column screen, where half the width minus one is -1.
    if (hasLineAttribute(terminal, state.cursorRow)) {
        const int right = terminal.leftRightMarginMode ? state.marginRight : terminal.columns - 1;
        state.cursorColumn = std::max(std::min(state.cursorColumn, std::min(terminal.columns / 2 - 1, right)), 0);
    }
}

void recordStringStart(Terminal& terminal)
{
    const Screen::State& state = *terminal.activeScreen();
    // A pending wrap counts as one column further: in column 79 with a wrap pending the string
    // starts at 80.
    terminal.stringStartColumn = state.cursorColumn + state.pendingWrap;
}

void screenInit(Screen::State& state, int rows, int columns)
{
    // The grid and screen held by wrappedView are carried over, read from the old state before it
    // is overwritten.
    state = Screen::initialState(rows, columns, state.wrappedView.grid, state.wrappedView.screen);
}

void cursorForward(Terminal& terminal, int n)
{
    Screen::State& state = cursor(terminal);
    int bound = effectiveRightVisible(terminal);
    // A cursor already right of the margin may still walk to the screen's edge.
    if (state.cursorColumn > bound)
        bound = terminal.columns - 1;
    // With the right margin at 59, moving 20 from column 50 stops at 59, while from column 65 it
    // stops at 79.
    state.cursorColumn = std::min(state.cursorColumn + n, bound);
    state.pendingWrap = 0;
}

void cursorBackward(Terminal& terminal, int n)
{
    Screen::State& state = cursor(terminal);
    const bool reverseWrapping = terminal.autowrapMode && (terminal.reverseWrap || terminal.extendedReverseWrap);
    // Cancelling a pending wrap is itself one step back.
    if (reverseWrapping && state.pendingWrap)
        --n;
    state.pendingWrap = 0;
    if (n <= 0)
        return;
    int left = terminal.leftRightMarginMode ? state.marginLeft : 0;
    // A cursor already left of the margin is bounded by the screen edge instead.
    if (state.cursorColumn < left)
        left = 0;
    const int target = state.cursorColumn - n;
    if (target >= left || !reverseWrapping) {
        state.cursorColumn = std::max(target, left);
        return;
    }
    const int right = terminal.leftRightMarginMode ? state.marginRight : terminal.columns - 1;
    // The extended form takes precedence when both modes are set.
    if (terminal.extendedReverseWrap)
        moveAroundRegion(terminal, target, left, right);
    else
        climbWrappedRows(terminal, left - target, left, right);
}

void csiH_cuu(Terminal& terminal, std::uint8_t)
{
    moveUp(terminal, countParameter(terminal));
}

void csiH_cud(Terminal& terminal, std::uint8_t)
{
    moveDown(terminal, countParameter(terminal));
}

void csiH_cuf(Terminal& terminal, std::uint8_t)
{
    if (terminal.statusLineActive)
        moveStatusColumn(terminal, countParameter(terminal));
    else
        cursorForward(terminal, countParameter(terminal));
}

void csiH_cub(Terminal& terminal, std::uint8_t)
{
    if (terminal.statusLineActive)
        moveStatusColumn(terminal, -countParameter(terminal));
    else
        cursorBackward(terminal, countParameter(terminal));
}

void csiH_cnl(Terminal& terminal, std::uint8_t)
{
    moveDown(terminal, countParameter(terminal));
    // Set after the row has moved, because a double-width destination row halves the largest
    // column allowed.
    cursor(terminal).cursorColumn = carriageReturnColumn(terminal);
    clampOrigin(terminal);
}

void csiH_cpl(Terminal& terminal, std::uint8_t)
{
    moveUp(terminal, countParameter(terminal));
    cursor(terminal).cursorColumn = carriageReturnColumn(terminal);
    clampOrigin(terminal);
}

void csiH_cha(Terminal& terminal, std::uint8_t)
{
    moveToColumn(terminal);
}

void csiH_hpa(Terminal& terminal, std::uint8_t)
{
    moveToColumn(terminal);
}

void csiH_cup(Terminal& terminal, std::uint8_t final)
{
    const int row = positionParameter(terminal, 0);
    const int column = positionParameter(terminal, 1);
    if (terminal.statusLineActive) {
        // The status line has a single row, so the row parameter is ignored.
        setStatusColumn(terminal, std::min(column + 1, terminal.columns) - 1);
        return;
    }
    Screen::State& state = cursor(terminal);
    state.cursorRow = row;
    state.cursorColumn = column;
    if (terminal.originMode) {
        state.cursorRow += state.marginTop;
        if (terminal.leftRightMarginMode)
            state.cursorColumn += state.marginLeft;
    }
    clampOrigin(terminal);
    // HVP and CUP differ only here: CUP leaves the recorded string start unchanged.
    if (final == 'f')
        recordStringStart(terminal);
}

void csiH_hpr(Terminal& terminal, std::uint8_t)
{
    moveColumnBy(terminal, countParameter(terminal));
}

void csiH_hpb(Terminal& terminal, std::uint8_t)
{
    moveColumnBy(terminal, -countParameter(terminal));
}

void csiH_vpa(Terminal& terminal, std::uint8_t)
{
    int row = positionParameter(terminal, 0);
    if (terminal.originMode)
        row += cursor(terminal).marginTop;
    moveRowTo(terminal, row);
}

void csiH_vpr(Terminal& terminal, std::uint8_t)
{
    // Goes through moveRowTo, so the margin stops of moveDown do not apply and the clamp alone
    // sets the limit.
    moveRowTo(terminal, cursor(terminal).cursorRow + countParameter(terminal));
}

void csiH_vpb(Terminal& terminal, std::uint8_t)
{
    moveRowTo(terminal, cursor(terminal).cursorRow - countParameter(terminal));
}

} // namespace Halcyrune::VT
