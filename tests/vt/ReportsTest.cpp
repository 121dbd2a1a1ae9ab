/*
 * Feeds queries to a terminal and compares the exact bytes it answers, from device attributes to
 * colour scheme and sound status. Tables of independent queries go through expectReplies, which
 * builds a terminal per row; the other tests keep one terminal and may write its fields directly
 * or call the VT report functions. Reading the replies also empties them, so an expectation covers
 * just what was sent since the previous read, and an empty string proves silence.
 */
#include <gtest/gtest.h>

#include "vt/ReplyCases.h"
#include "vt/TestTerminal.h"

#include "platform/Context.h"
#include "vt/Reports.h"
#include "vt/Services.h"

#include <string>

using namespace Halcyrune;
using Halcyrune::Testing::TestTerminal;

// The operating level chosen by the setup decides the answer. The primary reply opens with that
// level, except that level 61 gets the short ?1;2 form, while the first number of the secondary
// reply falls through 64, 41, 24, 1 and 0 for levels 65 down to 61. An omitted parameter counts as
// 0; the nonzero ones tried here get no answer.
TEST(Reports, Identification)
{
    expectReplies({
        {"", "\x1b[c", "\x1b[?65;1;2;4;6;7;8;9;15;16;17;18;21;22;28;29c"},
        {"", "\x1b[0c", "\x1b[?65;1;2;4;6;7;8;9;15;16;17;18;21;22;28;29c"},
        {"", "\x1bZ", "\x1b[?65;1;2;4;6;7;8;9;15;16;17;18;21;22;28;29c"},
        {"\x1b[64;1\"p", "\x1b[c", "\x1b[?64;1;2;4;6;7;8;9;15;16;17;18;21;22;28;29c"},
        {"\x1b[61\"p", "\x1b[c", "\x1b[?1;2c"},
        {"", "\x1b[1c", ""},
        {"", "\x1b[>c", "\x1b[>64;387;0c"},
        {"", "\x1b[>0c", "\x1b[>64;387;0c"},
        {"\x1b[64;1\"p", "\x1b[>c", "\x1b[>41;387;0c"},
        {"\x1b[63;1\"p", "\x1b[>c", "\x1b[>24;387;0c"},
        {"\x1b[62;1\"p", "\x1b[>c", "\x1b[>1;387;0c"},
        {"\x1b[61\"p", "\x1b[>c", "\x1b[>0;387;0c"},
        {"", "\x1b[>1c", ""},
        {"", "\x1b[=c", "\x1bP!|48414C43\x1b\\"},
        {"", "\x1b[=2c", ""},
        {"", "\x1b[>q", "\x1bP>|Halcyrune(0.3.2)\x1b\\"},
        {"", "\x1b[>0q", "\x1bP>|Halcyrune(0.3.2)\x1b\\"},
        {"", "\x1b[>1q", ""},
    });
}

TEST(Reports, DeviceStatus)
{
    // The 7 in ?63;7 comes back at the head of the checksum reply, and without it the reply
    // carries 0. A missing or unsupported code, such as 7 or ?1, is met with silence, not with an
    // error reply.
    expectReplies({
        {"", "\x1b[5n", "\x1b[0n"},
        {"", "\x1b[n", ""},
        {"", "\x1b[7n", ""},
        {"", "\x1b[?5n", "\x1b[?0n"},
        {"", "\x1b[?15n", "\x1b[?13n"},
        {"", "\x1b[?25n", "\x1b[?20n"},
        {"", "\x1b[?26n", "\x1b[?27;1;0;0n"},
        {"", "\x1b[?55n", "\x1b[?50n"},
        {"", "\x1b[?56n", "\x1b[?57;1n"},
        {"", "\x1b[?62n", "\x1b[0*{"},
        {"", "\x1b[?63;7n", "\x1bP7!~0000\x1b\\"},
        {"", "\x1b[?63n", "\x1bP0!~0000\x1b\\"},
        {"", "\x1b[?75n", "\x1b[?70n"},
        {"", "\x1b[?85n", "\x1b[?83n"},
        {"", "\x1b[?996n", "\x1b[?997;1n"},
        {"", "\x1b[?7410n", "\x1b[?7410;0;0;0n"},
        {"", "\x1b[?7411;3n", "\x1b[?7411;3;0n"},
        {"", "\x1b[?1n", ""},
    });
}

TEST(Reports, EightBitControlsAnswerInC1Form)
{
    TestTerminal t;
    t.feed("\x1b G\x1b[5n");
    // The 0 and n are spelled as escapes because a hex escape takes in every hex digit that
    // follows, so a plain 0 would become part of \x9b. Splitting the literal, as done further
    // down, has the same effect.
    EXPECT_EQ(t.replies(), "\x9b\x30\x6e");
    t.feed("\x1b[>q");
    EXPECT_EQ(t.replies(), "\x90>|Halcyrune(0.3.2)\x9c");
    t.feed("\x1b F\x1b[5n");
    EXPECT_EQ(t.replies(), "\x1b[0n");
    // DECSCL above the VT100 level selects 8-bit replies unless asked for 7-bit.
    t.feed("\x1b[62\"p\x1b[5n");
    EXPECT_EQ(t.replies(), "\x9b" "0n");
    t.feed("\x1b[62;1\"p\x1b[5n");
    EXPECT_EQ(t.replies(), "\x1b[0n");
}

TEST(Reports, CursorPositionIsRelativeToTheMarginsUnderOriginMode)
{
    TestTerminal t;
    Screen::State& screen = *t->activeScreen();
    // Stored positions count from 0 and reports from 1, so 4 and 9 come out as 5;10. The private
    // form adds the page, 1.
    screen.cursorRow = 4;
    screen.cursorColumn = 9;
    t.feed("\x1b[6n\x1b[?6n");
    EXPECT_EQ(t.replies(), "\x1b[5;10R\x1b[?5;10;1R");

    // Margins 5-20, origin mode, the cursor on the top margin.
    screen.marginTop = 4;
    screen.marginBottom = 19;
    t->originMode = 1;
    t.feed("\x1b[6n\x1b[?6n");
    EXPECT_EQ(t.replies(), "\x1b[1;10R\x1b[?1;10;1R");

    screen.marginLeft = 3;
    screen.marginRight = 40;
    t.feed("\x1b[6n");
    EXPECT_EQ(t.replies(), "\x1b[1;10R"); // columns stay absolute without DECLRMM
    // The column is now counted from the left margin: 9 - 3 + 1 = 7.
    t->leftRightMarginMode = 1;
    t.feed("\x1b[6n");
    EXPECT_EQ(t.replies(), "\x1b[1;7R");

    // A cursor above the margin (moved there before origin mode) still reports at least 1.
    screen.cursorRow = 1;
    screen.cursorColumn = 0;
    // Both differences are negative here, 1 - 4 + 1 = -2 for the row and 0 - 3 + 1 = -2 for the
    // column, and are raised to 1.
    t.feed("\x1b[6n");
    EXPECT_EQ(t.replies(), "\x1b[1;1R");
}

TEST(Reports, OtherQueries)
{
    // In the graphics queries ending in S, the second number of the reply is a status: 0 comes
    // with the value, 1 answers the unsupported item 3, 2 a bad action and 3 the refused action 3.
    // A request without exactly three parameters is dropped without a status.
    expectReplies({
        {"", "\x1b[\"v", "\x1b[24;80;1;1;1\"w"},
        {"\x1b[62;1\"p", "\x1b[\"v", ""},
        {"", "\x1b[&u", "\x1bP1!uA\x1b\\"},
        {"", "\x1b[?1;1;0S", "\x1b[?1;0;256S"},
        {"", "\x1b[?1;5;0S", "\x1b[?1;2S"},
        {"", "\x1b[?2;1;0S", "\x1b[?2;0;1000;1000S"},
        {"", "\x1b[?2;4;0S", "\x1b[?2;0;1000;1000S"},
        {"", "\x1b[?2;3;0S", "\x1b[?2;3S"},
        {"", "\x1b[?2;9;0S", "\x1b[?2;2S"},
        {"", "\x1b[?3;1;0S", "\x1b[?3;1S"},
        {"", "\x1b[?2;1S", ""},
        {"", "\x1b[?2;1;0;0S", ""},
    });

    TestTerminal t;
    t->userPreferredSupplemental = VT::SupplementalSet::decSupplemental;
    t.feed("\x1b[&u");
    EXPECT_EQ(t.replies(), "\x1bP0!u%5\x1b\\");
}

TEST(Reports, SecureResetResetsAndConfirms)
{
    TestTerminal t;
    t.feed("\x1b[61\"p");
    // 16384 is refused outright: neither the reset nor the confirmation happens, so the level
    // stays 61.
    t.feed("\x1b[16384+p");
    EXPECT_EQ(t->operatingLevel, 61);
    EXPECT_EQ(t.replies(), "");

    t->windowFacts.cellPixelSize = {9, 18}; // published geometry outlives the reset
    t.feed("\x1b[7+p");
    // 'A' has the value 65, the level a fresh terminal reports.
    EXPECT_EQ(t->operatingLevel, 'A');
    EXPECT_EQ(t.replies(), "\x1b[7*q");
    EXPECT_EQ(t->windowFacts.cellPixelSize.height, 18);

    // Without a parameter the reset still takes place but nothing is confirmed.
    t.feed("\x1b[61\"p\x1b[+p");
    EXPECT_EQ(t->operatingLevel, 'A');
    EXPECT_EQ(t.replies(), "");
}

TEST(Reports, DECST8CSetsATabStopEveryEightColumns)
{
    TestTerminal t(24, 100);
    t->tabStops.reset();
    t->tabStops.set(3);
    // Column 200 lies beyond the 100 columns of this terminal; its stop must be cleared along with
    // the one at 3, which is why the loop below runs past the right edge.
    t->tabStops.set(200);
    t.feed("\x1b[?5;1W");
    EXPECT_TRUE(t->tabStops.test(3)); // two parameters: ignored
    t.feed("\x1b[?5W");
    for (int column = 0; column < 1024; ++column)
        EXPECT_EQ(t->tabStops.test(static_cast<std::size_t>(column)), column > 0 && column < 100 && column % 8 == 0)
            << column;
}

TEST(Reports, SoundStatusComesFromThePlatformAndTheSampleStore)
{
    VT::Services withSamples = VT::inertServices();
    // Bit 30 is set on purpose outside the range that is reported: the reply carries 5, the two
    // low bits alone.
    withSamples.soundSampleSlots = [](Terminal&) -> std::uint32_t { return 0b101u | (1u << 30); };
    withSamples.soundSampleSlotOf = [](Terminal&, std::uint16_t id) { return id == 9 ? 2 : -1; };
    TestTerminal t {withSamples};
    // The last number is the slot plus one, so slot 2 gives 3 and the -1 of an unknown sample
    // gives 0. A missing id is looked up as 0.
    t.feed("\x1b[?7410n\x1b[?7411;9n\x1b[?7411;8n\x1b[?7411n");
    EXPECT_EQ(t.replies(), "\x1b[?7410;0;0;5n\x1b[?7411;9;3n\x1b[?7411;8;0n\x1b[?7411;0;0n");
}

TEST(Reports, ColorSchemeFollowsTheDefaultBackground)
{
    TestTerminal t;
    t->palette.defaultBackground = {0xffff, 0xffff, 0xffff};
    VT::reportColorScheme(*t);
    // 3r + 6g + b just below and at the threshold.
    t->palette.defaultBackground = {0, 0xd555, 1};
    VT::reportColorScheme(*t);
    // 6 * 54613 + 2 = 327680 is the first sum to count as light (2); with a blue of 1 the sum is
    // 327679 and still dark (1).
    t->palette.defaultBackground = {0, 0xd555, 2};
    VT::reportColorScheme(*t);
    EXPECT_EQ(t.replies(), "\x1b[?997;2n\x1b[?997;1n\x1b[?997;2n");
}

TEST(Reports, ParameterReportsAndAnnouncements)
{
    TestTerminal t;
    VT::respondCSIParameter(*t, "?", 4, 2, 'u');
    // A negative first value is printed as it is, while -1 as the second leaves that parameter
    // out.
    VT::respondCSIParameter(*t, nullptr, -3, -1, 'm');
    VT::respondCSIParameter(*t, std::string(95, 'x').c_str(), 1, 1, 'm'); // does not fit: dropped
    EXPECT_EQ(t.replies(), "\x1b[?4;2u\x1b[-3m");

    // In-band resize only while mode 2048 is on.
    t->windowFacts.cellPixelSize = {9, 18};
    VT::emitInBandResize(*t);
    EXPECT_EQ(t.replies(), "");
    t->inBandResizeReports = 1;
    // The pixel sizes follow the cells, height first: 24 * 18 = 432 and 80 * 9 = 720.
    VT::emitInBandResize(*t);
    EXPECT_EQ(t.replies(), "\x1b[48;24;80;432;720t");

    // The ambiguous width is announced before parsing, once per change, while mode 7700 is on.
    t->announceAmbiguousWidth = 1;
    t.feed("a");
    t.feed("b");
    EXPECT_EQ(t.replies(), "\x1b[1W");
    t->ambiguousWidth = 2;
    t.feed("c");
    EXPECT_EQ(t.replies(), "\x1b[2W");
}

TEST(Reports, RefusedCapabilitiesAnswerNothing)
{
    Testing::ScriptedPolicy policy;
    policy.set(Capability::reportIdentity, CapabilityDecision::deny);
    // A decision of ask also yields no reply, just like deny. The 5n at the end is still answered,
    // as neither setting covers it.
    policy.set(Capability::reportPresentation, CapabilityDecision::ask);
    TestTerminal t;
    installClient(*t, &policy);
    t.feed("\x1b[c\x1b[>c\x1b[=c\x1b[>q\x1b[6n\x1b[?6n\x1b[5n");
    EXPECT_EQ(t.replies(), "\x1b[0n");
}
