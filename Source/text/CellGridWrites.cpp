/*
 * Writes, fills and erases cells within a row, and repairs wide characters that a write cuts in
 * two. A typical write checks its range, copies cell arguments that may point into the grid,
 * settles a compact or deferred row and stores the cells. It then marks the row changed and
 * updates its flags and filled count. Several writers compare first, so an unchanged row isn't
 * marked. Cells at or beyond filled must equal the template, so filled may be larger than needed
 * but not smaller.
 */
#include "text/CellGrid.h"

#include "text/CellGridInternal.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune {

using detail::CellNotes;

namespace {

bool cellPositionInRange(const CellGrid& grid, int row, int column)
{
    return detail::gridRowInRange(grid, row) && column >= 0 && column < grid.columnCount;
}

bool isLead(const Cell& cell)
{
    return cell.pen.flags.contains(VT::Attribute::multicellLead);
}

bool isContinuation(const Cell& cell)
{
    return cell.pen.flags.contains(VT::Attribute::multicellContinuation);
}

// Drops the cells left of column 0 and right of the last column; false when none remain.
bool clipSpan(const CellGrid& grid, int& column, RowView& view)
{
    if (column < 0) {
        // Negated in 64 bits, as the smallest int has no positive counterpart. A span of 10 cells
        // at column -3 loses its first 3 and starts at column 0.
        const auto dropped = static_cast<std::size_t>(-static_cast<long long>(column));
        view = dropped >= view.size() ? RowView() : view.subspan(dropped);
        column = 0;
    }
    if (view.empty() || column >= grid.columnCount)
        return false;
    // On 80 columns, a span of 10 cells at column 75 keeps 5.
    view = view.first(std::min<std::size_t>(view.size(), static_cast<std::size_t>(grid.columnCount - column)));
    return true;
}

// One ASCII cell on a compact row, or on a scrolled-in row that may become one.
bool writeCompactCell(CellGrid& grid, int slot, int row, int column, const Cell& value, bool knownDifferent)
{
    const int s = grid.activeScreen;
    if (grid.rowStates[s][slot].form != RowForm::compact && !detail::isBlankDeferredRow(grid, s, slot))
        return false;
    // Narrowing to a byte loses nothing, because both callers let only ASCII code points through.
    // They also hold back 0, which is what an unused column reads as.
    const char byte = static_cast<char>(value.codePoint);
    return grid.writeCompactASCIIRun(slot, row, column, column, value, std::string_view(&byte, 1), knownDifferent);
}

// The cell flags a written cell contributes to its row; setCell and setCellKnownDiff share them.
void finishSingleCell(CellGrid& grid, RowState& state, int row, int column, const Cell& cell)
{
    grid.markRowChanged(row);
    CellNotes notes;
    notes.add(cell);
    detail::applyNotes(grid, state.meta, notes, false);
    // A template blank past filled leaves the blank tail as it was, so only a differing cell moves
    // the bound: one at column 20 makes filled 21.
    if (column >= state.filled && !grid.isTemplateEqual(cell))
        state.filled = column + 1;
}

} // namespace

void CellGrid::markRowChanged(int row)
{
    detail::recordRowChange(*this, row);
}

void CellGrid::noteWrittenCell(const Cell& cell)
{
    detail::recordWrittenCell(*this, cell);
}

void CellGrid::setCell(RowIndex rowIndex, ColumnIndex columnIndex, const Cell& cell)
{
    const int row = rowIndex.get();
    const int column = columnIndex.get();
    if (!cellPositionInRange(*this, row, column))
        return;
    // Copied before the row is touched, since cell may refer into this row and expanding a compact
    // row changes how its storage is read.
    const Cell value = cell;
    const int s = activeScreen;
    const int slot = physicalRowSlot(s, row);
    if (value.codePoint >= 1 && value.codePoint <= 127 && writeCompactCell(*this, slot, row, column, value, false))
        return;
    Cell* cells = rowPtrAtSlot(s, slot);
    // An equal cell ends the write here, before the row is marked or its flags are touched.
    if (cells[column] == value)
        return;
    cells[column] = value;
    finishSingleCell(*this, rowStates[s][slot], row, column, value);
}

void CellGrid::setCellRun(int row, int column, RowView view)
{
    if (!detail::gridRowInRange(*this, row))
        return;
    const int s = activeScreen;
    const int slot = physicalRowSlot(s, row);
    const int count = static_cast<int>(view.size());
    int i = 0;
    // While the row is compact or a deferred blank each cell takes setCell's own path, which may keep
    // it so; once the row holds full cells the rest are compared and stored in place.
    for (; i < count; ++i) {
        if (rowStates[s][slot].form != RowForm::compact && !detail::isDeferredSlot(*this, s, slot))
            break;
        setCell(RowIndex(row), ColumnIndex(column + i), view[static_cast<std::size_t>(i)]);
    }
    // Fetched after the loop because setCell may have expanded the row. If that loop used up the
    // whole view, the row may still be compact, but then nothing is read through this pointer.
    Cell* cells = rowSlots[s][slot];
    RowState& state = rowStates[s][slot];
    CellNotes notes;
    bool changed = false;
    for (; i < count; ++i) {
        const int at = column + i;
        const Cell& value = view[static_cast<std::size_t>(i)];
        // Columns outside the row are skipped one at a time, so a run hanging over either edge
        // still stores the part that fits.
        if (at < 0 || at >= columnCount || cells[at] == value)
            continue;
        cells[at] = value;
        changed = true;
        notes.add(value);
        if (at >= state.filled && !isTemplateEqual(value))
            state.filled = at + 1;
    }
    if (!changed)
        return;
    markRowChanged(row);
    detail::applyNotes(*this, state.meta, notes, false);
}

// The caller vouches that the cell differs from the stored one, so the ordinary path marks the row
// changed without comparing. Printable ASCII is offered to the compact writer first; whatever that
// doesn't take needs a row of full cells.
void CellGrid::setCellKnownDiff(RowIndex rowIndex, ColumnIndex columnIndex, const Cell& cell)
{
    const int row = rowIndex.get();
    const int column = columnIndex.get();
    if (!cellPositionInRange(*this, row, column))
        return;
    const Cell value = cell;
    const int s = activeScreen;
    const int slot = physicalRowSlot(s, row);
    if (value.codePoint >= 0x20 && value.codePoint <= 0x7E && writeCompactCell(*this, slot, row, column, value, true))
        return;
    materializeCompactRow(s, slot);
    setCellKnownDiffOrdinary(rowIndex, columnIndex, value);
}

void CellGrid::setCellKnownDiffOrdinary(RowIndex rowIndex, ColumnIndex columnIndex, const Cell& cell)
{
    const int row = rowIndex.get();
    const int column = columnIndex.get();
    if (!cellPositionInRange(*this, row, column))
        return;
    const Cell value = cell;
    const int s = activeScreen;
    const int slot = physicalRowSlot(s, row);
    materializeCompactRow(s, slot);
    if (detail::isDeferredSlot(*this, s, slot) && column >= deferredStart[s]) {
        // Printing into a freshly scrolled row moves the start of its blank range along.
        if (column == deferredStart[s]) {
            // Columns from the start to the end of the range still wait to be blanked. Printing at
            // column 0 of a range from 0 to 80 moves the start to 1 and writes a single cell. The
            // write that reaches the end uses the range up, so the slot stops being deferred.
            if (column + 1 >= detail::deferredEndOf(*this, s))
                detail::dropDeferredSlot(*this, s);
            else
                deferredStart[s] = column + 1;
        } else {
            // A write further in would leave waiting columns on its left, and a range with a
            // single start can't describe that, so it is settled in full.
            resolveDeferredBlankSlot(s);
        }
    }
    rowSlots[s][slot][column] = value;
    finishSingleCell(*this, rowStates[s][slot], row, column, value);
}

// Stores the span and marks the row, or returns null when the row reads the same as before.
// Callers take null as the sign to leave flags and filled alone; otherwise they must update both
// themselves. The span must already lie within the row.
Cell* CellGrid::storeRowSpan(int row, int column, RowView view)
{
    const int count = static_cast<int>(view.size());
    const int end = column + count;
    const int s = activeScreen;
    const int slot = physicalRowSlot(s, row);
    materializeCompactRow(s, slot);
    Cell* cells = rowSlots[s][slot];
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(Cell);
    // Past the deferred range the row holds the template already, so a span reaching beyond it
    // blanks only what it leaves of the range instead of all of it.
    if (detail::isDeferredSlot(*this, s, slot) && column >= deferredStart[s]) {
        detail::settleDeferredAround(*this, s, cells, column, end);
        std::memmove(static_cast<void*>(cells + column), view.data(), bytes);
        // The row read blank before and still does if only blanks were copied.
        if (std::all_of(cells + column, cells + end, [this](const Cell& c) { return isTemplateEqual(c); }))
            return nullptr;
    } else {
        // The span starts left of the waiting range but may run into it, so the range is settled
        // before the comparison reads the cells.
        if (detail::isDeferredSlot(*this, s, slot))
            resolveDeferredBlankSlot(s);
        if (std::memcmp(cells + column, view.data(), bytes) == 0)
            return nullptr;
        std::memmove(static_cast<void*>(cells + column), view.data(), bytes);
    }
    markRowChanged(row);
    return cells;
}

void CellGrid::setRowSpan(int row, int column, RowView view)
{
    if (!detail::gridRowInRange(*this, row) || !clipSpan(*this, column, view))
        return;
    Cell* const cells = storeRowSpan(row, column, view);
    if (!cells)
        return;
    const int count = static_cast<int>(view.size());
    const int end = column + count;
    CellNotes notes;
    // Gathered from the stored cells and not from the view, which no longer shows its old content
    // if it overlapped the target.
    notes.addAll(cells + column, count);
    RowState& state = rowStates[activeScreen][physicalRowSlot(activeScreen, row)];
    // The last argument says whether the span covers the whole row, in which case no older cell
    // has a claim on the flags.
    detail::applyNotes(*this, state.meta, notes, column == 0 && end == columnCount);
    detail::raiseFilled(state, end);
}

void CellGrid::setRowSpan(ScreenMode screen, int row, int column, RowView view)
{
    const int s = screen == ScreenMode::alternate ? 1 : 0;
    if (s == activeScreen) {
        setRowSpan(row, column, view);
        return;
    }
    // The inactive screen is not painted: its rows carry no damage.
    if (!detail::gridRowInRange(*this, row) || !clipSpan(*this, column, view))
        return;
    const int count = static_cast<int>(view.size());
    const int slot = physicalRowSlot(s, row);
    Cell* cells = rowPtrAtSlot(s, slot);
    // Stored without a comparison, since there is no change to report for this screen.
    std::memmove(static_cast<void*>(cells + column), view.data(), static_cast<std::size_t>(count) * sizeof(Cell));
    CellNotes notes;
    notes.addAll(cells + column, count);
    notes.blink = false;
    RowState& state = rowStates[s][slot];
    detail::applyNotes(*this, state.meta, notes, column == 0 && column + count == columnCount);
    detail::raiseFilled(state, column + count);
}

void CellGrid::writeRunRow(int row, int column, RowView view, const Cell& blank)
{
    // A run of fewer than two cells is ignored, and one that doesn't fit is dropped whole instead
    // of being clipped.
    if (!detail::gridRowInRange(*this, row) || view.size() < 2 || column < 0
        || static_cast<long long>(column) + static_cast<long long>(view.size()) > columnCount)
        return;
    const int last = column + static_cast<int>(view.size()) - 1;
    // Has to come before the store, because it finds cut wide characters by the old cells under
    // the two ends of the run.
    blankRunSpillOutsideWindow(row, rowPtrAt(activeScreen, row), column, last, blank, FilledWidthClaim::leave);
    setRowSpan(row, column, view);
}

void CellGrid::fillCellRun(int row, int column, const Cell& cell, int count)
{
    if (count < 1 || !detail::gridRowInRange(*this, row))
        return;
    const int first = std::max(column, 0);
    // Added in 64 bits so that a large count can't overflow. On 80 columns, 20 cells from column
    // 70 end at 80, which leaves ten to fill.
    const int end = static_cast<int>(std::min<long long>(static_cast<long long>(column) + count, columnCount));
    if (end <= first)
        return;
    const Cell value = cell;
    const int s = activeScreen;
    const int slot = physicalRowSlot(s, row);
    materializeCompactRow(s, slot);
    Cell* cells = rowSlots[s][slot];
    // While nothing has been printed into the range, it is enough to settle the columns around the
    // fill, which overwrites the others anyway.
    if (detail::isDeferredSlot(*this, s, slot) && deferredStart[s] == 0) {
        detail::settleDeferredAround(*this, s, cells, first, end);
        fillCells(cells + first, end - first, value);
    } else {
        if (detail::isDeferredSlot(*this, s, slot))
            resolveDeferredBlankSlot(s);
        int from = first;
        // Equal cells at the front are skipped, and a fill that meets nothing else leaves the row
        // unmarked. From the first difference on, the rest is written without comparing.
        while (from < end && cells[from] == value)
            ++from;
        if (from == end)
            return;
        fillCells(cells + from, end - from, value);
    }
    markRowChanged(row);
    noteWrittenCell(value);
    RowState& state = rowStates[s][slot];
    const bool wholeRow = column <= 0 && end >= columnCount;
    const bool shaping = isShapingCodePoint(value.codePoint);
    // Cells outside the fill may need shaping as well, so the flag can be cleared only when the
    // whole row was replaced.
    if (wholeRow)
        state.meta.flags = static_cast<std::uint8_t>((state.meta.flags & ~RowFlag::needsShaping) | (shaping ? RowFlag::needsShaping : 0));
    else if (shaping)
        state.meta.flags |= RowFlag::needsShaping;
    detail::raiseFilled(state, end);
}

void CellGrid::eraseRowRange(int row, int first, int last, const Cell& blank)
{
    if (!detail::gridRowInRange(*this, row))
        return;
    last = std::min(last, columnCount - 1);
    first = std::max(first, 0);
    if (first > last)
        return;
    const Cell value = blank;
    const bool templateBlank = isTemplateEqual(value);
    const bool throughEnd = last == columnCount - 1;
    const bool wholeRow = first == 0 && throughEnd;
    const int s = activeScreen;
    const int slot = physicalRowSlot(s, row);
    RowState& state = rowStates[s][slot];
    // Called on both ways out, so a whole-row erase settles the flag even when no cell had to be
    // written. A partial erase leaves the flag alone, as the remaining cells may depend on it.
    auto settleShaping = [&] {
        if (wholeRow)
            state.meta.flags = static_cast<std::uint8_t>((state.meta.flags & ~RowFlag::needsShaping)
                                                         | (isShapingCodePoint(value.codePoint) ? RowFlag::needsShaping : 0));
    };
    int writeLast = last;
    if (templateBlank) {
        // Columns at or beyond filled already equal the template.
        if (first >= state.filled) {
            settleShaping();
            return;
        }
        // With filled at 30, erasing columns 10 to 79 of 80 with the template writes only 10 to
        // 29, and filled then drops to 10.
        writeLast = std::min(last, state.filled - 1);
    }
    Cell* cells = rowPtrAtSlot(s, slot);
    if (!std::all_of(cells + first, cells + writeLast + 1, [&](const Cell& c) { return c == value; })) {
        fillCells(cells + first, writeLast - first + 1, value);
        markRowChanged(row);
    }
    if (templateBlank) {
        // An erase that stops short of the last column may have text to its right, so filled can't
        // be lowered then.
        if (throughEnd)
            state.filled = std::min(state.filled, first);
    } else {
        detail::raiseFilled(state, last + 1);
    }
    settleShaping();
}

void CellGrid::eraseRow(int row, const Cell& blank)
{
    eraseRowRange(row, 0, columnCount - 1, blank);
}

// Erases on the screen that is not active, so no row is marked changed. filled is not lowered
// after a template blank; it stays valid as an upper bound.
void CellGrid::eraseRowRangeInactive(int row, int first, int last, const Cell& blank)
{
    if (!detail::gridRowInRange(*this, row))
        return;
    last = std::min(last, columnCount - 1);
    first = std::max(first, 0);
    if (first > last)
        return;
    const Cell value = blank;
    // The two screens are numbered 0 and 1, so this picks the other one.
    const int s = 1 - activeScreen;
    const int slot = physicalRowSlot(s, row);
    const bool templateBlank = isTemplateEqual(value);
    // Columns at or beyond filled already equal the template.
    if (templateBlank && first >= rowStates[s][slot].filled)
        return;
    fillCells(rowPtrAtSlot(s, slot) + first, last - first + 1, value);
    if (!templateBlank)
        detail::raiseFilled(rowStates[s][slot], last + 1);
}

// Blanks the parts of wide characters that a write to first through last would orphan, and leaves
// the window itself to the caller. It must run while the old cells are still there. With a lead at
// column 4 and its continuation at 5, a write starting at 5 blanks column 4, and a write ending at
// 4 blanks column 5.
void CellGrid::blankRunSpillOutsideWindow(int row, Cell* cells, int first, int last, const Cell& blank,
                                          FilledWidthClaim claim)
{
    if (!detail::gridRowInRange(*this, row) || !cells || first < 0 || last >= columnCount || first > last)
        return;
    const Cell value = blank;
    RowState& state = rowStateAt(activeScreen, row);
    // Reports whether the cell really differed, so that a repair which changes nothing doesn't
    // mark the row.
    auto replace = [&](int column) {
        if (cells[column] == value)
            return false;
        cells[column] = value;
        return true;
    };

    // A write starting on a continuation orphans the lead and continuations to its left.
    bool leftChanged = false;
    if (first > 0 && isContinuation(cells[first])) {
        for (int column = first - 1; column >= 0; --column) {
            if (isContinuation(cells[column])) {
                leftChanged |= replace(column);
                continue;
            }
            // The lead belongs to the cut character and goes too. An ordinary cell also ends the
            // walk but is left as it is.
            if (isLead(cells[column]))
                leftChanged |= replace(column);
            break;
        }
    }
    if (leftChanged) {
        markRowChanged(row);
        // The blanked cells all lie left of first, so a bound of first covers them.
        if (claim == FilledWidthClaim::raise)
            detail::raiseFilled(state, first);
    }

    // A write ending on a lead or continuation orphans the continuations to its right.
    int rightEnd = -1;
    if (isMulticellCell(cells[last])) {
        // The walk stops at the next lead or ordinary cell, which keeps a neighbouring wide
        // character whole.
        for (int column = last + 1; column < columnCount && isContinuation(cells[column]); ++column)
            if (replace(column))
                rightEnd = column + 1;
    }
    if (rightEnd >= 0) {
        markRowChanged(row);
        if (claim == FilledWidthClaim::raise)
            detail::raiseFilled(state, rightEnd);
    }
}

void CellGrid::clearWideOverlap(int row, int first, int last, const Cell& blank)
{
    if (!detail::gridRowInRange(*this, row))
        return;
    first = std::max(first, 0);
    last = std::min(last, columnCount - 1);
    if (first > last)
        return;
    // A coloured blank differs from the template and has to lie below filled; a template blank may
    // lie on either side of it.
    const FilledWidthClaim claim = isTemplateEqual(blank) ? FilledWidthClaim::leave : FilledWidthClaim::raise;
    blankRunSpillOutsideWindow(row, rowPtrAt(activeScreen, row), first, last, blank, claim);
}

void CellGrid::clearWideOverlapEdges(int row, int first, int last, const Cell& blank)
{
    if (!detail::gridRowInRange(*this, row))
        return;
    first = std::max(first, 0);
    last = std::min(last, columnCount - 1);
    // A window over the whole row has no cells outside it to repair.
    if (first > last || (first == 0 && last == columnCount - 1))
        return;
    const int s = activeScreen;
    const int slot = physicalRowSlot(s, row);
    if (rowStates[s][slot].form == RowForm::compact) // compact rows hold no wide characters
        return;
    const bool templateBlank = isTemplateEqual(blank);
    if (detail::isDeferredSlot(*this, s, slot)) {
        if (templateBlank) {
            const int start = deferredStart[s];
            const int stop = detail::deferredEndOf(*this, s);
            // Inside the waiting range the row reads blank while old text may still be stored
            // there, so those cells must not be inspected. An edge that falls in the range counts
            // as not wide.
            const bool firstDeferred = first >= start && first < stop;
            const bool lastDeferred = last >= start && last < stop;
            const Cell* cells = rowSlots[s][slot];
            const bool firstWide = !firstDeferred && isMulticellCell(cells[first]);
            const bool lastWide = !lastDeferred && isMulticellCell(cells[last]);
            // Returning here keeps the range pending, so a write that cuts no wide character
            // doesn't pay for settling it.
            if ((firstDeferred && lastDeferred) || (!firstWide && !lastWide))
                return;
        }
        resolveDeferredBlankSlot(s);
    }
    // Only a continuation under the first column or a wide cell under the last one has parts
    // outside the window: most writes stop here.
    const Cell* cells = rowSlots[s][slot];
    if (!(first > 0 && isContinuation(cells[first])) && !isMulticellCell(cells[last]))
        return;
    blankRunSpillOutsideWindow(row, rowSlots[s][slot], first, last, blank,
                               templateBlank ? FilledWidthClaim::leave : FilledWidthClaim::raise);
}

void CellGrid::writeWideCell(int row, int column, const Cell& lead, const Cell& continuation, const Cell& blank)
{
    // Both halves must fit: on 80 columns the last column a wide character can start at is 78.
    if (!detail::gridRowInRange(*this, row) || column < 0 || column + 1 >= columnCount)
        return;
    const Cell leadValue = lead;
    Cell continuationValue = continuation;
    const Cell blankValue = blank;
    const int s = activeScreen;
    const int slot = physicalRowSlot(s, row);
    materializeCompactRow(s, slot);
    Cell* cells = rowSlots[s][slot];
    const int stop = detail::deferredEndOf(*this, s);
    // The range begins under the lead, so the character takes its first two columns: 0 to 80
    // becomes 2 to 80, and a range with nothing beyond them is dropped. Both columns read blank,
    // so there is no older wide character to repair.
    if (detail::isDeferredSlot(*this, s, slot) && stop > column + 1 && column == deferredStart[s]) {
        if (column + 2 >= stop)
            detail::dropDeferredSlot(*this, s);
        else
            deferredStart[s] = column + 2;
    } else if (detail::isDeferredSlot(*this, s, slot) && stop > column + 1 && deferredStart[s] == 0 && column > 0) {
        // Both columns lie inside a range nothing has been printed into, so settling the columns
        // around them is enough.
        detail::settleDeferredAround(*this, s, cells, column, column + 2);
    } else {
        // Here either column may hold text, so the range is settled before the repair looks at the
        // cells.
        if (detail::isDeferredSlot(*this, s, slot))
            resolveDeferredBlankSlot(s);
        blankRunSpillOutsideWindow(row, cells, column, column + 1, blankValue, FilledWidthClaim::leave);
    }
    // The continuation keeps the lead's normal-text marks so that DECAC sees one character.
    constexpr std::uint16_t normalTextMarks = PenFields::foregroundIsNormalText.mask() | PenFields::backgroundIsNormalText.mask();
    continuationValue.pen.underline = static_cast<std::uint16_t>((continuationValue.pen.underline & ~normalTextMarks)
                                                                 | (leadValue.pen.underline & normalTextMarks));
    cells[column] = leadValue;
    cells[column + 1] = continuationValue;
    markRowChanged(row);
    CellNotes notes;
    notes.add(leadValue);
    // The continuation's own text size counts as well, in addition to what the lead contributed.
    notes.sized |= PenFields::textSizeSlot.get(continuationValue.pen.sizing) != 0;
    // Set outright, so the row is noted as holding a wide character whatever flags the two cells
    // carry.
    notes.multicell = true;
    RowState& state = rowStates[s][slot];
    detail::applyNotes(*this, state.meta, notes, false);
    detail::raiseFilled(state, column + 2);
}

} // namespace Halcyrune
