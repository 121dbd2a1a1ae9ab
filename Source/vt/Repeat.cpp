#include "vt/Print.h"

#include "screen/LineIdentity.h"
#include "screen/Scrolling.h"
#include "screen/ScrollingDetail.h"

#include "vt/CharacterCancellation.h"
#include "vt/Charsets.h"
#include "vt/CursorMovement.h"
#include "vt/Dispatch.h"
#include "vt/Parser.h"
#include "vt/PrintDetail.h"
#include "vt/Terminal.h"
#include "vt/Triggers.h"

#include <algorithm>
#include <span>
#include <vector>

namespace Halcyrune::VT {

using namespace PrintDetail;

namespace {

constexpr std::int64_t repeatLimit = 65535;
constexpr int repeatBlockCells = 1024;

// The code points after the base that each copy of a kind-1 record prints: the rest of a recorded
// cluster, or the variation selector given with the character.
std::span<const std::uint32_t> repeatedTail(const RepeatRecord& record)
{
    if (record.lastGraphicClusterLength >= 2)
        return std::span<const std::uint32_t>(record.lastGraphicCluster + 1, record.lastGraphicClusterLength - 1u);
    if (record.lastGraphicCharacter[2] != 0)
        return std::span<const std::uint32_t>(record.lastGraphicCharacter + 2, 1);
    return {};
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

// Whether the next whole lines of copies may be written as one scroll of the band between left and
// right margins and one fill per row: the cursor waits to wrap at the band's bottom right, nothing acts
// per character or per line (triggers, auto print, sized text, the margin bell), and the band holds no
// wide characters, so that one scroll by n leaves what n scrolls by one leave. Pinned lines move with
// one scroll by n as with n scrolls by one: each leaves the band or moves up by n.
bool bandLinesApply(const Terminal& terminal, const RowLimits& limits)
{
    const Screen::State& screen = *terminal.activeScreen();
    if (!terminal.grid || !terminal.leftRightMarginMode || Screen::detail::fullWidth(terminal, screen)
        || !screen.pendingWrap || !terminal.autowrapMode || terminal.alignedTabPending || terminal.statusLineActive
        || terminal.insertMode || terminal.vt52GraphicsMode || terminal.rightToLeftMode || terminal.singleShift != 0
        || terminal.marginBell || !charsetDesignatedASCII(terminal, terminal.glSet)
        || screen.pen.flags.contains(Attribute::presentationOverride))
        return false;
    const CellGrid& grid = *terminal.grid;
    if (grid.hasSizedText || Screen::detail::linesAreEvaluated(terminal) || rowTriggersInstalled(terminal))
        return false;
    if (screen.cursorRow != screen.marginBottom || screen.marginTop < 0 || screen.marginBottom >= terminal.rows
        || screen.cursorColumn != limits.right || limits.left < screen.marginLeft || limits.left > limits.right
        || limits.right > screen.marginRight)
        return false;
    for (int row = screen.marginTop; row <= screen.marginBottom; ++row)
        if ((grid.rowMetaAt(row).flags & RowFlag::hasMulticell) != 0)
            return false;
    return true;
}

// Writes `lines` whole lines of copies from a pending wrap at the band's bottom right: the first wrap
// as a character would take it, the rest as one scroll (by the band's height at most, which clears
// it), then each line that stays in the band filled. The cursor ends waiting to wrap again.
void fillBandLines(Terminal& terminal, std::uint32_t codePoint, const RowLimits& limits, std::int64_t lines)
{
    Screen::State& screen = *terminal.activeScreen();
    discardGraphicCancellation(terminal);
    wrapToNextRow(terminal);
    const int height = screen.marginBottom - screen.marginTop + 1;
    Screen::scrollRegionUp(terminal, static_cast<int>(std::min<std::int64_t>(lines - 1, height)));
    CellGrid& grid = *terminal.grid;
    const Cell cell = penCell(terminal, codePoint, withoutBits(screen.pen.flags, emojiBit));
    const int width = limits.right - limits.left + 1;
    const int bottom = screen.marginBottom;
    const int top = static_cast<int>(std::max<std::int64_t>(screen.marginTop, bottom - lines + 1));
    for (int row = top; row <= bottom; ++row)
        grid.fillCellRun(row, limits.left, cell, width);
    screen.cursorColumn = limits.right;
    setPendingWrapAtRowEnd(terminal);
    recordLastCell(terminal, bottom, limits.right, codePoint);
}

// Takes the whole lines among the remaining copies at once when the band allows it; false when it
// wrote nothing.
bool repeatBandLines(Terminal& terminal, std::uint32_t codePoint, std::int64_t& remaining)
{
    const Screen::State& screen = *terminal.activeScreen();
    if (!screen.pendingWrap || !terminal.leftRightMarginMode)
        return false;
    const RowLimits limits = rowLimits(terminal, screen.cursorRow);
    const int width = limits.right - limits.left + 1;
    const std::int64_t lines = width > 0 ? remaining / width : 0;
    if (lines < 2 || !bandLinesApply(terminal, limits))
        return false;
    fillBandLines(terminal, codePoint, limits, lines);
    remaining -= lines * width;
    return true;
}

// Copies that keep wrapping at the bottom of a scroll region whose lines leave it for good fill one
// line like the next. The cycle measures how many copies one line takes, from one wrap at the bottom
// margin to the next; the region is then scrolled once by the number of wraps still to come, and the
// copies are printed downwards from where the line now stands, without a scroll each. When more than
// a region-full remain, the region is scrolled clear and only the copies that stay in it are printed,
// from its top: a REP costs the region, not its count times the region. A band between left and right
// margins keeps its rows' wrapped flags through its scrolls (only the row above the bottom margin is
// marked, by every wrap there), so those flags are put back when the copies end.
struct WrapCycle {
    std::int64_t remainingAtWrap = -1;
    bool measured = false;
    std::int64_t remainingAtRegionWrap = -1; // at the wrap where the general cycle declined
    bool regionSkipped = false;
    int restoredFrom = 0;
    std::vector<std::uint8_t> wrapped; // of rows restoredFrom.., when a band was scrolled at once

    void finish(Terminal& terminal) const
    {
        if (wrapped.empty())
            return;
        Screen::State& screen = *terminal.activeScreen();
        for (std::size_t i = 0; i < wrapped.size(); ++i)
            screen.wrappedView[restoredFrom + int(i)] = wrapped[i] != 0;
        screen.wrappedView[restoredFrom + int(wrapped.size())] = true;
    }
};

bool linesLeaveForGood(const Terminal& terminal)
{
    const Screen::State& screen = *terminal.activeScreen();
    if (!terminal.grid || terminal.grid->hasSizedText || Screen::detail::scrollsIntoHistory(terminal, screen)
        || Screen::detail::linesAreEvaluated(terminal) || rowTriggersInstalled(terminal) || terminal.marginBell
        || terminal.insertMode || terminal.rightToLeftMode || terminal.statusLineActive || !terminal.autowrapMode
        || screen.marginTop < 0 || screen.marginBottom >= terminal.rows)
        return false;
    if (terminal.leftRightMarginMode && (screen.cursorColumn < screen.marginLeft || screen.cursorColumn > screen.marginRight))
        return false;
    // Every row of the region takes as many copies as the next.
    for (int row = screen.marginTop; row <= screen.marginBottom; ++row) {
        const RowMeta& meta = terminal.grid->rowMetaAt(row);
        if (meta.lineAttribute != LineAttribute::single || (meta.flags & RowFlag::hasMulticell) != 0)
            return false;
    }
    return true;
}

// Whether a wide character crosses the band's left or right edge on a row of the region: only such a
// character makes a scroll repair cells (the grid holds no other orphans after a scroll), so that n
// scrolls by one could leave other cells than one scroll by n. Without sized text a character takes
// two cells: one crosses the left edge when the band's first cell continues it, the right edge when
// the band's last cell leads it.
bool bandEdgesClear(const Terminal& terminal)
{
    const Screen::State& screen = *terminal.activeScreen();
    const CellGrid& grid = *terminal.grid;
    for (int row = screen.marginTop; row <= screen.marginBottom; ++row) {
        if ((grid.rowMetaAt(row).flags & RowFlag::hasMulticell) == 0)
            continue;
        const Cell* first = grid.cellAt(row, screen.marginLeft);
        const Cell* last = grid.cellAt(row, screen.marginRight);
        if ((first && isMulticellContinuation(*first))
            || (last && last->pen.flags.contains(Attribute::multicellLead)))
            return false;
    }
    return true;
}

// The copies that keep wrapping at the bottom of a region whose rows differ (double-width rows, wide
// characters) and whose lines never go into history: a band between left and right margins whose
// scrolls repair no cell, or a region of whole rows whose bottom two rows are of single width, as
// every row a scroll brings in is.
bool regionLinesRepeat(const Terminal& terminal)
{
    const Screen::State& screen = *terminal.activeScreen();
    if (!terminal.grid || terminal.grid->hasSizedText || Screen::detail::scrollsIntoHistory(terminal, screen)
        || Screen::detail::linesAreEvaluated(terminal) || rowTriggersInstalled(terminal) || terminal.marginBell
        || terminal.insertMode || terminal.rightToLeftMode || terminal.statusLineActive || !terminal.autowrapMode
        || screen.marginTop < 0 || screen.marginBottom >= terminal.rows || screen.marginBottom - screen.marginTop < 2)
        return false;
    if (Screen::detail::fullWidth(terminal, screen)) {
        const CellGrid& grid = *terminal.grid;
        return grid.rowMetaAt(screen.marginBottom).lineAttribute == LineAttribute::single
            && grid.rowMetaAt(screen.marginBottom - 1).lineAttribute == LineAttribute::single;
    }
    if (screen.marginLeft < 0 || screen.marginRight >= terminal.columns || screen.cursorColumn < screen.marginLeft
        || screen.cursorColumn > screen.marginRight)
        return false;
    return bandEdgesClear(terminal);
}

// At a wrap onto the region's bottom row, with one copy there and the line before it complete on the
// row above (begun on a blank row), k more lines leave the region scrolled by k, the row above's
// cells on the k rows above the bottom one, and the bottom row and the cursor as they are. One scroll
// by k and those copies do it. A band's scrolls move no line attribute or wrapped flag, and with no
// wide character across its edges they repair nothing; a region of whole rows moves its rows' flags
// with them, so the rows written take the flags of the rows they copy.
void skipRegionLines(Terminal& terminal, std::int64_t perLine, std::int64_t& remaining)
{
    const std::int64_t lines = remaining / perLine - 1;
    if (lines < 2)
        return;
    Screen::State& screen = *terminal.activeScreen();
    const int top = screen.marginTop;
    const int bottom = screen.marginBottom;
    const bool wholeRows = Screen::detail::fullWidth(terminal, screen);
    const int left = wholeRows ? 0 : screen.marginLeft;
    const int right = wholeRows ? terminal.columns - 1 : screen.marginRight;
    const auto width = static_cast<std::size_t>(right - left + 1);
    std::vector<Cell> above(static_cast<std::size_t>(terminal.columns));
    std::vector<Cell> last(static_cast<std::size_t>(terminal.columns));
    terminal.grid->readRow(bottom - 1, above.data());
    terminal.grid->readRow(bottom, last.data());
    const bool aboveWrapped = screen.wrappedView[bottom - 1];
    const bool lastWrapped = screen.wrappedView[bottom];
    const int height = bottom - top + 1;
    Screen::scrollRegionUp(terminal, static_cast<int>(std::min<std::int64_t>(lines, height)));
    const int first = static_cast<int>(std::max<std::int64_t>(top, bottom - lines));
    for (int row = first; row < bottom; ++row) {
        terminal.grid->setRowSpan(row, left, RowView(above.data() + left, width));
        if (wholeRows)
            screen.wrappedView[row] = aboveWrapped;
    }
    terminal.grid->setRowSpan(bottom, left, RowView(last.data() + left, width));
    if (wholeRows)
        screen.wrappedView[bottom] = lastWrapped;
    remaining -= lines * perLine;
}

// The region's own cycle once the general one declined, at the wrap after the one where it did: the
// line between the two was begun on a blank row.
void skipRegionCycle(Terminal& terminal, WrapCycle& cycle, std::int64_t& remaining)
{
    cycle.regionSkipped = true;
    const std::int64_t perLine = cycle.remainingAtRegionWrap - remaining;
    // The rows are read as the scrolls so far left them.
    flushPendingLanes(terminal);
    if (perLine > 0 && regionLinesRepeat(terminal))
        skipRegionLines(terminal, perLine, remaining);
}

// Called after each step of copies, with the cursor column before it: a step that ends on the bottom
// margin left of where it began has wrapped there, with one copy on the new line.
void skipScrolledOutLines(Terminal& terminal, WrapCycle& cycle, std::int64_t& remaining, int columnBefore)
{
    Screen::State& screen = *terminal.activeScreen();
    if (cycle.regionSkipped || screen.cursorRow != screen.marginBottom || screen.cursorColumn >= columnBefore)
        return;
    if (cycle.measured) {
        if (cycle.remainingAtRegionWrap >= 0)
            skipRegionCycle(terminal, cycle, remaining);
        return;
    }
    if (cycle.remainingAtWrap < 0) {
        cycle.remainingAtWrap = remaining;
        return;
    }
    cycle.measured = true;
    const std::int64_t perLine = cycle.remainingAtWrap - remaining;
    const std::int64_t height = screen.marginBottom - screen.marginTop + 1;
    // The rest of the bottom line, then the wraps still to come.
    const std::int64_t afterThisLine = remaining - (perLine - 1);
    const std::int64_t wraps = afterThisLine > 0 ? (afterThisLine - 1) / std::max<std::int64_t>(perLine, 1) + 1 : 0;
    if (perLine <= 0 || wraps < 2 || height < 3 || !linesLeaveForGood(terminal)) {
        // The region's rows may differ; its own cycle measures the next line.
        cycle.remainingAtRegionWrap = remaining;
        return;
    }
    if (!Screen::detail::fullWidth(terminal, screen)) {
        cycle.restoredFrom = screen.marginTop;
        for (int row = screen.marginTop; row < screen.marginBottom - 1; ++row)
            cycle.wrapped.push_back(screen.wrappedView[row] ? 1 : 0);
    }
    if (wraps < height) {
        Screen::scrollRegionUp(terminal, static_cast<int>(wraps));
        screen.cursorRow = screen.marginBottom - static_cast<int>(wraps);
        return;
    }
    Screen::scrollRegionUp(terminal, static_cast<int>(height));
    screen.cursorRow = screen.marginTop;
    screen.cursorColumn = rowLimits(terminal, screen.marginTop).left;
    screen.pendingWrap = false;
    remaining = afterThisLine - (wraps - height) * perLine;
}

void repeatASCII(Terminal& terminal, std::uint32_t codePoint, std::int64_t total)
{
    std::int64_t remaining = total;
    WrapCycle cycle;
    while (remaining > 0) {
        const int columnBefore = terminal.activeScreen()->cursorColumn;
        if (!repeatBandLines(terminal, codePoint, remaining)) {
            const int filled = remaining > 1 && blockFillApplies(terminal) ? fillRepeatBlock(terminal, codePoint, remaining) : 0;
            if (filled == 0)
                emitCharacter(terminal, codePoint, codePoint, 0, GraphicCapture::Skip);
            remaining -= std::max(filled, 1);
        }
        skipScrolledOutLines(terminal, cycle, remaining, columnBefore);
    }
    cycle.finish(terminal);
}

// Repeated line feeds (LF, VT, FF and the C1 IND and NEL), which at the bottom margin of a region
// that keeps no history each scroll it up by one line, and reverse indexes, which at its top margin
// each scroll it down: once the cursor stands at that margin the rest scroll the region in one step,
// by their number (a region's height at most, which already clears it). Where each finished line
// is evaluated (output triggers, auto print), every line feed is performed. Where rows go into
// history, every line feed is performed until the screen's height of them has scrolled it: each row
// is then the same blank, and the rest only send copies of it into history.
void repeatLineMoves(Terminal& terminal, Action action, std::uint8_t byte, std::int64_t total, bool reverse)
{
    int blankRowsScrolledIn = 0;
    for (std::int64_t done = 0; done < total; ++done) {
        const bool wasAtBottom = terminal.activeScreen()->cursorRow == terminal.rows - 1;
        action(terminal, byte);
        const Screen::State& screen = *terminal.activeScreen();
        if (!reverse && Screen::detail::linesAreEvaluated(terminal))
            continue;
        if (!reverse && Screen::detail::scrollsIntoHistory(terminal, screen)) {
            const bool scrolled = wasAtBottom && screen.cursorRow == terminal.rows - 1 && !terminal.statusLineActive;
            blankRowsScrolledIn = scrolled ? blankRowsScrolledIn + 1 : 0;
            if (blankRowsScrolledIn >= terminal.rows) {
                Screen::scrollBlankScreenIntoHistory(terminal, total - done - 1);
                return;
            }
            continue;
        }
        const bool atMargin = screen.cursorRow == (reverse ? screen.marginTop : screen.marginBottom);
        const bool atEdge = reverse ? screen.cursorRow == 0 : screen.cursorRow == terminal.rows - 1;
        if (!atMargin && !atEdge)
            continue;
        const std::int64_t remaining = total - done - 1;
        const bool outsideMargins = terminal.leftRightMarginMode
            && (screen.cursorColumn < screen.marginLeft || screen.cursorColumn > screen.marginRight);
        const int lines = static_cast<int>(std::min<std::int64_t>(remaining, screen.marginBottom - screen.marginTop + 1));
        if (atMargin && lines > 0 && (reverse || !outsideMargins)) {
            if (reverse)
                Screen::scrollDown(terminal, lines);
            else
                Screen::scrollRegionUp(terminal, lines);
        }
        return;
    }
}

// Repeated tabs: once a tab leaves the cursor where it found it (at the last stop or the margin), every
// further one does the same, so the rest are not performed. A tab that first takes a pending wrap to
// the next line (the more(1) fix) always moves on.
void repeatTabs(Terminal& terminal, Action action, std::uint8_t byte, std::int64_t total)
{
    for (std::int64_t done = 0; done < total; ++done) {
        const Screen::State& screen = *terminal.activeScreen();
        const bool wrapsFirst = terminal.moreFix && screen.pendingWrap;
        const Screen::State* before = &screen;
        const int row = screen.cursorRow;
        const int column = screen.cursorColumn;
        const int statusColumn = terminal.statusColumn;
        action(terminal, byte);
        const Screen::State& after = *terminal.activeScreen();
        if (!wrapsFirst && &after == before && after.cursorRow == row && after.cursorColumn == column
            && terminal.statusColumn == statusColumn)
            return;
    }
}

} // namespace

void repeatPrecedingCharacter(Terminal& terminal, std::int32_t n)
{
    if (n < 0 || terminal.lastGraphicKind == RepeatKind::nothing)
        return;
    // The unit may itself be a large count from an earlier REP, so the product needs 64 bits.
    const std::int64_t total = std::min<std::int64_t>(std::int64_t {n} * std::max(terminal.lastGraphicUnit, 0), repeatLimit);
    // The copies record themselves as they print; the record they repeat comes back after them.
    const RepeatRecord record = terminal.repeatRecord();
    const std::uint32_t raw = record.lastGraphicCharacter[0];
    const std::uint32_t resolved = record.lastGraphicCharacter[1];
    switch (record.lastGraphicKind) {
    case RepeatKind::character:
        // A cluster is repeated whole, as it was shown: the base, then each code point that joined it
        // (they join the new copy as they joined the first).
        if (raw == resolved && raw >= 0x20 && raw <= 0x7E && repeatedTail(record).empty()) {
            repeatASCII(terminal, raw, total);
            break;
        }
        {
            const std::span<const std::uint32_t> tail = repeatedTail(record);
            WrapCycle cycle;
            for (std::int64_t remaining = total; remaining > 0;) {
                const int columnBefore = terminal.activeScreen()->cursorColumn;
                emitCharacter(terminal, raw, resolved, 0, GraphicCapture::Skip);
                for (std::uint32_t codePoint : tail)
                    emitCharacter(terminal, codePoint, codePoint, 0, GraphicCapture::Skip);
                --remaining;
                skipScrolledOutLines(terminal, cycle, remaining, columnBefore);
            }
            cycle.finish(terminal);
        }
        break;
    case RepeatKind::control: {
        const std::uint64_t step = Parser::transition(Parser::State::Ground, record.lastControlByte);
        const Action action = actionHandlers[actionIndex(Parser::actionOf(step))];
        if (action == actExecuteLineFeed || action == actC1Index || action == actC1NextLine)
            repeatLineMoves(terminal, action, record.lastControlByte, total, false);
        else if (action == actC1ReverseIndex)
            repeatLineMoves(terminal, action, record.lastControlByte, total, true);
        else if (action == actExecuteHorizontalTab)
            repeatTabs(terminal, action, record.lastControlByte, total);
        else
            for (std::int64_t i = 0; i < total; ++i)
                action(terminal, record.lastControlByte);
        break;
    }
    default: break;
    }
    terminal.repeatRecord() = record;
    terminal.lastGraphicUnit = static_cast<std::int32_t>(total);
}

void csiH_rep(Terminal& terminal, std::uint8_t)
{
    repeatPrecedingCharacter(terminal, parameterOmitted(terminal, 0) ? 1 : terminal.parser.csiParameters.values[0]);
}

} // namespace Halcyrune::VT
