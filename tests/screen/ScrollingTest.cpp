/*
 * Checks how rows and columns move when a region scrolls, and which rows enter history. Most tests
 * give rows recognisable text, scroll, and read the text back from the screen or the history.
 * Scrolls can also gather in a lane, a batch that the terminal holds until termFlushScrollLane or
 * a change of conditions commits it to the grid. The lane tests run a second terminal without
 * lanes beside the first and require equal results, so batching may change when work is done but
 * not what it produces. Images, rich text and pinned positions have to follow the rows as well.
 */
#include "screen/Blanks.h"
#include "screen/LineIdentity.h"
#include "screen/Scrolling.h"
#include "screen/ScreenState.h"
#include "screen/TerminalFixture.h"

#include <fmt/format.h>

using namespace Halcyrune;
using Halcyrune::Testing::HookRecorder;

namespace {

class Scrolling : public Testing::TerminalTest {
protected:
    // Each row holds its prefix and its own number, so after a scroll the text tells which row the
    // content came from.
    void fillRows(int first, int last, char prefix = 'r')
    {
        for (int r = first; r <= last; ++r)
            writeText(r, fmt::format("{}{}", prefix, r));
    }
};

// rowText shows an empty cell as a dot, so a blank row comes out as an empty string. A real dot at
// the end of the text would be cut as well, so test texts should not end in one.
std::string trimmed(std::string text)
{
    while (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

} // namespace

// A row goes into history when it leaves the top of the primary screen and the region is the full
// screen. The count of 8 reached in the first half must then hold through the partial region and
// the alternate screen.
TEST_F(Scrolling, OnlyTheFullPrimaryScreenScrollsRowsIntoHistory)
{
    fillRows(0, 23);
    for (int i = 0; i < 3; ++i)
        Screen::scrollRegionUp(terminal, 1);
    EXPECT_EQ(terminal.scrollbackCount, 3);
    EXPECT_EQ(historyText(0), "r0");
    EXPECT_EQ(historyText(2), "r2");
    EXPECT_EQ(trimmed(rowText(0)), "r3");
    EXPECT_EQ(terminal.lineStoreCapacity, 800);

    // Four rows leave in one call and must enter history from top to bottom, so r3 to r6 follow r0
    // to r2 and entry 6 is r6.
    Screen::scrollRegionUp(terminal, 4);
    EXPECT_EQ(terminal.scrollbackCount, 7);
    EXPECT_EQ(historyText(6), "r6");

    // Left/right margin mode with margins at the edges is still the full screen.
    terminal.leftRightMarginMode = 1;
    Screen::scrollRegionUp(terminal, 1);
    EXPECT_EQ(terminal.scrollbackCount, 8);
    terminal.leftRightMarginMode = 0;

    // DECSTBM 2;24: the row leaving the top margin is discarded.
    state().marginTop = 1;
    // Row 0 lies outside the region and keeps r8. Rows r9 and r10 are lost, which brings r11 to
    // row 1.
    Screen::scrollRegionUp(terminal, 2);
    EXPECT_EQ(terminal.scrollbackCount, 8);
    EXPECT_EQ(trimmed(rowText(0)), "r8");
    EXPECT_EQ(trimmed(rowText(1)), "r11");
    state().marginTop = 0;

    Screen::applyAlternateScreenChange(terminal, Modes::ScreenChoice::alternate);
    fillRows(0, 23, 'a');
    Screen::scrollRegionUp(terminal, 5);
    EXPECT_EQ(terminal.scrollbackCount, 8);
    EXPECT_EQ(trimmed(rowText(0)), "a5");
}

// A count larger than the region clears it and goes no further: 5 on the three rows 5 to 7 leaves
// them blank, with r4 and r8 in place on either side.
TEST_F(Scrolling, CountsAreClampedToTheRegion)
{
    fillRows(0, 23);
    state().marginTop = 5;
    state().marginBottom = 7;
    state().cursorRow = 6;
    Screen::scrollUp(terminal, 5);
    EXPECT_EQ(trimmed(rowText(4)), "r4");
    for (int r = 5; r <= 7; ++r)
        EXPECT_EQ(trimmed(rowText(r)), "") << r;
    EXPECT_EQ(trimmed(rowText(8)), "r8");
    EXPECT_EQ(terminal.scrollbackCount, 0);

    // The blank rows are filled again so that the downward scroll has something to move. By 2
    // rows, r5 goes from row 5 to row 7.
    fillRows(5, 7);
    Screen::scrollDown(terminal, 2);
    EXPECT_EQ(trimmed(rowText(5)), "");
    EXPECT_EQ(trimmed(rowText(7)), "r5");

    // SU and SD do nothing while the cursor is left of the left/right margins.
    terminal.leftRightMarginMode = 1;
    state().marginLeft = 10;
    state().marginRight = 20;
    state().cursorColumn = 3;
    Screen::scrollUp(terminal, 1);
    Screen::scrollDown(terminal, 1);
    EXPECT_EQ(trimmed(rowText(7)), "r5");
    // A null terminal is accepted and nothing happens; getting past the call is the check.
    Screen::scrollViewportUp(nullptr, 1);
}

// The rows uncovered by a downward scroll are blank and are not fetched back from history. After 2
// up and 3 down, r2 stands in row 3 and the count is still 2.
TEST_F(Scrolling, ScrollDownNeverTouchesHistory)
{
    fillRows(0, 23);
    Screen::scrollRegionUp(terminal, 2);
    Screen::scrollRegionDown(terminal, 3);
    EXPECT_EQ(terminal.scrollbackCount, 2);
    EXPECT_EQ(trimmed(rowText(2)), "");
    EXPECT_EQ(trimmed(rowText(3)), "r2");
}

TEST_F(Scrolling, HorizontalScrollsShiftTheRegionColumns)
{
    // A small grid lets whole rows be compared as short strings.
    setSize(4, 8);
    writeText(0, "ABCDEFGH");
    writeText(1, "ABCDEFGH");
    state().marginBottom = 0;
    Screen::scrollRegionHorizontal(terminal, 3, Screen::HorizontalScrollDirection::left);
    EXPECT_EQ(rowText(0), "DEFGH...");
    EXPECT_EQ(rowText(1), "ABCDEFGH") << "rows outside the region stay";
    // With the default pen the column moved in is the plain default blank.
    EXPECT_EQ(*grid().cellAt(0, 7), defaultBlankCell);

    writeText(0, "ABCDEFGH");
    Screen::scrollRegionHorizontal(terminal, 3, Screen::HorizontalScrollDirection::right);
    EXPECT_EQ(rowText(0), "...ABCDE");

    // With left/right margins only the band moves; the new cells take the pen's colours.
    writeText(0, "ABCDEFGH");
    terminal.leftRightMarginMode = 1;
    state().marginLeft = 2;
    state().marginRight = 5;
    state().cursorColumn = 3;
    state().pen.background = 4;
    Screen::scrollRegionHorizontal(terminal, 1, Screen::HorizontalScrollDirection::left);
    // The band of columns 2 to 5 held CDEF and becomes DEF and a blank, while AB and GH stay where
    // they are.
    EXPECT_EQ(rowText(0), "ABDEF.GH");
    EXPECT_EQ(grid().cellAt(0, 5)->pen.background, 4);

    // Nothing while the cursor is outside the region.
    state().cursorColumn = 7;
    Screen::scrollRegionHorizontal(terminal, 1, Screen::HorizontalScrollDirection::left);
    EXPECT_EQ(rowText(0), "ABDEF.GH");
}

// Rows scrolled in take the pen's colours but none of its flags, so bold does not reach the blank
// although background 4 does.
TEST_F(Scrolling, TheScrollBlankFollowsThePenColours)
{
    fillRows(0, 23);
    state().pen.background = 4;
    state().pen.flags.insert(VT::Attribute::bold);
    Screen::scrollRegionUp(terminal, 1);
    for (const Cell& cell : grid().rowCells(23)) {
        ASSERT_EQ(cell.pen.background, 4);
        ASSERT_TRUE(cell.pen.flags.isEmpty());
        ASSERT_EQ(cell.codePoint, 0u);
    }

    state().pen = defaultPen;
    // An underline colour alone does not change the scroll blank: with default foreground and
    // background it remains the default cell. Once the pen has a foreground, as further down, the
    // scroll blank equals the erase blank.
    PenFields::underlineColor.set(state().pen.underline, 3);
    Screen::scrollRegionUp(terminal, 1);
    for (const Cell& cell : grid().rowCells(23))
        ASSERT_EQ(cell, defaultBlankCell);

    // The erase blank drops the flags, the semantic role and the guard, and keeps the rest.
    Pen pen = defaultPen;
    pen.foreground = 2;
    pen.flags.insert(VT::Attribute::underline);
    PenFields::semanticRole.set(pen.underline, 1);
    PenFields::guarded.set(pen.face, 1);
    PenFields::weight.set(pen.sizing, 3);
    const Cell blank = Screen::eraseCell(pen);
    EXPECT_TRUE(blank.pen.flags.isEmpty());
    EXPECT_EQ(PenFields::semanticRole.get(blank.pen.underline), 0u);
    EXPECT_EQ(PenFields::guarded.get(blank.pen.face), 0u);
    EXPECT_EQ(PenFields::weight.get(blank.pen.sizing), 3u);
    EXPECT_EQ(Screen::scrollBlank(pen), blank);
}

// A wrapped row is stored at its full 80 cells, although its text has 3, while an unwrapped row is
// cut after its last used cell. The mark and line attribute of a row go into history with it.
TEST_F(Scrolling, WrappedRowsKeepTheirWidthInHistoryAndLoseTheirContinuation)
{
    writeText(0, "abc");
    writeText(1, "abc");
    state().wrappedView[0] = true;
    state().markView[1] = RowMark::promptStart;
    state().lineAttributeView[1] = LineAttribute::doubleWidth;
    Screen::scrollRegionUp(terminal, 2);
    const Screen::ScrollLine* wrapped = terminal.lineStore->at(0);
    const Screen::ScrollLine* plain = terminal.lineStore->at(1);
    EXPECT_EQ(wrapped->length, 80);
    EXPECT_TRUE(wrapped->wrapped);
    EXPECT_EQ(plain->length, 3);
    EXPECT_EQ(plain->mark, RowMark::promptStart);
    EXPECT_EQ(plain->lineAttribute, LineAttribute::doubleWidth);

    // Row 23 wraps onto nothing once it has moved up to 22, because the row below is a fresh
    // blank, so its flag is cleared. Row 10 moves together with the row it continues onto and
    // keeps its flag.
    state().wrappedView[23] = true;
    state().wrappedView[10] = true;
    Screen::scrollUp(terminal, 1);
    EXPECT_FALSE(state().wrappedView[22]) << "the row it continued onto is gone";
    EXPECT_TRUE(state().wrappedView[9]);
}

// The same 1000 lines go through the lane in one terminal and through ordinary scrolls in the
// other, and both must end with the same screen. History must be complete even before the lane is
// flushed.
TEST_F(Scrolling, LaneLineFeedsEnterHistoryAtOnceAndMatchOrdinaryScrolls)
{
    Terminal reference;
    // The limit is above the 1000 rows scrolled out, so no row is dropped and history indexes can
    // be worked out from line numbers.
    terminal.scrollbackLimit = 2000;
    reference.scrollbackLimit = 2000;
    terminal.scrollLaneEnabled = 1;
    state().cursorRow = 23;
    reference.activeScreen()->cursorRow = 23;
    ASSERT_TRUE(Screen::scrollLaneEligible(terminal));
    ASSERT_FALSE(Screen::scrollLaneEligible(reference));

    const Cell written = [] {
        Cell cell = defaultBlankCell;
        cell.codePoint = 'x';
        return cell;
    }();
    for (int i = 0; i < 1000; ++i) {
        const std::string text = fmt::format("line {}", i);
        writeText(23, text);
        // writeText writes to the fixture's own terminal, so the reference gets the same
        // characters cell by cell.
        for (std::size_t c = 0; c < text.size(); ++c) {
            Cell cell = written;
            cell.codePoint = static_cast<unsigned char>(text[c]);
            reference.grid->setCell(RowIndex(23), ColumnIndex(static_cast<int>(c)), cell);
        }
        Screen::scrollLaneLinefeed(terminal);
        Screen::scrollRegionUp(reference, 1);
    }
    EXPECT_EQ(terminal.scrollbackCount, 1000) << "before any flush";
    EXPECT_EQ(terminal.scrollLaneActive, 1);
    EXPECT_EQ(terminal.scrollLanePending, 1000);
    // The 23 rows above the cursor were empty; each line leaves the screen 23 line feeds later.
    EXPECT_EQ(historyText(22), "");
    EXPECT_EQ(historyText(999), "line 976");

    termFlushScrollLane(terminal);
    EXPECT_EQ(terminal.scrollLaneActive, 0);
    EXPECT_EQ(terminal.scrollLanePending, 0);
    // The grid has 24 rows, and the pending count is 24 and not 1000, since more than a full
    // screen of scrolling has no further effect on it.
    EXPECT_EQ(grid().pendingScrollCount, 24);
    for (int r = 0; r < 24; ++r)
        ASSERT_EQ(rowText(r), [&] {
            std::string text;
            for (const Cell& cell : reference.grid->rowCells(r))
                text += cell.codePoint ? static_cast<char>(cell.codePoint) : '.';
            return text;
        }()) << r;
    ASSERT_EQ(reference.scrollbackCount, 1000);
    for (int i = 0; i < 977; i += 97)
        ASSERT_EQ(historyText(23 + i), fmt::format("line {}", i));
}

// The pending rows of a lane share one blank, so a pen that would give another blank has to commit
// them first. Bold does not alter the blank and leaves both line feeds pending; background 4 does
// and commits them.
TEST_F(Scrolling, ThePenCommitsTheLaneOnlyWhenTheBlankChanges)
{
    terminal.scrollLaneEnabled = 1;
    state().cursorRow = 23;
    Screen::scrollLaneLinefeed(terminal);
    Screen::scrollLaneLinefeed(terminal);
    state().pen.flags.insert(VT::Attribute::bold);
    Screen::scrollLaneFlushIfBlankChanged(terminal);
    EXPECT_EQ(terminal.scrollLanePending, 2);
    state().pen.background = 4;
    Screen::scrollLaneFlushIfBlankChanged(terminal);
    EXPECT_EQ(terminal.scrollLaneActive, 0);
    EXPECT_EQ(grid().pendingScrollCount, 2);

    // A new lane takes the new blank.
    Screen::scrollLaneLinefeed(terminal);
    EXPECT_EQ(terminal.scrollLaneBlank.pen.background, 4);
    EXPECT_EQ(grid().rowCells(23)[5].pen.background, 4);
}

// Starts from a state that allows the lane and breaks one condition at a time, putting it back
// before the next, so each refusal has a single cause.
TEST_F(Scrolling, LaneEligibility)
{
    terminal.scrollLaneEnabled = 1;
    state().cursorRow = 23;
    EXPECT_TRUE(Screen::scrollLaneEligible(terminal));
    state().cursorRow = 22;
    EXPECT_FALSE(Screen::scrollLaneEligible(terminal));
    state().cursorRow = 23;
    state().marginTop = 1;
    EXPECT_FALSE(Screen::scrollLaneEligible(terminal));
    state().marginTop = 0;

    // With trigger rules or auto print, each finished line is evaluated on its own.
    int engine = 0;
    terminal.triggerEngine.reset(reinterpret_cast<Triggers::Engine*>(&engine));
    EXPECT_FALSE(Screen::scrollLaneEligible(terminal));
    terminal.triggerEngine = nullptr;
    terminal.autoPrintMode = 1;
    EXPECT_TRUE(Screen::scrollLaneEligible(terminal)) << "auto print without a printer";
    // Auto print blocks the lane when there is also a sink to print to; the mode alone does not.
    terminal.printSink = stdout;
    EXPECT_FALSE(Screen::scrollLaneEligible(terminal));
    terminal.printSink = nullptr;
    terminal.autoPrintMode = 0;

    Screen::applyAlternateScreenChange(terminal, Modes::ScreenChoice::alternate);
    // The alternate screen has its own cursor, so it is moved to the bottom row again. Otherwise
    // its position would be reason enough for the refusal.
    state().cursorRow = 23;
    EXPECT_FALSE(Screen::scrollLaneEligible(terminal));
}

// Content anchored to rows is told about every scroll. A full-screen scroll reports rows going
// into history, while a partial one reports the region and a signed distance, positive for up and
// negative for down.
TEST_F(Scrolling, AnchoredContentFollowsTheRows)
{
    HookRecorder::richTextBlocks = true;
    terminal.imagePlacementCount = 1;
    Screen::scrollRegionUp(terminal, 2);
    state().marginTop = 3;
    Screen::scrollRegionUp(terminal, 1);
    Screen::scrollRegionDown(terminal, 2);
    const std::vector<std::string> expected {"imagesUp 2", "richTextIntoHistory 2", "richTextShifted 3 23 1",
                                             "richTextShifted 3 23 -2"};
    EXPECT_EQ(HookRecorder::calls, expected);

    HookRecorder::calls.clear();
    state().marginTop = 0;
    terminal.scrollLaneEnabled = 1;
    state().cursorRow = 23;
    Screen::scrollLaneLinefeed(terminal);
    Screen::scrollLaneLinefeed(terminal);
    EXPECT_TRUE(HookRecorder::calls.empty()) << "the lane moves anchors when it is committed";
    termFlushScrollLane(terminal);
    // The two line feeds arrive as one call with the distance 2, the same calls a single scroll by
    // 2 made above.
    const std::vector<std::string> flushed {"imagesUp 2", "richTextIntoHistory 2"};
    EXPECT_EQ(HookRecorder::calls, flushed);
}

// The history setting is held between 24 and 1000000, with 10000 when there is none. The line
// store is created by the first row that is really added.
TEST_F(Scrolling, HistoryLimitAndDirectAppends)
{
    const std::pair<std::optional<int>, int> cases[] = {
        {std::nullopt, 10000}, {0, 24}, {24, 24}, {25, 25}, {5000, 5000}, {5000000, 1000000}};
    for (const auto& [setting, limit] : cases)
        EXPECT_EQ(Screen::historyLimitFromSetting(setting), limit);

    terminal.scrollbackLimit = 30;
    terminal.lineNumberBase = 500;
    // A null terminal, null cells and a negative length are each ignored, and none of them may
    // create the store.
    Screen::scrollbackAppend(nullptr, &defaultBlankCell, 1, LineAttribute::single, 0, false, false);
    Screen::scrollbackAppend(&terminal, nullptr, 1, LineAttribute::single, 0, false, false);
    Screen::scrollbackAppend(&terminal, &defaultBlankCell, -1, LineAttribute::single, 0, false, false);
    EXPECT_EQ(terminal.lineStore, nullptr);

    const Cell cells[3] = {defaultBlankCell, defaultBlankCell, defaultBlankCell};
    // The first valid append creates the store. It takes its capacity from the limit 30 and
    // numbers its first line from the base 500.
    Screen::scrollbackAppend(&terminal, cells, 3, LineAttribute::doubleHeightTop, RowMark::commandRow, true, false);
    ASSERT_NE(terminal.lineStore, nullptr);
    EXPECT_EQ(terminal.lineStoreCapacity, 30);
    EXPECT_EQ(terminal.lineStore->firstNumber, 500u);
    EXPECT_EQ(terminal.scrollbackCount, 1);
    EXPECT_EQ(terminal.lineStore->at(0)->lineAttribute, LineAttribute::doubleHeightTop);
}

// A row is latched when one of its cells uses a proportional text size, so row 4 gets the flag and
// row 3 does not. Row 99 is beyond the grid and is ignored.
TEST_F(Scrolling, FlowedRowsAreLatched)
{
    TextSizeSpec sizeSpec;
    sizeSpec.proportional = 1;
    sizeSpec.cells = 4;
    const std::uint32_t slot = terminal.textSizes.intern(sizeSpec);
    Cell cell = defaultBlankCell;
    cell.codePoint = 'p';
    PenFields::textSizeSlot.set(cell.pen.sizing, slot);
    grid().setCell(RowIndex(4), ColumnIndex(9), cell);
    Screen::latchFlowedRow(terminal, ScreenMode::primary, 3);
    Screen::latchFlowedRow(terminal, ScreenMode::primary, 4);
    Screen::latchFlowedRow(terminal, ScreenMode::primary, 99);
    EXPECT_EQ(grid().rowMetaOf(ScreenMode::primary, 3).flags & RowFlag::holdsFlowedRun, 0);
    EXPECT_NE(grid().rowMetaOf(ScreenMode::primary, 4).flags & RowFlag::holdsFlowedRun, 0);
}

namespace {

Cell wideLead(std::uint32_t codePoint)
{
    Cell lead = defaultBlankCell;
    lead.codePoint = codePoint;
    lead.pen.flags.insert(VT::Attribute::multicellLead);
    return lead;
}

// Copies the lead, so that both halves share a pen, then clears the code point and swaps the lead
// flag for the continuation flag.
Cell continuationOf(const Cell& lead)
{
    Cell continuation = lead;
    continuation.codePoint = 0;
    continuation.pen.flags.remove(VT::Attribute::multicellLead);
    continuation.pen.flags.insert(VT::Attribute::multicellContinuation);
    return continuation;
}

// Band margins 10..30 over rows 2..10, the cursor on the band's bottom row.
void setBand(Terminal& terminal)
{
    // Works on the terminal passed in and not on the fixture's, so a reference terminal can get
    // exactly the same band.
    Screen::State& state = *terminal.activeScreen();
    terminal.leftRightMarginMode = 1;
    state.marginTop = 2;
    state.marginBottom = 10;
    state.marginLeft = 10;
    state.marginRight = 30;
    state.cursorRow = 10;
    state.cursorColumn = 15;
}

} // namespace

// Scrolls inside left and right margins gather in a lane of their own. Both terminals start with
// the same text and get the same writes, and after a flush every cell must be equal, those outside
// the band included.
TEST_F(Scrolling, BandLaneScrollsLikeOneBandScrollAtATime)
{
    Terminal reference;
    for (Terminal* t : {&terminal, &reference}) {
        for (int r = 0; r < 24; ++r) {
            // Each row is its name filled up with dashes to 40 columns, so the text reaches past
            // both sides of the band at columns 10 to 30.
            const std::string text = fmt::format("{:-<40}", fmt::format("row{}", r));
            for (int c = 0; c < 40; ++c) {
                Cell cell = defaultBlankCell;
                cell.codePoint = static_cast<unsigned char>(text[c]);
                t->grid->setCell(RowIndex(r), ColumnIndex(c), cell);
            }
        }
        setBand(*t);
    }
    terminal.bandLaneEnabled = 1;
    // Writing between scrolls is the hard case: the letter goes into row 10 while earlier scrolls
    // are still pending, and must move up with each later one.
    const auto scrollAndWrite = [&](int i) {
        for (Terminal* t : {&terminal, &reference}) {
            Screen::scrollRegionUp(*t, 1);
            Cell cell = defaultBlankCell;
            cell.codePoint = static_cast<std::uint32_t>('A' + i % 26);
            t->grid->setCell(RowIndex(10), ColumnIndex(12), cell);
        }
    };
    for (int i = 0; i < 3; ++i)
        scrollAndWrite(i);
    EXPECT_EQ(terminal.bandLaneActive, 1);
    EXPECT_EQ(terminal.bandLanePending, 3);
    EXPECT_EQ(terminal.scrollbackCount, 0) << "bands never enter history";
    termFlushScrollLane(terminal);
    EXPECT_EQ(terminal.bandLaneActive, 0);
    // The letter A was written after the first scroll and moved up by the next two, from row 10 to
    // row 8. Columns 0 to 9 and 31 to 39 still show the row's own text.
    EXPECT_EQ(trimmed(rowText(8)), "row8------..A..................---------");
    // A batch is committed before it reaches the grid's row count.
    for (int i = 0; i < 30; ++i)
        scrollAndWrite(i);
    // Of the 30 scrolls 24 are already in the grid and 6 are waiting.
    EXPECT_EQ(terminal.bandLanePending, 30 - 24);
    termFlushScrollLane(terminal);
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 80; ++c)
            ASSERT_EQ(grid().rowCells(r)[c], reference.grid->rowCells(r)[c]) << r << "," << c;

    // A changed region commits the lane before the next scroll.
    Screen::scrollRegionUp(terminal, 1);
    EXPECT_EQ(terminal.bandLanePending, 1);
    // The pending scroll belongs to a band starting at column 10. It is committed with that band,
    // and a new lane with left edge 11 starts at a count of 1.
    state().marginLeft = 11;
    Screen::scrollRegionUp(terminal, 1);
    EXPECT_EQ(terminal.bandLaneLeft, 11);
    EXPECT_EQ(terminal.bandLanePending, 1);
    // A full-width scroll commits it as well.
    terminal.leftRightMarginMode = 0;
    Screen::scrollRegionUp(terminal, 1);
    EXPECT_EQ(terminal.bandLaneActive, 0);
}

// The digit of each row is in column 23, outside the rectangle, so it shows that the outer columns
// stay. A wide character cut by the edge is replaced by blanks on both sides.
TEST_F(Scrolling, RectangleScrollsKeepOutsideColumnsAndRepairCutCharacters)
{
    for (int r = 0; r < 8; ++r)
        writeText(r, fmt::format("{:->24}", r));
    // A wide character straddling the rectangle's right edge (lead inside, continuation outside).
    const Cell lead = wideLead(0x4E00);
    const Cell tail = continuationOf(lead);
    // The lead is in column 19, the last of the rectangle, and the continuation in column 20, just
    // outside it.
    grid().setRowSpan(3, 19, RowView(std::array {lead, tail}));

    Screen::scrollRectUp(terminal, 2, 5, 10, 19, 1);
    EXPECT_EQ(rowText(0).substr(0, 24), "-----------------------0");
    EXPECT_EQ(rowText(2).substr(0, 24), "-------------------.---2") << "lead without continuation";
    // The lead moved up to row 2 without its other half, and the continuation stayed behind in row
    // 3. Neither can stand alone, so both cells are erased with the pen's blank.
    EXPECT_EQ(*grid().cellAt(2, 19), Screen::eraseCell(state().pen));
    EXPECT_EQ(*grid().cellAt(3, 20), Screen::eraseCell(state().pen)) << "orphan continuation";
    EXPECT_EQ(rowText(5).substr(0, 24), "----------..........---5");
    EXPECT_EQ(terminal.scrollbackCount, 0);

    Screen::scrollRectDown(terminal, 2, 5, 10, 19, 2);
    EXPECT_EQ(rowText(2).substr(0, 24), "----------..........---2");
    // Row 4 now holds what was in row 2, including the erased cell in column 19.
    EXPECT_EQ(rowText(4).substr(10, 10), "---------.");

    // A rectangle spanning the full width scrolls whole rows.
    Screen::scrollRectUp(terminal, 0, 7, 0, 79, 1);
    // The digit in column 23 moves as well this time, so row 0 shows the 1 of the row below.
    EXPECT_EQ(rowText(0).substr(0, 24), "-----------------------1");
}

// Capturing a position pins it, and scrolls then carry it along: row 6 goes to 5 with one row up
// and to 7 with two rows down.
TEST_F(Scrolling, PinnedPositionsFollowScrolledRows)
{
    fillRows(0, 23);
    const auto captured = Screen::capturePosition(terminal, 6, 1, 0);
    ASSERT_TRUE(captured.has_value());
    ASSERT_TRUE(Screen::hasActivePins(terminal));
    state().marginTop = 3;
    state().marginBottom = 10;
    Screen::scrollRegionUp(terminal, 1);
    auto resolved = Screen::resolvePosition(terminal, *captured, Screen::RevisionCheck::exact);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->row, 5);
    Screen::scrollRegionDown(terminal, 2);
    resolved = Screen::resolvePosition(terminal, *captured, Screen::RevisionCheck::exact);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->row, 7);

    // A horizontal scroll rewrites the rows in place: the position only resolves ignoring revisions.
    state().cursorRow = 5;
    // The cursor is in row 5, inside the region of rows 3 to 10, because a horizontal scroll does
    // nothing with the cursor outside. The pinned row 7 is in the region too, so its cells are
    // rewritten.
    Screen::scrollRegionHorizontal(terminal, 1, Screen::HorizontalScrollDirection::left);
    EXPECT_FALSE(Screen::resolvePosition(terminal, *captured, Screen::RevisionCheck::exact).has_value());
    EXPECT_TRUE(Screen::resolvePosition(terminal, *captured, Screen::RevisionCheck::ignore).has_value());

    // With pins the band lane stands aside, so that every band scroll is noted as it happens.
    setBand(terminal);
    // This is the setup that starts a band lane in the test further up, so the pin is what keeps
    // it from starting here.
    terminal.bandLaneEnabled = 1;
    Screen::scrollRegionUp(terminal, 1);
    EXPECT_EQ(terminal.bandLaneActive, 0);
}
