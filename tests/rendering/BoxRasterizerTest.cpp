/*
 * Checks the wrapper that mixes a font's own box glyphs with procedural drawing. Box lines come
 * from the font, shifted so the horizontal line sits in the middle of the cell and, dashes
 * excepted, stretched to the canvas edges they reach. Block elements and similar code points are
 * drawn procedurally with stroke weights measured from the font, and other requests are passed on
 * unchanged. ScriptedFont plays the font and logs its calls, so the tests can tell which path ran
 * and how often the font was asked. Measurements are kept until the cell size or the wrapped font
 * changes.
 */
#include "rendering/BoxRasterizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rendering/BoxDrawSink.h"
#include "rendering/BoxGlyphMasks.h"

namespace Halcyrune::Rendering {
namespace {

using Testing::maskRows;

// A font with a 10 × 20 cell whose box lines stop a pixel short of the cell edges and whose horizontal
// line sits at `lineRow` of the cell, 3 rows above the middle by default. It draws its cell centred in the
// canvas, as a real rasterizer does, and writes down what it was asked.
class ScriptedFont final : public GlyphRasterizer {
public:
    int cellWidth = 10;
    int cellHeight = 20;
    int lineRow = 7;
    int lineThickness = 1;
    bool hasBoxLines = true;
    std::vector<std::uint32_t> glyphs; // every rasterizeGlyph call
    std::vector<std::vector<std::uint32_t>> clusters; // every rasterizeCluster call
    std::vector<std::uint32_t> sizedMasters;

    // Follows the two size fields, so a test that changes cellHeight between draws makes the font
    // look resized.
    CellMetrics cellMetrics() const override
    {
        CellMetrics m;
        m.cellWidth = float(cellWidth);
        m.cellHeight = float(cellHeight);
        m.baseline = 15;
        return m;
    }
    FaceMetrics faceMetrics() const override
    {
        // Ascender and descender add up to 19, the reference size that the tests pass to
        // rasterizeBoxGlyph for their expected masks.
        FaceMetrics m;
        m.pixelSize = 16;
        m.ascender = 15;
        m.descender = 4;
        return m;
    }

    bool rasterizeGlyph(
        std::uint32_t codePoint, FontFace, std::uint32_t, int width, int height, std::uint8_t* mask) override
    {
        // Logged before the checks, so refused requests are counted as well.
        glyphs.push_back(codePoint);
        if (mask == nullptr || width <= 0 || height <= 0)
            return false;
        const bool boxLine = codePoint >= 0x2500 && codePoint <= 0x257F;
        if (boxLine && !hasBoxLines)
            return false;
        std::memset(mask, 0, std::size_t(width) * std::size_t(height));
        // An odd difference leaves the spare pixel at the right or bottom: a canvas 13 wide gives
        // (13 - 10) / 2 = 1.
        const int ox = (width - cellWidth) / 2;
        const int oy = (height - cellHeight) / 2;
        // Takes cell coordinates and drops those that land outside the canvas, so a canvas smaller
        // than the cell crops the glyph.
        const auto set = [&](int x, int y, std::uint8_t value) {
            if (ox + x >= 0 && ox + x < width && oy + y >= 0 && oy + y < height)
                mask[std::size_t(oy + y) * std::size_t(width) + std::size_t(ox + x)] = value;
        };
        const int middle = cellWidth / 2;
        switch (codePoint) {
        case 0x2500: // ─
            for (int y = lineRow; y < lineRow + lineThickness; ++y)
                for (int x = 1; x < cellWidth - 1; ++x)
                    set(x, y, 255);
            break;
        case 0x2502: // │
            for (int y = 1; y < cellHeight - 1; ++y)
                set(middle, y, 255);
            break;
        case 0x2501: // ━
            for (int x = 1; x < cellWidth - 1; ++x) {
                set(x, lineRow, 255);
                set(x, lineRow + 1, 255);
            }
            break;
        case 0x2504: // ┄ three dashes
            for (int x : {1, 2, 4, 5, 7, 8})
                set(x, lineRow, 255);
            break;
        case 0x250C: // ┌
            for (int x = middle; x < cellWidth - 1; ++x)
                set(x, lineRow, 255);
            for (int y = lineRow; y < cellHeight - 1; ++y)
                set(middle, y, 255);
            break;
        // The value 200 prints as '+' in maskRows, which sets this glyph apart from the lines
        // drawn at 255. Double lines end up here too and so offer no separate strokes to measure.
        default: // anything else, U+2580 included: a solid cell
            for (int y = 0; y < cellHeight; ++y)
                for (int x = 0; x < cellWidth; ++x)
                    set(x, y, 200);
        }
        return true;
    }

    bool rasterizeCluster(const std::uint32_t* codePoints, int count, FontFace, std::uint32_t, int width, int height,
        std::uint8_t* mask) override
    {
        clusters.emplace_back(codePoints, codePoints + count);
        // The 9 marks a mask written by this method and not by rasterizeGlyph.
        std::memset(mask, 9, std::size_t(width) * std::size_t(height));
        return true;
    }

    bool rasterizeSizedMaster(
        std::uint32_t codePoint, FontFace, std::uint32_t, const SizedMaster&, int, int, std::uint8_t*) override
    {
        sizedMasters.push_back(codePoint);
        return false;
    }

    bool hasColorGlyphs() const override { return true; }
    bool hasProportionalFace() const override { return false; }
    int shapeProportionalRun(std::span<const std::uint32_t>, FontFace, std::span<ProportionalShapedGlyph>) override
    {
        // An arbitrary value that shows the call was passed on to the font.
        return 3;
    }
    bool rasteriseProportionalRun(
        std::span<const ProportionalShapedGlyph>, FontFace, int, int, std::span<std::uint8_t>) override
    {
        return false;
    }
    bool rasteriseSizedProportionalRun(std::span<const ProportionalShapedGlyph>, FontFace, const SizedMaster&, int, int,
        std::span<std::uint8_t>) override
    {
        return false;
    }

    int calls(std::uint32_t codePoint) const
    {
        int n = 0;
        for (std::uint32_t c : glyphs)
            n += c == codePoint;
        return n;
    }
};

std::vector<std::string> drawn(BoxDrawingRasterizer& rasterizer, std::uint32_t codePoint, int width, int height)
{
    std::vector<std::uint8_t> mask(std::size_t(width) * std::size_t(height), 0x77);
    if (!rasterizer.rasterizeGlyph(codePoint, FontFace::regular, 0, width, height, mask.data()))
        return {"not drawn"};
    return maskRows(mask, width);
}

// Rows of the width with one row inked across the canvas.
std::vector<std::string> lineAt(int row, int width, int height)
{
    std::vector<std::string> rows(std::size_t(height), std::string(std::size_t(width), '.'));
    rows[std::size_t(row)] = std::string(std::size_t(width), '#');
    return rows;
}

TEST(BoxRasterizerTest, TheFontsLineIsCentredAndStretchedToTheCanvasEdges)
{
    // The cell's middle row is 10; the canvas may be larger than the cell, which is centred in it.
    const struct {
        int width, height;
        int row;
    } cases[] = {{10, 20, 10}, {14, 24, 12}, {13, 21, 10}};
    // The font's line is on row 7 and moves by 3 to row 10 of the cell. The cell starts at (24 -
    // 20) / 2 = 2 in a canvas of 24 rows, hence 12, and at 0 in one of 21 rows, where half of 1 is
    // rounded down.
    for (const auto& c : cases) {
        ScriptedFont font;
        BoxDrawingRasterizer rasterizer(font);
        EXPECT_EQ(drawn(rasterizer, 0x2500, c.width, c.height), lineAt(c.row, c.width, c.height))
            << c.width << "x" << c.height;
        const int x0 = (c.width - 10) / 2;
        const int y0 = (c.height - 20) / 2;
        // The shift is counted within the cell, so the margin around it does not change the
        // result.
        EXPECT_EQ(rasterizer.familyCenterShift(FontFace::regular, 0, {c.width, c.height}, x0, x0 + 10, y0, y0 + 20), 3);
    }
}

TEST(BoxRasterizerTest, TheCentreShiftBringsTheLineToTheMiddle)
{
    // A line that cannot be centred exactly ends half a row past the middle, on the side it did not come from.
    const struct {
        // The exact shift is cellHeight / 2 - (lineRow + thickness / 2), positive for down, and a
        // half is rounded away from 0. Row 7 of 20 gives 10 - 7.5 = 2.5, so 3 and row 10; row 13
        // gives 10 - 13.5 = -3.5, so -4 and row 9.
        int cellHeight;
        int lineRow;
        int thickness;
        int shift;
    } cases[] = {
        {19, 9, 1, 0}, // centred
        {19, 6, 1, 3},
        {19, 12, 1, -3},
        {20, 9, 2, 0}, // centred
        {20, 6, 2, 3},
        {20, 13, 2, -4},
        {20, 7, 1, 3}, // from above: to row 10
        {20, 8, 1, 2},
        {20, 9, 1, 1},
        {20, 10, 1, -1}, // from below: to row 9
        {20, 13, 1, -4},
        {20, 0, 1, 10},
        {20, 19, 1, -10},
        {19, 8, 2, 1}, // rows 8-9 to 9-10
        {19, 9, 2, -1},
    };
    for (const auto& c : cases) {
        ScriptedFont font;
        font.cellHeight = c.cellHeight;
        font.lineRow = c.lineRow;
        font.lineThickness = c.thickness;
        BoxDrawingRasterizer rasterizer(font);
        EXPECT_EQ(
            rasterizer.familyCenterShift(FontFace::regular, 0, {10, c.cellHeight}, 0, 10, 0, c.cellHeight), c.shift)
            << "cell height " << c.cellHeight << " line at " << c.lineRow << " thickness " << c.thickness;
    }
}

TEST(BoxRasterizerTest, CornersStretchOnlyToTheEdgesTheyReach)
{
    ScriptedFont font;
    // Row 9 of 20 shifts by 1, so the corner lands on row 10.
    font.lineRow = 9;
    BoxDrawingRasterizer rasterizer(font);
    // ┌ reaches right and bottom: the line from the middle to the right edge, the stem to the bottom.
    std::vector<std::string> expected(20, "..........");
    // The font inks columns 5 to 8, and only the right end is carried on, to column 9. Columns 0
    // to 4 and the rows above stay blank.
    expected[10] = ".....#####";
    for (int y = 11; y < 20; ++y)
        expected[std::size_t(y)] = ".....#....";
    EXPECT_EQ(drawn(rasterizer, 0x250C, 10, 20), expected);
}

TEST(BoxRasterizerTest, DashesComeFromTheFontUnstretched)
{
    ScriptedFont font;
    BoxDrawingRasterizer rasterizer(font);
    std::vector<std::string> expected(20, "..........");
    expected[10] = ".##.##.##."; // moved to the middle with the family, not stretched
    EXPECT_EQ(drawn(rasterizer, 0x2504, 10, 20), expected);
    EXPECT_EQ(font.calls(0x2504), 1);
}

TEST(BoxRasterizerTest, ProceduralCodePointsIgnoreTheFontsGlyph)
{
    for (std::uint32_t codePoint : {0x2580u, 0x2591u, 0x2571u, 0x25E2u, 0xE0B0u, 0x1FB00u, 0x1FBAFu}) {
        ScriptedFont font;
        font.lineRow = 10;
        BoxDrawingRasterizer rasterizer(font);
        // Measured for the 10 × 20 cell although the canvas is 14 × 24. The wrapper has to take
        // its weights from the same cell, not from the canvas.
        const BoxDrawing::BoxStrokeProfile profile = rasterizer.measureFontStrokeProfile({10, 20});
        std::vector<std::uint8_t> expected(14 * 24);
        ASSERT_TRUE(rasterizeBoxGlyph(codePoint, {14, 24}, {10, 20}, 19, expected, &profile, ShadeStyle::pattern));
        EXPECT_EQ(drawn(rasterizer, codePoint, 14, 24), maskRows(expected, 14)) << std::hex << codePoint;
        // Other glyphs of the font may be requested for measuring, but not the one being drawn.
        EXPECT_EQ(font.calls(codePoint), 0) << std::hex << codePoint;
    }
}

TEST(BoxRasterizerTest, ProceduralStrokesTakeTheFontsWeights)
{
    ScriptedFont font;
    BoxDrawingRasterizer rasterizer(font);
    const BoxDrawing::BoxStrokeProfile profile = rasterizer.measureFontStrokeProfile({10, 20});
    // Measured after centring: the light line on row 10 of 20, one row thick.
    EXPECT_TRUE(profile.lightHorizontal.measured);
    // The centre of row 10 as a fraction of the height, 10.5 / 20 = 0.525. Without the shift it
    // would be 7.5 / 20.
    EXPECT_FLOAT_EQ(profile.lightHorizontal.position, 10.5f / 20);
    EXPECT_FLOAT_EQ(profile.lightHorizontal.thickness, 1.0f / 20);
    EXPECT_TRUE(profile.heavyHorizontal.measured);
    EXPECT_FLOAT_EQ(profile.heavyHorizontal.thickness, 2.0f / 20);
    EXPECT_TRUE(profile.lightVertical.measured);
    EXPECT_FLOAT_EQ(profile.lightVertical.thickness, 1.0f / 10);
    EXPECT_FALSE(profile.doubleHorizontal.measured); // the font's U+2550 is a solid cell
    // Procedural strokes are drawn with these weights.
    std::vector<std::uint8_t> heavy(10 * 20);
    ASSERT_TRUE(rasterizeBoxGlyph(0x1FBAF, {10, 20}, {10, 20}, 19, heavy, &profile, ShadeStyle::pattern));
    EXPECT_EQ(drawn(rasterizer, 0x1FBAF, 10, 20), maskRows(heavy, 10));
    // The line fills row 10 from edge to edge, while row 9 shows only the one-pixel stem in column
    // 5.
    EXPECT_EQ(maskRows(heavy, 10)[10], "##########");
    EXPECT_EQ(maskRows(heavy, 10)[9], ".....#....");
    // The shade style is handed to the procedural drawing.
    rasterizer.setShadeStyle(ShadeStyle::fill);
    std::vector<std::uint8_t> filled(10 * 20);
    ASSERT_TRUE(rasterizeBoxGlyph(0x2592, {10, 20}, {10, 20}, 19, filled, &profile, ShadeStyle::fill));
    EXPECT_EQ(drawn(rasterizer, 0x2592, 10, 20), maskRows(filled, 10));
}

TEST(BoxRasterizerTest, AFontWithoutBoxLines)
{
    ScriptedFont font;
    font.hasBoxLines = false;
    BoxDrawingRasterizer rasterizer(font);
    // With no line to measure there is nothing to centre, so the shift is 0 and the profile equals
    // a default one.
    EXPECT_EQ(rasterizer.familyCenterShift(FontFace::regular, 0, {10, 20}, 0, 10, 0, 20), 0);
    EXPECT_EQ(rasterizer.measureFontStrokeProfile({10, 20}), BoxDrawing::BoxStrokeProfile {});
    // Its box lines are drawn procedurally instead.
    std::vector<std::uint8_t> expected(10 * 20);
    const BoxDrawing::BoxStrokeProfile empty;
    ASSERT_TRUE(rasterizeBoxGlyph(0x2500, {10, 20}, {10, 20}, 19, expected, &empty, ShadeStyle::pattern));
    EXPECT_EQ(drawn(rasterizer, 0x2500, 10, 20), maskRows(expected, 10));
}

TEST(BoxRasterizerTest, EverythingElseReachesTheFontUnchanged)
{
    ScriptedFont font;
    BoxDrawingRasterizer rasterizer(font);
    std::vector<std::string> solid(20, "++++++++++");
    EXPECT_EQ(drawn(rasterizer, 'A', 10, 20), solid);
    EXPECT_EQ(drawn(rasterizer, 0x2800, 10, 20), solid);
    // The log holds just the two requests, so these code points do not set off any measuring of
    // box glyphs.
    EXPECT_EQ(font.glyphs, (std::vector<std::uint32_t> {'A', 0x2800}));

    // A cluster goes whole to the font's own cluster drawing, box line or not.
    const std::uint32_t cluster[] = {0x2500, 0x0301};
    std::vector<std::uint8_t> mask(200);
    EXPECT_TRUE(rasterizer.rasterizeCluster(cluster, 2, FontFace::bold, 0, 10, 20, mask.data()));
    EXPECT_EQ(font.clusters, (std::vector<std::vector<std::uint32_t>> {{0x2500, 0x0301}}));
    EXPECT_EQ(mask[0], 9);
    // The cluster starts with a box line, yet no single glyph is requested for it, so the line is
    // neither centred nor stretched.
    EXPECT_EQ(font.calls(0x2500), 0);

    EXPECT_FALSE(rasterizer.rasterizeSizedMaster(0x2580, FontFace::regular, 0, SizedMaster {}, 20, 40, mask.data()));
    EXPECT_EQ(font.sizedMasters, (std::vector<std::uint32_t> {0x2580}));
    EXPECT_EQ(rasterizer.cellMetrics().cellHeight, 20.0f);
    EXPECT_EQ(rasterizer.faceMetrics().ascender, 15.0f);
    EXPECT_TRUE(rasterizer.hasColorGlyphs());
    EXPECT_EQ(rasterizer.shapeProportionalRun({}, FontFace::regular, {}), 3);
}

TEST(BoxRasterizerTest, TheProfileIsMeasuredOncePerCellSize)
{
    ScriptedFont font;
    BoxDrawingRasterizer rasterizer(font);
    // Three procedural glyphs of one size request 0x2502 and 0x2551 once each, so the profile is
    // kept after the first.
    for (std::uint32_t c : {0x2580u, 0x2584u, 0x2588u})
        drawn(rasterizer, c, 10, 20);
    EXPECT_EQ(font.calls(0x2502), 1);
    EXPECT_EQ(font.calls(0x2551), 1);
    font.cellHeight = 22;
    drawn(rasterizer, 0x2580, 10, 22);
    drawn(rasterizer, 0x2580, 10, 22);
    EXPECT_EQ(font.calls(0x2502), 2);
    font.cellHeight = 20;
    drawn(rasterizer, 0x2500, 10, 20);
    drawn(rasterizer, 0x2580, 10, 20);
    // Back at 20 rows the count goes up again: only the last cell size is remembered, not each one
    // seen.
    EXPECT_EQ(font.calls(0x2502), 3);

    // Another font of the same cell size: what was measured of the first no longer holds.
    ScriptedFont other;
    // Row 13 moves by -4 to row 9. If the first font's shift of 3 were still in use, the line
    // would land on row 16.
    other.lineRow = 13;
    rasterizer.setWrapped(other);
    EXPECT_EQ(&rasterizer.wrapped(), &other);
    EXPECT_EQ(drawn(rasterizer, 0x2500, 10, 20), lineAt(9, 10, 20));
    drawn(rasterizer, 0x2580, 10, 20);
    EXPECT_EQ(other.calls(0x2502), 1);
}

TEST(BoxRasterizerTest, BadMasksAreTheFontsToRefuse)
{
    ScriptedFont font;
    BoxDrawingRasterizer rasterizer(font);
    std::vector<std::uint8_t> mask(200);
    // A font that refuses box lines would otherwise lead to procedural drawing; with a width of 0
    // the refusal has to stand.
    font.hasBoxLines = false;
    EXPECT_FALSE(rasterizer.rasterizeGlyph(0x2500, FontFace::regular, 0, 0, 20, mask.data()));
    EXPECT_FALSE(rasterizer.rasterizeGlyph(0x2580, FontFace::regular, 0, 10, -1, mask.data()));
    // Both requests reach the font, 0x2580 too, though with a proper size it would be drawn
    // without asking for the font's glyph.
    EXPECT_EQ(font.glyphs, (std::vector<std::uint32_t> {0x2500, 0x2580}));
    // Called directly, procedural drawing refuses a null mask and a code point that has no
    // description.
    EXPECT_FALSE(rasterizer.rasterizeProcedural(0x2580, {10, 20}, nullptr));
    EXPECT_FALSE(rasterizer.rasterizeProcedural('A', {10, 20}, mask.data()));
}

} // namespace
} // namespace Halcyrune::Rendering
