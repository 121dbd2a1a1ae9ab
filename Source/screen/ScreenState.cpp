#include "screen/ScreenState.h"

#include "screen/Hooks.h"
#include "screen/Scrolling.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune::Screen {

namespace {

constexpr std::uint16_t semanticRoleBits = PenFields::semanticRole.mask();

} // namespace

int rowWidth(const Terminal& terminal, const State& state, int row)
{
    return state.lineAttributeView[row] != 0 ? terminal.columns / 2 : terminal.columns;
}

void saveCursor(Terminal& terminal)
{
    State& state = *terminal.activeScreen();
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
    State& state = *terminal.activeScreen();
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
        cursorClampOrigin(terminal);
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

void rememberMargins(State& state, int left, int right)
{
    int found = 0;
    while (found < state.rememberedMarginCount
           && !(state.rememberedMargins[found][0] == left && state.rememberedMargins[found][1] == right))
        ++found;
    const int moved = std::min(found, State::rememberedMarginSlots - 1);
    for (int i = moved; i > 0; --i) {
        state.rememberedMargins[i][0] = state.rememberedMargins[i - 1][0];
        state.rememberedMargins[i][1] = state.rememberedMargins[i - 1][1];
    }
    state.rememberedMargins[0][0] = left;
    state.rememberedMargins[0][1] = right;
    if (found == state.rememberedMarginCount && state.rememberedMarginCount < State::rememberedMarginSlots)
        ++state.rememberedMarginCount;
}

void forgetMargins(State& state)
{
    state.rememberedMarginCount = 0;
}

void cursorClampOrigin(Terminal& terminal)
{
    State& state = *terminal.activeScreen();
    if (terminal.originMode && terminal.leftRightMarginMode)
        state.cursorColumn = std::clamp(state.cursorColumn, state.marginLeft, state.marginRight);
    else
        state.cursorColumn = std::clamp(state.cursorColumn, 0, std::max(terminal.columns - 1, 0));
    if (terminal.originMode)
        state.cursorRow = std::clamp(state.cursorRow, state.marginTop, state.marginBottom);
    else
        state.cursorRow = std::clamp(state.cursorRow, 0, std::max(terminal.rows - 1, 0));
    if (state.lineAttributeView[state.cursorRow] != 0 && state.cursorColumn >= terminal.columns / 2)
        state.cursorColumn = std::max(terminal.columns / 2 - 1, 0);
}

int returnColumn(const Terminal& terminal)
{
    const State& state = *terminal.activeScreen();
    const int last = rowWidth(terminal, state, state.cursorRow) - 1;
    const int column = state.cursorColumn;
    if (terminal.reversedImplicitMovement) {
        int lo = 0;
        int hi = last;
        if (terminal.leftRightMarginMode && state.marginLeft <= column && column <= state.marginRight) {
            lo = state.marginLeft;
            hi = std::min(state.marginRight, last);
        }
        int target = terminal.lineLimit > 0 ? terminal.lineLimit - 1 : last;
        if (terminal.rightToLeftMode)
            target = last - target;
        return std::min(std::max(target, lo), hi);
    }
    if (terminal.rightToLeftMode) {
        if (terminal.leftRightMarginMode && column <= state.marginRight)
            return std::min(state.marginRight, last);
        return last;
    }
    const int lo = terminal.leftRightMarginMode && column >= state.marginLeft ? state.marginLeft : 0;
    return std::min(last, std::max(lo, terminal.lineHome));
}

void applyAlternateScreenChange(Terminal& terminal, Modes::ScreenChoice choice)
{
    const std::uint8_t alternate = choice == Modes::ScreenChoice::alternate ? 1 : 0;
    if (alternate == terminal.activeScreenIndex)
        return;
    dropPendingMeasurements(terminal);
    // The alternate screen is still the active one here, so its overlays are the ones removed.
    if (!alternate)
        removeRichTextOverlays(terminal);
    terminal.setActiveScreen(alternate ? ScreenMode::alternate : ScreenMode::primary);
    // REP after a switch repeats nothing.
    terminal.lastGraphicKind = 0;
    terminal.lastGraphicUnit = 1;
    notifyMousePointerShape(terminal);
}

namespace {

// DECAC: a default colour becomes the normal-text colour, and a colour that came from it follows it.
void applyNormalTextColor(std::uint16_t& colour, std::uint16_t& underline, PenField<std::uint16_t> mark,
                          std::uint16_t index)
{
    if (colour == defaultColor) {
        colour = index;
        mark.set(underline, 1);
    } else if (mark.get(underline)) {
        colour = index;
    }
}

} // namespace

void applyNormalTextColors(Terminal& terminal, const std::uint16_t colors[2])
{
    if (colors[0] > 15 || colors[1] > 15 || !terminal.grid)
        return;
    scrollLaneFlushActive(terminal);
    bandLaneFlushActive(terminal);
    CellGrid& grid = *terminal.grid;
    const int columns = grid.columnCount;
    if (columns < 1 || columns > maximumGridColumns || grid.rowCount < 1)
        return;
    Cell row[maximumGridColumns];
    for (ScreenMode screen : {ScreenMode::primary, ScreenMode::alternate}) {
        for (int r = 0; r < grid.rowCount; ++r) {
            grid.readRow(screen, r, row);
            for (int c = 0; c < columns; ++c) {
                Pen& pen = row[c].pen;
                applyNormalTextColor(pen.foreground, pen.underline, PenFields::foregroundIsNormalText, colors[0]);
                applyNormalTextColor(pen.background, pen.underline, PenFields::backgroundIsNormalText, colors[1]);
            }
            grid.setRowSpan(screen, r, 0, RowView(row, static_cast<std::size_t>(columns)));
        }
    }
}

} // namespace Halcyrune::Screen

namespace Halcyrune {

int screenIndex(const Terminal& terminal)
{
    return terminal.activeScreenIndex;
}

bool isReverseVideo(const Terminal* terminal)
{
    return terminal && terminal->reverseVideoMode;
}

} // namespace Halcyrune
