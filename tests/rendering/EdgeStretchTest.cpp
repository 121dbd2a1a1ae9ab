/*
 * Checks three operations on 8-bit coverage scratches: which cell edges a box-drawing code point
 * reaches, how strokes are repeated out to flagged borders, and how whole rows shift up or down.
 * Each test walks a table of cases and reports the failing one by code point, label or shift. The
 * stretch cases are drawn as text: scratchFrom turns the drawing into bytes, the call edits them
 * in place, and levelRowsOf turns them back so that a mismatch prints as a picture.
 */
#include "rendering/EdgeStretch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Halcyrune::Rendering {
namespace {

// A scratch drawn as rows of text: '#' 255, 'o' 100 (below ink), '+' 128 (the faintest ink), '.' 0.
std::vector<std::uint8_t> scratchFrom(const std::vector<std::string>& rows)
{
    // Rows are joined with no padding or length check, so the rows of a drawing must all be as
    // wide as the width later passed to the stretch.
    std::vector<std::uint8_t> bytes;
    for (const std::string& row : rows)
        for (char c : row)
            bytes.push_back(c == '#' ? 255 : c == 'o' ? 100 : c == '+' ? 128 : 0);
    return bytes;
}

// The inverse of scratchFrom. A byte outside its four levels becomes '?', so a blended or invented
// value cannot match an expected drawing. The size of bytes must be a multiple of width, and width
// must be above zero, or the loop reads past the end or makes no progress.
std::vector<std::string> levelRowsOf(const std::vector<std::uint8_t>& bytes, int width)
{
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < bytes.size(); i += std::size_t(width)) {
        std::string row;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t b = bytes[i + std::size_t(x)];
            row += b == 255 ? '#' : b == 100 ? 'o' : b == 128 ? '+' : b == 0 ? '.' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(EdgeStretchTest, WhichEdgesAGlyphsStrokesReach)
{
    const struct {
        std::uint32_t codePoint;
        bool described;
        // Letters must follow this order because the test builds its string the same way: "rl"
        // would not match a glyph reaching left and right.
        const char* edges; // of "lrtb"
    } cases[] = {
        {0x250C, true, "rb"}, // ┌
        {0x256F, true, "lt"}, // ╯ arc
        {0x2580, true, "lrt"}, // upper half block
        {0x2596, true, "lb"}, // lower left quadrant
        {0x2571, true, ""}, // diagonal
        {0x2591, true, ""}, // shade
        {0x25E2, true, ""}, // black triangle
        {0x253C, true, "lrtb"}, // ┼
        {0x2574, true, "l"}, // ╴ one arm
        {0x23B8, true, "tb"}, // vertical edge line
        {0x23BD, true, "lr"}, // horizontal edge line
        {0x1FBAF, true, "lrtb"}, // shortened arms still point at their edges
        {0x2504, false, ""}, // dashed
        {0x254D, false, ""},
        {0x2800, false, ""}, // not described
        {'A', false, ""},
    };
    for (const auto& c : cases) {
        // All four flags start true, so a case with no edges passes only if the call clears them,
        // also when it returns false for a code point it does not describe.
        bool left = true;
        bool right = true;
        bool top = true;
        bool bottom = true;
        EXPECT_EQ(boxReachEdges(c.codePoint, &left, &right, &top, &bottom), c.described) << std::hex << c.codePoint;
        std::string edges;
        edges += left ? "l" : "";
        edges += right ? "r" : "";
        edges += top ? "t" : "";
        edges += bottom ? "b" : "";
        EXPECT_EQ(edges, c.edges) << std::hex << c.codePoint;
    }
}

TEST(EdgeStretchTest, StrokesRepeatOutToTheFlaggedBorders)
{
    // Scratches 12 × 6; the cell is columns 2 to 9 and rows 1 to 4 unless a case says otherwise.
    const struct {
        const char* label;
        bool left, right, top, bottom;
        std::vector<std::string> before;
        std::vector<std::string> after;
        // The right and bottom bounds are exclusive, which is how 2 and 10 give columns 2 to 9.
        // They come last with defaults so that a case can leave them out. In the case "right",
        // column 9 holds only 100, so column 8 is repeated: row 2 gets its 100 and row 3 its 255.
        int cellLeft = 2, cellRight = 10, cellTop = 1, cellBottom = 5;
    } cases[] = {
        {"left from the first inked column, past one below ink", true, false, false, false,
            {"............", "............", "...o######..", "............", "............", "............"},
            {"............", "............", "##########..", "............", "............", "............"}},
        {"a fringe of 128 before a 255 column is skipped", true, false, false, false,
            {"............", "............", "...+######..", "............", "............", "............"},
            {"............", "............", "##########..", "............", "............", "............"}},
        {"no ink in the left half: no change", true, false, false, false,
            {"............", "............", ".......##...", "............", "............", "............"},
            {"............", "............", ".......##...", "............", "............", "............"}},
        {"right, each cell row from its own byte", false, true, false, false,
            {"..........#.", "............", "...ooooooo..", "...######...", "............", "............"},
            {"..........#.", "............", "...ooooooooo", "...#########", "............", "............"}},
        {"top and bottom across the whole width", false, false, true, true,
            {"............", "............", "....##......", "............", ".....#......", "............"},
            {"....##......", "....##......", "....##......", "............", ".....#......", ".....#......"}},
        {"horizontal first, so the top row repeats the widened one", true, true, true, false,
            {"............", "...######...", "...######...", "............", "............", "............"},
            {"############", "############", "############", "............", "............", "............"}},
        {"nothing flagged: no change", false, false, false, false,
            {"............", "............", "...######...", "............", "............", "............"},
            {"............", "............", "...######...", "............", "............", "............"}},
        {"a cell reaching past the scratch is cut to it", false, false, true, true,
            {"............", "............", ".....##.....", ".....##.....", "............", "............"},
            {".....##.....", ".....##.....", ".....##.....", ".....##.....", ".....##.....", ".....##....."}, -5, 30,
            -2, 40},
    };
    for (const auto& c : cases) {
        // The stretch writes in place, so each case builds its own scratch.
        std::vector<std::uint8_t> scratch = scratchFrom(c.before);
        edgeStretchBoxScratch(
            scratch.data(), 12, 6, c.cellLeft, c.cellRight, c.cellTop, c.cellBottom, c.left, c.right, c.top, c.bottom);
        EXPECT_EQ(levelRowsOf(scratch, 12), c.after) << c.label;
    }
}

TEST(EdgeStretchTest, RowsMoveUpOrDown)
{
    // Rows a, b, c, d of three bytes each.
    const std::vector<std::uint8_t> rows {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
    const struct {
        // Positive moves down, negative up, and vacated rows become 0. With 2, row a lands in the
        // third row and c and d drop out. A shift of 4 or more either way empties all four rows;
        // the last case is the lowest int, whose negation does not fit an int.
        int shift;
        std::vector<std::uint8_t> after;
    } cases[] = {
        {0, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}},
        {2, {0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 2}},
        {-1, {2, 2, 2, 3, 3, 3, 4, 4, 4, 0, 0, 0}},
        {3, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}},
        {4, std::vector<std::uint8_t>(12, 0)},
        {-4, std::vector<std::uint8_t>(12, 0)},
        {-2147483647 - 1, std::vector<std::uint8_t>(12, 0)},
    };
    for (const auto& c : cases) {
        // Copied afresh because the move happens in place and the next case needs the original
        // rows.
        std::vector<std::uint8_t> scratch = rows;
        translateScratchVertical(scratch.data(), 3, 4, c.shift);
        EXPECT_EQ(scratch, c.after) << "shift " << c.shift;
    }
}

} // namespace
} // namespace Halcyrune::Rendering
