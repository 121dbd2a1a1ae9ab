/*
 * Checks how rasterizeDRCSGlyph turns a glyph of one bit per pixel into an 8-bit coverage bitmap.
 * The helpers build a font from rows of text and draw glyph 5 into a rectangle of a larger bitmap;
 * the tests then compare the bytes with source pixels read straight from the font or with values
 * worked out by hand. Scaling is covered for whole and fractional factors, up and down, and the
 * last test passes arguments that must be refused.
 */
#include "rendering/SoftFontGlyphs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vt/SoftFont.h"

namespace Halcyrune::Rendering {
namespace {

// A loaded soft font of the cell size whose glyph `index` is drawn by rows of text, '#' set.
VT::SoftFont fontWith(int width, int height, int index, const std::vector<std::string>& rows)
{
    // Bit x of a row word is column x, with bit 0 leftmost, so "#.#" is stored as 1 + 4 = 5. The
    // word is cast to 16 bits, so characters past the sixteenth would be lost.
    VT::SoftFont font;
    font.loaded = 1;
    font.cellWidth = std::uint8_t(width);
    font.cellHeight = std::uint8_t(height);
    font.serial = 1;
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x)
            if (rows[y][x] == '#')
                font.glyphs[index][y] |= std::uint16_t(1u << x);
    // Without this flag the glyph is refused, which the refusal test shows by asking for glyph 6.
    font.defined[index] = 1;
    return font;
}

bool sourceSet(const VT::SoftFont& font, int index, int x, int y)
{
    return (font.glyphs[index][y] >> x & 1) != 0;
}

// A scattered pattern that no scaling mistake reproduces by accident.
std::vector<std::string> pattern(int width, int height)
{
    // Row 0 repeats "#..#." because x * 7 % 5 runs 0, 2, 4, 1, 3 and only values under 2 are set.
    // Each further row shifts the sequence by 3, and the x == y term adds a diagonal.
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x)
            row += (x * 7 + y * 3) % 5 < 2 || x == y ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// Draws glyph 5 into the destination of a bitmap filled with 0x77; every byte outside the destination
// must come out 0.
std::vector<std::uint8_t> draw(const VT::SoftFont& font, Size<int> buffer, Rect<int> destination)
{
    // The fill is neither 0 nor 255, so a byte the rasterizer fails to write shows up both in the
    // check below and in the callers' comparisons.
    std::vector<std::uint8_t> bitmap(std::size_t(buffer.width * buffer.height), 0x77);
    EXPECT_TRUE(rasterizeDRCSGlyph(font, 5, buffer, destination, bitmap));
    for (int y = 0; y < buffer.height; ++y) {
        for (int x = 0; x < buffer.width; ++x) {
            const bool inside = x >= destination.x && x < destination.x + destination.width && y >= destination.y
                && y < destination.y + destination.height;
            if (!inside) {
                EXPECT_EQ(bitmap[std::size_t(y * buffer.width + x)], 0) << x << "," << y;
            }
        }
    }
    return bitmap;
}

TEST(SoftFontGlyphsTest, WholeFactorsStayCrisp)
{
    // Each destination pixel against the source pixels it should show: lit when any is set.
    const struct {
        int glyphWidth, glyphHeight;
        Rect<int> destination;
    } cases[] = {
        {10, 20, {3, 2, 10, 20}}, // its own size
        {8, 12, {1, 1, 16, 24}}, // doubled
        {10, 20, {0, 4, 5, 10}}, // halved: a 2 × 2 block of sources each
    };
    // The buffer is larger than each destination, and the offsets differ, so a mix-up of origin,
    // width or stride moves the glyph visibly.
    for (const auto& c : cases) {
        const VT::SoftFont font = fontWith(c.glyphWidth, c.glyphHeight, 5, pattern(c.glyphWidth, c.glyphHeight));
        const Size<int> buffer {20, 30};
        const std::vector<std::uint8_t> bitmap = draw(font, buffer, c.destination);
        const int fx = c.destination.width;
        const int fy = c.destination.height;
        for (int y = 0; y < fy; ++y) {
            for (int x = 0; x < fx; ++x) {
                bool lit = false;
                // When halving 10 columns to 5, pixel 1 covers source columns 2 and 3. When
                // doubling, the range can be empty: pixel 0 of 16 over 8 columns runs from 0 to 0.
                for (int sy = y * c.glyphHeight / fy; sy < (y + 1) * c.glyphHeight / fy; ++sy)
                    for (int sx = x * c.glyphWidth / fx; sx < (x + 1) * c.glyphWidth / fx; ++sx)
                        lit |= sourceSet(font, 5, sx, sy);
                // This replaces the result of those partly empty ranges; pixel 5 of 16 over 8
                // columns reads source column 5 * 8 / 16 = 2.
                if (fx > c.glyphWidth) // enlarged: the one source under the pixel
                    lit = sourceSet(font, 5, x * c.glyphWidth / fx, y * c.glyphHeight / fy);
                const std::size_t at = std::size_t((c.destination.y + y) * buffer.width + c.destination.x + x);
                EXPECT_EQ(bitmap[at], lit ? 255 : 0) << c.glyphWidth << "x" << c.glyphHeight << " at " << x << "," << y;
            }
        }
    }
}

TEST(SoftFontGlyphsTest, OtherFactorsShareEdgePixels)
{
    // Column 0 (or row 0) of a 2-pixel glyph drawn 3 pixels long: the middle pixel covers half of each.
    const VT::SoftFont columns = fontWith(2, 4, 5, {"#.", "#.", "#.", "#."});
    // Each destination pixel spans 2/3 of a source pixel. The middle one runs from 2/3 to 4/3,
    // half over the set column, and half of 255 rounds up to 128.
    const std::vector<std::uint8_t> wide = draw(columns, {3, 4}, {0, 0, 3, 4});
    for (int y = 0; y < 4; ++y) {
        const std::vector<std::uint8_t> row(wide.begin() + y * 3, wide.begin() + y * 3 + 3);
        EXPECT_EQ(row, (std::vector<std::uint8_t> {255, 128, 0})) << "row " << y;
    }
    const VT::SoftFont rows = fontWith(4, 2, 5, {"####", "...."});
    const std::vector<std::uint8_t> tall = draw(rows, {4, 3}, {0, 0, 4, 3});
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(
            (std::vector<std::uint8_t> {tall[std::size_t(x)], tall[std::size_t(4 + x)], tall[std::size_t(8 + x)]}),
            (std::vector<std::uint8_t> {255, 128, 0}))
            << "column " << x;

    // Shrunk across and enlarged down: two set columns under one pixel count once, not twice.
    const VT::SoftFont mixed = fontWith(4, 2, 5, {"##..", "...."});
    // Across, pixel 0 spans both set columns and stays at full coverage; down, the three rows get
    // 255, 128 and 0 as before. Adding the two columns up would give a middle value of 255.
    EXPECT_EQ(draw(mixed, {2, 3}, {0, 0, 2, 3}), (std::vector<std::uint8_t> {255, 0, 128, 0, 0, 0}));
}

TEST(SoftFontGlyphsTest, ShrinkingKeepsThinStrokes)
{
    // One-pixel lines at odd positions survive a reduction to a third.
    const VT::SoftFont font = fontWith(9, 9, 5,
        {".........", ".........", ".........", ".........", "....#....", ".........", ".........", ".........",
            "#........"});
    // The set pixel at (4, 4) falls in block (1, 1), byte 4, and the one at (0, 8) in block (0,
    // 2), byte 6. Averaging the 9 sources of a block would leave only about 28 instead of 255.
    const std::vector<std::uint8_t> bitmap = draw(font, {3, 3}, {0, 0, 3, 3});
    EXPECT_EQ(bitmap, (std::vector<std::uint8_t> {0, 0, 0, 0, 255, 0, 255, 0, 0}));
}

TEST(SoftFontGlyphsTest, OnlySixteenColumnsAreRead)
{
    VT::SoftFont font
        = fontWith(16, 4, 5, {"#..............#", "...#.......#....", ".#.#.#.#.#.#.#.#", "################"});
    const std::vector<std::uint8_t> expected = draw(font, {16, 4}, {0, 0, 16, 4});
    // The rows hold 16 bits, so a claimed width of 20 must give the same picture as 16, neither
    // reading past the word nor squeezing the columns.
    font.cellWidth = 20;
    EXPECT_EQ(draw(font, {16, 4}, {0, 0, 16, 4}), expected);
    // Rules out that the two drawings agree merely because both are blank.
    EXPECT_EQ(expected[15], 255);
}

TEST(SoftFontGlyphsTest, RefusalsLeaveTheBitmapUntouched)
{
    const VT::SoftFont font = fontWith(10, 20, 5, pattern(10, 20));
    VT::SoftFont unloaded = font;
    unloaded.loaded = 0;
    VT::SoftFont noWidth = font;
    noWidth.cellWidth = 0;
    VT::SoftFont noHeight = font;
    noHeight.cellHeight = 0;
    // Each case departs from a valid call in one respect. The cases at -1 keep their far edge
    // inside the buffer, so the negative origin alone must cause the refusal.
    const struct {
        const char* label;
        const VT::SoftFont& font;
        int index;
        Size<int> buffer;
        Rect<int> destination;
        std::size_t span;
    } cases[] = {
        {"index 96", font, 96, {10, 20}, {0, 0, 10, 20}, 200},
        {"index -1", font, -1, {10, 20}, {0, 0, 10, 20}, 200},
        {"undefined glyph", font, 6, {10, 20}, {0, 0, 10, 20}, 200},
        {"no font", unloaded, 5, {10, 20}, {0, 0, 10, 20}, 200},
        {"no glyph width", noWidth, 5, {10, 20}, {0, 0, 10, 20}, 200},
        {"no glyph height", noHeight, 5, {10, 20}, {0, 0, 10, 20}, 200},
        {"x -1", font, 5, {10, 20}, {-1, 0, 10, 20}, 200},
        {"y -1", font, 5, {10, 20}, {0, -1, 5, 5}, 200},
        {"overhangs by a column", font, 5, {10, 20}, {1, 0, 10, 20}, 200},
        {"overhangs by a row", font, 5, {10, 20}, {0, 1, 10, 20}, 200},
        {"overflowing position", font, 5, {10, 20}, {2147483647, 0, 1, 1}, 200},
        {"empty destination", font, 5, {10, 20}, {0, 0, 0, 20}, 200},
        {"empty bitmap", font, 5, {0, 20}, {0, 0, 1, 1}, 200},
        {"span too short", font, 5, {10, 20}, {0, 0, 10, 20}, 199},
    };
    for (const auto& c : cases) {
        // The vector keeps 200 bytes even when a shorter span is passed, so a write past the
        // span's end would be seen too.
        std::vector<std::uint8_t> bitmap(200, 0x77);
        EXPECT_FALSE(rasterizeDRCSGlyph(c.font, c.index, c.buffer, c.destination, std::span(bitmap.data(), c.span)))
            << c.label;
        EXPECT_EQ(bitmap, std::vector<std::uint8_t>(200, 0x77)) << c.label;
    }
    // An empty span is refused even though font, glyph and sizes are valid.
    EXPECT_FALSE(rasterizeDRCSGlyph(font, 5, {10, 20}, {0, 0, 10, 20}, {}));
}

} // namespace
} // namespace Halcyrune::Rendering
