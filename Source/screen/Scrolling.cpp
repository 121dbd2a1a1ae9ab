/*
 * Scrolls the active screen's region up, down or sideways, and rectangles within it. A full-width
 * upward scroll passes its top rows to history when the region allows and then moves the grid. A
 * narrower one goes through scrollBandUp, which leaves a one-row scroll to the band lane if it can
 * and otherwise moves the rectangle at once. The direct vertical paths append the rows or report
 * the shift before the grid moves, while the old rows are still in place. Partial-width moves end
 * by repairing characters cut at the edges.
 */
#include "screen/Scrolling.h"

#include "screen/Blanks.h"
#include "screen/ContentShift.h"
#include "screen/Hooks.h"
#include "screen/LineIdentity.h"
#include "screen/MulticellRepair.h"
#include "screen/PositionMaintenance.h"
#include "screen/QualifiedAreas.h"
#include "screen/ScrollingDetail.h"

#include <algorithm>
#include <cstdint>

namespace Halcyrune::Screen {

namespace detail {

// Callers append the rows to history first; all three kinds of attached content then move by the
// same count.
void followRowsIntoHistory(Model& terminal, int n)
{
    scrollImagePlacementsUp(terminal, n);
    scrollRichTextBlocksIntoHistory(terminal, n);
    scrollAreasIntoHistory(terminal, n);
}

void redrawIfScrollPending(CellGrid& grid)
{
    // A pending scroll record describes whole rows moving together, which a partial-width change
    // does not fit, so the screen is redrawn in full.
    if (!grid.pendingScroll)
        return;
    grid.requestFullRedraw();
    grid.invalidateShadow();
}

} // namespace detail

namespace {

using detail::activeMode;

// The band lane may take a one-row scroll of the band: the cursor on the band's bottom row, inside
// the band, and no row evaluation (triggers, printing) waiting for each line.
bool bandLaneEligible(const Model& terminal, const State& state, int n)
{
    return terminal.bandLaneEnabled && n == 1 && terminal.grid && state.cursorRow == state.marginBottom
        && state.cursorColumn >= state.marginLeft && state.cursorColumn <= state.marginRight
        && !detail::linesAreEvaluated(terminal);
}

bool bandLaneMatches(const Model& terminal, const State& state, const Cell& blank)
{
    // The lane keeps one set of margins and one blank for the whole batch, so any difference needs
    // a new batch. The count is capped as well: on a 24-row grid, the scroll after 24 pending ones
    // flushes and starts afresh. The grid must not be null, which the caller's eligibility test
    // has already made sure of.
    return terminal.bandLaneTop == state.marginTop && terminal.bandLaneBottom == state.marginBottom
        && terminal.bandLaneLeft == state.marginLeft && terminal.bandLaneRight == state.marginRight
        && terminal.bandLaneBlank == blank && terminal.bandLanePending < terminal.grid->rowCount;
}

// The band scroll through the band lane; false when the lane cannot take it.
bool deferBandScroll(Model& terminal, const State& state, const Cell& blank)
{
    CellGrid& grid = *terminal.grid;
    if (!terminal.bandLaneActive) {
        if (grid.rowCount <= 0)
            return false;
        terminal.bandLaneTop = state.marginTop;
        terminal.bandLaneBottom = state.marginBottom;
        terminal.bandLaneLeft = state.marginLeft;
        terminal.bandLaneRight = state.marginRight;
        terminal.bandLaneBlank = blank;
        terminal.bandLanePending = 0;
        terminal.bandLaneActive = 1;
    }
    // When the grid refuses, the earlier deferred scrolls are committed first, so that the
    // caller's immediate scroll lands on top of them in the right order.
    if (!grid.bandLaneDefer(terminal.bandLaneBottom, terminal.bandLaneLeft, terminal.bandLaneRight,
                            terminal.bandLaneBlank)) {
        bandLaneFlushActive(terminal);
        return false;
    }
    ++terminal.bandLanePending;
    // Reported for each scroll as it is deferred, because the flush commits cells without
    // reporting any shift.
    noteInPlaceContentShift(terminal, terminal.bandLaneTop, terminal.bandLaneBottom, 1, ShiftWidth::band,
                            terminal.bandLaneLeft, terminal.bandLaneRight);
    return true;
}

void scrollBandUp(Model& terminal, const State& state, int n)
{
    // Pins follow each scroll as it happens, which a deferred band scroll cannot give them.
    if (hasActivePins(terminal)) {
        if (terminal.bandLaneActive)
            bandLaneFlushActive(terminal);
        scrollRectUp(terminal, state.marginTop, state.marginBottom, state.marginLeft, state.marginRight, n);
        return;
    }
    const Cell blank = scrollBlank(state.pen);
    const bool eligible = bandLaneEligible(terminal, state, n);
    // An open batch that cannot take this scroll is committed before anything else moves the band;
    // otherwise the scrolls would be applied out of order.
    if (terminal.bandLaneActive && !(eligible && bandLaneMatches(terminal, state, blank)))
        bandLaneFlushActive(terminal);
    if (eligible && deferBandScroll(terminal, state, blank))
        return;
    scrollRectUp(terminal, state.marginTop, state.marginBottom, state.marginLeft, state.marginRight, n);
}

void scrollRectangle(Model& terminal, int top, int bottom, int left, int right, int n, RectangleScrollDirection direction)
{
    if (!terminal.grid || n < 1)
        return;
    CellGrid& grid = *terminal.grid;
    if (terminal.bandLaneActive)
        bandLaneFlushActive(terminal);
    // Limited to the rectangle's height: for rows 5 to 9, a count of 20 becomes 5 and the whole
    // rectangle is blanked.
    n = std::min(n, bottom - top + 1);
    // The grid's region scroll takes its direction from the sign, positive for up; the rectangle
    // scroll below gets a plain count and the direction apart.
    const int signedCount = direction == RectangleScrollDirection::up ? n : -n;
    const Cell blank = eraseCell(terminal.activeScreen()->pen);
    // Whole rows move here, so no character is cut at a side edge and the repairs below are not
    // needed.
    if (left == 0 && right == terminal.columns - 1) {
        noteInPlaceContentShift(terminal, top, bottom, signedCount, ShiftWidth::full, 0, right);
        grid.scrollRegion(RowIndex(top), RowIndex(bottom), signedCount, blank);
        return;
    }
    noteInPlaceContentShift(terminal, top, bottom, signedCount, ShiftWidth::band, left, right);
    grid.scrollRectangleCells(top, bottom, left, right, n, blank, direction);
    // The left and right edges can cut through characters spanning several cells; the halves left
    // behind are cleaned up once the cells have moved.
    scrubScrolledRows(terminal, top, bottom, blank);
    scrubBlockDamage(terminal, top, bottom);
    detail::redrawIfScrollPending(grid);
}

} // namespace

void scrollRegionUp(Model& terminal, int n)
{
    if (n < 1)
        return;
    State& state = *terminal.activeScreen();
    // With the count held to the region's height, marginBottom - n is at least marginTop - 1 at
    // the end. That lowest value means no row stayed, and then no wrap flag is cleared.
    n = std::min(n, state.marginBottom - state.marginTop + 1);
    if (!detail::fullWidth(terminal, state)) {
        scrollBandUp(terminal, state, n);
        return;
    }
    // Full-width scrolls bypass the band lane, so its deferred scrolls are committed before rows
    // are read or moved.
    if (terminal.bandLaneActive)
        bandLaneFlushActive(terminal);

    // Rows are appended top first, so history stays in order, and before the grid scrolls, so the
    // indices still name the departing rows. They are counted from screen row 0, which relies on
    // the region starting at the top.
    if (detail::scrollsIntoHistory(terminal, state)) {
        if (terminal.grid)
            for (int row = 0; row < n; ++row)
                scrollbackAppendGridRow(terminal, row);
        detail::followRowsIntoHistory(terminal, n);
    } else {
        noteInPlaceContentShift(terminal, state.marginTop, state.marginBottom, n, ShiftWidth::full, 0, -1);
    }

    if (terminal.grid) {
        CellGrid& grid = *terminal.grid;
        const Cell blank = scrollBlank(state.pen);
        // A one-row scroll of the whole screen, as a newline on the bottom row causes, has grid
        // calls of its own, with a separate one for the default blank.
        if (detail::fullHeight(terminal, state) && n == 1) {
            if (blank == defaultBlankCell)
                grid.scrollFullViewportUpOneDefaultBlank();
            else
                grid.scrollFullViewportUpOneWithBlank(blank, grid.isTemplateEqual(blank));
        } else {
            grid.scrollRegion(RowIndex(state.marginTop), RowIndex(state.marginBottom), n, blank);
        }
    }
    // The row that continued onto a departed row no longer wraps.
    if (state.marginBottom - n >= state.marginTop)
        state.wrappedView[state.marginBottom - n] = false;
}

// Adds n copies of row 0 to history and leaves the cells alone. The caller must know that the
// screen is blank, as this is not checked here.
void scrollBlankScreenIntoHistory(Model& terminal, std::int64_t n)
{
    const State& state = *terminal.activeScreen();
    if (n < 1 || !terminal.grid || !detail::scrollsIntoHistory(terminal, state))
        return;
    CellGrid& grid = *terminal.grid;
    // The screen reads the same after each scroll, so only history and what follows its rows change.
    scrollbackAppendGridRowCopies(terminal, 0, n);
    // With no images or rich text blocks, one call covers the whole count, cut to what an int
    // holds. Otherwise the attached content follows one row at a time.
    if (terminal.imagePlacementCount == 0 && !hasRichTextBlocks(terminal))
        detail::followRowsIntoHistory(terminal, static_cast<int>(std::min<std::int64_t>(n, INT32_MAX)));
    else
        for (std::int64_t done = 0; done < n; ++done)
            detail::followRowsIntoHistory(terminal, 1);
    grid.markDirtyRange(0, grid.rowCount - 1);
    // The recorded distance stops at the screen height: 1000 rows on a 24-row grid are recorded as
    // 24.
    grid.recordPendingScroll(0, grid.rowCount - 1, static_cast<int>(std::min<std::int64_t>(n, grid.rowCount)));
    grid.changedSincePaint = 1;
}

void scrollRegionUpBy(Model& terminal, std::int64_t n)
{
    const State& state = *terminal.activeScreen();
    // At least 1, since the loop below subtracts the height and would never end with zero.
    const int height = std::max(state.marginBottom - state.marginTop + 1, 1);
    // Rows scrolled off anywhere but into history are gone after one pass.
    if (!detail::scrollsIntoHistory(terminal, state))
        n = std::min<std::int64_t>(n, height);
    // scrollRegionUp takes at most one region height per call, so larger counts are split: 60 rows
    // in a 24-row region scrolling into history go as 24, 24 and 12. Outside history the same
    // request has already been cut to 24.
    for (; n > 0; n -= height)
        scrollRegionUp(terminal, int(std::min<std::int64_t>(n, height)));
}

void scrollRegionDown(Model& terminal, int n)
{
    if (n < 1)
        return;
    State& state = *terminal.activeScreen();
    n = std::min(n, state.marginBottom - state.marginTop + 1);
    if (!detail::fullWidth(terminal, state)) {
        scrollRectDown(terminal, state.marginTop, state.marginBottom, state.marginLeft, state.marginRight, n);
        return;
    }
    // A negative count means down. Rows pushed past the bottom margin are dropped, and the rows
    // opened at the top are erased cells, not lines brought back from history.
    noteInPlaceContentShift(terminal, state.marginTop, state.marginBottom, -n, ShiftWidth::full, 0, -1);
    if (terminal.grid)
        terminal.grid->scrollRegion(RowIndex(state.marginTop), RowIndex(state.marginBottom), -n,
                                    eraseCell(state.pen));
}

namespace {

bool cursorOutsideLeftRightMargins(const Model& terminal)
{
    const State& state = *terminal.activeScreen();
    // The margins matter only while left/right margin mode is on; without it no column counts as
    // outside.
    return terminal.leftRightMarginMode
        && (state.cursorColumn < state.marginLeft || state.cursorColumn > state.marginRight);
}

} // namespace

void scrollUp(Model& terminal, int n)
{
    // scrollRegionUp makes no cursor check of its own, so code that must scroll wherever the
    // cursor is calls that instead.
    if (!cursorOutsideLeftRightMargins(terminal))
        scrollRegionUp(terminal, n);
}

void scrollDown(Model& terminal, int n)
{
    if (!cursorOutsideLeftRightMargins(terminal))
        scrollRegionDown(terminal, n);
}

void scrollViewportUp(Model* terminal, int n)
{
    if (terminal && n > 0)
        scrollUp(*terminal, n);
}

// All four bounds are inclusive and used as given; only the count is limited. The caller must pass
// a rectangle that lies on the screen.
void scrollRectUp(Model& terminal, int top, int bottom, int left, int right, int n)
{
    scrollRectangle(terminal, top, bottom, left, right, n, RectangleScrollDirection::up);
}

void scrollRectDown(Model& terminal, int top, int bottom, int left, int right, int n)
{
    scrollRectangle(terminal, top, bottom, left, right, n, RectangleScrollDirection::down);
}

void scrollRegionHorizontal(Model& terminal, int n, HorizontalScrollDirection direction)
{
    if (n <= 0 || !terminal.grid)
        return;
    CellGrid& grid = *terminal.grid;
    const State& state = *terminal.activeScreen();
    const int lo = terminal.leftRightMarginMode ? state.marginLeft : 0;
    const int hi = terminal.leftRightMarginMode ? state.marginRight : terminal.columns - 1;
    // A cursor outside the region, in either direction, makes the whole request do nothing.
    if (state.cursorRow < state.marginTop || state.cursorRow > state.marginBottom || state.cursorColumn < lo
        || state.cursorColumn > hi)
        return;
    // The grid may be narrower than the terminal's column count, and the cells touched must exist
    // in both.
    const int lastColumn = std::min(terminal.columns, grid.columnCount) - 1;
    if (hi > lastColumn || lo > hi)
        return;

    // Pins are told that these rows were rewritten, as cells move within their rows and no row
    // changes place.
    if (hasActivePins(terminal))
        notePositionsRewritten(terminal, state.marginTop, state.marginBottom);
    // Keeps the copies below from running backwards. With columns 10 to 19 and a count of 50, n
    // becomes 10: nothing is copied and the span is filled with blanks.
    n = std::min(n, hi - lo + 1);
    const Cell blank = eraseCell(state.pen);
    // A row blank from the left margin on stays so under a default blank: it is not read or written,
    // so a tall screen's unused rows cost nothing.
    const bool defaultBlank = blank == defaultBlankCell;
    Cell row[maximumGridColumns];
    for (int r = state.marginTop; r <= state.marginBottom; ++r) {
        if (defaultBlank && grid.rowContentWidth(r) <= lo)
            continue;
        grid.readRow(r, row);
        if (direction == HorizontalScrollDirection::left) {
            // With lo 2, hi 7 and n 2, cells 4 to 7 move to 2 to 5, and 6 and 7 become blank.
            std::copy(row + lo + n, row + hi + 1, row + lo);
            std::fill(row + hi - n + 1, row + hi + 1, blank);
        } else {
            // Copies from the right end, because the target overlaps the source on its right and a
            // forward copy would overwrite cells not yet read. With lo 2, hi 7 and n 2, cells 2 to
            // 5 move to 4 to 7.
            std::copy_backward(row + lo, row + hi - n + 1, row + hi + 1);
            std::fill(row + lo, row + lo + n, blank);
        }
        // Trailing default blanks are erased rather than written, so the row's fill width does
        // not grow over them.
        int last = hi;
        // Stops at lo - 1 when the whole span is blank; then nothing is written and all of it is
        // erased.
        while (last >= lo && row[last] == defaultBlankCell)
            --last;
        if (last >= lo)
            grid.setRowSpan(r, lo, RowView(row + lo, static_cast<std::size_t>(last - lo + 1)));
        if (last < hi) {
            int eraseEnd = hi;
            if (hi == lastColumn) {
                grid.setCell(RowIndex(r), ColumnIndex(hi), defaultBlankCell);
                eraseEnd = hi - 1;
            }
            // The range can be empty: with hi at last column 79 and last at 78, setCell has
            // cleared the only cell and eraseEnd is 78.
            if (eraseEnd >= last + 1)
                grid.eraseRowRange(r, last + 1, eraseEnd, defaultBlankCell);
        }
    }
    // Runs once after all rows have shifted, to clean up characters cut at the margins or pushed
    // partly out of the span.
    scrubScrolledRows(terminal, state.marginTop, state.marginBottom, blank);
    scrubBlockDamage(terminal, state.marginTop, state.marginBottom);
    detail::redrawIfScrollPending(grid);
}

void scrubScrolledRows(Model& terminal, int top, int bottom, const Cell& blank)
{
    scrubOrphansInRows(terminal, top, bottom, blank);
}

} // namespace Halcyrune::Screen
