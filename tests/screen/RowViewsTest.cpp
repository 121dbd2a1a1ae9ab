/*
 * Checks how rows are read when history and screen are addressed as one sequence of absolute rows:
 * history comes first, counted from 0, and screen row r follows at the history count plus r.
 * Fixture tests fill history and screen, then compare what the read functions return for cells,
 * extents, flags, marks, commands, text and shaped display rows. Adding history shifts the
 * absolute number of every screen row, so the order of setup calls decides the numbers expected
 * later. One test needs no terminal and turns scroll deltas into whole lines.
 */
#include "screen/RowViews.h"
#include "screen/ScreenState.h"
#include "screen/ScreenTestSupport.h"
#include "screen/Scrolling.h"
#include "screen/TerminalFixture.h"

#include <climits>
#include <string>

using namespace Halcyrune;
using namespace Halcyrune::Screen;

namespace {

class RowViews : public Testing::TerminalTest {
protected:
    // The tests count on 10 rows of 20 columns: with two history rows, for example, the screen
    // covers absolute rows 2 to 11, and row 12 is the first one past the end.
    void SetUp() override { setSize(10, 20); }

    // Appends history rows holding "h<i>", each `length` cells long.
    void addHistory(int count, int length = 20, bool wrapped = false)
    {
        // The number in the text comes from `next` and not from `i`, so a second call in the same
        // test goes on counting where the first one stopped.
        for (int i = 0; i < count; ++i) {
            // GCC 12 takes this inlined string concatenation for an overlapping copy (optimised builds only).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
            const std::string text = "h" + std::to_string(next++);
#pragma GCC diagnostic pop
            // The vector keeps at least one cell so that data() points at a real cell even for an
            // empty row; the append below still gets the true length, 0 included.
            std::vector<Cell> row = ScreenTest::textRow(std::u32string(text.begin(), text.end()), std::max(length, 1));
            scrollbackAppend(&terminal, row.data(), length, LineAttribute::single, 0, wrapped, false);
        }
    }

    void writeCells(int row, const std::vector<Cell>& cells)
    {
        // Writes the cells straight into the grid from column 0, which lets a test place hand-made
        // cells with clusters, sizes or odd white space. The row here is a screen row, not an
        // absolute one.
        grid().setRowSpan(row, 0, RowView(cells.data(), cells.size()));
    }

    // Takes an absolute row, so it matches the row given to writeCells only while history is
    // empty.
    std::string textAt(int row) { return absoluteRowText(terminal, row, terminal.columns); }

    int next = 0;
};

} // namespace

// An offset counts how many history rows the view is scrolled back, so it can't be below 0 or
// above the number of history rows.
TEST_F(RowViews, ViewOffsetsAreClampedToHistory)
{
    addHistory(100);
    writeText(0, "screen top");
    // With 100 history rows, offset 250 becomes 100 and the view's top row is absolute row 0. At
    // offset 3 the view starts at absolute row 97, so its row 2 is row 99 and its row 3 is the
    // first screen row.
    EXPECT_EQ(resolvedViewOffset(&terminal, 250), 100);
    EXPECT_EQ(resolvedViewOffset(&terminal, -3), 0);
    EXPECT_EQ(resolvedViewOffset(nullptr, 5), 0);
    EXPECT_EQ(visibleCell(&terminal, 250, 0, 1)->codePoint, U'0'); // history row 0 shows "h0"
    EXPECT_EQ(visibleCell(&terminal, 3, 2, 2)->codePoint, U'9');   // history row 99
    EXPECT_EQ(visibleCell(&terminal, 3, 3, 0)->codePoint, U's');   // then the screen
    EXPECT_EQ(visibleCell(&terminal, 0, 0, 0)->codePoint, U's');

    // The alternate screen can't be scrolled back, so a valid offset such as 50 resolves to 0
    // there, although the 100 history rows still count in absolute numbering.
    applyAlternateScreenChange(terminal, Modes::ScreenChoice::alternate);
    EXPECT_EQ(resolvedViewOffset(&terminal, 50), 0);
    EXPECT_EQ(historyRowCount(terminal), 100); // history keeps its absolute rows
}

TEST_F(RowViews, CellsAndExtentsAtHistoryAndScreenRows)
{
    addHistory(1, 5); // "h0" in five cells
    addHistory(1, 0); // an empty history row
    writeText(0, "abc");

    // Starts at a value no row can have, so the checks show that the length is written, also when
    // the returned pointer is null.
    int length = -1;
    EXPECT_NE(absoluteRowCells(&terminal, 0, &length), nullptr);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(absoluteRowCells(&terminal, 1, &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(absoluteRowCells(&terminal, 2, &length)->codePoint, U'a');
    EXPECT_EQ(length, 20);
    // The length still holds 20 from the call before, so this shows that a null terminal resets it
    // to 0.
    EXPECT_EQ(absoluteRowCells(nullptr, 0, &length), nullptr);
    EXPECT_EQ(length, 0);

    EXPECT_EQ(absoluteRowExtent(&terminal, 0), 5);
    // The extent differs from the stored length: absoluteRowCells gives 0 for this row, while the
    // extent falls back to the terminal's width. A row number far past the end gets the width too.
    EXPECT_EQ(absoluteRowExtent(&terminal, 1), 20); // empty history row
    EXPECT_EQ(absoluteRowExtent(&terminal, 2), 20);
    EXPECT_EQ(absoluteRowExtent(&terminal, 500), 20);
    EXPECT_EQ(absoluteRowExtent(nullptr, 0), 0);

    EXPECT_EQ(absoluteCell(&terminal, 0, 1)->codePoint, U'0');
    // Comparing addresses, not contents, shows that a position outside the stored cells gives the
    // shared blank cell, so callers get a pointer they can read instead of null.
    EXPECT_EQ(absoluteCell(&terminal, 0, 5), &defaultBlankCell); // beyond the short row
    EXPECT_EQ(absoluteCell(&terminal, 2, 20), &defaultBlankCell); // at `columns`
    EXPECT_EQ(absoluteCell(&terminal, 2, -1), &defaultBlankCell);
    EXPECT_EQ(absoluteCell(&terminal, 12, 0), &defaultBlankCell); // past the screen
    EXPECT_EQ(visibleCell(&terminal, 0, 10, 0), &defaultBlankCell);

    const ResolvedRow row = resolveAbsoluteRow(&terminal, 2);
    EXPECT_EQ(row.length, 20);
    // Unlike the single-cell lookups, resolving a whole row outside the range gives null cells,
    // which a caller has to test for.
    EXPECT_EQ(resolveAbsoluteRow(&terminal, -1).cells, nullptr);
}

TEST_F(RowViews, RowMetadataAtHistoryAndScreenRows)
{
    addHistory(1, 20, true);
    addHistory(1);
    // The state's views are indexed by screen row. With two history rows, index 0 here is absolute
    // row 2 and index 1 on the next line is absolute row 3.
    state().wrappedView[0] = true;
    state().lineAttributeView[1] = LineAttribute::doubleHeightTop;

    EXPECT_TRUE(absoluteRowWrapped(&terminal, 0));
    EXPECT_FALSE(absoluteRowWrapped(&terminal, 1));
    EXPECT_TRUE(absoluteRowWrapped(&terminal, 2));
    // Offset 2 brings absolute row 0 to the top of the view, while offset 0 puts absolute row 2
    // there; both are wrapped, one in history and one on the screen.
    EXPECT_TRUE(visibleRowWrapped(&terminal, 2, 0));
    EXPECT_TRUE(visibleRowWrapped(&terminal, 0, 0));
    EXPECT_FALSE(visibleRowWrapped(&terminal, 0, 10));
    EXPECT_EQ(rowLineAttribute(&terminal, 3), LineAttribute::doubleHeightTop);
    EXPECT_EQ(resolveAbsoluteRow(&terminal, 3).lineAttribute, LineAttribute::doubleHeightTop);
    EXPECT_EQ(resolveVisibleRow(&terminal, 0, 1).lineAttribute, LineAttribute::single);

    // Marks are bits that add up: the second call on row 1 must keep commandRow and set
    // commandFailed beside it.
    addRowMark(&terminal, 1, RowMark::commandRow);
    addRowMark(&terminal, 1, RowMark::commandFailed);
    addRowMark(&terminal, 4, RowMark::promptStart);
    addRowMark(&terminal, 99, RowMark::promptStart); // outside: ignored
    EXPECT_EQ(rowMark(&terminal, 1), RowMark::commandRow | RowMark::commandFailed);
    // A history row's mark is kept in the line store and a screen row's in markView, so row 4,
    // after two history rows, is found at index 2.
    EXPECT_EQ(terminal.lineStore->at(1)->mark, RowMark::commandRow | RowMark::commandFailed);
    EXPECT_EQ(rowMark(&terminal, 4), RowMark::promptStart);
    EXPECT_EQ(state().markView[2], RowMark::promptStart);

    // Screen rows report the grid's flag byte; history rows only a proportional run.
    EXPECT_EQ(rowFlags(&terminal, 2), RowFlag::wrapped);
    TextSizeSpec proportional;
    proportional.proportional = 1;
    proportional.cells = 3;
    const std::uint32_t slot = terminal.textSizes.intern(proportional);
    ASSERT_NE(slot, 0u);
    std::vector<Cell> flowed = ScreenTest::textRow(U"run", 20);
    PenFields::textSizeSlot.set(flowed[0].pen.sizing, slot);
    // This append makes a third history row, so absolute row 2, which was the wrapped screen row
    // above, is now the row with the proportional run.
    scrollbackAppend(&terminal, flowed.data(), 20, LineAttribute::single, 0, false, false);
    EXPECT_EQ(rowFlags(&terminal, 2), RowFlag::holdsFlowedRun);
    EXPECT_EQ(rowFlags(&terminal, 1), 0);
    EXPECT_EQ(rowFlags(nullptr, 1), 0);
}

TEST_F(RowViews, PromptMarksAndCommandRegions)
{
    // Three history rows and ten screen rows end at absolute row 12, so some of the marks below
    // lie in history and others on the screen.
    addHistory(3);
    addRowMark(&terminal, 1, RowMark::commandRow);
    addRowMark(&terminal, 5, RowMark::commandRow);
    addRowMark(&terminal, 7, RowMark::outputStart);
    addRowMark(&terminal, 9, RowMark::commandRow);

    EXPECT_EQ(findPromptMarkBefore(&terminal, 0, RowMark::commandRow), -1);
    EXPECT_EQ(findPromptMarkBefore(&terminal, 5, RowMark::commandRow), 1); // strictly above
    EXPECT_EQ(findPromptMarkBefore(&terminal, 6, RowMark::commandRow), 5);
    // The start row may lie far past the end; the search still finds the last mark, at row 9.
    EXPECT_EQ(findPromptMarkBefore(&terminal, 1000, RowMark::commandRow), 9);
    EXPECT_EQ(findPromptMarkBefore(&terminal, 6, RowMark::promptStart), -1);

    // One past the last absolute row: 3 history rows plus 10 screen rows.
    const int limit = 13;
    struct Case {
        int row;
        CommandRegion expected;
    };
    const Case cases[] = {
        {6, {true, 5, 7, 6}},    // typed over rows 5 and 6, output from row 7
        {3, {true, 1, 1, 1}},    // the next command came before any output
        {12, {true, 9, 9, 9}},   // no output mark before the limit
        {0, {false, -1, -1, -1}}, // no command at or above
    };
    // From row 6 the nearest command mark at or above is row 5; the output mark at 7 comes before
    // the next command at 9, so the command ends at row 6. From row 3 the command is row 1, and
    // the next command at 5 comes before any output, so all three rows are 1.
    for (const Case& c : cases) {
        const CommandRegion region = resolveCommandRegion(&terminal, limit, c.row);
        EXPECT_EQ(region.found, c.expected.found) << c.row;
        EXPECT_EQ(region.commandRow, c.expected.commandRow) << c.row;
        EXPECT_EQ(region.outputRow, c.expected.outputRow) << c.row;
        EXPECT_EQ(region.commandEndRow, c.expected.commandEndRow) << c.row;
    }
    // A limit of 0 leaves no rows to search, and a negative row has no command at or above it;
    // both report nothing found.
    EXPECT_FALSE(resolveCommandRegion(&terminal, 0, 5).found);
    EXPECT_FALSE(resolveCommandRegion(&terminal, limit, -1).found);
}

TEST_F(RowViews, CommandBlocksCollectTypedCommandsNewestFirst)
{
    addHistory(2);
    // Row 1 holds "h1" and carries no mark. The block expected for this command is just "h0", so
    // unmarked rows are not joined to a command that has no output mark.
    addRowMark(&terminal, 0, RowMark::commandRow | RowMark::commandFailed); // "h0"
    writeText(0, "$ make");
    addRowMark(&terminal, 2, RowMark::commandRow);
    writeText(3, "ls");
    // The command runs over absolute rows 5 and 6, up to the output mark at row 7. Its leading
    // blanks shrink to the single space in "ls -l".
    writeText(4, "  -l");
    addRowMark(&terminal, 5, RowMark::commandRow);
    addRowMark(&terminal, 7, RowMark::outputStart);
    writeText(5, "output");
    addRowMark(&terminal, 9, RowMark::commandRow); // an empty command row: skipped
    addRowMark(&terminal, 10, RowMark::outputStart);

    // The limit of 10 is above the number of commands, so all blocks come back; the empty command
    // at row 9 doesn't take a place among them.
    const std::vector<CommandBlock> blocks = commandBlocks(&terminal, 10);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].command, "ls -l");
    EXPECT_EQ(blocks[0].row, 5);
    EXPECT_FALSE(blocks[0].failed);
    EXPECT_EQ(blocks[1].command, "$ make"); // ends where the next command begins
    EXPECT_EQ(blocks[1].row, 2);
    EXPECT_EQ(blocks[2].command, "h0");
    EXPECT_TRUE(blocks[2].failed);

    // Any white space between words becomes one space.
    writeCells(3, ScreenTest::textRow(U"\u3000git\u00A0\u2003status\t", 20));
    // Screen row 3 is absolute row 5, the newest command with text, so a limit of 1 is enough to
    // reach it. Leading white space is dropped, and the row below still adds "-l".
    EXPECT_EQ(commandBlocks(&terminal, 1)[0].command, "git status -l");

    ASSERT_EQ(commandBlocks(&terminal, 1).size(), 1u);
    EXPECT_TRUE(commandBlocks(&terminal, 0).empty());
    EXPECT_TRUE(commandBlocks(nullptr, 5).empty());
}

TEST_F(RowViews, CommandBlocksOnTheAlternateScreenReadItsOwnRows)
{
    addHistory(30);
    addRowMark(&terminal, 0, RowMark::commandRow); // history: belongs to the primary screen
    applyAlternateScreenChange(terminal, Modes::ScreenChoice::alternate);
    // The mark on history row 0 would give the command "h0" on the primary screen; here it must
    // not show up.
    EXPECT_TRUE(commandBlocks(&terminal, 10).empty());

    writeText(2, "vim notes");
    // The 30 history rows still count in absolute numbers, so screen row 2 is row 32, and the
    // block reports that number too.
    addRowMark(&terminal, 32, RowMark::commandRow);
    addRowMark(&terminal, 33, RowMark::outputStart);
    const std::vector<CommandBlock> blocks = commandBlocks(&terminal, 10);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].command, "vim notes");
    EXPECT_EQ(blocks[0].row, 32);
}

TEST_F(RowViews, RowTextKeepsWholeCharacters)
{
    std::vector<Cell> row(20, defaultBlankCell);
    // A wide character takes two cells, so the second one goes to column 2. The text must hold
    // each character once, with nothing added for its second cell.
    ScreenTest::putWide(row, 0, U'日');
    ScreenTest::putWide(row, 2, U'本');
    row[4] = ScreenTest::cellOf(U'e');
    row[4].extraCodePoint = 0x0301;
    // The cell's textRef says how its text is completed: here by the extra code point beside it,
    // and in the cluster cell below by an id from the pool.
    row[4].textRef = textRefExtraCodePoint;
    // A family emoji: five code points interned in the cluster pool.
    const std::uint32_t family[] = {0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467};
    const std::uint16_t id = terminal.clusterPool.intern(family);
    ASSERT_NE(id, 0);
    row[5] = ScreenTest::cellOf(family[0]);
    setTextRefID(row[5], id);
    // Cell 6 stays blank between the emoji and this letter, which is where the space before "x" in
    // the expected text comes from.
    row[7] = ScreenTest::cellOf(U'x');
    writeCells(0, row);
    EXPECT_EQ(textAt(historyRowCount(terminal)),
              "日本e\xCC\x81\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 x");

    // Rows of a sized character below its top row add nothing.
    std::vector<Cell> sized = ScreenTest::textRow(U"AB", 20);
    PenFields::textSizeSlot.set(sized[0].pen.sizing, 1);
    // Marks the "A" cell as a lower row of its block, so its text is left out without even a
    // space, and only "B" remains.
    PenFields::blockRow.set(sized[0].pen.face, 1);
    writeCells(1, sized);
    EXPECT_EQ(textAt(1), "B");

    EXPECT_EQ(textAt(2), ""); // empty row
    writeText(3, "ab   ");
    EXPECT_EQ(textAt(3), "ab"); // no trailing spaces
    // The last argument limits how many columns are read; a limit beyond the row's width adds no
    // blanks.
    EXPECT_EQ(absoluteRowText(terminal, 3, 1), "a");
    EXPECT_EQ(absoluteRowText(terminal, 3, 500), "ab");
    EXPECT_EQ(absoluteRowText(terminal, 3, INT_MAX), "ab"); // no string of two billion blanks
    EXPECT_EQ(absoluteRowText(terminal, 99, 20), "");
}

TEST_F(RowViews, DisplayRowsAreShapedRightToLeft)
{
    // Hebrew after Latin: only the Hebrew letters turn around.
    std::vector<Cell> hebrew = ScreenTest::textRow(U"ab\u05D0\u05D1\u05D2", 20);
    writeCells(0, hebrew);
    // Shaping applies only to rows that pass this check, so the test stops here if the Hebrew
    // letters aren't noticed.
    ASSERT_TRUE(rowMayNeedShaping(terminal, 0, 0));
    // Four cells more than the row has, to show that the rest of the buffer is filled with blanks.
    std::vector<Cell> out(24);
    getDisplayRow(terminal, 0, 0, out.data(), 24);
    std::u32string shown;
    for (int i = 0; i < 5; ++i)
        shown += static_cast<char32_t>(out[static_cast<std::size_t>(i)].codePoint);
    EXPECT_EQ(shown, U"ab\u05D2\u05D1\u05D0");
    EXPECT_EQ(out[23], defaultBlankCell); // beyond the row's length
    ASSERT_NE(grid().shapedEntries, nullptr); // the screen row went into the cache
    // The second read, with the cache now present, must match the first in all 24 cells, the blank
    // tail included.
    std::vector<Cell> again(24);
    getDisplayRow(terminal, 0, 0, again.data(), 24);
    EXPECT_EQ(again, out);

    // Lam-alef becomes one ligature over two cells.
    std::vector<Cell> arabic = ScreenTest::textRow(U"\u0644\u0622", 20);
    scrollbackAppend(&terminal, arabic.data(), 20, LineAttribute::single, 0, false, true);
    std::vector<Cell> shaped(20);
    // The append made this the only history row, so offset 1 brings it to the top of the view.
    getDisplayRow(terminal, 1, 0, shaped.data(), 20);
    EXPECT_EQ(shaped[0].codePoint, 0xFEF5u);
    EXPECT_TRUE(shaped[0].pen.flags.contains(VT::Attribute::multicellLead));
    // The second cell keeps its column but holds no character of its own, so the ligature still
    // takes the two columns of the letters it replaces.
    EXPECT_EQ(shaped[1].codePoint, 0u);
    EXPECT_TRUE(shaped[1].pen.flags.contains(VT::Attribute::multicellContinuation));

    // Rows without right-to-left text are copied as they are.
    writeText(1, "plain");
    // Shorter than the row: the count passed to getDisplayRow, not the row's length, bounds what
    // may be written.
    std::vector<Cell> plain(3);
    getDisplayRow(terminal, 0, 1, plain.data(), 3);
    EXPECT_EQ(plain[0].codePoint, U'p');
    getDisplayRow(terminal, 0, 1, nullptr, 3); // nothing to write into
}

TEST(ScrollTuning, WheelAndPreciseDeltasAccumulate)
{
    using namespace Screen::ScrollTuning;
    Policy slow;
    slow.wheelLines = 0; // the floor of 0.05 lines a step
    FractionalAccumulator accumulator;
    // Nineteen steps of 0.05 add up to 0.95, so each returns 0; the twentieth completes a line.
    // The same accumulator must be passed each time, since it carries the fraction.
    for (int call = 1; call < 20; ++call)
        EXPECT_EQ(linesForDelta(1.0, slow, accumulator, InputDeviceType::wheel), 0) << call;
    EXPECT_EQ(linesForDelta(1.0, slow, accumulator, InputDeviceType::wheel), 1);

    Policy unit;
    FractionalAccumulator precise;
    // Half a line backwards is held back until a second half makes a whole one, and the sign is
    // kept.
    EXPECT_EQ(linesForDelta(-0.5, unit, precise, InputDeviceType::precise), 0);
    EXPECT_EQ(linesForDelta(-0.5, unit, precise, InputDeviceType::precise), -1);

    Policy fast;
    fast.wheelLines = 3;
    fast.wheelSpeed = 2;
    FractionalAccumulator wheel;
    // One step of -1.0 times 3 lines times speed 2 gives -6.
    EXPECT_EQ(linesForDelta(-1.0, fast, wheel, InputDeviceType::wheel), -6);
    // A huge delta is capped at a thousand million lines, and the remainder is left at 0, so none
    // of the excess spills into the next call.
    EXPECT_EQ(linesForDelta(1e300, fast, wheel, static_cast<InputDeviceType>(7)), 1000000000);
    EXPECT_EQ(wheel.remainder, 0);
}

// A row marked as wrapped goes on in the next row, so a logical line ends with the first row that
// isn't wrapped.
TEST_F(RowViews, LogicalLinesHeldWholeInHistory)
{
    addHistory(2, 20, true);
    addHistory(1);
    addHistory(1, 20, true); // still open
    ASSERT_TRUE(logicalLineRows(terminal, 0));
    EXPECT_EQ(logicalLineRows(terminal, 0)->first, 0);
    EXPECT_EQ(logicalLineRows(terminal, 0)->count, 3);
    EXPECT_FALSE(logicalLineRows(terminal, 1));
    // Line numbers start at this base, so number 0 now lies before the first line held.
    terminal.lineNumberBase = 1;
    EXPECT_FALSE(logicalLineRows(terminal, 0));
}
