/*
 * Drives a default test terminal with escape sequences that set presentation state and position
 * strings, then reads that state back directly. Accepted sequences are followed by rejected ones,
 * so a stale value proves that the rejected one changed nothing.
 */
#include <gtest/gtest.h>

#include "vt/TestTerminal.h"

using namespace Halcyrune;
using namespace Halcyrune::Testing;

TEST(Presentation, ImplicitMovementLineHomeAndLimit)
{
    TestTerminal t;
    t.feed("\x1b[1^");
    EXPECT_EQ(t->reversedImplicitMovement, 1);
    t.feed("\x1b[2^\x1b[0;1^");
    EXPECT_EQ(t->reversedImplicitMovement, 1);
    t.feed("\x1b[^");
    EXPECT_EQ(t->reversedImplicitMovement, 0);

    // The parameter counts from 1 and the stored home from 0, so 10 becomes 9; 81 lies beyond the
    // 80 columns and is ignored, as is 0. The limit below is stored as given.
    t.feed("\x1b[10 U");
    EXPECT_EQ(t->lineHome, 9);
    t.feed("\x1b[81 U\x1b[0 U");
    EXPECT_EQ(t->lineHome, 9);
    t.feed("\x1b[40 V");
    EXPECT_EQ(t->lineLimit, 40);
    t.feed("\x1b[81 V\x1b[ V\x1b[30;31 V");
    EXPECT_EQ(t->lineLimit, 40);
}

TEST(Presentation, DirectionsHomeTheCursorWhateverTheOriginMode)
{
    TestTerminal t;
    t.feed("\x1b[5;20r");
    t->originMode = 1;
    for (const char* ignored : {"\x1b[5;9H\x1b[0;3 S", "\x1b[5;9H\x1b[8;1 S", "\x1b[5;9H\x1b[1 S"}) {
        // Skips the six-byte cursor move and the next ESC [, so a failure prints only the sequence
        // under test.
        t.feed(ignored);
        EXPECT_EQ(t.cursorRow(), 8) << ignored + 8;
    }
    t.feed("\x1b[5;9H\x1b[7;2 S");
    EXPECT_EQ(t.cursorRow(), 0);
    EXPECT_EQ(t.cursorColumn(), 0);
}

TEST(Presentation, RequestTerminalParameters)
{
    TestTerminal t;
    t.feed("\x1b[x\x1b[1x\x1b[2x\x1b[0;0x");
    EXPECT_EQ(t.replies(), "\x1b[2;1;1;128;128;1;0x\x1b[3;1;1;128;128;1;0x");
}

TEST(Presentation, StringPositioning)
{
    struct Case {
        const char* bytes;
        const char* text;
        int column;
        int pendingWrap;
    };
    // Flush to the limit, three letters take columns 77 to 79, which leaves a pending wrap;
    // centring gives (80 - 3) / 2 = 38 blanks.
    const std::string flushLimit = std::string(77, ' ') + "abc";
    const std::string afterOthers = "xy" + std::string(75, ' ') + "abc";
    const Case cases[] = {
        {"\x1b[1;1fabc\x1b[4 H", flushLimit.c_str(), 79, 1},
        {"\x1b[1;1fabc\x1b[2 H", "                                      abc", 41, 0},
        {"\x1b[10 U\x1b[1;1fabc\x1b[ H", "         abc", 12, 0},
        {"\x1b[20 V\x1b[1;1fabc\x1b[4 H", "                 abc", 20, 0},
        // The string has no room between the line home and the line limit: nothing moves.
        {"\x1b[5 U\x1b[10 V\x1b[1;1fabcdefgh\x1b[4 H", "abcdefgh", 8, 0},
        {"\x1b[1;1fabc\x1b[1 H", "abc", 3, 0},
        {"\x1b[1;1fabc\x1b[7 H", "abc", 3, 0},
        {"\x1b[1;1fabc\x1b[4;4 H", "abc", 3, 0},
        // Only what was written since the string began moves.
        {"xy\x1b[1;4fabc\x1b[4 H", afterOthers.c_str(), 79, 1},
    };
    for (const Case& c : cases) {
        TestTerminal t;
        t.feed(c.bytes);
        EXPECT_EQ(t.rowText(0), c.text) << c.bytes;
        EXPECT_EQ(t.cursorColumn(), c.column) << c.bytes;
        EXPECT_EQ(t->activeScreen()->pendingWrap, c.pendingWrap) << c.bytes;
    }
    TestTerminal t;
    t.feed("\x1b[1;1fabc\x1b[4 H");
    EXPECT_EQ(t->stringStartColumn, 80);
    t.feed("\x1b[2;1fab\x1b[1 H");
    // Even an alignment that moves nothing starts a new string at the cursor, here column 2.
    EXPECT_EQ(t->stringStartColumn, 2);
}
