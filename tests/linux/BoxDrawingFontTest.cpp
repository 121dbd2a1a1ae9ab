// The procedural box-drawing layer over a real font: DejaVu Sans Mono at 16 pixels (a 10 × 19 cell),
// found through the tests' own fontconfig file, which FreeTypeRasterizerTest.cpp names for this program.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fonts/FreeTypeRasterizer.h"
#include "rendering/BoxDrawSink.h"
#include "rendering/BoxRasterizer.h"

namespace Halcyrune::Linux {
namespace {

using Rendering::BoxDrawingRasterizer;
using Rendering::FontFace;

FreeTypeRasterizer::Settings dejaVuSansMono()
{
    FreeTypeRasterizer::Settings settings;
    settings.family = "DejaVu Sans Mono";
    settings.pixelSize = 16;
    return settings;
}

// The font's cell at this pixel size. The mask sizes and row numbers below depend on it, so the
// first test asserts it before drawing.
constexpr int width = 10;
constexpr int height = 19;

std::vector<std::uint8_t> draw(BoxDrawingRasterizer& rasterizer, std::uint32_t codePoint)
{
    // The fill of 0x77 (119) lies below the threshold of inked(), so a pixel the rasterizer leaves
    // alone does not count as ink. It is not zero either, so such a pixel fails a comparison with
    // a picture that started blank.
    std::vector<std::uint8_t> mask(width * height, 0x77);
    EXPECT_TRUE(rasterizer.rasterizeGlyph(codePoint, FontFace::regular, 0, width, height, mask.data()))
        << std::hex << codePoint;
    return mask;
}

// Masks are stored row by row, one coverage byte per pixel; half coverage or more counts as ink.
bool inked(const std::vector<std::uint8_t>& mask, int x, int y)
{
    return mask[std::size_t(y * width + x)] >= 128;
}

TEST(BoxDrawingFontTest, FontLinesReachTheCellEdges)
{
    FreeTypeRasterizer font(dejaVuSansMono());
    BoxDrawingRasterizer rasterizer(font);
    ASSERT_EQ(rasterizer.cellMetrics().cellWidth, float(width));
    ASSERT_EQ(rasterizer.cellMetrics().cellHeight, float(height));

    const std::vector<std::uint8_t> vertical = draw(rasterizer, 0x2502);
    // Ink in any column of the first and last row is enough, since the test asks only that lines
    // in stacked cells meet.
    for (int y : {0, height - 1}) {
        bool reached = false;
        for (int x = 0; x < width; ++x)
            reached |= inked(vertical, x, y);
        EXPECT_TRUE(reached) << "U+2502 row " << y;
    }
    const std::vector<std::uint8_t> horizontal = draw(rasterizer, 0x2500);
    for (int x : {0, width - 1}) {
        bool reached = false;
        for (int y = 0; y < height; ++y)
            reached |= inked(horizontal, x, y);
        EXPECT_TRUE(reached) << "U+2500 column " << x;
    }
    // The face's own line is centred (row 9 of 19) and stays on its row.
    std::vector<std::uint8_t> own(width * height);
    // Drawn by the font itself, without the box layer, to show that row 9 is where the face puts
    // its line and that the layer has not moved it.
    ASSERT_TRUE(font.rasterizeGlyph(0x2500, FontFace::regular, 0, width, height, own.data()));
    for (int y = 0; y < height; ++y)
        EXPECT_EQ(inked(horizontal, width / 2, y), y == 9) << "row " << y;
    EXPECT_TRUE(inked(own, width / 2, 9));
}

TEST(BoxDrawingFontTest, ProceduralGlyphsUseTheFontsMeasuredStrokes)
{
    FreeTypeRasterizer font(dejaVuSansMono());
    BoxDrawingRasterizer rasterizer(font);
    // Measured for the same cell size the glyphs are drawn at, then handed to the direct drawing
    // below.
    const Rendering::BoxDrawing::BoxStrokeProfile profile = rasterizer.measureFontStrokeProfile({width, height});
    EXPECT_TRUE(profile.lightHorizontal.measured);
    EXPECT_TRUE(profile.lightVertical.measured);
    EXPECT_TRUE(profile.heavyHorizontal.measured);
    EXPECT_TRUE(profile.doubleVertical.measured);
    const Rendering::FaceMetrics face = font.faceMetrics();
    // A shade, a half block and a line with a cross stroke, so that different kinds of procedural
    // drawing are covered.
    for (std::uint32_t codePoint : {0x2591u, 0x2580u, 0x1FBAFu}) {
        std::vector<std::uint8_t> expected(width * height);
        ASSERT_TRUE(Rendering::rasterizeBoxGlyph(codePoint, {width, height}, {width, height},
            face.ascender + face.descender, expected, &profile, Rendering::ShadeStyle::pattern));
        // Compared byte for byte: another stroke width, baseline or shade style in the layer would
        // show up here.
        EXPECT_EQ(draw(rasterizer, codePoint), expected) << std::hex << codePoint;
    }
}

} // namespace
} // namespace Halcyrune::Linux
