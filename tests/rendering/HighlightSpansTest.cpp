/*
 * Tests the path from highlight sources (trigger highlights, the hilite tracking region and search
 * hits) to spans of cells on visible rows, and from there to overlay quads and rows to repaint.
 * Most tests feed a small terminal with scrollback, collect spans at a view offset and compare
 * them as plain vectors. Absolute rows count from the oldest history row, so a row appears in the
 * view at its absolute row minus the history count plus the offset. The last tests need no
 * terminal: they check quad geometry, the damage left by a changed selection, and span equality on
 * which the other comparisons rest.
 */
#include "rendering/HighlightSpans.h"

#include <gtest/gtest.h>

#include <vector>

#include "screen/LineIdentity.h"
#include "screen/RowViews.h"
#include "selection/SearchProjection.h"
#include "vt/TestTerminal.h"

namespace Halcyrune::Rendering {
namespace {

using Halcyrune::Testing::TestTerminal;

// The last four values take part in the comparison too, so a collected span matches only if it
// carries 0, 0, -1, -1 there.
SelectionRowSpan span(int row, int first, int last)
{
    return {row, first, last, 0, 0, -1, -1};
}

std::vector<SelectionRowSpan> listed(const RowSpanList& spans)
{
    return {spans.begin(), spans.end()};
}

// A terminal of 10 rows × 20 columns with 15 rows of history.
struct ScrolledTerminal {
    TestTerminal terminal {10, 20};
    int history = 0;

    ScrolledTerminal()
    {
        // The first 9 line feeds move the cursor to the bottom row and the other 15 each push a
        // row into history.
        for (int i = 0; i < 24; ++i)
            terminal.feed("line\r\n");
        history = Screen::historyRowCount(*terminal);
    }
};

TEST(HighlightSpansTest, TriggerHighlightsFollowTheView)
{
    ScrolledTerminal scrolled;
    ASSERT_EQ(scrolled.history, 15);
    Terminal& terminal = *scrolled.terminal;
    const int history = scrolled.history;
    terminal.triggerHighlights.append({history + 3, 2, 5}); // screen row 3
    terminal.triggerHighlights.append({history - 2, 0, 1}); // in history
    terminal.triggerHighlights.append({history + 8, 4, 4}); // screen row 8
    terminal.triggerHighlights.append({5, 7, 7}); // the sixth-oldest row of history
    RowSpanList spans;

    // With 15 rows of history, offset 3 puts absolute row 18 at 18 - 15 + 3 = 6 and row 13 at 1,
    // while row 23 lands at 11, below the view. Offset 40 is limited to 15, where row 5 shows at
    // 5. Spans keep the order in which the highlights were appended.
    const struct {
        const char* name;
        int viewOffset;
        std::vector<SelectionRowSpan> expected;
    } cases[] = {
        {"at the bottom", 0, {span(3, 2, 5), span(8, 4, 4)}},
        {"a negative offset is the bottom", -4, {span(3, 2, 5), span(8, 4, 4)}},
        {"scrolled back 3 rows", 3, {span(6, 2, 5), span(1, 0, 1)}},
        {"scrolled back beyond the history: to its top", 40, {span(5, 7, 7)}},
    };
    for (const auto& c : cases) {
        collectTriggerHighlightRowSpans(terminal, c.viewOffset, spans);
        EXPECT_EQ(listed(spans), c.expected) << c.name;
    }

    // Offset 3 must now give the same rows as offset 0.
    scrolled.terminal.feed("\x1b[?1049h");
    collectTriggerHighlightRowSpans(terminal, 3, spans);
    EXPECT_EQ(listed(spans), (std::vector<SelectionRowSpan> {span(3, 2, 5), span(8, 4, 4)}))
        << "the alternate screen does not scroll back";
}

TEST(HighlightSpansTest, TriggerHighlightsComeOldestFirstFromAFullRing)
{
    ScrolledTerminal scrolled;
    Terminal& terminal = *scrolled.terminal;
    // The ring holds 64 entries, so i = 0 and 1 are overwritten and the oldest left is i = 2. The
    // last, i = 65, sits on row 65 % 10 = 5. Columns beyond the 20 of the terminal come through
    // unclipped, which lets them identify each entry.
    for (int i = 0; i < 66; ++i)
        terminal.triggerHighlights.append({scrolled.history + i % 10, i, i});
    RowSpanList spans;
    collectTriggerHighlightRowSpans(terminal, 0, spans);
    ASSERT_EQ(spans.size(), 64u);
    EXPECT_EQ(spans[0], span(2, 2, 2)) << "the two oldest were replaced";
    EXPECT_EQ(spans[63], span(5, 65, 65));
}

TEST(HighlightSpansTest, TheHiliteRegionOfTheApplicationsAnswer)
{
    ScrolledTerminal scrolled;
    Terminal& terminal = *scrolled.terminal;
    RowSpanList spans;
    // A leftover span shows that collecting clears the list even when there is nothing to report.
    spans.tryPushBack(span(0, 0, 0));
    collectHiliteRegionRowSpans(terminal, 0, spans);
    EXPECT_EQ(spans.size(), 0u) << "nothing without hilite tracking";

    // Start at column 3 of row 8; the region runs from row 7 to row 99.
    scrolled.terminal.feed("\x1b[?1001h\x1b[1;3;8;7;99T");
    // The sequence counts from 1, so column 3 of row 8 becomes column 2 of row 7. Region row 7
    // lies before the start row and gets no span, and the last row 99 stops at the screen's row 9.
    collectHiliteRegionRowSpans(terminal, 0, spans);
    EXPECT_EQ(listed(spans), (std::vector<SelectionRowSpan> {span(7, 2, 19), span(8, 0, 19), span(9, 0, 19)}));
    // One row further back moves each span down by one, and the one from row 9 leaves the view.
    collectHiliteRegionRowSpans(terminal, 1, spans);
    EXPECT_EQ(listed(spans), (std::vector<SelectionRowSpan> {span(8, 2, 19), span(9, 0, 19)}));
}

TEST(HighlightSpansTest, HiliteRegionRows)
{
    // Inputs count from 1 and spans from 0, on a screen of 4 rows by 10 columns. In the pulled-in
    // case, row 9 is limited to the last region row 3 and column 12 to 10, giving row 2, column 9.
    // In the shifted case, row 3 moves to index 3 and row 4 falls off the bottom.
    const struct {
        const char* name;
        int startColumn, startRow, firstRow, lastRow, rowOffset, capacity;
        std::vector<SelectionRowSpan> expected;
    } cases[] = {
        {"the start row from its column, later rows whole", 4, 2, 1, 3, 0, 8, {span(1, 3, 9), span(2, 0, 9)}},
        {"a first row of 0 counts as row 1; the last stops at the screen", 1, 1, 0, 50, 0, 8,
            {span(0, 0, 9), span(1, 0, 9), span(2, 0, 9), span(3, 0, 9)}},
        {"the start row is pulled into the region", 12, 9, 2, 3, 0, 8, {span(2, 9, 9)}},
        {"a start column of 0 starts at the left edge", 0, 1, 1, 1, 0, 8, {span(0, 0, 9)}},
        {"shifted by the view", 5, 3, 3, 4, 1, 8, {span(3, 4, 9)}},
        {"up to the capacity", 1, 1, 1, 4, 0, 2, {span(0, 0, 9), span(1, 0, 9)}},
        {"last before first", 1, 3, 3, 2, 0, 8, {}},
        {"no capacity", 1, 1, 1, 4, 0, 0, {}},
    };
    for (const auto& c : cases) {
        // The filler spans make an entry that was counted but not written show up as a mismatch.
        // The buffer's 8 entries are also the largest capacity in the table.
        std::vector<SelectionRowSpan> out(8, span(-9, -9, -9));
        const int written = hiliteRegionRowSpans(
            c.startColumn, c.startRow, c.firstRow, c.lastRow, 4, 10, c.rowOffset, out.data(), c.capacity);
        out.resize(std::size_t(written));
        EXPECT_EQ(out, c.expected) << c.name;
    }
    SelectionRowSpan one;
    EXPECT_EQ(hiliteRegionRowSpans(1, 1, 1, 4, 4, 0, 0, &one, 1), 0) << "no columns";
    EXPECT_EQ(hiliteRegionRowSpans(1, 1, 1, 4, 4, 10, 0, nullptr, 1), 0) << "no output";
}

TEST(HighlightSpansTest, SearchMatchesNeedASearch)
{
    ScrolledTerminal scrolled;
    RowSpanList spans;
    // Both lists are seeded first, since an untouched empty list would pass as well.
    spans.tryPushBack(span(1, 1, 1));
    collectSearchMatchRowSpans(*scrolled.terminal, 0, spans);
    EXPECT_EQ(spans.size(), 0u);
    spans.tryPushBack(span(1, 1, 1));
    collectOtherSearchMatchRowSpans(*scrolled.terminal, 0, spans);
    EXPECT_EQ(spans.size(), 0u);
}

// The search's published hits: the active one as the focused match, the rest as the other matches,
// both following the view.
TEST(HighlightSpansTest, PublishedMatchesFollowTheView)
{
    ScrolledTerminal scrolled;
    Terminal& terminal = *scrolled.terminal;
    const int history = scrolled.history;
    // A hit ends at an exclusive offset, so column 1 with length 2 covers columns 1 to 2. The row
    // is absolute, history included.
    const auto hitAt = [&](int row, int column, int length) {
        const Screen::PositionResult position = Screen::capturePosition(terminal, row, column, 0);
        EXPECT_TRUE(position);
        return Search::Hit {*position, std::int32_t(position->offset) + length};
    };
    const std::vector<Search::Hit> hits {hitAt(history + 3, 1, 2), hitAt(history - 2, 0, 4)}; // newest first
    // Index 0 makes the newest hit the active one. The other lies two rows above the screen, so it
    // is missing at offset 0 and appears at row 1 with offset 3.
    Screen::ScrollSearch::publishLogicalHits(terminal, hits, 0, 1);
    RowSpanList focused;
    RowSpanList others;

    const struct {
        const char* name;
        int viewOffset;
        std::vector<SelectionRowSpan> focused;
        std::vector<SelectionRowSpan> others;
    } cases[] = {
        {"at the bottom", 0, {span(3, 1, 2)}, {}},
        {"scrolled back 3 rows", 3, {span(6, 1, 2)}, {span(1, 0, 3)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        collectSearchMatchRowSpans(terminal, c.viewOffset, focused);
        collectOtherSearchMatchRowSpans(terminal, c.viewOffset, others);
        EXPECT_EQ(listed(focused), c.focused);
        EXPECT_EQ(listed(others), c.others);
    }

    // Without an active match every match is another one.
    Screen::ScrollSearch::publishLogicalHits(terminal, hits, -1, 2);
    // The hits were given newest first, but the spans come out from the top row down.
    collectSearchMatchRowSpans(terminal, 3, focused);
    collectOtherSearchMatchRowSpans(terminal, 3, others);
    EXPECT_EQ(listed(focused), std::vector<SelectionRowSpan> {});
    EXPECT_EQ(listed(others), (std::vector<SelectionRowSpan> {span(1, 0, 3), span(6, 1, 2)}));
}

TEST(HighlightSpansTest, HighlightQuadsCoverTheirCells)
{
    OverlayQuad quad;
    // The last column is inclusive: left is 5 + 2 * 10 = 25, right is 5 + (4 + 1) * 10 = 55, top
    // is 6 + 1 * 20 = 26 and bottom is 46.
    ASSERT_TRUE(triggerHighlightQuadAtVisibleRow(1, 2, 4, 10, 20, 5, 6, quad));
    EXPECT_EQ(quad, (OverlayQuad {25, 26, 55, 46, {0.62f, 0.4f, 0.95f, 0.34f}}));
    ASSERT_TRUE(hiliteRegionQuadAtVisibleRow(0, 3, 3, 10, 20, 0, 0, quad));
    EXPECT_EQ(quad, (OverlayQuad {30, 0, 40, 20, {0.85f, 0.65f, 0.3f, 0.35f}}));
    // A last column before the first yields no quad, and the output must keep its earlier value.
    EXPECT_FALSE(triggerHighlightQuadAtVisibleRow(1, 4, 2, 10, 20, 0, 0, quad));
    EXPECT_FALSE(hiliteRegionQuadAtVisibleRow(1, 4, 2, 10, 20, 0, 0, quad));
    EXPECT_EQ(quad, (OverlayQuad {30, 0, 40, 20, {0.85f, 0.65f, 0.3f, 0.35f}})) << "left untouched";
}

TEST(HighlightSpansTest, ABakedSelectionRepaintsOnlyTheRowsItTouches)
{
    const RGBA blue {0, 0, 1, 1};
    const RGBA red {1, 0, 0, 1};
    const FrameDamage still;
    // A delta of 1 moves content up by one row within rows 0 to 9, so a selection baked on rows 3
    // and 4 now has its pixels on rows 2 and 3.
    FrameDamage scrolledUp;
    scrolledUp.top = 0;
    scrolledUp.bottom = 9;
    scrolledUp.delta = 1;
    // Here the region starts at row 5, so pixels baked on rows 3 and 4 do not move, though both
    // rows are still marked.
    FrameDamage scrolledBelow = scrolledUp;
    scrolledBelow.top = 5;
    const std::vector<SelectionRowSpan> rows34 = {span(3, 0, 5), span(4, 0, 2)};
    const std::vector<SelectionRowSpan> row7 = {span(7, 1, 1)};
    const std::vector<SelectionRowSpan> row30 = {span(30, 1, 1)};
    const std::vector<SelectionRowSpan> none;

    // Each step starts from the selection the one before baked.
    const struct {
        const char* name;
        const std::vector<SelectionRowSpan>& spans;
        RGBA color;
        const FrameDamage& damage;
        std::vector<int> marked;
    } steps[] = {
        {"a new selection", rows34, blue, still, {3, 4}},
        {"unchanged, nothing scrolled", rows34, blue, still, {}},
        {"unchanged but scrolled: the old rows, where they went and the new rows", rows34, blue, scrolledUp, {2, 3, 4}},
        {"a row outside the scrolled region stays", rows34, blue, scrolledBelow, {3, 4}},
        {"a new colour", rows34, red, still, {3, 4}},
        {"moved to another row", row7, red, still, {3, 4, 7}},
        {"beyond the damage rows", row30, red, still, {7}},
        {"cleared", none, red, still, {}},
    };
    // It starts without spans and is carried through all the steps, so their order matters. The
    // final clearing marks nothing because the selection baked before it was on row 30, outside
    // the 10 damage rows.
    BakedSelection baked;
    for (const auto& step : steps) {
        // Fresh zeros for each step keep the marks of earlier steps out of the result.
        std::vector<std::uint8_t> damage(10, 0);
        markBakedSelectionRows(baked, step.spans, step.color, step.damage, damage);
        std::vector<int> marked;
        for (int row = 0; row < 10; ++row)
            if (damage[std::size_t(row)] != 0)
                marked.push_back(row);
        EXPECT_EQ(marked, step.marked) << step.name;
        EXPECT_EQ(listed(baked.spans), step.spans) << step.name;
        EXPECT_EQ(baked.color, step.color) << step.name;
    }
}

TEST(HighlightSpansTest, SpansAreEqualInEveryField)
{
    const SelectionRowSpan base {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(base, (SelectionRowSpan {1, 2, 3, 4, 5, 6, 7}));
    // No base value is 0, so zeroing one field at a time changes exactly that field, and a
    // comparison that skipped it would be caught.
    for (int field = 0; field < 7; ++field) {
        std::int32_t values[7] = {1, 2, 3, 4, 5, 6, 7};
        values[field] = 0;
        const SelectionRowSpan other {values[0], values[1], values[2], values[3], values[4], values[5], values[6]};
        EXPECT_FALSE(base == other) << field;
    }
}

} // namespace
} // namespace Halcyrune::Rendering
