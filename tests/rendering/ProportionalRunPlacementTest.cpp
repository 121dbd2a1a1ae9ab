/*
 * Checks how a proportional run is placed in a frame, by one of three routes: glyph by glyph from
 * the sheet, as pre-drawn strips when glyphs overlap or one is missing, or in the grid face when
 * both fail. ProportionalRunScreen feeds escape sequences to a terminal and builds the captured
 * frame, while PlacedRun calls placeProportionalRun directly on a fixture row. Placing a run also
 * fills a shared row state with claims, glyph inks and skip-ink taps, which the tests read right
 * after the row is walked. Cells are 10 wide and 20 high.
 */
#include "rendering/ProportionalRunPlacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <cmath>
#include <string>
#include <vector>

#include "osc/OSCTerminal.h"
#include "rendering/CellInstanceBuilder.h"
#include "rendering/FrameCapture.h"
#include "rendering/FrameFixture.h"
#include "rendering/ProportionalSheetBackend.h"

namespace Halcyrune::Rendering {
namespace {

using Testing::FakeGlyphBackend;
using Testing::FrameLists;
using Testing::ProportionalSheetBackend;

// Wraps the text in an OSC 66 sequence ended by ESC backslash. In the metadata p=1 asks for a
// proportional run, c is its width in cells and s its scale, so "p=1:s=2:c=3" is three cells at
// double size.
std::string proportionalRunBytes(std::string_view metadata, std::string_view text)
{
    return "\x1b]66;" + std::string(metadata) + ";" + std::string(text) + "\x1b\\";
}

// A terminal fed proportional runs, captured and built through the real sheet and strips.
struct ProportionalRunScreen {
    explicit ProportionalRunScreen(int rows = 4, int columns = 40)
        : t(rows, columns)
        , lists(512, rows, columns)
    {
        metrics = UnifontRasterizer(1, 4, 2).cellMetrics();
        // With the scales at 1, expected positions can be written as plain multiples of the cell's
        // 10 and 20.
        metrics.glyphRasterScale = 1;
        metrics.deviceScale = 1;
        metrics.stripRasterScale = 1;
        // The assignment goes through the base reference, so only the FrameSettings part of the
        // options is replaced.
        static_cast<FrameSettings&>(options) = capturedSettingDefaults();
    }

    // Builds the frame; with `row` given, only that row is walked (and its run state is left behind).
    InstanceCounts build(int row = -1)
    {
        // The frame is captured afresh on each call, so text, options and selection set between
        // two builds take effect in the second.
        EXPECT_TRUE(frame.capture(*t, options, metrics, FakeGlyphBackend::monoGeometry, {}));
        in = frame.inputs();
        if (row >= 0) {
            // The damage list has one byte per row. Marking a single row keeps later rows from
            // replacing the run state that the test wants to read.
            damage.assign(std::size_t(in.rows), 0);
            damage[std::size_t(row)] = 1;
            in.damageRows = damage.data();
        }
        // The spans are passed as a pointer into the selection member, which must not change until
        // the build is done. The fill's blue of 0.8 and alpha of 0.5 return in the expected
        // colours of the selection test.
        if (selection.size() > 0) {
            in.selectionSpans = selection.data();
            in.selectionSpanCount = int(selection.size());
            in.selectionFill = {0.2f, 0.4f, 0.8f, 0.5f};
            in.selectionFillOpaque = true;
        }
        return buildCellInstances(in, backend, lists.buffers());
    }

    // The buffers are larger than what a build fills, so the view is cut to the count. It shows
    // the latest build: a further build writes over the same list.
    std::span<const GlyphInstance> glyphs(const InstanceCounts& counts) const
    {
        return {lists.proportionalGlyphs.data(), std::size_t(counts.proportionalGlyphs)};
    }
    std::span<const GlyphInstance> strips(const InstanceCounts& counts) const
    {
        return {lists.firstLigatureGlyphs.data(), std::size_t(counts.firstLigatureGlyphs)};
    }
    std::span<const OverlayInstance> boxFills(const InstanceCounts& counts) const
    {
        return {lists.boxFills.data(), std::size_t(counts.boxFills)};
    }

    Halcyrune::Testing::OSCTerminal t;
    // This has to be declared before the backend, which is made from it, as members are
    // initialised in the order of their declaration.
    ProportionalSheetBackend sheets;
    GlyphBackend backend = sheets.backend();
    TerminalFrameInputs frame;
    TerminalSnapshotOptions options;
    CellMetrics metrics;
    FrameLists lists;
    std::vector<std::uint8_t> damage;
    std::vector<SelectionRowSpan> selection;
    BuildInputs in;
};

// A run placed straight from a fixture's row: "xabcdefg" with the run anchored at column 1.
struct PlacedRun {
    PlacedRun(std::vector<std::uint32_t> text, int cells, std::uint8_t alignment, int columns = 0, int scale = 1)
        : fixture({U"xabcdefg"}, columns)
    {
        // The request gets one text-size record on the anchor, and is then read back from the
        // fixture's table, so that the placement sees what the table stores.
        TextSizeSpec sizeRecord;
        sizeRecord.proportional = 1;
        sizeRecord.cells = std::uint16_t(cells);
        sizeRecord.horizontalAlign = alignment;
        sizeRecord.scale = std::uint8_t(scale);
        fixture.withTextSize(0, 1, 1, 1, sizeRecord);
        fixture.withRunText(0, 1, std::move(text));
        request = *fixture.textSizes.specOf(1);
    }

    ProportionalRunResult place(bool skipInk = false)
    {
        fixture.inputs.cellMetrics.skipInkEnabled = skipInk ? 1 : 0;
        Testing::WalkFrame walk(fixture, backend);
        // The row is begun before the run is placed, because claims, inks and taps are gathered
        // per row.
        beginProportionalRunRow(walk.context(), 0, true);
        ProportionalRunCell run;
        // The anchor cell and its text stay at column 1, while the position follows anchorColumn.
        // A test can thus move the run towards the grid's edge without building another row.
        run.anchor = &fixture.cell(0, 1);
        run.sizeRecord = &request;
        run.x = float(anchorColumn);
        run.gridColumn = float(anchorColumn);
        run.column = 1;
        run.ink = {1, 1, 1, 1};
        const ProportionalRunResult result = placeProportionalRun(walk.context(), run);
        // The counts are copied out because the walk ends with this call.
        counts = walk.counts;
        return result;
    }

    Testing::FrameFixture fixture;
    ProportionalSheetBackend sheets;
    GlyphBackend backend = sheets.backend();
    TextSizeSpec request;
    int anchorColumn = 1;
    InstanceCounts counts;
};

std::vector<std::uint32_t> textOf(std::u32string_view text)
{
    return {text.begin(), text.end()};
}

TEST(ProportionalRunPlacementTest, RunsApartAreDrawnFromTheSheetAndOverlappingOnesAsStrips)
{
    const struct {
        const char* name;
        std::string metadata;
        std::string text;
        std::set<std::uint32_t> missing;
        bool byGlyphs;
    } cases[] = {
        {"letters apart", "p=1:c=5", "abc", {}, true},
        {"a scaled run, a glyph per tile", "p=1:s=2:c=3", "ab", {}, true},
        // The built-in face kerns "AV" so that the V's ink starts before the A's ends.
        {"a tight kerning pair", "p=1:c=5", "AV", {}, false},
        {"a glyph the face lacks", "p=1:c=5", "abc", {'b'}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProportionalRunScreen screen;
        screen.options.skipInkEnabled = true;
        screen.sheets.missing = c.missing;
        screen.t.feed("\x1b[4m" + proportionalRunBytes(c.metadata, c.text));
        // Only row 0 is walked, so the state read next is that of the run.
        const InstanceCounts counts = screen.build(0);
        const ProportionalRunRowState state = proportionalRunRowState();
        if (c.byGlyphs) {
            // Without tiles there is one sheet glyph per letter. A scaled run is drawn from tiles,
            // and then the number of tiles the sheet was asked for is the measure.
            const std::size_t expected
                = screen.sheets.tilesAsked.empty() ? c.text.size() : screen.sheets.tilesAsked.size();
            EXPECT_EQ(counts.proportionalGlyphs, expected);
            EXPECT_EQ(counts.firstLigatureGlyphs, 0u);
        } else {
            // The choice holds for the whole run: if the face lacks only the 'b' of "abc", the 'a'
            // and 'c' do not come from the sheet either. A run drawn as strips must also leave no
            // inks and claims behind.
            EXPECT_EQ(counts.proportionalGlyphs, 0u);
            EXPECT_GE(counts.firstLigatureGlyphs, 1u);
            EXPECT_TRUE(state.inks.empty());
            EXPECT_TRUE(std::none_of(state.claimedColumns.begin(), state.claimedColumns.end(),
                [](std::uint8_t claimed) { return claimed != 0; }));
        }
    }
}

TEST(ProportionalRunPlacementTest, GlyphInksBecomeTheTapsOfTheColumnsTheyCover)
{
    ProportionalRunScreen screen;
    screen.options.skipInkEnabled = true;
    screen.t.feed("x\x1b[4m" + proportionalRunBytes("p=1:c=5", "gpq"));
    const InstanceCounts counts = screen.build(0);
    const ProportionalRunRowState state = proportionalRunRowState();
    ASSERT_EQ(state.claimedColumns.size(), 40u);
    ASSERT_EQ(state.inks.size(), 3u);
    for (int column = 0; column < 40; ++column) {
        // The 'x' takes column 0, so the five cells of the run are columns 1 to 5.
        const bool inRun = column >= 1 && column <= 5;
        EXPECT_EQ(state.claims[std::size_t(column)], inRun ? 1 : 0) << column;
        EXPECT_EQ(state.claimedColumns[std::size_t(column)], inRun ? 1 : 0) << column;
        const SkipInkTap& tap = state.taps[std::size_t(column)];
        // A column takes the glyph whose ink overlaps it most; the text ends before the run's last cells.
        const float cx0 = float(column) * 10;
        // A column is inked if some glyph's ink overlaps it. Column 2 spans 20 to 30, so ink from
        // 18 to 21 counts: min(21, 30) is greater than max(18, 20). Ink that merely touches a
        // column's edge does not.
        const bool inked = inRun
            && std::any_of(state.inks.begin(), state.inks.end(),
                [&](const ProportionalGlyphInk& ink) { return std::min(ink.inkRight, cx0 + 10) > std::max(ink.inkLeft, cx0); });
        EXPECT_EQ(tap.present, inked ? 1 : 0) << column;
        if (inked) {
            // Taps into the glyph sheet carry 3, where those into a strip carry 1. Their rectangle
            // is one cell wide, even if the glyph's ink is narrower.
            EXPECT_EQ(tap.sheet, 3);
            EXPECT_FLOAT_EQ(tap.sheetRect.z - tap.sheetRect.x, 10);
        }
    }
    // The run's underlines sample those taps.
    EXPECT_GT(counts.decorations, 0u);
}

TEST(ProportionalRunPlacementTest, TheGridsRightEdgeCutsTheRun)
{
    // "MMMMMMMM" over 8 cells from column 1 of an 8-column grid: the edge lies 7 cells in.
    PlacedRun run(textOf(U"MMMMMMMM"), 8, 0, 8);
    run.fixture.inputs.cellMetrics.skipInkEnabled = 0;
    const ProportionalRunResult result = run.place();
    ASSERT_TRUE(result.byGlyphs);
    const float rightClip = 80;
    const auto glyphs = std::span(run.fixture.lists.proportionalGlyphs).first(std::size_t(run.counts.proportionalGlyphs));
    ASSERT_FALSE(glyphs.empty());
    // Glyphs that would start at or beyond the edge are dropped, and those crossing it are cut.
    // Quad and atlas range must shrink together, or the visible part of the letter would be
    // squeezed.
    EXPECT_LT(glyphs.size(), 8u);
    bool narrowed = false;
    for (const GlyphInstance& glyph : glyphs) {
        EXPECT_LT(glyph.position.x, rightClip);
        EXPECT_LE(glyph.position.x + glyph.size.x, rightClip + 0.001f);
        // The atlas range keeps the quad's width texel for texel.
        EXPECT_FLOAT_EQ(glyph.atlasEnd.x - glyph.atlasOrigin.x, glyph.size.x);
        narrowed = narrowed || glyph.size.x < 23;
    }
    EXPECT_TRUE(narrowed);
    EXPECT_TRUE(result.inkSpan);
    // The reported ink ends at the edge too, not where the uncut text would have ended.
    EXPECT_FLOAT_EQ(result.inkEnd, rightClip);

    // Anchored within one column factor of the edge, a scaled run exports no taps and claims no columns.
    PlacedRun atEdge(textOf(U"ab"), 2, 0, 8, 2);
    // At scale 2 one column of the run takes two grid columns, and from column 7 of 8 that no
    // longer fits.
    atEdge.anchorColumn = 7;
    atEdge.place(true);
    const ProportionalRunRowState state = proportionalRunRowState();
    EXPECT_TRUE(std::none_of(state.taps.begin(), state.taps.end(), [](const SkipInkTap& tap) { return tap.present; }));
    EXPECT_TRUE(std::none_of(
        state.claimedColumns.begin(), state.claimedColumns.end(), [](std::uint8_t claimed) { return claimed != 0; }));
}

TEST(ProportionalRunPlacementTest, AlignmentPlacesTheInkInTheRunsBox)
{
    // The box starts at column 1, x 10, and is six cells wide.
    const float left = 10;
    const float right = 10 + 60;
    for (std::uint8_t alignment = 0; alignment <= 3; ++alignment) {
        // The cast makes the trace show a number, since an 8-bit integer would be printed as a
        // character.
        SCOPED_TRACE(int(alignment));
        // Alignment 3 has to reach both sides of the box. Its text contains spaces, which give the
        // letters room to be moved apart.
        PlacedRun run(textOf(alignment == 3 ? U"a b c" : U"ab"), 6, alignment);
        const ProportionalRunResult result = run.place();
        ASSERT_TRUE(result.inkSpan);
        const float before = result.inkStart - left;
        const float after = right - result.inkEnd;
        // The free space is on the right for 0, on the left for 1 and split evenly for 2. The
        // lower bounds of 10 and 20 make sure that there is space to distribute, as a text filling
        // its box would pass in any alignment.
        switch (alignment) {
        case 0: EXPECT_FLOAT_EQ(before, 0); EXPECT_GT(after, 20); break;
        case 1: EXPECT_NEAR(after, 0, 0.01); EXPECT_GT(before, 20); break;
        case 2: EXPECT_NEAR(before, after, 0.01); EXPECT_GT(before, 10); break;
        case 3: EXPECT_FLOAT_EQ(before, 0); EXPECT_NEAR(after, 0, 0.01); break;
        }
    }
}

TEST(ProportionalRunPlacementTest, ARowOfAScaledBlockDrawsOnlyTheTilesMeetingIt)
{
    // Scale 3: the second row of the block, the band from 20 to 40.
    ProportionalRunScreen screen(6, 40);
    screen.options.skipInkEnabled = true;
    screen.t.feed("\x1b[4m" + proportionalRunBytes("p=1:s=3:c=2", "Hi"));
    const InstanceCounts counts = screen.build(1);
    ASSERT_FALSE(screen.sheets.tilesAsked.empty());
    // A tile's name starts with the scale and the row within the block. For grid row 1 of a scale
    // 3 block that is "3/1/", so tiles of the rows above and below are not even requested.
    for (const std::string& tile : screen.sheets.tilesAsked)
        EXPECT_EQ(tile.substr(0, 4), "3/1/") << tile;
    ASSERT_GT(counts.proportionalGlyphs, 0u);
    for (const GlyphInstance& glyph : screen.glyphs(counts)) {
        EXPECT_GE(glyph.position.y, 20);
        EXPECT_LE(glyph.position.y + glyph.size.y, 40);
    }
    // Skip ink is switched on, yet this scaled row exports no taps.
    const ProportionalRunRowState state = proportionalRunRowState();
    EXPECT_TRUE(std::none_of(state.taps.begin(), state.taps.end(), [](const SkipInkTap& tap) { return tap.present; }));

    // The bottom half of a double-height line: block row 1 of two tile rows, twice as wide.
    ProportionalRunScreen doubled(4, 40);
    // The line break moves to row 1, and ESC # 4 makes that row the bottom half of a double-height
    // line. It is drawn like the lower tile row of a scale 2 block, hence the prefix "2/1/".
    doubled.t.feed("\r\n\x1b#4" + proportionalRunBytes("p=1:c=3", "ab"));
    const InstanceCounts halves = doubled.build(1);
    ASSERT_FALSE(doubled.sheets.tilesAsked.empty());
    for (const std::string& tile : doubled.sheets.tilesAsked)
        EXPECT_EQ(tile.substr(0, 4), "2/1/") << tile;
    ASSERT_GT(halves.proportionalGlyphs, 0u);
    for (const GlyphInstance& glyph : doubled.glyphs(halves)) {
        EXPECT_GE(glyph.position.y, 20);
        EXPECT_LE(glyph.position.x + glyph.size.x, 60 + 0.001f); // three cells, two columns each
    }
}

TEST(ProportionalRunPlacementTest, SelectionBackgroundsFollowTheSelectedLetters)
{
    // "abc def" over 6 cells anchored at column 2 (x 20 to 80); a to f are the glyphs 0 to 6.
    const auto fed = [](ProportionalRunScreen& screen) {
        screen.t.feed("xy" + proportionalRunBytes("p=1:c=6", "abc def"));
    };
    // The fills are copied because the next build reuses the list they are in.
    const auto claims = [](ProportionalRunScreen& screen, const InstanceCounts& counts) {
        std::vector<OverlayInstance> fills(screen.boxFills(counts).begin(), screen.boxFills(counts).end());
        return fills;
    };
    {
        SCOPED_TRACE("from left of the run to its middle");
        ProportionalRunScreen screen;
        fed(screen);
        // A span names its row and its first and last column, the last one included. Columns 0 to
        // 4 cover "xy" and the first three cells of the run.
        screen.selection = {{0, 0, 4, 0, 0, -1, -1}};
        const InstanceCounts counts = screen.build();
        const auto fills = claims(screen, counts);
        ASSERT_EQ(fills.size(), 1u);
        // The fill starts at the run's own left side: the selected cells of "xy" add no box fill.
        EXPECT_EQ(fills[0].rectMin.x, 20);
        // It ends where the glyph of the first letter left unselected (the first beyond cell 2) starts.
        const auto glyphs = screen.glyphs(counts);
        // The selected cells end at x 50. The first glyph from about there on is the first
        // unselected letter, and the fill must end at that letter instead of at the cell boundary.
        const auto next = std::find_if(glyphs.begin(), glyphs.end(),
            [](const GlyphInstance& glyph) { return glyph.position.x + 1 >= 49.5f; });
        ASSERT_NE(next, glyphs.end());
        ASSERT_NE(next, glyphs.begin());
        EXPECT_NEAR(fills[0].rectMax.x, next->position.x + 1, 1);
    }
    {
        SCOPED_TRACE("over the last cell");
        ProportionalRunScreen screen;
        fed(screen);
        // Column 7 is the run's last cell. The fill then extends to the end of the box at x 80,
        // past the last letter.
        screen.selection = {{0, 5, 7, 0, 0, -1, -1}};
        const auto fills = claims(screen, screen.build());
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_EQ(fills[0].rectMax.x, 80);
    }
    {
        SCOPED_TRACE("an empty code-point range");
        ProportionalRunScreen screen;
        fed(screen);
        // The last two fields, equal here, form an empty range of code points. The fill then keeps
        // to the cells, from column 3 at x 30 to the end of column 4 at x 50.
        screen.selection = {{0, 3, 4, 0, 0, 2, 2}};
        const auto fills = claims(screen, screen.build());
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_EQ(fills[0].rectMin.x, 30);
        EXPECT_EQ(fills[0].rectMax.x, 50);
    }
    {
        SCOPED_TRACE("the cursor pass");
        ProportionalRunScreen screen;
        fed(screen);
        // The cursor goes to row 1, column 4, counted from 1. That is column index 3, inside the
        // run.
        screen.t.feed("\x1b[1;4H");
        screen.selection = {{0, 0, 39, 0, 0, -1, -1}};
        const std::size_t without = claims(screen, screen.build()).size();
        screen.options.showCursor = true;
        screen.options.cursorFocused = true;
        screen.options.cursorOpacity = 1;
        const InstanceCounts counts = screen.build();
        EXPECT_GT(counts.tails.proportionalGlyphs, 0u); // the run was drawn again over the cursor
        // The second drawing over the cursor must not add its fills again, as a translucent fill
        // laid twice would look darker than the rest.
        EXPECT_EQ(claims(screen, counts).size(), without);
    }
    {
        SCOPED_TRACE("strips without claims");
        ProportionalRunScreen screen;
        fed(screen);
        // With shaping failing, the run is drawn as strips and has no letter positions to follow.
        // The selection then has to colour the cell backgrounds instead.
        screen.sheets.failShaping = true;
        screen.selection = {{0, 3, 4, 0, 0, -1, -1}};
        const InstanceCounts counts = screen.build(0);
        EXPECT_TRUE(claims(screen, counts).empty());
        EXPECT_GT(counts.firstLigatureGlyphs, 0u);
        const auto cells = std::span(screen.lists.cells).first(std::size_t(counts.cells));
        // Column 0 lies outside the selection, so its colour serves as the unselected one.
        const RGBA plain = cells[0].backgroundColor;
        for (const CellInstance& cell : cells) {
            const bool selected = cell.row == 0 && cell.column >= 3 && cell.column <= 4;
            EXPECT_EQ(cell.backgroundColor.blue != plain.blue, selected) << cell.column;
            if (selected) {
                // Half of the way from the plain blue to the fill's 0.8, since the fill's alpha is
                // 0.5: a plain blue of 0.1 would become 0.45.
                EXPECT_NEAR(cell.backgroundColor.blue, plain.blue + (0.8f - plain.blue) * 0.5f, 0.001);
            }
        }
    }
}

TEST(ProportionalRunPlacementTest, ALoneStripGivesItsFirstCellTheWholeRun)
{
    ProportionalRunScreen screen;
    screen.options.skipInkEnabled = true;
    screen.sheets.failShaping = true;
    screen.t.feed("xy\x1b[4m" + proportionalRunBytes("p=1:c=6", "abc"));
    const InstanceCounts counts = screen.build(0);
    // The expectations below hold for a single strip.
    ASSERT_EQ(counts.firstLigatureGlyphs, 1u);
    const GlyphInstance strip = screen.strips(counts)[0];
    const ProportionalRunRowState state = proportionalRunRowState();
    const SkipInkTap& first = state.taps[2];
    ASSERT_TRUE(first.present);
    EXPECT_EQ(first.sheet, 1);
    // The run's first column gets a tap over all six cells, 6 × 10 = 60, instead of one over its
    // own cell.
    EXPECT_FLOAT_EQ(first.sheetRect.z - first.sheetRect.x, 60);
    for (int column = 3; column < 8; ++column) {
        const float cx0 = float(column) * 10;
        // A further column has a tap of its own only if its cell lies completely within the
        // strip's quad; a cell that sticks out on either side has none.
        const bool inside = cx0 >= strip.position.x && cx0 + 10 <= strip.position.x + strip.size.x;
        EXPECT_EQ(state.taps[std::size_t(column)].present, inside ? 1 : 0) << column;
    }
    EXPECT_TRUE(std::none_of(
        state.claimedColumns.begin(), state.claimedColumns.end(), [](std::uint8_t claimed) { return claimed != 0; }));
}

TEST(ProportionalRunPlacementTest, ARunDrawnNeitherWayShowsItsTextInTheGridFace)
{
    ProportionalRunScreen screen;
    // Both routes are made to fail, which leaves the grid face as the last one.
    screen.sheets.failShaping = true;
    screen.sheets.failStrips = true;
    screen.t.feed(proportionalRunBytes("p=1:c=5", "abc"));
    const InstanceCounts counts = screen.build(0);
    EXPECT_EQ(counts.proportionalGlyphs, 0u);
    EXPECT_EQ(counts.firstLigatureGlyphs, 0u);
    // The run is five cells wide but has three letters. The two cells past the text draw nothing.
    ASSERT_EQ(counts.primaryGlyphs, 3u);
    for (int i = 0; i < 3; ++i) {
        const GlyphInstance& glyph = screen.lists.primaryGlyphs[std::size_t(i)];
        // Each letter starts within its own column, so the text is set on the grid rather than
        // with proportional advances.
        EXPECT_GE(glyph.position.x, float(i) * 10) << i;
        EXPECT_LT(glyph.position.x, float(i + 1) * 10) << i;
    }
}

} // namespace
} // namespace Halcyrune::Rendering
