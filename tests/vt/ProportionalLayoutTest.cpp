/*
 * Places runs of shaped glyphs in a box some cells wide, then asks the result which cell owns a
 * code point, how many cells the text takes and which code point lies at a pixel. The two helpers
 * build matching glyph and code point lists from one string. layoutProportionalRun fills the
 * caller's placements and returns a summary; the owner and hit-test functions read both, so the
 * layout has to come first.
 */
#include <gtest/gtest.h>

#include "vt/ProportionalLayout.h"

#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Rendering;

namespace {

// One glyph per code point, each `advance` pixels wide.
std::vector<ProportionalShapedGlyph> glyphsOf(std::u32string_view text, float advance)
{
    // The last field is the index of the glyph's code point, by which justification finds the
    // source character whatever order the glyphs come in.
    std::vector<ProportionalShapedGlyph> glyphs;
    for (std::size_t i = 0; i < text.size(); ++i)
        glyphs.push_back({static_cast<std::uint32_t>(text[i]), advance, 0, 0, static_cast<std::uint16_t>(i)});
    return glyphs;
}

std::vector<std::uint32_t> codePointsOf(std::u32string_view text)
{
    return {text.begin(), text.end()};
}

TEST(ProportionalLayout, AlignmentOffsetsAndPlacements)
{
    // Three glyphs of 25/3 pixels fill 25 of the 40 in a 4-cell box: alignment 1 starts at the 15
    // left over, alignment 2 at half of it. Alignment 3 gives the free pixels to inner spaces: "a
    // b" takes 30 of 100, so b moves from 20 to 90 and the reported width becomes 100.
    struct Case {
        std::u32string text;
        int cells;
        std::uint8_t alignment;
        double start;
        double width;
        std::vector<float> xs;
    } const cases[] = {
        {U"abc", 4, 0, 0, 25, {0, 8.3333333f, 16.666666f}},
        {U"abc", 4, 1, 15, 25, {15, 23.333333f, 31.666666f}},
        {U"abc", 4, 2, 7.5, 25, {7.5f, 15.833333f, 24.166666f}},
        {U"abc", 2, 1, 0, 25, {0, 8.3333333f, 16.666666f}}, // wider than the box: no room
        {U"a b", 10, 3, 0, 100, {0, 10, 90}},
        {U" a b ", 10, 3, 0, 100, {0, 10, 20, 80, 90}}, // outer spaces take nothing
        {U"ab", 10, 3, 0, 20, {0, 10}},                  // nothing to stretch
    };
    for (const auto& c : cases) {
        const float advance = c.text == U"abc" ? 25.0f / 3 : 10;
        const auto glyphs = glyphsOf(c.text, advance);
        const auto codePoints = codePointsOf(c.text);
        std::vector<ProportionalGlyphPlacement> placements(glyphs.size());
        const ProportionalRunLayout layout =
            layoutProportionalRun(glyphs, codePoints, c.cells, c.alignment, 10, placements);
        ASSERT_EQ(layout.placementCount, static_cast<int>(glyphs.size()));
        EXPECT_NEAR(layout.startOffset, c.start, 1e-6);
        EXPECT_NEAR(layout.naturalWidth, c.width, 1e-4);
        for (std::size_t i = 0; i < c.xs.size(); ++i)
            EXPECT_NEAR(placements[i].x, c.xs[i], 1e-4) << i;
    }
}

TEST(ProportionalLayout, JustifiesGlyphsOutOfOrderThroughTheOffsets)
{
    // A right-to-left run: the glyphs come last cluster first.
    const auto codePoints = codePointsOf(U"a b");
    // Pen positions run 0, 10, 20 in glyph order, and a glyph adds the offset of its own code
    // point, here 70 for code point 2 and 0 for the others.
    std::vector<ProportionalShapedGlyph> glyphs = {{3, 10, 0, 0, 2}, {2, 10, 0, 0, 1}, {1, 10, 0, 0, 0}};
    std::vector<ProportionalGlyphPlacement> placements(3);
    layoutProportionalRun(glyphs, codePoints, 10, 3, 10, placements);
    EXPECT_NEAR(placements[0].x, 70, 1e-4); // "b" follows the stretched space
    EXPECT_NEAR(placements[1].x, 10, 1e-4);
    EXPECT_NEAR(placements[2].x, 20, 1e-4);

    std::vector<double> offsets;
    // The result has one entry more than the text. An inner space adds 5 to what follows it; the
    // leading and trailing spaces add nothing.
    proportionalJustificationOffsets(codePointsOf(U" a b c "), 5, offsets);
    EXPECT_EQ(offsets, (std::vector<double> {0, 0, 0, 5, 5, 10, 10, 10}));
    proportionalJustificationOffsets(codePoints, 0, offsets);
    EXPECT_EQ(offsets, (std::vector<double> {0, 0, 0, 0}));
}

TEST(ProportionalLayout, EmptyInputsLayOutNothing)
{
    const auto glyphs = glyphsOf(U"a", 10);
    const auto codePoints = codePointsOf(U"a");
    std::vector<ProportionalGlyphPlacement> placements(1);
    EXPECT_EQ(layoutProportionalRun({}, codePoints, 3, 0, 10, placements).placementCount, 0);
    EXPECT_EQ(layoutProportionalRun(glyphs, codePoints, 0, 0, 10, placements).placementCount, 0);
    EXPECT_EQ(layoutProportionalRun(glyphs, codePoints, 3, 0, 0, placements).placementCount, 0);
    EXPECT_EQ(layoutProportionalRun(glyphs, codePoints, 3, 0, 10, {}).placementCount, 0);
}

TEST(ProportionalLayout, OwnersTextCellsAndHitTest)
{
    const auto codePoints = codePointsOf(U"abcde");
    const auto glyphs = glyphsOf(U"abcde", 7);
    std::vector<ProportionalGlyphPlacement> placements(glyphs.size());
    const ProportionalRunLayout layout = layoutProportionalRun(glyphs, codePoints, 6, 1, 10, placements);
    EXPECT_NEAR(layout.startOffset, 25, 1e-9);

    std::vector<std::uint16_t> owners(5);
    proportionalRunCellOwners(placements, layout, 5, 6, 10, owners);
    // An owner is the cell in which a glyph starts. The starts are 25, 32, 39, 46 and 53, so b and
    // c share cell 3.
    EXPECT_EQ(owners, (std::vector<std::uint16_t> {2, 3, 3, 4, 5}));
    proportionalRunCellOwners(placements, layout, 5, 6, 0, owners);
    EXPECT_EQ(owners, (std::vector<std::uint16_t> {0, 0, 0, 0, 0}));

    EXPECT_EQ(proportionalRunTextCells(layout, 6, 10), 6);
    EXPECT_EQ(proportionalRunTextCells(layout, 3, 10), 3); // never more than the cells
    EXPECT_EQ(proportionalRunTextCells({}, 6, 10), 1);
    EXPECT_EQ(proportionalRunTextCells(layout, 0, 10), 1);

    // Pixel 0 lies before the text, which starts at 25, and gives the first code point; 60 is its
    // end and gives the count, one past the last index.
    EXPECT_EQ(proportionalRunCodePointAt(placements, layout, 5, 0), 0);
    EXPECT_EQ(proportionalRunCodePointAt(placements, layout, 5, 33), 1);
    EXPECT_EQ(proportionalRunCodePointAt(placements, layout, 5, 59.9), 4);
    EXPECT_EQ(proportionalRunCodePointAt(placements, layout, 5, 60), 5);
    EXPECT_EQ(proportionalRunCodePointAt({}, {}, 5, 3), 0);
}

} // namespace
