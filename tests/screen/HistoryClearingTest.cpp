/*
 * Checks the calls that shorten history, pull it back onto the screen or clear parts of the
 * buffer, along with the scrollback limit and the history queries. Tests scroll numbered lines
 * through a ten-row screen, so a row's text tells where it came from, and then compare counts,
 * text, cursor, marks and epochs. Absolute rows count history first, oldest at 0, and then the
 * screen, so removing rows at the front shifts the prompt mark. The fixture's selection, reply
 * bytes and two clear counters show which side effects a clear had. They add up over a test unless
 * it resets them.
 */
#include "screen/Editing.h"
#include "screen/HistoryClearing.h"
#include "screen/LineIdentity.h"
#include "screen/RowViews.h"
#include "screen/ScreenState.h"
#include "screen/Scrolling.h"
#include "screen/SelectionState.h"
#include "screen/TerminalFixture.h"

#include <string>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Screen;

namespace {

// Counts the notifications that reach the terminal's bound notifier. This is separate from the
// cleared callback, which is passed in with a call.
struct RecordingNotifier final : ClearNotifier {
    int calls = 0;
    void bufferCleared() override { ++calls; }
};

class HistoryClearing : public Testing::TerminalTest {
protected:
    void SetUp() override
    {
        // With ten rows, a first run of n lines (n at least 10) leaves n - 10 of them in history.
        // The expected counts in the tests rest on this.
        setSize(10, 20);
        terminal.clearNotifier.bind(&notifier);
    }
    // The notifier is a member of this class and is destroyed before the base part of the fixture,
    // so it is unbound while it still exists.
    void TearDown() override { terminal.clearNotifier.release(); }

    // Scrolls `count` rows "l<i>" through the screen into history, leaving the screen showing the
    // last ten and the cursor on the bottom row.
    void produceLines(int count)
    {
        // The first ten lines overwrite rows 0 to 9 without scrolling, and from i = 10 on the
        // screen scrolls first to free the bottom row. With 15 lines, l0 to l4 are in history and
        // l5 to l14 on the screen. A second run also starts at row 0, so the rows it overwrites do
        // not go into history.
        for (int i = 0; i < count; ++i) {
            if (i >= terminal.rows)
                scrollRegionUp(terminal, 1);
            // GCC 12 takes this inlined string concatenation for an overlapping copy (optimised builds only).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
            writeText(std::min(i, terminal.rows - 1), "l" + std::to_string(i));
#pragma GCC diagnostic pop
        }
        state().cursorRow = terminal.rows - 1;
    }

    std::string screenRow(int row) { return trimmed(rowText(row)); }
    // Position 0 is the oldest history row.
    std::string historyRow(int position) { return trimmed(historyText(position)); }

    // Blank cells read as '.', so cutting the dots at the end leaves the text. A row that is blank
    // throughout becomes an empty string, which is why the loop tests for empty before back().
    static std::string trimmed(std::string text)
    {
        while (!text.empty() && text.back() == '.')
            text.pop_back();
        return text;
    }

    // The reply callback's bytes and the cleared callback's calls.
    std::vector<std::uint8_t> replies;
    int cleared = 0;
    // The span only views the bytes, so they are copied. Bytes of several calls are appended, and
    // a test that wants those of one call clears the vector first.
    ReplyCallback reply = [this](std::span<const std::uint8_t> bytes) { replies.insert(replies.end(), bytes.begin(), bytes.end()); };
    ClearedCallback onCleared = [this] { ++cleared; };
    // Starts as active, so a clear that drops the selection shows up as 0.
    SelectionState selection{1};
    RecordingNotifier notifier;
};

} // namespace

TEST_F(HistoryClearing, DropScrollbackShiftsThePromptMarkAndRaisesTheEpoch)
{
    produceLines(110); // 100 history rows
    ASSERT_EQ(terminal.scrollbackCount, 100);
    // Absolute row 105 is screen row 5 behind 100 history rows, which is the value the mark must
    // have once history is gone.
    terminal.promptMarkRow = 105;
    terminal.searchProjection = std::make_unique<ScrollSearch::ResultProjection>();
    const std::int32_t epoch = terminal.bufferRowEpoch;
    const std::uint32_t historyEpoch = terminal.historyEpoch;
    const std::uint64_t nextNumber = terminal.lineStore->nextNumber;

    eraseInDisplay(terminal, 3); // ED 3
    EXPECT_EQ(terminal.scrollbackCount, 0);
    EXPECT_EQ(terminal.lineStore->count, 0);
    EXPECT_EQ(terminal.promptMarkRow, 5);
    EXPECT_EQ(terminal.bufferRowEpoch, epoch + 1);
    EXPECT_EQ(terminal.searchProjection, nullptr);
    EXPECT_EQ(terminal.historyEpoch, historyEpoch + 1);      // a new line-numbering epoch
    EXPECT_GE(terminal.lineStore->nextNumber, nextNumber);   // numbers never go back
    EXPECT_EQ(screenRow(0), "l100");                         // the screen is not touched

    // Twelve lines on ten rows put two rows into history, so absolute row 1 now lies in the part
    // that is dropped. A mark on a dropped row becomes -1.
    produceLines(12);
    terminal.promptMarkRow = 1; // in history
    dropScrollback(&terminal);
    EXPECT_EQ(terminal.promptMarkRow, -1);
    dropScrollback(nullptr);
}

TEST_F(HistoryClearing, DropScrollbackBeforeDropsTheOldestRows)
{
    produceLines(20);
    terminal.promptMarkRow = 15;
    const std::int32_t epoch = terminal.bufferRowEpoch;
    // Drops l0 to l3 of the ten history rows, so l4 becomes the oldest. The later call asks for
    // more rows than are left and just empties history.
    dropScrollbackBefore(&terminal, 4);
    EXPECT_EQ(terminal.scrollbackCount, 6);
    EXPECT_EQ(historyRow(0), "l4");
    EXPECT_EQ(terminal.promptMarkRow, 15); // its caller adjusts it
    EXPECT_EQ(terminal.bufferRowEpoch, epoch + 1);
    dropScrollbackBefore(&terminal, 50);
    EXPECT_EQ(terminal.scrollbackCount, 0);
}

TEST_F(HistoryClearing, DropRowsBeforeTakesHistoryFirstThenScreenRows)
{
    produceLines(15); // 5 history rows
    terminal.promptMarkRow = 12;
    // Three of the five history rows are enough, so the screen stays as it is. The mark still
    // moves from 12 to 9, because absolute rows count from the oldest row.
    dropRowsBefore(&terminal, 3);
    EXPECT_EQ(terminal.scrollbackCount, 2);
    EXPECT_EQ(historyRow(0), "l3");
    EXPECT_EQ(terminal.promptMarkRow, 9);

    // Two history rows and three screen rows go; the screen moves up, the cursor with it.
    state().wrappedView[9] = true;
    state().wrappedView[6] = true;
    const std::int32_t epoch = terminal.bufferRowEpoch;
    // Takes l3 and l4 from history and l5 to l7 from the screen. That leaves l8 at the top, moves
    // the cursor from 9 to 6 and the mark from 9 to 4.
    dropRowsBefore(&terminal, 5);
    EXPECT_GT(terminal.bufferRowEpoch, epoch);
    EXPECT_EQ(terminal.scrollbackCount, 0);
    EXPECT_EQ(screenRow(0), "l8");
    EXPECT_EQ(screenRow(6), "l14");
    EXPECT_EQ(screenRow(7), "");
    EXPECT_FALSE(state().wrappedView[6]); // now above the blank rows
    EXPECT_EQ(state().cursorRow, 6);
    EXPECT_EQ(terminal.promptMarkRow, 4);

    // More rows than history and screen hold: everything blank, cursor home.
    dropRowsBefore(&terminal, 500);
    for (int row = 0; row < terminal.rows; ++row)
        EXPECT_EQ(screenRow(row), "") << row;
    EXPECT_EQ(state().cursorRow, 0);
    EXPECT_EQ(terminal.promptMarkRow, -1);
}

TEST_F(HistoryClearing, DropRowsBeforeAddressesThePrimaryScreenUnderTheAlternate)
{
    produceLines(10);
    applyAlternateScreenChange(terminal, Modes::ScreenChoice::alternate);
    writeText(0, "alternate");
    // There is no history, so both rows come off the primary screen, although the alternate one is
    // showing. The primary cursor, read through screens[0], moves from 9 to 7.
    dropRowsBefore(&terminal, 2);
    EXPECT_EQ(screenRow(0), "alternate");
    EXPECT_EQ(terminal.screens[0].cursorRow, 7);
    applyAlternateScreenChange(terminal, Modes::ScreenChoice::primary);
    EXPECT_EQ(screenRow(0), "l2");
    EXPECT_EQ(screenRow(7), "l9");
    EXPECT_EQ(screenRow(8), "");
}

TEST_F(HistoryClearing, PullHistoryDownBringsTheNewestRowsBack)
{
    produceLines(13); // 3 history rows: l0 l1 l2
    // Marks the newest history row, l2. It lands on screen row 2, and its mark has to arrive there
    // with the text.
    terminal.lineStore->at(2)->mark = RowMark::commandRow;
    state().cursorRow = 4;
    const std::int32_t epoch = terminal.bufferRowEpoch;
    // Asks for five rows while history has three, so the screen moves down by three and the cursor
    // goes from 4 to 7.
    pullHistoryDown(&terminal, 5);
    EXPECT_EQ(terminal.scrollbackCount, 0);
    EXPECT_EQ(screenRow(0), "l0");
    EXPECT_EQ(screenRow(2), "l2");
    EXPECT_EQ(screenRow(3), "l3");
    EXPECT_EQ(screenRow(9), "l9"); // l10..l12 went off the bottom
    EXPECT_EQ(state().markView[2], RowMark::commandRow);
    EXPECT_EQ(state().cursorRow, 7);
    EXPECT_EQ(terminal.bufferRowEpoch, epoch + 1);

    // Never more rows than the screen holds: the rest stays in history.
    produceLines(40);
    pullHistoryDown(&terminal, 30);
    EXPECT_EQ(terminal.scrollbackCount, 20);
    EXPECT_EQ(screenRow(0), "l20");
    EXPECT_EQ(historyRow(19), "l19");

    applyAlternateScreenChange(terminal, Modes::ScreenChoice::alternate);
    pullHistoryDown(&terminal, 5); // history never lands on the alternate screen
    EXPECT_EQ(terminal.scrollbackCount, 20);
}

TEST_F(HistoryClearing, DropRowsToPreviousMarkDeletesBackToTheCommand)
{
    produceLines(30); // history l0..l19, screen l20..l29
    // A command typed on history row 17, the prompt of the next on screen row 5 (absolute 25).
    addRowMark(&terminal, 17, RowMark::commandRow);
    terminal.promptMarkRow = 25;
    const std::int32_t epoch = terminal.bufferRowEpoch;
    // Returns the absolute row of the command mark that was found. Rows from there up to the one
    // before the prompt go, 17 to 24, which is eight rows.
    EXPECT_EQ(dropRowsToPreviousMark(&terminal), 17);
    // Rows 17..24 are gone: l25 now sits on absolute row 17, below the pulled-back history.
    EXPECT_EQ(terminal.promptMarkRow, 17);
    EXPECT_GT(terminal.bufferRowEpoch, epoch);
    const int h = terminal.scrollbackCount;
    // 30 lines less 8 make 22 rows, history and screen together. The last of them, absolute row
    // 21, holds l29, so no blank rows are left at the bottom of the screen.
    EXPECT_EQ(h + terminal.rows, 30 - 8);
    EXPECT_EQ(absoluteRowText(terminal, 16, 20), "l16");
    EXPECT_EQ(absoluteRowText(terminal, 17, 20), "l25");
    EXPECT_EQ(absoluteRowText(terminal, 21, 20), "l29");
    // The command mark went away with its row and did not pass to l25, which now has that row
    // number.
    EXPECT_EQ(rowMark(&terminal, 17), 0);

    // Without a command row above, nothing changes.
    terminal.promptMarkRow = -1;
    const int rowsBefore = terminal.scrollbackCount;
    EXPECT_EQ(dropRowsToPreviousMark(&terminal), -1);
    EXPECT_EQ(terminal.scrollbackCount, rowsBefore);
}

TEST_F(HistoryClearing, ClearScreenOutsideThePlainPrimaryScreenAsksForARedraw)
{
    applyAlternateScreenChange(terminal, Modes::ScreenChoice::alternate);
    state().cursorRow = 5;
    // A result of 1 means the screen was not cleared here and a redraw was asked for with a form
    // feed, 0x0C. The selection and the cleared callback are left alone in that case.
    EXPECT_EQ(clearScreen(&terminal, ClearBoundary::prompt, &selection, onCleared, reply), 1);
    EXPECT_EQ(replies, std::vector<std::uint8_t>{0x0C});
    EXPECT_EQ(selection.active, 1);
    EXPECT_EQ(cleared, 0);
    applyAlternateScreenChange(terminal, Modes::ScreenChoice::primary);

    state().marginTop = 2; // a scroll region
    // The result is still 1 when no reply callback is given, so the code tells the case and not
    // whether a byte was sent.
    EXPECT_EQ(clearScreen(&terminal, ClearBoundary::cursor, &selection, onCleared, {}), 1);
    state().marginTop = 0;
    EXPECT_EQ(clearScreen(nullptr, ClearBoundary::cursor, nullptr, {}, {}), 2);
}

TEST_F(HistoryClearing, ClearScreenScrollsTheRowsAboveThePromptIntoHistory)
{
    // GCC 12 takes this inlined string concatenation for an overlapping copy (optimised builds only).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    for (int row = 0; row < terminal.rows; ++row)
        writeText(row, "r" + std::to_string(row));
#pragma GCC diagnostic pop
    state().cursorRow = 0;
    // With the cursor on row 0 there is nothing above it to scroll away, which gives 2, the same
    // result as a null terminal.
    EXPECT_EQ(clearScreen(&terminal, ClearBoundary::cursor, &selection, onCleared, reply), 2);
    EXPECT_EQ(terminal.scrollbackCount, 0);

    setSize(20, 20);
    // GCC 12 takes this inlined string concatenation for an overlapping copy (optimised builds only).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    for (int row = 0; row < terminal.rows; ++row)
        writeText(row, "r" + std::to_string(row));
#pragma GCC diagnostic pop
    terminal.promptMarkRow = 10; // the prompt began on screen row 10 (no history yet)
    state().cursorRow = 12;
    const std::int32_t epoch = terminal.bufferRowEpoch;
    // The prompt row 10 is the boundary and not the cursor row 12, so a prompt of several rows
    // stays whole. Rows 0 to 9 go into history and the cursor moves up by the same ten rows, to 2.
    EXPECT_EQ(clearScreen(&terminal, ClearBoundary::prompt, &selection, onCleared, reply), 0);
    EXPECT_EQ(terminal.scrollbackCount, 10);
    EXPECT_EQ(historyRow(9), "r9");
    EXPECT_EQ(screenRow(0), "r10");
    EXPECT_EQ(state().cursorRow, 2);
    EXPECT_EQ(selection.active, 0);
    EXPECT_EQ(cleared, 1);
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(terminal.bufferRowEpoch, epoch + 1);
    EXPECT_EQ(notifier.calls, 0); // only buffer, scrollback and mark clears tell the notifier

    // With the cursor boundary the cursor row goes to the top.
    EXPECT_EQ(clearScreen(&terminal, ClearBoundary::cursor, nullptr, {}, {}), 0);
    EXPECT_EQ(screenRow(0), "r12");
    EXPECT_EQ(state().cursorRow, 0);
}

TEST_F(HistoryClearing, ClearBufferKeepsTheInputLine)
{
    produceLines(25);
    // Row 9 is the cursor row after produceLines, and the text fully covers the "l24" that stood
    // there. The clear moves this row to the top and keeps the cursor column.
    writeText(9, "$ ls");
    state().cursorColumn = 4;
    clearBuffer(&terminal, &selection, onCleared, reply);
    EXPECT_EQ(terminal.scrollbackCount, 0);
    EXPECT_EQ(screenRow(0), "$ ls");
    EXPECT_EQ(screenRow(9), "");
    EXPECT_EQ(state().cursorRow, 0);
    EXPECT_EQ(state().cursorColumn, 4);
    EXPECT_EQ(selection.active, 0);
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(notifier.calls, 1);
    EXPECT_EQ(replies, std::vector<std::uint8_t>{0x0C});

    // Elsewhere only the redraw request goes out.
    applyAlternateScreenChange(terminal, Modes::ScreenChoice::alternate);
    // Set back to active, because the first clear dropped the selection and a second drop would
    // not show otherwise.
    selection.active = 1;
    clearBuffer(&terminal, &selection, onCleared, reply);
    EXPECT_EQ(selection.active, 1);
    EXPECT_EQ(cleared, 1);
    // One byte from each of the two clears, since the vector is not emptied in between.
    EXPECT_EQ(replies.size(), 2u);
    clearBuffer(nullptr, nullptr, {}, {});
}

TEST_F(HistoryClearing, ClearScrollbackResetsTheLiveRowMetadata)
{
    produceLines(15);
    state().wrappedView[3] = true;
    state().lineAttributeView[4] = LineAttribute::doubleWidth;
    state().markView[5] = RowMark::promptStart;
    // Removes history but leaves the screen's text. The wrap flags and line attributes of the live
    // rows are reset as well, while their marks are kept.
    clearScrollback(&terminal, &selection, onCleared);
    EXPECT_EQ(terminal.scrollbackCount, 0);
    EXPECT_FALSE(state().wrappedView[3]);
    EXPECT_EQ(state().lineAttributeView[4], LineAttribute::single);
    EXPECT_EQ(state().markView[5], RowMark::promptStart); // marks stay
    EXPECT_EQ(selection.active, 0);
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(notifier.calls, 1);
    EXPECT_EQ(screenRow(0), "l5");
}

TEST_F(HistoryClearing, ClearToPreviousMarkFallsBackToTheWholeBuffer)
{
    produceLines(15);
    // The codes differ from those of clearScreen: 0 means cleared back to a command row, 1 the
    // fallback to the whole buffer, and 2 that the alternate screen is showing and just a redraw
    // is requested.
    EXPECT_EQ(clearToPreviousMark(&terminal, &selection, onCleared, reply), 1); // no command row
    EXPECT_EQ(terminal.scrollbackCount, 0);
    EXPECT_EQ(replies, std::vector<std::uint8_t>{0x0C});
    EXPECT_EQ(cleared, 1);

    replies.clear();
    writeText(2, "$ make");
    // History was emptied by the clear above, so absolute row 2 is also screen row 2.
    addRowMark(&terminal, 2, RowMark::commandRow);
    writeText(3, "output");
    state().cursorRow = 6;
    selection.active = 1;
    // With a command row above the cursor nothing is sent to the application, unlike in the
    // fallback, but the selection, the callback and the notifier are handled as in a full clear.
    EXPECT_EQ(clearToPreviousMark(&terminal, &selection, onCleared, reply), 0);
    EXPECT_EQ(screenRow(2), "");
    EXPECT_EQ(selection.active, 0);
    EXPECT_EQ(cleared, 2);
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(notifier.calls, 2);

    applyAlternateScreenChange(terminal, Modes::ScreenChoice::alternate);
    EXPECT_EQ(clearToPreviousMark(&terminal, &selection, onCleared, reply), 2);
    EXPECT_EQ(replies, std::vector<std::uint8_t>{0x0C});
    EXPECT_EQ(clearToPreviousMark(nullptr, nullptr, {}, {}), 1);
}

TEST_F(HistoryClearing, ClearToMarkOrFullResetsTheCounter)
{
    produceLines(12);
    int counter = 7;
    // No row is marked as a command, so this takes the full clear and returns 1. The counter is
    // set to 0 from 7, and a null counter is accepted.
    EXPECT_EQ(clearToMarkOrFull(&terminal, &counter), 1);
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(clearToMarkOrFull(&terminal, nullptr), 1);
    EXPECT_EQ(clearToMarkOrFull(nullptr, &counter), 1);
}

TEST_F(HistoryClearing, LimitsAndQueries)
{
    // Pairs of requested and stored limit: values below 24 are raised to 24 and values above
    // 1000000 are cut to that, while those in between are stored unchanged.
    const std::pair<int, int> limits[] = {{0, 24}, {24, 24}, {25, 25}, {5000, 5000}, {5000000, 1000000}};
    for (const auto& [given, stored] : limits) {
        setScrollbackLimit(&terminal, given);
        EXPECT_EQ(terminal.scrollbackLimit, stored) << given;
    }
    setScrollbackLimit(nullptr, 5);

    // The limit still has the last stored value of the loop, 1000000, so the three history rows
    // are well within it.
    produceLines(13);
    EXPECT_EQ(scrollbackCount(&terminal), 3);
    EXPECT_EQ(scrollableRowCount(&terminal), 3);
    EXPECT_EQ(scrollbackTotalAppended(&terminal), 3u);
    // The next line dereferences the result, so the test stops here if it is null. With three
    // history rows the valid positions are 0 to 2, and those on either side give null.
    ASSERT_NE(scrollbackLine(&terminal, 2), nullptr);
    EXPECT_EQ(scrollbackLine(&terminal, 2)->cells[1].codePoint, U'2');
    EXPECT_EQ(scrollbackLine(&terminal, 3), nullptr);
    EXPECT_EQ(scrollbackLine(&terminal, -1), nullptr);
    HistoryFacts facts = historyFacts(&terminal);
    EXPECT_EQ(facts.historyRows, 3);
    EXPECT_EQ(facts.appendedTotal, 3u);
    EXPECT_EQ(facts.bufferRowEpoch, terminal.bufferRowEpoch);

    applyAlternateScreenChange(terminal, Modes::ScreenChoice::alternate);
    // The history still exists under the alternate screen, so the plain count stays 3. The
    // scrollable count and the facts describe what can be reached from the screen now showing and
    // give 0.
    EXPECT_EQ(scrollbackCount(&terminal), 3);
    EXPECT_EQ(scrollableRowCount(&terminal), 0);
    EXPECT_EQ(historyFacts(&terminal).historyRows, 0);
    EXPECT_EQ(historyFacts(nullptr).appendedTotal, 0u);
    EXPECT_EQ(scrollbackLine(nullptr, 0), nullptr);
}
