/*
 * Runs mouse gestures or fixed regions over a terminal that was fed real bytes and compares the
 * copied text. The fixture pairs one terminal with one session, so a test feeds, then presses or
 * selects, then drags, ends and copies, and a later selection replaces the earlier one. Gestures
 * name cells as they are shown, while fixed regions name buffer rows, which begin with the
 * history. The last test brings its own terminal and measurer, because letters seven pixels wide
 * do not line up with cells of ten.
 */
#include <gtest/gtest.h>

#include <string>

#include "screen/RowViews.h"
#include "selection/Session.h"
#include "selection/SevenPixelMeasurer.h"
#include "vt/CellPalette.h"
#include "osc/OSCTerminal.h"
#include "vt/TestTerminal.h"

using namespace Halcyrune;
using namespace Halcyrune::Selection;
using namespace Halcyrune::Testing;

namespace {

struct SessionFixture : ::testing::Test {
    TestTerminal t {24, 80};
    Session session;

    SessionFixture() { init(session); }

    int history() { return Screen::historyRowCount(*t); }

    // A character selection between two buffer cells, as a region.
    void select(int row1, int column1, int row2, int column2, SelectionMode mode = SelectionMode::character)
    {
        // Rows count from the oldest history row, so the limit is history plus screen. Both end
        // cells are included: columns 0 to 4 of "hello world" give "hello". The bounds carry no
        // mode, so it is written afterwards.
        SelectionBounds bounds {row1, column1, row2, column2, 0, 0, 0};
        selectRegion(&session.selection, history() + t->rows, t->columns, bounds);
        session.selection.mode = mode;
    }

    std::string copied() { return copiedText(session, *t); }

    // 0.0 / 0.0 is NaN, passed where the proportional test gives a pointer position in cells such
    // as 4.5 and 0.5, so these gestures carry just a row and a column.
    bool press(int row, int column, int clicks = 1, GestureStyle style = {})
    {
        return beginGesture(session, *t, row, column, clicks, 0, style, 0.0 / 0.0, 0.0 / 0.0);
    }
    bool drag(int row, int column) { return dragGesture(session, *t, row, column, 0, 0.0 / 0.0, 0.0 / 0.0); }
};

TEST_F(SessionFixture, ClicksAndDragsSelectCharactersWordsAndLines)
{
    t.feed("hello world\r\n");
    EXPECT_TRUE(press(0, 2, 2));
    EXPECT_TRUE(endGesture(session));
    EXPECT_EQ(copied(), "hello");

    press(0, 2, 3);
    endGesture(session);
    EXPECT_EQ(copied(), "hello world");

    press(0, 0);
    EXPECT_TRUE(isGestureOpen(session));
    EXPECT_TRUE(drag(0, 4));
    EXPECT_TRUE(endGesture(session));
    EXPECT_FALSE(isGestureOpen(session));
    EXPECT_EQ(copied(), "hello");

    // A click without a drag selects nothing: endGesture returns false, and the "hello" selected
    // before is gone too.
    press(0, 3);
    EXPECT_FALSE(endGesture(session));
    EXPECT_EQ(copied(), "");
}

TEST_F(SessionFixture, RightToLeftCopyOfAWordAndOfACombinedCharacter)
{
    // Mode 96 turns on right-to-left copying. "e" with its accent is in column 6 and "x" in column
    // 7; the reversal goes by cell, so the accent still follows its "e" instead of landing on the
    // "x".
    t.feed("hello e\xcc\x81x\r\n\x1b[?96h");
    press(0, 2, 2);
    EXPECT_EQ(copied(), "olleh");
    press(0, 6);
    drag(0, 7);
    EXPECT_EQ(copied(), "xe\xcc\x81");
}

TEST_F(SessionFixture, ReportedPressKeepsTheSelectionUntilCleared)
{
    t.feed("hello world\r\n");
    press(0, 2, 2);
    endGesture(session);
    GestureStyle reported;
    reported.pressReported = 1;
    // The reported press returns false and leaves "hello" selected. Clearing is a separate call
    // that does nothing while the style says reported, and otherwise returns whether there was a
    // selection to remove.
    EXPECT_FALSE(press(0, 8, 1, reported));
    EXPECT_FALSE(clearSelectionForReportedPress(session, reported));
    EXPECT_EQ(copied(), "hello");
    EXPECT_TRUE(clearSelectionForReportedPress(session, GestureStyle {}));
    EXPECT_EQ(copied(), "");
    EXPECT_FALSE(clearSelectionForReportedPress(session, GestureStyle {}));
}

TEST_F(SessionFixture, DoubleSizeLinesMapPressesToLogicalCells)
{
    t.feed("\x1b#3AB\r\n\x1b#4AB\r\n\x1b#6abcdefgh\r\n\xe4\xb8\xad\r\n");
    // Both halves of a double-height line show the same letters, so a press on row 1 is anchored
    // on row 0. A letter covers two screen cells: screen columns 0 to 3 are logical columns 0 and
    // 1.
    for (int row : {0, 1}) {
        press(row, 0);
        drag(row, 3);
        endGesture(session);
        EXPECT_EQ(session.selection.anchorRow, 0) << row;
        EXPECT_EQ(copied(), "AB") << row;
    }
    // On a double-width row, screen column 9 halves to logical column 4, the "e".
    EXPECT_EQ(logicalColumnUnderScreenCell(*t, 2, 0, 9), 4);
    press(2, 9, 2);
    EXPECT_EQ(copied(), "abcdefgh");
    press(3, 1);
    drag(3, 0);
    EXPECT_EQ(copied(), "\xe4\xb8\xad");
}

TEST_F(SessionFixture, TripleClickSelectsTheWholeLogicalLine)
{
    t.feed("top\r\n" + std::string(80, 'a') + std::string(80, 'b') + "ccc\r\nnext\r\n");
    EXPECT_EQ(logicalLineRun(*t, 2).first, 1);
    EXPECT_EQ(logicalLineRun(*t, 2).last, 3);
    press(2, 5, 3);
    EXPECT_EQ(copied(), std::string(80, 'a') + std::string(80, 'b') + "ccc");
    // The gesture is still open from the triple click, so the drag extends by whole lines: row 0
    // is added in full and the wrapped line, rows 1 to 3, stays selected.
    drag(0, 0);
    EXPECT_EQ(copied(), "top\n" + std::string(80, 'a') + std::string(80, 'b') + "ccc");
}

TEST_F(SessionFixture, RectangularDragAndSingleClick)
{
    t.feed("\r\nabcdefgh\r\nabcdefgh\r\nabcdefgh\r\n");
    GestureStyle rectangle;
    rectangle.rectangular = 1;
    press(1, 2, 1, rectangle);
    drag(3, 5);
    endGesture(session);
    EXPECT_EQ(copied(), "cdef\ncdef\ncdef");
    press(1, 2, 1, rectangle);
    EXPECT_FALSE(endGesture(session));
    EXPECT_EQ(copied(), "");
}

TEST_F(SessionFixture, CopiesPlainWideClusteredAndCombinedText)
{
    t.feed("hello world\r\n");
    t.feed("\xe4\xb8\xad" "x\r\n"); // a wide character then x
    t.feed("e\xcc\x81y\r\n"); // e + combining acute
    select(0, 0, 0, 4);
    EXPECT_EQ(copied(), "hello");
    select(1, 0, 1, 2);
    EXPECT_EQ(copied(), "\xe4\xb8\xad" "x");
    select(0, 6, 2, 79);
    EXPECT_EQ(copied(), "world\n\xe4\xb8\xad" "x\ne\xcc\x81y");
}

TEST_F(SessionFixture, RightToLeftCopyReversesCharactersOfEachLine)
{
    t.feed("hello\r\ne\xcc\x81x\r\n\x1b[?96h");
    select(0, 0, 1, 79);
    EXPECT_EQ(copied(), "olleh\nxe\xcc\x81");
}

TEST_F(SessionFixture, RectangularSelectionCopiesColumnsOfEachRow)
{
    t.feed("\r\nabcdefgh\r\nabcdefgh\r\nabcdefgh\r\n");
    select(1, 2, 3, 5, SelectionMode::rectangular);
    EXPECT_EQ(copied(), "cdef\ncdef\ncdef");
}

TEST_F(SessionFixture, SelectAllCopiesHistoryAndScreenInOrder)
{
    std::string expected;
    for (int line = 0; line < 30; ++line) {
        const std::string text = "line " + std::to_string(line);
        t.feed(text);
        t.feed("\r\n");
        if (line)
            expected.push_back('\n');
        expected.append(text);
    }
    selectAllText(session, *t);
    const std::optional<SelectionBounds> bounds = selectedBounds(session, *t);
    ASSERT_TRUE(bounds);
    EXPECT_TRUE(bounds->explicitRegion);
    EXPECT_EQ(copied(), expected + "\n"); // the empty cursor row ends the text
}

TEST_F(SessionFixture, WrappedRowsJoinAndDoubleHeightCopiesOnce)
{
    t.feed(std::string(80, 'a') + "bc\r\n");
    // Row 0 is full and flows into row 1, so its last two letters and "bc" join without a line
    // feed.
    select(0, 78, 1, 1);
    EXPECT_EQ(copied(), "aabc");

    TestTerminal& terminal = t;
    terminal.feed("\x1b[5;1H\x1b#3AB\r\n\x1b#4AB");
    select(4, 0, 5, 79);
    EXPECT_EQ(copied(), "AB");
    EXPECT_EQ(screenRowLineAttribute(*t, 4), LineAttribute::doubleHeightTop);
    EXPECT_EQ(screenRowLineAttribute(*t, 5), LineAttribute::doubleHeightBottom);
}

TEST_F(SessionFixture, StyledClipboardKeepsColoursAndIsEmptyWithoutSelection)
{
    const CellPalette palette = CellPalette::fromTerminalPalette(t->palette);
    const ClipboardFlavors none =
        styledClipboard(session, *t, StyleColorMode::fullColor, palette, StyledFont {}, StyledFlavors::fromRaw(1));
    EXPECT_EQ(none.plain, "");
    EXPECT_EQ(none.rtf, "");
    EXPECT_EQ(none.html, "");

    t.feed("\x1b[31mab\x1b[m");
    select(0, 0, 0, 1);
    const ClipboardFlavors flavors =
        styledClipboard(session, *t, StyleColorMode::fullColor, palette, StyledFont {}, StyledFlavors::fromRaw(1));
    EXPECT_EQ(flavors.plain, "ab");
    // Colour entries 1 and 2 are the default foreground and background, so red, the first other
    // colour, gets 3.
    EXPECT_NE(flavors.rtf.find("{\\cf3\\cb2\\highlight2 ab}"), std::string::npos) << flavors.rtf;
    EXPECT_EQ(flavors.html, "");
}

TEST_F(SessionFixture, AlternateScreenCopiesItsOwnRows)
{
    t.feed("primary\r\n\x1b[?1049h\x1b[Halt");
    select(0, 0, 0, 79);
    EXPECT_EQ(copied(), "alt");
}

} // namespace

namespace {

TEST_F(SessionFixture, ArabicRowCopiesInLogicalOrder)
{
    const std::string word = "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7"; // marhaba, as typed
    t.feed(word + " ab\r\n");
    ASSERT_TRUE(Screen::rowMayNeedShaping(*t, 0, 0));
    select(0, 0, 0, 79);
    EXPECT_EQ(copied(), word + " ab");
    // The row is shown reversed: screen columns 0 and 1 show the last two letters typed.
    press(0, 0);
    drag(0, 1);
    EXPECT_EQ(copied(), "\xd8\xa8\xd8\xa7");
    press(0, 1);
    // Screen columns 1 to 6 leave out the last Arabic letter, shown in column 0, and the "b". The
    // copy keeps the typed order and skips that letter in its middle.
    drag(0, 6);
    EXPECT_EQ(copied(), "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8 a");
}

} // namespace

namespace {

TEST(SessionRuns, DoubleClickInAProportionalRunSelectsTheWordUnderThePointer)
{
    OSCTerminal t;
    SevenPixelMeasurer measurer;
    installClient(*t, &measurer);
    Session session;
    init(session);
    t.feed("\x1b]66;p=1:c=8;Hello world\x1b\\\r\n"); // eight cells of ten pixels
    // "w" is the seventh letter: 42 to 49 pixels, in the fifth cell.
    ASSERT_TRUE(beginGesture(session, *t, 0, 4, 2, 0, GestureStyle {}, 4.5, 0.5));
    endGesture(session);
    const SelectionState& s = session.selection;
    EXPECT_EQ(s.anchorColumn, 4);
    EXPECT_EQ(s.headColumn, 7); // "d" ends at 77 pixels
    EXPECT_EQ(s.startLetter, 0); // "w" is the first letter of its cell
    EXPECT_EQ(s.endLetter, 0);
    EXPECT_EQ(copiedText(session, *t), "world");

    // A drag over the run's cells copies the letters each cell owns: " ", "wo" and "r".
    beginGesture(session, *t, 0, 3, 1, 0, GestureStyle {}, 3.5, 0.5);
    dragGesture(session, *t, 0, 5, 0, 5.5, 0.5);
    EXPECT_EQ(copiedText(session, *t), " wor");

    // A character of scale 2 covers two rows: selecting both copies it once.
    t.feed("\x1b]66;s=2;A\x1b\\\r\n\r\n");
    beginGesture(session, *t, 1, 0, 1, 0, GestureStyle {}, 0.5, 0.5);
    dragGesture(session, *t, 2, 79, 0, 79.5, 0.5);
    EXPECT_EQ(copiedText(session, *t), "A");

    // "d" (21 to 28 pixels) shares the third cell with the space after it.
    t.feed("\x1b]66;p=1:c=5;abcd ef\x1b\\\r\n");
    beginGesture(session, *t, 3, 0, 2, 0, GestureStyle {}, 0.5, 0.5);
    EXPECT_EQ(s.anchorColumn, 0);
    EXPECT_EQ(s.headColumn, 2);
    // The end letter is a count, not an index: 1 keeps "d" and drops the space. The 0 after
    // "world" above cuts nothing, so its last cell is taken whole.
    EXPECT_EQ(s.endLetter, 1);
    EXPECT_EQ(copiedText(session, *t), "abcd");
    selectAllText(session, *t);
    EXPECT_EQ(copiedText(session, *t).substr(0, 12), "Hello world\n");
    // The measurer is declared after the terminal and so destroyed first; detaching it here keeps
    // the terminal from holding a dead pointer. The cast supplies the client type that a bare
    // nullptr lacks.
    installClient(*t, static_cast<TextMeasureClient*>(nullptr));
}

} // namespace
