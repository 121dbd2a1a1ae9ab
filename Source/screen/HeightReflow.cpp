/*
 * Refits the primary screen when the number of rows changes, trading rows with the history so that
 * text is kept. reflowHeightOnly resizes the grid itself and returns the new cursor position,
 * while anchorPrimaryRowsBottom only moves rows and keeps the last row at the bottom. Both hold a
 * PrimaryActive guard while they work, send rows off the top through appendPrimaryRowToHistory and
 * bring the newest history lines back with writeHistoryLine. Lines taken back are dropped from the
 * store only after they have been copied to the screen, and the published count follows.
 */
#include "screen/ResizeDetail.h"

#include "screen/Model.h"
#include "screen/PositionMaintenance.h"
#include "screen/Scrolling.h"
#include "screen/ScrollingDetail.h"

#include <algorithm>

namespace Halcyrune::Screen {

namespace detail {

namespace {

// Blanks the primary row whichever screen the grid has active, since eraseRow is used only while
// the primary screen is the active one.
void erasePrimaryRow(CellGrid& grid, int row)
{
    if (grid.activeScreen == 0)
        grid.eraseRow(row, defaultBlankCell);
    else
        grid.eraseRowRangeInactive(row, 0, grid.columnCount - 1, defaultBlankCell);
}

// Makes the primary screen the grid's active one while rows are rewritten; the alternate screen is
// active again afterwards.
class PrimaryActive {
public:
    // Remembers whether the alternate screen was active, so the destructor switches back only if
    // this constructor switched away.
    explicit PrimaryActive(CellGrid& grid) : m_grid(grid), m_alternate(grid.activeScreen == 1)
    {
        if (m_alternate)
            m_grid.setAlternateActive(ScreenMode::primary);
    }
    ~PrimaryActive()
    {
        if (m_alternate)
            m_grid.setAlternateActive(ScreenMode::alternate);
    }
    PrimaryActive(const PrimaryActive&) = delete;
    PrimaryActive& operator=(const PrimaryActive&) = delete;

private:
    CellGrid& m_grid;
    bool m_alternate;
};

// A wrapped row counts as in use even when its cells are blank, because its text runs on into the
// next row.
bool rowInUse(CellGrid& grid, int row)
{
    if (grid.rowMetaOf(ScreenMode::primary, row).flags & RowFlag::wrapped)
        return true;
    const std::span<const Cell> cells = grid.rowCells(ScreenMode::primary, row);
    return writtenExtent(cells.data(), static_cast<int>(cells.size())) > 0;
}

// Writes history position `position` into screen row `row`.
void writeHistoryLine(Model& terminal, LineStore& store, int position, int row)
{
    const ScrollLine* line = store.at(position);
    // A position without a line or without cells still overwrites the target row with a blank one,
    // keeping what attribute, mark and wrap state the line has.
    if (!line || !line->cells) {
        writePrimaryRow(terminal, row, nullptr, 0, line ? line->lineAttribute : LineAttribute::single,
                        line ? line->mark : 0, line && line->wrapped, false);
        return;
    }
    writePrimaryRow(terminal, row, line->cells, line->length, line->lineAttribute, line->mark, line->wrapped != 0,
                    line->needsShaping != 0);
}

} // namespace

void writePrimaryRow(Model& terminal, int row, const Cell* cells, int length, LineAttribute lineAttribute,
                     std::uint8_t mark, bool wrapped, bool needsShaping)
{
    CellGrid& grid = *terminal.grid;
    if (row < 0 || row >= grid.rowCount)
        return;
    erasePrimaryRow(grid, row);
    RowMeta& meta = grid.rowMetaOf(ScreenMode::primary, row);
    // The metadata is replaced whole. A flowed-run flag is not carried over but found again from
    // the new cells by latchFlowedRow, which therefore has to come last.
    meta = RowMeta{lineAttribute, mark,
                   static_cast<std::uint8_t>((wrapped ? RowFlag::wrapped : 0) | (needsShaping ? RowFlag::needsShaping : 0)),
                   0};
    // Cells beyond the grid's width are cut off; a shorter line leaves the blanks of the erase
    // above to its right.
    length = std::min(length, grid.columnCount);
    if (cells && length > 0)
        grid.setRowSpan(ScreenMode::primary, row, 0, RowView(cells, static_cast<std::size_t>(length)));
    latchFlowedRow(terminal, ScreenMode::primary, row);
}

void emptyPrimaryRow(Model& terminal, int row)
{
    CellGrid& grid = *terminal.grid;
    if (row < 0 || row >= grid.rowCount)
        return;
    erasePrimaryRow(grid, row);
    grid.rowMetaOf(ScreenMode::primary, row) = RowMeta{};
}

void copyPrimaryRow(Model& terminal, int from, int to)
{
    CellGrid& grid = *terminal.grid;
    // writePrimaryRow erases its target before it stores the cells, so a row is never copied onto
    // itself.
    if (from == to)
        return;
    const RowMeta meta = grid.rowMetaOf(ScreenMode::primary, from);
    const std::span<const Cell> cells = grid.rowCells(ScreenMode::primary, from);
    writePrimaryRow(terminal, to, cells.data(), static_cast<int>(cells.size()), meta.lineAttribute, meta.mark,
                    (meta.flags & RowFlag::wrapped) != 0, (meta.flags & RowFlag::needsShaping) != 0);
}

void clearPrimaryWrapped(Model& terminal, int row)
{
    RowMeta& meta = terminal.grid->rowMetaOf(ScreenMode::primary, row);
    meta.flags = static_cast<std::uint8_t>(meta.flags & ~RowFlag::wrapped);
}

void appendPrimaryRowToHistory(Model& terminal, int row)
{
    CellGrid& grid = *terminal.grid;
    const RowMeta meta = grid.rowMetaOf(ScreenMode::primary, row);
    const std::span<const Cell> cells = grid.rowCells(ScreenMode::primary, row);
    const bool wrapped = (meta.flags & RowFlag::wrapped) != 0;
    // A soft-wrapped row keeps its full width: its trailing blanks are part of the line's text.
    const int length = wrapped ? static_cast<int>(cells.size()) : writtenExtent(cells.data(), static_cast<int>(cells.size()));
    // scrollbackAppend refuses a null cell pointer, so an empty row passes the default blank with
    // length 0 and still gets its history line.
    scrollbackAppend(&terminal, length > 0 ? cells.data() : &defaultBlankCell, length, meta.lineAttribute, meta.mark,
                     wrapped, (meta.flags & RowFlag::needsShaping) != 0);
}

// Keeps the rows in use together as one block and moves that block up or down. State's own cursor
// is not written; the new position goes back in the outcome, while the saved cursor is moved here.
ReflowOutcome reflowHeightOnly(Model& terminal, int rows, int columns, Modes::AnchorMode anchor)
{
    ReflowOutcome outcome;
    CellGrid& grid = *terminal.grid;
    const PrimaryActive primaryActive(grid);
    State& primary = terminal.screens[0];
    const int oldRows = grid.rowCount;
    const int cursorRow = std::clamp(primary.cursorRow, 0, oldRows - 1);

    // The rows that must stay: through the cursor and the last row below it still in use.
    int used = cursorRow + 1;
    for (int row = oldRows - 1; row > cursorRow; --row) {
        if (rowInUse(grid, row)) {
            used = row + 1;
            break;
        }
    }
    // Shrinking from 24 to 10 rows with 21 in use gives push 11: rows 0 to 10 go to history and
    // rows 11 to 20 become rows 0 to 9. Unused rows below the block are given up first, so with 8
    // in use nothing is pushed.
    const int push = rows < oldRows && used > rows ? used - rows : 0;
    // Growing from 10 to 15 rows with 8 in use and 3 history lines gives pull min(7, 3) = 3. The
    // topRow anchor pulls nothing, and the new rows stay blank below.
    const int pull = rows > oldRows && anchor != Modes::AnchorMode::topRow && rows > used
        ? std::min(rows - used, terminal.scrollbackCount)
        : 0;

    int moved = 0;
    if (push > 0) {
        // The rows are saved and moved up before the resize, while the grid still has its old
        // height. Growing needs the opposite order, because writePrimaryRow ignores rows the grid
        // does not have yet.
        for (int row = 0; row < push; ++row)
            appendPrimaryRowToHistory(terminal, row);
        for (int row = push; row < used; ++row)
            copyPrimaryRow(terminal, row, row - push);
        grid.resize(rows, columns, Modes::ReflowMode::rewrap);
        moved = -push;
    } else {
        grid.resize(rows, columns, Modes::ReflowMode::rewrap);
        if (pull > 0) {
            LineStore& store = *terminal.lineStore;
            // Bottom row first, so that no row is overwritten before it has been copied down.
            for (int row = used - 1; row >= 0; --row)
                copyPrimaryRow(terminal, row, row + pull);
            // The store's end index is read before dropNewest, as the position upkeep below is
            // given the old end.
            const std::uint64_t oldEnd = store.endIndex;
            for (int i = 0; i < pull; ++i)
                writeHistoryLine(terminal, store, store.count - pull + i, i);
            for (int row = used + pull; row < rows; ++row)
                emptyPrimaryRow(terminal, row);
            store.dropNewest(pull);
            publishHistoryCount(terminal);
            notePositionsPulledFromHistory(terminal, oldEnd);
            moved = pull;
        } else {
            for (int row = used; row < rows; ++row)
                emptyPrimaryRow(terminal, row);
        }
    }
    // The last screen row now holds the last row of the block, and no screen row follows for it to
    // wrap into.
    if (push > 0 || used + pull == rows)
        clearPrimaryWrapped(terminal, rows - 1);

    if (primary.hasSavedCursor)
        primary.savedRow = std::clamp(primary.savedRow + moved, 0, rows - 1);
    outcome.cursorRow = std::clamp(cursorRow + moved, 0, rows - 1);
    outcome.cursorColumn = std::clamp(primary.cursorColumn, 0, columns - 1);
    outcome.movedRows = moved;
    outcome.done = true;
    return outcome;
}

} // namespace detail

// Does not resize the grid: shrinking reads rows up to oldRows - 1 and growing writes rows up to
// newRows - 1, so the grid must have the larger height during the call.
void anchorPrimaryRowsBottom(Model& terminal, int oldRows, int newRows)
{
    if (!terminal.grid || oldRows == newRows)
        return;
    CellGrid& grid = *terminal.grid;
    const detail::PrimaryActive primaryActive(grid);
    const int shift = newRows - oldRows;
    if (shift < 0) {
        // From 24 to 20 rows, rows 0 to 3 go to history and row 4 moves to row 0, row 23 to row
        // 19.
        for (int row = 0; row < -shift; ++row)
            detail::appendPrimaryRowToHistory(terminal, row);
        for (int row = 0; row < newRows; ++row)
            detail::copyPrimaryRow(terminal, row - shift, row);
    } else {
        const int available = terminal.scrollbackCount;
        const int fromHistory = std::min(shift, available);
        // Growing from 20 to 24 rows with one history line gives three blanks in rows 0 to 2, the
        // history line in row 3 and the old row 0 in row 4.
        const int blanks = shift - fromHistory;
        notePositionsBlankRowsInsertedAtSeam(terminal, fromHistory, blanks);
        for (int row = oldRows - 1; row >= 0; --row)
            detail::copyPrimaryRow(terminal, row, row + shift);
        for (int row = 0; row < blanks; ++row)
            detail::emptyPrimaryRow(terminal, row);
        if (fromHistory > 0) {
            LineStore& store = *terminal.lineStore;
            const std::uint64_t oldEnd = store.endIndex;
            for (int i = 0; i < fromHistory; ++i)
                detail::writeHistoryLine(terminal, store, store.count - fromHistory + i, blanks + i);
            store.dropNewest(fromHistory);
            detail::publishHistoryCount(terminal);
            // With blank rows added above the text, line names start afresh; only when history
            // covers the whole shift are positions carried over.
            if (available < shift)
                startFreshLineNames(terminal);
            else
                notePositionsPulledFromHistory(terminal, oldEnd);
        } else {
            startFreshLineNames(terminal);
        }
    }
    detail::clearPrimaryWrapped(terminal, newRows - 1);
}

} // namespace Halcyrune::Screen
