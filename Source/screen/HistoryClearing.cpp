/*
 * Removes rows from the history and the primary screen, for user clears and for trimming. Rows are
 * counted absolutely: history lines come first from 0, then screen row r is scrollbackCount + r,
 * and promptMarkRow uses the same count. Each removal must therefore bring the store, the
 * published count, the prompt mark, the cursor and the remembered positions into line, and
 * bufferRowEpoch is raised to mark the change. The user clears check for a plain primary screen,
 * call the removal functions, then drop the selection and run the callbacks.
 */
#include "screen/HistoryClearing.h"

#include "screen/Blanks.h"
#include "screen/Hooks.h"
#include "screen/LineIdentity.h"
#include "screen/Model.h"
#include "screen/MulticellRepair.h"
#include "screen/PositionMaintenance.h"
#include "screen/RowViews.h"
#include "screen/Scrolling.h"
#include "screen/ScrollingDetail.h"
#include "screen/SelectionState.h"
#include "screen/SizedText.h"

#include <algorithm>

namespace Halcyrune {

namespace Screen {

namespace {

// The primary screen with a region over the whole screen: the only place a user clear acts on.
bool isPlainPrimaryScreen(const Model& terminal)
{
    return terminal.activeScreen() && detail::scrollsIntoHistory(terminal, *terminal.activeScreen());
}

void redrawWhole(Model& terminal)
{
    if (terminal.grid) {
        terminal.grid->requestFullRedraw();
        terminal.grid->invalidateShadow();
    }
}

// What every removal of history rows leaves behind: no search hits over them, no run text only
// they used, and line names that can no longer resolve into them.
void afterHistoryRemoved(Model& terminal)
{
    terminal.searchProjection.reset();
    sweepRunText(terminal);
    retireHistory(terminal);
}

// The callback runs even when no selection object is passed; clearToMarkOrFull relies on this to
// reset its counter.
void dropSelection(SelectionState* selection, const ClearedCallback& onCleared)
{
    if (selection)
        selection->active = 0;
    if (onCleared)
        onCleared();
}

// A clear of the buffer, the scrollback or back to a mark also tells the terminal's notifier.
void finishUserClear(Model& terminal, SelectionState* selection, const ClearedCallback& onCleared)
{
    dropSelection(selection, onCleared);
    if (const auto cleared = terminal.hooks->bufferCleared)
        cleared(terminal);
}

void requestRedraw(const ReplyCallback& reply)
{
    if (reply)
        reply(std::span<const std::uint8_t>(redrawRequest));
}

// Moves rows k.. of the primary screen up to the top while it is not the screen the grid shows,
// and blanks the k rows freed at the bottom.
void shiftHiddenPrimaryUp(CellGrid& grid, int rows, int k, const Cell& blank)
{
    Cell cells[maximumGridColumns];
    const int columns = std::min(grid.columnCount, maximumGridColumns);
    // Top row first, so each source is read before it is overwritten. With 24 rows and k 5, row 5
    // goes to row 0 and row 23 to row 18, then rows 19 to 23 are blanked.
    for (int row = 0; row + k < rows; ++row) {
        grid.readRow(ScreenMode::primary, row + k, cells);
        grid.setRowSpan(ScreenMode::primary, row, 0, RowView(cells, static_cast<std::size_t>(columns)));
        // Cells and metadata are stored apart, so the row's attribute, mark and flags have to be
        // moved as well.
        grid.rowMetaOf(ScreenMode::primary, row) = grid.rowMetaOf(ScreenMode::primary, row + k);
    }
    for (int row = std::max(rows - k, 0); row < rows; ++row) {
        grid.eraseRowRangeInactive(row, 0, columns - 1, blank);
        grid.rowMetaOf(ScreenMode::primary, row) = RowMeta{};
    }
}

// Writes one row of the active screen: the cells, the rest of the row erased, then its metadata.
void writeScreenRow(Model& terminal, int row, const Cell* cells, int length, LineAttribute lineAttribute,
                    std::uint8_t mark, bool wrapped, const Cell& blank)
{
    CellGrid& grid = *terminal.grid;
    // Null cells count as length 0, which turns the whole row into blanks.
    length = cells ? std::clamp(length, 0, terminal.columns) : 0;
    if (length > 0)
        grid.setRowSpan(row, 0, RowView(cells, static_cast<std::size_t>(length)));
    if (length < terminal.columns)
        grid.eraseRowRange(row, length, terminal.columns - 1, blank);
    State& state = *terminal.activeScreen();
    state.lineAttributeView[row] = lineAttribute;
    state.wrappedView[row] = wrapped;
    state.markView[row] = mark;
}

} // namespace

// ---- removing rows -------------------------------------------------------------------------

void dropScrollback(Model* terminal)
{
    if (!terminal)
        return;
    Model& t = *terminal;
    const int oldCount = t.scrollbackCount;
    // A mark inside the history goes with it. With 100 lines, a mark at 104 becomes 4, the same
    // screen row counted without history.
    if (t.promptMarkRow >= 0)
        t.promptMarkRow = t.promptMarkRow < oldCount ? -1 : t.promptMarkRow - oldCount;
    if (t.lineStore)
        t.lineStore->clear();
    detail::publishHistoryCount(t);
    ++t.bufferRowEpoch;
    afterHistoryRemoved(t);
}

void dropScrollbackBefore(Model* terminal, int n)
{
    if (!terminal)
        return;
    Model& t = *terminal;
    // Never asks the store for more lines than it holds. promptMarkRow is left as it is;
    // dropRowsBefore sets it after the call.
    if (t.lineStore && n > 0)
        t.lineStore->dropOldest(std::min(n, t.lineStore->count));
    detail::publishHistoryCount(t);
    if (n > 0)
        ++t.bufferRowEpoch;
    afterHistoryRemoved(t);
}

// Drops absolute rows 0 to n - 1: from history alone if it has enough, else all of history and the
// top rows of the primary screen.
void dropRowsBefore(Model* terminal, int n)
{
    if (!terminal || n < 1)
        return;
    Model& t = *terminal;
    // Worked out before anything is dropped, because dropScrollback changes promptMarkRow itself;
    // the value is stored at the end of either path.
    const int prompt = t.promptMarkRow < n ? -1 : t.promptMarkRow - n;
    const int history = t.scrollbackCount;
    if (history >= n) {
        dropScrollbackBefore(terminal, n);
        t.promptMarkRow = prompt;
        return;
    }

    termFlushScrollLane(t);
    dropScrollback(terminal);
    // The rows dropped are always the primary screen's, whichever screen is showing.
    State& primary = t.screens[0];
    // With 100 history lines and n 105, k is 5: five screen rows go as well. It is capped at the
    // screen height.
    const int k = std::min(n - history, t.rows);
    if (CellGrid* grid = t.grid.get(); grid && k > 0) {
        const Cell blank = eraseCell(primary.pen);
        if (t.activeMode() == ScreenMode::primary) {
            // The positions are told of the shift before the rows move.
            if (hasActivePins(t))
                notePositionsShiftedInPlace(t, 0, t.rows - 1, k);
            grid->scrollRegion(RowIndex(0), RowIndex(t.rows - 1), k, blank);
        } else {
            // Pins of a hidden screen cannot follow a shift: their lines count as rewritten.
            notePositionsScreenReplaced(t, Buffer::primary);
            shiftHiddenPrimaryUp(*grid, t.rows, k, blank);
        }
    }
    // The last row kept now has a blank row below it, so it must not claim to wrap into it.
    if (k > 0 && k < t.rows)
        primary.wrappedView[t.rows - k - 1] = false;
    primary.cursorRow = std::max(primary.cursorRow - std::max(k, 0), 0);
    t.promptMarkRow = prompt;
    redrawWhole(t);
}

// Moves the newest history lines back onto the top of the screen and pushes the screen's rows
// down; rows that leave the bottom are lost.
void pullHistoryDown(Model* terminal, int n)
{
    // History belongs to the primary screen: it is never pulled onto the alternate one.
    if (!terminal || !terminal->activeScreen() || n <= 0 || !terminal->grid || !terminal->lineStore
        || terminal->scrollbackCount <= 0 || terminal->activeMode() != ScreenMode::primary)
        return;
    Model& t = *terminal;
    LineStore& store = *t.lineStore;
    // Never more than the screen holds: rows pulled beyond it would be lost.
    const int k = std::min({n, t.scrollbackCount, store.count, t.rows});
    if (k <= 0)
        return;
    // The row copies below read and write the grid directly, so the scroll lane is flushed first.
    termFlushScrollLane(t);
    CellGrid& grid = *t.grid;
    State& state = *t.activeScreen();
    const Cell blank = eraseCell(state.pen);

    Cell cells[maximumGridColumns];
    // Bottom row first, so no row is overwritten before it is moved. With 24 rows and k 3, row 20
    // goes to row 23 and row 0 to row 3.
    for (int row = t.rows - 1 - k; row >= 0; --row) {
        const std::span<const Cell> source = grid.rowCells(row);
        const int length = std::min({grid.rowContentWidth(row), static_cast<int>(source.size()), t.columns});
        // The cells are copied out first, so the write to the lower row does not depend on the
        // grid's own storage.
        std::copy_n(source.begin(), std::max(length, 0), cells);
        writeScreenRow(t, row + k, cells, length, state.lineAttributeView[row], state.markView[row],
                       state.wrappedView[row], blank);
    }
    for (int i = 0; i < k; ++i) {
        // The k newest lines in their order: with 100 lines and k 3, positions 97, 98 and 99 go to
        // rows 0, 1 and 2.
        const ScrollLine* line = store.at(store.count - k + i);
        if (!line)
            continue;
        writeScreenRow(t, i, line->cells, line->length, line->lineAttribute, line->mark, line->wrapped != 0, blank);
    }

    const std::uint64_t oldEnd = store.endIndex;
    store.dropNewest(k);
    detail::publishHistoryCount(t);
    notePositionsPulledFromHistory(t, oldEnd);
    state.cursorRow = std::min(state.cursorRow + k, t.rows - 1);
    // Absolute rows keep their numbers; only the rows pushed off the bottom are gone.
    if (t.promptMarkRow >= t.scrollbackCount + t.rows)
        t.promptMarkRow = -1;
    ++t.bufferRowEpoch;
    t.searchProjection.reset();
}

// Removes the rows from the nearest command row above up to, but not including, the prompt mark,
// or the cursor row if there is no mark. Returns the absolute row of that command, or -1 with no
// rows removed.
int dropRowsToPreviousMark(Model* terminal)
{
    if (!terminal || !terminal->activeScreen())
        return -1;
    Model& t = *terminal;
    termFlushScrollLane(t);
    State& state = *t.activeScreen();
    const int h = t.scrollbackCount;
    int a = t.promptMarkRow >= 0 ? t.promptMarkRow : std::max(h + state.cursorRow, 0);
    a = std::min(a, h + t.rows);
    const int m = findPromptMarkBefore(terminal, a, RowMark::commandRow);
    if (m < 0 || m >= a)
        return -1;
    ++t.bufferRowEpoch;

    // Screen part: the screen rows from the command row (or the top) up to a.
    const int e = m >= h ? m - h : 0;
    const int f = a - h - e;
    if (f >= 1 && t.grid) {
        const Cell blank = eraseCell(state.pen);
        if (hasActivePins(t))
            notePositionsShiftedInPlace(t, e, t.rows - 1, f);
        t.grid->scrollRegion(RowIndex(e), RowIndex(t.rows - 1), f, blank);
        state.cursorRow = std::max(state.cursorRow - f, 0);
        if (t.rows - 1 - f >= 0)
            state.wrappedView[t.rows - 1 - f] = false;
    }
    // History part: the history rows from the command row on.
    if (m < h && t.lineStore) {
        const std::uint64_t oldEnd = t.lineStore->endIndex;
        t.lineStore->dropNewest(std::min(a, h) - m);
        detail::publishHistoryCount(t);
        notePositionsHistoryTailDeleted(t, oldEnd);
    }

    const int prompt = t.promptMarkRow;
    // Rows from a onwards now start at m, so a prompt mark at a lands on m itself.
    if (prompt >= a)
        t.promptMarkRow = m + (prompt - a);
    else if (prompt >= m)
        t.promptMarkRow = m;

    // Refills the screen with as many history lines as rows were scrolled away, and moves the
    // cursor down by the number pulled. It comes after the mark is renumbered because it checks
    // the mark against the new row range; f below 1 does nothing.
    pullHistoryDown(terminal, f);
    retireHistory(t);
    t.searchProjection.reset();
    redrawWhole(t);
    return m;
}

// Marks are left alone; only the line attribute and wrap state of the active screen's rows are
// reset.
void resetLiveRowMetadata(Model* terminal)
{
    if (!terminal || !terminal->activeScreen())
        return;
    State& state = *terminal->activeScreen();
    for (int row = 0; row < terminal->rows; ++row) {
        state.lineAttributeView[row] = LineAttribute::single;
        state.wrappedView[row] = false;
    }
}

// ---- user clears ---------------------------------------------------------------------------

std::uint8_t clearScreen(Model* terminal, ClearBoundary boundary, SelectionState* selection,
                         const ClearedCallback& onCleared, const ReplyCallback& reply)
{
    if (!terminal || !terminal->activeScreen() || terminal->rows <= 0)
        return 2;
    Model& t = *terminal;
    // Off the plain primary screen nothing is cleared; the program is asked to redraw instead, and
    // the result is 1.
    if (!isPlainPrimaryScreen(t)) {
        requestRedraw(reply);
        return 1;
    }
    State& state = *t.activeScreen();
    const int cursor = state.cursorRow;
    int target = cursor;
    // The prompt is the target only while it is on the screen; if it has scrolled into history the
    // cursor row is used.
    if (boundary == ClearBoundary::prompt && t.promptMarkRow >= 0 && t.promptMarkRow - t.scrollbackCount >= 0)
        target = t.promptMarkRow - t.scrollbackCount;
    // The rows above the target are scrolled away. With 100 history lines, the prompt at 108 and
    // the cursor in row 10, c is 8 and the cursor ends in row 2. A target in row 0 leaves nothing
    // to scroll and returns 2.
    const int c = std::clamp(target, 0, state.marginBottom);
    if (c < 1)
        return 2;

    termFlushScrollLane(t);
    scrollRegionUp(t, c);
    state.cursorRow = std::max(0, cursor - c);
    ++t.bufferRowEpoch;
    dropSelection(selection, onCleared);
    return 0;
}

void clearBuffer(Model* terminal, SelectionState* selection, const ClearedCallback& onCleared,
                 const ReplyCallback& reply)
{
    if (terminal && isPlainPrimaryScreen(*terminal)) {
        clearBufferPreserveInput(terminal);
        finishUserClear(*terminal, selection, onCleared);
    }
    // The redraw request is sent in either case, also when the buffer was not cleared.
    requestRedraw(reply);
}

void clearScrollback(Model* terminal, SelectionState* selection, const ClearedCallback& onCleared)
{
    if (!terminal)
        return;
    dropScrollback(terminal);
    // History is dropped whichever screen is showing, but row metadata is reset only on the plain
    // primary screen.
    if (isPlainPrimaryScreen(*terminal))
        resetLiveRowMetadata(terminal);
    finishUserClear(*terminal, selection, onCleared);
}

// Returns 0 after clearing back to a mark, 1 when no mark was found and the whole buffer was
// cleared instead, and 2 when the screen is not the plain primary one. A null terminal also gives
// 1.
std::uint8_t clearToPreviousMark(Model* terminal, SelectionState* selection, const ClearedCallback& onCleared,
                                 const ReplyCallback& reply)
{
    if (!terminal)
        return 1;
    if (!isPlainPrimaryScreen(*terminal)) {
        requestRedraw(reply);
        return 2;
    }
    if (dropRowsToPreviousMark(terminal) < 0) {
        clearBuffer(terminal, selection, onCleared, reply);
        return 1;
    }
    finishUserClear(*terminal, selection, onCleared);
    return 0;
}

std::uint8_t clearToMarkOrFull(Model* terminal, int* counter)
{
    // The counter is zeroed from the cleared callback, so it keeps its value when the screen is
    // not the plain primary one and nothing is cleared.
    return clearToPreviousMark(terminal, nullptr, [counter] {
        if (counter)
            *counter = 0;
    }, {});
}

// ---- queries -------------------------------------------------------------------------------

int scrollbackCount(const Model* terminal) { return terminal ? terminal->scrollbackCount : 0; }

int scrollableRowCount(const Model* terminal)
{
    // The alternate screen reports 0 even while the primary screen's history still holds lines.
    return terminal && terminal->activeMode() == ScreenMode::primary ? terminal->scrollbackCount : 0;
}

const ScrollLine* scrollbackLine(const Model* terminal, int index)
{
    if (!terminal || !terminal->lineStore)
        return nullptr;
    return terminal->lineStore->at(index);
}

std::uint64_t scrollbackTotalAppended(const Model* terminal)
{
    return terminal && terminal->lineStore ? terminal->lineStore->appendedTotal : 0;
}

HistoryFacts historyFacts(const Model* terminal)
{
    if (!terminal)
        return {};
    // Row count, lines appended in total and the epoch together let a caller notice changes that
    // leave the count alone, such as a removal followed by as many appends.
    return {scrollableRowCount(terminal), scrollbackTotalAppended(terminal), terminal->bufferRowEpoch};
}

} // namespace Screen

// ---- the buffer clear that keeps the input line ----------------------------------------------

void clearBufferPreserveInput(Screen::Model* terminal)
{
    if (!terminal)
        return;
    Screen::Model& t = *terminal;
    termFlushScrollLane(t);
    ++t.bufferRowEpoch;

    // The part of the cursor row left of the cursor is the line being typed: it becomes row 0.
    Screen::State& screen = *t.activeScreen();
    const int kept = std::min(std::clamp(screen.cursorColumn, 0, t.columns), maximumGridColumns);
    const int row = std::clamp(screen.cursorRow, 0, t.rows - 1);
    Cell cells[maximumGridColumns];
    // The typed cells are copied out before the rows are erased. Cells the grid cannot supply
    // become default blanks, and text from the cursor rightwards is not kept.
    for (int column = 0; column < kept; ++column)
        cells[column] = t.grid ? t.grid->logicalCellValueAt(row, column).value_or(defaultBlankCell) : defaultBlankCell;
    const std::uint8_t mark = t.grid ? t.grid->rowMetaAt(row).mark : 0;
    // Compared while scrollbackCount still has its old value; once history is empty, the kept row
    // is absolute row 0.
    const bool promptOnCursorRow = t.promptMarkRow == t.scrollbackCount + row;

    if (t.lineStore)
        t.lineStore->clear();
    Screen::detail::publishHistoryCount(t);
    Screen::retireHistory(t);
    t.searchProjection.reset();
    t.promptMarkRow = promptOnCursorRow ? 0 : -1;

    Screen::disposeAllImages(t);
    screen.cursorRow = 0;
    screen.cursorColumn = 0;
    screen.pendingWrap = 0;
    if (CellGrid* grid = t.grid.get()) {
        for (int r = 0; r < t.rows; ++r) {
            grid->eraseRow(r, defaultBlankCell);
            grid->resetRowMeta(r);
        }
        grid->setRowSpan(0, 0, RowView(cells, static_cast<std::size_t>(kept)));
        // resetRowMeta has just cleared the row's metadata, so the saved mark is put back by hand.
        if (RowMeta* meta = grid->rowMeta(0))
            meta->mark = mark;
        Screen::scrubBlockDamage(t, 0, 0);
    }
    Screen::reclaimTextSizeSpecs(t);
    Screen::notePositionsScreenReplaced(t, t.activeScreenIndex ? Screen::Buffer::alternate : Screen::Buffer::primary);

    // The cursor returns to just after the kept text: five kept cells put it in column 5 of row 0.
    screen.cursorColumn = kept;
    if (const auto replaced = t.hooks->printedTextReplaced)
        replaced(t);
    Screen::redrawWhole(t);
}

void setScrollbackLimit(Screen::Model* terminal, int limit)
{
    // Only records the limit, which historyStore reads when it creates the store. A limit of 5 is
    // recorded as 24.
    if (terminal)
        terminal->scrollbackLimit = Screen::historyLimitFromSetting(limit);
}

} // namespace Halcyrune
