/*
 * Checks how two peers' builds are compared and what the user is told when they do not match. A
 * version text is parsed by a strict grammar, two builds are ranked by their number and then by
 * version, and the refusal sentence names the older side, what to update and where. The local
 * build's own values are pinned as well.
 */
#include <gtest/gtest.h>

#include "platform/BuildVersion.h"
#include "protocol/Builds.h"

namespace Halcyrune::ProtocolTest {
namespace {

using Protocol::Sync::OlderSide;
using Protocol::Sync::PeerBuild;

// A version has three or four numbers without signs, spaces or leading zeros. The first goes up to
// 999, the second up to 99 and the fourth from 1 to 99999.
TEST(Builds, AppVersionGrammar)
{
    for (const char* text : {"0.3.2", "0.0.0", "999.99.99.99999", "0.3.2.1"})
        EXPECT_TRUE(Protocol::Sync::parseAppVersion(text)) << text;
    for (const char* text : {"", "1.2", "1000.0.0", "1.100.0", "0.3.02", "00.3.2", "0.3.2.0", "0.3.2.01", "0.3.2.100000",
                             "1.2.3.", "1.2.3.4.5", "0.3.2 ", "+1.2.3", "1..2", "1.2.-3", "0999.9.9"})
        EXPECT_FALSE(Protocol::Sync::parseAppVersion(text)) << '"' << text << '"';
    EXPECT_EQ(Protocol::Sync::parseAppVersion("12.3.45.678"), (std::array<std::uint32_t, 4> {12, 3, 45, 678}));
    // A missing fourth part reads as 0. An explicit ".0" is refused above, so no version has two
    // spellings.
    EXPECT_EQ(Protocol::Sync::parseAppVersion("0.3.2"), (std::array<std::uint32_t, 4> {0, 3, 2, 0}));
}

TEST(Builds, OlderSide)
{
    struct Case {
        PeerBuild first;
        PeerBuild second;
        OlderSide side;
    };
    const Case cases[] = {
        {{true, 2, "0.1.0"}, {true, 1, "9.0.0"}, OlderSide::second},
        {{true, 1, "9.0.0"}, {true, 2, "0.1.0"}, OlderSide::first},
        {{true, 0, "0.3.2"}, {true, 3, "0.3.1"}, OlderSide::undecided},
        {{true, 1, "0.3.2"}, {true, 1, "0.3.1"}, OlderSide::second},
        {{true, 1, "0.3.2"}, {true, 1, "0.3.2.1"}, OlderSide::first},
        {{true, 1, "0.3.2"}, {true, 1, "0.3.2"}, OlderSide::undecided},
        {{true, 1, "0.3.2"}, {true, 1, "x"}, OlderSide::undecided},
        {{true, 1, "0.3.2"}, {false, 1, "0.3.1"}, OlderSide::undecided},
        {{false, 1, "0.3.2"}, {true, 1, "0.3.1"}, OlderSide::second},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Protocol::Sync::olderSideOfBuilds(c.first, c.second), c.side)
            << c.first.appVersion << " / " << c.second.appVersion;
}

TEST(Builds, LocalBuildAndVersionText)
{
    // Pinned as literals, so a new version, number or build identity has to be entered here too.
    EXPECT_EQ(Protocol::Sync::localPeerBuild(), (PeerBuild {true, 1, "0.3.2"}));
    EXPECT_EQ(Protocol::Sync::appVersionWithIdentity(), "0.3.2 (6e3f0c2a)");
    // The leading space belongs to the result, so it can be appended to a name directly, and an
    // empty version adds nothing.
    EXPECT_EQ(Session::buildFacts({true, 1, "0.3.2"}), " (0.3.2)");
    EXPECT_EQ(Session::buildFacts({true, 1, ""}), "");
}

TEST(Builds, RefusalSentences)
{
    const PeerBuild old1 {true, 1, "1.1.1"};
    const PeerBuild new2 {true, 2, "2.2.2"};
    struct Case {
        Session::UpdateFacts facts;
        const char* sentence;
    };
    // The final flag puts the host on the user's own device, and the host's name, such as "far",
    // is then left out. In that case the number ranks the host older although its version reads
    // 2.2.2. Equal builds, or a number of 0, give the advice to install the same build on both. A
    // device code without a name of its own, such as 9, reads "this device". A name like "{local}"
    // appears as it stands and is not filled in as a placeholder.
    const Case cases[] = {
        {{old1, new2, "", 1, "", false},
         "This Mac is from an older build of Halcyrune (1.1.1) than the host (2.2.2). Update Halcyrune on this Mac."},
        {{{true, 2, "1.1.1"}, {true, 1, "2.2.2"}, "far", 2, "", true},
         "The Halcyrune host on this iPhone is from an older build (2.2.2) than this app (1.1.1)."},
        {{old1, old1, "", 0, "", false},
         "This device and the host run different builds of Halcyrune 1.1.1. Install the same build on both."},
        {{old1, new2, "", 0, "my box", false},
         "my box is from an older build of Halcyrune (1.1.1) than the host (2.2.2). Update Halcyrune on my box."},
        {{old1, {}, "", 4, "", true},
         "The Halcyrune host on this computer doesn\xE2\x80\x99t say which build it runs, so it\xE2\x80\x99s older than "
         "this app (1.1.1)."},
        {{old1, {true, 0, ""}, "studio", 5, "", false},
         "This browser (1.1.1) and studio\xE2\x80\x99s host are from different builds of Halcyrune. Install the same "
         "build on both."},
        {{new2, old1, "studio", 3, "", false},
         "studio\xE2\x80\x99s Halcyrune Host is from an older build (1.1.1) than this iPad (2.2.2). Update the host on "
         "studio."},
        {{new2, {}, "", 9, "", false},
         "The Halcyrune Host there doesn\xE2\x80\x99t say which build it runs, so it\xE2\x80\x99s older than this device "
         "(2.2.2). Update the host on that machine."},
        {{old1, new2, "{host}", 1, "", true},
         "This app is from an older build of Halcyrune (1.1.1) than the Halcyrune host on this Mac (2.2.2). Update "
         "Halcyrune on this Mac."},
        {{old1, new2, "{local}", 1, "", false},
         "This Mac is from an older build of Halcyrune (1.1.1) than {local}\xE2\x80\x99s host (2.2.2). Update Halcyrune "
         "on this Mac."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Session::versionRefusalSentence(c.facts), c.sentence);
}

} // namespace
} // namespace Halcyrune::ProtocolTest
