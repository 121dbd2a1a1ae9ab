/*
 * Fills, erases, copies and restyles rectangles of the grid. rectFill and rectErase both hand a
 * ready cell to rectFillTemplate, while the two attribute operations share changeAttributes and
 * differ only in the rule they pass it. Operations that replace characters end by repairing the
 * rows they wrote, because an edge of the rectangle can cut a wide or sized character in two. The
 * two erases also report their rows before writing when positions are pinned. Without a grid, each
 * operation returns with nothing changed.
 */
#include "screen/RectangularAreas.h"

#include "screen/Blanks.h"
#include "screen/Editing.h"
#include "screen/LineIdentity.h"
#include "screen/Model.h"
#include "screen/MulticellRepair.h"
#include "screen/PositionMaintenance.h"
#include "screen/ScrollingDetail.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

namespace Halcyrune::Screen {

namespace {

using detail::activeMode;

// Limits each side of a copy, and with it the temporary buffer, to 1024 x 1024 cells.
constexpr int maximumCopySide = 1024;
constexpr std::uint16_t underlineFlag = static_cast<std::uint16_t>(VT::Attribute::underline);
// The flags that tie a cell to the character it held; selective erase clears these and leaves the
// other attribute bits alone.
constexpr std::uint16_t selectiveEraseFlags = static_cast<std::uint16_t>(VT::Attribute::multicellLead)
                                              | static_cast<std::uint16_t>(VT::Attribute::multicellContinuation)
                                              | static_cast<std::uint16_t>(VT::Attribute::emojiPresentation);

// After an edit of rows first..last: broken wide characters, then cut sized blocks.
void repairRows(Model& terminal, int first, int last)
{
    scrubRectangleOrphans(terminal, first, last);
    scrubScreenRange(terminal, activeMode(terminal), first, last);
}

// Called before the cells change. The work is skipped when no position is pinned.
void noteRewrittenRows(Model& terminal, const RectArea& area)
{
    if (hasActivePins(terminal))
        notePositionsRewritten(terminal, area.top, area.bottom);
}

// The text of the cell goes; its colours and style stay, but nothing that made it part of a wide,
// sized or rich-text character, and no semantic role.
Cell selectivelyErased(Cell cell)
{
    cell.codePoint = 0;
    cell.extraCodePoint = 0;
    cell.linkID = 0;
    cell.textRef = 0;
    cell.pen.flags = AttributeSet::fromRaw(static_cast<std::uint16_t>(cell.pen.flags.raw() & ~selectiveEraseFlags));
    PenFields::textSizeSlot.set(cell.pen.sizing, 0);
    PenFields::blockRow.set(cell.pen.face, 0);
    PenFields::richTextCovered.set(cell.pen.face, 0);
    PenFields::semanticRole.set(cell.pen.underline, 0);
    return cell;
}

// The attribute change of one cell; the underline style follows the underline flag.
template <typename Rule>
void changeFlags(Cell& cell, Rule&& rule)
{
    const std::uint16_t flags = rule(cell.pen.flags.raw());
    cell.pen.flags = AttributeSet::fromRaw(flags);
    // Keeps flag and style in agreement: a cleared flag forces style 0, and a set flag turns style
    // 0 into 1. A style that is already nonzero, such as 3, survives a change that leaves the flag
    // set.
    if ((flags & underlineFlag) == 0)
        PenFields::underlineStyle.set(cell.pen.decoration, 0);
    else if (PenFields::underlineStyle.get(cell.pen.decoration) == 0)
        PenFields::underlineStyle.set(cell.pen.decoration, 1);
}

// Reads cells into a row buffer, applies the rule to each and writes them back. A stream on a
// single row covers the same cells as a rectangle, so both take the first path; only a stream of
// several rows needs its own column range per row.
template <typename Rule>
void changeAttributes(Model& terminal, const RectArea& area, AttributeExtent extent, Rule&& rule)
{
    if (!terminal.grid || area.right < area.left || area.bottom < area.top)
        return;
    CellGrid& grid = *terminal.grid;
    if (extent == AttributeExtent::rectangle || area.top == area.bottom) {
        // The buffer holds maximumGridColumns cells, so the count is capped to fit it.
        const int count = std::min(area.right - area.left + 1, maximumGridColumns);
        Cell cells[maximumGridColumns];
        for (int row = area.top; row <= area.bottom; ++row) {
            // Cells past what the grid holds change from empty ones.
            const int held = area.left >= 0 ? grid.readLogicalCells(row, area.left, count, cells) : 0;
            // The bulk read may return fewer cells than asked, and is skipped for a negative left
            // edge. The remainder is fetched one by one, so that the whole span is written,
            // including positions the grid held nothing for.
            for (int i = held; i < count; ++i) {
                const std::optional<Cell> cell = grid.logicalCellValueAt(row, area.left + i);
                cells[i] = cell ? *cell : Cell {};
            }
            for (int i = 0; i < count; ++i)
                changeFlags(cells[i], rule);
            grid.setRowSpan(row, area.left, RowView(cells, static_cast<std::size_t>(count)));
        }
        return;
    }
    // A stream: from the first corner to the end of its row, whole rows between, then the last row
    // up to the second corner.
    Cell cells[maximumGridColumns];
    // From row 2 column 5 to row 4 column 10 with 80 columns, this covers row 2 columns 5 to 79,
    // all of row 3 and row 4 columns 0 to 10.
    for (int row = area.top; row <= area.bottom; ++row) {
        const int first = std::max(row == area.top ? area.left : 0, 0);
        const int last = std::min(row == area.bottom ? area.right : terminal.columns - 1, first + maximumGridColumns - 1);
        // The cells the grid holds, changed and written back at once.
        const int count = grid.readLogicalCells(row, first, last - first + 1, cells);
        // Unlike the rectangle path, only cells the grid already holds are changed; a row with
        // none in range is not written.
        for (int i = 0; i < count; ++i)
            changeFlags(cells[i], rule);
        if (count > 0)
            grid.setCellRun(row, first, RowView(cells, static_cast<std::size_t>(count)));
    }
}

} // namespace

// Builds one row of copies and writes it to each row in turn. The repair waits until all rows are
// written, so it sees the finished rectangle.
void rectFillTemplate(Model& terminal, const RectArea& area, const Cell& cell)
{
    if (!terminal.grid || area.right < area.left)
        return;
    const int count = std::min(area.right - area.left + 1, maximumGridColumns);
    Cell cells[maximumGridColumns];
    fillCells(cells, count, cell);
    for (int row = area.top; row <= area.bottom; ++row)
        terminal.grid->setRowSpan(row, area.left, RowView(cells, static_cast<std::size_t>(count)));
    repairRows(terminal, area.top, area.bottom);
}

void rectFill(Model& terminal, const RectArea& area, std::uint32_t codePoint)
{
    if (!terminal.grid)
        return;
    // The fill takes the whole pen of the active screen; the fields after it start at zero, so no
    // cell inherits a link or text reference.
    rectFillTemplate(terminal, area, Cell {codePoint, terminal.activeScreen()->pen, 0, 0, 0});
}

void rectErase(Model& terminal, const RectArea& area)
{
    if (!terminal.grid)
        return;
    noteRewrittenRows(terminal, area);
    rectFillTemplate(terminal, area, eraseCell(terminal.activeScreen()->pen));
}

// Works cell by cell rather than with a template, because each erased cell keeps its own colours
// and each protected cell has to be left as it is.
void rectSelectiveErase(Model& terminal, const RectArea& area)
{
    if (!terminal.grid)
        return;
    noteRewrittenRows(terminal, area);
    CellGrid& grid = *terminal.grid;
    for (int row = area.top; row <= area.bottom; ++row) {
        // Cells from the row's written width on are default blanks, which erase to themselves.
        if (grid.rowContentWidth(row) <= area.left)
            continue;
        // A wide character straddling an edge is taken in whole, so the range can grow past the
        // rectangle on either side.
        int first = area.left;
        int last = area.right;
        widenOverWideCharacters(grid, row, first, last);
        for (int column = first; column <= last; ++column) {
            const std::optional<Cell> cell = grid.logicalCellValueAt(row, column);
            if (cell && !cell->pen.flags.contains(VT::Attribute::protected_))
                grid.setCell(RowIndex(row), ColumnIndex(column), selectivelyErased(*cell));
        }
    }
    repairRows(terminal, area.top, area.bottom);
}

void rectCopy(Model& terminal, const RectArea& area, int destTop, int destLeft)
{
    if (!terminal.grid || area.bottom < area.top || area.right < area.left)
        return;
    CellGrid& grid = *terminal.grid;
    const int height = std::min(area.bottom - area.top + 1, maximumCopySide);
    const int width = std::min(area.right - area.left + 1, maximumCopySide);
    // The whole source first, so that a destination overlapping it copies the original cells.
    std::unique_ptr<Cell[]> copy(new (std::nothrow) Cell[static_cast<std::size_t>(height) * width]);
    // When memory is refused, the copy is abandoned before any cell of the grid has changed.
    if (!copy)
        return;
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j) {
            const std::optional<Cell> cell = grid.logicalCellValueAt(area.top + i, area.left + j);
            copy[static_cast<std::size_t>(i) * width + j] = cell ? *cell : Cell {};
        }
    // The destination is 1-based and may lie partly off the screen, so clipping is done per row
    // and column below. On a 24-row screen, destTop 24 gives row 23 and only the first source row
    // lands.
    const int top = destTop - 1;
    const int left = destLeft - 1;
    for (int i = 0; i < height; ++i) {
        const int row = top + i;
        if (row < 0 || row >= terminal.rows)
            continue;
        for (int j = 0; j < width; ++j) {
            const int column = left + j;
            if (column >= 0 && column < terminal.columns)
                grid.setCell(RowIndex(row), ColumnIndex(column), copy[static_cast<std::size_t>(i) * width + j]);
        }
    }
    // Only destination rows were written, so only they can hold cut characters.
    repairRows(terminal, top, top + height - 1);
}

void rectReverseAttributes(Model& terminal, const RectArea& area, Bits::OptionSet<VT::Attribute> toggles,
                           AttributeExtent extent)
{
    const std::uint16_t mask = toggles.raw();
    // Exclusive or flips the named bits and keeps the rest: flags 0101 with mask 0011 become 0110.
    changeAttributes(terminal, area, extent, [mask](std::uint16_t flags) { return static_cast<std::uint16_t>(flags ^ mask); });
}

void rectChangeAttributes(Model& terminal, const RectArea& area, std::uint16_t set, std::uint16_t clear,
                          AttributeExtent extent)
{
    // Clearing comes before setting, so a bit named in both masks ends up set.
    changeAttributes(terminal, area, extent,
                     [set, clear](std::uint16_t flags) { return static_cast<std::uint16_t>((flags & ~clear) | set); });
}

} // namespace Halcyrune::Screen
