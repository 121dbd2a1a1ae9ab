/*
 * Carries out the controls that take effect on one byte, and the last byte of ESC SP, ESC # and
 * ESC % sequences, on the Terminal passed in. Handlers that move the cursor close an open aligned
 * tab string first, while the cursor is still where that string ended. Most then call beginControl
 * before acting; the movement itself is left to linefeed, reverseIndex, cursorForward and
 * cursorBackward. Line feed and next line record the string start last, because it is read from
 * the final cursor position.
 */
#include "vt/Parser.h"

#include "screen/Blanks.h"
#include "screen/ScreenState.h"
#include "screen/Scrolling.h"
#include "vt/AlignedTab.h"
#include "vt/Bell.h"
#include "vt/CursorMovement.h"
#include "vt/Print.h"
#include "vt/RectangularAreas.h"
#include "vt/Replies.h"
#include "vt/Reports.h"
#include "vt/ScreenState.h"
#include "vt/StatusLine.h"
#include "vt/TabStops.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune::VT {

// The C0 and C1 controls that act at once, and the escape sequences with states of their own
// (ESC SP, ESC #, ESC %). Each records what REP would repeat.

void actExecuteBell(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    ringBell(terminal);
}

// Unlike the executed BEL this skips beginControl, so whatever that call records or resets is left
// as it was.
void actStringBell(Terminal& terminal, std::uint8_t)
{
    ringBell(terminal);
}

void actExecuteAnswerback(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    const char* text = terminal.answerbackText.data();
    const std::size_t length = std::strlen(text);
    // The text has to be NUL-terminated for strlen, and an empty answerback sends no reply at all.
    if (length > 0)
        respond(terminal, Capability::answerback, std::span<const char>(text, length));
}

void actExecuteBackspace(Terminal& terminal, std::uint8_t byte)
{
    finishAlignedTabString(terminal);
    beginControl(terminal, byte);
    if (terminal.statusLineActive) {
        // With the status line active only its own column moves, and the screen cursor stays put.
        // Right-to-left mode turns the step from -1 into +1.
        moveStatusColumn(terminal, terminal.rightToLeftMode ? 1 : -1);
        return;
    }
    // Backspace in right-to-left mode goes through cursorForward, so reverse wrap, which only
    // cursorBackward implements, plays no part there.
    if (terminal.rightToLeftMode)
        cursorForward(terminal, 1);
    else
        cursorBackward(terminal, 1);
}

// The shared body of a line feed, with the movement passed in as lineStep. The semantic role of
// the line is finished before the step, while the cursor is still on the row being left.
void executeLineFeed(Terminal& terminal, std::uint8_t byte, void (*lineStep)(Terminal& terminal))
{
    finishAlignedTabString(terminal);
    finishLineSemanticRole(terminal);
    beginControl(terminal, byte);
    Screen::State& screen = *terminal.activeScreen();
    if (terminal.newLineMode)
        screen.cursorColumn = returnColumn(terminal);
    lineStep(terminal);
    // The return column is worked out again after the step, when the cursor may be on another row
    // than the one it was first computed for.
    if (terminal.newLineMode && terminal.rightToLeftMode)
        screen.cursorColumn = returnColumn(terminal);
    recordStringStart(terminal);
}

void actExecuteLineFeed(Terminal& terminal, std::uint8_t byte)
{
    executeLineFeed(terminal, byte, linefeed);
}

// While the status line is active the return happens there alone: it goes to column 0, or to the
// last column in right-to-left mode (79 of 80), and nothing is recorded for REP.
void actExecuteCarriageReturn(Terminal& terminal, std::uint8_t byte)
{
    finishAlignedTabString(terminal);
    resetUTF8Decoder(terminal);
    if (terminal.statusLineActive) {
        terminal.statusColumn = terminal.rightToLeftMode ? terminal.columns - 1 : 0;
        return;
    }
    recordControlForRepeat(terminal, byte);
    Screen::State& screen = *terminal.activeScreen();
    screen.cursorColumn = returnColumn(terminal);
    // Without this, a wrap left pending by a character in the last column would send the next
    // character to the following row.
    screen.pendingWrap = 0;
}

void actExecuteSubstitute(Terminal& terminal, std::uint8_t)
{
    // The VT100 showed a checkerboard where the VT220 and later show the SUB symbol.
    const std::uint32_t symbol = terminal.operatingLevel == '=' ? 0x2592 : 0x2426;
    // The symbol takes the same route as printed text, so it occupies a cell rather than acting as
    // a control.
    emitCharacter(terminal, symbol, symbol, 0, GraphicCapture::Capture);
}

void actC1Index(Terminal& terminal, std::uint8_t byte)
{
    finishAlignedTabString(terminal);
    beginControl(terminal, byte);
    linefeed(terminal);
}

// Moves down first and sets the column afterwards, so the return column is computed for the new
// row. This happens whether or not new line mode is set.
void actC1NextLine(Terminal& terminal, std::uint8_t byte)
{
    finishAlignedTabString(terminal);
    finishLineSemanticRole(terminal);
    beginControl(terminal, byte);
    linefeed(terminal);
    terminal.activeScreen()->cursorColumn = returnColumn(terminal);
    recordStringStart(terminal);
}

void actC1ReverseIndex(Terminal& terminal, std::uint8_t byte)
{
    finishAlignedTabString(terminal);
    beginControl(terminal, byte);
    reverseIndex(terminal);
    // Takes the bare column, without the pending wrap that recordStringStart would add.
    terminal.stringStartColumn = terminal.activeScreen()->cursorColumn;
}

void actC1HorizontalTabSet(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    setTabStopAtCursor(terminal);
}

void actC1HorizontalTabJustify(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    // The escape handler gets the final letter of the ESC form, not the byte received, so both
    // forms share one implementation.
    escapeH_htj(terminal, 'I');
}

void actC1VerticalTabSet(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    setLineTabStopAtCursor(terminal);
}

void actC1StartGuardedArea(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    // Cleared before the protection change, so the cell remembered from before this control is no
    // longer relied on.
    terminal.lastCellKnown = false;
    escapeH_spa(terminal, 'V');
}

void actC1EndGuardedArea(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    terminal.lastCellKnown = false;
    escapeH_epa(terminal, 'W');
}

void actC1Identify(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    emitPrimaryDA(terminal);
}

// ESC # -------------------------------------------------------------------------------------------

namespace {

// DECDHL and DECDWL: a row that becomes double width loses its right half, and the cursor stays in
// the half that remains addressable.
void makeRowDoubleWidth(Terminal& terminal, LineAttribute attribute)
{
    // Double-width rows and left and right margins exclude each other: under DECLRMM the request
    // changes nothing.
    if (terminal.leftRightMarginMode)
        return;
    Screen::State& screen = *terminal.activeScreen();
    const int row = screen.cursorRow;
    if (row < 0 || row >= terminal.rows)
        return;
    // Only a single-width row has a right half to lose. Going from double width to double height,
    // for example, keeps the cells as they are.
    if (terminal.grid && screen.lineAttributeView[row] == LineAttribute::single) {
        CellGrid& grid = *terminal.grid;
        int first = terminal.columns / 2;
        // A wide character may straddle the middle, so the erase starts at its first cell rather
        // than leaving half of it. With 80 columns first is 40; if cell 40 continues a character
        // begun in cell 39, columns 39 to 79 are erased.
        while (first > 0) {
            const std::optional<Cell> cell = grid.logicalCellValueAt(row, first);
            if (!cell || !cell->pen.flags.contains(Attribute::multicellContinuation))
                break;
            --first;
        }
        grid.eraseRowRange(row, first, terminal.columns - 1, Screen::eraseCell(screen.pen));
    }
    screen.lineAttributeView[row] = attribute;
    // With 80 columns the limit is 39, so a cursor in column 60 moves to 39 and loses its pending
    // wrap, while one in column 20 keeps both.
    const int limit = terminal.columns / 2 - 1;
    if (screen.cursorColumn > limit) {
        screen.cursorColumn = limit;
        screen.pendingWrap = 0;
    }
}

// DECALN: the whole screen filled with E for adjusting the display, margins and modes reset.
void screenAlignmentPattern(Terminal& terminal)
{
    termFlushScrollLane(terminal);
    Screen::State& screen = *terminal.activeScreen();
    terminal.originMode = false;
    terminal.leftRightMarginMode = false;
    screen.marginTop = 0;
    screen.marginBottom = terminal.rows - 1;
    screen.marginLeft = 0;
    screen.marginRight = terminal.columns - 1;
    screen.cursorColumn = 0;
    screen.cursorRow = 0;
    screen.pendingWrap = 0;
    // The pen keeps its colours and, of its flags, only protection.
    screen.pen.flags = AttributeSet::fromRaw(static_cast<std::uint16_t>(screen.pen.flags.raw()
                                                                        & static_cast<std::uint16_t>(Attribute::protected_)));
    Cell cell = defaultBlankCell;
    cell.codePoint = 'E';
    cell.pen = screen.pen;
    // The E cells take the pen's colours but no flags, so they are not protected even when the pen
    // is.
    cell.pen.flags = AttributeSet::fromRaw(0);
    for (int row = 0; row < terminal.rows; ++row) {
        // Rows return to single width and stop counting as wrapped, so no two rows still read as
        // one long line.
        screen.lineAttributeView[row] = LineAttribute::single;
        screen.wrappedView[row] = false;
        if (terminal.grid)
            terminal.grid->fillCellRun(row, 0, cell, terminal.columns);
    }
}

} // namespace

void actHashByte(Terminal& terminal, std::uint8_t byte)
{
    finishAlignedTabString(terminal);
    recordEscapeForRepeat(terminal, byte, '#');
    switch (byte) {
    case '3': makeRowDoubleWidth(terminal, LineAttribute::doubleHeightTop); break;
    case '4': makeRowDoubleWidth(terminal, LineAttribute::doubleHeightBottom); break;
    case '6': makeRowDoubleWidth(terminal, LineAttribute::doubleWidth); break;
    case '5': {
        const Screen::State& screen = *terminal.activeScreen();
        if (screen.cursorRow >= 0 && screen.cursorRow < terminal.rows)
            screen.lineAttributeView[screen.cursorRow] = LineAttribute::single;
        break;
    }
    case '8': screenAlignmentPattern(terminal); break;
    // An unknown byte has been recorded for REP but asks for no redraw.
    default: return;
    }
    // A line attribute changes how the whole row is drawn even where no cell changed, so
    // everything is redrawn.
    if (terminal.grid)
        terminal.grid->requestFullRedraw();
}

// ESC SP and ESC % --------------------------------------------------------------------------------

void actEscapeSpaceByte(Terminal& terminal, std::uint8_t byte)
{
    // Recorded for any byte, although only F (7-bit controls in replies) and G (8-bit) change
    // something.
    recordEscapeForRepeat(terminal, byte, ' ');
    if (byte == 'F')
        terminal.replies.eightBitControls = false;
    else if (byte == 'G')
        terminal.replies.eightBitControls = true;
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
    // Reached only for a known coding system, so an unknown byte leaves both the record and the
    // decoders alone.
    recordEscapeForRepeat(terminal, byte, '%');
    // Both decoders are reset, so a partly received character from the old encoding cannot combine
    // with bytes of the new one.
    Unicode::encReset(terminal.inputDecoder, encoding);
    resetUTF8Decoder(terminal);
}

} // namespace Halcyrune::VT
