/*
 * Rewraps the primary screen and its scrollback to a new width. Old rows are fed, history first
 * and screen second, into a ReflowState ring of new-width rows, which is then dealt back out to
 * the history and the resized grid. A deferred pass takes only the newest history lines, a
 * complete pass the whole history. The cursor is noted as an offset into the fed cells and looked
 * up afterwards by row serial, because positions shift when the ring drops its oldest rows. Sizing
 * and allocation come before the grid or history is rewritten, so a failure there leaves both in
 * their old layout.
 */
#include "screen/ResizeDetail.h"

#include "screen/Model.h"
#include "screen/PositionMaintenance.h"
#include "screen/ReflowState.h"
#include "screen/Scrolling.h"
#include "screen/ScrollingDetail.h"
#include "screen/SizedText.h"

#include <algorithm>
#include <memory>
#include <new>

namespace Halcyrune::Screen::detail {

namespace {

// The deferred pass takes the logical line still open at the end of history (whole, however long),
// then whole earlier lines while fewer than `rows` history rows are taken and the window stays within
// four screens.
int deferredWindowStart(const LineStore& store, int rows)
{
    const int count = store.count;
    int start = count;
    // An open last line continues on the screen, so the window must begin at its first row, found
    // by walking back over wrapped slots.
    if (count > 0 && store.slotAt(count - 1).wrapped) {
        start = count - 1;
        while (start > 0 && store.slotAt(start - 1).wrapped)
            --start;
    }
    const int limit = std::min(count, 4 * rows);
    while (start > 0 && count - start < rows) {
        int first = start - 1;
        while (first > 0 && store.slotAt(first - 1).wrapped)
            --first;
        // A line is taken whole or not at all. With 24 rows and a long history the limit is 96:
        // after 10 rows, a 90-row line would make 100, so the window ends before it.
        if (count - first > limit)
            break;
        start = first;
    }
    return start;
}

// Rows the rewrapped lines can take: a row of the new width holds at least width - 1 cells (a wide
// character that does not fit moves on), so each old row needs at most (length + q) / q new ones.
std::int64_t ringCapacity(const Screen::Model& terminal, const LineStore* store, int windowStart, int rows, int columns,
                          bool deferred)
{
    const int q = std::max(1, columns - 1);
    // At 80 columns q is 79: a length of 200 gives (200 + 79) / 79 = 3 rows, and an empty line
    // still gets 1.
    const auto estimate = [q](int length) { return static_cast<std::int64_t>((std::min(length, 1024) + q) / q); };
    const std::int64_t screen = static_cast<std::int64_t>(terminal.rows) * ((terminal.columns + q) / q);
    const int count = store ? store->count : 0;
    if (deferred) {
        std::int64_t sum = 0;
        for (int p = windowStart; p < count; ++p)
            sum += estimate(store->slotAt(p).length);
        return std::max<std::int64_t>(rows, sum + screen);
    }
    // Rows beyond the history limit are lost anyway: the ring drops its oldest rows once full.
    const std::int64_t limit = static_cast<std::int64_t>(terminal.scrollbackLimit) + rows;
    std::int64_t sum = 0;
    for (int p = 0; p < count && sum < limit; ++p)
        sum += estimate(store->slotAt(p).length);
    return std::clamp<std::int64_t>(sum + screen, rows, limit);
}

// The cells the rows fed can hold at most: history lines as stored, screen rows whole.
std::int64_t fedCells(const Screen::Model& terminal, const LineStore* store, int windowStart)
{
    std::int64_t cells = static_cast<std::int64_t>(terminal.rows) * terminal.columns;
    // The cut at maxRowCells matches the one in feedHistory; the arena bound holds only while both
    // agree.
    for (int p = windowStart; store && p < store->count; ++p)
        cells += std::min(store->slotAt(p).length, LineStore::maxRowCells);
    return cells;
}

// A decoded copy of a folded line may be replaced by the next decode: its cells cannot be borrowed.
bool inDecodedCopy(const LineStore& store, const Cell* cells)
{
    for (const LineStore::DecodedBlock& block : store.decoded) {
        const Cell* start = block.cells.get();
        if (start && cells >= start && cells < start + LineStore::blockCells)
            return true;
    }
    return false;
}

// Feeds slots from windowStart to the newest. previousWrapped carries over to feedScreen, so a
// line left open by the last slot is continued by the first screen row.
void feedHistory(ReflowState& state, LineStore& store, int windowStart, bool deferred, bool& previousWrapped)
{
    for (int p = windowStart; p < store.count; ++p) {
        const ScrollLine* line = &store.slotAt(p);
        const Cell* cells = store.rowCellsForReading(p, state.historyCells);
        const int stored = std::min(line->length, LineStore::maxRowCells);
        const int length = cells ? writtenExtent(cells, stored) : 0;
        const bool lineStart = !previousWrapped;
        previousWrapped = line->wrapped != 0;
        // The shortcut needs a complete one-row line with nothing pending before it. Deferred
        // passes are kept out because it can leave rows that refer to store slots, and those slots
        // are dropped right after the feed.
        if (!deferred && !line->wrapped && lineStart && !state.hasContent && !state.gathering && length <= state.width
            && !state.hasPlacedCells) {
            // A line that fits stays one row: copied without walking its cells.
            const bool prefix = state.verbatimPrefix != 0;
            // These cells sit in the shared scratch buffer that the next read is handed too, so
            // the row is noted by its slot position instead of its address.
            if (cells == state.historyCells)
                reflowReferHistoryRow(state, p, length, line->mark, line->lineAttribute, line->needsShaping != 0);
            else
                reflowCopyRow(state, cells, length, line->mark, line->lineAttribute, line->needsShaping != 0,
                              !inDecodedCopy(store, cells));
            // The flag is tested again because the call above may have cleared it. A row whose
            // unwritten tail was trimmed no longer equals the stored one and ends the verbatim
            // run.
            if (prefix && state.verbatimPrefix && length == line->length)
                ++state.verbatimRows;
            else
                state.verbatimPrefix = 0;
            continue;
        }
        state.verbatimPrefix = 0;
        reflowFeedRow(state, cells, length, line->mark, lineStart, line->lineAttribute);
        if (!line->wrapped)
            reflowFlushLogical(state);
    }
}

// Cursor position in the old grid. The row is clamped by the caller, the column is not, so
// feedScreen limits it.
struct OldCursor {
    int column = 0;
    int row = 0;
};

// Feeds the old screen rows and notes where the anchors lie. Offsets are taken before
// reflowFeedRow, while inputOffset() still stands at the start of the row.
void feedScreen(ReflowState& state, Screen::Model& terminal, Modes::AnchorMode anchor, OldCursor cursor,
                bool& previousWrapped)
{
    CellGrid& grid = *terminal.grid;
    const State& primary = terminal.screens[0];
    const int oldColumns = grid.columnCount;
    for (int row = 0; row < grid.rowCount; ++row) {
        const std::span<const Cell> cells = grid.rowCells(ScreenMode::primary, row);
        const RowMeta meta = grid.rowMetaOf(ScreenMode::primary, row);
        const bool wrapped = (meta.flags & RowFlag::wrapped) != 0;
        int length = writtenExtent(cells.data(), std::min(oldColumns, static_cast<int>(cells.size())));
        // The cursor's and the saved cursor's cells stay part of their lines, so that they are found.
        if (row == cursor.row) {
            // A cursor at column 5 of an empty row makes the length 6 and the offset 5 past the
            // row's start. At column 80 of 80 the length stays 80 and the offset points just past
            // the last cell.
            length = std::max(length, std::min(cursor.column + 1, oldColumns));
            state.cursor.offset = state.inputOffset() + std::clamp(cursor.column, 0, oldColumns);
        }
        if (anchor == Modes::AnchorMode::topRow) {
            if (row == 0)
                state.topAnchor.offset = state.inputOffset();
            if (primary.hasSavedCursor && row == primary.savedRow) {
                length = std::max(length, std::min(primary.savedColumn + 1, oldColumns));
                state.savedAnchor.offset = state.inputOffset() + std::clamp(primary.savedColumn, 0, oldColumns);
            }
        }
        reflowFeedRow(state, cells.data(), length, meta.mark, !previousWrapped, meta.lineAttribute);
        if (!wrapped)
            reflowFlushLogical(state);
        previousWrapped = wrapped;
    }
    // A wrapped bottom row leaves its line open with no further row to close it.
    if (state.hasContent || state.gathering || previousWrapped)
        reflowFlushLogical(state);
}

// Empty rows after the last line go, except those the cursor or the saved cursor stand on.
void dropTrailingEmptyRows(ReflowState& state)
{
    // One row always remains, even if it is empty. Serials are compared because the anchors hold
    // serials, not ring positions.
    while (state.count > 1) {
        const int last = state.count - 1;
        const ReflowRow& row = state.rowAt(last);
        const std::int64_t serial = state.serialAt(last);
        if (row.length != 0 || row.wrapped || serial == state.cursor.row || serial == state.savedAnchor.row)
            break;
        --state.count;
    }
}

void appendRingRow(Screen::Model& terminal, const ReflowRow& row)
{
    scrollbackAppend(&terminal, row.length > 0 ? rowCells(row) : &defaultBlankCell, row.length, row.lineAttribute,
                     row.mark, row.wrapped != 0, row.length > 0 && row.needsShaping != 0);
}

// The complete pass rewrites the history, unless it already holds exactly the rows it would get.
void rewriteHistory(Screen::Model& terminal, ReflowState& state, int historyRows)
{
    LineStore* store = terminal.lineStore.get();
    // Equal counts alone are not enough: every one of those rows must also have come through the
    // verbatim run from the oldest slot on.
    if (store && store->count == historyRows && state.verbatimRows >= historyRows)
        return;
    if (!store && historyRows == 0)
        return;
    // Rows may still refer to cells in the store, so they get their own copies before clear()
    // below. The numbering and continuity are read before it for the same reason.
    materializeBorrowedRows(state);
    std::uint64_t first = terminal.lineNumberBase;
    LineStore::LineContinuity continuity = LineStore::LineContinuity::starts;
    if (store) {
        first = store->firstNumber;
        continuity = store->frontContinues;
        store->clear();
    }
    // If rows were dropped, the low bit tells whether the last of them was wrapped. If so, the
    // oldest kept row is the middle of a line whose start is gone.
    if (state.lastDroppedWrapped & 0x100)
        continuity = (state.lastDroppedWrapped & 1) ? LineStore::LineContinuity::continues
                                                    : LineStore::LineContinuity::starts;
    store = historyStore(terminal);
    if (!store)
        return;
    // Numbers stay with their lines: if the first was 100 and 7 lines were dropped, the history
    // restarts at 107.
    store->restartNumbering(first + static_cast<std::uint64_t>(state.droppedLines), continuity);
    for (int position = 0; position < historyRows; ++position)
        appendRingRow(terminal, state.rowAt(position));
    publishHistoryCount(terminal);
}

} // namespace

// Trims only the unwritten tail; gaps before the last written cell still count. The result is 0
// for a row with nothing written.
int writtenExtent(const Cell* cells, int length)
{
    while (length > 0 && isUnwrittenCell(cells[length - 1]))
        --length;
    return length;
}

// Runs the whole pass and returns the new cursor position in the outcome instead of storing it.
// `done` is set only at the end, so the early returns leave it unset. Expects at least one row in
// the old and new grids.
ReflowOutcome reflowWidth(Screen::Model& terminal, int rows, int columns, Modes::AnchorMode anchor, bool deferred)
{
    ReflowOutcome outcome;
    CellGrid& grid = *terminal.grid;
    State& primary = terminal.screens[0];
    LineStore* store = terminal.lineStore.get();
    const int oldRows = grid.rowCount;
    const OldCursor cursor{primary.cursorColumn, std::clamp(primary.cursorRow, 0, oldRows - 1)};
    const int windowStart = deferred && store ? deferredWindowStart(*store, rows) : 0;

    std::unique_ptr<ReflowState> owned(new (std::nothrow) ReflowState);
    if (!owned)
        return outcome;
    ReflowState& state = *owned;
    state.terminal = &terminal;
    // Re-laid runs need slots of their own.
    if (terminal.textSizes.slotsInUse() == TextSizeTable::slotCount)
        reclaimTextSizeSpecs(terminal);
    reflowNoteTextSizes(state);
    std::int64_t ring = ringCapacity(terminal, store, windowStart, rows, columns, deferred);
    // Re-laid proportional runs may take more rows than their cells suggest; a deferred pass must not
    // lose the history lines it took out.
    if (deferred && state.hasProportional)
        ring *= 2;
    // Checked after the doubling and still in 64 bits, because the count is narrowed to int for
    // allocate().
    if (ring > INT32_MAX)
        return outcome;
    // Without proportional runs no line grows, so the arena never needs more than the cells fed.
    std::int64_t arena = (ring + 1) * columns;
    if (!state.hasProportional)
        arena = std::min(arena, fedCells(terminal, store, windowStart) + columns);
    if (!state.allocate(static_cast<int>(ring), columns, arena))
        return outcome;

    PositionReflow positions;
    // Paired with finishPositionReflow at the end; there must be no return between the two.
    beginPositionReflow(terminal, positions);
    const bool alternateActive = terminal.activeMode() == ScreenMode::alternate;
    if (alternateActive)
        grid.setAlternateActive(ScreenMode::primary);

    bool previousWrapped = false;
    if (store) {
        feedHistory(state, *store, windowStart, deferred, previousWrapped);
        if (deferred) {
            // From here until the rows are appended again, the reflow state holds the lines taken
            // out.
            store->dropNewest(store->count - windowStart);
            publishHistoryCount(terminal);
        }
    }
    feedScreen(state, terminal, anchor, cursor, previousWrapped);

    // A cursor whose offset was never reached goes to the last row. This must precede the
    // trimming, which spares the cursor's row by its serial.
    if (state.cursor.pending()) {
        state.cursor.row = state.serialAt(state.count - 1);
        state.cursor.column = std::min(state.rowAt(state.count - 1).length, columns - 1);
    }
    dropTrailingEmptyRows(state);
    // The old rows must all be fed by now, as this ends the old geometry.
    grid.resize(rows, columns, Modes::ReflowMode::rewrap);

    // By default the newest rows fill the screen: 30 rows on a 24-row screen put 6 into history.
    int screenRows = std::min(state.count, rows);
    int firstScreen = state.count - screenRows;
    if (anchor == Modes::AnchorMode::topRow) {
        const int top = state.positionOf(state.topAnchor.row);
        // The old top row stays on top only if everything from it down fits. With 30 rows and 24
        // on screen, top 10 leaves 20 rows and is used; top 3 leaves 27 and is not. Trimming may
        // have removed the anchor's row, hence the lower bound.
        if (top >= 0 && state.count - top >= 1 && state.count - top <= rows) {
            firstScreen = top;
            screenRows = state.count - top;
        }
    }

    if (deferred) {
        for (int position = 0; position < firstScreen; ++position)
            appendRingRow(terminal, state.rowAt(position));
        publishHistoryCount(terminal);
    } else {
        rewriteHistory(terminal, state, firstScreen);
    }

    // rewriteHistory can return before its own call, and the deferred branch makes none.
    materializeBorrowedRows(state, firstScreen, firstScreen + screenRows);
    for (int row = 0; row < screenRows; ++row) {
        const ReflowRow& source = state.rowAt(firstScreen + row);
        writePrimaryRow(terminal, row, rowCells(source), source.length, source.lineAttribute, source.mark,
                        source.wrapped != 0, source.needsShaping != 0);
    }
    for (int row = screenRows; row < rows; ++row)
        emptyPrimaryRow(terminal, row);
    if (screenRows == rows)
        clearPrimaryWrapped(terminal, rows - 1);

    const int cursorPosition = state.positionOf(state.cursor.row);
    // Position 20 with firstScreen 6 gives row 14. A cursor now in history goes to the top left,
    // and one whose row left the ring goes to the last filled row.
    if (cursorPosition >= firstScreen) {
        outcome.cursorRow = cursorPosition - firstScreen;
        outcome.cursorColumn = state.cursor.column;
    } else if (cursorPosition >= 0) {
        outcome.cursorRow = 0;
        outcome.cursorColumn = 0;
    } else {
        outcome.cursorRow = std::max(screenRows - 1, 0);
        outcome.cursorColumn = 0;
    }
    outcome.cursorRow = std::clamp(outcome.cursorRow, 0, rows - 1);
    outcome.cursorColumn = std::clamp(outcome.cursorColumn, 0, columns - 1);

    const int savedPosition = state.positionOf(state.savedAnchor.row);
    // A saved position that moved into history gives a negative difference, clamped to row 0,
    // column 0. If it has no row in the ring, a complete pass still moves it along when it
    // coincided with the cursor.
    if (savedPosition >= 0) {
        primary.savedRow = std::clamp(savedPosition - firstScreen, 0, rows - 1);
        primary.savedColumn = savedPosition >= firstScreen ? state.savedAnchor.column : 0;
    } else if (!deferred && primary.hasSavedCursor && primary.savedColumn == primary.cursorColumn
               && primary.savedRow == primary.cursorRow) {
        primary.savedRow = outcome.cursorRow;
        primary.savedColumn = outcome.cursorColumn;
    }

    // `state` refers into this object and must not be used below.
    owned.reset();
    if (alternateActive)
        grid.setAlternateActive(ScreenMode::alternate);
    finishPositionReflow(terminal, positions);
    outcome.done = true;
    return outcome;
}

} // namespace Halcyrune::Screen::detail
