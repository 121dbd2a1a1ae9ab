/*
 * Checks what a resize does to rows, history, cursor, margins, tab stops and pending replies. The
 * tests put known text or state into the fixture's terminal, resize it, and compare exact
 * positions worked out from the widths and heights. Steps within a test build on each other: each
 * resize starts from the size, history and cursor the previous one left, so changing one step
 * shifts the numbers expected after it. ReflowMode::keepLines is used where rewrapping would blur
 * the effect under test.
 */
#include "screen/QualifiedAreas.h"
#include "screen/ResizeFixture.h"
#include "screen/ScreenState.h"
#include "text/FallibleAllocation.h"
#include "vt/Replies.h"
#include "vt/Resize.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace Halcyrune;

namespace {

using Modes::AnchorMode;
using Modes::ReflowMode;
using Modes::ResizeUrgency;

class Resize : public Testing::ResizeTest {
protected:
    // Rows 0..count-1 hold "r0", "r1", ...; the cursor ends below them.
    void numberRows(int count)
    {
        for (int row = 0; row < count; ++row) {
            type(toU32(fmt::format("r{}", row)));
            // No newline follows the last row, so 24 rows fill a 24-row screen without scrolling,
            // and the cursor stays on the last one, just after its text.
            if (row + 1 < count)
                newline(terminal);
        }
    }

    static std::u32string toU32(const std::string& text) { return std::u32string(text.begin(), text.end()); }

    // Position 0 is the oldest history row. Positions from the history count onwards reach into
    // the screen, since allRows lists both.
    std::string historyRow(int position) { return text(allRows(terminal)[static_cast<std::size_t>(position)]); }
};

} // namespace

TEST_F(Resize, SizesAreClampedAndAnUnchangedSizeOnlyRedraws)
{
    EXPECT_EQ(Screen::resizeGrid(nullptr, 30, 100, ReflowMode::rewrap, AnchorMode::plain, ResizeUrgency::complete),
              Screen::ResizeResult::unchanged);
    ASSERT_EQ(resizeTo(0, 5000, ReflowMode::keepLines), Screen::ResizeResult::resized);
    EXPECT_EQ(terminal.rows, 2);
    EXPECT_EQ(terminal.columns, 1024);
    EXPECT_EQ(grid().rowCount, 2);
    EXPECT_EQ(grid().columnCount, 1024);
    // Ten columns before the right edge, 1024 - 10. At 5 columns that would be negative, and the
    // check at the end of the test expects 0.
    EXPECT_EQ(terminal.marginBellColumn, 1014);

    // Cleared so that the check after the next resize proves that resize set it. The request is
    // again 0 by 5000, so it must be clamped before it is compared with the current size.
    grid().fullRedraw = 0;
    const std::int32_t epoch = terminal.bufferRowEpoch;
    EXPECT_EQ(resizeTo(0, 5000, ReflowMode::keepLines), Screen::ResizeResult::unchanged);
    EXPECT_EQ(grid().fullRedraw, 1);
    EXPECT_EQ(terminal.bufferRowEpoch, epoch);

    ASSERT_EQ(resizeTo(1, 5, ReflowMode::keepLines), Screen::ResizeResult::resized);
    EXPECT_EQ(terminal.rows, 2);
    EXPECT_EQ(terminal.columns, 5);
    EXPECT_EQ(terminal.marginBellColumn, 0);
}

TEST_F(Resize, RefusedBuffersLeaveTheTerminalAsItWas)
{
    type(std::u32string(200, U'x'));
    const auto before = allRows(terminal);
    // The very first allocation is refused. The counter is shared state outside the terminal, so
    // it goes back to -1 right after the call; otherwise the retry at the end would be refused
    // too.
    detail::allocationsBeforeRefusal = 0;
    const Screen::ResizeResult result = resizeTo(24, 60);
    detail::allocationsBeforeRefusal = -1;
    EXPECT_EQ(result, Screen::ResizeResult::refused);
    EXPECT_EQ(terminal.columns, 80);
    EXPECT_EQ(allRows(terminal), before);
    // The same request now succeeds, so the refusal left nothing behind that blocks a later
    // resize.
    EXPECT_EQ(resizeTo(24, 60), Screen::ResizeResult::resized);
}

TEST_F(Resize, BottomAnchorMovesTopRowsToHistoryAndBack)
{
    numberRows(24);
    // Far above the last row, to show that the bottom anchor moves four rows out by the height
    // difference, wherever the cursor is.
    state().cursorRow = 2;
    ASSERT_EQ(resizeTo(20, 80, ReflowMode::keepLines, AnchorMode::bottomRows), Screen::ResizeResult::resized);
    EXPECT_EQ(terminal.scrollbackCount, 4);
    EXPECT_EQ(historyRow(0), "r0");
    EXPECT_EQ(historyRow(3), "r3");
    EXPECT_EQ(screenTexts()[0], "r4");
    EXPECT_EQ(screenTexts()[19], "r23");
    EXPECT_EQ(state().cursorRow, 0); // 2 - 4, never above the top

    ASSERT_EQ(resizeTo(24, 80, ReflowMode::keepLines, AnchorMode::bottomRows), Screen::ResizeResult::resized);
    EXPECT_EQ(terminal.scrollbackCount, 0);
    const std::vector<std::string> rows = screenTexts();
    for (int row = 0; row < 24; ++row)
        EXPECT_EQ(rows[static_cast<std::size_t>(row)], fmt::format("r{}", row));
    // The four returning rows push the cursor down from 0 to 4. It does not return to row 2,
    // because the earlier stop at the top lost that distance.
    EXPECT_EQ(state().cursorRow, 4);

    // Growing past what history holds adds blank rows above.
    ASSERT_EQ(resizeTo(26, 80, ReflowMode::keepLines, AnchorMode::bottomRows), Screen::ResizeResult::resized);
    EXPECT_EQ(screenTexts()[0], "");
    EXPECT_EQ(screenTexts()[2], "r0");
}

TEST_F(Resize, BottomAnchorDoesNothingOnTheAlternateScreen)
{
    numberRows(24);
    // The resize happens while the alternate screen is shown; the primary one is read after
    // switching back. Its top row must still be r0, with nothing moved into history.
    Screen::applyAlternateScreenChange(terminal, Modes::ScreenChoice::alternate);
    ASSERT_EQ(resizeTo(20, 80, ReflowMode::keepLines, AnchorMode::bottomRows), Screen::ResizeResult::resized);
    EXPECT_EQ(terminal.scrollbackCount, 0);
    Screen::applyAlternateScreenChange(terminal, Modes::ScreenChoice::primary);
    EXPECT_EQ(screenTexts()[0], "r0");
}

TEST_F(Resize, HeightOnlyReflowKeepsRowsInUse)
{
    numberRows(6);
    state().cursorRow = 5;
    // Only six of the 24 rows are in use, so the four rows lost come from the blank ones below and
    // history stays empty.
    ASSERT_EQ(resizeTo(20, 80), Screen::ResizeResult::resized);
    EXPECT_EQ(terminal.scrollbackCount, 0);
    EXPECT_EQ(screenTexts()[5], "r5");

    // Growing while history is empty does not reflow: the rows stay where they are.
    ASSERT_EQ(resizeTo(24, 80), Screen::ResizeResult::resized);
    EXPECT_EQ(screenTexts()[0], "r0");
    EXPECT_EQ(state().cursorRow, 5);

    // Shrinking below the rows in use pushes the top ones into history; growing pulls them back.
    ASSERT_EQ(resizeTo(4, 80), Screen::ResizeResult::resized);
    EXPECT_EQ(terminal.scrollbackCount, 2);
    EXPECT_EQ(screenTexts()[0], "r2");
    EXPECT_EQ(state().cursorRow, 3);
    ASSERT_EQ(resizeTo(10, 80), Screen::ResizeResult::resized);
    EXPECT_EQ(terminal.scrollbackCount, 0);
    EXPECT_EQ(screenTexts()[0], "r0");
    EXPECT_EQ(state().cursorRow, 5);

    // Anchored at the top, growing never pulls history back.
    ASSERT_EQ(resizeTo(4, 80), Screen::ResizeResult::resized);
    ASSERT_EQ(resizeTo(10, 80, ReflowMode::rewrap, AnchorMode::topRow), Screen::ResizeResult::resized);
    EXPECT_EQ(terminal.scrollbackCount, 2);
    EXPECT_EQ(screenTexts()[0], "r2");
}

TEST_F(Resize, WideningSetsDefaultTabStopsInNewColumns)
{
    terminal.tabStops.reset();
    // Column 85 lies outside the 80-column screen. Widening must overwrite such a leftover stop:
    // of columns 80 to 99 only 80, 88 and 96 end up set.
    terminal.tabStops.set(85);
    ASSERT_EQ(resizeTo(24, 100, ReflowMode::keepLines), Screen::ResizeResult::resized);
    for (int column = 80; column < 100; ++column)
        EXPECT_EQ(terminal.tabStops.test(static_cast<std::size_t>(column)), column % 8 == 0) << column;
    // The same at the exact boundary: with 85 columns the last one is 84, so the stop at 85 is
    // just outside and must be gone after widening again.
    terminal.tabStops.set(85);
    ASSERT_EQ(resizeTo(24, 85, ReflowMode::keepLines), Screen::ResizeResult::resized);
    ASSERT_EQ(resizeTo(24, 100, ReflowMode::keepLines), Screen::ResizeResult::resized);
    EXPECT_FALSE(terminal.tabStops.test(85));

    // Going from 24 to 20 rows removes the vertical stop at row 22 and keeps the one at row 3,
    // which still exists.
    terminal.verticalTabStops.set(22);
    terminal.verticalTabStops.set(3);
    ASSERT_EQ(resizeTo(20, 100, ReflowMode::keepLines), Screen::ResizeResult::resized);
    EXPECT_FALSE(terminal.verticalTabStops.test(22));
    EXPECT_TRUE(terminal.verticalTabStops.test(3));
}

TEST_F(Resize, MarginsFollowTheSize)
{
    Screen::State& primary = terminal.screens[0];
    ASSERT_EQ(resizeTo(30, 80, ReflowMode::keepLines), Screen::ResizeResult::resized);
    EXPECT_EQ(primary.marginTop, 0);
    EXPECT_EQ(primary.marginBottom, 29);

    // A region of rows 2 to 10 still has its top on a screen of 8 rows, so only its bottom is cut,
    // to row 7.
    primary.marginTop = 2;
    primary.marginBottom = 10;
    ASSERT_EQ(resizeTo(8, 80, ReflowMode::keepLines), Screen::ResizeResult::resized);
    EXPECT_EQ(primary.marginTop, 2);
    EXPECT_EQ(primary.marginBottom, 7);

    // Here the top margin, row 5, is past the last row of a 5-row screen, so no part of the region
    // remains and it becomes the full screen, rows 0 to 4.
    primary.marginTop = 5;
    primary.marginBottom = 7;
    ASSERT_EQ(resizeTo(5, 80, ReflowMode::keepLines), Screen::ResizeResult::resized);
    EXPECT_EQ(primary.marginTop, 0);
    EXPECT_EQ(primary.marginBottom, 4);
    EXPECT_EQ(primary.marginRight, 79);

    primary.rememberedMarginCount = 2;
    ASSERT_EQ(resizeTo(5, 90, ReflowMode::keepLines), Screen::ResizeResult::resized);
    EXPECT_EQ(primary.marginRight, 89);
    EXPECT_EQ(primary.rememberedMarginCount, 0);
}

TEST_F(Resize, WideningClearsAPendingWrapAtTheLastColumn)
{
    type(std::u32string(80, U'x'));
    ASSERT_EQ(state().pendingWrap, 1);
    ASSERT_EQ(resizeTo(24, 100, ReflowMode::keepLines), Screen::ResizeResult::resized);
    EXPECT_EQ(state().pendingWrap, 0);
    // The cursor stays on the last x and does not step into the new column 80.
    EXPECT_EQ(state().cursorColumn, 79);

    // Through a reflow the cursor stays on the line's last character; its pending wrap survives
    // where that character ends a row again.
    ASSERT_EQ(resizeTo(24, 80, ReflowMode::keepLines), Screen::ResizeResult::resized);
    newline(terminal);
    type(std::u32string(160, U'y'));
    ASSERT_EQ(state().pendingWrap, 1);
    // At 40 columns the 80 x take rows 0 and 1 and the 160 y rows 2 to 5, so the last y ends row 5
    // exactly and the wrap stays pending.
    ASSERT_EQ(resizeTo(24, 40), Screen::ResizeResult::resized);
    EXPECT_EQ(screenTexts()[5], std::string(40, 'y'));
    EXPECT_EQ(state().cursorRow, 5);
    EXPECT_EQ(state().cursorColumn, 39);
    EXPECT_EQ(state().pendingWrap, 1);
    // At 70 columns the x take rows 0 and 1 (70 + 10) and the y rows 2 to 4 (70 + 70 + 20). The
    // last y is at column 19 with free cells after it, so no wrap is pending.
    ASSERT_EQ(resizeTo(24, 70), Screen::ResizeResult::resized);
    EXPECT_EQ(screenTexts()[4], std::string(20, 'y'));
    EXPECT_EQ(state().cursorRow, 4);
    EXPECT_EQ(state().cursorColumn, 19);
    EXPECT_EQ(state().pendingWrap, 0);
}

TEST_F(Resize, ReflowOnResizeFollowsMode7723)
{
    // Without a terminal the answer is yes. With one, a zero reflowOnResize overrides a true
    // second argument; when it is 1, the primary screen follows that argument, and the alternate
    // screen gives yes even when it is false.
    EXPECT_TRUE(shouldReflowOnResize(nullptr, false));
    terminal.reflowOnResize = 0;
    EXPECT_FALSE(shouldReflowOnResize(&terminal, true));
    terminal.reflowOnResize = 1;
    EXPECT_FALSE(shouldReflowOnResize(&terminal, false));
    EXPECT_TRUE(shouldReflowOnResize(&terminal, true));
    Screen::applyAlternateScreenChange(terminal, Modes::ScreenChoice::alternate);
    EXPECT_TRUE(shouldReflowOnResize(&terminal, false));
}

TEST_F(Resize, CompletingAPendingReflowAtTheSameSize)
{
    // Room for all the rows: 200 lines of 100 characters take 400 rows at 80 columns, and with the
    // cursor's empty row 401 - 24 = 377 of them are in history.
    terminal.scrollbackLimit = 1000;
    for (int line = 0; line < 200; ++line) {
        type(std::u32string(100, U'a' + line % 26));
        newline(terminal);
    }
    ASSERT_EQ(resizeTo(24, 120, ReflowMode::rewrap, AnchorMode::plain, ResizeUrgency::live), Screen::ResizeResult::resized);
    EXPECT_EQ(terminal.pendingReflowColumns, 120);
    // Only the newest history was rewrapped: the oldest lines still have their two rows.
    EXPECT_TRUE(terminal.lineStore->at(0)->wrapped);
    // A live resize at the same size finishes nothing.
    EXPECT_EQ(resizeTo(24, 120, ReflowMode::rewrap, AnchorMode::plain, ResizeUrgency::live), Screen::ResizeResult::unchanged);
    // The size is the same, yet the result is resized, because completing the pending reflow
    // changes the rows.
    EXPECT_EQ(resizeTo(24, 120, ReflowMode::rewrap, AnchorMode::plain, ResizeUrgency::complete), Screen::ResizeResult::resized);
    EXPECT_EQ(terminal.pendingReflowColumns, 0);
    EXPECT_FALSE(terminal.lineStore->at(0)->wrapped);
    // At 120 columns each line is one row. The screen holds the newest 23 and the cursor's empty
    // row, the other 177 are history.
    EXPECT_EQ(terminal.scrollbackCount, 200 - 23);
}

TEST_F(Resize, ImagesPreventADeferredReflowAndKeepTheirLines)
{
    // Static so that the lambdas below can reach it without a capture. It outlives the test body,
    // hence the clear.
    static std::vector<Screen::AnchoredRow> placed;
    placed.clear();
    Screen::Hooks& hooks = this->hooks.services;
    hooks.collectAnchoredRows = [](const Screen::Model&, FallibleVector<Screen::AnchoredRow>& out) {
        static_cast<void>(out.tryPushBack({3, 2}));  // on the second line's first row
        static_cast<void>(out.tryPushBack({4, 5}));  // on the third line's second row
    };
    hooks.placeAnchoredRows = [](Screen::Model&, std::span<const Screen::AnchoredRow> rows) {
        placed.assign(rows.begin(), rows.end());
    };
    terminal.imagePlacementCount = 2;

    type(std::u32string(100, U'a'));
    newline(terminal);
    type(std::u32string(100, U'b'));
    newline(terminal);
    type(std::u32string(170, U'c'));
    // At 80 columns the lines start at rows 0, 2 and 4. At 120 they start at rows 0, 1 and 2, so
    // the anchor on row 2 moves to row 1. The one on row 5 marks character 80 of the third line,
    // which now falls in that line's first row, row 2. Although the urgency is live, no reflow is
    // left pending.
    ASSERT_EQ(resizeTo(24, 120, ReflowMode::rewrap, AnchorMode::plain, ResizeUrgency::live), Screen::ResizeResult::resized);
    EXPECT_EQ(terminal.pendingReflowColumns, 0);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].index, 3);
    EXPECT_EQ(placed[0].row, 1);
    EXPECT_EQ(placed[1].index, 4);
    EXPECT_EQ(placed[1].row, 2);
}

TEST_F(Resize, TheEntryDropsLayoutStateAndReportsTheNewSize)
{
    // Takes the output queued so far as a string; a negative length counts as none. Draining after
    // the first resize means the second call sees only what the second resize added.
    const auto replies = [this] {
        char reply[64];
        const std::int32_t length = drainOutput(&terminal, reply);
        return std::string(reply, static_cast<std::size_t>(std::max(length, 0)));
    };
    terminal.inBandResizeReports = 1;
    terminal.alignedTabPending = 1;
    terminal.lastCellKnown = 1;
    terminal.graphicCancellation = std::make_unique<Terminal::GraphicCancellation>();
    terminal.graphicCancellation->valid = 1;
    terminal.graphicCancellation->armed = 1;
    terminal.qualifiedAreas.define(ScreenMode::primary, {2, 3}, Screen::AreaProtection::protected_);

    // Calls resize itself instead of the fixture's resizeTo, as the checks concern the state and
    // the report handled around the grid change.
    resize(terminal, 30, 100, ReflowMode::rewrap, AnchorMode::plain, ResizeUrgency::complete);
    EXPECT_EQ(terminal.alignedTabPending, 0) << "the aligned-tab string is dropped";
    EXPECT_EQ(terminal.lastCellKnown, 0) << "nothing joins the cell printed last";
    // The report gives rows before columns.
    EXPECT_EQ(replies(), "\x1b[48;30;100;0;0t");
    EXPECT_EQ(terminal.graphicCancellation->armed, 0);
    EXPECT_EQ(terminal.qualifiedAreas.counts[0], 0u);

    // Nothing changed: no report.
    terminal.alignedTabPending = 1;
    // The aligned-tab state is dropped even when the size stays the same; only the report depends
    // on a change.
    resize(terminal, 30, 100, ReflowMode::rewrap, AnchorMode::plain, ResizeUrgency::complete);
    EXPECT_EQ(terminal.alignedTabPending, 0);
    EXPECT_EQ(replies(), "");
}

TEST_F(Resize, TallToShortKeepsEveryRowTheHistoryHolds)
{
    ASSERT_EQ(resizeTo(1024, 80, ReflowMode::keepLines), Screen::ResizeResult::resized);
    numberRows(1024);
    const int limit = terminal.scrollbackLimit;
    // Guards the premise: 1024 rows shrinking to 24 push out 1000, which must be more than history
    // can hold for the oldest to be discarded.
    ASSERT_LT(limit, 1000);
    ASSERT_EQ(resizeTo(24, 120), Screen::ResizeResult::resized);
    ASSERT_EQ(terminal.scrollbackCount, limit);
    // The screen keeps r1000 to r1023, so history must end at r999 and start at 1000 - limit. With
    // a limit of 200, for example, its first row would be r800.
    for (int row = 0; row < limit; ++row)
        ASSERT_EQ(historyRow(row), fmt::format("r{}", 1000 - limit + row)) << row;
    for (int row = 0; row < 24; ++row)
        EXPECT_EQ(screenTexts()[static_cast<std::size_t>(row)], fmt::format("r{}", 1000 + row));
}
