#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/RowViews.h"
#include "selection/ScreenScan.h"
#include "SearchTestSupport.h"
#include "vt/TestTerminal.h"

using namespace Halcyrune;
using namespace Halcyrune::Search;
using Halcyrune::Screen::ScrollSearch::CaseSensitivity;
using Halcyrune::Screen::ScrollSearch::CompiledRegex;

namespace {


void finish(ScreenScan& scan, const CompiledRegex& compiled)
{
    for (int steps = 0; scan.step(compiled, Unicode::NormalizationForm::NFC); ++steps)
        ASSERT_LT(steps, 100000);
}

void scan(ScreenScan& scan, Testing::TestTerminal& t, const std::string& pattern,
    const std::optional<Scope>& scope = std::nullopt, const std::optional<Screen::LogicalPosition>& origin = std::nullopt)
{
    scan.begin(*t, scope, origin);
    while (!scan.prefixCopied())
        ASSERT_TRUE(scan.capturePrefix(*t));
    finish(scan, Testing::searchProgram(pattern));
}

// Where a hit's first cell stands now: row relative to the screen's first row, and column.
std::pair<int, int> placeOf(Testing::TestTerminal& t, const Hit& hit)
{
    const Screen::LocationResult at = Screen::resolvePosition(*t, hit.position, Screen::RevisionCheck::exact);
    EXPECT_TRUE(at);
    return at ? std::pair {at->row - Screen::historyRowCount(*t), at->column} : std::pair {-999, -999};
}

Screen::LogicalPosition positionAt(Testing::TestTerminal& t, int screenRow, int column)
{
    const Screen::PositionResult position
        = Screen::capturePosition(*t, Screen::historyRowCount(*t) + screenRow, column, 0);
    EXPECT_TRUE(position);
    return position ? *position : Screen::LogicalPosition {};
}

} // namespace

// A line wrapped from three rows up in history onto the screen's first row is one text.
TEST(ScreenScan, TheOpenLineIsMatchedAsOneText)
{
    Testing::TestTerminal t(3, 10);
    std::string line(40, '.');
    line.replace(28, 3, "XYZ"); // columns 8 and 9 of the third row, column 0 of the fourth
    t.feed(line + "\r\nA\r\nB");
    ASSERT_EQ(Screen::historyRowCount(*t), 3);

    ScreenScan s;
    scan(s, t, "XYZ");
    ASSERT_EQ(s.hits().size(), 1u);
    EXPECT_EQ(s.matchesSoFar(), 1u);
    EXPECT_EQ(placeOf(t, s.hits()[0]), std::pair(-1, 8));
    EXPECT_EQ(s.hits()[0].end - int(s.hits()[0].position.offset), 3);
    EXPECT_EQ(s.lineResults().size(), 3u); // B, A, then the open line
}

TEST(ScreenScan, ALineOverflowingTheStoreKeepsItsLastMatches)
{
    Testing::TestTerminal t(5, 100);
    t.feed(std::string(20000, 'a') + "\r\naa");
    ScreenScan s;
    scan(s, t, "a");
    EXPECT_EQ(s.matchesSoFar(), 20002u);
    ASSERT_EQ(s.hits().size(), ScreenScan::hitLimit);
    // The bottom line first, its later match first; then the long line from its last match up.
    EXPECT_EQ(s.hits()[0].position.offset, 1u);
    EXPECT_EQ(s.hits()[1].position.offset, 0u);
    EXPECT_EQ(s.hits()[2].position.offset, 19999u);
    EXPECT_EQ(s.hits().back().position.offset, 20000u - (ScreenScan::hitLimit - 2));
    for (std::size_t i = 3; i < s.hits().size(); ++i)
        ASSERT_EQ(s.hits()[i].position.offset + 1, s.hits()[i - 1].position.offset) << i;
}

TEST(ScreenScan, EmptyAndBlankOnlyMatchesAreNoHits)
{
    Testing::TestTerminal t(4, 20);
    t.feed("a\x1b[5Cb");
    for (const char* pattern : {"x*", "   "}) {
        ScreenScan s;
        scan(s, t, pattern);
        EXPECT_TRUE(s.hits().empty()) << pattern;
        EXPECT_EQ(s.matchesSoFar(), 0u) << pattern;
    }
}

TEST(ScreenScan, ScopeAndOriginDecideWhatIsStored)
{
    Testing::TestTerminal t(14, 20);
    t.feed("\x1b[7;1Hfoo\x1b[9;1Hfoo\x1b[10;1Hfoo\x1b[11;1Hxxxxxxfoo\x1b[13;1Hfoo");
    // Rows 6, 8, 9, 10 (offset 6) and 12 hold a match.
    {
        ScreenScan s;
        scan(s, t, "foo", Scope {positionAt(t, 5, 0), positionAt(t, 7, 0)});
        ASSERT_EQ(s.hits().size(), 1u);
        EXPECT_EQ(placeOf(t, s.hits()[0]), std::pair(6, 0));
        EXPECT_EQ(s.matchesSoFar(), 1u);
    }
    {
        ScreenScan s;
        scan(s, t, "foo", std::nullopt, positionAt(t, 10, 4));
        ASSERT_EQ(s.hits().size(), 3u);
        EXPECT_EQ(placeOf(t, s.hits()[0]), std::pair(9, 0));
        EXPECT_EQ(placeOf(t, s.hits()[2]), std::pair(6, 0));
        EXPECT_EQ(s.matchesSoFar(), 5u);
        EXPECT_EQ(s.uncountedMatches(), 2u);  // rows 12 and 10
        EXPECT_EQ(s.straddlingMatches(), 1u); // row 10, after the origin's offset
    }
}

TEST(ScreenScan, AReplayStoresOneOrdinalWindowInFirstPassOrder)
{
    Testing::TestTerminal t(8, 20);
    t.feed("foo foo\r\nfoo\r\n\r\nfoo foo foo\r\nfoo\r\nfoo foo foo");
    ScreenScan s;
    scan(s, t, "foo");
    const std::vector<Hit> all = s.hits();
    ASSERT_EQ(all.size(), 10u);
    // Ordinal 0 is the bottom-most match, the last in its line.
    EXPECT_EQ(placeOf(t, all[0]), std::pair(5, 8));
    EXPECT_EQ(placeOf(t, all[1]), std::pair(5, 4));

    s.replay(5, 10);
    finish(s, Testing::searchProgram("foo"));
    EXPECT_EQ(s.hits(), std::vector<Hit>(all.begin() + 5, all.end()));
    EXPECT_EQ(s.uncountedMatches(), 5u);
    EXPECT_EQ(s.straddlingMatches(), 1u); // ordinal 4 shares its line with ordinals 5 and 6

    s.locate(all[7]);
    finish(s, Testing::searchProgram("foo"));
    EXPECT_TRUE(s.hits().empty());
    EXPECT_TRUE(s.targetFound());
    EXPECT_EQ(s.targetOrdinal(), 7);
}

TEST(ScreenScan, AResizeBeforeThePrefixIsCopiedFailsTheCopy)
{
    Testing::TestTerminal t(3, 10);
    t.feed(std::string(40, 'x'));
    ScreenScan s;
    s.begin(*t, std::nullopt, std::nullopt);
    EXPECT_TRUE(s.step(CompiledRegex(), Unicode::NormalizationForm::NFC)); // waits for the prefix
    resize(*t, 4, 12, Modes::ReflowMode::rewrap, Modes::AnchorMode::plain, Modes::ResizeUrgency::complete);
    EXPECT_FALSE(s.capturePrefix(*t));
}
