#include <gtest/gtest.h>

#include "vt/CursorMovement.h"
#include "vt/TestTerminal.h"

#include <string>

using namespace Halcyrune;
using namespace Halcyrune::Testing;

namespace {

struct Position {
    int row;
    int column;
    friend bool operator==(Position, Position) = default;
};

std::ostream& operator<<(std::ostream& out, Position position)
{
    return out << "(" << position.row << "," << position.column << ")";
}

Position position(const TestTerminal& t)
{
    return {t.cursorRow(), t.cursorColumn()};
}

void setLeftRightMargins(TestTerminal& t, int left, int right)
{
    t->leftRightMarginMode = 1;
    t->activeScreen()->marginLeft = left;
    t->activeScreen()->marginRight = right;
}

} // namespace

TEST(Cursor, MovementTable)
{
    struct Case {
        const char* setup; // fed first
        const char* bytes;
        Position expected;
        bool origin = false; // origin mode on after the setup
    };
    const Case cases[] = {
        {"\x1b[6;11H", "\x1b[A", {4, 10}},
        {"\x1b[6;11H", "\x1b[0A", {4, 10}},
        {"\x1b[6;11H", "\x1b[3A", {2, 10}},
        {"\x1b[6;11H", "\x1b[99A", {0, 10}},
        // Above the top margin the bound is the first row; inside, the top margin.
        {"\x1b[10;20r\x1b[6;1H", "\x1b[5A", {0, 0}},
        {"\x1b[10;20r\x1b[12;1H", "\x1b[5A", {9, 0}},
        {"\x1b[10;20r\x1b[15;1H", "\x1b[9B", {19, 0}},
        {"\x1b[10;20r\x1b[22;1H", "\x1b[9B", {23, 0}},
        {"\x1b[1;1H", "\x1b[0B", {1, 0}},
        {"\x1b[1;1H", "\x1b[200C", {0, 79}},
        {"\x1b[1;11H", "\x1b[D", {0, 9}},
        {"\x1b[1;11H", "\x1b[30D", {0, 0}},
        {"\x1b[5;11H", "\x1b[2E", {6, 0}},
        {"\x1b[5;11H", "\x1b[2F", {2, 0}},
        {"\x1b[5;11H", "\x1b[0G", {4, 0}},
        {"\x1b[5;11H", "\x1b[33G", {4, 32}},
        {"\x1b[5;11H", "\x1b[200G", {4, 79}},
        {"\x1b[5;11H", "\x1b[33`", {4, 32}},
        {"", "\x1b[5;10H", {4, 9}},
        {"", "\x1b[;10H", {0, 9}},
        {"", "\x1b[5H", {4, 0}},
        {"", "\x1b[99;999H", {23, 79}},
        {"", "\x1b[5;10f", {4, 9}},
        {"\x1b[5;11H", "\x1b[3a", {4, 13}},
        {"\x1b[5;11H", "\x1b[99a", {4, 79}},
        {"\x1b[5;11H", "\x1b[3j", {4, 7}},
        {"\x1b[5;11H", "\x1b[7d", {6, 10}},
        {"\x1b[5;11H", "\x1b[3e", {7, 10}},
        {"\x1b[5;11H", "\x1b[3k", {1, 10}},
        {"\x1b[5;11H", "\x1b[30k", {0, 10}},
        // Origin mode: positions count from the margins and stay inside them.
        {"\x1b[5;20r", "\x1b[2;3H", {5, 2}, true},
        {"\x1b[5;20r", "\x1b[99;3H", {19, 2}, true},
        {"\x1b[5;20r", "\x1b[3d", {6, 0}, true},
        {"\x1b[5;20r", "\x1b[H\x1b[5A", {4, 0}, true},
        {"\x1b[5;20r", "\x1b[99d", {23, 0}},
    };
    for (const Case& c : cases) {
        TestTerminal t;
        t.feed(c.setup);
        t->originMode = c.origin;
        t.feed(c.bytes);
        EXPECT_EQ(position(t), c.expected) << c.setup << " then " << c.bytes + 1;
        EXPECT_FALSE(t.cursor().pendingWrap) << c.bytes + 1;
    }
}

TEST(Cursor, MovementClearsPendingWrap)
{
    TestTerminal t;
    t.feed(std::string(80, 'x'));
    ASSERT_TRUE(t.cursor().pendingWrap);
    t.feed("\x1b[C");
    EXPECT_FALSE(t.cursor().pendingWrap);
    EXPECT_EQ(t.cursorColumn(), 79);
}

TEST(Cursor, LeftAndRightMarginsBoundHorizontalMoves)
{
    TestTerminal t;
    setLeftRightMargins(t, 10, 39);
    t.feed("\x1b[1;21H\x1b[50C");
    EXPECT_EQ(t.cursorColumn(), 39);
    // Right of the margin the walk goes on to the screen's edge.
    t.feed("\x1b[1;51H\x1b[50C");
    EXPECT_EQ(t.cursorColumn(), 79);
    t.feed("\x1b[1;21H\x1b[50D");
    EXPECT_EQ(t.cursorColumn(), 10);
    t.feed("\x1b[1;6H\x1b[50D");
    EXPECT_EQ(t.cursorColumn(), 0);

    // CHA in origin mode counts from the left margin; CUP too, and is clamped to the margins.
    t->originMode = 1;
    t.feed("\x1b[5G");
    EXPECT_EQ(t.cursorColumn(), 14);
    t.feed("\x1b[1;99H");
    EXPECT_EQ(t.cursorColumn(), 39);

    // CNL and CPL return to the left margin when the cursor is inside it, else to the line home.
    t->originMode = 0;
    t.feed("\x1b[3;21H\x1b[E");
    EXPECT_EQ(position(t), (Position {3, 10}));
    t.feed("\x1b[3;6H\x1b[F");
    EXPECT_EQ(position(t), (Position {1, 0}));
    t.feed("\x1b[25 U\x1b[3;6H\x1b[F");
    EXPECT_EQ(position(t), (Position {1, 24}));
}

TEST(Cursor, DoubleWidthRowsUseHalfTheColumns)
{
    TestTerminal t;
    t->activeScreen()->lineAttributeView[2] = LineAttribute::doubleWidth;
    t.feed("\x1b[3;70H");
    EXPECT_EQ(t.cursorColumn(), 39);
    t.feed("\x1b[3;1H\x1b[99C");
    EXPECT_EQ(t.cursorColumn(), 39);
    t.feed("\x1b[70G");
    EXPECT_EQ(t.cursorColumn(), 39);
    EXPECT_EQ(VT::effectiveRightVisible(*t), 39);
    t.feed("\x1b[4;70H");
    EXPECT_EQ(VT::effectiveRightVisible(*t), 79);

    t->lineHome = 60;
    t.feed("\x1b[2;1H\x1b[B\x1b[E");
    EXPECT_EQ(position(t), (Position {3, 60}));
    t.feed("\x1b[F");
    EXPECT_EQ(position(t), (Position {2, 39}));
}

TEST(Cursor, ReverseWrapClimbsOnlyThroughWrappedRows)
{
    TestTerminal t;
    t->reverseWrap = 1;
    Screen::State& screen = *t->activeScreen();

    t.feed("\x1b[3;1H\b");
    EXPECT_EQ(position(t), (Position {2, 0})) << "the row above is not wrapped";
    screen.wrappedView[1] = true;
    t.feed("\b");
    EXPECT_EQ(position(t), (Position {1, 79}));

    // A climb over several wrapped rows ends where the chain begins.
    screen.wrappedView[0] = true;
    t.feed("\x1b[3;4H\x1b[89D");
    EXPECT_EQ(position(t), (Position {0, 74}));
    t.feed("\x1b[3;4H\x1b[999D");
    EXPECT_EQ(position(t), (Position {0, 0}));

    // Without auto-wrap there is no reverse wrap.
    t->autowrapMode = 0;
    t.feed("\x1b[2;1H\b");
    EXPECT_EQ(position(t), (Position {1, 0}));
}

TEST(Cursor, PendingWrapSpendsTheFirstStepBack)
{
    TestTerminal t;
    t->reverseWrap = 1;
    t.feed(std::string(80, 'x'));
    ASSERT_TRUE(t.cursor().pendingWrap);
    t.feed("\b");
    EXPECT_EQ(position(t), (Position {0, 79}));
    EXPECT_FALSE(t.cursor().pendingWrap);
}

TEST(Cursor, ExtendedReverseWrapGoesAroundTheRegion)
{
    TestTerminal t;
    t->extendedReverseWrap = 1;
    t.feed("\x1b[5;10r\x1b[5;1H\b");
    EXPECT_EQ(position(t), (Position {9, 79}));

    // Once round the whole region lands on the cell it started from.
    t.feed("\x1b[5;1H\x1b[480D");
    EXPECT_EQ(position(t), (Position {4, 0}));
    t.feed("\x1b[7;3H\x1b[83D");
    EXPECT_EQ(position(t), (Position {4, 79}));

    // With left and right margins the ring is the band between them.
    setLeftRightMargins(t, 10, 19);
    t.feed("\x1b[5;11H\b");
    EXPECT_EQ(position(t), (Position {9, 19}));
}

TEST(Cursor, ClampFullKeepsTheCursorOnTheScreen)
{
    TestTerminal t;
    t->activeScreen()->cursorRow = 40;
    t->activeScreen()->cursorColumn = -3;
    VT::cursorClampFull(*t);
    EXPECT_EQ(position(t), (Position {23, 0}));
    t->activeScreen()->lineAttributeView[23] = LineAttribute::doubleHeightTop;
    t->activeScreen()->cursorColumn = 79;
    VT::cursorClampFull(*t);
    EXPECT_EQ(t.cursorColumn(), 39);
}

TEST(Cursor, ScreenInitHomesAndResetsTheState)
{
    TestTerminal t;
    t.feed("\x1b[5;10r\x1b[7;7H\x1b[1;31m\x1b" "7");
    VT::screenInit(*t->activeScreen(), 24, 80);
    const Screen::State& screen = *t->activeScreen();
    EXPECT_EQ(position(t), (Position {0, 0}));
    EXPECT_EQ(screen.marginTop, 0);
    EXPECT_EQ(screen.marginBottom, 23);
    EXPECT_EQ(screen.marginRight, 79);
    EXPECT_TRUE(samePen(screen.pen, defaultPen));
    EXPECT_EQ(screen.hasSavedCursor, 0);
    EXPECT_EQ(screen.wrappedView.grid, t->grid.get());
}

TEST(Cursor, PositionReportAfterCup)
{
    TestTerminal t;
    t.feed("\x1b[5;10H\x1b[6n");
    EXPECT_EQ(t.replies(), "\x1b[5;10R");
}
