/*
 * Feeds rows into the scrollback store and keeps the published line count in step with it. The
 * append functions get the store from historyStore, which creates it on first use, add the lines
 * and then call publishHistoryCount. Grid rows are stored as compact ASCII where the grid offers
 * it and as cells otherwise. latchFlowedRow and historyLimitFromSetting stand apart: one flags
 * rows that hold proportional text, the other turns a setting into a line limit.
 */
#include "screen/Scrolling.h"
#include "screen/ScrollingDetail.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace Halcyrune::Screen {

// Returns null when the store object cannot be allocated; the append functions then drop the row,
// and a later call tries again.
LineStore* detail::historyStore(Model& terminal)
{
    if (!terminal.lineStore) {
        terminal.lineStore.reset(new (std::nothrow) LineStore);
        if (!terminal.lineStore)
            return nullptr;
        terminal.lineStore->compactRows = 1;
        // The limit is read here, when the store is created, and the capacity that results is
        // copied to the terminal.
        terminal.lineStore->init(terminal.scrollbackLimit);
        terminal.lineStore->restartNumbering(terminal.lineNumberBase, LineStore::LineContinuity::starts);
        terminal.lineStoreCapacity = terminal.lineStore->capacity;
    }
    return terminal.lineStore.get();
}

void detail::publishHistoryCount(Model& terminal)
{
    const std::int32_t count = terminal.lineStore ? terminal.lineStore->count : 0;
    // The release store comes after the lines are written, so a thread that reads the new count
    // with acquire also sees those lines.
    std::atomic_ref<std::int32_t>(terminal.scrollbackCount).store(count, std::memory_order_release);
}

void detail::appendPlainRows(Model& terminal, std::span<const std::span<const std::uint8_t>> rows)
{
    LineStore* store = historyStore(terminal);
    if (!store)
        return;
    std::size_t done = 0;
    while (done < rows.size()) {
        // The bulk call may take fewer rows than offered, even none. The next row is then added
        // singly, so each pass moves forward by at least one row.
        done += store->appendPlainRowsInPlace(rows.subspan(done));
        if (done < rows.size()) {
            const std::span<const std::uint8_t> text = rows[done++];
            store->appendDefaultASCII(text, static_cast<int>(text.size()), LineAttribute::single, 0, false, false);
        }
    }
    publishHistoryCount(terminal);
}

namespace {

// A soft-wrapped row keeps its full width: its trailing blanks are part of the line's text.
int historyLength(const CellGrid& grid, int row, bool wrapped)
{
    return wrapped ? grid.columnCount : std::clamp(grid.rowContentWidth(row), 0, grid.columnCount);
}

} // namespace

// Same result as calling scrollbackAppendGridRow once per copy, but rows with no content go in
// with one store call. A wrapped row has the full grid width as its length, so it takes the loop.
void scrollbackAppendGridRowCopies(Model& terminal, int row, std::int64_t copies)
{
    if (copies < 1 || row < 0 || !terminal.grid || row >= terminal.grid->rowCount)
        return;
    CellGrid& grid = *terminal.grid;
    const RowMeta meta = grid.rowMetaOf(detail::activeMode(terminal), row);
    const bool wrapped = (meta.flags & RowFlag::wrapped) != 0;
    LineStore* store = detail::historyStore(terminal);
    if (!store || historyLength(grid, row, wrapped) > 0) {
        for (std::int64_t done = 0; done < copies; ++done)
            scrollbackAppendGridRow(terminal, row);
        return;
    }
    store->appendEmptyRows(copies, meta.lineAttribute, meta.mark, wrapped, (meta.flags & RowFlag::needsShaping) != 0);
    detail::publishHistoryCount(terminal);
}

void scrollbackAppendGridRow(Model& terminal, int row)
{
    if (row < 0 || !terminal.grid || row >= terminal.grid->rowCount)
        return;
    CellGrid& grid = *terminal.grid;
    const RowMeta meta = grid.rowMetaOf(detail::activeMode(terminal), row);
    const bool wrapped = (meta.flags & RowFlag::wrapped) != 0;
    const bool needsShaping = (meta.flags & RowFlag::needsShaping) != 0;
    const int length = historyLength(grid, row, wrapped);
    LineStore* store = detail::historyStore(terminal);
    if (!store)
        return;

    const std::optional<std::span<const std::uint8_t>> compact = grid.compactASCIIRow(row);
    // The compact form is used only if the row fits the store's limit and the length covers all
    // its text. A 10-byte text with length 80, as in a wrapped row, passes, and the length carries
    // the trailing blanks.
    if (compact && length <= LineStore::maxRowCells && length >= static_cast<int>(compact->size())) {
        store->appendDefaultASCII(*compact, length, meta.lineAttribute, meta.mark, wrapped, needsShaping);
    } else {
        const std::span<const Cell> cells = grid.rowCells(row);
        // The store is given a valid cell pointer even for an empty row, whose length is 0.
        store->append(length < 1 || cells.empty() ? &defaultBlankCell : cells.data(), std::max(length, 0),
                      meta.lineAttribute, meta.mark, wrapped, needsShaping);
    }
    detail::publishHistoryCount(terminal);
}

void scrollbackAppend(Model* terminal, const Cell* cells, int length, LineAttribute attribute, std::uint8_t mark,
                      bool wrapped, bool needsShaping)
{
    if (!terminal || !cells || length < 0)
        return;
    LineStore* store = detail::historyStore(*terminal);
    if (!store)
        return;
    store->append(cells, length, attribute, mark, wrapped, needsShaping);
    detail::publishHistoryCount(*terminal);
}

void latchFlowedRow(Model& terminal, ScreenMode screen, int row)
{
    if (!terminal.grid || row < 0 || row >= terminal.grid->rowCount)
        return;
    // Without a proportional size in use no cell can name one; the row is left as it is stored.
    bool anyProportional = false;
    // Slots are numbered from 1 to slotCount inclusive. This short scan spares the walk over the
    // row's cells when no size is proportional.
    for (std::uint32_t slot = 1; slot <= TextSizeTable::slotCount; ++slot) {
        const TextSizeSpec* sizeSpec = terminal.textSizes.specOf(slot);
        anyProportional = anyProportional || (sizeSpec && sizeSpec->proportional);
    }
    if (!anyProportional)
        return;
    for (const Cell& cell : terminal.grid->rowCells(screen, row)) {
        const TextSizeSpec* sizeSpec = terminal.textSizes.specOf(PenFields::textSizeSlot.get(cell.pen.sizing));
        if (sizeSpec && sizeSpec->proportional) {
            RowMeta& meta = terminal.grid->rowMetaOf(screen, row);
            // The flag is only ever set here, never cleared, and one matching cell is enough.
            meta.flags = static_cast<std::uint8_t>(meta.flags | RowFlag::holdsFlowedRun);
            return;
        }
    }
}

// No setting gives 10000 lines. Values below 25, negative ones included, give 24, and values above
// 1000000 are cut to that.
int historyLimitFromSetting(std::optional<int> setting)
{
    if (!setting)
        return 10000;
    if (*setting < 25)
        return 24;
    return std::min(*setting, 1000000);
}

} // namespace Halcyrune::Screen
