/*
 * Batches the bookkeeping of one-row scrolls. The scroll lane serves the whole primary screen:
 * rows enter history and the grid rotates at once, while scrollLanePending counts what is still
 * owed. The band lane does the same counting for a scroll between margins. A flush clears the
 * counters and commits the whole count in one grid call, after which the things attached to the
 * rows catch up. One blank cell serves a whole batch, so a pen change that alters the blank ends
 * it.
 */
#include "screen/Blanks.h"
#include "screen/LineStore.h"
#include "screen/MulticellRepair.h"
#include "screen/Scrolling.h"
#include "screen/ScrollingDetail.h"

namespace Halcyrune::Screen {

bool scrollLaneEligible(const Model& terminal)
{
    const State& state = *terminal.activeScreen();
    // A linefeed scrolls only from the bottom margin; elsewhere it just moves the cursor. Lines
    // that must be evaluated one by one rule the lane out too.
    return terminal.scrollLaneEnabled && terminal.grid && terminal.activeMode() == ScreenMode::primary
        && detail::fullHeight(terminal, state) && detail::fullWidth(terminal, state)
        && state.cursorRow == state.marginBottom && !detail::linesAreEvaluated(terminal);
}

void scrollLaneLinefeed(Model& terminal)
{
    terminal.activeScreen()->pendingWrap = 0;
    // The departing row enters history now; only the grid's damage records wait for the flush.
    scrollbackAppendGridRow(terminal, 0);
    // Must follow the append: once the grid has rotated, row 0 is the next line.
    scrollLaneRotate(terminal);
}

void scrollLaneRotate(Model& terminal)
{
    State& state = *terminal.activeScreen();
    state.pendingWrap = 0;
    // The first scroll of a batch fixes the blank used for all of it.
    if (!terminal.scrollLaneActive) {
        terminal.scrollLaneBlank = scrollBlank(state.pen);
        terminal.scrollLaneActive = 1;
    }
    if (terminal.grid)
        terminal.grid->scrollLaneRotateOnly(terminal.scrollLaneBlank);
    ++terminal.scrollLanePending;
    // As for any scroll of the region: the row that continued onto a departed row no longer wraps.
    if (state.marginBottom >= 1)
        state.wrappedView[state.marginBottom - 1] = false;
}

void scrollLaneSendRowsAhead(Model& terminal, int count)
{
    if (!terminal.grid)
        return;
    CellGrid& grid = *terminal.grid;
    constexpr int batchRows = 64;
    std::span<const std::uint8_t> batch[batchRows];
    int row = 0;
    // Rows go out in order, top first, with plain ones in batches of up to 64. If rows 0 to 2 are
    // plain and row 3 is not, one pass sends three together and the next sends row 3 alone.
    while (row < count) {
        int held = 0;
        for (; row < count && held < batchRows; ++row) {
            const std::optional<std::span<const std::uint8_t>> text = grid.compactASCIIRow(row);
            const RowMeta meta = grid.rowMetaOf(detail::activeMode(terminal), row);
            // The batch carries text bytes only, so a row with metadata, or with content wider
            // than its text, takes the full append.
            if (!text || !(meta == RowMeta {}) || grid.rowContentWidth(row) != static_cast<int>(text->size()))
                break;
            batch[held++] = *text;
        }
        if (held > 0)
            detail::appendPlainRows(terminal, std::span(batch, static_cast<std::size_t>(held)));
        else
            scrollbackAppendGridRow(terminal, row++);
    }
}

void scrollLanePassLines(Model& terminal, std::span<const std::span<const std::uint8_t>> lines)
{
    State& state = *terminal.activeScreen();
    state.pendingWrap = 0;
    if (!terminal.scrollLaneActive) {
        terminal.scrollLaneBlank = scrollBlank(state.pen);
        terminal.scrollLaneActive = 1;
    }
    // These lines go to history without being placed on the grid here, yet each counts as a scroll
    // for the next flush.
    terminal.scrollLanePending += static_cast<int>(lines.size());
    detail::appendPlainRows(terminal, lines);
}

void scrollLaneFlushActive(Model& terminal)
{
    // The count is taken and the lane closed before calling out, so a flush reached from there
    // finds nothing pending.
    const int rotations = terminal.scrollLanePending;
    terminal.scrollLaneActive = 0;
    terminal.scrollLanePending = 0;
    if (rotations <= 0)
        return;
    if (terminal.grid)
        terminal.grid->scrollLaneCommit(rotations);
    // Until this call, images, rich text blocks and areas lag behind the rows by the pending
    // count.
    detail::followRowsIntoHistory(terminal, rotations);
}

void bandLaneFlushActive(Model& terminal)
{
    const int scrolls = terminal.bandLanePending;
    terminal.bandLaneActive = 0;
    terminal.bandLanePending = 0;
    if (scrolls <= 0 || !terminal.grid)
        return;
    CellGrid& grid = *terminal.grid;
    // Uses the margins and blank saved when the batch began, as the current ones may have changed
    // since.
    grid.bandLaneCommit(terminal.bandLaneTop, terminal.bandLaneBottom, terminal.bandLaneLeft, terminal.bandLaneRight,
                        scrolls, terminal.bandLaneBlank);
    scrubScrolledRows(terminal, terminal.bandLaneTop, terminal.bandLaneBottom, terminal.bandLaneBlank);
    scrubBlockDamage(terminal, terminal.bandLaneTop, terminal.bandLaneBottom);
    detail::redrawIfScrollPending(grid);
}

void scrollLaneFlushIfBlankChanged(Model& terminal)
{
    const Cell blank = scrollBlank(terminal.activeScreen()->pen);
    if (terminal.bandLaneActive && !(terminal.bandLaneBlank == blank))
        bandLaneFlushActive(terminal);
    if (terminal.scrollLaneActive && !(terminal.scrollLaneBlank == blank))
        scrollLaneFlushActive(terminal);
}

} // namespace Halcyrune::Screen

namespace Halcyrune {

void termFlushScrollLane(Screen::Model& terminal)
{
    if (terminal.bandLaneActive)
        Screen::bandLaneFlushActive(terminal);
    if (terminal.scrollLaneActive)
        Screen::scrollLaneFlushActive(terminal);
}

} // namespace Halcyrune
