#include "vt/StatusLine.h"

#include "vt/Terminal.h"

#include <algorithm>
#include <new>

namespace Halcyrune {

// The frame builder draws the status row from the terminal's own storage, so the row lives here.
Cell* Rendering::ensureStatusRow(Terminal& terminal)
{
    if (!terminal.statusRow) {
        terminal.statusRow.reset(new (std::nothrow) Cell[statusRowCellCount]);
        if (!terminal.statusRow)
            return nullptr;
        std::fill_n(terminal.statusRow.get(), statusRowCellCount, defaultBlankCell);
    }
    terminal.statusRowCells = terminal.statusRow.get();
    return terminal.statusRowCells;
}

Cell* Rendering::statusCellAt(Terminal& terminal, std::int32_t column)
{
    if (column < 0 || column >= statusRowCellCount)
        return nullptr;
    Cell* cells = ensureStatusRow(terminal);
    return cells ? cells + column : nullptr;
}

void VT::emitCharacterToStatusRow(Terminal& terminal, std::uint32_t codePoint)
{
    terminal.lastCellKnown = 0;
    if (terminal.statusColumn < 0)
        terminal.statusColumn = 0;
    const int column = terminal.statusColumn;
    const int columns = std::min(terminal.columns, Rendering::statusRowCellCount);
    if (column >= columns)
        return;
    Cell* cells = Rendering::ensureStatusRow(terminal);
    if (!cells)
        return;
    if (terminal.rightToLeftMode && terminal.insertMode && column > 0)
        std::copy(cells + 1, cells + column + 1, cells);
    Cell& cell = cells[column];
    cell = defaultBlankCell;
    cell.codePoint = codePoint;
    cell.pen = terminal.activeScreen->pen;
    cell.linkID = terminal.activeLinkID;
    if (terminal.rightToLeftMode)
        terminal.statusColumn = std::max(column - 1, 0);
    else
        terminal.statusColumn = column + 1;
}

} // namespace Halcyrune
