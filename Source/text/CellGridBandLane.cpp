#include "text/CellGrid.h"

#include "text/CellGridInternal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Halcyrune {

// Line feeds at the bottom of a region bounded by left and right margins would copy the whole band
// cell by cell on every line. Instead each one parks the bottom row and gives the slot a blank
// stand-by row; the commit then scrolls the band once and copies the stand-by rows into place.

namespace {

Cell* standbyRow(CellGrid& grid, int index)
{
    return grid.bandRows.data() + static_cast<std::size_t>(index) * static_cast<std::size_t>(grid.bandStride);
}

bool isStandbyRow(const CellGrid& grid, const Cell* row)
{
    const auto begin = reinterpret_cast<std::uintptr_t>(grid.bandRows.data());
    const auto end = reinterpret_cast<std::uintptr_t>(grid.bandRows.data() + grid.bandRows.size());
    const auto at = reinterpret_cast<std::uintptr_t>(row);
    return at >= begin && at < end;
}

// Makes room for `rows` stand-by rows, growing the store as a batch grows rather than for a whole
// screen at its start: a batch is mostly a line or two. A store that moves takes the batch's
// pointers along: the parked row of deferral i (i >= 1) is stand-by row i - 1, and the bottom row's
// slot holds the latest one.
bool reserveStandbyRows(CellGrid& grid, int rows, int slot)
{
    const auto stride = static_cast<std::uint64_t>(grid.bandStride);
    const std::uint64_t have = stride > 0 ? grid.bandRows.size() / stride : 0;
    if (static_cast<std::uint64_t>(rows) <= have)
        return true;
    // A few rows first; a batch that outgrows them may run to the screen's height, so it gets that
    // at once rather than being copied on the way up.
    constexpr std::uint64_t firstRows = 4;
    const std::uint64_t wanted = static_cast<std::uint64_t>(rows) <= firstRows
        ? firstRows
        : std::max<std::uint64_t>(static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(grid.rowCount));
    if (!grid.bandRows.tryResize(wanted * stride))
        return false;
    if (grid.bandCount > 0) {
        for (int i = 1; i < grid.bandCount; ++i)
            grid.bandSavedRows[static_cast<std::uint64_t>(i)] = standbyRow(grid, i - 1);
        grid.rowSlots[grid.activeScreen][slot] = standbyRow(grid, grid.bandCount - 1);
    }
    return true;
}

} // namespace

bool CellGrid::bandLaneDefer(int row, int left, int right, const Cell& blank)
{
    if (!detail::gridRowInRange(*this, row) || left < 0 || left > right || right >= columnCount)
        return false;
    // A batch never holds more lines than the screen has rows; the screen code commits before that.
    if (bandCount >= rowCount)
        return false;
    const int s = activeScreen;
    const int slot = physicalRowSlot(s, row);
    // Every deferral of a batch parks the same bottom row, which holds the latest stand-by row.
    if (bandCount > 0 && rowSlots[s][slot] != standbyRow(*this, bandCount - 1))
        return false;
    const Cell value = blank;
    materializeCompactRow(s, slot);
    if (detail::isDeferredSlot(*this, s, slot))
        resolveDeferredBlankSlot(s);
    RowState& state = rowStates[s][slot];
    if (bandCount == 0) {
        if (!bandSavedRows.tryResize(static_cast<std::uint64_t>(rowCount) + 1))
            return false;
        if (bandStride != columnCapacity) {
            // No slot points into the stand-by rows between batches, so they may move.
            bandRows.clear();
            bandStride = columnCapacity;
        }
    }
    if (!reserveStandbyRows(*this, bandCount + 1, slot))
        return false;
    if (bandCount == 0) {
        bandSavedFilled = state.filled;
        bandSavedMeta = state.meta;
    }
    bandSavedRows[static_cast<std::uint64_t>(bandCount)] = rowSlots[s][slot];
    Cell* standby = standbyRow(*this, bandCount);
    rowSlots[s][slot] = standby;
    ++bandCount;
    fillCells(standby + left, right - left + 1, value);
    state.filled = right + 1;
    rowDirty[row] = 1;
    ++writeCount;
    if (shapedEntries)
        ++rowGenerations[row];
    return true;
}

void CellGrid::bandLaneCommit(int top, int bottom, int left, int right, int count, const Cell& blank)
{
    if (bandCount <= 0) {
        bandCount = 0;
        return;
    }
    const int s = activeScreen;
    const bool valid = hasStorage() && count == bandCount && top >= 0 && top <= bottom && bottom < rowCount && left >= 0
        && left <= right && right < columnCount;
    const int slot = valid ? physicalRowSlot(s, bottom) : -1;
    // A commit that does not match the batch cannot place its lines; it must still hand the
    // parked row back, or the slot would keep pointing into the stand-by rows.
    if (!valid || rowSlots[s][slot] != standbyRow(*this, bandCount - 1)) {
        restoreBandLane();
        return;
    }
    const Cell value = blank;
    Cell* const newest = rowSlots[s][slot];
    rowSlots[s][slot] = bandSavedRows[0];
    RowState& state = rowStates[s][slot];
    state.filled = bandSavedFilled;
    state.meta = bandSavedMeta;

    scrollRectangleCells(top, bottom, left, right, count, value, RectangleScrollDirection::up);

    for (int i = 0; i < count; ++i) {
        const int destination = bottom - count + 1 + i;
        if (destination < top)
            continue;
        const Cell* source = i + 1 < count ? bandSavedRows[static_cast<std::uint64_t>(i) + 1] : newest;
        int last = right;
        while (last >= left && source[last] == value)
            --last;
        if (last < left)
            continue;
        Cell* cells = rowPtrAt(s, destination);
        const int copied = last - left + 1;
        std::memcpy(static_cast<void*>(cells + left), source + left, static_cast<std::size_t>(copied) * sizeof(Cell));
        detail::CellNotes notes;
        notes.addAll(cells + left, copied);
        RowState& target = rowStateAt(s, destination);
        detail::applyNotes(*this, target.meta, notes, false);
        detail::raiseFilled(target, last + 1);
        rowDirty[destination] = 1;
        ++writeCount;
        if (shapedEntries)
            ++rowGenerations[destination];
    }
    bandCount = 0;
    changedSincePaint = 1;
}

void CellGrid::restoreBandLane()
{
    if (bandCount <= 0) {
        bandCount = 0;
        return;
    }
    // Wherever the stand-by row has been moved to, that slot gets the parked row back as it was.
    for (int s = 0; s < 2; ++s) {
        if (!rowSlots[s])
            continue;
        for (int slot = 0; slot < rowCapacity; ++slot) {
            if (!isStandbyRow(*this, rowSlots[s][slot]))
                continue;
            if (detail::isDeferredSlot(*this, s, slot))
                detail::dropDeferredSlot(*this, s);
            rowSlots[s][slot] = bandSavedRows[0];
            rowStates[s][slot] = RowState {bandSavedFilled, bandSavedMeta, RowForm::full};
            if (s == activeScreen && slot < rowCount) {
                const int row = slot >= ringOrigin[s] ? slot - ringOrigin[s] : slot + rowCount - ringOrigin[s];
                markRowChanged(row);
            }
            // Slots only ever trade places, so exactly one of them held the stand-by row.
            bandCount = 0;
            changedSincePaint = 1;
            return;
        }
    }
    bandCount = 0;
    changedSincePaint = 1;
}

} // namespace Halcyrune
