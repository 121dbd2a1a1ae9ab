/*
 * Moves the cursor by line and scrolls the region, for the control sequences and for callers of
 * linefeed and reverseIndex. Those two scroll only when the cursor stands on the matching margin
 * and otherwise move it one row. The escape handlers end a pending aligned-tab string before they
 * move; the CSI scroll handlers hand their count, 1 by default, to the screen layer.
 */
#include "screen/Editing.h"
#include "screen/ScreenState.h"
#include "screen/Scrolling.h"
#include "vt/AlignedTab.h"
#include "vt/CursorMovement.h"
#include "vt/Dispatch.h"
#include "vt/Parser.h"
#include "vt/Print.h"
#include "vt/Printer.h"
#include "vt/ScreenState.h"
#include "vt/Terminal.h"
#include "vt/Triggers.h"

namespace Halcyrune::VT {

namespace {

constexpr std::uint8_t vt420Level = 64;

bool cursorOutsideLeftRightMargins(const Terminal& terminal)
{
    const Screen::State& state = *terminal.activeScreen();
    return terminal.leftRightMarginMode
        && (state.cursorColumn < state.marginLeft || state.cursorColumn > state.marginRight);
}

// The answer to a hilite-tracking press: func ; start column ; start row ; first row ; last row.
void recordHiliteAnswer(Terminal& terminal)
{
    // Parameter 0 is the func value, so the region starts at 1: CSI 1;10;5;3;8 T stores 10, 5, 3,
    // 8 and marks the hilite as started.
    for (int i = 0; i < 4; ++i)
        terminal.pointer.hiliteRegion[i] = parameterOr(terminal, i + 1, 1);
    terminal.pointer.hiliteStarted = terminal.parser.csiParameters.values[0] != 0;
    terminal.pointer.hiliteAwaiting = false;
}

} // namespace

void linefeed(Terminal& terminal)
{
    Screen::State& state = *terminal.activeScreen();
    // Triggers and auto print both read the row before anything moves, because a scroll would put
    // other text at this index. A row equal to lastTriggerRow is not matched here, and the mark is
    // cleared after one line feed.
    if (state.cursorRow != terminal.lastTriggerRow && rowTriggersInstalled(terminal))
        evaluateRowTriggersMatch(terminal, state.cursorRow);
    terminal.lastTriggerRow = -1;
    if (terminal.autoPrintMode && terminal.printSink)
        printSinkWriteRow(terminal, state.cursorRow);
    state.pendingWrap = 0;
    // With 24 rows and a bottom margin at row 19, row 19 scrolls, row 20 moves to 21, and row 23
    // stays where it is.
    if (state.cursorRow == state.marginBottom) {
        // Outside the left/right margins the bottom margin holds nothing to scroll.
        if (!cursorOutsideLeftRightMargins(terminal))
            Screen::scrollRegionUp(terminal, 1);
    } else if (state.cursorRow < terminal.rows - 1) {
        ++state.cursorRow;
    }
}

void reverseIndex(Terminal& terminal)
{
    Screen::State& state = *terminal.activeScreen();
    state.pendingWrap = 0;
    // Above the region the cursor climbs without scrolling and stops at row 0.
    if (state.cursorRow == state.marginTop)
        Screen::scrollDown(terminal, 1);
    else if (state.cursorRow > 0)
        --state.cursorRow;
}

void escapeH_ind(Terminal& terminal, std::uint8_t)
{
    finishAlignedTabString(terminal);
    linefeed(terminal);
}

void escapeH_nel(Terminal& terminal, std::uint8_t)
{
    finishAlignedTabString(terminal);
    // Must come before the line feed, while the cursor is still on the line being finished.
    finishLineSemanticRole(terminal);
    linefeed(terminal);
    // Computed after the line feed, since returnColumn goes by the width of the row the cursor is
    // now on.
    terminal.activeScreen()->cursorColumn = returnColumn(terminal);
    Screen::cursorClampOrigin(terminal);
    recordStringStart(terminal);
}

void escapeH_ri(Terminal& terminal, std::uint8_t)
{
    finishAlignedTabString(terminal);
    reverseIndex(terminal);
    recordStringStart(terminal);
}

// DECBI and DECFI came with the VT420.
void escapeH_decbi(Terminal& terminal, std::uint8_t)
{
    if (terminal.operatingLevel >= vt420Level)
        Screen::backIndex(terminal);
}

void escapeH_decfi(Terminal& terminal, std::uint8_t)
{
    if (terminal.operatingLevel >= vt420Level)
        Screen::forwardIndex(terminal);
}

void csiH_su(Terminal& terminal, std::uint8_t)
{
    Screen::scrollRegionUp(terminal, parameterOr(terminal, 0, 1));
}

void csiH_sd(Terminal& terminal, std::uint8_t)
{
    // With five parameters CSI T is the answer to hilite tracking, never a scroll.
    if (terminal.parser.csiParameters.count >= 5) {
        // With hilite tracking off the five-parameter form is swallowed without effect.
        if (terminal.pointer.mouseHilite)
            recordHiliteAnswer(terminal);
        return;
    }
    Screen::scrollRegionDown(terminal, parameterOr(terminal, 0, 1));
}

void csiH_sl(Terminal& terminal, std::uint8_t)
{
    Screen::scrollRegionHorizontal(terminal, parameterOr(terminal, 0, 1), Screen::HorizontalScrollDirection::left);
}

void csiH_sr(Terminal& terminal, std::uint8_t)
{
    Screen::scrollRegionHorizontal(terminal, parameterOr(terminal, 0, 1), Screen::HorizontalScrollDirection::right);
}

} // namespace Halcyrune::VT
