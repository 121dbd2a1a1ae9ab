/*
 * Reads cells in whatever form a row is stored. A compact row keeps one byte per column in its
 * slot, and a deferred range holds stale cells that must read as blankTemplate. The logical
 * readers handle both forms: those returning a plain pointer first turn a compact row into cells,
 * while logicalCellReadAt, readLogicalCells and compactASCIIRow leave the row as it is. cellAt,
 * rowCells and readRow go through rowPtrAt instead. Out-of-range requests yield null, an empty
 * result or 0, except rowContentWidth, which reports the full width.
 */
#include "text/CellGrid.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune {

namespace {

int screenOf(ScreenMode mode)
{
    return mode == ScreenMode::alternate ? 1 : 0;
}

bool rowInRange(const CellGrid& grid, int row)
{
    return row >= 0 && row < grid.rowCount && grid.hasStorage();
}

bool cellInRange(const CellGrid& grid, int row, int column)
{
    return rowInRange(grid, row) && column >= 0 && column < grid.columnCount;
}

// The range is half open: start 10 and end 80 cover columns 10..79.
bool inDeferredRange(const CellGrid& grid, int screen, int slot, int column)
{
    return grid.deferredSlot[screen] == slot && column >= grid.deferredStart[screen]
        && column < std::min(grid.deferredEnd[screen], grid.columnCapacity);
}

} // namespace

const Cell* CellGrid::cellAt(int row, int column) const
{
    if (!cellInRange(*this, row, column))
        return nullptr;
    return rowPtrAt(activeScreen, row) + column;
}

const Cell* CellGrid::cellAt(ScreenMode screen, int row, int column) const
{
    if (!cellInRange(*this, row, column))
        return nullptr;
    return rowPtrAt(screenOf(screen), row) + column;
}

// The result may point at the shared blankTemplate, so it stands for this one column; stepping
// from it to a neighbour is not allowed.
const Cell* CellGrid::logicalCellAt(int row, int column) const
{
    if (!cellInRange(*this, row, column))
        return nullptr;
    const int slot = physicalRowSlot(activeScreen, row);
    materializeCompactRow(activeScreen, slot);
    if (inDeferredRange(*this, activeScreen, slot, column))
        return &blankTemplate;
    return rowSlots[activeScreen][slot] + column;
}

// Takes a physical slot and not a row, hence the bound of rowCapacity rather than rowCount.
const Cell* CellGrid::materializedLogicalCellAt(int screen, int slot, int column) const
{
    if (screen < 0 || screen > 1 || slot < 0 || slot >= rowCapacity || column < 0 || column >= columnCount || !hasStorage())
        return nullptr;
    materializeCompactRow(screen, slot);
    if (inDeferredRange(*this, screen, slot, column))
        return &blankTemplate;
    return rowSlots[screen][slot] + column;
}

// Reads a compact row without converting it. There is no Cell to point to, so the value is built
// from the template and the byte, and synthesised is set. With filled 5, column 7 is the plain
// template.
CellRead CellGrid::logicalCellReadAt(int row, int column) const
{
    if (!cellInRange(*this, row, column))
        return CellRead {nullptr, {}, false};
    const int slot = physicalRowSlot(activeScreen, row);
    const RowState& state = rowStates[activeScreen][slot];
    if (state.form == RowForm::compact) {
        Cell value = blankTemplate;
        if (column < state.filled)
            value.codePoint = reinterpret_cast<const std::uint8_t*>(rowSlots[activeScreen][slot])[column];
        return CellRead {nullptr, value, true};
    }
    if (inDeferredRange(*this, activeScreen, slot, column))
        return CellRead {&blankTemplate, {}, false};
    return CellRead {rowSlots[activeScreen][slot] + column, {}, false};
}

std::optional<Cell> CellGrid::logicalCellValueAt(int row, int column) const
{
    const CellRead read = logicalCellReadAt(row, column);
    // Tested before the pointer, which is null both for a built value and for a cell out of range.
    if (read.synthesised)
        return read.value;
    if (read.cell)
        return *read.cell;
    return std::nullopt;
}

// Returns how many cells were written to out, which can be fewer than asked: at 80 columns, first
// 70 and count 20 give 10.
int CellGrid::readLogicalCells(int row, int first, int count, Cell* out) const
{
    if (!rowInRange(*this, row) || first < 0)
        return 0;
    count = std::min(count, columnCount - first);
    if (count <= 0)
        return 0;
    const int s = activeScreen;
    const int slot = physicalRowSlot(s, row);
    const RowState& state = rowStates[s][slot];
    if (state.form == RowForm::compact) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(rowSlots[s][slot]);
        for (int i = 0; i < count; ++i) {
            out[i] = blankTemplate;
            if (first + i < state.filled)
                out[i].codePoint = bytes[first + i];
        }
        return count;
    }
    std::memcpy(static_cast<void*>(out), rowSlots[s][slot] + first, static_cast<std::size_t>(count) * sizeof(Cell));
    if (deferredSlot[s] == slot) {
        // The copy above also took the stale cells, so the overlap is blanked afterwards. With a
        // deferred range of 10..79, first 5 and count 10, out[5] to out[9] become blank.
        const int from = std::max(deferredStart[s], first);
        const int end = std::min({deferredEnd[s], columnCapacity, first + count});
        for (int column = from; column < end; ++column)
            out[column - first] = blankTemplate;
    }
    return count;
}

// The span covers only the filled columns, and those after it read blank. An empty span is a blank
// compact row, whereas nullopt means the row is not compact or out of range. It points into the
// row's own storage, so it must not be kept across a write.
std::optional<std::span<const std::uint8_t>> CellGrid::compactASCIIRow(int row) const
{
    if (!rowInRange(*this, row))
        return std::nullopt;
    const int slot = physicalRowSlot(activeScreen, row);
    const RowState& state = rowStates[activeScreen][slot];
    if (state.form != RowForm::compact)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(rowSlots[activeScreen][slot]);
    return std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(std::max(state.filled, 0)));
}

std::span<const Cell> CellGrid::rowCells(int row) const
{
    if (!rowInRange(*this, row))
        return {};
    return std::span<const Cell>(rowPtrAt(activeScreen, row), static_cast<std::size_t>(columnCount));
}

std::span<const Cell> CellGrid::rowCells(ScreenMode screen, int row) const
{
    if (!rowInRange(*this, row))
        return {};
    return std::span<const Cell>(rowPtrAt(screenOf(screen), row), static_cast<std::size_t>(columnCount));
}

void CellGrid::readRow(int row, Cell* out) const
{
    readRow(static_cast<ScreenMode>(activeScreen), row, out);
}

// The caller's buffer must hold columnCount cells. For a row out of range it is left unchanged.
void CellGrid::readRow(ScreenMode screen, int row, Cell* out) const
{
    if (!out)
        return;
    const std::span<const Cell> cells = rowCells(screen, row);
    if (!cells.empty())
        std::memcpy(static_cast<void*>(out), cells.data(), cells.size_bytes());
}

int CellGrid::rowContentWidth(int row) const
{
    return rowContentWidth(static_cast<ScreenMode>(activeScreen), row);
}

int CellGrid::rowContentWidth(ScreenMode screen, int row) const
{
    const int s = screenIndex(screen);
    if (s > 1 || !rowInRange(*this, row))
        return columnCount;
    return std::clamp(rowStates[s][physicalRowSlot(s, row)].filled, 0, columnCount);
}

} // namespace Halcyrune
