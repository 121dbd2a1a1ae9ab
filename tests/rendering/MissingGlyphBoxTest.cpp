// A printed character that no face can draw shows a hollow box of its cells, never nothing.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rendering/BoxGlyphMasks.h"
#include "rendering/BoxRasterizer.h"
#include "rendering/UnifontRasterizer.h"

namespace Halcyrune::Rendering {
namespace {

using Testing::maskRows;

// The outline of a cells × 8 by 16 box centred in a width × height mask, one pixel thick.
std::vector<std::string> hollowBox(int cells, int width, int height)
{
    std::vector<std::string> rows(std::size_t(height), std::string(std::size_t(width), '.'));
    const int boxWidth = 8 * cells;
    const int x0 = (width - boxWidth) / 2;
    const int y0 = (height - 16) / 2;
    for (int y = y0; y < y0 + 16; ++y) {
        for (int x = x0; x < x0 + boxWidth; ++x) {
            if (y == y0 || y == y0 + 15 || x == x0 || x == x0 + boxWidth - 1)
                rows[std::size_t(y)][std::size_t(x)] = '#';
        }
    }
    return rows;
}

struct MissingGlyphCase {
    std::uint32_t codePoint;
    int cells; // 0: no box, the character stays undrawn
};

TEST(MissingGlyphBox, CharactersNoFaceDrawsShowABoxOfTheirCells)
{
    // The built-in face has no glyph for any of these.
    const MissingGlyphCase cases[] = {
        {0xE0A0, 1}, // private use: a Powerline icon of a font that is not installed
        {0xF120, 1},
        {0x10000, 1}, // beyond the built-in face's plane
        {0x1FFFD, 1}, // unassigned
        {0x3FFFD, 2}, // a wide plane: two cells
        {0xE0001, 0}, // a format character of no width
    };
    UnifontRasterizer face(1, 0, 0);
    BoxDrawingRasterizer rasterizer(face);
    for (const MissingGlyphCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.codePoint));
        constexpr int width = 20;
        constexpr int height = 20;
        std::vector<std::uint8_t> mask(std::size_t(width) * height, 0x77);
        const bool drawn = rasterizer.rasterizeGlyph(c.codePoint, FontFace::regular, 0, width, height, mask.data());
        if (c.cells == 0) {
            EXPECT_FALSE(drawn);
            continue;
        }
        ASSERT_TRUE(drawn);
        EXPECT_EQ(maskRows(mask, width), hollowBox(c.cells, width, height));
        // A cluster of such characters shows the box of its first one.
        const std::uint32_t cluster[] = {c.codePoint, 0xE0A1};
        std::vector<std::uint8_t> clusterMask(mask.size(), 0x77);
        ASSERT_TRUE(rasterizer.rasterizeCluster(cluster, 2, FontFace::regular, 0, width, height, clusterMask.data()));
        EXPECT_EQ(clusterMask, mask);
    }
}

TEST(MissingGlyphBox, DrawableCharactersAndControlsAreLeftToTheFace)
{
    UnifontRasterizer face(1, 0, 0);
    BoxDrawingRasterizer rasterizer(face);
    std::vector<std::uint8_t> boxed(8 * 16);
    std::vector<std::uint8_t> plain(8 * 16);
    ASSERT_TRUE(rasterizer.rasterizeGlyph('A', FontFace::regular, 0, 8, 16, boxed.data()));
    ASSERT_TRUE(face.rasterizeGlyph('A', FontFace::regular, 0, 8, 16, plain.data()));
    EXPECT_EQ(boxed, plain);
    // Controls are drawn as the face draws them, if at all: never as a box.
    for (std::uint32_t control : {0x00u, 0x1Bu, 0x7Fu, 0x85u}) {
        const bool faceDraws = face.rasterizeGlyph(control, FontFace::regular, 0, 8, 16, plain.data());
        EXPECT_EQ(rasterizer.rasterizeGlyph(control, FontFace::regular, 0, 8, 16, boxed.data()), faceDraws) << control;
        if (faceDraws) {
            EXPECT_EQ(boxed, plain) << control;
        }
    }
    // A mask too small for a visible outline stays undrawn rather than showing a smudge.
    EXPECT_FALSE(rasterizer.rasterizeGlyph(0xE0A0, FontFace::regular, 0, 2, 2, boxed.data()));
}

} // namespace
} // namespace Halcyrune::Rendering
