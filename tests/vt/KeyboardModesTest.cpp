/*
 * Feeds keyboard control sequences to a test terminal, then compares its key state and the replies
 * it sends back. Reading the replies also empties them, so a check sees just what came since the
 * previous read. Each test keeps one terminal from start to end, and later feeds build on the
 * state that earlier ones left, so reordering them changes the expected values.
 */
#include "vt/TestTerminal.h"

#include "vt/KeyboardModes.h"
#include "vt/Services.h"

#include <gtest/gtest.h>

#include <string>

namespace Halcyrune {
namespace {

using Testing::TestTerminal;

TEST(KeyModifierOptions, SetDefaultDisableAndQuery)
{
    TestTerminal t;
    t.feed("\x1b[>4;2m");
    EXPECT_EQ(t->keys.modifierKeyOptions[4], 2);
    // A value of 5 is refused for resource 4, which keeps its 2 instead of being clamped or reset.
    t.feed("\x1b[>4;5m");
    EXPECT_EQ(t->keys.modifierKeyOptions[4], 2);
    t.feed("\x1b[>4m");
    EXPECT_EQ(t->keys.modifierKeyOptions[4], 0);
    t.feed("\x1b[>4n");
    EXPECT_EQ(t->keys.modifierKeyOptions[4], 255);
    // The disabled state is stored as 255 but reported as 65535.
    t.feed("\x1b[?4m");
    EXPECT_EQ(t.replies(), "\x1b[>4;65535m");

    // Resource 0 ending at 15 also shows that the later sequence with an empty resource and value
    // 1 is not taken as resource 0.
    t.feed("\x1b[>0;15m\x1b[>6;4m\x1b[>5;1m\x1b[>9;1m\x1b[>;1m\x1b[>1;4m");
    EXPECT_EQ(t->keys.modifierKeyOptions[0], 15);
    EXPECT_EQ(t->keys.modifierKeyOptions[6], 4);
    EXPECT_EQ(t->keys.modifierKeyOptions[5], 0);
    EXPECT_EQ(t->keys.modifierKeyOptions[1], 2);
    // Just the end state is checked here, so the 2 does not tell what the first of the two
    // sequences did alone.
    t.feed("\x1b[>1;0m\x1b[>1;m");
    EXPECT_EQ(t->keys.modifierKeyOptions[1], 2);

    // Each parameter gets its own report. Unknown resource 9 reports 65535 as its value, and the
    // empty last one reports 65535 for both numbers.
    t.feed("\x1b[?0;5;9;m");
    EXPECT_EQ(t.replies(), "\x1b[>0;15m\x1b[>5;0m\x1b[>9;65535m\x1b[>65535;65535m");
    t.feed("\x1b[?m");
    EXPECT_EQ(t.replies(), "\x1b[>65535;65535m");

    // CSI > n disables the function keys; no parameters at all restores every initial value.
    t.feed("\x1b[>n");
    EXPECT_EQ(t->keys.modifierKeyOptions[2], 255);
    t.feed("\x1b[>m");
    for (int i = 0; i < VT::keyOptionCount; ++i)
        EXPECT_EQ(t->keys.modifierKeyOptions[i], VT::xtermKeyModifierInitialValues[i]) << i;
}

TEST(KeyFormatOptions, OnlyThreeResourcesTakeZeroOrOne)
{
    TestTerminal t;
    t.feed("\x1b[>4;1f\x1b[>6;1f\x1b[>7;2f\x1b[>2;1f");
    EXPECT_EQ(t->keys.keyFormatOptions[4], 1);
    EXPECT_EQ(t->keys.keyFormatOptions[6], 1);
    EXPECT_EQ(t->keys.keyFormatOptions[7], 0);
    EXPECT_EQ(t->keys.keyFormatOptions[2], 0);
    // An empty parameter means resource 0 here, unlike in the modifier query, where it is reported
    // as 65535.
    t.feed("\x1b[?4;;9g");
    EXPECT_EQ(t.replies(), "\x1b[>4;1f\x1b[>0;0f\x1b[>9;65535f");
    t.feed("\x1b[>g");
    EXPECT_EQ(t.replies(), "");
    t.feed("\x1b[>6f");
    EXPECT_EQ(t->keys.keyFormatOptions[6], 0);
    t.feed("\x1b[>f");
    EXPECT_EQ(t->keys.keyFormatOptions[4], 0);
}

TEST(KittyKeyboard, StackKeepsEightAndPopsToZero)
{
    TestTerminal t;
    // A push saves the current flags before setting the new ones, so nine pushes save 0 to 8, one
    // more than the stack holds.
    for (int flags = 1; flags <= 9; ++flags)
        t.feed("\x1b[>" + std::to_string(flags) + "u");
    EXPECT_EQ(t->keys.kittyKeyboardFlags[0], 9);
    EXPECT_EQ(t->keys.kittyKeyboardDepth[0], 8);
    // The oldest saved value (0) fell off; the stack now holds 1 to 8.
    EXPECT_EQ(t->keys.kittyKeyboardStack[0][0], 1);
    t.feed("\x1b[<u");
    EXPECT_EQ(t->keys.kittyKeyboardFlags[0], 8);
    // Seven values are left, 1 to 7. Popping more than that ends at 0, not at the oldest saved
    // value.
    t.feed("\x1b[<10u");
    EXPECT_EQ(t->keys.kittyKeyboardFlags[0], 0);
    EXPECT_EQ(t->keys.kittyKeyboardDepth[0], 0);
    t.feed("\x1b[<u");
    EXPECT_EQ(t->keys.kittyKeyboardFlags[0], 0);
}

TEST(KittyKeyboard, SetModesAndQuery)
{
    TestTerminal t;
    struct Case {
        const char* sequence;
        int flags;
    };
    // The cases run in order on one terminal. Mode 2 adds bits (5 and 2 give 7), mode 3 removes
    // them (7 without 1 gives 6), and modes 0 and 7 replace the flags. Just the low five bits are
    // kept: 63 becomes 31 and 34 becomes 2.
    const Case cases[] = {
        {"\x1b[=5u", 5},    {"\x1b[=2;2u", 7},  {"\x1b[=1;3u", 6},   {"\x1b[=9;7u", 9},
        {"\x1b[=63;0u", 31}, {"\x1b[=u", 0},    {"\x1b[>34u", 2},
    };
    for (const Case& c : cases) {
        t.feed(c.sequence);
        EXPECT_EQ(t->keys.kittyKeyboardFlags[0], c.flags) << c.sequence + 1;
    }
    t.feed("\x1b[?u");
    EXPECT_EQ(t.replies(), "\x1b[?2u");
}

TEST(KittyKeyboard, HooksReplaceTheBuiltInStack)
{
    // Static, so the lambdas can reach it without a capture; it is cleared because it outlives a
    // single run of the test.
    static std::string calls;
    calls.clear();
    VT::Services hooks = VT::inertServices();
    hooks.kittyKeyboardSetFlags = [](Terminal&, int flags, int mode) {
        calls += "set " + std::to_string(flags) + " " + std::to_string(mode) + ";";
    };
    hooks.kittyKeyboardPushFlags = [](Terminal&, int flags) { calls += "push " + std::to_string(flags) + ";"; };
    hooks.kittyKeyboardPopFlags = [](Terminal&, int count) { calls += "pop " + std::to_string(count) + ";"; };
    TestTerminal t {hooks};
    // The pushed 33 reaches the hook already masked to 1, and a pop without a count arrives as 1.
    t.feed("\x1b[=3;2u\x1b[>33u\x1b[<u");
    EXPECT_EQ(calls, "set 3 2;push 1;pop 1;");
    EXPECT_EQ(t->keys.kittyKeyboardFlags[0], 0);
}

TEST(ModifierKeyFunctions, NeedKeyPositionModeAndLevel)
{
    TestTerminal t;
    t.feed("\x1b[1;2+r");
    EXPECT_EQ(t->keys.modifierFunctionTwoKeys, 0x30);
    // The first pair was ignored above and takes effect now that private mode 81 is on.
    t.feed("\x1b[?81h\x1b[1;2;2;3;5;1+r");
    EXPECT_EQ(t->keys.modifierFunctionTwoKeys, 0x21);
    EXPECT_EQ(t->keys.modifierFunctionThreeKeys, 0x02);
    // Key 9 and function 4 skip their pairs; a missing function is the default.
    t.feed("\x1b[9;2;3;4;6+r");
    EXPECT_EQ(t->keys.modifierFunctionTwoKeys, 0x21);
    t.feed("\x1b[0;3+r");
    EXPECT_EQ(t->keys.modifierFunctionTwoKeys, 0);
    EXPECT_EQ(t->keys.modifierFunctionThreeKeys, 0xFF);
    t.feed("\x1b[0+r");
    EXPECT_EQ(t->keys.modifierFunctionTwoKeys, 0x30);
    EXPECT_EQ(t->keys.modifierFunctionThreeKeys, 0);
    // Mode 81 is still on, so the lowered level alone makes the next sequence have no effect.
    t->operatingLevel = 63;
    t.feed("\x1b[1;2+r");
    EXPECT_EQ(t->keys.modifierFunctionTwoKeys, 0x30);
}

TEST(ModifierKeyFunctions, KeyTypeReport)
{
    TestTerminal t;
    t.feed("\x1b[,u\x1b[90,u\x1b[91,u");
    EXPECT_EQ(t.replies(), "\x1b[0;0,v\x1b[90;0,v\x1b[91;1,v");
}

} // namespace
} // namespace Halcyrune
