#include "vt/Print.h"

#include "vt/CharacterCancellation.h"
#include "vt/Charsets.h"
#include "vt/CursorMovement.h"
#include "vt/Dispatch.h"
#include "vt/Parser.h"
#include "vt/PrintDetail.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::VT {

using namespace PrintDetail;

namespace {

constexpr std::int64_t repeatLimit = 65535;
constexpr int repeatBlockCells = 1024;

struct RepeatRecord {
    std::uint8_t kind;
    std::uint32_t character[3];
    std::uint8_t controlByte;
    std::uint8_t escapeIntermediate;
};

RepeatRecord saveRepeatRecord(const Terminal& terminal)
{
    return {terminal.lastGraphicKind,
            {terminal.lastGraphicCharacter[0], terminal.lastGraphicCharacter[1], terminal.lastGraphicCharacter[2]},
            terminal.lastControlByte,
            terminal.lastEscapeIntermediate};
}

void restoreRepeatRecord(Terminal& terminal, const RepeatRecord& record)
{
    terminal.lastGraphicKind = record.kind;
    std::copy(std::begin(record.character), std::end(record.character), terminal.lastGraphicCharacter);
    terminal.lastControlByte = record.controlByte;
    terminal.lastEscapeIntermediate = record.escapeIntermediate;
}

// Whether the next copies of a printable ASCII character can be filled as one block of cells: the
// state of the one-cell fast path, and nothing that acts per character.
bool blockFillApplies(const Terminal& terminal)
{
    const Screen::State& screen = *terminal.activeScreen();
    if (terminal.alignedTabPending || !terminal.grid || terminal.statusLineActive || terminal.insertMode
        || terminal.vt52GraphicsMode || screen.pendingWrap || terminal.rightToLeftMode || terminal.singleShift != 0
        || terminal.marginBell || !charsetDesignatedASCII(terminal, terminal.glSet)
        || screen.pen.flags.contains(Attribute::presentationOverride))
        return false;
    const int row = screen.cursorRow;
    const int column = screen.cursorColumn;
    if (row < 0 || row >= terminal.rows || column < 0 || column >= rowLimits(terminal, row).right)
        return false;
    return !terminal.leftRightMarginMode || (column >= screen.marginLeft && column <= screen.marginRight);
}

// Fills up to count copies from the cursor; returns how many were written (0 or at least 2).
int fillRepeatBlock(Terminal& terminal, std::uint32_t codePoint, std::int64_t count)
{
    Screen::State& screen = *terminal.activeScreen();
    CellGrid& grid = *terminal.grid;
    const int row = screen.cursorRow;
    const int column = screen.cursorColumn;
    const RowLimits limits = rowLimits(terminal, row);
    const int block = cellsBeforeLiveSizedCell(
        terminal, row, column, static_cast<int>(std::min<std::int64_t>({count, limits.right - column + 1, repeatBlockCells})));
    if (block < 2)
        return 0;
    const int last = column + block - 1;
    discardGraphicCancellation(terminal);
    if (grid.hasSizedText)
        eraseOverwrittenTextBands(terminal, row, column, last);
    grid.clearWideOverlapEdges(row, column, last, repairBlank(screen.pen));
    grid.fillCellRun(row, column, penCell(terminal, codePoint, withoutBits(screen.pen.flags, emojiBit)), block);
    if (terminal.lastTriggerRow == row)
        terminal.lastTriggerRow = -1;
    if (last >= limits.right) {
        screen.cursorColumn = limits.right;
        setPendingWrapAtRowEnd(terminal);
    } else {
        screen.cursorColumn = last + 1;
    }
    recordLastCell(terminal, row, last, codePoint);
    return block;
}

void repeatASCII(Terminal& terminal, std::uint32_t codePoint, std::int64_t total)
{
    std::int64_t remaining = total;
    while (remaining > 0) {
        const int filled = remaining > 1 && blockFillApplies(terminal) ? fillRepeatBlock(terminal, codePoint, remaining) : 0;
        if (filled > 0) {
            remaining -= filled;
            continue;
        }
        emitCharacter(terminal, codePoint, codePoint, 0, GraphicCapture::Skip);
        --remaining;
    }
}

} // namespace

void repeatPrecedingCharacter(Terminal& terminal, std::int32_t n)
{
    if (n < 0 || terminal.lastGraphicKind == 0)
        return;
    // The unit may itself be a large count from an earlier REP, so the product needs 64 bits.
    const std::int64_t total = std::min<std::int64_t>(std::int64_t {n} * std::max(terminal.lastGraphicUnit, 0), repeatLimit);
    const RepeatRecord record = saveRepeatRecord(terminal);
    const std::uint32_t raw = record.character[0];
    const std::uint32_t resolved = record.character[1];
    const std::uint32_t second = record.character[2];
    switch (record.kind) {
    case 1:
        if (second != 0) {
            for (std::int64_t i = 0; i < total; ++i) {
                emitCharacter(terminal, raw, resolved, 0, GraphicCapture::Skip);
                emitCharacter(terminal, second, second, 0, GraphicCapture::Skip);
            }
        } else if (raw == resolved && raw >= 0x20 && raw <= 0x7E) {
            repeatASCII(terminal, raw, total);
        } else {
            for (std::int64_t i = 0; i < total; ++i)
                emitCharacter(terminal, raw, resolved, 0, GraphicCapture::Skip);
        }
        break;
    case 2: {
        const std::uint64_t step = Parser::transition(Parser::State::Ground, record.controlByte);
        const Action action = actionHandlers[actionIndex(Parser::actionOf(step))];
        for (std::int64_t i = 0; i < total; ++i)
            action(terminal, record.controlByte);
        break;
    }
    default: break;
    }
    restoreRepeatRecord(terminal, record);
    terminal.lastGraphicUnit = static_cast<std::int32_t>(total);
}

void csiH_rep(Terminal& terminal, std::uint8_t)
{
    repeatPrecedingCharacter(terminal, parameterOmitted(terminal, 0) ? 1 : terminal.parser.csiParameters.values[0]);
}

} // namespace Halcyrune::VT
