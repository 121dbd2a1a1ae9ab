/*
 * Manages the cell storage of two screens and the shadow the painter compares with. A row is
 * reached through a slot table used as a ring, so its position on screen and its place in memory
 * can differ. Some work is postponed: rows may stay in a compact form of one byte per cell, a
 * blank span may be waiting to be written, and a band row may be parked. Row access and the
 * methods that move storage settle such work first. New storage is allocated in full before the
 * old is released, so a failed allocation keeps the content.
 */
#include "text/CellGrid.h"

#include "text/FallibleAllocation.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Halcyrune {

namespace {

template <typename T>
T* allocateArray(std::size_t count)
{
    return static_cast<T*>(allocateBlock(count * sizeof(T)));
}

// Zero and negative sizes become 1, so a grid never has an empty dimension by way of this
// function.
int clampGridSize(int value, int maximum)
{
    return value < 2 ? 1 : std::min(value, maximum);
}

int roundedCapacity(int wanted, int maximum)
{
    // Rounds up to a whole number of steps; the maximum wins even where it is not a multiple of
    // the step.
    int rounded = std::min((wanted + gridCapacityStep - 1) / gridCapacityStep * gridCapacityStep, maximum);
    return rounded < 1 ? 1 : rounded;
}

// A compact row keeps its bytes at the start of the same memory that its full cells occupy, which
// is why expanding it needs care about order.
std::uint8_t* compactBytes(Cell* row)
{
    return reinterpret_cast<std::uint8_t*>(row);
}

} // namespace

void fillCells(Cell* cells, int count, const Cell& value)
{
    if (count <= 0)
        return;
    if (count <= 128) {
        for (int i = 0; i < count; ++i)
            cells[i] = value;
        return;
    }
    // Copies the filled part onto the rest, doubling it each time. For 200 cells the filled count
    // runs 1, 2, 4 up to 128, then 200. A chunk is never longer than the filled part, so source
    // and target do not overlap, as memcpy requires.
    cells[0] = value;
    int done = 1;
    while (done < count) {
        int chunk = std::min(done, count - done);
        std::memcpy(static_cast<void*>(cells + done), cells, static_cast<std::size_t>(chunk) * sizeof(Cell));
        done += chunk;
    }
}

CellGrid::CellGrid() = default;

CellGrid::~CellGrid()
{
    freeBuffers();
}

// Each pointer is nulled as its block is released, so a second call finds nothing left to free.
// The visible row and column counts are not reset.
void CellGrid::freeBuffers()
{
    bandCount = 0; // the slots holding a parked batch go with the storage
    for (int s = 0; s < 2; ++s) {
        releaseBlock(std::exchange(cellStore[s], nullptr));
        releaseBlock(std::exchange(rowSlots[s], nullptr));
        releaseBlock(std::exchange(rowStates[s], nullptr));
        ringOrigin[s] = 0;
        deferredSlot[s] = -1;
        deferredStart[s] = 0;
        deferredEnd[s] = 0;
    }
    releaseBlock(std::exchange(shadow, nullptr));
    releaseBlock(std::exchange(rowDirty, nullptr));
    releaseBlock(std::exchange(rowGenerations, nullptr));
    releaseBlock(std::exchange(shapedEntries, nullptr));
    releaseBlock(std::exchange(shapedCells, nullptr));
    shapedSlots = 0;
    rowCapacity = 0;
    columnCapacity = 0;
    forgetPendingRows();
}

void CellGrid::init(int rows, int columns)
{
    // Every cell is overwritten below, so compact rows need not be expanded first.
    rows = clampGridSize(rows, maximumGridRows);
    columns = clampGridSize(columns, maximumGridColumns);
    // Storage many times larger than the size needs (left by an earlier huge size) goes back.
    if (hasStorage() && holdsExcessCapacity(rows, columns))
        freeBuffers();
    if (!hasStorage() || rowCapacity < rows || columnCapacity < columns) {
        // When growth is refused, existing storage is still used and the size is cut down to what
        // it holds. Without any storage the method returns and leaves the counts as they were.
        if (ensureCapacity(rows, columns) == CapacityChange::refused) {
            if (!hasStorage())
                return;
            rows = std::min(rows, rowCapacity);
            columns = std::min(columns, columnCapacity);
        }
    }
    rowCount = rows;
    columnCount = columns;

    // Covers the whole capacity and not just the visible size, so rows and columns revealed by a
    // later resize are blank already.
    const int cells = rowCapacity * columnCapacity;
    fillCells(cellStore[0], cells, defaultBlankCell);
    fillCells(cellStore[1], cells, defaultBlankCell);
    fillCells(shadow, cells, defaultBlankCell);
    resetRowPointers();
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < rowCapacity; ++i)
            rowStates[s][i] = RowState {0, {}, RowForm::compact};

    activeScreen = 0;
    // Screens and shadow were just filled with the same blank, so the shadow is accurate and no
    // full redraw is requested.
    shadowValid = 1;
    fullRedraw = 0;
    pendingScroll = 0;
    changedSincePaint = 0;
    std::memset(rowDirty, 0, static_cast<std::size_t>(rowCapacity));
    ++cacheEpoch;
    forgetPendingRows();
}

CapacityChange CellGrid::ensureCapacity(int rows, int columns)
{
    const bool hadStorage = hasStorage();
    if (hadStorage && rowCapacity >= rows && columnCapacity >= columns)
        return CapacityChange::unchanged;
    // Sizes above the maximum are refused here and not reduced; init() and resize() clamp theirs
    // before calling.
    if (rows > maximumGridRows || columns > maximumGridColumns)
        return CapacityChange::refused;
    // Neither dimension shrinks: a request for more columns alone keeps at least the present row
    // capacity, and the other way round.
    const int newRows = roundedCapacity(std::max(rows, rowCapacity), maximumGridRows);
    const int newColumns = (!hadStorage || columnCapacity < columns)
        ? roundedCapacity(std::max(columns, columnCapacity), maximumGridColumns)
        : columnCapacity;
    return moveStorage(newRows, newColumns, columns);
}

void CellGrid::releaseExcessCapacity()
{
    if (!hasStorage() || !holdsExcessCapacity(rowCount, columnCount))
        return;
    dropShapedRowCache();
    // The visible size is kept, so only spare capacity is given up. A refusal leaves the larger
    // storage in use.
    if (moveStorage(roundedCapacity(rowCount, maximumGridRows), roundedCapacity(columnCount, maximumGridColumns),
                    columnCount)
        == CapacityChange::refused)
        return;
    // The shadow starts blank in the new storage: the painter redraws everything.
    shadowValid = 0;
    fullRedraw = 1;
    pendingScroll = 0;
    ++cacheEpoch;
}

bool CellGrid::holdsExcessCapacity(int rows, int columns) const
{
    const auto held = static_cast<std::int64_t>(rowCapacity) * columnCapacity;
    const auto needed = static_cast<std::int64_t>(roundedCapacity(rows, maximumGridRows))
        * roundedCapacity(columns, maximumGridColumns);
    // Both conditions must hold: the storage is several times too large, and the surplus is big in
    // absolute terms. Small grids are thus not moved for a trifling gain. The products are taken
    // in 64 bits.
    return held > excessCapacityFactor * needed && held - needed >= excessCapacityCells;
}

// Carries both screens into new blocks of the given capacity, which may be larger or smaller than
// before. On refusal the old blocks stay in place with the same content, though postponed work has
// been settled.
CapacityChange CellGrid::moveStorage(int newRows, int newColumns, int visibleColumns)
{
    const bool hadStorage = hasStorage();
    // Rows are carried over slot by slot: a parked band row must be back in its slot first.
    restoreBandLane();
    // The copy below takes whole cells, so compact rows are expanded and waiting blanks written
    // while the old slots are still valid.
    materializeAllCompactRows();
    resolveDeferredBlankSlot(0);
    resolveDeferredBlankSlot(1);

    const auto cellCount = static_cast<std::size_t>(newRows) * static_cast<std::size_t>(newColumns);
    const auto slotCount = static_cast<std::size_t>(newRows);
    Cell* newCells[2] = {};
    Cell** newSlots[2] = {};
    RowState* newStates[2] = {};
    Cell* newShadow = nullptr;
    std::uint8_t* newDirty = nullptr;
    std::uint32_t* newGenerations = nullptr;
    // The chain stops at the first failure and leaves the remaining pointers null. No old block is
    // released until all nine new ones exist.
    bool allocated = (newCells[0] = allocateArray<Cell>(cellCount)) && (newSlots[0] = allocateArray<Cell*>(slotCount))
        && (newStates[0] = allocateArray<RowState>(slotCount)) && (newCells[1] = allocateArray<Cell>(cellCount))
        && (newSlots[1] = allocateArray<Cell*>(slotCount)) && (newStates[1] = allocateArray<RowState>(slotCount))
        && (newShadow = allocateArray<Cell>(cellCount)) && (newDirty = allocateArray<std::uint8_t>(slotCount))
        && (newGenerations = allocateArray<std::uint32_t>(slotCount));
    if (!allocated) {
        for (int s = 0; s < 2; ++s) {
            releaseBlock(newCells[s]);
            releaseBlock(newSlots[s]);
            releaseBlock(newStates[s]);
        }
        releaseBlock(newShadow);
        releaseBlock(newDirty);
        releaseBlock(newGenerations);
        return CapacityChange::refused;
    }

    const int oldColumnCapacity = columnCapacity;
    const int carriedRows = hadStorage ? std::min(rowCount, newRows) : 0;
    // The width copied is the capacity and not the visible width, so cells hidden by an earlier
    // narrowing survive the move.
    const int copiedWidth = std::min(oldColumnCapacity, newColumns);
    // Rows beyond the carried ones start as empty compact rows, which read as the template wherever
    // they are shown: only the columns past both the current and the coming width are written, so a
    // tall screen costs no memory until its rows are used. A compact row is expanded at the width of
    // the moment, which covers the rest.
    const int hiddenFrom = std::clamp(hadStorage ? std::min(visibleColumns, columnCount) : visibleColumns, 0, newColumns);
    for (int s = 0; s < 2; ++s) {
        for (int j = 0; j < newRows; ++j) {
            Cell* to = newCells[s] + static_cast<std::size_t>(j) * newColumns;
            RowState& state = newStates[s][j];
            if (j < carriedRows) {
                state = RowState {newColumns, {}, RowForm::full};
                // Screen row j is read from its slot in the ring and written to new slot j, so the
                // rows come out in screen order.
                const int oldSlot = physicalRowSlot(s, j);
                std::memcpy(static_cast<void*>(to), rowSlots[s][oldSlot], static_cast<std::size_t>(copiedWidth) * sizeof(Cell));
                fillCells(to + copiedWidth, newColumns - copiedWidth, defaultBlankCell);
                const RowState& old = rowStates[s][oldSlot];
                state.meta = old.meta;
                // The filled width cannot exceed what was copied, which matters when the new
                // storage is narrower.
                state.filled = std::min(old.filled, copiedWidth);
            } else {
                state = RowState {0, {}, RowForm::compact};
                fillCells(to + hiddenFrom, newColumns - hiddenFrom, defaultBlankCell);
            }
        }
        releaseBlock(std::exchange(cellStore[s], newCells[s]));
        releaseBlock(std::exchange(rowSlots[s], newSlots[s]));
        releaseBlock(std::exchange(rowStates[s], newStates[s]));
    }
    releaseBlock(std::exchange(shadow, newShadow));
    releaseBlock(std::exchange(rowDirty, newDirty));
    releaseBlock(std::exchange(rowGenerations, newGenerations));
    rowCapacity = newRows;
    columnCapacity = newColumns;
    // Must follow the two capacity assignments, which it uses to compute the row addresses. Until
    // then the new slot tables hold no usable pointers.
    resetRowPointers();
    // The shadow is written row by row as the painter redraws everything; until then it is not read.
    shadowValid = 0;
    fullRedraw = 1;
    std::memset(rowDirty, 0, slotCount);
    std::memset(rowGenerations, 0, slotCount * sizeof(std::uint32_t));
    forgetPendingRows();
    // Also returned when the storage became smaller: for callers it means that the rows were moved
    // and the ring is straight.
    return CapacityChange::grown;
}

void CellGrid::resize(int rows, int columns, Modes::ReflowMode reflowMode)
{
    restoreBandLane();
    rows = clampGridSize(rows, maximumGridRows);
    columns = clampGridSize(columns, maximumGridColumns);
    // A compact row reads the same at any height; a new width shows columns its bytes do not cover.
    const bool sameWidth = columns == columnCount;
    // Must run before the column count changes, because expanding a compact row fills it up to the
    // current width.
    if (!sameWidth)
        materializeAllCompactRows();
    const CapacityChange change = ensureCapacity(rows, columns);
    if (change == CapacityChange::refused) {
        rows = std::min(rows, rowCapacity);
        columns = std::min(columns, columnCapacity);
    }
    // Moved storage is straight already. Otherwise the ring is rotated now, while the row count is
    // still the old one, since the ring spans exactly that many slots.
    if (change != CapacityChange::grown)
        for (int s = 0; s < 2; ++s)
            if (deferredSlot[s] >= 0 || ringOrigin[s] != 0)
                rotateRowRingToOrigin(s);

    const int oldRows = rowCount;
    rowCount = rows;
    columnCount = columns;
    // If no storage could be had, both counts have been cut to a capacity of 0, and there are no
    // rows to update.
    if (!hasStorage())
        return;
    if (reflowMode == Modes::ReflowMode::rewrap)
        for (int s = 0; s < 2; ++s)
            for (int i = 0; i < rowCapacity; ++i)
                if (rowStates[s][i].form == RowForm::full)
                    rowStates[s][i].filled = columnCount;
    // Rows that come into view start with empty metadata: going from 24 to 30 rows clears rows 24
    // to 29. The row number serves as the slot number because the ring now starts at 0.
    for (int s = 0; s < 2; ++s)
        for (int row = std::max(oldRows, 0); row < rowCount; ++row)
            rowStates[s][row].meta = {};

    shadowValid = 0;
    fullRedraw = 1;
    pendingScroll = 0;
    forgetPendingRows();
    ++cacheEpoch;
    // After shrinking, rows below the new bottom lose their dirty marks.
    for (int row = rowCount; row < oldRows && row < rowCapacity; ++row)
        rowDirty[row] = 0;
}

// Points slot i at the i-th row of the storage. No cells move, so callers must have put the rows
// in order or blanked them first. Waiting blanks are written beforehand, because they are located
// through the old pointers.
void CellGrid::resetRowPointers()
{
    restoreBandLane();
    for (int s = 0; s < 2; ++s) {
        resolveDeferredBlankSlot(s);
        ringOrigin[s] = 0;
        if (!rowSlots[s])
            continue;
        for (int i = 0; i < rowCapacity; ++i)
            rowSlots[s][i] = cellStore[s] + static_cast<std::size_t>(i) * columnCapacity;
    }
}

Cell* CellGrid::rowPtrAt(int screen, int row)
{
    return rowPtrAtSlot(screen, physicalRowSlot(screen, row));
}

const Cell* CellGrid::rowPtrAt(int screen, int row) const
{
    return rowPtrAtSlot(screen, physicalRowSlot(screen, row));
}

// Though const, this may rewrite the row's memory: the form changes but not what the row reads as.
// Expansion comes before the waiting blank, since writing cells first would destroy compact bytes
// not yet read.
Cell* CellGrid::rowPtrAtSlot(int screen, int slot) const
{
    materializeCompactRow(screen, slot);
    if (deferredSlot[screen] == slot)
        resolveDeferredBlankSlot(screen);
    return rowSlots[screen][slot];
}

void CellGrid::materializeCompactRow(int screen, int slot) const
{
    RowState& state = rowStates[screen][slot];
    if (state.form != RowForm::compact)
        return;
    Cell* cells = rowSlots[screen][slot];
    const std::uint8_t* bytes = compactBytes(cells);
    const int stored = std::clamp(state.filled, 0, columnCapacity);
    // Cell i covers bytes 32i..32i+31, so walking down never overwrites a byte still to be read.
    for (int i = stored - 1; i >= 0; --i) {
        // The byte is read into a local cell before anything is stored, because cell 0 covers byte
        // 0 itself. Everything except the code point comes from the blank template.
        Cell cell = blankTemplate;
        cell.codePoint = bytes[i];
        cells[i] = cell;
    }
    // Fills only up to the visible width. If more bytes are stored than columns are visible, the
    // count is negative and fillCells() does nothing.
    fillCells(cells + stored, columnCount - stored, blankTemplate);
    state.form = RowForm::full;
}

void CellGrid::materializeCompactRows(int screen) const
{
    if (!rowStates[screen])
        return;
    for (int slot = 0; slot < rowCapacity; ++slot)
        materializeCompactRow(screen, slot);
}

void CellGrid::materializeAllCompactRows() const
{
    materializeCompactRows(0);
    materializeCompactRows(1);
}

void CellGrid::resolveDeferredBlankSlot(int screen) const
{
    const int slot = deferredSlot[screen];
    if (slot < 0)
        return;
    const int start = deferredStart[screen];
    // The end is exclusive and is held to the capacity, so the fill cannot run into the next row.
    const int end = std::min(deferredEnd[screen], columnCapacity);
    if (rowSlots[screen])
        fillCells(rowSlots[screen][slot] + start, end - start, blankTemplate);
    deferredSlot[screen] = -1;
    deferredStart[screen] = 0;
    deferredEnd[screen] = 0;
}

void CellGrid::rotateRowRingToOrigin(int screen)
{
    if (rowCount < 2 || !rowSlots[screen])
        return;
    // The waiting blank names its row by slot number, and the rotation gives the rows new numbers,
    // so it is written first.
    resolveDeferredBlankSlot(screen);
    const int origin = ringOrigin[screen];
    if (origin == 0)
        return;
    // With 4 rows and origin 1, slots A B C D become B C D A, which is the order on screen.
    // Pointers and states turn together so that each state stays with its row; the cells stay
    // where they are.
    std::rotate(rowSlots[screen], rowSlots[screen] + origin, rowSlots[screen] + rowCount);
    std::rotate(rowStates[screen], rowStates[screen] + origin, rowStates[screen] + rowCount);
    ringOrigin[screen] = 0;
}

RowMeta* CellGrid::rowMeta(int row)
{
    return &rowMetaOf(static_cast<ScreenMode>(activeScreen), row);
}

void CellGrid::resetRowMeta(int row)
{
    // The bound is the capacity and not the visible count, so a row below the screen is accepted
    // too.
    if (row < 0 || row >= rowCapacity || !rowStates[activeScreen])
        return;
    rowStates[activeScreen][physicalRowSlot(activeScreen, row)].meta = {};
}

void CellGrid::noteFilled(int row, int width)
{
    if (row < 0 || row >= rowCount || !hasStorage())
        return;
    RowState& state = rowStateAt(activeScreen, row);
    // The mark only rises and stops at the visible width: on 80 columns, a width of 200 sets 80,
    // and a later 20 leaves it there.
    state.filled = std::max(state.filled, std::min(width, columnCount));
}

} // namespace Halcyrune
