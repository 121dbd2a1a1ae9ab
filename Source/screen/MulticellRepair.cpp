/*
 * Erases what is left of characters that span several cells or rows once an edit has cut them. The
 * range scrub makes two passes over a screen, top to bottom and then bottom to top, each comparing
 * a row with the neighbour it has just repaired, so damage travels along a stack of bands. The row
 * scrub looks for broken chains inside single rows. Both work on a copy of the row and write back
 * just the changed columns.
 */
#include "screen/MulticellRepair.h"

#include "screen/Blanks.h"
#include "screen/ScrollingDetail.h"
#include "text/MulticellScrub.h"
#include "screen/Model.h"

#include <algorithm>
#include <utility>

namespace Halcyrune::Screen {

namespace {

using RowBuffer = Cell[maximumGridColumns];

// The model and the grid each hold a size; the smaller one keeps row loops inside both. The caller
// has checked that there is a grid.
int screenRows(const Model& terminal)
{
    return std::min(terminal.rows, terminal.grid->rowCount);
}

int screenColumns(const Model& terminal)
{
    return std::min(terminal.columns, terminal.grid->columnCount);
}

// Writes back the changed columns; true when there were any.
bool writeBack(CellGrid& grid, ScreenMode screen, int row, const Cell* cells, int lo, int hi)
{
    // Callers start with lo at the column count and hi at -1, so an untouched row counts as empty
    // here.
    if (hi < lo)
        return false;
    // Both ends are inclusive: lo 3 and hi 5 write three cells.
    grid.setRowSpan(screen, row, lo, RowView(cells + lo, static_cast<std::size_t>(hi - lo + 1)));
    return true;
}

} // namespace

void scrubScreenRange(Model& terminal, ScreenMode screen, int first, int last)
{
    if (!terminal.grid || terminal.textSizes.slotsInUse() == 0)
        return;
    CellGrid& grid = *terminal.grid;
    const int rows = screenRows(terminal);
    const int columns = screenColumns(terminal);
    last = std::min(last, rows - 1);
    const int start = std::max(first, 0);
    if (last < start || columns <= 0)
        return;
    // The blank comes from the pen of the screen being repaired, which need not be the active one.
    const Cell blank = eraseCell(terminal.screens[Halcyrune::screenIndex(screen)].pen);

    RowBuffer bufferA;
    RowBuffer bufferB;
    Cell* row = bufferA;
    Cell* neighbour = bufferB;

    // Downward: a block cut at its top is erased as far down as its bands go.
    int lastChanged = -1;
    bool haveNeighbour = false;
    if (start > 0) {
        grid.readRow(screen, start - 1, neighbour);
        haveNeighbour = true;
    }
    // Runs to the bottom of the screen, not to last, because a block cut inside the range can hang
    // below it. The first unchanged row past last ends the pass.
    for (int r = start; r < rows; ++r) {
        grid.readRow(screen, r, row);
        int lo = columns;
        int hi = -1;
        scrubUnbackedBands(haveNeighbour ? neighbour : nullptr, row, columns, blank, lo, hi);
        const bool changed = writeBack(grid, screen, r, row, lo, hi);
        if (changed)
            lastChanged = r;
        if (r > last && !changed)
            break;
        // The repaired row becomes the neighbour by swapping pointers, so the next row is judged
        // against the repaired cells without another read.
        std::swap(row, neighbour);
        haveNeighbour = true;
    }

    // Upward: a block that lost a lower band is erased as far up as its bands go.
    const int from = std::max(lastChanged, last);
    // The buffer still holds a row of the downward pass; it counts as the row below only after a
    // new read.
    haveNeighbour = false;
    if (from + 1 < rows) {
        grid.readRow(screen, from + 1, neighbour);
        haveNeighbour = true;
    }
    for (int r = from; r >= 0; --r) {
        grid.readRow(screen, r, row);
        int lo = columns;
        int hi = -1;
        scrubShortenedBlocks(row, haveNeighbour ? neighbour : nullptr, columns, &terminal.textSizes, blank, lo, hi);
        const bool changed = writeBack(grid, screen, r, row, lo, hi);
        // Rows inside the range are all visited; above start, the first unchanged row ends the
        // pass.
        if (r < start && !changed)
            break;
        std::swap(row, neighbour);
        haveNeighbour = true;
    }
}

void scrubBlockDamage(Model& terminal, int first, int last)
{
    scrubScreenRange(terminal, terminal.activeScreenIndex ? ScreenMode::alternate : ScreenMode::primary, first, last);
}

void scrubRearrangedScreens(Model& terminal)
{
    if (!terminal.grid || terminal.textSizes.slotsInUse() == 0)
        return;
    scrubScreenRange(terminal, ScreenMode::primary, 0, terminal.rows - 1);
    scrubScreenRange(terminal, ScreenMode::alternate, 0, terminal.rows - 1);
}

void scrubOrphansInRows(Model& terminal, int first, int last, const Cell& blank)
{
    if (!terminal.grid || last < first)
        return;
    CellGrid& grid = *terminal.grid;
    const ScreenMode screen = terminal.activeScreenIndex ? ScreenMode::alternate : ScreenMode::primary;
    const int columns = screenColumns(terminal);
    RowBuffer row;
    for (int r = std::max(first, 0); r <= std::min(last, screenRows(terminal) - 1); ++r) {
        // The row flag rules out rows without such characters before their cells are looked at.
        if ((grid.rowMetaOf(screen, r).flags & RowFlag::hasMulticell) == 0)
            continue;
        // Most rows need no repair: they are looked at where they are and copied only for one.
        const std::span<const Cell> cells = grid.rowCells(screen, r);
        if (cells.empty()
            || !hasMulticellOrphans(cells.data(), columns, &terminal.textSizes, detail::ambiguousWidth(terminal)))
            continue;
        // The scrub changes cells, and the span above is read-only, so a damaged row is copied
        // first.
        grid.readRow(screen, r, row);
        int lo = columns;
        int hi = -1;
        scrubMulticellOrphans(row, columns, blank, &terminal.textSizes, detail::ambiguousWidth(terminal), lo, hi);
        writeBack(grid, screen, r, row, lo, hi);
    }
}

void scrubRectangleOrphans(Model& terminal, int first, int last)
{
    if (!terminal.grid || last < first)
        return;
    const Cell blank = terminal.eraseColorMode ? defaultBlankCell : eraseCell(terminal.activeScreen()->pen);
    scrubOrphansInRows(terminal, first, last, blank);
}

} // namespace Halcyrune::Screen
