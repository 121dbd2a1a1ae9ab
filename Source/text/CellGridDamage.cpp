/*
 * Tracks what must be repainted and hands it to a painter through PaintSession. The shadow is a
 * copy of the cells as last painted; a dirty row is handed out only if it differs from its shadow
 * row or has flagged columns, unless the session covers every row. A session runs in order:
 * nextPendingScroll and ackScroll first, since that shifts the shadow, then nextDirtyRow and
 * ackRow until nextDirtyRow returns false. The destructor settles the grid's flags from how far
 * the session came. The shaped row cache lives beside this and is invalidated through
 * rowGenerations, for single rows, and cacheEpoch, for all at once.
 */
#include "text/CellGrid.h"

#include "text/FallibleAllocation.h"
#include "text/PaintSession.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace Halcyrune {

// Records the rows as one pending range and leaves rowDirty alone until foldPendingRows runs. The
// range is the hull of all calls: 2..4 followed by 8..9 gives 2..9. Rows 5..7 then get flagged
// too, which costs a comparison with the shadow but no wrong paint.
void CellGrid::markDirtyRange(int from, int to)
{
    to = std::min(to, rowCount - 1);
    from = std::max(from, 0);
    if (to < from || !rowDirty)
        return;
    if (shapedEntries) {
        // One step of cacheEpoch outdates every cached row, because lookupShapedRow compares the
        // epoch, so a full range needs no loop over the generations.
        if (from == 0 && to == rowCount - 1)
            ++cacheEpoch;
        else
            for (int row = from; row <= to; ++row)
                ++rowGenerations[row];
    }
    if (pendingRowsValid) {
        pendingRowsFrom = std::min(pendingRowsFrom, from);
        pendingRowsTo = std::max(pendingRowsTo, to);
    } else {
        pendingRowsValid = 1;
        pendingRowsFrom = from;
        pendingRowsTo = to;
    }
}

// Unlike markDirtyRange this sets rowDirty at once. writeCount rises by one for the whole range,
// not by one for each row.
void CellGrid::bumpRowRange(int from, int to)
{
    to = std::min(to, rowCount - 1);
    from = std::max(from, 0);
    if (to < from || !rowDirty)
        return;
    std::memset(rowDirty + from, 1, static_cast<std::size_t>(to - from + 1));
    ++writeCount;
    if (shapedEntries)
        for (int row = from; row <= to; ++row)
            ++rowGenerations[row];
}

void CellGrid::invalidateShadow()
{
    // With shadowValid at 0 the next session hands out every row, so neither a pending scroll nor
    // a pending range has anything left to add.
    shadowValid = 0;
    pendingScroll = 0;
    forgetPendingRows();
    changedSincePaint = 1;
}

void CellGrid::requestFullRedraw()
{
    // The shadow stays valid here; the next session takes this flag over and returns all rows. A
    // scroll need not be replayed when each row is painted anew.
    fullRedraw = 1;
    changedSincePaint = 1;
    pendingScroll = 0;
}

bool CellGrid::hasUnpaintedWork() const
{
    return !shadowValid || fullRedraw || pendingScroll || changedSincePaint;
}

void CellGrid::setAlternateActive(ScreenMode screen)
{
    const int wanted = screen == ScreenMode::alternate ? 1 : 0;
    if (wanted == activeScreen)
        return;
    activeScreen = wanted;
    // The shadow still shows the last paint unshifted, and every row is marked below to be
    // compared with it, so a pending scroll or range must not be applied on top.
    pendingScroll = 0;
    // Cached rows are keyed by row number and not by screen, so without a new epoch a row of one
    // screen could be served for the other.
    ++cacheEpoch;
    forgetPendingRows();
    changedSincePaint = 1;
    // The shadow stays valid: rows that look the same on both screens compare equal and are skipped.
    bumpRowRange(0, rowCount - 1);
}

PaintSession CellGrid::beginPaint()
{
    return PaintSession(this);
}

// Moves shadow rows as the painted rows moved: up for positive n, down for negative. With top 2,
// bottom 10 and n 3, six rows move, 5..10 to 2..7, while 8..10 keep their old contents. If n is
// larger than bottom - top no row would survive, so nothing is moved.
void CellGrid::shadowShiftRows(int top, int bottom, int n)
{
    if (!shadowValid || !shadow || top < 0 || top > bottom || bottom >= rowCount || n == 0 || std::abs(n) > bottom - top)
        return;
    // The shadow rows lie at one stride, so the rows that move are one block (columns past
    // columnCount go along unread).
    const int moved = bottom - top + 1 - std::abs(n);
    // All moved rows but the last count with their full stride, the last with columnCount cells
    // only. Source and destination can overlap, hence memmove below.
    const std::size_t bytes = static_cast<std::size_t>(moved - 1) * static_cast<std::size_t>(columnCapacity) * sizeof(Cell)
        + static_cast<std::size_t>(columnCount) * sizeof(Cell);
    if (n > 0)
        std::memmove(static_cast<void*>(shadowRow(top)), shadowRow(top + n), bytes);
    else
        std::memmove(static_cast<void*>(shadowRow(top - n)), shadowRow(top), bytes);
}

void CellGrid::foldPendingRows()
{
    if (!pendingRowsValid)
        return;
    // The range is clamped again because it has to fit the rowCount of now, not the one it was
    // recorded under.
    const int from = std::max(pendingRowsFrom, 0);
    const int to = std::min(pendingRowsTo, rowCount - 1);
    if (rowDirty && from <= to)
        std::memset(rowDirty + from, 1, static_cast<std::size_t>(to - from + 1));
    forgetPendingRows();
}

// Flags columns as changed even where their cells compare equal to the shadow. Each row has one
// bit per column, lowest bit first: 80 columns take 10 bytes, and column 13 is bit 5 of byte 1.
void CellGrid::markDirtyColumns(int row, int first, int last)
{
    first = std::max(first, 0);
    last = std::min(last, columnCount - 1);
    if (row < 0 || row >= rowCount || last < first || !rowDirty)
        return;
    const int bytesPerRow = (columnCount + 7) / 8;
    const auto wanted = static_cast<std::uint64_t>(rowCount) * static_cast<std::uint64_t>(bytesPerRow);
    // The size alone would not reveal every new geometry: 24 rows of 10 bytes and 20 rows of 12
    // bytes both take 240.
    if (dirtyColumnBytesPerRow != bytesPerRow || dirtyColumns.size() != wanted) {
        // A new geometry drops the old bits: a resize repaints every row anyway.
        if (!dirtyColumns.tryResize(wanted)) {
            // Without room for the bits the change could not be told from the cells, so everything
            // is repainted instead.
            requestFullRedraw();
            return;
        }
        std::memset(dirtyColumns.data(), 0, static_cast<std::size_t>(wanted));
        dirtyColumnBytesPerRow = bytesPerRow;
    }
    std::uint8_t* bits = dirtyColumns.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(bytesPerRow);
    for (int column = first; column <= last; ++column)
        bits[column / 8] = static_cast<std::uint8_t>(bits[column / 8] | (1u << (column % 8)));
    dirtyColumnsValid = 1;
    rowDirty[row] = 1;
    changedSincePaint = 1;
}

bool CellGrid::rowHasDirtyColumns(int row) const
{
    if (!dirtyColumnsValid || row < 0 || row >= rowCount || columnCount <= 0
        || static_cast<std::uint64_t>(row + 1) * static_cast<std::uint64_t>(dirtyColumnBytesPerRow) > dirtyColumns.size())
        return false;
    const std::uint8_t* bits = dirtyColumns.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(dirtyColumnBytesPerRow);
    const int wholeBytes = std::min(columnCount / 8, dirtyColumnBytesPerRow);
    for (int i = 0; i < wholeBytes; ++i)
        if (bits[i])
            return true;
    // Only the bits of real columns count in the last, partly used byte.
    const int rest = columnCount % 8;
    return rest && wholeBytes < dirtyColumnBytesPerRow && (bits[wholeBytes] & ((1u << rest) - 1u));
}

void CellGrid::clearRowDirtyColumns(int row)
{
    if (!dirtyColumnsValid || row < 0 || row >= rowCount
        || static_cast<std::uint64_t>(row + 1) * static_cast<std::uint64_t>(dirtyColumnBytesPerRow) > dirtyColumns.size())
        return;
    const int bytes = std::min((columnCount + 7) / 8, dirtyColumnBytesPerRow);
    std::memset(dirtyColumns.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(dirtyColumnBytesPerRow), 0,
                static_cast<std::size_t>(std::max(bytes, 0)));
}

void CellGrid::clearDirtyColumns()
{
    // The bits must be zeroed and not just declared invalid: markDirtyColumns sets
    // dirtyColumnsValid again without clearing when the geometry is unchanged.
    if (!dirtyColumns.empty())
        std::memset(dirtyColumns.data(), 0, static_cast<std::size_t>(dirtyColumns.size()));
    dirtyColumnsValid = 0;
}

// Bounded by rowCapacity, not rowCount. The range functions above raise a generation only while
// the shaped cache exists, and a full markDirtyRange raises cacheEpoch instead.
std::uint32_t CellGrid::rowGeneration(int row) const
{
    if (row < 0 || row >= rowCapacity || !rowGenerations)
        return 0;
    return rowGenerations[row];
}

bool CellGrid::lookupShapedRow(int row, std::uint32_t key, Cell* out, int count) const
{
    if (!shapedEntries || row < 0 || count < 1 || count > shapedRowMaximumCells || !out)
        return false;
    const int slot = row % shapedSlots;
    const ShapedRowEntry& entry = shapedEntries[slot];
    if (entry.row != row || entry.key != key || entry.count != count || entry.epoch != cacheEpoch)
        return false;
    std::memcpy(static_cast<void*>(out), shapedCells + static_cast<std::size_t>(slot) * shapedRowMaximumCells,
                static_cast<std::size_t>(count) * sizeof(Cell));
    return true;
}

void CellGrid::storeShapedRow(int row, std::uint32_t key, const Cell* cells, int count) const
{
    if (row < 0 || !cells || count < 1 || count > shapedRowMaximumCells)
        return;
    const int wanted = std::max(rowCount, 1);
    // The cache is created by the first store and replaced when rowCount outgrows it; the old
    // entries are dropped, not carried over.
    if (!shapedEntries || shapedSlots < wanted) {
        releaseBlock(std::exchange(shapedEntries, nullptr));
        releaseBlock(std::exchange(shapedCells, nullptr));
        shapedSlots = 0;
        auto* entries = static_cast<ShapedRowEntry*>(allocateBlock(static_cast<std::size_t>(wanted) * sizeof(ShapedRowEntry)));
        auto* buffers = static_cast<Cell*>(
            allocateBlock(static_cast<std::size_t>(wanted) * shapedRowMaximumCells * sizeof(Cell)));
        // Entries and cell buffers exist together or not at all. After a failure there is no
        // cache, lookups miss, and the next store tries again.
        if (!entries || !buffers) {
            releaseBlock(entries);
            releaseBlock(buffers);
            return;
        }
        // Row -1 marks an empty entry; lookupShapedRow refuses negative rows, so it can't match.
        for (int i = 0; i < wanted; ++i)
            entries[i] = ShapedRowEntry {-1, 0, 0, 0};
        shapedEntries = entries;
        shapedCells = buffers;
        shapedSlots = wanted;
        ++cacheEpoch;
    }
    const int slot = row % shapedSlots;
    shapedEntries[slot] = ShapedRowEntry {row, key, cacheEpoch, count};
    std::memcpy(static_cast<void*>(shapedCells + static_cast<std::size_t>(slot) * shapedRowMaximumCells), cells,
                static_cast<std::size_t>(count) * sizeof(Cell));
}

void CellGrid::dropShapedRowCache() const
{
    releaseBlock(std::exchange(shapedEntries, nullptr));
    releaseBlock(std::exchange(shapedCells, nullptr));
    shapedSlots = 0;
    ++cacheEpoch;
}

PaintSession::PaintSession(CellGrid* paintedGrid) : grid(paintedGrid)
{
    if (!grid || !grid->hasStorage()) {
        inert = 1;
        return;
    }
    // The request moves from the grid into the session, so one made while the session runs stays
    // on the grid for the next session.
    fullRedraw = grid->fullRedraw;
    grid->fullRedraw = 0;
}

// The source turns inert, so that only one of the two destructors settles the grid.
PaintSession::PaintSession(PaintSession&& other) noexcept
    : grid(other.grid)
    , nextRow(other.nextRow)
    , fullRedraw(other.fullRedraw)
    , inert(std::exchange(other.inert, 1))
    , acknowledged(other.acknowledged)
    , finished(other.finished)
{
}

PaintSession::~PaintSession()
{
    if (inert)
        return;
    // The shadow counts as matching the screen only if the rows were walked to the end and no
    // scroll is left unacknowledged.
    const bool settled = finished && !grid->pendingScroll;
    if (acknowledged)
        ++grid->paintCount;
    if (settled)
        grid->shadowValid = 1;
    // An abandoned session gives its full redraw back, or the rows it did not reach would lose the
    // request.
    if (!finished && fullRedraw)
        grid->fullRedraw = 1;
    if (grid->dirtyColumnsValid)
        grid->clearDirtyColumns();
    if (settled)
        grid->changedSincePaint = 0;
}

// Only reports the scroll. It returns the same one again until ackScroll clears it.
bool PaintSession::nextPendingScroll(Screen::PendingScroll& out) const
{
    if (inert || !grid->pendingScroll)
        return false;
    out = Screen::PendingScroll {grid->pendingScrollTop, grid->pendingScrollBottom, grid->pendingScrollCount};
    return true;
}

void PaintSession::ackScroll(const Screen::PendingScroll& scroll)
{
    if (inert)
        return;
    // The shadow must shift before rows are compared or copied: shifting after an ackRow would
    // carry the new row to the wrong place.
    grid->shadowShiftRows(scroll.top, scroll.bottom, scroll.count);
    grid->pendingScroll = 0;
    grid->foldPendingRows();
    acknowledged = 1;
}

// Whether a dirty row really differs from what was painted: by its cells, or by the columns a writer
// flagged where the cells cannot tell.
static bool rowDiffersFromShadow(const CellGrid& grid, int row)
{
    if (grid.columnCount <= 0)
        return false;
    const Cell* cells = grid.rowPtrAt(grid.activeScreen, row);
    if (!cells || !grid.shadow)
        return true;
    const std::size_t bytes = static_cast<std::size_t>(grid.columnCount) * sizeof(Cell);
    return std::memcmp(cells, grid.shadowRow(row), bytes) != 0 || grid.rowHasDirtyColumns(row);
}

// Returns the next row to paint, continuing where the last call stopped. The caller must keep
// calling until it gets false: stopping after the last row leaves the session unfinished.
bool PaintSession::nextDirtyRow(RowIndex& out)
{
    if (inert)
        return false;
    grid->foldPendingRows();
    const bool everyRow = fullRedraw || !grid->shadowValid;
    while (nextRow < grid->rowCount) {
        const int row = nextRow++;
        if (everyRow || (grid->rowDirty[row] && rowDiffersFromShadow(*grid, row))) {
            out = RowIndex(row);
            return true;
        }
        // Reached only by rows that are clean or equal to their shadow. A row handed out keeps its
        // flag; once acknowledged it compares equal in a later session and loses it here.
        grid->rowDirty[row] = 0;
    }
    finished = 1;
    return false;
}

// Copies the row as it is now into the shadow, so it should be called before the painted row is
// written again.
void PaintSession::ackRow(RowIndex row)
{
    if (inert || row.value < 0 || row.value >= grid->rowCount)
        return;
    if (const Cell* cells = grid->rowPtrAt(grid->activeScreen, row.value); cells && grid->shadow)
        std::memcpy(static_cast<void*>(grid->shadowRow(row.value)), cells,
                    static_cast<std::size_t>(grid->columnCount) * sizeof(Cell));
    grid->clearRowDirtyColumns(row.value);
    acknowledged = 1;
}

} // namespace Halcyrune
