#include "vt/Controls.h"

#include "screen/ScreenState.h"
#include "screen/Scrolling.h"
#include "vt/Bell.h"
#include "vt/Parser.h"
#include "vt/Print.h"
#include "vt/RectangularAreas.h"
#include "vt/TabStops.h"
#include "vt/Reports.h"
#include "vt/Terminal.h"

namespace Halcyrune::VT {

// The controls in their simplest form: cursor steps, line feeds that scroll at the margins, the bell,
// SUB, and the two escape sequences that switch reply and input coding. Each records what REP would
// repeat.

namespace {

void beginControl(Terminal& terminal, std::uint8_t byte)
{
    resetUTF8Decoder(terminal);
    recordControlForRepeat(terminal, byte);
}

} // namespace

void lineStep(Terminal& terminal)
{
    Screen::State& screen = *terminal.activeScreen;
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

void actExecuteBell(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    ringBell(terminal);
}

void actStringBell(Terminal& terminal, std::uint8_t)
{
    ringBell(terminal);
}

void actExecuteAnswerback(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
}

void actExecuteBackspace(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    Screen::State& screen = *terminal.activeScreen;
    screen.pendingWrap = 0;
    if (screen.cursorColumn > 0)
        --screen.cursorColumn;
}

void actExecuteHorizontalTab(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    horizontalTab(terminal);
}

void actExecuteLineFeed(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    lineStep(terminal);
}

void actExecuteCarriageReturn(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    Screen::State& screen = *terminal.activeScreen;
    screen.pendingWrap = 0;
    screen.cursorColumn = Screen::returnColumn(terminal);
}

void actExecuteSubstitute(Terminal& terminal, std::uint8_t)
{
    const std::uint32_t symbol = terminal.operatingLevel == '=' ? 0x2592 : 0x2426;
    emitCharacter(terminal, symbol, symbol, 0, GraphicCapture::Capture);
}

void actC1Index(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    lineStep(terminal);
}

void actC1NextLine(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    lineStep(terminal);
    terminal.activeScreen->cursorColumn = Screen::returnColumn(terminal);
}

void actC1HorizontalTabSet(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    setTabStopAtCursor(terminal);
}

void actC1HorizontalTabJustify(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    escapeH_htj(terminal, 'I');
}

void actC1VerticalTabSet(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    setLineTabStopAtCursor(terminal);
}

void actC1ReverseIndex(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    reverseIndex(terminal);
}

void actC1StartGuardedArea(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    escapeH_spa(terminal, 'V');
}

void actC1EndGuardedArea(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    escapeH_epa(terminal, 'W');
}

void actC1Identify(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    emitPrimaryDA(terminal);
}

void actHashByte(Terminal& terminal, std::uint8_t byte)
{
    recordEscapeForRepeat(terminal, byte, '#');
}

void actEscapeSpaceByte(Terminal& terminal, std::uint8_t byte)
{
    recordEscapeForRepeat(terminal, byte, ' ');
    if (byte == 'F')
        terminal.eightBitControls = 0;
    else if (byte == 'G')
        terminal.eightBitControls = 1;
}

void actSelectCodingSystem(Terminal& terminal, std::uint8_t byte)
{
    Unicode::Encoding encoding;
    if (byte == '@')
        encoding = Unicode::Encoding::Latin1;
    else if (byte == '8' || byte == 'G')
        encoding = Unicode::Encoding::UTF8;
    else
        return;
    recordEscapeForRepeat(terminal, byte, '%');
    Unicode::encReset(terminal.inputDecoder, encoding);
    resetUTF8Decoder(terminal);
}

} // namespace Halcyrune::VT
