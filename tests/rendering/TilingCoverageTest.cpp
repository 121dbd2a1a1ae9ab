/*
 * Checks how bracket pieces and line extensions are classified by code point, and how their
 * coverage is altered in place so that stacked cells join. The first test is a table over the
 * classifying functions. The others draw a small mask from text, wrap it in a TilingCoverage given
 * the canvas size and the cell's half-open column and row ranges, run its operations, and turn the
 * same mask back into text to compare.
 */
#include "rendering/TilingCoverage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Halcyrune::Rendering {
namespace {

TEST(TilingCoverageTest, ReachAndDonors)
{
    // The reach names the cell edges a piece's ink has to meet, so a value with both bits
    // describes a stem through the whole cell. A donor of 0 means that none is borrowed from. A
    // donor need not be a tiling piece itself: 0x23D0 borrows from 0x2502, whose own row expects a
    // reach of 0.
    const std::uint32_t bottom = tilingPiece | tilingReachesBottom;
    const std::uint32_t top = tilingPiece | tilingReachesTop;
    const std::uint32_t both = bottom | top;
    const struct {
        std::uint32_t codePoint;
        std::uint32_t reach;
        std::uint32_t donor;
        bool movedOnly;
    } cases[] = {
        {0x2320, bottom, 0, false},         {0x2321, top, 0, false},           {0x239B, bottom, 0, false},
        {0x239C, both, 0x239B, false},      {0x239D, top, 0, false},           {0x23A2, both, 0x23A1, false},
        {0x23A8, both | tilingMiddle, 0, false}, {0x23AC, both | tilingMiddle, 0, false},
        {0x23AE, both, 0x2320, false},      {0x23AF, 0, 0, false},             {0x23B0, bottom, 0, true},
        {0x23B3, top, 0, true},             {0x23B4, 0, 0, false},             {0x23B7, top, 0, true},
        {0x23B9, both, 0, false},           {0x23D0, both, 0x2502, false},     {0x2E59, bottom, 0, true},
        {0x2E5C, top, 0, true},             {0x2E5D, 0, 0, false},             {'(', 0, 0, false},
        {0x2502, 0, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tilingReach(c.codePoint), c.reach) << std::hex << c.codePoint;
        EXPECT_EQ(stemDonor(c.codePoint), c.donor) << std::hex << c.codePoint;
        EXPECT_EQ(isMovedNotReshaped(c.codePoint), c.movedOnly) << std::hex << c.codePoint;
    }
}

// A 6 × 8 canvas drawn from text rows ('#' 255, '+' 100, '.' 0), with the cell at columns [1, 5).
std::vector<std::uint8_t> canvasOf(const std::vector<std::string>& rows)
{
    std::vector<std::uint8_t> mask;
    for (const auto& row : rows)
        for (char c : row)
            mask.push_back(c == '#' ? 255 : c == '+' ? 100 : 0);
    return mask;
}

// Values other than 255 and 100 read as '.'. The mask length has to be a multiple of the width, or
// the last row would read past the end.
std::vector<std::string> rowsOf(const std::vector<std::uint8_t>& mask, int width)
{
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < mask.size(); i += std::size_t(width)) {
        std::string row;
        for (int x = 0; x < width; ++x)
            row += mask[i + x] == 255 ? '#' : mask[i + x] == 100 ? '+' : '.';
        rows.push_back(row);
    }
    return rows;
}

TEST(TilingCoverageTest, StretchClearsBeyondTheEdgesAndExtendsInCellsOfThreeRowsOrMore)
{
    // Columns 0 and 5 lie outside the cell, so their '#' must survive every case. Rows 2 and 5 are
    // weak edges, 200 in total against 510 for rows 3 and 4. For 0x239D, which reaches only the
    // top, rows 0 and 1 are cleared and row 2 takes the pixels of row 3, while rows 5 to 7 stay as
    // drawn.
    const std::vector<std::string> drawn = {
        "######", "######", "#+..+#", "#.##.#", "#.##.#", "#+..+#", "######", "######",
    };
    const struct {
        const char* name;
        std::uint32_t codePoint;
        int y0, y1;
        std::vector<std::string> expected;
    } cases[] = {
        {"top piece: rows above cleared, stem carried up", 0x239D, 2, 6,
         {"#....#", "#....#", "#.##.#", "#.##.#", "#.##.#", "#+..+#", "######", "######"}},
        {"bottom piece: rows below cleared, stem carried down", 0x239B, 2, 6,
         {"######", "######", "#+..+#", "#.##.#", "#.##.#", "#.##.#", "#....#", "#....#"}},
        {"both edges", 0x239C, 2, 6,
         {"#....#", "#....#", "#.##.#", "#.##.#", "#.##.#", "#.##.#", "#....#", "#....#"}},
        {"two rows are cleared beyond the edges but not stretched", 0x239C, 2, 4,
         {"#....#", "#....#", "#+..+#", "#.##.#", "#....#", "#....#", "#....#", "#....#"}},
        {"moved, never reshaped", 0x23B0, 2, 6,
         {"######", "######", "#+..+#", "#.##.#", "#.##.#", "#+..+#", "#....#", "#....#"}},
        {"no tiling piece", '(', 2, 6, drawn},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> mask = canvasOf(drawn);
        TilingCoverage coverage {mask, 6, 8, 1, 5, c.y0, c.y1};
        coverage.stretch(c.codePoint);
        EXPECT_EQ(rowsOf(mask, 6), c.expected) << c.name;
    }
}

TEST(TilingCoverageTest, StrongerEdgeRowAndStemFill)
{
    // The expected top row passes over row 1, whose only ink is 100, and then prefers row 3 with
    // 510 to row 2 with 255. At the bottom, rows 5 and 6 hold the same ink, and the one nearer the
    // edge wins.
    std::vector<std::uint8_t> mask = canvasOf({
        "......", "..+...", ".#....", ".##...", "......", "..#...", "..#...", "......",
    });
    TilingCoverage coverage {mask, 6, 8, 0, 6, 0, 8};
    EXPECT_EQ(coverage.strongerEdgeRow(TilingEdge::top), 3); // row 2 is inked, row 3 holds more
    EXPECT_EQ(coverage.strongerEdgeRow(TilingEdge::bottom), 6);

    ASSERT_TRUE(coverage.fillFromStemRow(-1)); // outside the cell: the bottom edge's stronger row
    EXPECT_EQ(rowsOf(mask, 6), std::vector<std::string>(8, "..#..."));

    std::vector<std::uint8_t> empty(48);
    TilingCoverage blank {empty, 6, 8, 0, 6, 0, 8};
    EXPECT_EQ(blank.strongerEdgeRow(TilingEdge::top), -1);
    EXPECT_FALSE(blank.fillFromStemRow(-1));
    TilingCoverage outside {empty, 6, 8, 0, 7, 0, 8}; // a cell wider than the canvas does nothing
    EXPECT_FALSE(outside.fillFromStemRow(2));
}

} // namespace
} // namespace Halcyrune::Rendering
