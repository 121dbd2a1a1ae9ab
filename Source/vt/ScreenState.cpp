/*
 * Saves and restores the cursor, works out where a carriage return lands, and switches screens.
 * The saved copy lives in the active screen's state, while the character sets, single shift and
 * origin mode are copied between it and the terminal. A restore with nothing saved falls back to
 * defaults instead of doing nothing.
 */
#include "vt/ScreenState.h"

#include "screen/State.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune::VT {

namespace {

constexpr std::uint16_t semanticRoleBits = PenFields::semanticRole.mask();

} // namespace

void saveCursor(Terminal& terminal)
{
    Screen::State& state = *terminal.activeScreen();
    state.savedColumn = state.cursorColumn;
    state.savedRow = state.cursorRow;
    state.savedPen = state.pen;
    state.savedGL = terminal.glSet;
    state.savedGR = terminal.grSet;
    std::memcpy(state.savedCharsets, terminal.charsets, sizeof state.savedCharsets);
    state.savedSingleShift = terminal.singleShift;
    state.savedAutowrap = terminal.autowrapMode;
    state.savedOriginMode = terminal.originMode;
    state.savedPendingWrap = state.pendingWrap;
    state.savedMarginTop = state.marginTop;
    state.savedMarginBottom = state.marginBottom;
    state.hasSavedCursor = 1;
}

void restoreCursor(Terminal& terminal)
{
    Screen::State& state = *terminal.activeScreen();
    // Taken before the saved pen overwrites it: the semantic role belongs to the text being
    // written now, so a restore keeps the current role and takes only the other bits from the
    // save.
    const std::uint16_t role = state.pen.underline & semanticRoleBits;
    if (state.hasSavedCursor) {
        state.cursorColumn = state.savedColumn;
        state.cursorRow = state.savedRow;
        state.pen = state.savedPen;
        state.pen.underline = static_cast<std::uint16_t>((state.pen.underline & ~semanticRoleBits) | role);
        terminal.glSet = state.savedGL;
        terminal.grSet = state.savedGR;
        std::memcpy(terminal.charsets, state.savedCharsets, sizeof terminal.charsets);
        terminal.singleShift = state.savedSingleShift;
        terminal.originMode = state.savedOriginMode;
        // Origin mode is already back at this point, so the clamp works with the restored mode and
        // not the one it replaced.
        Screen::cursorClampOrigin(terminal);
        // After the clamp, so that a restored pending wrap at the last column survives it.
        state.pendingWrap = state.savedPendingWrap;
        return;
    }

    // Nothing saved: home, and the pen as SGR 0 leaves it.
    state.cursorColumn = 0;
    state.cursorRow = 0;
    state.pendingWrap = 0;
    Pen& pen = state.pen;
    resetPen(pen);
    // Both indexes must be at most 15: 7 and 0 are applied, while 7 and 16 leave both colours as
    // resetPen set them.
    if (terminal.normalTextColors[0] <= 15 && terminal.normalTextColors[1] <= 15) {
        pen.foreground = terminal.normalTextColors[0];
        pen.background = terminal.normalTextColors[1];
        PenFields::foregroundIsNormalText.set(pen.underline, 1);
        PenFields::backgroundIsNormalText.set(pen.underline, 1);
    }
    terminal.originMode = 0;
    terminal.singleShift = 0;
    std::fill(std::begin(terminal.charsets), std::end(terminal.charsets), 0);
    terminal.glSet = 0;
    terminal.grSet = 0;
}

int returnColumn(const Terminal& terminal)
{
    const Screen::State& state = *terminal.activeScreen();
    // The width of the cursor's own row counts, so the result depends on the row as well as the
    // column.
    const int last = Screen::rowWidth(terminal, state, state.cursorRow) - 1;
    const int column = state.cursorColumn;
    if (terminal.reversedImplicitMovement) {
        int lo = 0;
        int hi = last;
        if (terminal.leftRightMarginMode && state.marginLeft <= column && column <= state.marginRight) {
            lo = state.marginLeft;
            hi = std::min(state.marginRight, last);
        }
        // On a row of 80 columns a line limit of 60 aims at column 59, or at 79 - 59 = 20 in
        // right-to-left mode; the result is then held between lo and hi.
        int target = terminal.lineLimit > 0 ? terminal.lineLimit - 1 : last;
        if (terminal.rightToLeftMode)
            target = last - target;
        return std::min(std::max(target, lo), hi);
    }
    if (terminal.rightToLeftMode) {
        // A cursor already past the right margin goes to the end of the row instead.
        if (terminal.leftRightMarginMode && column <= state.marginRight)
            return std::min(state.marginRight, last);
        return last;
    }
    // With a left margin of 10 and a line home of 0, column 15 returns to 10 but column 5 returns
    // to 0.
    const int lo = terminal.leftRightMarginMode && column >= state.marginLeft ? state.marginLeft : 0;
    return std::min(last, std::max(lo, terminal.lineHome));
}

void applyAlternateScreenChange(Terminal& terminal, Modes::ScreenChoice choice)
{
    if (!Screen::applyAlternateScreenChange(terminal, choice))
        return;
    // Otherwise REP could repeat a graphic that was printed on the other screen.
    terminal.lastGraphicKind = RepeatKind::nothing;
    terminal.lastGraphicUnit = 1;
}

} // namespace Halcyrune::VT
