/*
 * Keeps screen-level state consistent: cursor bounds, a most-recent-first list of margin pairs,
 * the choice of active screen, and default colours turned into palette indices. The wider
 * operations settle outstanding work before they act: a screen switch drops pending measurements,
 * and recolouring flushes both scroll lanes. Requests that would change nothing, or that carry a
 * bad index, return before any of that.
 */
#include "screen/ScreenState.h"

#include "screen/Hooks.h"
#include "screen/Model.h"
#include "screen/Scrolling.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune::Screen {

int rowWidth(const Model& terminal, const State& state, int row)
{
    return state.lineAttributeView[row] != LineAttribute::single ? terminal.columns / 2 : terminal.columns;
}

void rememberMargins(State& state, int left, int right)
{
    // Finds the pair, then shifts the entries in front of it down one slot, so no pair is listed
    // twice. With A, B, C held, remembering C gives C, A, B. A new pair in a full list pushes out
    // the last one.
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
    // The count grows only for a pair that was not found; moving a known pair to the front keeps
    // it.
    if (found == state.rememberedMarginCount && state.rememberedMarginCount < State::rememberedMarginSlots)
        ++state.rememberedMarginCount;
}

void forgetMargins(State& state)
{
    // The slots keep their old values; searches stop at the count, so they are no longer seen.
    state.rememberedMarginCount = 0;
}

void cursorClampOrigin(Model& terminal)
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
    // Must come after the row is clamped, since that row's attribute is looked up here. On an
    // 80-column screen, column 40 or beyond becomes 39 on a double-width row.
    if (state.lineAttributeView[state.cursorRow] != LineAttribute::single && state.cursorColumn >= terminal.columns / 2)
        state.cursorColumn = std::max(terminal.columns / 2 - 1, 0);
}

bool applyAlternateScreenChange(Model& terminal, Modes::ScreenChoice choice)
{
    const std::uint8_t alternate = choice == Modes::ScreenChoice::alternate ? 1 : 0;
    if (alternate == terminal.activeScreenIndex)
        return false;
    dropPendingMeasurements(terminal);
    // The alternate screen is still the active one here, so its overlays are the ones removed.
    if (!alternate)
        removeRichTextOverlays(terminal);
    terminal.setActiveScreen(alternate ? ScreenMode::alternate : ScreenMode::primary);
    notifyMousePointerShape(terminal);
    return true;
}

namespace {

// DECAC: a default colour becomes the normal-text colour, and a colour that came from it follows it.
void applyNormalTextColor(std::uint16_t& colour, std::uint16_t& underline, PenField<std::uint16_t> mark,
                          std::uint16_t index)
{
    // The mark, kept in spare bits of the underline field, tells assigned colours from chosen
    // ones. After index 7 and then index 4, a default cell goes to 7 and on to 4, while a cell
    // explicitly coloured 7 stays 7.
    if (colour == defaultColor) {
        colour = index;
        mark.set(underline, 1);
    } else if (mark.get(underline)) {
        colour = index;
    }
}

} // namespace

void applyNormalTextColors(Model& terminal, const std::uint16_t colors[2])
{
    // Both indices are checked before any cell is touched, so one bad index leaves both colours as
    // they were.
    if (colors[0] > 15 || colors[1] > 15 || !terminal.grid)
        return;
    // The lanes may still hold scrolls the grid has not committed; they are settled before every
    // row is rewritten.
    scrollLaneFlushActive(terminal);
    bandLaneFlushActive(terminal);
    CellGrid& grid = *terminal.grid;
    const int columns = grid.columnCount;
    // The width must fit the fixed row buffer below.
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

int screenIndex(const Screen::Model& terminal)
{
    return terminal.activeScreenIndex;
}

bool isReverseVideo(const Screen::Model* terminal)
{
    return terminal && terminal->reverseVideoMode;
}

} // namespace Halcyrune
