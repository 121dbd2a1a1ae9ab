#include "screen/Editing.h"
#include "vt/Dispatch.h"
#include "vt/Parser.h"
#include "vt/StatusLine.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::VT {

namespace {

// ED and EL apply each of their parameters in turn: CSI 1;2 J is ED 1 and then ED 2.
template <typename Apply>
void forEachMode(const Terminal& terminal, Apply apply)
{
    const int count = std::clamp(terminal.csiParameterCount, 1, maximumCSIParameters);
    for (int i = 0; i < count; ++i)
        apply(terminal.csiParameterCount == 0 ? 0 : terminal.csiParameters[i]);
}

} // namespace

void csiH_ed(Terminal& terminal, std::uint8_t)
{
    forEachMode(terminal, [&terminal](int mode) {
        if (terminal.statusLineActive) {
            if (mode < 3)
                statusEraseInLine(terminal, mode);
            return;
        }
        terminal.activeScreen->pendingWrap = 0;
        Screen::eraseInDisplay(terminal, mode);
    });
}

void csiH_el(Terminal& terminal, std::uint8_t)
{
    forEachMode(terminal, [&terminal](int mode) {
        if (terminal.statusLineActive) {
            statusEraseInLine(terminal, mode);
            return;
        }
        terminal.activeScreen->pendingWrap = 0;
        Screen::eraseInLine(terminal, mode);
    });
}

} // namespace Halcyrune::VT
