/*
 * Runs the legacy emulations' input one byte at a time as a small state machine, whose state lives
 * in terminal.parser.legacyParserState and so survives between calls. In the ground state a byte
 * below 0x20 acts as a control and any other byte prints. ESC makes the next byte a command, and a
 * command may in turn wait for one or two argument bytes before the machine returns to ground.
 */
#include "vt/Parser.h"

#include "screen/Editing.h"
#include "screen/ScreenState.h"
#include "vt/CursorMovement.h"
#include "vt/Print.h"
#include "vt/ScreenState.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::VT {

namespace {

// Direct cursor addressing goes from legacyRow to legacyColumn, against the order of the numbers:
// the row byte arrives first.
enum : std::uint8_t {
    legacyGround = 0,
    legacyEscape = 1,
    legacyColumn = 2,
    legacyRow = 3,
    legacyAttribute = 4,
};

void home(Terminal& terminal)
{
    Screen::State& screen = *terminal.activeScreen();
    screen.cursorRow = 0;
    screen.cursorColumn = 0;
    screen.pendingWrap = 0;
}

void legacyControl(Terminal& terminal, std::uint8_t byte)
{
    Screen::State& screen = *terminal.activeScreen();
    switch (byte) {
    case 0x1B: terminal.parser.legacyParserState = legacyEscape; break;
    case 0x07: actExecuteBell(terminal, byte); break;
    case 0x08:
        if (screen.cursorColumn > 0)
            --screen.cursorColumn;
        screen.pendingWrap = 0;
        break;
    // Tab stops are fixed at every eighth column: column 10 goes to 16, and in 80 columns 79 stays
    // at 79.
    case 0x09: screen.cursorColumn = std::min(screen.cursorColumn / 8 * 8 + 8, terminal.columns - 1); break;
    case 0x0A:
    case 0x0B:
    case 0x0C: linefeed(terminal); break;
    case 0x0D:
        screen.cursorColumn = returnColumn(terminal);
        screen.pendingWrap = 0;
        break;
    default: break;
    }
}

void legacyEscapeFinal(Terminal& terminal, std::uint8_t byte)
{
    // Ground is the default outcome, so an unknown command byte is swallowed; only the cases that
    // need arguments choose another state.
    terminal.parser.legacyParserState = legacyGround;
    switch (byte) {
    case '*':
    case '+':
    case ':':
        Screen::eraseInDisplay(terminal, 2);
        home(terminal);
        break;
    case ';':
    case 'H': home(terminal); break;
    case '=': terminal.parser.legacyParserState = legacyRow; break;
    case 'G':
        // In the other emulations ESC G ends here, and the byte after it is ordinary input.
        if (terminal.parser.emulation == Emulation::legacy3 || terminal.parser.emulation == Emulation::legacy4)
            terminal.parser.legacyParserState = legacyAttribute;
        break;
    case 'T': Screen::eraseInLine(terminal, 0); break;
    case 'Y': Screen::eraseInDisplay(terminal, 0); break;
    default: break;
    }
}

// The attribute byte replaces the pen's whole flag word.
void applyLegacyAttribute(Terminal& terminal, std::uint8_t attribute)
{
    // Only the low four bits count: '4' (0x34) sets faint alone, and '0' (0x30) clears every flag.
    AttributeSet flags {0};
    flags.set(Attribute::blink, attribute & 1);
    flags.set(Attribute::inverse, attribute & 2);
    flags.set(Attribute::faint, attribute & 4);
    flags.set(Attribute::underline, attribute & 8);
    terminal.activeScreen()->pen.flags = flags;
}

} // namespace

void legacyProcessByte(Terminal& terminal, std::uint8_t byte)
{
    Screen::State& screen = *terminal.activeScreen();
    // A waiting state takes its byte whatever the value, so a control byte there is an argument
    // and does not act.
    switch (terminal.parser.legacyParserState) {
    case legacyEscape: legacyEscapeFinal(terminal, byte); return;
    case legacyRow:
        terminal.parser.legacyRowByte = byte;
        terminal.parser.legacyParserState = legacyColumn;
        return;
    case legacyColumn:
        // Both coordinates are sent with 32 added: '%' (37) is row 5. Bytes below 32 count as 0,
        // and large ones stop at the last row or column.
        screen.cursorRow = std::min(std::max<int>(terminal.parser.legacyRowByte, 32) - 32, terminal.rows - 1);
        screen.cursorColumn = std::min(std::max<int>(byte, 32) - 32, terminal.columns - 1);
        screen.pendingWrap = 0;
        terminal.parser.legacyParserState = legacyGround;
        return;
    case legacyAttribute:
        applyLegacyAttribute(terminal, byte);
        terminal.parser.legacyParserState = legacyGround;
        return;
    default: break;
    }
    if (byte < 0x20)
        legacyControl(terminal, byte);
    else
        putCharacter(terminal, byte, GraphicCapture::Capture);
}

} // namespace Halcyrune::VT
