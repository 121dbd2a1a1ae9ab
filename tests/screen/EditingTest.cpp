/*
 * Drives the screen's editing calls on a fixture terminal: inserting and deleting lines,
 * characters and columns, index moves, erases, and positions that must survive those edits. A test
 * fills rows with recognisable text, sets margins, pen and mode fields straight on the terminal or
 * its active screen state, places the cursor and makes the call. It then reads back row text, wrap
 * flags, cursor and pens. In the expected strings a '.' is a blank cell. Steps within a test build
 * on each other, so the rows left by one call are the input of the next.
 */
#include "screen/Blanks.h"
#include "screen/Editing.h"
#include "screen/LineIdentity.h"
#include "screen/QualifiedAreas.h"
#include "screen/Scrolling.h"
#include "screen/TerminalFixture.h"

#include <fmt/format.h>

using namespace Halcyrune;
using Halcyrune::Testing::HookRecorder;

namespace {

class Editing : public Testing::TerminalTest {
protected:
    // Both bounds are inclusive. Row r holds "r" and its own number, so after an edit the text
    // tells which row it came from.
    void fillRows(int first, int last)
    {
        for (int r = first; r <= last; ++r)
            writeText(r, fmt::format("r{}", r));
    }

    // Dereferences the grid's pointer without a check, so row and column must lie inside the grid.
    // The result is a copy, which later edits do not change.
    Cell cell(int row, int column) { return *grid().cellAt(row, column); }
};

// Sets colours, attribute flags, a semantic role and the guard together, so a test can tell which
// parts of the pen reach a new cell. Lines opened by IL keep everything checked except the role,
// while the erase cell keeps the colours and drops flags and guard.
Pen colouredPen()
{
    Pen pen = defaultPen;
    pen.background = 4;
    pen.foreground = 2;
    pen.flags.insert(VT::Attribute::bold);
    pen.flags.insert(VT::Attribute::protected_);
    // The role is packed into the underline field and the guard into the face field, so both go
    // through PenFields instead of the flag set.
    PenFields::semanticRole.set(pen.underline, 2);
    PenFields::guarded.set(pen.face, 1);
    return pen;
}

} // namespace

TEST_F(Editing, InsertLinesOnlyInsideTheRegionAndAtMostToItsBottom)
{
    fillRows(0, 23);
    state().marginTop = 5;
    state().marginBottom = 10;

    // On the bottom margin any count inserts exactly one line; the line that was there is lost.
    cursorAt(10, 7);
    // From row 10 to the bottom margin at 10 there is one row, so the count of 5 is cut to 1.
    Screen::insertLines(terminal, 5);
    EXPECT_EQ(trimmedRow(9), "r9");
    EXPECT_EQ(trimmedRow(10), "");
    EXPECT_EQ(trimmedRow(11), "r11");
    EXPECT_EQ(state().cursorColumn, 0) << "IL goes to the home column";

    // Below the margins nothing happens, not even the cursor move.
    cursorAt(15, 7);
    Screen::insertLines(terminal, 1);
    Screen::deleteLines(terminal, 1);
    EXPECT_EQ(trimmedRow(15), "r15");
    EXPECT_EQ(trimmedRow(16), "r16");
    EXPECT_EQ(state().cursorColumn, 7);

    cursorAt(6, 3);
    // Row 10 is already blank from the insert above. Deleting rows 6 and 7 brings r8 and r9 up to
    // them and that blank row to 8, and two new blank rows open at 9 and 10.
    Screen::deleteLines(terminal, 2);
    EXPECT_EQ(trimmedRow(5), "r5");
    EXPECT_EQ(trimmedRow(6), "r8");
    EXPECT_EQ(trimmedRow(7), "r9");
    EXPECT_EQ(trimmedRow(8), "");
    EXPECT_EQ(trimmedRow(10), "");
    EXPECT_EQ(trimmedRow(11), "r11");
}

TEST_F(Editing, InsertedLinesCarryTheWholePenAndEndTheRowAbove)
{
    fillRows(0, 23);
    // A wrap flag on row r says that its line continues on row r + 1. Row 4 therefore depends on
    // what stands in row 5, which the insert is about to push down to row 7.
    state().wrappedView[4] = true;
    state().wrappedView[5] = true;
    state().pen = colouredPen();
    terminal.eraseColorMode = 1; // DECECM does not apply to the lines IL opens
    terminal.lineHome = 3;
    cursorAt(5, 9);
    Screen::insertLines(terminal, 2);

    EXPECT_EQ(trimmedRow(7), "r5");
    EXPECT_FALSE(state().wrappedView[4]) << "its continuation moved away";
    const Cell opened = cell(5, 0);
    EXPECT_EQ(opened.codePoint, 0u);
    EXPECT_EQ(opened.pen.background, 4);
    EXPECT_TRUE(opened.pen.flags.contains(VT::Attribute::bold));
    EXPECT_TRUE(opened.pen.flags.contains(VT::Attribute::protected_));
    // The role is the one part of the pen checked here that an opened cell does not take over,
    // although the pen had it set to 2.
    EXPECT_EQ(PenFields::semanticRole.get(opened.pen.underline), 0u);
    EXPECT_EQ(PenFields::guarded.get(opened.pen.face), 1u);
    EXPECT_EQ(state().cursorColumn, 3) << "the home column is the line home";
}

TEST_F(Editing, InsertLinesBetweenLeftAndRightMarginsMovesOnlyTheBand)
{
    // Six equal letters in a row, 'a' for row 0 up to 'x' for row 23, make visible which columns
    // came from which row. The sum 'a' + r is an int, so the c format is needed to print it as a
    // letter.
    for (int r = 0; r < 24; ++r)
        writeText(r, fmt::format("{:c}{:c}{:c}{:c}{:c}{:c}", 'a' + r, 'a' + r, 'a' + r, 'a' + r, 'a' + r, 'a' + r));
    state().wrappedView[3] = true;
    terminal.leftRightMarginMode = 1;
    state().marginLeft = 2;
    state().marginRight = 3;
    cursorAt(4, 3);
    // The band is columns 2 and 3, both included. Row 4 gets two blanks there and its "ee" lands
    // in the same columns of row 5, while the outer columns of both rows stay put.
    Screen::insertLines(terminal, 1);
    EXPECT_EQ(trimmedRow(4), "ee..ee");
    EXPECT_EQ(trimmedRow(5), "ffeeff");
    EXPECT_TRUE(state().wrappedView[3]) << "a band scroll keeps the row above wrapped";
    EXPECT_EQ(state().cursorColumn, 2) << "the home column is the left margin";

    // Outside the left/right margins nothing happens.
    cursorAt(4, 5);
    Screen::deleteLines(terminal, 1);
    EXPECT_EQ(trimmedRow(4), "ee..ee");
    EXPECT_EQ(state().cursorColumn, 5);
}

// A wide character takes a lead cell and a continuation cell. A shift that separates the two has
// to blank the half that is left, whether the cut happens at the cursor or at the end of the row.
TEST_F(Editing, CharacterShiftsLeaveNoHalfCharacters)
{
    struct Case {
        const char* what;
        std::string_view text;
        std::vector<int> wideAt; // lead columns of wide characters written over the text
        // Column at which the shift starts: cells to its left stay, except for a lead that loses
        // its continuation there.
        int cursor;
        Screen::ShiftDirection direction;
        int n;
        std::string_view expected; // '+' a continuation cell
    };
    using Screen::ShiftDirection;
    // In the third case the leads at 4 and 8 move to 5 and 9. The first still has its continuation
    // at 6, but the second would need column 10, which a ten-column row lacks, so column 9 turns
    // blank.
    const Case cases[] = {
        {"DCH on the continuation half: the lead alone is erased", "ab..cdefgh", {2}, 3, ShiftDirection::remove, 1,
         "ab.cdefgh."},
        {"DCH on the lead: the continuation shifted to the cursor is an orphan", "ab..cdefgh", {2}, 2,
         ShiftDirection::remove, 1, "ab.cdefgh."},
        {"ICH pushing a lead onto the last column pushes its continuation off the row", "abcdefgh..", {4, 8}, 0,
         ShiftDirection::insert, 1, ".abcdW+gh."},
        {"a wide character inside the segment moves whole", "abcdefghij", {3}, 1, ShiftDirection::remove, 1,
         "acW+fghij."},
        {"and back", "abcdefghij", {3}, 1, ShiftDirection::insert, 2, "a..bcW+fgh"},
    };
    // The texts are ten columns long, so this width puts their last character on the last column,
    // where an insert pushes cells off the row.
    setSize(24, 10);
    for (const Case& c : cases) {
        // The cases share row 0. Erasing it first keeps halves of wide characters from the case
        // before out of the next one.
        grid().eraseRow(0, defaultBlankCell);
        writeText(0, c.text);
        for (int column : c.wideAt)
            writeWide(0, column, 'W');
        cursorAt(0, c.cursor);
        Screen::shiftRowCharacters(terminal, c.n, c.direction);
        EXPECT_EQ(rowShape(0), c.expected) << c.what;
    }
}

TEST_F(Editing, CharacterShiftsStayInsideTheMargins)
{
    setSize(24, 10);
    writeText(0, "abcdefghij");
    terminal.leftRightMarginMode = 1;
    state().marginLeft = 2;
    state().marginRight = 6;
    cursorAt(0, 3);
    // The shift works on columns 3 to 6, "defg". Two blanks enter at the cursor, "de" moves to
    // columns 5 and 6, and "fg" is lost at the right margin without touching "hij".
    Screen::insertCharacters(terminal, 2);
    EXPECT_EQ(rowText(0), "abc..dehij");
    cursorAt(0, 8);
    Screen::deleteCharacters(terminal, 1);
    EXPECT_EQ(rowText(0), "abc..dehij") << "the cursor is outside the margins";

    // Insert mode with DECRLM: the cells up to the cursor move towards the left margin.
    writeText(1, "abcdefghij");
    cursorAt(1, 5);
    // Columns 2 to 5, "cdef", move two to the left: "cd" falls off at the left margin, "ef" lands
    // on columns 2 and 3, and the blanks open at 4 and 5, up to and including the cursor. The 'g'
    // right of the cursor stays.
    Screen::insertCharactersRightToLeft(terminal, 2);
    EXPECT_EQ(rowText(1), "abef..ghij");
}

TEST_F(Editing, ColumnShiftsAndIndexesMoveTheRegionColumns)
{
    setSize(6, 8);
    for (int r = 0; r < 6; ++r)
        writeText(r, "abcdefgh");
    state().marginTop = 1;
    state().marginBottom = 3;
    cursorAt(2, 2);
    // The shift starts at the cursor column in rows 1 to 3 and not just in the cursor's row. The
    // 'h' at the right edge is lost in the rows that move.
    Screen::insertColumns(terminal, 1);
    EXPECT_EQ(rowText(0), "abcdefgh");
    EXPECT_EQ(rowText(1), "ab.cdefg");
    EXPECT_EQ(rowText(3), "ab.cdefg");
    EXPECT_EQ(rowText(4), "abcdefgh");
    // Works on the result of the insert: "ab.cdefg" loses the blank and the 'c' at columns 2 and
    // 3, and two blanks come in at the right.
    Screen::deleteColumns(terminal, 2);
    EXPECT_EQ(rowText(2), "abdefg..");
    EXPECT_EQ(state().cursorColumn, 2) << "the cursor stays";

    // DECFI at the right edge scrolls the region left; DECBI at the left edge scrolls it right.
    for (int r = 0; r < 6; ++r)
        writeText(r, "abcdefgh");
    cursorAt(2, 7);
    // Set after the cursor is placed, so that a change made by the index itself would show.
    state().pendingWrap = 1;
    Screen::forwardIndex(terminal);
    EXPECT_EQ(rowText(1), "bcdefgh.");
    EXPECT_EQ(rowText(4), "abcdefgh");
    EXPECT_EQ(state().cursorColumn, 7);
    EXPECT_EQ(state().pendingWrap, 1) << "the scroll leaves the cursor and its wrap alone";
    cursorAt(2, 0);
    Screen::backIndex(terminal);
    EXPECT_EQ(rowText(1), ".bcdefgh");
    EXPECT_EQ(state().pendingWrap, 0);

    // Away from the edges they only move the cursor.
    cursorAt(2, 4);
    Screen::forwardIndex(terminal);
    EXPECT_EQ(state().cursorColumn, 5);
    Screen::backIndex(terminal);
    Screen::backIndex(terminal);
    EXPECT_EQ(state().cursorColumn, 3);
    EXPECT_EQ(rowText(1), ".bcdefgh");

    // At the edge but outside the top/bottom margins: nothing at all.
    cursorAt(5, 7);
    // Row 5 lies below the bottom margin at 3. Column 7 is the last one, so there is neither a
    // region to scroll nor room to move.
    Screen::forwardIndex(terminal);
    EXPECT_EQ(rowText(1), ".bcdefgh");
    EXPECT_EQ(rowText(5), "abcdefgh");
    EXPECT_EQ(state().cursorColumn, 7);
    cursorAt(4, 2);
    Screen::insertColumns(terminal, 1);
    EXPECT_EQ(rowText(2), ".bcdefgh") << "DECIC outside the region does nothing";
}

TEST_F(Editing, ForwardIndexRespectsMarginsAndDoubleWidthRows)
{
    terminal.leftRightMarginMode = 1;
    state().marginLeft = 10;
    state().marginRight = 20;
    writeText(3, "0123456789abcdefghijklmnop");
    cursorAt(3, 20);
    // Column 20 is the right margin, so the band from 10 to 20 scrolls: the 'a' at column 10 drops
    // out, a blank enters at column 20, and the text from 'l' on stays where it was.
    Screen::forwardIndex(terminal);
    EXPECT_EQ(rowText(3).substr(0, 26), "0123456789bcdefghijk.lmnop");
    cursorAt(3, 25);
    Screen::forwardIndex(terminal);
    EXPECT_EQ(state().cursorColumn, 26) << "right of the margin the cursor just moves";
    cursorAt(3, 79);
    Screen::forwardIndex(terminal);
    EXPECT_EQ(state().cursorColumn, 79);

    terminal.leftRightMarginMode = 0;
    // A double-width row shows half of the 80 columns, which makes 39 its last column.
    state().lineAttributeView[3] = LineAttribute::doubleWidth;
    cursorAt(3, 39);
    Screen::forwardIndex(terminal);
    EXPECT_EQ(state().cursorColumn, 39) << "the last shown column of a double-width row";
}

TEST_F(Editing, EraseCharactersStopsAtTheRowEndAndTakesWholeWideCharacters)
{
    writeText(0, std::string(80, 'x'));
    cursorAt(0, 75);
    // Five columns are left from 75 to the end of the 80-column row, so the count of 10 is cut to
    // 5 and nothing runs over into row 1.
    Screen::eraseCharacters(terminal, 10);
    EXPECT_EQ(rowText(0), std::string(75, 'x') + ".....");
    EXPECT_EQ(state().cursorColumn, 75);

    writeText(1, "abcdef");
    writeWide(1, 2, 'W');
    cursorAt(1, 3);
    Screen::eraseCharacters(terminal, 1);
    EXPECT_EQ(rowShape(1).substr(0, 6), "ab..ef") << "the lead half goes with the continuation";
}

TEST_F(Editing, EraseInLineEndsWrappedRowsAtTheErasedEdges)
{
    fillRows(0, 5);
    for (int r = 0; r < 5; ++r)
        state().wrappedView[r] = true;
    cursorAt(2, 1);
    // Mode 0 erases from the cursor to the end of the row. That breaks the link from row 2 to row
    // 3, but the start of row 2 stays, so row 1 still continues into it.
    Screen::eraseInLine(terminal, 0);
    EXPECT_EQ(trimmedRow(2), "r");
    EXPECT_FALSE(state().wrappedView[2]);
    EXPECT_TRUE(state().wrappedView[1]);

    cursorAt(3, 0);
    // Mode 1 erases from the start of the row through the cursor cell itself, here just column 0.
    // The end of row 3 is untouched, so its own wrap flag stays.
    Screen::eraseInLine(terminal, 1);
    EXPECT_EQ(trimmedRow(3), ".3");
    EXPECT_FALSE(state().wrappedView[2]);
    EXPECT_TRUE(state().wrappedView[3]);
    cursorAt(4, 5);
    // Mode 2 takes both ends of the row, so the flag of the row above and the row's own flag both
    // go.
    Screen::eraseInLine(terminal, 2);
    EXPECT_EQ(trimmedRow(4), "");
    EXPECT_FALSE(state().wrappedView[3]);
    EXPECT_FALSE(state().wrappedView[4]);
    Screen::eraseInLine(terminal, 3);
    Screen::eraseInDisplay(terminal, 4);
    EXPECT_EQ(trimmedRow(0), "r0") << "unknown modes do nothing";
}

TEST_F(Editing, EraseInDisplayClearsRowsAndTheirMetadata)
{
    fillRows(0, 23);
    state().lineAttributeView[20] = LineAttribute::doubleWidth;
    state().markView[20] = RowMark::promptStart;
    state().wrappedView[20] = true;
    state().wrappedView[10] = true;
    cursorAt(10, 1);
    // Mode 0 erases row 10 from column 1 and the rows below it whole. A row erased whole also
    // loses its line attribute, mark and wrap flag, as row 20 shows.
    Screen::eraseInDisplay(terminal, 0);
    EXPECT_EQ(trimmedRow(9), "r9");
    EXPECT_EQ(trimmedRow(10), "r");
    EXPECT_EQ(trimmedRow(23), "");
    EXPECT_FALSE(state().wrappedView[10]);
    EXPECT_EQ(state().lineAttributeView[20], LineAttribute::single);
    EXPECT_EQ(state().markView[20], 0);
    EXPECT_FALSE(state().wrappedView[20]);

    cursorAt(5, 0);
    Screen::eraseInDisplay(terminal, 1);
    EXPECT_EQ(trimmedRow(4), "");
    EXPECT_EQ(trimmedRow(5), ".5");
    EXPECT_EQ(trimmedRow(6), "r6");
    EXPECT_TRUE(HookRecorder::calls.empty());

    HookRecorder::richTextBlocks = true;
    // One area is defined for each screen mode, so the counts can show that erasing the primary
    // screen leaves the alternate screen's entry alone.
    terminal.qualifiedAreas.define(ScreenMode::primary, {3, 0}, Screen::AreaProtection::unprotected);
    terminal.qualifiedAreas.define(ScreenMode::alternate, {3, 0}, Screen::AreaProtection::unprotected);
    Screen::eraseInDisplay(terminal, 2);
    EXPECT_EQ(trimmedRow(6), "");
    EXPECT_EQ(terminal.eraseGeneration, 1);
    EXPECT_EQ(terminal.qualifiedAreas.counts[0], 0u);
    EXPECT_EQ(terminal.qualifiedAreas.counts[1], 1u) << "only the active screen's areas are forgotten";
    const std::vector<std::string> expected {"removeOverlays 0"};
    EXPECT_EQ(HookRecorder::calls, expected) << "without placements the image hook is not called";
    terminal.imagePlacementCount = 1;
    // The recorder still holds the call of the previous erase. It has to be emptied before front()
    // can name the first call of the next one.
    HookRecorder::calls.clear();
    Screen::eraseInDisplay(terminal, 2);
    EXPECT_EQ(HookRecorder::calls.front(), "clearImages 0 23");
}

TEST_F(Editing, EraseScrollbackLeavesTheScreen)
{
    fillRows(0, 23);
    // Five one-line scrolls move r0 to r4 into history. The screen is then erased and refilled,
    // which must leave the history count at 5, as the row arithmetic below relies on it.
    for (int i = 0; i < 5; ++i)
        Screen::scrollRegionUp(terminal, 1);
    Screen::eraseInDisplay(terminal, 2);
    fillRows(0, 23);
    ASSERT_EQ(terminal.scrollbackCount, 5);
    terminal.promptMarkRow = 7; // absolute row 7: screen row 2
    const int epoch = terminal.bufferRowEpoch;
    Screen::eraseInDisplay(terminal, 3);
    EXPECT_EQ(terminal.scrollbackCount, 0);
    EXPECT_EQ(terminal.lineStore->count, 0);
    EXPECT_EQ(terminal.promptMarkRow, 2);
    // Absolute row numbers count history first, so dropping five history rows renumbers the rows
    // after them. The raised epoch marks that change.
    EXPECT_GT(terminal.bufferRowEpoch, epoch);
    for (int r = 0; r < 24; ++r)
        EXPECT_EQ(trimmedRow(r), fmt::format("r{}", r));
}

TEST_F(Editing, GuardedCellsSurviveErasesUnlessERMIsSet)
{
    Pen guardedPen = defaultPen;
    PenFields::guarded.set(guardedPen.face, 1);
    Pen protectedPen = defaultPen;
    protectedPen.flags.insert(VT::Attribute::protected_);
    // Puts a cell with the pen's guard at column 2 and a cell with the protected attribute at
    // column 4, giving "abGdPf", so one erase shows how the two kinds differ.
    auto writeRow = [&](int row) {
        writeText(row, "abcdef");
        grid().setCell(RowIndex(row), ColumnIndex(2), Cell {'G', guardedPen, 0, 0, 0});
        grid().setCell(RowIndex(row), ColumnIndex(4), Cell {'P', protectedPen, 0, 0, 0});
    };
    for (int r = 0; r < 4; ++r)
        writeRow(r);

    // Without SPA/EPA ever used, guards are not looked at.
    Screen::eraseInDisplay(terminal, 2);
    EXPECT_EQ(trimmedRow(0), "");

    terminal.protectionKinds = 0x03;
    for (int r = 0; r < 4; ++r)
        writeRow(r);
    Screen::eraseInDisplay(terminal, 2);
    EXPECT_EQ(trimmedRow(0), "..G") << "DECSCA protection does not stop ED";
    cursorAt(1, 0);
    Screen::eraseInLine(terminal, 2);
    // Six cells from column 0 cover the whole text, the guarded cell at column 2 included, and
    // that cell still stays.
    Screen::eraseCharacters(terminal, 6);
    EXPECT_EQ(trimmedRow(1), "..G");

    // With the erase mode set, the same guarded cells no longer stop the erase, although
    // protectionKinds is unchanged.
    terminal.eraseMode = 1;
    Screen::eraseInDisplay(terminal, 2);
    EXPECT_EQ(trimmedRow(0), "");
    EXPECT_EQ(trimmedRow(1), "");
}

TEST_F(Editing, EraseColourModeErasesToTheDefaultBlank)
{
    writeText(0, "abcdef");
    state().pen = colouredPen();
    cursorAt(0, 4);
    Screen::eraseCharacters(terminal, 1);
    const Cell erased = cell(0, 4);
    EXPECT_EQ(erased.pen.background, 4) << "the erase cell takes the pen's colours";
    EXPECT_EQ(erased.pen.flags.raw(), 0) << "but none of its attribute flags";
    EXPECT_EQ(PenFields::guarded.get(erased.pen.face), 0u);

    // From here erases ignore the pen's colours and write the default blank. The shift further
    // down still fills with background 4, so the mode governs erases and not the cells a shift
    // opens.
    terminal.eraseColorMode = 1;
    Screen::eraseInLine(terminal, 0);
    EXPECT_EQ(cell(0, 5), defaultBlankCell);
    cursorAt(5, 0);
    Screen::deleteCharacters(terminal, 1);
    EXPECT_EQ(cell(5, 79).pen.background, 4) << "shifts always use the pen's erase cell";
}

TEST_F(Editing, CapturedPositionsFollowTheEdits)
{
    fillRows(0, 23);
    const Screen::PositionResult below = Screen::capturePosition(terminal, 12, 1, 0);
    const Screen::PositionResult edited = Screen::capturePosition(terminal, 3, 1, 0);
    // The results are dereferenced below, so the test has to stop here if either capture failed.
    ASSERT_TRUE(below && edited);

    cursorAt(5, 0);
    Screen::insertLines(terminal, 2);
    // The captured position belongs to the line and not to the row number: two lines inserted at
    // row 5 take it from row 12 to row 14. Row 3 lies above the insert and is edited separately
    // below.
    const Screen::LocationResult moved = Screen::resolvePosition(terminal, *below, Screen::RevisionCheck::exact);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->row, 14) << "IL moves the lines below the cursor down";

    cursorAt(3, 0);
    Screen::deleteCharacters(terminal, 1);
    EXPECT_FALSE(Screen::resolvePosition(terminal, *edited, Screen::RevisionCheck::exact)) << "the line was rewritten";
    // The line is still there, so the position resolves once its changed content is allowed. The
    // exact check refuses it because of the edit alone.
    EXPECT_TRUE(Screen::resolvePosition(terminal, *edited, Screen::RevisionCheck::ignore));
}
