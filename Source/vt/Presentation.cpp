#include "vt/Dispatch.h"
#include "vt/Parser.h"
#include "vt/Replies.h"
#include "vt/Terminal.h"

// The ECMA-48 presentation functions: implicit movement direction, line home and limit,
// presentation directions; and DECREQTPARM, the VT100's report of its line parameters.

namespace Halcyrune::VT {

void csiH_simd(Terminal& terminal, std::uint8_t)
{
    if (terminal.csiParameterCount > 1)
        return;
    const std::int32_t direction = terminal.csiParameterCount == 0 ? 0 : terminal.csiParameters[0];
    if (direction == 0 || direction == 1)
        terminal.reversedImplicitMovement = static_cast<std::uint8_t>(direction);
}

void csiH_slh(Terminal& terminal, std::uint8_t)
{
    const std::int32_t home = terminal.csiParameterCount == 0 ? 0 : terminal.csiParameters[0];
    if (home >= 1 && home <= terminal.columns)
        terminal.lineHome = home - 1;
}

void csiH_sll(Terminal& terminal, std::uint8_t)
{
    if (terminal.csiParameterCount != 1)
        return;
    const std::int32_t limit = terminal.csiParameters[0];
    if (limit >= 1 && limit <= terminal.columns)
        terminal.lineLimit = limit;
}

void csiH_spd(Terminal& terminal, std::uint8_t)
{
    if (terminal.statusLineActive || terminal.csiParameterCount != 2 || terminal.csiParameters[0] > 7)
        return;
    const std::int32_t progression = terminal.csiParameters[1];
    if (progression != 1 && progression != 2)
        return;
    // Origin mode does not apply: the presentation starts over at the page's first position.
    Screen::State& state = *terminal.activeScreen;
    state.cursorRow = 0;
    state.cursorColumn = 0;
    state.pendingWrap = 0;
}

void csiH_decreqtparm(Terminal& terminal, std::uint8_t)
{
    if (terminal.csiParameterCount > 1)
        return;
    const std::int32_t request = terminal.csiParameterCount == 0 ? 0 : terminal.csiParameters[0];
    if (request > 1)
        return;
    respond(terminal, Capability::reportIdentity, request == 0 ? "\x1b[2;1;1;128;128;1;0x" : "\x1b[3;1;1;128;128;1;0x");
}

} // namespace Halcyrune::VT
