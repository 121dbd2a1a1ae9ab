/*
 * Scrolls the grid, turning the ring of row slots where it can and moving slots or cells where it
 * can't. A scroll blanks the rows that came in, marks the damage and records the shift in the
 * single pending record. Two pieces of row state carry the work: filled, at or beyond which cells
 * equal the template, and the one deferred slot a screen may have, which reads blank while old
 * cells still lie in it. The lane functions split the turning from the bookkeeping, so a commit
 * has to follow the turns.
 */
#include "text/CellGrid.h"

#include "text/CellGridInternal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Halcyrune {

namespace {

// The C++ remainder takes the sign of the dividend, so a step back past slot 0 must be lifted into
// range. With 24 rows, -2 becomes 22 and 25 becomes 1. rows must be above zero.
int wrapRing(int position, int rows)
{
    position %= rows;
    return position < 0 ? position + rows : position;
}

// The row a scroll brought in: blank up to what it may hold (everything for a coloured blank) and
// with fresh metadata. Compact rows are expanded by the caller; a deferred slot may stay deferred
// under a template blank, as its range already reads blank.
void blankBroughtInRow(CellGrid& grid, int screen, int slot, const Cell& blank, bool templateBlank)
{
    RowState& state = grid.rowStates[screen][slot];
    grid.materializeCompactRow(screen, slot);
    Cell* cells = grid.rowSlots[screen][slot];
    if (templateBlank) {
        // With filled at 12 on an 80-column grid, 12 cells are written, as the rest equal the
        // template already.
        fillCells(cells, std::min(state.filled, grid.columnCount), blank);
        state.filled = 0;
    } else {
        // The pending range stands for template blanks, so it is settled before a coloured blank
        // goes in.
        if (detail::isDeferredSlot(grid, screen, slot))
            grid.resolveDeferredBlankSlot(screen);
        fillCells(cells, grid.columnCount, blank);
        state.filled = grid.columnCount;
    }
    // Flags and line attribute belong to the line that scrolled out and must not pass to the blank
    // one.
    state.meta = {};
}

// The row a full-screen scroll by one brought in. With a template blank nothing is written: an
// expanded row becomes the deferred blank slot and a compact row is simply emptied.
void bringInScrolledRow(CellGrid& grid, int screen, int slot, const Cell& blank, bool templateBlank)
{
    RowState& state = grid.rowStates[screen][slot];
    if (!templateBlank) {
        blankBroughtInRow(grid, screen, slot, blank, false);
        return;
    }
    if (state.form == RowForm::compact) {
        grid.resolveDeferredBlankSlot(screen);
        state.filled = 0;
    } else {
        // A screen has room for one deferred slot, so another one still pending is settled first.
        if (!detail::isDeferredSlot(grid, screen, slot))
            grid.resolveDeferredBlankSlot(screen);
        if (state.filled > 0) {
            grid.deferredSlot[screen] = slot;
            // The old text stays in the cells, and this end remembers how far it reaches once
            // filled drops to 0. The larger end wins because a slot that was deferred already may
            // hold older text further on: an end of 80 stays 80 for a row refilled to 12.
            grid.deferredEnd[screen] = std::max(grid.deferredEnd[screen], state.filled);
            // Printing into an earlier blank range moves its start to the right; the new blank
            // covers those columns again.
            grid.deferredStart[screen] = 0;
            state.filled = 0;
        }
    }
    state.meta = {};
}

// The storage half of a full-screen scroll up by one: the ring turns and the old top row comes in
// at the bottom.
void rotateRingUpOne(CellGrid& grid, const Cell& blank, bool templateBlank)
{
    const int s = grid.activeScreen;
    const int slot = grid.ringOrigin[s];
    // The slot of row 0 becomes the last row once the origin moves past it. With 24 rows and
    // origin 23, the origin wraps to 0 and slot 23 is row 23.
    grid.ringOrigin[s] = slot + 1 >= grid.rowCount ? 0 : slot + 1;
    bringInScrolledRow(grid, s, slot, blank, templateBlank);
}

// The bytes of a compact row of the active screen that reads as it is stored (not the deferred slot),
// while the template is the default blank, whose code point an unused byte (0) stands for; else null.
std::uint8_t* compactBytesOf(const CellGrid& grid, int row)
{
    const int s = grid.activeScreen;
    const int slot = grid.physicalRowSlot(s, row);
    if (grid.rowStates[s][slot].form != RowForm::compact || detail::isDeferredSlot(grid, s, slot)
        || !(grid.blankTemplate == defaultBlankCell))
        return nullptr;
    return reinterpret_cast<std::uint8_t*>(grid.rowSlots[s][slot]);
}

// Counts a write without comparing cells, so a copy that leaves the row as it was still marks it.
void markRowWritten(CellGrid& grid, int row)
{
    grid.rowDirty[row] = 1;
    ++grid.writeCount;
    if (grid.shapedEntries)
        ++grid.rowGenerations[row];
}

} // namespace

void CellGrid::recordPendingScroll(int top, int bottom, int n)
{
    const int height = bottom - top + 1;
    // A scroll of another screen, region or direction replaces the record instead of adding to it.
    const bool merges = pendingScroll && pendingScrollScreen == activeScreen && pendingScrollTop == top
        && pendingScrollBottom == bottom && ((pendingScrollCount > 0) == (n > 0));
    // Consecutive scrolls of one region in one direction become one shift of the painted shadow.
    const long long count = merges ? static_cast<long long>(pendingScrollCount) + n : n;
    // A shift by the region's height leaves no old row in place, so the count stops there: in 24
    // rows, 20 pending plus 10 more gives 24. The sum is formed in 64 bits so that it can't
    // overflow first.
    pendingScrollCount = static_cast<int>(std::clamp<long long>(count, -height, height));
    pendingScrollTop = top;
    pendingScrollBottom = bottom;
    pendingScrollScreen = activeScreen;
    pendingScroll = 1;
}

void CellGrid::scrollFullViewportUpOneWithBlank(const Cell& blank, bool templateBlank)
{
    if (rowCount <= 0 || !hasStorage())
        return;
    // blank may refer to a cell of this grid that the incoming row overwrites.
    const Cell value = blank;
    rotateRingUpOne(*this, value, templateBlank);
    markDirtyRange(0, rowCount - 1);
    recordPendingScroll(0, rowCount - 1, 1);
    changedSincePaint = 1;
}

void CellGrid::scrollFullViewportUpOne(const Cell& blank)
{
    scrollFullViewportUpOneWithBlank(blank, isTemplateEqual(blank));
}

// Skips the comparison with the template and brings in a template blank, so callers need the
// template to be the default blank.
void CellGrid::scrollFullViewportUpOneDefaultBlank()
{
    scrollFullViewportUpOneWithBlank(defaultBlankCell, true);
}

void CellGrid::scrollRegion(RowIndex topIndex, RowIndex bottomIndex, int n, const Cell& blank)
{
    const int top = topIndex.get();
    const int bottom = bottomIndex.get();
    if (!hasStorage() || top < 0 || top > bottom || bottom >= rowCount || n == 0)
        return;
    const int height = bottom - top + 1;
    const bool wholeScreen = top == 0 && bottom == rowCount - 1;
    const Cell value = blank;
    const bool templateBlank = isTemplateEqual(value);
    if (wholeScreen && n == 1 && height > 1) {
        scrollFullViewportUpOneWithBlank(value, templateBlank);
        return;
    }
    const int s = activeScreen;
    materializeCompactRows(s);
    // Widened first, as the magnitude of the smallest int does not fit in an int.
    long long m = std::llabs(static_cast<long long>(n));
    if (m >= height) {
        for (int row = top; row <= bottom; ++row)
            eraseRowRange(row, 0, columnCount - 1, value);
        pendingScroll = 0;
        // Cut to the height, the shift makes the branches below rotate nothing and blank every
        // row. In a region of 10 rows, n = -15 becomes -10.
        m = height;
        n = n > 0 ? height : -height;
    }
    const int shift = static_cast<int>(m);

    if (wholeScreen && shift == 1 && n == -1) {
        // Stepping the origin back turns the slot of the last row into row 0, which is then
        // blanked. With 24 rows, origin 0 becomes 23.
        ringOrigin[s] = ringOrigin[s] == 0 ? rowCount - 1 : ringOrigin[s] - 1;
        bringInScrolledRow(*this, s, physicalRowSlot(s, 0), value, templateBlank);
        markDirtyRange(0, bottom);
    } else if (wholeScreen && shift > 1 && shift < height) {
        ringOrigin[s] = wrapRing(ringOrigin[s] + n, rowCount);
        // On 24 rows, n = 3 blanks rows 21 to 23 and n = -3 blanks rows 0 to 2. They are blanked
        // at once, because only one slot could be deferred.
        const int first = n > 0 ? bottom - shift + 1 : 0;
        for (int row = first; row < first + shift; ++row)
            blankBroughtInRow(*this, s, physicalRowSlot(s, row), value, templateBlank);
        markDirtyRange(0, bottom);
    } else if (!wholeScreen && n == 1 && rowCount - height < height - 1) {
        // A tall region: turn the ring and move the few rows outside it back into place.
        resolveDeferredBlankSlot(s);
        Cell** slots = rowSlots[s];
        RowState* states = rowStates[s];
        auto move = [&](int row) {
            const int from = physicalRowSlot(s, row);
            const int to = from + 1 == rowCount ? 0 : from + 1;
            slots[to] = slots[from];
            states[to] = states[from];
        };
        // The region's top row is discarded, so its slot is set aside and leaves the gap that the
        // first move fills.
        const int topSlot = physicalRowSlot(s, top);
        Cell* const recycled = slots[topSlot];
        const RowState recycledState = states[topSlot];
        // Working upwards, each row moves into a slot just vacated; the other order would
        // overwrite rows not yet moved. With slots A B C D E, origin 0 and region rows 1 to 4, B
        // is set aside, A goes to slot 1 and B to slot 0. With origin 1 the rows then read A C D E
        // B.
        for (int row = top - 1; row >= 0; --row)
            move(row);
        // The last row moves into the slot that row 0 left, or into the one set aside when the
        // region starts at row 0.
        for (int row = rowCount - 1; row > bottom; --row)
            move(row);
        const int bottomSlot = physicalRowSlot(s, bottom) + 1 == rowCount ? 0 : physicalRowSlot(s, bottom) + 1;
        slots[bottomSlot] = recycled;
        states[bottomSlot] = recycledState;
        ringOrigin[s] = ringOrigin[s] + 1 == rowCount ? 0 : ringOrigin[s] + 1;
        blankBroughtInRow(*this, s, bottomSlot, value, templateBlank);
        markDirtyRange(top, bottom);
    } else {
        // The code below uses row numbers as slot indexes, which holds only with the origin at 0.
        // A deferred slot is recorded by index too, so it can't stay pending while slots are
        // rotated.
        if (deferredSlot[s] >= 0 || ringOrigin[s] != 0)
            rotateRowRingToOrigin(s);
        Cell** slots = rowSlots[s];
        RowState* states = rowStates[s];
        // In rows 5 to 14, a scroll up by 2 brings row 7 to row 5, and a scroll down by 2 brings
        // row 13 there.
        const int middle = n > 0 ? top + shift : bottom + 1 - shift;
        std::rotate(slots + top, slots + middle, slots + bottom + 1);
        // States turn with their slots, or a row would be read with another row's form and filled
        // count.
        std::rotate(states + top, states + middle, states + bottom + 1);
        const int first = n > 0 ? bottom - shift + 1 : top;
        for (int row = first; row < first + shift; ++row)
            blankBroughtInRow(*this, s, physicalRowSlot(s, row), value, templateBlank);
        bumpRowRange(top, bottom);
    }
    recordPendingScroll(top, bottom, n);
    changedSincePaint = 1;
}

void CellGrid::scrollRectangleCells(int top, int bottom, int left, int right, int count, const Cell& blank,
                                    RectangleScrollDirection direction)
{
    if (!hasStorage() || top < 0 || top > bottom || bottom >= rowCount || left < 0 || left > right
        || right >= columnCount || count < 1)
        return;
    changedSincePaint = 1;
    // A count of the full height or more copies no row and blanks the whole rectangle.
    count = std::min(count, bottom - top + 1);
    const Cell value = blank;
    const bool templateBlank = isTemplateEqual(value);
    const bool up = direction == RectangleScrollDirection::up;
    if (up) {
        // Scrolling up by one, each destination is the row the previous copy measured.
        int hint = -1;
        for (int row = top; row + count <= bottom; ++row) {
            const int last = copyRowCells(row, row + count, left, right, hint);
            // With a count of 1 the source just read is the next destination. If its last
            // non-blank column in the window was 14, the hint is 15 and nothing from there on
            // needs blanking; -1 falls back on the row's filled count.
            hint = count == 1 ? last + 1 : -1;
        }
    } else {
        // Going from the bottom up reads each source before it is overwritten in its turn.
        for (int row = bottom; row >= top + count; --row)
            copyRowCells(row, row - count, left, right, -1);
    }
    const int first = up ? bottom - count + 1 : top;
    for (int row = first; row < first + count; ++row) {
        RowState& state = rowStateAt(activeScreen, row);
        if (templateBlank && compactBytesOf(*this, row)) {
            std::uint8_t* bytes = compactBytesOf(*this, row);
            // For columns 10 to 19, filled 15 clears 10 to 14, and filled 4 gives an end of 10, so
            // nothing is cleared.
            const int end = std::min(right + 1, std::max(state.filled, left));
            if (end > left)
                std::memset(bytes + left, 0, static_cast<std::size_t>(end - left));
            markRowWritten(*this, row);
            continue;
        }
        Cell* cells = rowPtrAt(activeScreen, row);
        const int end = templateBlank ? std::min(right + 1, std::max(state.filled, left)) : right + 1;
        fillCells(cells + left, end - left, value);
        markRowWritten(*this, row);
        if (!templateBlank)
            detail::raiseFilled(state, right + 1);
    }
}

// Copies a window of columns between two rows and blanks what the destination held there past the
// copied text. Returns the last non-blank column copied, or a value below left if the window was
// blank.
int CellGrid::copyRowCells(int destination, int source, int left, int right, int hint)
{
    const int s = activeScreen;
    std::uint8_t* toBytes = compactBytesOf(*this, destination);
    const std::uint8_t* fromBytes = compactBytesOf(*this, source);
    if (toBytes && fromBytes) {
        // Two compact rows trade bytes; neither is widened into cells. Their cells all have the
        // template's attributes, so they add no row flag.
        RowState& target = rowStateAt(s, destination);
        const RowState& origin = rowStateAt(s, source);
        int last = -1;
        if (left < origin.filled) {
            last = std::min(right, origin.filled - 1);
            while (last >= left && fromBytes[last] == 0)
                --last;
        }
        const int copied = last - left + 1;
        if (copied > 0) {
            if (target.filled < left)
                std::memset(toBytes + target.filled, 0, static_cast<std::size_t>(left - target.filled));
            std::memmove(toBytes + left, fromBytes + left, static_cast<std::size_t>(copied));
        }
        const int blankFrom = std::max(last + 1, left);
        // With filled at 30, a window of columns 10 to 39 and text up to 19, columns 20 to 29 are
        // cleared.
        const int blankEnd = std::min(right + 1, target.filled);
        if (blankEnd > blankFrom)
            std::memset(toBytes + blankFrom, 0, static_cast<std::size_t>(blankEnd - blankFrom));
        markRowWritten(*this, destination);
        detail::raiseFilled(target, last + 1);
        return last;
    }
    if (fromBytes) {
        // A compact source is read from its bytes rather than widened for the copy.
        Cell* to = rowPtrAt(s, destination);
        RowState& target = rowStateAt(s, destination);
        const RowState& origin = rowStateAt(s, source);
        const int limit = hint >= 0 ? hint : target.filled;
        int last = -1;
        if (left < origin.filled) {
            last = std::min(right, origin.filled - 1);
            while (last >= left && fromBytes[last] == 0)
                --last;
        }
        for (int column = left; column <= last; ++column) {
            Cell cell = blankTemplate;
            cell.codePoint = fromBytes[column];
            to[column] = cell;
        }
        const int blankFrom = std::max(last + 1, left);
        fillCells(to + blankFrom, std::min(right + 1, limit) - blankFrom, blankTemplate);
        markRowWritten(*this, destination);
        detail::raiseFilled(target, last + 1);
        return last;
    }
    Cell* to = rowPtrAt(s, destination);
    const Cell* from = rowPtrAt(s, source);
    RowState& target = rowStateAt(s, destination);
    const RowState& origin = rowStateAt(s, source);
    const int limit = hint >= 0 ? hint : target.filled;
    int last = -1;
    detail::CellNotes notes;
    if (left < origin.filled) {
        last = std::min(right, origin.filled - 1);
        while (last >= left && isTemplateEqual(from[last]))
            --last;
        const int copied = last - left + 1;
        if (copied > 0) {
            // memcpy needs separate rows, and scrollRectangleCells passes rows at least one apart.
            std::memcpy(static_cast<void*>(to + left), from + left, static_cast<std::size_t>(copied) * sizeof(Cell));
            notes = detail::notesOfCopiedCells(*this, origin.meta, target.meta, to + left, copied);
        }
    }
    const int blankFrom = std::max(last + 1, left);
    fillCells(to + blankFrom, std::min(right + 1, limit) - blankFrom, blankTemplate);
    markRowWritten(*this, destination);
    detail::applyNotes(*this, target.meta, notes, false);
    detail::raiseFilled(target, last + 1);
    return last;
}

void CellGrid::shiftRowCells(int row, int first, int end, int count, const Cell& blank, RowShiftDirection direction)
{
    if (!detail::gridRowInRange(*this, row) || first < 0 || first >= end || end > columnCount)
        return;
    count = std::min(count, end - first);
    if (count <= 0)
        return;
    const Cell value = blank;
    Cell* cells = rowPtrAt(activeScreen, row);
    // For columns 4 to 9 and a count of 2, four cells are kept. Towards lower columns, 6 to 9 move
    // to 4 to 7 and 8 to 9 are blanked; the other way, 4 to 7 move to 6 to 9 and 4 to 5 are
    // blanked.
    const auto kept = static_cast<std::size_t>(end - first - count) * sizeof(Cell);
    if (direction == RowShiftDirection::towardsLowerColumns) {
        std::memmove(static_cast<void*>(cells + first), cells + first + count, kept);
        fillCells(cells + end - count, count, value);
    } else {
        std::memmove(static_cast<void*>(cells + first + count), cells + first, kept);
        fillCells(cells + first, count, value);
    }
    markRowChanged(row);
    noteWrittenCell(value);
    RowState& state = rowStateAt(activeScreen, row);
    if (isShapingCodePoint(value.codePoint))
        state.meta.flags |= RowFlag::needsShaping;
    detail::raiseFilled(state, end);
}

// Turns the ring for one line without marking damage or recording the shift, so a batch of lines
// pays for both once. scrollLaneCommit must follow with the number of turns.
void CellGrid::scrollLaneRotateOnly(const Cell& blank)
{
    if (rowCount <= 0 || !hasStorage())
        return;
    const Cell value = blank;
    rotateRingUpOne(*this, value, isTemplateEqual(value));
}

void CellGrid::scrollLaneCommit(int rotations)
{
    if (rotations <= 0 || !hasStorage())
        return;
    markDirtyRange(0, rowCount - 1);
    // More turns than rows have replaced the whole screen: 100 turns on 24 rows are recorded as
    // 24.
    recordPendingScroll(0, rowCount - 1, std::min(rotations, rowCount));
    changedSincePaint = 1;
}

} // namespace Halcyrune
