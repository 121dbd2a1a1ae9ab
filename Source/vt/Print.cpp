#include "vt/Print.h"

#include "vt/Charsets.h"
#include "vt/Terminal.h"

namespace Halcyrune::VT {

// A narrow-only print path: one cell per character, pending wrap and auto-wrap, no scrolling at the
// bottom. Widths, clusters, insert mode and margins come with the full print path.

namespace {

void writeCell(Terminal& terminal, int row, int column, const Cell& cell)
{
    CellGrid* grid = terminal.grid.get();
    if (!grid || !grid->hasStorage() || row < 0 || row >= grid->rowCount || column < 0 || column >= grid->columnCount)
        return;
    Cell* cells = grid->rowPtrAt(terminal.activeScreenIndex, row);
    if (!cells)
        return;
    cells[column] = cell;
    grid->noteFilled(row, column + 1);
    grid->markDirtyRange(row, row);
}

} // namespace

void emitCharacter(Terminal& terminal, std::uint32_t, std::uint32_t resolved, std::uint32_t, GraphicCapture)
{
    Screen::State& screen = *terminal.activeScreen;
    if (screen.pendingWrap && terminal.autowrapMode) {
        screen.wrappedView[screen.cursorRow] = true;
        screen.cursorColumn = 0;
        if (screen.cursorRow < terminal.rows - 1)
            ++screen.cursorRow;
    }
    screen.pendingWrap = 0;
    Cell cell = defaultBlankCell;
    cell.codePoint = resolved;
    cell.pen = screen.pen;
    cell.linkID = terminal.activeLinkID;
    writeCell(terminal, screen.cursorRow, screen.cursorColumn, cell);
    if (screen.cursorColumn < terminal.columns - 1)
        ++screen.cursorColumn;
    else
        screen.pendingWrap = 1;
    terminal.lastGraphicKind = 1;
    terminal.lastGraphicUnit = 1;
    terminal.lastGraphicCharacter[0] = resolved;
    terminal.lastGraphicCharacter[1] = resolved;
    terminal.lastGraphicCharacter[2] = 0;
}

void putCharacter(Terminal& terminal, std::uint8_t byte, GraphicCapture capture)
{
    Unicode::UTF8Decoder& decoder = terminal.utf8Decoder;
    if (!terminal.utf8Mode || (byte < 0x80 && decoder.remaining == 0)) {
        emitCharacter(terminal, byte, resolveCodePoint(terminal, byte), 0, capture);
        return;
    }
    const bool midSequence = decoder.remaining != 0;
    if (!midSequence)
        terminal.pendingLeadByte = byte;
    std::uint32_t codePoint = 0;
    switch (Unicode::utf8Feed(decoder, byte, codePoint)) {
    case 0: return;
    case 1:
        // Encoded C1 controls act as controls in the full print path; here they are dropped.
        if (codePoint >= 0x80 && codePoint <= 0x9F)
            return;
        emitCharacter(terminal, codePoint, resolveCodePoint(terminal, codePoint), 0, capture);
        return;
    default:
        if (terminal.invalidUTF8Policy != 1)
            emitCharacter(terminal, 0xFFFD, 0xFFFD, 0, capture);
        // A byte that broke a sequence was not taken: it starts over on its own.
        if (midSequence)
            putCharacter(terminal, byte, capture);
        return;
    }
}

} // namespace Halcyrune::VT
