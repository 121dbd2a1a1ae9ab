#include <gtest/gtest.h>

#include "vt/TestTerminal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Halcyrune;
using namespace Halcyrune::Testing;

TEST(Controls, CursorControls)
{
    struct Case {
        const char* name;
        const char* input;
        int row;
        int column;
    };
    const Case cases[] = {
        {"BS moves left", "abc\b", 0, 2},
        {"BS stops at column 0", "\b\b", 0, 0},
        {"BS clears the pending wrap", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\b", 0, 78},
        {"CR returns", "abc\r", 0, 0},
        {"LF keeps the column", "abc\n", 1, 3},
        {"VT and FF are line feeds", "a\x0b\x0c", 2, 1},
    };
    for (const Case& c : cases) {
        TestTerminal t;
        t.feed(c.input);
        EXPECT_EQ(t.cursorRow(), c.row) << c.name;
        EXPECT_EQ(t.cursorColumn(), c.column) << c.name;
        EXPECT_FALSE(t.cursor().pendingWrap) << c.name;
        EXPECT_EQ(t->lastGraphicKind, RepeatKind::control) << c.name;
    }
}

TEST(Controls, NewLineModeReturnsTheColumn)
{
    TestTerminal t;
    t->newLineMode = 1;
    t.feed("abc\ndef");
    EXPECT_EQ(t.rowText(1), "def");
}

TEST(Controls, LineFeedAtTheBottomMarginScrollsTheRegion)
{
    TestTerminal t(4, 10);
    t.feed("a\r\nb\r\nc\r\nd\ne");
    EXPECT_EQ(t.rowText(0), "b");
    EXPECT_EQ(t.rowText(2), "d");
    EXPECT_EQ(t.rowText(3), " e");
    EXPECT_EQ(t->scrollbackCount, 1);

    // Below the region the cursor stops at the last row.
    Screen::State& screen = *t->activeScreen();
    screen.marginBottom = 1;
    screen.cursorRow = 2;
    t.feed("\n\n\n");
    EXPECT_EQ(t.cursorRow(), 3);
    EXPECT_EQ(t.rowText(0), "b");
}

TEST(Controls, EightBitIndexNextLineAndReverseIndex)
{
    TestTerminal t(4, 10);
    t.feed("\x1b%@");
    t.feed("ab\x84" "c\x85" "d");
    EXPECT_EQ(t.rowText(0), "ab");
    EXPECT_EQ(t.rowText(1), "  c");
    EXPECT_EQ(t.rowText(2), "d");
    t.feed("\x8d\x8d\x8d" "e");
    EXPECT_EQ(t.cursorRow(), 0);
    EXPECT_EQ(t.rowText(0), " e");
    EXPECT_EQ(t.rowText(1), "ab");
    EXPECT_EQ(t->stringStartColumn, 1);
}

TEST(Controls, BellRingsAndIsRepeatable)
{
    TestTerminal t;
    t.feed("\x07");
    EXPECT_EQ(t.bells(), 1);
    EXPECT_EQ(t->lastGraphicKind, RepeatKind::control);
    EXPECT_EQ(t->lastControlByte, 0x07);
}

TEST(Controls, EnquirySendsTheAnswerback)
{
    TestTerminal t;
    t.feed("\x05");
    EXPECT_EQ(t.replies(), "");
    ASSERT_TRUE(t->answerbackText.tryAssign("vt100"));
    t.feed("\x05");
    EXPECT_EQ(t.replies(), "vt100");
}

TEST(Controls, SubstitutePrintsItsSymbolAndEndsTheSequence)
{
    TestTerminal t;
    t.feed("a\x1a" "b\x1b[1\x1a" "c");
    EXPECT_EQ(t.rowText(0), "a" + utf8(U"\u2426") + "b" + utf8(U"\u2426") + "c");
    EXPECT_EQ(t->parser.parserState, VT::Parser::State::Ground);

    TestTerminal vt100;
    vt100->operatingLevel = '=';
    vt100.feed("\x1a");
    EXPECT_EQ(vt100.cell(0, 0).codePoint, 0x2592u);
}

TEST(Controls, ScreenAlignmentFillsWithE)
{
    TestTerminal t(4, 6);
    Screen::State& screen = *t->activeScreen();
    t.feed("\x1b[1mabc");
    screen.marginTop = 1;
    screen.marginBottom = 2;
    t->leftRightMarginMode = 1;
    screen.marginLeft = 2;
    t->originMode = 1;
    screen.wrappedView[0] = true;
    screen.lineAttributeView[3] = LineAttribute::doubleWidth;
    t.feed("\x1b#8");
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(t.rowText(row), "EEEEEE") << row;
        EXPECT_FALSE(screen.wrappedView[row]) << row;
        EXPECT_EQ(LineAttribute(screen.lineAttributeView[row]), LineAttribute::single) << row;
    }
    EXPECT_TRUE(t.cell(0, 0).pen.flags.isEmpty());
    EXPECT_EQ(t.cursorRow(), 0);
    EXPECT_EQ(t.cursorColumn(), 0);
    EXPECT_EQ(screen.marginTop, 0);
    EXPECT_EQ(screen.marginBottom, 3);
    EXPECT_EQ(screen.marginLeft, 0);
    EXPECT_EQ(screen.marginRight, 5);
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::DECOM));
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::DECLRMM));
    EXPECT_TRUE(screen.pen.flags.isEmpty());
    EXPECT_EQ(t->lastGraphicKind, RepeatKind::escape);
}

TEST(Controls, DoubleWidthLineKeepsTheLeftHalf)
{
    TestTerminal t(3, 10);
    t.feed("0123456789" "\x1b#6");
    const Screen::State& screen = *t->activeScreen();
    EXPECT_EQ(LineAttribute(screen.lineAttributeView[0]), LineAttribute::doubleWidth);
    EXPECT_EQ(t.rowText(0), "01234");
    EXPECT_EQ(t.cursorColumn(), 4);
    EXPECT_EQ(screen.pendingWrap, 0);

    t.feed("\r\n" "\x1b#3" "\r\n" "\x1b#4" "\x1b#5");
    EXPECT_EQ(LineAttribute(screen.lineAttributeView[1]), LineAttribute::doubleHeightTop);
    EXPECT_EQ(LineAttribute(screen.lineAttributeView[2]), LineAttribute::single);

    // Printing on a double-width row wraps at its half.
    t.feed("\x1b#6" "abcdefg");
    EXPECT_EQ(t.rowText(2), "fg");
}

TEST(Controls, EscapeSpaceSwitchesReplyControls)
{
    TestTerminal t;
    t.feed("\x1b G");
    EXPECT_EQ(t->replies.eightBitControls, 1);
    t.feed("\x1b L");
    EXPECT_EQ(t->replies.eightBitControls, 1);
    t.feed("\x1b F");
    EXPECT_EQ(t->replies.eightBitControls, 0);
}

TEST(Controls, EscapePercentSelectsTheInputCoding)
{
    StringDispatchLog dispatched;
    TestTerminal t {dispatched.services()};
    t.feed("\x1b%@" "\xe9" "\x1b]0;a\x9c");
    EXPECT_EQ(t.rowText(0), utf8(U"\u00e9"));
    ASSERT_EQ(dispatched.entries().size(), 1u);
    EXPECT_EQ(dispatched.entries()[0], "osc 0;a");
    t.feed("\x1b%G" "\xc3\xa9");
    EXPECT_EQ(t.rowText(0), utf8(U"\u00e9\u00e9"));
}

TEST(Controls, AutoPrintWritesTheRowsLeft)
{
    char* printed = nullptr;
    std::size_t size = 0;
    {
        TestTerminal t;
        t->printSink = open_memstream(&printed, &size);
        ASSERT_NE(t->printSink, nullptr);
        t->autoPrintMode = 1;
        t.feed("ab  " + utf8(U"\u4E2D") + "\r\n\r\nx");
        std::fflush(t->printSink);
        EXPECT_EQ(std::string(printed, size), "ab  " + utf8(U"\u4E2D") + "\n\n");
    }
    std::free(printed);
}
