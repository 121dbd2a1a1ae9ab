/*
 * Drives the font commands OSC 50, 7770 and 7777 through the dispatcher and checks what comes of
 * them: calls on the window client, cursor style changes, query replies or queued operations. With
 * a window client in place a request is heard at once; without one it waits in
 * fontRequests.pending. Point size parsing is called directly, without a terminal.
 */
#include <gtest/gtest.h>

#include "OSCTerminal.h"

#include "osc/FontRequests.h"

namespace Halcyrune::Testing {
namespace {

// The window client's record of the font calls the text made; "" when it made none.
std::string windowCall(const char* text, std::uint8_t cursorStyle = 0)
{
    OSCTerminal terminal;
    terminal->cursorStyle = cursorStyle;
    // Cleared so that nothing logged before the feed can count as a call.
    terminal.log.clear();
    terminal.feed(std::string("\x1b]") + text + "\x1b\\");
    // Matching events are joined with no separator, so an unexpected second call makes the
    // comparison fail.
    std::string calls;
    for (const std::string& event : terminal.log)
        if (event.starts_with("window.font") || event.starts_with("window.reset"))
            calls += event;
    return calls;
}

// The two numbers after the face are an absolute size and a relative step. A sign after 50;# or
// 7770; makes a step, so #14 gives 14 and 0 while #-1.5 gives 0 and -1.5. In the Mono:size= form a
// negative or unreadable size becomes 0 and the face is still asked for. An empty 7770 resets the
// size, and a zero or malformed one calls nothing.
TEST(FontRequests, OscFiftyAsksTheWindowForFacesAndSizes)
{
    const struct {
        const char* text;
        const char* call;
    } cases[] = {
        {"50;#+2", "window.font  0.000000 2.000000"},
        {"50;#-1.5", "window.font  0.000000 -1.500000"},
        {"50;#14", "window.font  14.000000 0.000000"},
        {"50;#", ""},
        {"50;#pt", ""},
        {"50;Mono:size=13", "window.font Mono 13.000000 0.000000"},
        {"50;Mono:size=-3", "window.font Mono 0.000000 0.000000"},
        {"50;Mono:size=big", "window.font Mono 0.000000 0.000000"},
        {"50;DejaVu Sans Mono", "window.font DejaVu Sans Mono 0.000000 0.000000"},
        {"7770;+1.5", "window.font  0.000000 1.500000"},
        {"7770;-2", "window.font  0.000000 -2.000000"},
        {"7777;13.5", "window.font  13.500000 0.000000"},
        {"7770;", "window.resetFontSize"},
        {"7770;0", ""},
        {"7770;+0", ""},
        {"7770;.5", ""},
        {"7770;1.2.3", ""},
        {"7770;12345678901234567", ""},
        {"7770;+", ""},
        {"7770;?x", ""},
    };
    for (const auto& test : cases)
        EXPECT_EQ(windowCall(test.text), test.call) << test.text;
}

// Odd styles blink and even ones are steady, and the new shape keeps that parity: CursorShape=1
// turns 1 into 5 and 2 into 6, and a start of 0 counts as even and gives 2. Shapes past 2 change
// nothing, and 10 is not read as 1 with a stray digit.
TEST(FontRequests, OscFiftySwitchesTheCursorShapeKeepingTheBlink)
{
    const struct {
        const char* text;
        std::uint8_t before;
        std::uint8_t after;
    } cases[] = {
        {"50;CursorShape=1", 1, 5},
        {"50;CursorShape=1", 2, 6},
        {"50;CursorShape=0", 0, 2},
        {"50;CursorShape=2", 3, 3},
        {"50;CursorShape=3", 1, 1},
        {"50;CursorShape=10", 1, 1},
    };
    for (const auto& test : cases) {
        OSCTerminal terminal;
        terminal->cursorStyle = test.before;
        terminal.feed(std::string("\x1b]") + test.text + "\x1b\\");
        EXPECT_EQ(terminal->cursorStyle, test.after) << test.text << " from " << int(test.before);
    }
}

TEST(FontRequests, QueriesAnswerWhatIsInEffectWithTheRequestsTerminator)
{
    OSCTerminal terminal;
    terminal.feed("\x1b]7770;?\x1b\\\x1b]50;?\x1b\\");
    EXPECT_EQ(terminal.replies(), "\x1b]50;\x1b\\") << "no size in effect: 7770 stays unanswered";

    // Until faceInEffect is filled in, the query answers with the face last requested.
    terminal.feed("\x1b]50;Mono\x07\x1b]50;?\x07");
    EXPECT_EQ(terminal.replies(), "\x1b]50;Mono\x07");

    // Once set, the face in effect wins over the requested Mono. The control characters in it,
    // 0x01 and the two-byte U+0085, are left out of the reply, where they could disturb the
    // control string.
    terminal->fontRequests.faceInEffect = "Noto\x01Sans\xc2\x85 Mono";
    terminal->fontRequests.sizeInEffect = 10.5;
    terminal.feed("\x1b]50;?\x1b\\\x1b]7770;?\x1b\\\x1b]7777;?\x07");
    EXPECT_EQ(terminal.replies(), "\x1b]50;NotoSans Mono\x1b\\\x1b]7770;10.5\x1b\\\x1b]7777;10.5\x07");
}

TEST(FontRequests, PointSizesAreReadUpToTheFirstOtherCharacter)
{
    const struct {
        const char* text;
        bool read;
        double value;
    } cases[] = {
        {"12pt", true, 12}, {"+.5", true, 0.5}, {"-3.25", true, -3.25}, {"007", true, 7},
        {"-", false, 0},    {".", false, 0},    {"", false, 0},         {"pt", false, 0},
        {"1.5.5", true, 1.5},
    };
    for (const auto& test : cases) {
        double value = 0;
        EXPECT_EQ(OSC::readPointSize(test.text, value), test.read) << test.text;
        if (test.read) {
            EXPECT_DOUBLE_EQ(value, test.value) << test.text;
        }
    }
    // Forty nines are nearly 1e40, far past a 64-bit integer, so the digits must neither wrap nor
    // be clamped on the way to a double.
    double huge = 0;
    EXPECT_TRUE(OSC::readPointSize(std::string(40, '9'), huge));
    EXPECT_GT(huge, 9e39);
}

TEST(FontRequests, WithoutAWindowEightWaitAndAHardResetKeepsThem)
{
    OSCTerminal terminal;
    installClient(*terminal, static_cast<WindowClient*>(nullptr));
    for (int index = 0; index < 8; ++index)
        terminal.feed("\x1b]7770;+1\x1b\\");
    ASSERT_EQ(terminal->fontRequests.pending.size(), 8u);
    EXPECT_TRUE(terminal->fontRequestsPending);
    // Lowered by hand, so that the next check can tell whether a refused request raises it again.
    terminal->fontRequestsPending = false;
    terminal.feed("\x1b]50;Mono\x1b\\\x1b]7770;\x1b\\");
    EXPECT_EQ(terminal->fontRequests.pending.size(), 8u);
    EXPECT_FALSE(terminal->fontRequestsPending) << "a refused request raises nothing";
    EXPECT_TRUE(terminal->oscFontName.empty());

    // Frees one place. The request that takes it is the ninth accepted and carries sequence 9, so
    // the two refused ones used up no number.
    terminal->fontRequests.pending.pop_back();
    terminal.feed("\x1b]50;Mono:size=9\x1b\\");
    EXPECT_TRUE(terminal->fontRequestsPending);
    const OSC::FontRequestQueue::Operation& last = terminal->fontRequests.pending.back();
    EXPECT_EQ(last.face, "Mono");
    EXPECT_EQ(last.size, 9);
    EXPECT_EQ(last.sequence, 9u);
    EXPECT_EQ(terminal->fontRequests.nameSequence, 9u);

    // The literal is split because c is a hex digit and would otherwise become part of the \x1b
    // escape.
    terminal.feed("\x1b" "c");
    EXPECT_EQ(terminal->fontRequests.pending.size(), 8u);
    EXPECT_EQ(terminal->oscFontName.view(), "Mono");
    EXPECT_TRUE(terminal->fontRequestsPending);
}

} // namespace
} // namespace Halcyrune::Testing
