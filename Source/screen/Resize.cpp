/*
 * Changes the size of both screens and moves whatever is tied to a row along with the text.
 * resizeGrid first secures grid capacity, then records positions by logical line, runs a width
 * reflow, a height-only reflow or a plain grid resize, and only afterwards restores the recorded
 * positions. The new size is stored in the model between the reflow and the restoring steps, so
 * the helpers called after that point read the new rows and columns. Margins and cursors of both
 * screens are clamped by screenResize, and the primary cursor is then overwritten where the reflow
 * or the bottom anchoring knows better.
 */
#include "screen/Resize.h"

#include "screen/Hooks.h"
#include "screen/LineIdentity.h"
#include "screen/Model.h"
#include "screen/MulticellRepair.h"
#include "screen/PositionMaintenance.h"
#include "screen/QualifiedAreas.h"
#include "screen/ResizeDetail.h"
#include "screen/Scrolling.h"

#include <algorithm>
#include <optional>

namespace Halcyrune {

namespace Screen {

namespace {

// Entries from collectAnchoredRows with an index below this are image placements; the rest are
// left to the rich-text functions when only images are shifted.
constexpr int imageIndexLimit = 128;

// Used for rows and columns alike, so both share one upper bound; a request for 0 or 1 becomes 2.
int clampSide(int value)
{
    return std::clamp(value, 2, maximumGridRows);
}

// The wrapped flag of an absolute row: history first, then the primary screen.
class WrappedRows {
public:
    // The history count is taken once here, so an instance describes one layout only: a new one
    // has to be built after a reflow.
    explicit WrappedRows(const Model& terminal)
        : m_store(terminal.lineStore.get())
        , m_grid(terminal.grid.get())
        , m_history(m_store ? m_store->count : 0)
    {
    }
    int size() const { return m_history + (m_grid ? m_grid->rowCount : 0); }
    // With 100 history lines, row 99 is the newest of them and row 103 is row 3 of the primary
    // screen. The row is not checked, so callers keep it below size().
    bool wrapped(int row) const
    {
        if (row < m_history)
            return m_store->slotAt(row).wrapped != 0;
        return (m_grid->rowMetaOf(ScreenMode::primary, row - m_history).flags & RowFlag::wrapped) != 0;
    }

private:
    const LineStore* m_store;
    CellGrid* m_grid;
    int m_history;
};

// Keeps a row within the scrollback limit above the screen, and images also at -32768 or below it
// on screen: with a limit of 100000, row -50000 becomes -32768 for an image and stays -50000 for a
// block.
int clampAnchoredRow(const Model& terminal, const AnchoredRow& entry, int row)
{
    row = std::clamp(row, -terminal.scrollbackLimit, maximumGridRows);
    return entry.index < imageIndexLimit ? std::max(row, -32768) : row;
}

// Image placements and rich-text blocks keep their logical line across a width reflow: before it,
// each gets the number of its line; after it, the first row of that line.
struct AnchoredLines {
    FallibleVector<AnchoredRow> entries;
    FallibleVector<std::uint64_t> lines;

    void collect(const Model& terminal)
    {
        collectAnchoredRows(terminal, entries);
        if (entries.empty())
            return;
        const int history = terminal.scrollbackCount;
        // Screen-relative rows, negative in history, become absolute rows counted from the oldest
        // history line; anything above that line lands on it.
        for (AnchoredRow& entry : entries)
            entry.row = std::max(entry.row + history, 0);
        // Stable: placements stay before blocks on the same row.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const AnchoredRow& a, const AnchoredRow& b) { return a.row < b.row; });
        // Without room for the line numbers the entries are dropped too, so place() finds nothing
        // to do and the two lists never differ in length.
        if (!lines.tryResize(entries.size())) {
            entries.clear();
            return;
        }
        const WrappedRows rows(terminal);
        std::uint64_t lineEnds = 0;
        int row = 0;
        for (std::uint64_t i = 0; i < entries.size(); ++i) {
            for (; row < entries[i].row && row < rows.size(); ++row)
                lineEnds += rows.wrapped(row) ? 0 : 1;
            lines[i] = lineEnds;
        }
    }

    void place(Model& terminal)
    {
        if (entries.empty())
            return;
        const WrappedRows rows(terminal);
        const int history = terminal.scrollbackCount;
        std::uint64_t lineEnds = 0;
        int row = 0;
        for (std::uint64_t i = 0; i < entries.size(); ++i) {
            // Stops right after the row that ends the preceding line, which is the first row of
            // the wanted one. If the rows run out first, the entry lands just past the last row.
            while (lineEnds < lines[i] && row < rows.size()) {
                lineEnds += rows.wrapped(row) ? 0 : 1;
                ++row;
            }
            // Back to screen-relative numbering with the history count after the reflow: absolute
            // row 7 with 10 history lines gives -3.
            entries[i].row = clampAnchoredRow(terminal, entries[i], row - history);
        }
        placeAnchoredRows(terminal, {entries.data(), entries.size()});
    }
};

void shiftImagePlacementRows(Model& terminal, int delta)
{
    if (delta == 0 || terminal.imagePlacementCount == 0)
        return;
    FallibleVector<AnchoredRow> entries;
    collectAnchoredRows(terminal, entries);
    FallibleVector<AnchoredRow> images;
    for (const AnchoredRow& entry : entries)
        if (entry.index < imageIndexLimit
            && images.tryPushBack({entry.index, clampAnchoredRow(terminal, entry, entry.row + delta)}))
            continue;
    placeAnchoredRows(terminal, {images.data(), images.size()});
}

// Both screens' new columns and rows start blank after a reflowing resize; a screen rebuilt by the
// reflow already is.
void eraseNewArea(Model& terminal, int oldRows, int oldColumns, bool rebuilt, bool inactiveToo)
{
    CellGrid& grid = *terminal.grid;
    const int rows = terminal.rows;
    const int columns = terminal.columns;
    const auto erase = [&](int row, int first) {
        if (!rebuilt)
            grid.eraseRowRange(row, first, columns - 1, defaultBlankCell);
        if (inactiveToo)
            grid.eraseRowRangeInactive(row, first, columns - 1, defaultBlankCell);
    };
    // Growing from 24x80 to 30x100 clears columns 80 to 99 of rows 0 to 23 here, then rows 24 to
    // 29 in full below.
    if (columns > oldColumns)
        for (int row = 0; row < std::min(oldRows, rows); ++row)
            erase(row, oldColumns);
    for (int row = oldRows; row < rows; ++row)
        erase(row, 0);
}

// A pair of margins that spanned the whole side keeps doing so; others are clamped, and reset to the
// whole side when they collapse.
void resizeMargins(std::int32_t& first, std::int32_t& last, int oldSize, int newSize)
{
    if (first == 0 && last == oldSize - 1) {
        last = newSize - 1;
        return;
    }
    // Both ends are inclusive. Shrinking to 10 rows turns margins 5..20 into 5..9, while 12..20
    // collapses to 9..9 and is reset to 0..9.
    first = std::clamp(first, 0, newSize - 1);
    last = std::clamp(last, 0, newSize - 1);
    if (first >= last) {
        first = 0;
        last = newSize - 1;
    }
}

} // namespace

void screenResize(State& state, int oldRows, int oldColumns, int newRows, int newColumns, bool wrapMargin)
{
    resizeMargins(state.marginTop, state.marginBottom, oldRows, newRows);
    if (state.hasSavedCursor == 1)
        resizeMargins(state.savedMarginTop, state.savedMarginBottom, oldRows, newRows);
    if (newColumns != oldColumns)
        state.rememberedMarginCount = 0;
    resizeMargins(state.marginLeft, state.marginRight, oldColumns, newColumns);
    state.cursorColumn = std::clamp(state.cursorColumn, 0, newColumns - 1);
    state.cursorRow = std::clamp(state.cursorRow, 0, newRows - 1);
    const int wrapColumn = wrapMargin ? state.marginRight : newColumns - 1;
    // Needs the margins and cursor already adjusted. At column 79 of 80, widening to 100 drops the
    // pending wrap, since the wrap column is now 99; narrowing to 60 moves the cursor to 59 and
    // keeps it.
    state.pendingWrap = state.pendingWrap == 1 && state.cursorColumn == wrapColumn ? 1 : 0;
}

void relatchFlowedRow(Model& terminal, int row)
{
    if (!terminal.grid || row < 0 || row >= terminal.rows)
        return;
    RowMeta& meta = terminal.grid->rowMetaOf(ScreenMode::primary, row);
    // Cleared before the row is looked at again, so a flag set for earlier content cannot survive.
    meta.flags = static_cast<std::uint8_t>(meta.flags & ~RowFlag::holdsFlowedRun);
    latchFlowedRow(terminal, ScreenMode::primary, row);
}

ResizeResult resizeGrid(Model* terminalPointer, int rows, int columns, Modes::ReflowMode reflow,
                        Modes::AnchorMode anchor, Modes::ResizeUrgency urgency)
{
    if (!terminalPointer)
        return ResizeResult::unchanged;
    Model& terminal = *terminalPointer;
    rows = clampSide(rows);
    columns = clampSide(columns);
    const int oldRows = terminal.rows;
    const int oldColumns = terminal.columns;
    CellGrid* grid = terminal.grid.get();
    // Done before anything else is touched, so a refusal can return with the old size and content
    // in place.
    if (grid && grid->ensureCapacity(rows, columns) == CapacityChange::refused)
        return ResizeResult::refused;
    const bool complete = urgency == Modes::ResizeUrgency::complete;
    const bool reflowPending = terminal.pendingReflowColumns != 0;
    const bool sameSize = rows == oldRows && columns == oldColumns;
    // An unchanged size goes on only when a complete resize has a deferred reflow to finish.
    if (sameSize && (!complete || !reflowPending)) {
        if (grid) {
            grid->releaseExcessCapacity();
            grid->requestFullRedraw();
        }
        return ResizeResult::unchanged;
    }

    forgetQualifiedAreas(terminal);
    // The prompt mark is held as a logical position while rows move, and turned back into a row
    // near the end.
    std::optional<LogicalPosition> prompt;
    if (terminal.promptMarkRow >= 0 && terminal.activeMode() == ScreenMode::primary) {
        const PositionResult captured = capturePosition(terminal, terminal.promptMarkRow, 0, 0);
        if (captured)
            prompt = *captured;
    }
    // Finishing a deferred reflow uses the anchor mode stored when it was put off, not the one
    // passed in now.
    if (sameSize && complete && reflowPending)
        anchor = static_cast<Modes::AnchorMode>(terminal.pendingReflowAnchor);

    const bool rewrap = reflow == Modes::ReflowMode::rewrap;
    const bool primaryActive = terminal.activeMode() == ScreenMode::primary;
    // Images and rich-text blocks rule out deferring, because their line numbers are collected and
    // placed only around a full width reflow.
    const bool deferAllowed = terminal.imagePlacementCount == 0 && !hasRichTextBlocks(terminal);
    bool doReflow = false;
    bool widthReflow = false;
    bool defer = false;
    if (rewrap && urgency == Modes::ResizeUrgency::live && columns != oldColumns) {
        doReflow = grid != nullptr;
        widthReflow = true;
        defer = deferAllowed && grid;
    } else {
        widthReflow = columns != oldColumns || (complete && reflowPending);
        // A height change alone reflows when shrinking, or when growing with history to draw rows
        // from; growing with empty history just resizes the grid.
        if (rewrap && grid)
            doReflow = widthReflow || rows < oldRows || (rows > oldRows && terminal.scrollbackCount > 0);
    }
    const bool keepBottom = rows != oldRows && !widthReflow && anchor == Modes::AnchorMode::bottomRows && grid
        && !rewrap && primaryActive;
    // When shrinking, the top rows must reach history before the grid is cut to its new height;
    // when growing, the counterpart runs after the grid has its new rows.
    if (keepBottom && rows < oldRows)
        anchorPrimaryRowsBottom(terminal, oldRows, rows);
    State& primary = terminal.screens[0];
    // Remembered because screenResize clamps the cursor and may clear its pending wrap before the
    // final position is worked out.
    const int rememberedRow = primary.cursorRow;
    const int rememberedSavedRow = primary.savedRow;
    const bool rememberedPendingWrap = primary.pendingWrap != 0;

    AnchoredLines anchored;
    if (doReflow && widthReflow && !defer)
        anchored.collect(terminal);

    detail::ReflowOutcome outcome;
    if (doReflow && widthReflow) {
        outcome = detail::reflowWidth(terminal, rows, columns, anchor, defer);
        if (!outcome.done)
            return ResizeResult::refused;
        // A nonzero value marks history still to be rewrapped, which a later complete resize picks
        // up. With no history there is nothing left over.
        terminal.pendingReflowColumns = defer && terminal.scrollbackCount > 0 ? columns : 0;
    } else if (doReflow) {
        outcome = detail::reflowHeightOnly(terminal, rows, columns, anchor);
    }
    terminal.pendingReflowAnchor = terminal.pendingReflowColumns != 0 ? static_cast<std::uint8_t>(anchor) : 0;

    terminal.rows = rows;
    terminal.columns = columns;
    ++terminal.bufferRowEpoch;
    scrubRearrangedScreens(terminal);

    // A height-only reflow moves all rows by the same amount, so a plain shift is enough; a width
    // reflow has to look up each line anew.
    if (doReflow && !widthReflow && outcome.movedRows != 0) {
        shiftImagePlacementRows(terminal, outcome.movedRows);
        shiftRichTextBlocks(terminal, ScreenMode::primary, outcome.movedRows);
    } else if (doReflow && widthReflow && !defer) {
        anchored.place(terminal);
    }
    const bool wrapMargin = terminal.leftRightMarginMode != 0;
    screenResize(terminal.screens[0], oldRows, oldColumns, rows, columns, wrapMargin);
    screenResize(terminal.screens[1], oldRows, oldColumns, rows, columns, wrapMargin);

    if (keepBottom) {
        const int shift = rows - oldRows;
        // Going from 30 to 24 rows with the cursor on row 28 gives 28 - 6 = 22, whereas the clamp
        // alone would have left it on row 23.
        primary.cursorRow = std::clamp(rememberedRow + shift, 0, rows - 1);
        if (primary.hasSavedCursor)
            primary.savedRow = std::clamp(rememberedSavedRow + shift, 0, rows - 1);
        shiftImagePlacementRows(terminal, shift);
        shiftRichTextBlocks(terminal, ScreenMode::primary, shift);
    }
    // A row of -1 means the reflow reported no cursor, and the clamped one stands. This follows
    // screenResize because the wrap column depends on the new right margin.
    if (doReflow && outcome.cursorRow >= 0) {
        primary.cursorColumn = outcome.cursorColumn;
        primary.cursorRow = outcome.cursorRow;
        const int wrapColumn = wrapMargin ? primary.marginRight : columns - 1;
        primary.pendingWrap = rememberedPendingWrap && primary.cursorColumn == wrapColumn ? 1 : 0;
    }

    if (grid) {
        if (!doReflow)
            grid->resize(rows, columns, reflow);
        if (keepBottom && rows > oldRows)
            anchorPrimaryRowsBottom(terminal, oldRows, rows);
        if (rewrap)
            eraseNewArea(terminal, oldRows, oldColumns, keepBottom || (doReflow && primaryActive),
                         !doReflow || primaryActive);
    }
    reconcileRichTextBlocks(terminal);
    notePositionsResized(terminal);
    // Resolved only after the text has settled; the mark becomes -1 when its position can no
    // longer be found.
    if (prompt) {
        const LocationResult location = resolvePosition(terminal, *prompt, RevisionCheck::ignore);
        terminal.promptMarkRow = location ? location->row : -1;
    }
    if (grid) {
        // A large shrink gives the memory the old size needed back.
        grid->releaseExcessCapacity();
        grid->requestFullRedraw();
        grid->invalidateShadow();
    }
    return ResizeResult::resized;
}

} // namespace Screen
} // namespace Halcyrune
