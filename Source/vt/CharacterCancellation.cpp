/*
 * Lets the last graphic character be taken back, with the cells it overwrote, the scroll its wrap
 * caused and the cursor state before it. beginGraphicCancellation starts a fresh record; while
 * that is armed, captureGraphicCells and cancellableWrapLinefeed log the old contents before they
 * change. cancelPreviousGraphic plays the log backwards, once. In the record, armed means that
 * captures are still accepted and valid means that an undo is still possible; a capture that runs
 * out of room clears both. Drawing itself goes on regardless, only without an undo.
 */
#include "vt/CharacterCancellation.h"

#include "screen/LineStore.h"
#include "screen/PositionMaintenance.h"
#include "vt/CursorMovement.h"
#include "vt/Parser.h"
#include "vt/StatusLine.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace Halcyrune::VT {

namespace {

using Record = Terminal::GraphicCancellation;
using Operation = Record::Operation;
using OperationKind = Record::OperationKind;

// Room for count more elements, growing to at least double so that captures character after
// character settle on one block.
template <typename T>
StorageResult<void> reserveMore(FallibleVector<T>& vector, std::uint64_t count, std::uint64_t limit)
{
    const std::uint64_t wanted = vector.size() + count;
    if (wanted > limit)
        return storageFailure(StorageError::sizeLimit);
    if (wanted <= vector.capacity())
        return {};
    // With 80 elements in a capacity of 80, one more asks for 160, unless the limit is lower.
    return vector.tryReserve(std::min(limit, std::max(wanted, vector.capacity() * 2)));
}

// Null when there is no record, it is disarmed or the terminal has no grid, so callers can treat
// all three as nothing to log.
Record* armedRecord(Terminal& terminal)
{
    Record* record = terminal.graphicCancellation.get();
    return record && record->armed && terminal.grid ? record : nullptr;
}

// A failed capture leaves nothing that could be undone correctly.
void dropSnapshot(Record& record)
{
    record.valid = false;
    record.armed = false;
}

void appendRowMeta(Record& record, const Terminal& terminal, std::int32_t row)
{
    // Reserved by the caller.
    (void) record.rowMeta.tryPushBack(terminal.grid->rowMetaAt(row));
}

void appendRowCells(Record& record, const Terminal& terminal, std::int32_t row, std::int32_t first, std::int32_t last)
{
    const CellGrid& grid = *terminal.grid;
    // The pushes ignore their results because the caller has already reserved the room. In a
    // status line record the row is not used, and a grid column without a cell is logged as a
    // blank.
    for (std::int32_t column = first; column <= last; ++column) {
        const Cell cell = record.statusLine ? *Rendering::statusCellAt(terminal, column)
                                            : grid.logicalCellValueAt(row, column).value_or(defaultBlankCell);
        (void) record.cells.tryPushBack(cell);
    }
}

bool cursorInsideLeftRightMargins(const Terminal& terminal)
{
    const Screen::State& state = *terminal.activeScreen();
    return !terminal.leftRightMarginMode
        || (state.cursorColumn >= state.marginLeft && state.cursorColumn <= state.marginRight);
}

bool scrollSpansFullWidth(const Terminal& terminal)
{
    const Screen::State& state = *terminal.activeScreen();
    // Margins that are switched on but reach from the first to the last column still count as full
    // width.
    return !terminal.leftRightMarginMode
        || (cursorInsideLeftRightMargins(terminal) && state.marginLeft == 0 && state.marginRight == terminal.columns - 1);
}

// The history's oldest line, about to be evicted by the scroll, kept in the record. False when it
// cannot be kept.
bool saveOldestHistoryLine(Record& record, Operation& operation, Screen::LineStore& store)
{
    const Screen::ScrollLine* line = store.at(0);
    if (!line)
        return false;
    const std::int32_t length = line->cells ? std::clamp(line->length, 0, Screen::LineStore::maxRowCells) : 0;
    // Only the cell storage can grow here, so the operation reference stays good. The cells are
    // found again by index, since a later capture may move the block.
    if (!reserveMore(record.cells, static_cast<std::uint64_t>(length), Record::cellLimit))
        return false;
    operation.evictedSaved = true;
    operation.evictedLength = length;
    operation.evictedCellIndex = static_cast<std::int32_t>(record.cells.size());
    operation.evictedAttribute = line->lineAttribute;
    operation.evictedMark = line->mark;
    // Bit 0 is wrapped and bit 1 is needsShaping; undoHistory unpacks them the same way.
    operation.evictedFlags = static_cast<std::uint8_t>((line->wrapped ? 1 : 0) | (line->needsShaping ? 2 : 0));
    for (std::int32_t column = 0; column < length; ++column)
        (void) record.cells.tryPushBack(line->cells[column]);
    return true;
}

// The wrap's line feed scrolls the whole width of the region: the top row and the row words are
// kept, with what the history gains or loses when the region is the primary screen.
void recordFullWidthScroll(Terminal& terminal, Record& record)
{
    const Screen::State& state = *terminal.activeScreen();
    const std::int32_t top = state.marginTop;
    const std::int32_t bottom = state.marginBottom;
    const std::uint64_t words = static_cast<std::uint64_t>(bottom - top + 1);
    // Everything is reserved before anything is logged: for rows 0 to 23 of 80 columns that is 80
    // cells and 24 row words. Only the top row's cells are needed, as the others survive the
    // scroll one row higher. If the room is refused the line feed still happens.
    if (!reserveGraphicCapture(record, static_cast<std::uint64_t>(terminal.columns), words)) {
        dropSnapshot(record);
        linefeed(terminal);
        return;
    }
    Operation& operation = **record.operations.tryEmplaceBack();
    operation.kind = OperationKind::scrollUp;
    operation.row = top;
    operation.bottom = bottom;
    operation.count = terminal.columns;
    operation.cellIndex = static_cast<std::int32_t>(record.cells.size());
    operation.metaIndex = static_cast<std::int32_t>(record.rowMeta.size());
    appendRowCells(record, terminal, top, 0, terminal.columns - 1);
    for (std::int32_t row = top; row <= bottom; ++row)
        appendRowMeta(record, terminal, row);

    Screen::LineStore* store = terminal.lineStore.get();
    // Only a scroll of the whole primary screen is treated as adding to the history.
    const bool feedsHistory = record.screen == 0 && top == 0 && bottom == terminal.rows - 1;
    if (feedsHistory && store) {
        operation.historyFront = store->firstNumber;
        operation.historyContinuity = static_cast<std::uint8_t>(store->frontContinues);
        // A full history loses its oldest line to the scroll, so the line is copied now. If that
        // fails, the half-filled operation is removed before the record is dropped.
        if (store->count > 0 && store->count == store->capacity && !saveOldestHistoryLine(record, operation, *store)) {
            record.operations.pop_back();
            dropSnapshot(record);
            linefeed(terminal);
            return;
        }
    }
    // A history the scroll creates counts from nothing.
    const std::uint64_t appendedBefore = store ? store->appendedTotal : 0;
    // The operation is written to again after this call, so the line feed must not add to the
    // record's operations, which could move them.
    linefeed(terminal);
    const Screen::LineStore* after = terminal.lineStore.get();
    // The running total is compared and not the line count, because a full history gains one line,
    // loses one and keeps its count.
    operation.historyAdded = feedsHistory && after && after->appendedTotal != appendedBefore;
}

// Takes the lines that the character's scrolls added back out of the history and returns the
// evicted ones to its front. It sets stop when the history no longer matches the log or storage
// fails, and the caller then gives up the rest of the undo.
void undoHistory(Terminal& terminal, const Record& record, bool& stop)
{
    int added = 0;
    int evicted = 0;
    const Operation* firstAdding = nullptr;
    for (const Operation& operation : record.operations) {
        if (operation.kind != OperationKind::scrollUp)
            continue;
        if (operation.historyAdded) {
            ++added;
            if (!firstAdding)
                firstAdding = &operation;
        }
        if (operation.evictedSaved)
            ++evicted;
    }
    Screen::LineStore* store = terminal.lineStore.get();
    if (added == 0 || !store)
        return;
    // The size the history had before the character. A full history of 1000 with one line added
    // and one evicted gives 1000, so one is restored and one dropped; 11 lines with one added and
    // none evicted give 10, so one is only dropped. A negative result means lines have gone since.
    const int available = store->count + evicted - added;
    if (available < 0) {
        stop = true;
        return;
    }
    const int restoring = std::min(evicted, available);
    const int dropping = std::min(store->count, added);
    if (restoring > 0) {
        // The lines evicted last lie next to the history that is left.
        FallibleVector<Screen::ScrollLine> rows;
        if (!rows.tryResize(static_cast<std::uint64_t>(restoring))) {
            stop = true;
            return;
        }
        // If only some evicted lines fit, the earliest are passed over: with 3 evicted and 2
        // restored, skip starts at 1. It counts down only for operations that saved a line.
        int skip = evicted - restoring;
        int at = 0;
        for (const Operation& operation : record.operations) {
            if (operation.kind != OperationKind::scrollUp || !operation.evictedSaved || skip-- > 0)
                continue;
            Screen::ScrollLine& line = rows[static_cast<std::uint64_t>(at++)];
            line = {};
            line.length = operation.evictedLength;
            // The rows borrow the record's cells and do not own them, so the record must stay
            // unchanged until prepend returns. The const_cast is there because the cells member is
            // not a pointer to const.
            line.cells = operation.evictedLength > 0 ? const_cast<Cell*>(record.cells.data() + operation.evictedCellIndex) : nullptr;
            line.lineAttribute = operation.evictedAttribute;
            line.mark = operation.evictedMark;
            line.wrapped = operation.evictedFlags & 1;
            line.needsShaping = (operation.evictedFlags >> 1) & 1;
        }
        // The first adding scroll saw the history before any change, so its front number and
        // continuity are the ones to return to.
        const Screen::LineStore::FrontLine front {
            firstAdding->historyFront, static_cast<Screen::LineStore::LineContinuity>(firstAdding->historyContinuity)};
        if (!store->prepend(std::span<const Screen::ScrollLine>(rows.data(), rows.size()), front, dropping)) {
            stop = true;
            return;
        }
    } else {
        store->dropNewest(dropping);
    }
    // The release store comes after the history is changed, so a thread that reads this count with
    // acquire also sees those changes.
    std::atomic_ref<std::int32_t>(terminal.scrollbackCount).store(store->count, std::memory_order_release);
    ++terminal.bufferRowEpoch;
    if (restoring > 0) {
        // Read before retireHistory, so that the numbering restarts with the continuity that held
        // after the prepend.
        const Screen::LineStore::LineContinuity continuity = store->frontContinues;
        Screen::retireHistory(terminal);
        store->restartNumbering(terminal.lineNumberBase, continuity);
    }
}

void undoOperation(Terminal& terminal, const Record& record, const Operation& operation)
{
    CellGrid& grid = *terminal.grid;
    if (operation.kind == OperationKind::scrollUp) {
        // Moves the region down by one row, the reverse of the line feed, which opens the top row.
        // The row words are then written back for the whole region, and the code shared with plain
        // cell captures below fills in the top row.
        grid.scrollRegion(RowIndex(operation.row), RowIndex(operation.bottom), -1, defaultBlankCell);
        for (std::int32_t row = operation.row; row <= operation.bottom; ++row)
            *grid.rowMeta(row) = record.rowMeta[static_cast<std::uint64_t>(operation.metaIndex + row - operation.row)];
    }
    const Cell* saved = record.cells.data() + operation.cellIndex;
    if (operation.statusRow) {
        if (Cell* cells = Rendering::ensureStatusRow(terminal)) {
            // The count is cut at the end of the status row, and the max keeps a start beyond that
            // end from giving a negative count.
            const std::int32_t count = std::min(operation.count, Rendering::statusRowCellCount - operation.firstColumn);
            std::copy_n(saved, std::max(count, 0), cells + operation.firstColumn);
        }
        return;
    }
    grid.setRowSpan(operation.row, operation.firstColumn, RowView(saved, static_cast<std::size_t>(operation.count)));
    *grid.rowMeta(operation.row) = record.rowMeta[static_cast<std::uint64_t>(operation.metaIndex)];
}

// The saved rows and columns only make sense on the same screen, at the same size and with the
// same status line state. The last graphic must also still be a character.
bool snapshotStillApplies(const Terminal& terminal, const Record& record)
{
    return record.valid && terminal.lastGraphicKind == RepeatKind::character && terminal.grid && record.rows == terminal.rows
        && record.columns == terminal.columns && record.screen == terminal.activeScreenIndex
        && record.statusLine == terminal.statusLineActive;
}

} // namespace

StorageResult<void> reserveGraphicCapture(Terminal::GraphicCancellation& record, std::uint64_t cells, std::uint64_t words)
{
    // Checking the counts against their limits first keeps the additions in reserveMore from
    // wrapping around.
    if (cells > Record::cellLimit || words > Record::rowMetaLimit)
        return storageFailure(StorageError::sizeLimit);
    // Success guarantees room for one operation and the given cells and row words, so the pushes
    // that follow cannot fail. Growing may move the operations, so a reference to an earlier one
    // must not be kept across this call.
    if (auto reserved = reserveMore(record.operations, 1, Record::operationLimit); !reserved)
        return reserved;
    if (auto reserved = reserveMore(record.cells, cells, Record::cellLimit); !reserved)
        return reserved;
    return reserveMore(record.rowMeta, words, Record::rowMetaLimit);
}

// Must run before the character changes anything, because it copies the cursor, shift and repeat
// state as it stands. It returns the current cluster length on every path, even when no record
// could be allocated.
std::int32_t beginGraphicCancellation(Terminal& terminal)
{
    if (!terminal.graphicCancellation)
        terminal.graphicCancellation.reset(new (std::nothrow) Terminal::GraphicCancellation);
    Record* record = terminal.graphicCancellation.get();
    if (!record)
        return terminal.clusterLength;
    // Without a grid there is nothing to restore, so the record starts neither valid nor armed.
    const bool live = terminal.grid != nullptr;
    record->valid = live;
    record->armed = live;
    record->cells.clear();
    record->rowMeta.clear();
    record->operations.clear();
    const Screen::State& state = *terminal.activeScreen();
    record->screen = terminal.activeScreenIndex;
    record->statusLine = terminal.statusLineActive;
    record->pendingWrap = state.pendingWrap;
    record->rows = terminal.rows;
    record->columns = terminal.columns;
    record->cursorColumn = terminal.statusLineActive ? terminal.statusColumn : state.cursorColumn;
    record->cursorRow = state.cursorRow;
    record->singleShift = terminal.singleShift;
    record->triggerRow = terminal.lastTriggerRow;
    record->repeatRecord = terminal.repeatRecord();
    record->alignedTabFlag = terminal.alignedTabPending;
    record->alignedTabCharacter = false;
    record->lastCell = terminal.lastCellRecord();
    return terminal.clusterLength;
}

void captureGraphicCells(Terminal& terminal, std::int32_t row, std::int32_t firstColumn, std::int32_t lastColumn)
{
    Record* record = armedRecord(terminal);
    if (!record || row < 0 || row >= terminal.rows || terminal.columns <= 0)
        return;
    const std::int32_t first = std::clamp(firstColumn, 0, terminal.columns - 1);
    // Clamping to first keeps at least one cell in the capture. With 80 columns, a request for 78
    // to 81 logs 78 and 79, a count of 2.
    const std::int32_t last = std::clamp(lastColumn, first, terminal.columns - 1);
    const std::int32_t count = last - first + 1;
    if (!reserveGraphicCapture(*record, static_cast<std::uint64_t>(count), 1)) {
        dropSnapshot(*record);
        return;
    }
    Operation& operation = **record->operations.tryEmplaceBack();
    operation.kind = OperationKind::cells;
    operation.statusRow = record->statusLine;
    operation.row = row;
    operation.firstColumn = first;
    operation.count = count;
    // Both indexes are taken before the appends, so they name the first cell and the row word this
    // operation owns.
    operation.cellIndex = static_cast<std::int32_t>(record->cells.size());
    operation.metaIndex = static_cast<std::int32_t>(record->rowMeta.size());
    appendRowMeta(*record, terminal, row);
    appendRowCells(*record, terminal, row, first, last);
}

void cancellableWrapLinefeed(Terminal& terminal)
{
    Record* record = armedRecord(terminal);
    if (!record) {
        linefeed(terminal);
        return;
    }
    // Pending output has to reach the grid before the rows are copied, or the log would miss it.
    flushPendingLanes(terminal);
    const Screen::State& state = *terminal.activeScreen();
    const std::int32_t row = state.cursorRow;
    // Above the bottom margin nothing scrolls, so the cursor's row is enough. At the margin, what
    // has to be saved depends on how much of the width moves.
    if (row != state.marginBottom) {
        // Its wrapped flag is about to change.
        captureGraphicCells(terminal, row, 0, terminal.columns - 1);
    } else if (scrollSpansFullWidth(terminal)) {
        recordFullWidthScroll(terminal, *record);
        return;
    } else if (cursorInsideLeftRightMargins(terminal)) {
        // A scroll between side margins moves only part of each row, so every row of the region is
        // saved whole. If one capture fails the record is disarmed, and the remaining calls return
        // at once.
        for (std::int32_t band = state.marginTop; band <= state.marginBottom; ++band)
            captureGraphicCells(terminal, band, 0, terminal.columns - 1);
    } else {
        captureGraphicCells(terminal, row, 0, terminal.columns - 1);
    }
    linefeed(terminal);
}

void cancelPreviousGraphic(Terminal& terminal)
{
    Record* record = terminal.graphicCancellation.get();
    if (!record || !snapshotStillApplies(terminal, *record))
        return;
    // Cleared before the work starts, so a second cancel finds nothing to undo, even if this one
    // stops early.
    record->valid = false;
    record->armed = false;
    flushPendingLanes(terminal);

    bool stop = false;
    // The history goes first because it can refuse; the function then returns before any saved row
    // or the cursor is put back.
    undoHistory(terminal, *record, stop);
    if (stop)
        return;
    const bool scrolled = std::any_of(record->operations.begin(), record->operations.end(),
                                      [](const Operation& operation) { return operation.kind == OperationKind::scrollUp; });
    // Undoing a scroll puts different lines on the rows, so positions and line names tied to the
    // old arrangement are given up.
    if (scrolled) {
        Screen::forgetPositions(terminal, terminal.activeMode());
        Screen::startFreshLineNames(terminal);
    }
    // Newest first, since each operation holds what was there just before it. If two cover the
    // same row, the older contents must be written last.
    for (std::uint64_t i = record->operations.size(); i > 0; --i)
        undoOperation(terminal, *record, record->operations[i - 1]);

    Screen::State& state = *terminal.activeScreen();
    // A character on the status line moved only the status column, so the main cursor is left
    // alone.
    if (record->statusLine) {
        terminal.statusColumn = record->cursorColumn;
    } else {
        state.cursorColumn = record->cursorColumn;
        state.cursorRow = record->cursorRow;
        state.pendingWrap = record->pendingWrap;
    }
    terminal.singleShift = record->singleShift;
    terminal.lastTriggerRow = record->triggerRow;
    terminal.repeatRecord() = record->repeatRecord;
    terminal.lastCellRecord() = record->lastCell;
    terminal.alignedTabPending = record->alignedTabFlag;
    // The character also went into the scratch terminal, which keeps a record of its own and
    // undoes it there.
    if (record->alignedTabCharacter && terminal.alignedScratch)
        cancelPreviousGraphic(*terminal.alignedScratch);
    terminal.grid->requestFullRedraw();
    terminal.grid->invalidateShadow();
}

void escapeH_cch(Terminal& terminal, std::uint8_t)
{
    cancelPreviousGraphic(terminal);
}

// Marks the current character as one that also went to the scratch terminal, so that cancelling it
// reaches there too. Without an armed record this does nothing.
void noteAlignedTabCharacter(Terminal& terminal)
{
    if (Record* record = armedRecord(terminal))
        record->alignedTabCharacter = true;
}

// Stops further captures but leaves valid alone, so the character already logged can still be
// cancelled.
void disarmGraphicCancellation(Terminal& terminal)
{
    if (terminal.graphicCancellation)
        terminal.graphicCancellation->armed = false;
}

bool graphicCancellationArmed(const Terminal& terminal)
{
    return terminal.graphicCancellation && terminal.graphicCancellation->armed;
}

// Replaces the shift that beginGraphicCancellation saved, and so the one a cancel puts back. It
// applies to a disarmed record as well.
void noteGraphicSingleShift(Terminal& terminal, std::int32_t singleShift)
{
    if (terminal.graphicCancellation)
        terminal.graphicCancellation->singleShift = singleShift;
}

} // namespace Halcyrune::VT
