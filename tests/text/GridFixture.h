#pragma once

#include "text/CellGrid.h"
#include "text/PaintSession.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::Testing {

inline Cell cellOf(std::uint32_t codePoint, std::uint16_t foreground = defaultColor)
{
    Cell cell = defaultBlankCell;
    cell.codePoint = codePoint;
    cell.pen.foreground = foreground;
    return cell;
}

// Stores a cell the way a writer does: full cells, damage recorded, filled raised.
inline void writeCell(CellGrid& grid, int row, int column, const Cell& cell)
{
    grid.rowPtrAt(grid.activeScreen, row)[column] = cell;
    grid.changedSincePaint = 1;
    grid.bumpRowRange(row, row);
    grid.noteFilled(row, column + 1);
}

// Makes a row of the active screen a compact row holding text.
inline void storeCompactRow(CellGrid& grid, int row, std::string_view text)
{
    const int slot = grid.physicalRowSlot(grid.activeScreen, row);
    RowState& state = grid.rowStates[grid.activeScreen][slot];
    state.form = RowForm::compact;
    state.filled = static_cast<int>(text.size());
    std::memcpy(grid.rowSlots[grid.activeScreen][slot], text.data(), text.size());
}

// Full-cell row text, code point 0 read as a space.
inline std::string rowText(const CellGrid& grid, int row)
{
    std::string text;
    for (const Cell& cell : grid.rowCells(row))
        text.push_back(cell.codePoint ? static_cast<char>(cell.codePoint) : ' ');
    return text;
}

// Row text read without changing how the row is stored, code point 0 read as a space.
inline std::string logicalRowText(const CellGrid& grid, int row)
{
    std::string text;
    for (int column = 0; column < grid.columnCount; ++column) {
        const std::uint32_t codePoint = grid.logicalCellValueAt(row, column)->codePoint;
        text.push_back(codePoint ? static_cast<char>(codePoint) : ' ');
    }
    return text;
}

// Runs one paint pass to the end, acknowledging the pending scroll and every row it reports.
inline std::vector<int> paintAll(CellGrid& grid)
{
    std::vector<int> painted;
    PaintSession paint = grid.beginPaint();
    Screen::PendingScroll scroll {};
    if (paint.nextPendingScroll(scroll))
        paint.ackScroll(scroll);
    RowIndex row;
    while (paint.nextDirtyRow(row)) {
        painted.push_back(row.get());
        paint.ackRow(row);
    }
    return painted;
}

inline void writeText(CellGrid& grid, int row, std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i)
        writeCell(grid, row, static_cast<int>(i), cellOf(static_cast<unsigned char>(text[i]), 1));
}

} // namespace Halcyrune::Testing
