/*
 * Checks the arithmetic that spreads one enlarged glyph over several cells, and the size of
 * ordinary glyph slots. A tile names a scale, a row and column within the block, a width and
 * perhaps a fraction. From it comes the master, the whole enlarged glyph, and a window then copies
 * out the pixels of that one tile. The tests follow this path from tile to master to mono and
 * colour windows, mostly as tables of cases. The pattern rasterizer stands in for a font and
 * records what it was asked to draw, so both the request and the pixels can be compared.
 */
#include "rendering/SizedWindows.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "rendering/GlyphSlotSize.h"
#include "rendering/PatternRasterizer.h"

namespace Halcyrune::Rendering {
namespace {

using Testing::PatternRasterizer;

TEST(SizedWindowsTest, FractionalTiles)
{
    // The fraction is multiplied into the scale when the product is whole: 4 × 3/2 gives scale 6.
    // Otherwise the scale stays and the fraction is kept in lowest terms: 1 × 2/4 is stored as
    // scale 1 with 1/2. A zero numerator or denominator means no fraction, so the scale is used as
    // it is. Scale 1 becomes 0 only when no fraction is left beside it.
    const struct {
        int scale, numerator, denominator;
        SizedTile tile;
    } cases[] = {
        {2, 1, 2, SizedTile::make(0, 0, 0, 1)}, // a whole scale of 1 is written as 0
        {3, 1, 2, SizedTile::make(3, 0, 0, 1, 1, 2)},
        {1, 2, 4, SizedTile::make(1, 0, 0, 1, 1, 2)},
        {4, 3, 2, SizedTile::make(6, 0, 0, 1)},
        {3, 2, 3, SizedTile::make(2, 0, 0, 1)},
        {1, 1, 0, SizedTile::make(0, 0, 0, 1)},
        {5, 1, 0, SizedTile::make(5, 0, 0, 1)},
        {3, 0, 4, SizedTile::make(3, 0, 0, 1)}, // no numerator: no fraction
    };
    for (const auto& c : cases) {
        const SizedTile tile = fractionalSizedTile(std::uint8_t(c.scale), std::uint8_t(c.numerator),
                                                   std::uint8_t(c.denominator));
        // Comparing the packed word covers the scale and the fraction at once, and also tells
        // scale 0 from scale 1, which mean the same size but are different words.
        EXPECT_EQ(tile.word, c.tile.word) << c.scale << " " << c.numerator << "/" << c.denominator;
    }
    // 2 × 1/2 is exactly 1, so the fraction vanishes into the scale, while 3 × 1/2 is 1.5 and has
    // to keep it.
    EXPECT_FALSE(fractionalSizedTile(2, 1, 2).hasFraction());
    EXPECT_TRUE(fractionalSizedTile(3, 1, 2).hasFraction());
}

TEST(SizedWindowsTest, MastersOfTiles)
{
    // The expected master lists numerator, denominator, width factor, width axis and stretch. A
    // proper fraction goes into the first two, so scale 3 at a half is 3/2. The axis is used only
    // if it has room and the widened advance is larger than the current one; the stretch then
    // supplies the rest: twice 10 is 20, the axis reaches 15, so 20/15 remains. Otherwise the axis
    // is 0 and the stretch carries the whole factor of 2.
    const struct {
        const char* name;
        SizedTile tile;
        WidthAxisRoom room;
        double current, widened;
        SizedMaster master;
    } cases[] = {
        {"scale 0 means 1", SizedTile::make(0, 0, 0, 1), {}, 0, 0, {1, 1, 1, 0, 1}},
        {"scale 3", SizedTile::make(3, 1, 2, 1), {}, 0, 0, {3, 1, 1, 0, 1}},
        {"scale 3 at a half", SizedTile::make(3, 0, 0, 1, 1, 2), {}, 0, 0, {3, 2, 1, 0, 1}},
        {"an improper fraction is none", SizedTile::make(2, 0, 0, 1, 3, 2), {}, 0, 0, {2, 1, 1, 0, 1}},
        {"double width without an axis stretches by 2", SizedTile::make(2, 0, 0, 2), {}, 0, 0, {2, 1, 2, 0, 2}},
        {"double width through the axis", SizedTile::make(1, 0, 0, 2), {100, 150}, 10, 15,
         {1, 1, 2, 150, 2 * 10 / 15.0}},
        {"the axis at its maximum has no room", SizedTile::make(1, 0, 0, 2), {150, 150}, 10, 15, {1, 1, 2, 0, 2}},
        {"a narrower widened face is not used", SizedTile::make(1, 0, 0, 2), {100, 300}, 10, 9, {1, 1, 2, 0, 2}},
    };
    for (const auto& c : cases) {
        const SizedMaster master = selectSizedMaster(c.tile, c.room, c.current, c.widened);
        EXPECT_EQ(master.numerator, c.master.numerator) << c.name;
        EXPECT_EQ(master.denominator, c.master.denominator) << c.name;
        EXPECT_EQ(master.widthFactor, c.master.widthFactor) << c.name;
        EXPECT_DOUBLE_EQ(master.widthAxis, c.master.widthAxis) << c.name;
        EXPECT_DOUBLE_EQ(master.horizontalStretch, c.master.horizontalStretch) << c.name;
    }
}

// The window of a tile is the master's pixels from the window origin; the master is drawn by the pattern
// rasterizer at its full size so that every pixel tells where it came from.
TEST(SizedWindowsTest, WindowsCutTheirTileOutOfTheMaster)
{
    // The origin is the tile's column times 10 and its row times 20, the size of one cell. The
    // phase counts eighths of a pixel and does not move the origin; it reaches the rasterizer as a
    // shift of the drawing, so 12 keeps its low bits, 4, and shifts by 4/8.
    const struct {
        const char* name;
        SizedTile tile;
        std::uint32_t phase;
        int x, y; // the window origin in the master
        double xShift;
    } cases[] = {
        {"first tile", SizedTile::make(2, 0, 0, 1), 0, 0, 0, 0},
        {"second column starts one advance right", SizedTile::make(2, 0, 1, 1), 0, 10, 0, 0},
        {"second row starts one cell down", SizedTile::make(2, 1, 0, 1), 0, 0, 20, 0},
        {"a phase of 4 is half a pixel", SizedTile::make(2, 0, 1, 1), 4, 10, 0, 0.5},
        {"only the low 3 bits of the phase count", SizedTile::make(2, 0, 1, 1), 8 + 4, 10, 0, 0.5},
        {"beyond the master is empty", SizedTile::make(2, 0, 3, 1), 0, 30, 0, 0},
    };
    const SizedWindowCanvas canvas {10, 20};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatternRasterizer rasterizer;
        rasterizer.drawMastersThroughBase = false;
        std::vector<std::uint8_t> scratch;
        // The mask starts at 9 rather than 0, so the tile beyond the master passes only if the
        // window is really cleared.
        std::vector<std::uint8_t> mask(10 * 20, 9);
        ASSERT_TRUE(rasteriseSizedWindow(rasterizer, 'P', FontFace::regular, 0, c.tile, c.phase, canvas, scratch,
                                         mask));
        // One master is drawn for each window, even for the tile that lies wholly outside it.
        ASSERT_EQ(rasterizer.masters.size(), 1u);
        EXPECT_DOUBLE_EQ(rasterizer.masters[0].xShift, c.xShift);
        ASSERT_EQ(rasterizer.glyphSizes.size(), 1u);
        // Scale 2 on a 10 × 20 cell gives a master of 20 × 40, whichever tile is asked for.
        EXPECT_EQ(rasterizer.glyphSizes[0].width, 20);
        EXPECT_EQ(rasterizer.glyphSizes[0].height, 40);
        for (int i = 0; i < 20; ++i) {
            for (int j = 0; j < 10; ++j) {
                const int mx = c.x + j;
                const int my = c.y + i;
                const int expected = mx < 20 && my < 40 ? PatternRasterizer::patternAt(mx, my) : 0;
                ASSERT_EQ(mask[i * 10 + j], expected) << j << "," << i;
            }
        }
    }
}

TEST(SizedWindowsTest, WindowFailures)
{
    PatternRasterizer rasterizer;
    std::vector<std::uint8_t> scratch;
    std::vector<std::uint8_t> mask(10 * 20, 9);
    const SizedTile tile = SizedTile::make(2, 0, 0, 1);
    // A cell of 10 × 20 needs 200 bytes, so 199 are refused.
    EXPECT_FALSE(rasteriseSizedWindow(rasterizer, 'P', FontFace::regular, 0, tile, 0, {10, 20}, scratch,
                                      std::span(mask).first(199)));
    EXPECT_FALSE(rasteriseSizedWindow(rasterizer, 'P', FontFace::regular, 0, tile, 0, {0, 20}, scratch, mask));
    EXPECT_FALSE(rasteriseSizedWindow(rasterizer, '?', FontFace::regular, 0, tile, 0, {10, 20}, scratch, mask));
    // Checked after all the calls: a failed window leaves the caller's mask as it was.
    EXPECT_EQ(mask, std::vector<std::uint8_t>(10 * 20, 9));
}

TEST(SizedWindowsTest, DoubleWidthWindowsAskTheWidthAxis)
{
    // Here the advances come from the rasterizer instead of being passed in, so this covers the
    // step that asks for them before the master is chosen.
    const struct {
        WidthAxisRoom room;
        double axis, stretch;
    } cases[] = {
        {{}, 0, 2}, // no width axis: the glyph is stretched by 2
        {{100, 150}, 150, 2 * 10 / 15.0}, // advances 10 and 15 at axis 100 and 150
    };
    for (const auto& c : cases) {
        PatternRasterizer rasterizer;
        rasterizer.room = c.room;
        std::vector<std::uint8_t> scratch;
        std::vector<std::uint8_t> mask(20 * 20);
        ASSERT_TRUE(rasteriseSizedWindow(rasterizer, 'P', FontFace::regular, 0, SizedTile::make(1, 0, 0, 2), 0,
                                         {20, 20}, scratch, mask));
        ASSERT_EQ(rasterizer.masters.size(), 1u);
        // The width factor stays 2 in both cases; only the split between axis and stretch changes.
        EXPECT_EQ(rasterizer.masters[0].widthFactor, 2);
        EXPECT_DOUBLE_EQ(rasterizer.masters[0].widthAxis, c.axis);
        EXPECT_DOUBLE_EQ(rasterizer.masters[0].horizontalStretch, c.stretch);
    }
}

TEST(SizedWindowsTest, ColourWindows)
{
    // The window is 8 pixels square, so scale 2 makes a master 16 pixels wide and high. With scale
    // 3 at a half it is 12, and the second column, starting at 8, finds only 4 pixels left.
    const struct {
        const char* name;
        SizedTile tile;
        int columnOffset, rowOffset;
        int columns, rows; // how much of the window the master covers
    } cases[] = {
        {"first tile", SizedTile::make(2, 0, 0, 1), 0, 0, 8, 8},
        {"second column", SizedTile::make(2, 0, 1, 1), 8, 0, 8, 8},
        {"second row", SizedTile::make(2, 1, 0, 1), 0, 8, 8, 8},
        {"beyond the master", SizedTile::make(2, 0, 2, 1), 16, 0, 0, 0},
        {"below the master", SizedTile::make(2, 2, 0, 1), 0, 16, 8, 0},
        {"a master of 3 × 1/2 covers half the second column", SizedTile::make(3, 0, 1, 1, 1, 2), 8, 0, 4, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatternRasterizer rasterizer;
        std::vector<std::uint8_t> scratch;
        std::vector<std::uint8_t> rgba(8 * 8 * 4, 9);
        const std::uint32_t codePoints[] = {0x1F600};
        ASSERT_TRUE(rasteriseSizedColorWindow(rasterizer, codePoints, c.tile, 8, scratch, rgba));
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const std::uint8_t* pixel = &rgba[(y * 8 + x) * 4];
                const bool covered = x < c.columns && y < c.rows;
                // The pattern's red and green hold the pixel's own column and row in the master,
                // so a window cut at the wrong place shows by how far it is off. Pixels outside
                // the master must be fully transparent.
                EXPECT_EQ(pixel[0], covered ? c.columnOffset + x : 0);
                EXPECT_EQ(pixel[1], covered ? c.rowOffset + y : 0);
                ASSERT_EQ(pixel[3], covered ? 255 : 0) << x << "," << y;
            }
        }
    }
    PatternRasterizer rasterizer;
    std::vector<std::uint8_t> scratch;
    // One byte short of the 256 that 8 × 8 pixels of four bytes need.
    std::vector<std::uint8_t> small(8 * 8 * 4 - 1);
    const std::uint32_t codePoints[] = {0x1F600};
    EXPECT_FALSE(rasteriseSizedColorWindow(rasterizer, codePoints, SizedTile::make(1, 0, 0, 1), 8, scratch, small));
    EXPECT_FALSE(rasteriseSizedColorWindow(rasterizer, {}, SizedTile::make(1, 0, 0, 1), 8, scratch, small));
}

TEST(SizedWindowsTest, GlyphSlotsMakeRoomForOverhangingInk)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The ink box is given as x, y, width and height. Ink from -5.5 to 15.5 passes 4 on one side
    // and 14 on the other by 1.5, which rounds up to a padding of 2. The larger overhang pads both
    // sides, so the slot is the cell width plus twice the padding plus 1, and the rounded-up cell
    // height plus twice the padding: 10 + 4 + 1 = 15 for ink starting at -2. The wide symbol's x
    // of 99 has no effect: its excess of 16 - 10 is halved to 3.
    const struct {
        const char* name;
        GlyphOverhangInputs in;
        GlyphSlotSize slot;
    } cases[] = {
        {"no overhang", {9.2, 14, 4, 17.5}, {10, 0, 0, 11, 18}},
        {"the base class's zeros", {}, {1, 0, 0, 2, 1}},
        {"ink left of the pen", {10, 14, 4, 18, -2, -3, 11, 17}, {10, 2, 0, 15, 18}},
        {"ink right of the cell", {10, 14, 4, 18, 0, -3, 12.5, 17}, {10, 3, 0, 17, 18}},
        {"ink above and below", {10, 14, 4, 18, 0, -5.5, 10, 21}, {10, 0, 2, 11, 22}},
        {"padding stops at half the cell height", {10, 14, 4, 18, 0, -30, 10, 60}, {10, 0, 9, 11, 36}},
        {"padding stops at the cell width", {4, 14, 4, 18, -20, 0, 4, 10}, {4, 4, 0, 13, 18}},
        {"a wide symbol face", {10, 14, 4, 18, 0, 0, 10, 10, true, 99, -6, 16, 22}, {10, 3, 2, 17, 22}},
        {"measurements that are no numbers", {nan, 14, 4, nan, nan, 0, 0, 0}, {1, 0, 0, 2, 1}},
    };
    for (const auto& c : cases) {
        const GlyphSlotSize slot = computeGlyphSlot(c.in);
        EXPECT_EQ(slot.cellWidth, c.slot.cellWidth) << c.name;
        EXPECT_EQ(slot.horizontalPadding, c.slot.horizontalPadding) << c.name;
        EXPECT_EQ(slot.verticalPadding, c.slot.verticalPadding) << c.name;
        EXPECT_EQ(slot.slotWidth, c.slot.slotWidth) << c.name;
        EXPECT_EQ(slot.slotHeight, c.slot.slotHeight) << c.name;
    }
}

} // namespace
} // namespace Halcyrune::Rendering
