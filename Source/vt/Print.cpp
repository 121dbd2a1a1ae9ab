#include "vt/Print.h"

#include "vt/Charsets.h"
#include "vt/Controls.h"
#include "vt/Terminal.h"

namespace Halcyrune::VT {

// A narrow-only print path: one cell per character, pending wrap and auto-wrap. Widths, clusters,
// insert mode and margins come with the full print path.

void emitCharacter(Terminal& terminal, std::uint32_t, std::uint32_t resolved, std::uint32_t, GraphicCapture)
{
    Screen::State& screen = *terminal.activeScreen;
    if (screen.pendingWrap && terminal.autowrapMode) {
        screen.wrappedView[screen.cursorRow] = true;
        screen.cursorColumn = 0;
        lineStep(terminal);
    }
    screen.pendingWrap = 0;
    Cell cell = defaultBlankCell;
    cell.codePoint = resolved;
    cell.pen = screen.pen;
    cell.linkID = terminal.activeLinkID;
    if (terminal.grid)
        terminal.grid->setCell(RowIndex(screen.cursorRow), ColumnIndex(screen.cursorColumn), cell);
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
    if (!terminal.utf8Mode && byte >= 0xA0 && (terminal.singleShift != 0 || terminal.grSet != 0)) {
        emitCharacter(terminal, byte, resolveGRByte(terminal, byte), 0, capture);
        return;
    }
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
