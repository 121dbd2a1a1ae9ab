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
