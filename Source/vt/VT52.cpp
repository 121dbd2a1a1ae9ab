/*
 * Carries out VT52 escape sequences: the byte after ESC moves the cursor, switches a mode, erases
 * or asks for the identity. ESC Y alone spans further bytes, so the dispatch only moves the parser
 * to the row state, and the two coordinate bytes arrive through actVT52YRow and actVT52YColumn.
 * Any other byte, known or not, ends the sequence in the ground state of the mode then in force.
 */
#include "vt/Parser.h"

#include "screen/Editing.h"
#include "vt/CursorMovement.h"
#include "vt/Replies.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::VT {

using Parser::State;

namespace {

// ESC Y takes the row and then the column as the value plus 32.
std::int32_t vt52Coordinate(std::uint8_t byte, std::int32_t count)
{
    // '%' (37) gives 5. On 24 rows '~' (126) gives 94, which is held to the last row, 23.
    return std::min<std::int32_t>(byte <= 32 ? 0 : byte - 32, count - 1);
}

} // namespace

void actVT52Escape(Terminal& terminal, std::uint8_t byte)
{
    vt52EscapeDispatch(terminal, byte);
}

void actVT52YRow(Terminal& terminal, std::uint8_t byte)
{
    // The row takes effect at once, before the column byte has arrived.
    terminal.activeScreen()->cursorRow = vt52Coordinate(byte, terminal.rows);
}

void actVT52YColumn(Terminal& terminal, std::uint8_t byte)
{
    terminal.activeScreen()->cursorColumn = vt52Coordinate(byte, terminal.columns);
}

void vt52EscapeDispatch(Terminal& terminal, std::uint8_t byte)
{
    Screen::State& screen = *terminal.activeScreen();
    switch (byte) {
    case '<':
        terminal.vt52Mode = false;
        terminal.vt52GraphicsMode = false;
        break;
    case '=': terminal.keypadApplicationMode = true; break;
    case '>': terminal.keypadApplicationMode = false; break;
    // The four moves stop at the edges of the screen and never scroll.
    case 'A':
        if (screen.cursorRow > 0)
            --screen.cursorRow;
        break;
    case 'B':
        if (screen.cursorRow < terminal.rows - 1)
            ++screen.cursorRow;
        break;
    case 'C':
        if (screen.cursorColumn < terminal.columns - 1)
            ++screen.cursorColumn;
        break;
    case 'D':
        if (screen.cursorColumn > 0)
            --screen.cursorColumn;
        break;
    case 'F': terminal.vt52GraphicsMode = true; break;
    case 'G': terminal.vt52GraphicsMode = false; break;
    case 'H':
        screen.cursorRow = 0;
        screen.cursorColumn = 0;
        break;
    case 'I': reverseIndex(terminal); break;
    case 'J': Screen::eraseInDisplay(terminal, 0); break;
    case 'K': Screen::eraseInLine(terminal, 0); break;
    // Returns past the ground state set below, which would otherwise end the sequence before its
    // coordinates.
    case 'Y': terminal.parser.parserState = State::VT52Row; return;
    case 'Z': respond(terminal, Capability::reportIdentity, "\x1b/Z"); break;
    default: break;
    }
    // Read after the switch, so that ESC <, which has just cleared vt52Mode, leads to the ordinary
    // ground state.
    terminal.parser.parserState = terminal.vt52Mode ? State::VT52Ground : State::Ground;
}

} // namespace Halcyrune::VT
