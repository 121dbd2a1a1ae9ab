/*
 * Checks how line feeds, margins and scrolling act together on the screen. Rows are labelled with
 * letters and column 0 is read back as one string, so a scroll shows up as shifted letters and an
 * empty row as a dot. Sequences count rows and columns from 1, while the cursor, cell and margin
 * checks count from 0. Margins and modes set early in a test stay in force for its later feeds, so
 * their order matters.
 */
#include <gtest/gtest.h>

#include "vt/TestTerminal.h"

#include <string>

using namespace Halcyrune;
using namespace Halcyrune::Testing;

namespace {

// Writes the row's number as a letter at column 0 of every row: A on row 0, B on row 1, ...
void labelRows(TestTerminal& t)
{
    for (int row = 0; row < t->rows; ++row)
        t.feed("\x1b[" + std::to_string(row + 1) + "H" + std::string(1, static_cast<char>('A' + row)));
}

// An empty cell becomes a dot rather than being skipped, so a character's index in the string is
// its row number.
std::string firstColumn(TestTerminal& t)
{
    std::string letters;
    for (int row = 0; row < t->rows; ++row) {
        const std::uint32_t codePoint = t.cell(row, 0).codePoint;
        letters += codePoint ? static_cast<char>(codePoint) : '.';
    }
    return letters;
}

} // namespace

TEST(LineFeed, ScrollsTheRegionAtTheBottomMargin)
{
    TestTerminal t;
    labelRows(t);
    // The region covers rows 4 to 9. The line feed on row 9 drops E, moves F to J up and leaves
    // row 9 empty, while K below stays put.
    t.feed("\x1b[5;10r\x1b[10;1H\n");
    EXPECT_EQ(firstColumn(t), "ABCDFGHIJ.KLMNOPQRSTUVWX");
    EXPECT_EQ(t.cursorRow(), 9);

    // Below the region the cursor walks down to the last row and stops there.
    t.feed("\x1b[23;1H\n\n\n");
    EXPECT_EQ(t.cursorRow(), 23);
    EXPECT_EQ(firstColumn(t), "ABCDFGHIJ.KLMNOPQRSTUVWX");
}

TEST(LineFeed, OutsideTheLeftAndRightMarginsTheBottomMarginHoldsStill)
{
    TestTerminal t;
    labelRows(t);
    // Mode 69 makes CSI s set margins, here columns 10 to 39. The cursor then goes to column 5 of
    // the last row, left of them.
    t.feed("\x1b[?69h\x1b[11;40s\x1b[24;6H");
    ASSERT_EQ(t->activeScreen()->marginLeft, 10);
    const std::string before = firstColumn(t);
    t.feed("\n");
    EXPECT_EQ(t.cursorRow(), 23);
    EXPECT_EQ(t.cursorColumn(), 5);
    EXPECT_EQ(firstColumn(t), before);

    // Inside the margins the band scrolls.
    t.feed("\x1b[24;1H\x1b[24;11HZ\x1b[24;11H\n");
    EXPECT_EQ(t.cell(22, 10).codePoint, U'Z');
    EXPECT_EQ(t.cell(23, 10).codePoint, 0u);
}

TEST(LineFeed, IndexNextLineAndReverseIndex)
{
    TestTerminal t;
    labelRows(t);
    // The literal is split because D is a hex digit and would otherwise be read as part of the \x
    // escape.
    t.feed("\x1b[3;8H\x1b" "D");
    EXPECT_EQ(t.cursorRow(), 3);
    EXPECT_EQ(t.cursorColumn(), 7);
    t.feed("\x1b" "E");
    EXPECT_EQ(t.cursorRow(), 4);
    EXPECT_EQ(t.cursorColumn(), 0);
    EXPECT_EQ(t->stringStartColumn, 0);

    t.feed("\x1b[5;10r\x1b[5;4H\x1bM");
    EXPECT_EQ(t.cursorRow(), 4);
    EXPECT_EQ(firstColumn(t), "ABCD.EFGHIKLMNOPQRSTUVWX");
    EXPECT_EQ(t->stringStartColumn, 3);
    // Above the region the cursor climbs to row 0 and stays there without scrolling.
    t.feed("\x1b[2;1H\x1bM\x1bM\x1bM");
    EXPECT_EQ(t.cursorRow(), 0);
    EXPECT_EQ(firstColumn(t).substr(0, 4), "ABCD");
}

TEST(LineFeed, ClearsPendingWrap)
{
    TestTerminal t;
    // Eighty characters fill the row exactly, leaving the cursor on column 79 with the wrap still
    // to come. The line feed must cancel it, moving down one row in the same column.
    t.feed(std::string(80, 'x'));
    ASSERT_TRUE(t.cursor().pendingWrap);
    t.feed("\n");
    EXPECT_FALSE(t.cursor().pendingWrap);
    EXPECT_EQ(t.cursorRow(), 1);
    EXPECT_EQ(t.cursorColumn(), 79);
}

TEST(Margins, TopAndBottom)
{
    TestTerminal t;
    // A top below the bottom is ignored. The unmoved cursor shows it too, since an accepted region
    // sends the cursor home.
    t.feed("\x1b[7;9H\x1b[10;5r");
    EXPECT_EQ(t->activeScreen()->marginTop, 0);
    EXPECT_EQ(t->activeScreen()->marginBottom, 23);
    EXPECT_EQ(t.cursorRow(), 6);
    EXPECT_EQ(t.cursorColumn(), 8);
    // These are a bottom past the last row and two regions of a single row; in the last one the
    // missing bottom defaults to 24.
    for (const char* ignored : {"\x1b[5;25r", "\x1b[5;5r", "\x1b[24r"}) {
        t.feed(ignored);
        EXPECT_EQ(t->activeScreen()->marginBottom, 23) << ignored + 1;
        EXPECT_EQ(t.cursorRow(), 6) << ignored + 1;
    }

    // A top of 0 counts as 1.
    t.feed("\x1b[0;10r");
    EXPECT_EQ(t->activeScreen()->marginTop, 0);
    EXPECT_EQ(t->activeScreen()->marginBottom, 9);
    EXPECT_EQ(t.cursorRow(), 0);
    EXPECT_EQ(t.cursorColumn(), 0);

    // With origin mode on, home is the top margin, so the cursor lands on row 3 and not row 0.
    t->originMode = 1;
    t.feed("\x1b[7;9H\x1b[4r");
    EXPECT_EQ(t->activeScreen()->marginTop, 3);
    EXPECT_EQ(t->activeScreen()->marginBottom, 23);
    EXPECT_EQ(t.cursorRow(), 3);
    EXPECT_EQ(t.cursorColumn(), 0);
}

TEST(Margins, LeftAndRightOrSaveCursor)
{
    TestTerminal t;
    t.feed("\x1b[3;4H\x1b[s\x1b[9;9H\x1b[u");
    EXPECT_EQ(t.cursorRow(), 2);
    EXPECT_EQ(t.cursorColumn(), 3);
    // Only CSI s without parameters saves.
    t.feed("\x1b[5;5H\x1b[1s\x1b[;s\x1b[9;9H\x1b[u");
    EXPECT_EQ(t.cursorRow(), 2);
    // An explicit 0 still counts as a parameter, so nothing is saved and CSI u returns to the
    // first saved position again.
    t.feed("\x1b[5;5H\x1b[0s\x1b[9;9H\x1b[u");
    EXPECT_EQ(t.cursorRow(), 2);

    t->leftRightMarginMode = 1;
    t.feed("\x1b[5;5H\x1b[11;40s");
    const Screen::State& screen = *t->activeScreen();
    EXPECT_EQ(screen.marginLeft, 10);
    EXPECT_EQ(screen.marginRight, 39);
    EXPECT_EQ(t.cursorRow(), 0);
    EXPECT_EQ(t.cursorColumn(), 0);
    ASSERT_EQ(screen.rememberedMarginCount, 1);
    EXPECT_EQ(screen.rememberedMargins[0][0], 10);

    // Reversed margins and a single column are both refused, leaving 10 and 39 in place.
    for (const char* ignored : {"\x1b[40;11s", "\x1b[5;5s"}) {
        t.feed(ignored);
        EXPECT_EQ(screen.marginLeft, 10) << ignored + 1;
        EXPECT_EQ(screen.marginRight, 39) << ignored + 1;
    }
    // A right margin past the edge is capped; the whole width is not remembered.
    t.feed("\x1b[;200s");
    EXPECT_EQ(screen.marginLeft, 0);
    EXPECT_EQ(screen.marginRight, 79);
    EXPECT_EQ(screen.rememberedMarginCount, 1);

    // Home in origin mode is the corner of both margins: row 2, column 20.
    t->originMode = 1;
    t.feed("\x1b[3;20r\x1b[21;30s");
    EXPECT_EQ(t.cursorRow(), 2);
    EXPECT_EQ(t.cursorColumn(), 20);

    // Below the VT420 level CSI s stays SCOSC.
    TestTerminal old;
    old->leftRightMarginMode = 1;
    old->operatingLevel = 63;
    old.feed("\x1b[11;40s");
    EXPECT_EQ(old->activeScreen()->marginLeft, 0);
    EXPECT_EQ(old->activeScreen()->marginRight, 79);
}

TEST(Margins, SaveAndRestoreCursorWithEscapes)
{
    TestTerminal t;
    // Bold is switched off between saving and restoring, so finding it on again proves the pen is
    // saved along with the position.
    t.feed("\x1b[4;6H\x1b[1m\x1b" "7\x1b[H\x1b[0m\x1b" "8");
    EXPECT_EQ(t.cursorRow(), 3);
    EXPECT_EQ(t.cursorColumn(), 5);
    EXPECT_TRUE(t.pen().flags.contains(VT::Attribute::bold));
}

TEST(Margins, MemoryLockMovesTheTopMargin)
{
    TestTerminal t;
    t.feed("\x1b[6;1H\x1bl");
    EXPECT_EQ(t->activeScreen()->marginTop, 5);
    // On the last row the lock would leave a region of one row, so the margin stays at 5.
    t.feed("\x1b[24;1H\x1bl");
    EXPECT_EQ(t->activeScreen()->marginTop, 5);
    t.feed("\x1bm");
    EXPECT_EQ(t->activeScreen()->marginTop, 0);
}

TEST(Scrolling, UpDownLeftRight)
{
    TestTerminal t;
    labelRows(t);
    // Rows 1 to 4 hold B to E; scrolling up by two drops B and C and empties rows 3 and 4.
    t.feed("\x1b[2;5r\x1b[2S");
    EXPECT_EQ(firstColumn(t).substr(0, 6), "ADE..F");
    t.feed("\x1b[T");
    EXPECT_EQ(firstColumn(t).substr(0, 6), "A.DE.F");
    // A count of 0 scrolls by one, just like a missing count.
    t.feed("\x1b[0T");
    EXPECT_EQ(firstColumn(t).substr(0, 6), "A..DEF");

    TestTerminal h;
    // Scrolling left by three drops A to C; scrolling right afterwards brings in blanks, not the
    // lost letters.
    h.feed("ABCDEFGH\x1b[1;1H\x1b[3 @");
    EXPECT_EQ(h.rowText(0), "DEFGH");
    h.feed("\x1b[2 A");
    EXPECT_EQ(h.rowText(0), "  DEFGH");
}

TEST(Scrolling, FiveParametersAnswerHiliteTrackingInsteadOfScrolling)
{
    TestTerminal t;
    labelRows(t);
    const std::string before = firstColumn(t);
    t.feed("\x1b[1;2;3;4;5T");
    EXPECT_EQ(firstColumn(t), before);
    EXPECT_EQ(t->pointer.hiliteStarted, 0);

    // Both flags are set directly, as if a hilite report were waiting for its answer.
    t->pointer.mouseHilite = 1;
    t->pointer.hiliteAwaiting = 1;
    // The first parameter becomes the started flag and the other four fill the region, with the 0
    // raised to 1.
    t.feed("\x1b[1;2;0;4;5T");
    EXPECT_EQ(firstColumn(t), before);
    EXPECT_EQ(t->pointer.hiliteStarted, 1);
    EXPECT_EQ(t->pointer.hiliteAwaiting, 0);
    EXPECT_EQ(t->pointer.hiliteRegion[0], 2);
    EXPECT_EQ(t->pointer.hiliteRegion[1], 1);
    EXPECT_EQ(t->pointer.hiliteRegion[3], 5);
}
