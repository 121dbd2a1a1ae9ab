// Absolute and visible rows: cells, lengths and row metadata at either kind of row.

#include "screen/RowViews.h"

#include "screen/CellText.h"
#include "screen/Model.h"

#include <algorithm>

namespace Halcyrune::Screen {

namespace {

// Counts screen rows by terminal.rows, not by the grid, so a row can be in the row space while
// screenRow still finds no cells for it.
int rowSpaceSize(const Model& terminal) { return historyRowCount(terminal) + std::max(terminal.rows, 0); }

bool inRowSpace(const Model* terminal, int row) { return terminal && row >= 0 && row < rowSpaceSize(*terminal); }

// The ring record of a history row, without decoding its cells.
const ScrollLine& historySlot(const Model& terminal, int row) { return terminal.lineStore->slotAt(row); }

// The screen row's cells through the grid's active screen; empty when the grid holds no such row.
ResolvedRow screenRow(const Model& terminal, int row)
{
    ResolvedRow result;
    const CellGrid* grid = terminal.grid.get();
    if (!grid || !grid->hasStorage() || row >= grid->rowCount)
        return result;
    const std::span<const Cell> cells = grid->rowCells(row);
    if (cells.empty())
        return result;
    result.cells = cells.data();
    // The smaller width wins, so columns beyond either the terminal or the grid row stay out of
    // reach: 80 columns over 72 cells give 72.
    result.length = std::min(terminal.columns, static_cast<int>(cells.size()));
    result.needsShaping = (grid->rowMetaAt(row).flags & RowFlag::needsShaping) != 0;
    return result;
}

ResolvedRow historyRow(const Model& terminal, int row)
{
    ResolvedRow result;
    const ScrollLine* line = terminal.lineStore->at(row); // decodes a folded block
    if (!line)
        return result;
    result.cells = line->cells;
    result.length = line->length;
    result.needsShaping = line->needsShaping != 0;
    result.lineAttribute = line->lineAttribute;
    return result;
}

const Cell* cellOfRow(const Model& terminal, const ResolvedRow& row, int column)
{
    // A column outside the terminal or past the row's cells reads as the shared blank cell, so the
    // result is not null even for a row that did not resolve.
    if (column < 0 || column >= terminal.columns || column >= row.length || row.cells == nullptr)
        return &defaultBlankCell;
    return row.cells + column;
}

// The absolute row a visible row shows; -1 outside the screen.
int absoluteOfVisible(const Model* terminal, int v, int visibleRow)
{
    if (!terminal || visibleRow < 0 || visibleRow >= terminal->rows)
        return -1;
    // With 100 history rows and a view offset of 3, visible row 0 shows absolute row 97 and
    // visible row 3 shows 100, the first screen row.
    return historyRowCount(*terminal) - resolvedViewOffset(terminal, v) + visibleRow;
}

} // namespace

int historyRowCount(const Model& terminal)
{
    // Without a store this is 0, which is why code that has found row < historyRowCount uses
    // lineStore without a null test. Clamping to the store's count keeps such a row among those it
    // holds.
    return terminal.lineStore ? std::clamp(terminal.scrollbackCount, 0, terminal.lineStore->count) : 0;
}

int resolvedViewOffset(const Model* terminal, int v)
{
    // Only primary mode scrolls back; in other modes the offset is forced to 0 and visible rows
    // map straight to screen rows.
    if (!terminal || terminal->activeMode() != ScreenMode::primary)
        return 0;
    return std::clamp(v, 0, historyRowCount(*terminal));
}

ResolvedRow resolveAbsoluteRow(const Model* terminal, int row)
{
    if (!inRowSpace(terminal, row))
        return {};
    const int h = historyRowCount(*terminal);
    if (row < h)
        return historyRow(*terminal, row);
    ResolvedRow result = screenRow(*terminal, row - h);
    // screenRow does not fill in the line attribute, so it is read from the active screen here;
    // historyRow has already copied it from the record.
    if (terminal->activeScreen())
        result.lineAttribute = terminal->activeScreen()->lineAttributeView[row - h];
    return result;
}

ResolvedRow resolveVisibleRow(const Model* terminal, int v, int visibleRow)
{
    const int row = absoluteOfVisible(terminal, v, visibleRow);
    if (row < 0)
        return {};
    // Once the row is past history, visibleRow is at least the offset, so the subtraction cannot
    // go negative: offset 3 and visible row 5 give screen row 2.
    ResolvedRow result = row < historyRowCount(*terminal) ? historyRow(*terminal, row)
                                                      : screenRow(*terminal, visibleRow - resolvedViewOffset(terminal, v));
    result.lineAttribute = LineAttribute::single;
    return result;
}

bool rowMayNeedShaping(const Model& terminal, int v, int visibleRow)
{
    return resolveVisibleRow(&terminal, v, visibleRow).needsShaping;
}

const Cell* absoluteRowCells(const Model* terminal, int row, int* lengthOut)
{
    const ResolvedRow resolved = resolveAbsoluteRow(terminal, row);
    // Written even for a row that does not resolve, so the caller's variable never keeps an old
    // value.
    if (lengthOut)
        *lengthOut = resolved.length;
    return resolved.cells;
}

int absoluteRowExtent(const Model* terminal, int row)
{
    if (!terminal)
        return 0;
    if (terminal->activeMode() == ScreenMode::primary && row >= 0 && row < historyRowCount(*terminal)) {
        const ScrollLine* line = terminal->lineStore->at(row);
        // In primary mode a history row with cells reports its own length; everything else, even a
        // row out of range, falls through to the terminal's columns.
        if (line && line->cells && line->length > 0)
            return line->length;
    }
    return terminal->columns;
}

const Cell* absoluteCell(const Model* terminal, int row, int column)
{
    if (!terminal)
        return &defaultBlankCell;
    return cellOfRow(*terminal, resolveAbsoluteRow(terminal, row), column);
}

const Cell* visibleCell(const Model* terminal, int v, int visibleRow, int column)
{
    if (!terminal)
        return &defaultBlankCell;
    return cellOfRow(*terminal, resolveVisibleRow(terminal, v, visibleRow), column);
}

bool absoluteRowWrapped(const Model* terminal, int row)
{
    if (!inRowSpace(terminal, row))
        return false;
    const int h = historyRowCount(*terminal);
    if (row < h)
        return historySlot(*terminal, row).wrapped != 0;
    return terminal->activeScreen() && terminal->activeScreen()->wrappedView[row - h];
}

bool visibleRowWrapped(const Model* terminal, int v, int visibleRow)
{
    const int row = absoluteOfVisible(terminal, v, visibleRow);
    return row >= 0 && absoluteRowWrapped(terminal, row);
}

std::uint8_t rowMark(const Model* terminal, int row)
{
    if (!inRowSpace(terminal, row))
        return 0;
    const int h = historyRowCount(*terminal);
    if (row < h)
        return historySlot(*terminal, row).mark;
    return terminal->activeScreen() ? std::uint8_t(terminal->activeScreen()->markView[row - h]) : 0;
}

LineAttribute rowLineAttribute(const Model* terminal, int row)
{
    if (!inRowSpace(terminal, row))
        return LineAttribute::single;
    const int h = historyRowCount(*terminal);
    if (row < h)
        return historySlot(*terminal, row).lineAttribute;
    return terminal->activeScreen() ? LineAttribute(terminal->activeScreen()->lineAttributeView[row - h])
                                    : LineAttribute::single;
}

std::uint8_t rowFlags(const Model* terminal, int row)
{
    if (!inRowSpace(terminal, row) || !terminal->activeScreen() || !terminal->grid)
        return 0;
    const int h = historyRowCount(*terminal);
    if (row >= h)
        return terminal->grid->rowMetaAt(row - h).flags;
    const ResolvedRow history = historyRow(*terminal, row);
    // For a history row the answer comes from scanning its cells, and holdsFlowedRun is the only
    // flag it can report. Null cells end the loop before the first read.
    for (int i = 0; history.cells && i < history.length; ++i) {
        if (isProportionalTextSizeSpec(*terminal, PenFields::textSizeSlot.get(history.cells[i].pen.sizing)))
            return RowFlag::holdsFlowedRun;
    }
    return 0;
}

void addRowMark(Model* terminal, int row, std::uint8_t bits)
{
    if (!inRowSpace(terminal, row))
        return;
    const int h = historyRowCount(*terminal);
    if (row < h) {
        // Bits are added to those already set, so 1 and 4 give 5. A history row the store cannot
        // return is skipped without notice.
        if (ScrollLine* line = terminal->lineStore->at(row))
            line->mark = static_cast<std::uint8_t>(line->mark | bits);
    } else if (terminal->activeScreen()) {
        terminal->activeScreen()->markView[row - h] |= bits;
    }
}

std::optional<LineStore::LineRun> logicalLineRows(const Model& terminal, std::uint64_t lineNumber)
{
    // Numbers below the base are refused here; for the rest the store decides.
    if (!terminal.lineStore || lineNumber < terminal.lineNumberBase)
        return std::nullopt;
    return terminal.lineStore->logicalLine(lineNumber);
}

} // namespace Halcyrune::Screen
