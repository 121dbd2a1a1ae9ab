#include "screen/Editing.h"
#include "screen/QualifiedAreas.h"
#include "vt/Dispatch.h"
#include "vt/Parser.h"
#include "vt/StatusLine.h"
#include "vt/TabStops.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::VT {

namespace {

// ED and EL apply each of their parameters in turn: CSI 1;2 J is ED 1 and then ED 2.
template <typename Apply>
void forEachMode(const Terminal& terminal, Apply apply)
{
    const int count = std::clamp(terminal.parser.csiParameters.count, 1, maximumCSIParameters);
    for (int i = 0; i < count; ++i)
        apply(terminal.parser.csiParameters.count == 0 ? 0 : terminal.parser.csiParameters.values[i]);
}

int modeParameter(const Terminal& terminal)
{
    return terminal.parser.csiParameters.count == 0 ? 0 : terminal.parser.csiParameters.values[0];
}

// ICH, DCH and ECH: the status row's form while the status line is active, else the screen's
// operation after the pending wrap is given up.
void editCharacters(Terminal& terminal, void (*status)(Terminal&, int), void (*screen)(Screen::Model&, int))
{
    const int n = countParameter(terminal);
    if (terminal.statusLineActive) {
        status(terminal, n);
        return;
    }
    terminal.activeScreen()->pendingWrap = 0;
    screen(terminal, n);
}

void editLines(Terminal& terminal, void (*screen)(Screen::Model&, int))
{
    terminal.activeScreen()->pendingWrap = 0;
    screen(terminal, countParameter(terminal));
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
        terminal.activeScreen()->pendingWrap = 0;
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
        terminal.activeScreen()->pendingWrap = 0;
        Screen::eraseInLine(terminal, mode);
    });
}

void csiH_ich(Terminal& terminal, std::uint8_t)
{
    editCharacters(terminal, statusInsertCharacters, Screen::insertCharacters);
}

void csiH_dch(Terminal& terminal, std::uint8_t)
{
    editCharacters(terminal, statusDeleteCharacters, Screen::deleteCharacters);
}

void csiH_ech(Terminal& terminal, std::uint8_t)
{
    editCharacters(terminal, statusEraseCharacters, Screen::eraseCharacters);
}

// IL and DL have no status-line form: they always edit the screen.
void csiH_il(Terminal& terminal, std::uint8_t)
{
    editLines(terminal, Screen::insertLines);
}

void csiH_dl(Terminal& terminal, std::uint8_t)
{
    editLines(terminal, Screen::deleteLines);
}

void csiH_ef(Terminal& terminal, std::uint8_t)
{
    eraseInField(terminal, modeParameter(terminal));
}

void csiH_ea(Terminal& terminal, std::uint8_t)
{
    Screen::eraseInArea(terminal, modeParameter(terminal));
}

} // namespace Halcyrune::VT
