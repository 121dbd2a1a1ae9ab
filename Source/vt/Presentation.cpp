#include "screen/RectangularAreas.h"
#include "vt/CursorMovement.h"
#include "vt/Dispatch.h"
#include "vt/Parser.h"
#include "vt/Replies.h"
#include "vt/Terminal.h"

#include <algorithm>

// The ECMA-48 presentation functions: implicit movement direction, line home and limit,
// presentation directions, string positioning; and DECREQTPARM, the VT100's report of its line
// parameters.

namespace Halcyrune::VT {

namespace {

enum class StringLayout : std::uint8_t {
    flushHome,
    flushLimit,
    centre,
};

bool isDoubleWidthCursorRow(const Terminal& terminal)
{
    const Screen::State& state = *terminal.activeScreen();
    if (state.cursorRow < 0 || state.cursorRow >= terminal.rows)
        return false;
    return isDoubleSized(state.lineAttributeView[state.cursorRow]);
}

// The line limit as a column, kept inside the margins the cursor is in.
int limitColumn(const Terminal& terminal, int last)
{
    const Screen::State& state = *terminal.activeScreen();
    const int limit = terminal.lineLimit < 1 ? last : terminal.lineLimit - 1;
    if (terminal.leftRightMarginMode && state.cursorColumn >= state.marginLeft && state.cursorColumn <= state.marginRight)
        return std::clamp(limit, state.marginLeft, state.marginRight);
    return std::clamp(limit, 0, last);
}

// QUAD: the text written since the string started moves flush against the line home, the line
// limit or between them; the columns it leaves are erased and the cursor follows its end.
void positionString(Terminal& terminal, StringLayout layout)
{
    Screen::State& state = *terminal.activeScreen();
    const int width = terminal.columns / (isDoubleWidthCursorRow(terminal) ? 2 : 1);
    const int start = terminal.stringStartColumn;
    const int end = std::min(width, state.cursorColumn + state.pendingWrap);
    if (start < 0 || start >= end)
        return;
    const int length = end - start;
    const int home = carriageReturnColumn(terminal);
    const int limit = limitColumn(terminal, width - 1);
    int target = home;
    if (layout != StringLayout::flushHome) {
        if (limit - home + 1 < length)
            return;
        target = layout == StringLayout::flushLimit ? limit - length + 1 : home + (limit - length - home + 1) / 2;
    }
    if (target < 0 || target == start || target + length > width)
        return;

    const int row = state.cursorRow;
    Screen::rectCopy(terminal, {row, start, row, end - 1}, row + 1, target + 1);
    if (target > start)
        Screen::rectErase(terminal, {row, start, row, std::min(target, end) - 1});
    else if (std::max(start, target + length) <= end - 1)
        Screen::rectErase(terminal, {row, std::max(start, target + length), row, end - 1});
    state.cursorColumn = std::min(width - 1, target + length);
    state.pendingWrap = target + length >= width ? 1 : 0;
}

} // namespace

void csiH_simd(Terminal& terminal, std::uint8_t)
{
    if (terminal.parser.csiParameters.count > 1)
        return;
    const std::int32_t direction = terminal.parser.csiParameters.count == 0 ? 0 : terminal.parser.csiParameters.values[0];
    if (direction == 0 || direction == 1)
        terminal.reversedImplicitMovement = static_cast<std::uint8_t>(direction);
}

void csiH_slh(Terminal& terminal, std::uint8_t)
{
    const std::int32_t home = terminal.parser.csiParameters.count == 0 ? 0 : terminal.parser.csiParameters.values[0];
    if (home >= 1 && home <= terminal.columns)
        terminal.lineHome = home - 1;
}

void csiH_sll(Terminal& terminal, std::uint8_t)
{
    if (terminal.parser.csiParameters.count != 1)
        return;
    const std::int32_t limit = terminal.parser.csiParameters.values[0];
    if (limit >= 1 && limit <= terminal.columns)
        terminal.lineLimit = limit;
}

void csiH_spd(Terminal& terminal, std::uint8_t)
{
    if (terminal.statusLineActive || terminal.parser.csiParameters.count != 2 || terminal.parser.csiParameters.values[0] > 7)
        return;
    const std::int32_t progression = terminal.parser.csiParameters.values[1];
    if (progression != 1 && progression != 2)
        return;
    // Origin mode does not apply: the presentation starts over at the page's first position.
    Screen::State& state = *terminal.activeScreen();
    state.cursorRow = 0;
    state.cursorColumn = 0;
    state.pendingWrap = 0;
}

void csiH_quad(Terminal& terminal, std::uint8_t)
{
    if (terminal.statusLineActive || terminal.parser.csiParameters.count > 1)
        return;
    const std::int32_t layout = terminal.parser.csiParameters.count == 0 ? 0 : terminal.parser.csiParameters.values[0];
    if (layout > 6)
        return;
    // Only the three plain layouts position; the others, and a right-to-left cursor, leave the text.
    if (!terminal.rightToLeftMode) {
        if (layout == 0)
            positionString(terminal, StringLayout::flushHome);
        else if (layout == 4)
            positionString(terminal, StringLayout::flushLimit);
        else if (layout == 2)
            positionString(terminal, StringLayout::centre);
    }
    recordStringStart(terminal);
}

void csiH_decreqtparm(Terminal& terminal, std::uint8_t)
{
    if (terminal.parser.csiParameters.count > 1)
        return;
    const std::int32_t request = terminal.parser.csiParameters.count == 0 ? 0 : terminal.parser.csiParameters.values[0];
    if (request > 1)
        return;
    respond(terminal, Capability::reportIdentity, request == 0 ? "\x1b[2;1;1;128;128;1;0x" : "\x1b[3;1;1;128;128;1;0x");
}

} // namespace Halcyrune::VT
