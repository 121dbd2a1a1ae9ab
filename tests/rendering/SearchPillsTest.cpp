/*
 * Checks the shape of the pills drawn over search matches by comparing computed values, without
 * building a frame. Insets worked out from the text's height trim a pill within its row; both the
 * plain quads of other matches and the focused match's record take them. The focused pill's bounce
 * is a function of elapsed seconds alone.
 */
#include "rendering/SearchPills.h"

#include <gtest/gtest.h>

namespace Halcyrune::Rendering {
namespace {

TEST(SearchPillsTest, InsetsHugTheTextHeight)
{
    const struct {
        const char* name;
        float cellHeight;
        double reference;
        double metricScale;
        float ascender;
        float textHeightA;
        float textHeightB;
        SearchPillInsets expected;
    } cases[] = {
        {"text 10 high centred 9 pixels down a 20-pixel row", 20, 20, 1, 12, 10, 0, {1, 3}},
        {"the second text height wins; insets stay within a third of the row", 20, 20, 1, 12, 10, 16, {0, 6}},
        {"a row drawn at twice the reference", 40, 20, 1, 12, 10, 0, {2, 6}},
        {"the metric scale multiplies the reference", 20, 10, 2, 12, 10, 0, {2, 4}},
        {"no reference: the row is its own", 20, 0, 0, 12, 10, 0, {1, 3}},
        {"no ascender", 20, 20, 1, 0, 10, 0, {0, 0}},
        {"no text height", 20, 20, 1, 12, 0, 0, {0, 0}},
        {"no row", 0, 20, 1, 12, 10, 0, {0, 0}},
        {"a reference too small to divide by", 20, 1e-46, 1, 12, 10, 0, {0, 0}},
    };
    // With the fixed 2, the first case centres its text at 2 + 12 - 10 / 2 = 9, and insets 1 and 3
    // leave a pill from 1 to 17 around it. The last case's 1e-46 is above zero as a double but
    // rounds to zero as a float.
    for (const auto& c : cases)
        EXPECT_EQ(
            searchPillInsets(c.cellHeight, c.reference, c.metricScale, c.ascender, 2, c.textHeightA, c.textHeightB),
            c.expected)
            << c.name;
}

TEST(SearchPillsTest, OtherMatchesArePillsReachingPastTheirCells)
{
    OverlayQuad quad;
    ASSERT_TRUE(otherSearchMatchQuadAtVisibleRow(2, 3, 5, 10, 20, 0, 0, quad));
    // Columns 3 to 5 inclusive cover x 30 to 60; the pill reaches a quarter of a cell, 2.5, past
    // each end.
    EXPECT_EQ(quad, (OverlayQuad {27.5f, 40, 62.5f, 60, {0.6f, 0.6f, 0.62f, 0.3f}, 0.22f * 20, 0, true}));

    ASSERT_TRUE(otherSearchMatchQuadAtVisibleRow(2, 3, 5, 10, 20, 4, 6, {1, 3}, quad));
    EXPECT_EQ(quad, (OverlayQuad {31.5f, 47, 66.5f, 63, {0.6f, 0.6f, 0.62f, 0.3f}, 0.22f * 16, 0, true}))
        << "inside the insets, rounded by the pill's own height";

    // A last column before the first yields no pill, and the caller's quad must keep its old
    // contents.
    const OverlayQuad untouched = quad;
    EXPECT_FALSE(otherSearchMatchQuadAtVisibleRow(2, 5, 4, 10, 20, 0, 0, quad));
    EXPECT_FALSE(otherSearchMatchQuadAtVisibleRow(2, 5, 4, 10, 20, 0, 0, {1, 3}, quad));
    EXPECT_EQ(quad, untouched);
}

TEST(SearchPillsTest, TheFocusedPillBouncesOnceAndSettles)
{
    const struct {
        float seconds;
        float expected;
    } cases[] = {
        {-1, 1},
        {0, 1},
        {0.05f, 1.18734f},
        {0.1f, 1},
        {0.15f, 0.946326f},
        {0.35f, 1},
        {2, 1},
    };
    // The samples catch the overshoot at 0.05, the crossing at 0.1 and the dip at 0.15; times
    // outside the bounce give 1.
    for (const auto& c : cases)
        EXPECT_NEAR(focusedPillScale(c.seconds), c.expected, 1e-5) << c.seconds;
    EXPECT_EQ(focusedSearchMatchColor(), (RGBA {1, 0.82f, 0.18f, 1}));
}

TEST(SearchPillsTest, TheFocusedPillKeepsItsInsetsForTheBands)
{
    const OverlayInstance pill = focusedSearchPillRecord(30, 60, 40, 20, {1, 3}, 1, {1, 0, 0, 1}, 0x123456);
    // 16 pixels high from y 41: radius 3.52, glow 4.
    EXPECT_EQ(pill.shape, -3);
    // The radius widens the pill, 30 - 3.52 = 26.48, and the glow then grows the rectangle on each
    // side, 26.48 - 4 = 22.48.
    const float expected[] = {26.48f, 41, 63.52f, 57, 22.48f, 37, 67.52f, 61};
    const float actual[] = {pill.params0.x, pill.params0.y, pill.params0.z, pill.params0.w, pill.rectMin.x,
        pill.rectMin.y, pill.rectMax.x, pill.rectMax.y};
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(actual[i], expected[i]) << i;
    // Alpha carries the last argument as a number; below 2^24 a float holds it exactly.
    EXPECT_EQ(pill.color, (RGBA {1, 0, 0, float(0x123456)}));
    EXPECT_FLOAT_EQ(pill.cornerRadius, 3.52f);
    EXPECT_EQ(pill.ringWidth, 1);
    EXPECT_EQ(pill.shadeLevel, 3);
    EXPECT_EQ(pill.params1, (Vec4 {4, 0.35f, 30, 60}));
}

} // namespace
} // namespace Halcyrune::Rendering
