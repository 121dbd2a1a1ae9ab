/*
 * Keeps one row of cells apart from the grid and lets a program write and edit it. csiH_decssdt
 * chooses the display type and csiH_decsasd switches status output on or off; printing and editing
 * then work at terminal.statusColumn and reach the cells through ensureStatusRow, which allocates
 * them on first use. statusRow owns the memory and statusRowCells is the plain pointer to it, so
 * both must change together. The editing functions do not test statusLineActive themselves, so
 * that choice rests with their callers.
 */
#include "vt/StatusLine.h"

#include "screen/Editing.h"
#include "vt/Dispatch.h"
#include "vt/Parser.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <new>

namespace Halcyrune {

// The frame builder draws the status row from the terminal's own storage, so the row lives here.
Cell* Rendering::ensureStatusRow(Terminal& terminal)
{
    // The row has a fixed 1024 cells whatever the screen width, so a change of width needs no new
    // allocation.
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

const Cell* Rendering::statusCellAt(const Terminal& terminal, std::int32_t column)
{
    // A const terminal cannot create the row, so a missing one reads as the shared blank cell and
    // the caller needs no null check.
    if (!terminal.statusRowCells || column < 0 || column >= statusRowCellCount)
        return &defaultBlankCell;
    return terminal.statusRowCells + column;
}

namespace VT {

namespace {

int statusEnd(const Terminal& terminal)
{
    // Exclusive end of the usable cells: 80 columns give 80, 2000 columns give 1024.
    return std::min(terminal.columns, Rendering::statusRowCellCount);
}

int statusCursorColumn(const Terminal& terminal)
{
    // Printing in the last column leaves statusColumn one past it, so 80 on an 80-column screen is
    // read as 79. The inner max keeps the upper bound from falling below 0, as clamp requires.
    return std::clamp(terminal.statusColumn, 0, std::max(terminal.columns - 1, 0));
}

void fillStatusCells(Terminal& terminal, int first, int end)
{
    Cell* row = Rendering::ensureStatusRow(terminal);
    // An empty or reversed range must stop here, because std::fill would run past the row.
    if (!row || first >= end)
        return;
    std::fill(row + first, row + end, Screen::eraseBlank(terminal));
}

// Cells from the status column to the end move by n (towards the end when inserting) and blanks
// fill the cells they leave.
void shiftStatusCells(Terminal& terminal, int n, bool insert)
{
    Cell* row = Rendering::ensureStatusRow(terminal);
    if (!row || n < 1)
        return;
    const int column = statusCursorColumn(terminal);
    const int end = statusEnd(terminal);
    if (column >= end)
        return;
    // With column 10, end 80 and n 5, inserting moves cells 10-74 to 15-79 and blanks 10-14;
    // deleting moves 15-79 to 10-74 and blanks 75-79.
    const int shift = std::min(n, end - column);
    if (insert) {
        // The ranges overlap and the cells move towards the end, so the copy has to run from the
        // back.
        std::copy_backward(row + column, row + end - shift, row + end);
        fillStatusCells(terminal, column, column + shift);
    } else {
        std::copy(row + column + shift, row + end, row + column);
        fillStatusCells(terminal, end - shift, end);
    }
}

} // namespace

void releaseStatusRow(Terminal& terminal)
{
    // Both go together; a statusRowCells left behind would point at freed cells.
    terminal.statusRow.reset();
    terminal.statusRowCells = nullptr;
}

void emitCharacterToStatusRow(Terminal& terminal, std::uint32_t codePoint)
{
    // Otherwise a combining code point that follows could extend the cell last printed before this
    // character.
    terminal.lastCellKnown = false;
    if (terminal.statusColumn < 0)
        terminal.statusColumn = 0;
    const int column = terminal.statusColumn;
    // The row does not wrap: characters at or past its end are dropped and the column stays.
    if (column >= statusEnd(terminal))
        return;
    Cell* cells = Rendering::ensureStatusRow(terminal);
    if (!cells)
        return;
    // Cells 1 to column move one to the left, which frees the cell at column and drops cell 0.
    if (terminal.rightToLeftMode && terminal.insertMode && column > 0)
        std::copy(cells + 1, cells + column + 1, cells);
    Cell& cell = cells[column];
    cell = defaultBlankCell;
    cell.codePoint = codePoint;
    cell.pen = terminal.activeScreen()->pen;
    cell.linkID = terminal.activeLinkID;
    // Going left, the column stops at 0 and later characters overwrite that cell; going right, it
    // may reach the end, where the next character is dropped.
    if (terminal.rightToLeftMode)
        terminal.statusColumn = std::max(column - 1, 0);
    else
        terminal.statusColumn = column + 1;
}

void setStatusColumn(Terminal& terminal, int column)
{
    terminal.statusColumn = std::clamp(column, 0, std::max(terminal.columns - 1, 0));
}

void moveStatusColumn(Terminal& terminal, int delta)
{
    setStatusColumn(terminal, terminal.statusColumn + delta);
}

void statusInsertCharacters(Terminal& terminal, int n)
{
    shiftStatusCells(terminal, n, true);
}

void statusDeleteCharacters(Terminal& terminal, int n)
{
    shiftStatusCells(terminal, n, false);
}

void statusEraseCharacters(Terminal& terminal, int n)
{
    const int column = statusCursorColumn(terminal);
    // On a screen wider than 1024 the cursor may lie beyond the row: column 1500 gives an end of
    // 1024, which fillStatusCells ignores as a reversed range.
    fillStatusCells(terminal, column, column + std::min(std::max(n, 0), statusEnd(terminal) - column));
}

void statusEraseInLine(Terminal& terminal, int mode)
{
    const int column = statusCursorColumn(terminal);
    const int end = statusEnd(terminal);
    if (mode == 0)
        fillStatusCells(terminal, column, end);
    else if (mode == 1)
        fillStatusCells(terminal, 0, std::min(column + 1, end));
    else
        fillStatusCells(terminal, 0, end);
}

void csiH_decssdt(Terminal& terminal, std::uint8_t)
{
    const std::int32_t type = terminal.parser.csiParameters.count > 0 ? terminal.parser.csiParameters.values[0] : 0;
    if (type > static_cast<int>(StatusDisplay::hostWritable))
        return;
    const auto display = static_cast<StatusDisplay>(type);
    // Selecting the type already in force keeps the row's text and column.
    if (display != terminal.statusDisplayType) {
        terminal.statusDisplayType = display;
        releaseStatusRow(terminal);
        terminal.statusColumn = 0;
    }
    // Only a host-writable line can take output, so any other type sends it back to the main
    // display.
    if (display != StatusDisplay::hostWritable)
        terminal.statusLineActive = false;
}

void csiH_decsasd(Terminal& terminal, std::uint8_t)
{
    const std::int32_t display = terminal.parser.csiParameters.count > 0 ? terminal.parser.csiParameters.values[0] : 0;
    if (display == 0)
        terminal.statusLineActive = false;
    else if (display == 1 && terminal.statusDisplayType == StatusDisplay::hostWritable)
        terminal.statusLineActive = true;
}

} // namespace VT
} // namespace Halcyrune
