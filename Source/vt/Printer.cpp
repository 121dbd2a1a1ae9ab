#include "vt/Printer.h"

#include "text/UTF8.h"
#include "vt/Terminal.h"

#include <string>

namespace Halcyrune::VT {

namespace {

// Continuations of wide characters and the cells of a sized run other than its top band print
// nothing of their own.
bool isContinuationCell(const Cell& cell)
{
    return cell.pen.flags.contains(Attribute::multicellContinuation)
        || (PenFields::textSizeSlot.get(cell.pen.sizing) != 0 && PenFields::blockRow.get(cell.pen.face) != 0);
}

} // namespace

void printSinkWriteRow(Terminal& terminal, std::int32_t row)
{
    if (!terminal.printSink || !terminal.grid || row < 0 || row >= terminal.rows)
        return;
    const CellGrid& grid = *terminal.grid;
    int last = -1;
    for (int column = 0; column < terminal.columns; ++column) {
        const std::optional<Cell> cell = grid.logicalCellValueAt(row, column);
        if (cell && cell->codePoint != 0 && cell->codePoint != ' ' && !isContinuationCell(*cell))
            last = column;
    }
    std::string text;
    for (int column = 0; column <= last; ++column) {
        const std::optional<Cell> cell = grid.logicalCellValueAt(row, column);
        if (cell && isContinuationCell(*cell))
            continue;
        if (!cell || cell->codePoint == 0)
            text.push_back(' ');
        else
            Unicode::appendUTF8(text, cell->codePoint);
    }
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), terminal.printSink);
}

} // namespace Halcyrune::VT
