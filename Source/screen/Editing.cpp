/*
 * Carries out line, character and column edits and erasures on the active screen. Line edits meet
 * in shiftLines, which moves the rows from the cursor to the bottom margin. Character and column
 * edits, and the index moves when they shift content, end in shiftRowCellsAt, which works within
 * one row; erasures of screen cells end in eraseSpanRespectingGuard. Both of these report
 * rewritten positions before they touch the cells and scrub the row afterwards, because an edit
 * can cut a wide character in two. Cursor, margins and pen are taken from the active screen's
 * state, so they must be up to date before a call.
 */
#include "screen/Editing.h"

#include "screen/Blanks.h"
#include "screen/ContentShift.h"
#include "screen/HistoryClearing.h"
#include "screen/Hooks.h"
#include "screen/LineIdentity.h"
#include "screen/Model.h"
#include "screen/MulticellRepair.h"
#include "screen/PositionMaintenance.h"
#include "screen/ScreenState.h"
#include "screen/Scrolling.h"
#include "screen/ScrollingDetail.h"
#include "text/MulticellScrub.h"

#include <algorithm>
#include <optional>

namespace Halcyrune::Screen {

namespace {

constexpr std::uint8_t guardsUsed = 0x02; // protectionKinds: SPA, EPA or DAQ seen

// A position for which the grid yields no cell counts as unguarded.
bool isGuardedAt(const CellGrid& grid, int row, int column)
{
    const std::optional<Cell> cell = grid.logicalCellValueAt(row, column);
    return cell && PenFields::guarded.get(cell->pen.face) != 0;
}

// One past the last column of the segment that ICH, DCH, DECIC and DECDC shift; nullopt when the
// cursor lies outside the margins (or the row).
std::optional<int> segmentEnd(const Model& terminal, const State& state)
{
    if (terminal.leftRightMarginMode) {
        if (state.cursorColumn < state.marginLeft || state.cursorColumn > state.marginRight)
            return std::nullopt;
        // The end is exclusive, as shiftRowCellsAt expects: a right margin at column 19 gives 20.
        return state.marginRight + 1;
    }
    if (state.cursorColumn < 0 || state.cursorColumn >= terminal.columns)
        return std::nullopt;
    return terminal.columns;
}

bool insideRegionRows(const State& state)
{
    return state.cursorRow >= state.marginTop && state.cursorRow <= state.marginBottom;
}

// Does nothing when the cursor is outside the margins, rows or columns. Otherwise it shifts and
// then moves the cursor to the line's home column.
void shiftLines(Model& terminal, int n, ShiftDirection direction)
{
    State& state = *terminal.activeScreen();
    if (n < 1 || !insideRegionRows(state))
        return;
    // With the cursor on row 5 and the bottom margin at row 9, at most five rows can move.
    n = std::min(n, state.marginBottom - state.cursorRow + 1);
    const bool insert = direction == ShiftDirection::insert;
    bool band = false;
    if (terminal.leftRightMarginMode) {
        if (state.cursorColumn < state.marginLeft || state.cursorColumn > state.marginRight)
            return;
        // Margins that span the full width are not a band, so the edit then moves whole rows in
        // the grid.
        band = state.marginLeft > 0 || state.marginRight < terminal.columns - 1;
    } else if (state.cursorColumn < 0 || state.cursorColumn >= terminal.columns) {
        return;
    }

    if (band) {
        if (insert)
            scrollRectDown(terminal, state.cursorRow, state.marginBottom, state.marginLeft, state.marginRight, n);
        else
            scrollRectUp(terminal, state.cursorRow, state.marginBottom, state.marginLeft, state.marginRight, n);
    } else {
        // Positive means up, as in noteInPlaceContentShift, so an insertion, which pushes rows
        // down, is negative.
        const int delta = insert ? -n : n;
        noteInPlaceContentShift(terminal, state.cursorRow, state.marginBottom, delta, ShiftWidth::full, 0, -1);
        if (terminal.grid)
            terminal.grid->scrollRegion(RowIndex(state.cursorRow), RowIndex(state.marginBottom), delta,
                                        lineBlank(state.pen));
        scrubScreenRange(terminal, detail::activeMode(terminal), state.cursorRow,
                         state.marginBottom);
        // The row above ran on into the row that moved away.
        if (state.cursorRow > 0)
            state.wrappedView[state.cursorRow - 1] = false;
    }

    // The home column may not lie left of the left margin, nor past the end of the row now under
    // the cursor. With the margin at 5, lineHome 0 and a width of 80, the cursor lands in column
    // 5.
    const int lo = terminal.leftRightMarginMode && state.cursorColumn >= state.marginLeft ? state.marginLeft : 0;
    const int width = rowWidth(terminal, state, state.cursorRow);
    state.cursorColumn = std::min(width - 1, std::max(lo, terminal.lineHome));
}

// Erases whole rows for ED: cells (guards respected), line attribute, mark and wrapped flag.
void eraseWholeRows(Model& terminal, int first, int last, const Cell& blank)
{
    State& state = *terminal.activeScreen();
    // An empty range is allowed: erasing above a cursor on row 0 passes last = -1 and does
    // nothing.
    for (int row = std::max(first, 0); row <= last && row < terminal.rows; ++row) {
        eraseSpanRespectingGuard(terminal, row, 0, terminal.columns - 1, blank);
        state.lineAttributeView[row] = LineAttribute::single;
        state.markView[row] = 0;
        state.wrappedView[row] = false;
    }
}

} // namespace

// Grows the span in place until it cuts no wide character at either edge. With a lead in column 4
// and its continuation in 5, the span 5..7 becomes 4..7 and 2..4 becomes 2..5.
void widenOverWideCharacters(const CellGrid& grid, int row, int& first, int& last)
{
    auto isContinuationAt = [&](int column) {
        const std::optional<Cell> cell = grid.logicalCellValueAt(row, column);
        return cell && cell->pen.flags.contains(VT::Attribute::multicellContinuation);
    };
    while (first > 0 && isContinuationAt(first))
        --first;
    while (last + 1 < grid.columnCount && isContinuationAt(last + 1))
        ++last;
}

// Keeps the pen's attributes but drops the semantic role, whose bits share the underline word, so
// that a newly opened row does not take on the role of the text being written.
Cell lineBlank(const Pen& pen)
{
    Cell cell = defaultBlankCell;
    cell.pen = pen;
    cell.pen.underline = static_cast<std::uint16_t>(pen.underline & ~PenFields::semanticRole.mask());
    return cell;
}

// The blank follows the current pen unless eraseColorMode is set, in which case erased cells get
// the default look.
Cell eraseBlank(const Model& terminal)
{
    return terminal.eraseColorMode ? defaultBlankCell : eraseCell(terminal.activeScreen()->pen);
}

void insertLines(Model& terminal, int n)
{
    shiftLines(terminal, n, ShiftDirection::insert);
}

void deleteLines(Model& terminal, int n)
{
    shiftLines(terminal, n, ShiftDirection::remove);
}

void insertCharacters(Model& terminal, int n)
{
    shiftRowCharacters(terminal, n, ShiftDirection::insert);
}

void deleteCharacters(Model& terminal, int n)
{
    shiftRowCharacters(terminal, n, ShiftDirection::remove);
}

// Shifts from the cursor to the end of its segment. Nothing happens when segmentEnd finds the
// cursor outside the margins or the row.
void shiftRowCharacters(Model& terminal, int n, ShiftDirection direction)
{
    const State& state = *terminal.activeScreen();
    if (const std::optional<int> end = segmentEnd(terminal, state))
        shiftRowCellsAt(terminal, state.cursorRow, state.cursorColumn, *end, n, direction);
}

// Opens the gap at the cursor by pushing text left, which is a removal at the start of the
// segment. With no margins, the cursor in column 9 and n = 2, columns 2..9 move to 0..7 and
// columns 8 and 9 become blank.
void insertCharactersRightToLeft(Model& terminal, int n)
{
    const State& state = *terminal.activeScreen();
    int lo = 0;
    if (terminal.leftRightMarginMode) {
        if (state.cursorColumn < state.marginLeft || state.cursorColumn > state.marginRight)
            return;
        lo = state.marginLeft;
    }
    shiftRowCellsAt(terminal, state.cursorRow, lo, state.cursorColumn + 1, n, ShiftDirection::remove);
}

void insertColumns(Model& terminal, int n)
{
    shiftColumns(terminal, n, ShiftDirection::insert);
}

void deleteColumns(Model& terminal, int n)
{
    shiftColumns(terminal, n, ShiftDirection::remove);
}

// Applies the same shift to each row between the top and bottom margins, not just the cursor's.
// The cursor has to be inside the margins in both directions.
void shiftColumns(Model& terminal, int n, ShiftDirection direction)
{
    const State& state = *terminal.activeScreen();
    if (!insideRegionRows(state))
        return;
    const std::optional<int> end = segmentEnd(terminal, state);
    if (!end)
        return;
    for (int row = state.marginTop; row <= state.marginBottom; ++row)
        shiftRowCellsAt(terminal, row, state.cursorColumn, *end, n, direction);
}

// Moves the cursor right until it stands on the right margin; there the cursor stays and the
// region's content shifts left by one column instead.
void forwardIndex(Model& terminal)
{
    State& state = *terminal.activeScreen();
    const int lo = terminal.leftRightMarginMode ? state.marginLeft : 0;
    int hi = terminal.leftRightMarginMode ? state.marginRight : terminal.columns - 1;
    if (state.cursorColumn < hi) {
        // The cursor's row may be narrower than the screen or margin, so the limit is lowered to
        // its last column.
        hi = std::min(hi, rowWidth(terminal, state, state.cursorRow) - 1);
        state.pendingWrap = 0;
        if (state.cursorColumn < hi)
            ++state.cursorColumn;
    } else if (state.cursorColumn > hi) {
        // Right of the margin the cursor moves freely and stops at the last column of the screen.
        state.pendingWrap = 0;
        if (state.cursorColumn != terminal.columns - 1)
            ++state.cursorColumn;
    } else if (insideRegionRows(state)) {
        for (int row = state.marginTop; row <= state.marginBottom; ++row)
            shiftRowCellsAt(terminal, row, lo, hi + 1, 1, ShiftDirection::remove);
    }
}

// Mirror of forwardIndex: the cursor moves left, and on the left margin the content shifts right
// by one column instead. Left of the margin it moves until column 0.
void backIndex(Model& terminal)
{
    State& state = *terminal.activeScreen();
    const int lo = terminal.leftRightMarginMode ? state.marginLeft : 0;
    const int end = terminal.leftRightMarginMode ? state.marginRight + 1 : terminal.columns;
    state.pendingWrap = 0;
    if (state.cursorColumn > lo) {
        --state.cursorColumn;
    } else if (state.cursorColumn == lo) {
        if (insideRegionRows(state))
            for (int row = state.marginTop; row <= state.marginBottom; ++row)
                shiftRowCellsAt(terminal, row, lo, end, 1, ShiftDirection::insert);
    } else if (state.cursorColumn > 0) {
        --state.cursorColumn;
    }
}

void eraseCharacters(Model& terminal, int n)
{
    const State& state = *terminal.activeScreen();
    // Computed in a wider type so that a huge n cannot overflow. With the cursor in column 70 of
    // 80 and n = 20, columns 70..79 are erased; n = 0 gives an empty span, which the callee
    // ignores.
    const long long end = std::min<long long>(static_cast<long long>(state.cursorColumn) + std::max(n, 0),
                                              terminal.columns);
    eraseSpanRespectingGuard(terminal, state.cursorRow, state.cursorColumn, static_cast<int>(end) - 1,
                             eraseBlank(terminal));
}

void eraseInLine(Model& terminal, int mode)
{
    State& state = *terminal.activeScreen();
    const int last = terminal.columns - 1;
    int first = 0;
    int through = last;
    switch (mode) {
    case 0: first = state.cursorColumn; break;
    case 1: through = state.cursorColumn; break;
    case 2: break;
    default: return;
    }
    eraseSpanRespectingGuard(terminal, state.cursorRow, first, through, eraseBlank(terminal));
    // Once its end is erased, the row no longer runs on into the next. Likewise, when the erasure
    // begins in column 0, the row above no longer runs on into this one.
    if (through >= last)
        state.wrappedView[state.cursorRow] = false;
    if (first == 0 && state.cursorRow > 0)
        state.wrappedView[state.cursorRow - 1] = false;
}

void eraseInDisplay(Model& terminal, int mode)
{
    State& state = *terminal.activeScreen();
    switch (mode) {
    case 0:
        // The cursor's row is handled by eraseInLine, so it keeps its line attribute and mark; the
        // rows below lose theirs.
        eraseInLine(terminal, 0);
        eraseWholeRows(terminal, state.cursorRow + 1, terminal.rows - 1, eraseBlank(terminal));
        state.wrappedView[state.cursorRow] = false;
        break;
    case 1:
        eraseInLine(terminal, 1);
        eraseWholeRows(terminal, 0, state.cursorRow - 1, eraseBlank(terminal));
        break;
    case 2:
        // A full clear also drops the areas, images and overlays of the screen, and unlike modes 0
        // and 1 it resets the attribute and mark of the cursor's row too.
        terminal.qualifiedAreas.counts[terminal.activeScreenIndex] = 0;
        clearImagePlacementsInRows(terminal, 0, terminal.rows - 1);
        removeRichTextOverlays(terminal);
        ++terminal.eraseGeneration;
        eraseWholeRows(terminal, 0, terminal.rows - 1, eraseBlank(terminal));
        break;
    case 3: dropScrollback(&terminal); break;
    default: break;
    }
}

// Shifts the columns from start up to, but not including, end; cells pushed past the edge are lost
// and the gap gets blanks made from the pen. A row or segment outside the grid is ignored.
void shiftRowCellsAt(Model& terminal, int row, int start, int end, int n, ShiftDirection direction)
{
    // Shifting by more than the segment's length is the same as blanking it.
    n = std::min(n, end - start);
    if (n < 1 || !terminal.grid)
        return;
    CellGrid& grid = *terminal.grid;
    const int columns = std::min(terminal.columns, grid.columnCount);
    if (row < 0 || row >= grid.rowCount || start < 0 || end > columns)
        return;
    if (hasActivePins(terminal))
        notePositionsRewritten(terminal, row, row);
    const Cell blank = eraseCell(terminal.activeScreen()->pen);

    if ((grid.rowMetaAt(row).flags & RowFlag::hasMulticell) == 0) {
        grid.shiftRowCells(row, start, end, n, blank,
                           direction == ShiftDirection::insert ? RowShiftDirection::towardsHigherColumns
                                                               : RowShiftDirection::towardsLowerColumns);
    } else {
        // A wide or sized character may straddle the segment's edges: shift a copy, repair it, and
        // write back what changed.
        Cell cells[maximumGridColumns];
        grid.readRow(row, cells);
        // With start 10, end 20 and n 3, seven cells survive. A removal moves 13..19 to 10..16 and
        // blanks 17..19; an insertion moves 10..16 to 13..19 and blanks 10..12.
        const int kept = end - start - n;
        if (direction == ShiftDirection::remove) {
            std::copy(cells + start + n, cells + end, cells + start);
            std::fill(cells + start + kept, cells + end, blank);
        } else {
            // Source and destination overlap with the destination higher, so the copy has to run
            // from the back or it would overwrite cells not yet moved.
            std::copy_backward(cells + start, cells + start + kept, cells + end);
            std::fill(cells + start, cells + start + n, blank);
        }
        int lo = start;
        int hi = end - 1;
        scrubMulticellOrphans(cells, columns, blank, &terminal.textSizes, detail::ambiguousWidth(terminal), lo, hi);
        grid.setRowSpan(row, lo, RowView(cells + lo, static_cast<std::size_t>(hi - lo + 1)));
    }
    scrubScreenRange(terminal, detail::activeMode(terminal), row, row);
}

void eraseSpanRespectingGuard(Model& terminal, int row, int first, int last, const Cell& blank)
{
    if (last < first || !terminal.grid)
        return;
    CellGrid& grid = *terminal.grid;
    const int columns = std::min(terminal.columns, grid.columnCount);
    // Pinned positions are told only when the span starts within the row's content; past it there
    // is no text to rewrite.
    if (hasActivePins(terminal) && first < std::min(grid.rowContentWidth(row), columns))
        notePositionsRewritten(terminal, row, row);
    widenOverWideCharacters(grid, row, first, last);
    // The range is erased in one go when eraseMode overrides guards or no guard of this kind was
    // ever seen. Otherwise the cells are tested singly and guarded ones stay.
    if (terminal.eraseMode || (terminal.protectionKinds & guardsUsed) == 0) {
        grid.eraseRowRange(row, first, last, blank);
    } else {
        for (int column = std::max(first, 0); column <= last && column < columns; ++column)
            if (!isGuardedAt(grid, row, column))
                grid.setCell(RowIndex(row), ColumnIndex(column), blank);
    }
    scrubScreenRange(terminal, detail::activeMode(terminal), row, row);
}

} // namespace Halcyrune::Screen
