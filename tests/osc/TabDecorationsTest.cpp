/*
 * Checks the tab's status indicator and text (OSC 21337), its colour (OSC 6) and its badge, with
 * repeated, malformed and clearing input. The three share statusGeneration, which advances when a
 * shown value changes and stands still otherwise, so the tests count its steps from a baseline.
 * Colours are read back with alpha in the highest byte, then blue, green and red. The badge test
 * passes base64 straight to its handler, while the others go through the terminal.
 */
#include <gtest/gtest.h>

#include "osc/OSCString.h"
#include "osc/OSCTerminal.h"
#include "osc/TabStatus.h"

#include <optional>
#include <string>

using namespace Halcyrune;
using Halcyrune::Testing::EventLog;
using Halcyrune::Testing::OSCTerminal;

namespace {

// Indicator and text are set together by one command. Red ends up in the lowest byte, so #102030
// reads back as 0xFF302010.
TEST(TabStatus, IndicatorAndText)
{
    OSCTerminal t;
    const std::uint32_t generation = t->statusGeneration;
    t.feed(osc("21337;indicator=#00ff00;status=Building"));
    EXPECT_EQ(tabStatusColor(&*t), std::optional<std::uint32_t>(0xFF00FF00));
    EXPECT_EQ(tabStatusText(&*t), "Building");
    EXPECT_EQ(t->statusGeneration, generation + 1);
    EXPECT_EQ(t.log, (EventLog {"window.invalidate"}));

    t.log.clear();
    // The values are compared after parsing, so different letter case in the colour is no change:
    // the counter stays and no redraw is requested.
    t.feed(osc("21337;indicator=#00FF00;status=Building")); // the same again
    EXPECT_EQ(t->statusGeneration, generation + 1);
    EXPECT_TRUE(t.log.empty());

    // A status without an indicator, a colour of five digits and a colour name each make the whole
    // command ineffective, so the text is not taken either.
    for (const char* unchanged : {"21337;status=Other", "21337;indicator=#00ff0", "21337;indicator=red;status=x"})
        t.feed(osc(unchanged));
    EXPECT_EQ(tabStatusText(&*t), "Building");
    EXPECT_EQ(t->statusGeneration, generation + 1);

    // On the wire this is a\;b\\c\d. The escaped semicolon and backslash lose their escape, while
    // \d is no known escape and stays as it is.
    t.feed(osc("21337;indicator=#102030;status=a\\;b\\\\c\\d"));
    EXPECT_EQ(tabStatusColor(&*t), std::optional<std::uint32_t>(0xFF302010));
    EXPECT_EQ(tabStatusText(&*t), "a;b\\c\\d");

    t.feed(osc("21337;indicator=#102030;indicator=;status=x")); // a clearing indicator wins
    EXPECT_EQ(tabStatusColor(&*t), std::nullopt);
    EXPECT_EQ(tabStatusText(&*t), "");
    // The three steps are the first indicator, the changed one and the clearing; the ignored and
    // repeated commands added none.
    EXPECT_EQ(t->statusGeneration, generation + 3);
    // A bare key without "=" is also a clearing command.
    t.feed(osc("21337;indicator"));
    EXPECT_EQ(t->statusGeneration, generation + 3); // nothing left to clear
    // A null terminal is allowed and has no colour.
    EXPECT_EQ(tabStatusColor(nullptr), std::nullopt);
}

// The limit is 48 bytes. After 47 letters the two-byte character would end at 49, so it is dropped
// whole, and the text after it is not used to fill the free byte.
TEST(TabStatus, TextIsCutAtACharacterBoundary)
{
    OSCTerminal t;
    t.feed(osc("21337;indicator=#000000;status=" + std::string(60, 's')));
    EXPECT_EQ(tabStatusText(&*t), std::string(48, 's'));
    t.feed(osc("21337;indicator=#000000;status=" + std::string(47, 's') + "\xC3\xA9tail"));
    EXPECT_EQ(tabStatusText(&*t), std::string(47, 's'));
}

// The status text lands in tab labels and window titles: it is kept as valid UTF-8 without controls.
TEST(TabStatus, TextIsValidUTF8WithoutControls)
{
    // Controls and direction marks are removed, but an invalid byte becomes U+FFFD, which takes
    // three bytes. After 46 letters that would make 49, one above the limit.
    struct Case {
        std::string status;
        std::string text;
    } const cases[] = {
        {"bad\xff\xfetext", "bad\xef\xbf\xbd\xef\xbf\xbdtext"},
        {"a\xe2\x80\xae" "cba", "acba"},              // right-to-left override
        {"a\xe2\x81\xa7" "b\xd8\x9c", "ab"},          // an isolate and the Arabic letter mark
        {"a\xc2\x85" "b\xc2\x9b" "c", "abc"},         // C1 controls
        {std::string(46, 's') + "\xff\xff", std::string(46, 's')}, // a replacement that would not fit whole
    };
    for (const auto& c : cases) {
        OSCTerminal t;
        t.feed(osc("21337;indicator=#000000;status=" + c.status));
        EXPECT_EQ(tabStatusText(&*t), c.text) << c.status;
    }
}

// Components arrive one at a time and the others keep their value. Red 255 alone gives 0xFF0000FF;
// green 128, or 0x80, then fills the next byte and gives 0xFF0080FF.
TEST(TabColor, ComponentsAndDefault)
{
    OSCTerminal t;
    const std::uint32_t generation = t->statusGeneration;
    t.feed(osc("6;1;bg;red;brightness;255"));
    EXPECT_EQ(tabColor(&*t), std::optional<std::uint32_t>(0xFF0000FF));
    t.feed(osc("6;1;bg;green;brightness;128"));
    EXPECT_EQ(tabColor(&*t), std::optional<std::uint32_t>(0xFF0080FF));
    t.feed(osc("6;1;bg;green;brightness;128"));
    EXPECT_EQ(t->statusGeneration, generation + 2);
    // A value must lie between 0 and 255 with nothing after it, and "0255" is refused for its
    // extra digit although its value is in range.
    for (const char* ignored : {"6;1;bg;blue;brightness;256", "6;1;bg;blue;brightness;0255",
                                "6;1;bg;blue;brightness;", "6;1;bg;alpha;brightness;1", "6;1;bg;blue;brightness;1x"})
        t.feed(osc(ignored));
    EXPECT_EQ(tabColor(&*t), std::optional<std::uint32_t>(0xFF0080FF));
    EXPECT_TRUE(t->currentFileURL.empty()); // never a document location
    t.feed(osc("6;1;bg;*;default"));
    EXPECT_EQ(tabColor(&*t), std::nullopt);
    EXPECT_EQ(t->statusGeneration, generation + 3);
    t.feed(osc("6;1;bg;*;default"));
    EXPECT_EQ(t->statusGeneration, generation + 3);
}

TEST(Badge, DecodedWithoutControls)
{
    OSCTerminal t;
    OSC::handleBadgeFormat(*t, "YQpi"); // "a\nb"
    EXPECT_EQ(badgeText(&*t), "ab");
    // Taken after the first badge, so the next two calls must leave it unchanged.
    const std::uint32_t generation = t->statusGeneration;
    OSC::handleBadgeFormat(*t, "YWI="); // "ab" again: no change
    OSC::handleBadgeFormat(*t, "not base64!");
    EXPECT_EQ(badgeText(&*t), "ab");
    EXPECT_EQ(t->statusGeneration, generation);
    // An empty format clears the badge, unlike invalid base64, which leaves it alone.
    OSC::handleBadgeFormat(*t, "");
    EXPECT_EQ(badgeText(&*t), "");
    EXPECT_EQ(t->statusGeneration, generation + 1);

    t.feed("\x1b" "c");
    EXPECT_EQ(badgeText(&*t), "");
}

// Indicator and colour are set by separate commands, and one reset must drop both.
TEST(TabDecorations, HardResetClearsThem)
{
    OSCTerminal t;
    t.feed(osc("21337;indicator=#010203;status=s") + osc("6;1;bg;red;brightness;9"));
    t.feed("\x1b" "c");
    EXPECT_EQ(tabStatusColor(&*t), std::nullopt);
    EXPECT_EQ(tabColor(&*t), std::nullopt);
}

} // namespace
