/*
 * Checks how search hits published to a terminal turn into segments of cells. All but the first
 * test feed bytes to a small terminal, scan it through screenHits, hand the hits to
 * publishLogicalHits and read the result back through segmentsOf. The hit list runs from the
 * bottom up while hit numbers in segments run from the top down, so an index into one is not an
 * index into the other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SearchTestSupport.h"
#include "screen/RowViews.h"
#include "selection/ScreenScan.h"
#include "selection/SearchProjection.h"
#include "vt/TestTerminal.h"

using namespace Halcyrune;
using namespace Halcyrune::Screen::ScrollSearch;

namespace {

// The screen's hits for the pattern, bottom-most first.
std::vector<Search::Hit> screenHits(Testing::TestTerminal& t, const std::string& pattern)
{
    // The scan has two phases: the prefix is captured in as many calls as it takes, then step runs
    // the pattern until it returns false. The hits are read after that last call.
    Search::ScreenScan scan;
    scan.begin(*t, std::nullopt, std::nullopt);
    while (!scan.prefixCopied())
        EXPECT_TRUE(scan.capturePrefix(*t));
    const CompiledRegex compiled = Testing::searchProgram(pattern);
    while (scan.step(compiled, Unicode::NormalizationForm::NFC)) {
    }
    return scan.hits();
}

std::vector<Segment> segmentsOf(const Terminal& terminal)
{
    std::vector<Segment> segments;
    for (int i = 0; i < segmentCount(terminal); ++i)
        segments.push_back(*segmentAt(terminal, i));
    return segments;
}

} // namespace

namespace Halcyrune::Screen::ScrollSearch {
// GoogleTest finds this overload by argument-dependent lookup, so it has to sit in the namespace
// of Segment and not in the unnamed one above.
void PrintTo(const Segment& s, std::ostream* out)
{
    *out << "{row " << s.row << ", column " << s.column << ", width " << s.width << ", hit " << s.hit << "}";
}
} // namespace Halcyrune::Screen::ScrollSearch

TEST(SearchProjection, PublishingChoosesASliceAroundTheActiveHit)
{
    Testing::TestTerminal t(4, 10);
    std::vector<Search::Hit> hits(1000);
    for (std::size_t i = 0; i < hits.size(); ++i)
        hits[i].position.offset = std::uint32_t(i); // names no line: kept, never drawn
    // With 1000 hits and a slice of 256, active hit 900 gives a slice starting at 1000 - 256 =
    // 744, which ends at the last hit; inside it the active index is 900 - 744 = 156. Hit 50 lies
    // near the start, so the slice begins at 0. An active index of -1 stays -1.
    const struct {
        int active;
        std::uint32_t first;
        int sliceActive;
    } cases[] = {{900, 744, 156}, {50, 0, 50}, {-1, 0, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.active);
        publishLogicalHits(*t, hits, c.active, 7);
        const ResultProjection* state = stateOf(&*t);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->slice.count, 256);
        EXPECT_EQ(state->slice.hits[0].position.offset, c.first);
        EXPECT_EQ(state->slice.hits[255].position.offset, c.first + 255);
        EXPECT_EQ(state->slice.active, c.sliceActive);
        EXPECT_EQ(segmentCount(*t), 0);
        EXPECT_EQ(activeMatch(*t), nullptr);
        EXPECT_EQ(activeMatchEpoch(*t), 7u);
    }
    publishLogicalHits(*t, {}, -1, 8);
    // An empty publication removes the projection altogether, so the epoch reads 0 and not the 8
    // passed in.
    EXPECT_EQ(t->searchProjection, nullptr);
    EXPECT_EQ(segmentCount(*t), 0);
    EXPECT_EQ(activeMatch(*t), nullptr);
    EXPECT_EQ(activeMatchEpoch(*t), 0u);
}

TEST(SearchProjection, MatchesBecomeSegmentsOfTheCellsTheyCover)
{
    // In the first case eight dots leave columns 8 and 9 for "fo", and the last "o" wraps to row
    // 1, so one hit has two segments. ESC [3C moves the cursor three columns without writing,
    // which puts the next letter in column 4.
    const struct {
        const char* name;
        const char* bytes;
        const char* pattern;
        std::vector<Segment> expected;
    } cases[] = {
        {"across a soft wrap: two segments of one hit", "........foo", "foo", {{0, 8, 2, 0}, {1, 0, 1, 0}}},
        {"never-written cells inside a match are covered", "a\x1b[3Cb", "a   b", {{0, 0, 5, 0}}},
        {"a match after never-written cells starts at its letter", "x\x1b[3Cfoo", "foo", {{0, 4, 3, 0}}},
        {"a wide character at the end is covered whole", "ab\xE4\xB8\x80z", "b\xE4\xB8\x80", {{0, 1, 3, 0}}},
        {"hits are numbered from the top", "foo\r\n\r\nfoo foo", "foo", {{0, 0, 3, 0}, {2, 0, 3, 1}, {2, 4, 3, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Testing::TestTerminal t(4, 10);
        t.feed(c.bytes);
        const std::vector<Search::Hit> hits = screenHits(t, c.pattern);
        publishLogicalHits(*t, hits, 0, 1);
        EXPECT_EQ(segmentsOf(*t), c.expected);
        // The active hit is the bottom-most one, the last in its line.
        ASSERT_NE(activeMatch(*t), nullptr);
        EXPECT_EQ(activeMatch(*t)->hit, c.expected.back().hit);
        clear(&*t);
        EXPECT_EQ(segmentCount(*t), 0);
    }
}

TEST(SearchProjection, AlternateScreenHitsLieBelowTheHistory)
{
    Testing::TestTerminal t(4, 10);
    t.feed("1\r\n2\r\n3\r\n4\r\n5\r\n6");
    const int history = Screen::historyRowCount(*t);
    ASSERT_GT(history, 0);
    // The cursor sequence counts from 1, so 3;2 is row 2, column 1 of the alternate screen; the
    // segment's row adds the history rows above it.
    t.feed("\x1b[?1049h\x1b[3;2Hfoo");
    publishLogicalHits(*t, screenHits(t, "foo"), 0, 1);
    EXPECT_EQ(segmentsOf(*t), (std::vector<Segment> {{history + 2, 1, 3, 0}}));
}

TEST(SearchProjection, OutputReprojectsAndEvictedHitsDisappear)
{
    Testing::TestTerminal t(4, 10);
    t->scrollbackLimit = 24;
    t.feed("foo\r\nbar\r\nfoo");
    publishLogicalHits(*t, screenHits(t, "foo"), 0, 1);
    ASSERT_EQ(segmentsOf(*t), (std::vector<Segment> {{0, 0, 3, 0}, {2, 0, 3, 1}}));

    // The cursor is on row 2 of four, so the first line feed reaches the bottom row and the other
    // three scroll both hits off the screen.
    t.feed("\r\n\r\n\r\n\r\n"); // into history: the same absolute rows
    EXPECT_EQ(segmentsOf(*t), (std::vector<Segment> {{0, 0, 3, 0}, {2, 0, 3, 1}}));
    t.feed(std::string(40, '\n'));
    EXPECT_EQ(segmentCount(*t), 0);
    EXPECT_EQ(activeMatch(*t), nullptr);
}

TEST(SearchProjection, APublicationPlacesTheActiveHitAndReadersTheRest)
{
    Testing::TestTerminal t(4, 10);
    t.feed("foo\r\nbar\r\nfoo");
    const std::vector<Search::Hit> hits = screenHits(t, "foo");
    const std::vector<Segment> both {{0, 0, 3, 0}, {2, 0, 3, 1}};
    publishLogicalHits(*t, hits, 0, 1);
    ASSERT_NE(publishedActiveMatch(*t), nullptr);
    // Index 0 is the bottom-most hit, hence row 2; index 1 further down is the one on row 0.
    EXPECT_EQ(publishedActiveMatch(*t)->row, 2);
    EXPECT_EQ(t->searchProjection->partial, 1) << "the other hit waits for a reader";
    EXPECT_EQ(segmentsOf(*t), both);

    // Stepping to the other hit on unchanged rows: the same segments, the focus moved.
    publishLogicalHits(*t, hits, 1, 2);
    EXPECT_EQ(segmentsOf(*t), both);
    ASSERT_NE(activeMatch(*t), nullptr);
    EXPECT_EQ(activeMatch(*t)->row, 0);

    // Output that rewrites the rows: a republication of the same hits reuses nothing.
    t.feed("\x1b[H\x1b[2Jbar\r\nfoo");
    publishLogicalHits(*t, hits, 1, 3);
    for (const Segment& segment : segmentsOf(*t))
        EXPECT_NE(segment.row, 0) << "the first line no longer says foo";
}
