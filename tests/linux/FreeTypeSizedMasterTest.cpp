/*
 * Tests drawing a glyph at a ratio of the rasterizer's own pixel size and going back to that size
 * afterwards. Masks are compared with ones made another way: by a rasterizer opened at the larger
 * size, by a fresh one, or by the bitmap face alone. One rasterizer serves several draws in the
 * first test, so a face size left over from one call would reach the next; the checks on y_ppem
 * between the calls watch for that.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "fonts/FreeTypeRasterizer.h"
#include "rendering/UnifontRasterizer.h"

using Halcyrune::Linux::FreeTypeRasterizer;
using Halcyrune::Rendering::FontFace;
using Halcyrune::Rendering::SizedMaster;
using Halcyrune::Rendering::UnifontRasterizer;

namespace {

FreeTypeRasterizer::Settings dejaVu(int pixelSize)
{
    FreeTypeRasterizer::Settings settings;
    settings.family = "DejaVu Sans Mono";
    settings.pixelSize = pixelSize;
    return settings;
}

// Notes the size the primary face has when fallback routing is asked, as a routed face would see it.
class WatchingRasterizer : public FreeTypeRasterizer {
public:
    using FreeTypeRasterizer::FreeTypeRasterizer;
    // Returning null offers no face, so what a call leaves behind is the size it noted, in pixels
    // per em.
    FT_Face cascadeFace(std::span<const std::uint32_t>) override
    {
        sizesAsked.push_back(int(primaryFace()->size->metrics.y_ppem));
        return nullptr;
    }
    std::vector<int> sizesAsked;
};

// The number of rows that hold ink.
int inkedRows(const std::vector<std::uint8_t>& mask, int width)
{
    int rows = 0;
    // The mask holds rows of `width` bytes with no padding: 15 × 28 is 420 bytes, so y stops after
    // 27. `width` must be above 0, or the condition would stay true for a non-empty mask.
    for (std::size_t y = 0; y * std::size_t(width) < mask.size(); ++y) {
        bool inked = false;
        for (int x = 0; x < width; ++x)
            inked |= mask[y * std::size_t(width) + std::size_t(x)] != 0;
        rows += inked;
    }
    return rows;
}

} // namespace

TEST(FreeTypeSizedMaster, DrawsAtTheMastersSizeAndSetsEveryFaceBack)
{
    WatchingRasterizer rasterizer(dejaVu(16));
    ASSERT_NE(rasterizer.primaryFace(), nullptr);
    // The first two numbers are the ratio: 16 × 3 / 2 gives the 24 pixels checked below.
    const SizedMaster threeHalves {3, 2, 1, 0, 1, 0, 0};
    const int width = 15;
    const int height = 28;

    // Filled with 0xAB rather than 0, so a row the call leaves unwritten counts as inked and
    // spoils the row count.
    std::vector<std::uint8_t> letter(std::size_t(width * height), 0xAB);
    ASSERT_TRUE(rasterizer.rasterizeSizedMaster('H', FontFace::regular, 0, threeHalves, width, height, letter.data()));
    EXPECT_EQ(rasterizer.primaryFace()->size->metrics.y_ppem, 16);
    // The letter has the height it has at 24 pixels, not an enlarged 16-pixel one.
    FreeTypeRasterizer large(dejaVu(24));
    std::vector<std::uint8_t> reference(std::size_t(width * height), 0);
    ASSERT_TRUE(large.rasterizeGlyph('H', FontFace::regular, 0, width, height, reference.data()));
    EXPECT_EQ(inkedRows(letter, width), inkedRows(reference, width));
    EXPECT_TRUE(rasterizer.sizesAsked.empty());

    // A character no face has: routing is asked with the faces at 24 pixels, and they are back at 16.
    std::vector<std::uint8_t> missing(std::size_t(width * height), 0xAB);
    rasterizer.rasterizeSizedMaster(0x4E2D, FontFace::bold, 0, threeHalves, width, height, missing.data());
    ASSERT_EQ(rasterizer.sizesAsked.size(), 1u);
    EXPECT_EQ(rasterizer.sizesAsked[0], 24);
    EXPECT_EQ(rasterizer.primaryFace()->size->metrics.y_ppem, 16);
    EXPECT_EQ(rasterizer.styleFace(FontFace::bold)->size->metrics.y_ppem, 16);

    // Drawing at the cell's own size afterwards is what it was before.
    std::vector<std::uint8_t> before(16 * 19, 0);
    std::vector<std::uint8_t> after(16 * 19, 0);
    // Has had no change of size, so it gives the mask to expect.
    FreeTypeRasterizer fresh(dejaVu(16));
    ASSERT_TRUE(fresh.rasterizeGlyph('g', FontFace::regular, 0, 16, 19, before.data()));
    ASSERT_TRUE(rasterizer.rasterizeGlyph('g', FontFace::regular, 0, 16, 19, after.data()));
    EXPECT_EQ(after, before);
}

TEST(FreeTypeSizedMaster, ATilingPieceNoFaceHasComesFromTheBitmapFaceAtTheRatio)
{
    FreeTypeRasterizer rasterizer(dejaVu(16));
    ASSERT_NE(rasterizer.primaryFace(), nullptr);
    std::uint32_t piece = 0;
    // Takes the first candidate the face lacks; FT_Get_Char_Index gives 0 for a missing character.
    // A piece the face does have would not test the bitmap face.
    for (std::uint32_t candidate : {0x2E59u, 0x2E5Au, 0x23B2u, 0x23B0u})
        if (FT_Get_Char_Index(rasterizer.primaryFace(), candidate) == 0) {
            piece = candidate;
            break;
        }
    ASSERT_NE(piece, 0u) << "every candidate piece is in the face";

    const SizedMaster twice {2, 1, 1, 0, 1, 0, 0};
    const int cellWidth = int(rasterizer.cellMetrics().cellWidth);
    const int cellHeight = int(rasterizer.cellMetrics().cellHeight);
    // Two columns wider than the doubled cell, so mixing up the mask's width and the cell's width
    // would show.
    const int width = 2 * cellWidth + 2;
    const int height = 2 * cellHeight;
    std::vector<std::uint8_t> drawn(std::size_t(width * height), 0xAB);
    ASSERT_TRUE(rasterizer.rasterizeSizedMaster(piece, FontFace::regular, 0, twice, width, height, drawn.data()));

    std::vector<std::uint8_t> expected(std::size_t(width * height), 0);
    const UnifontRasterizer bitmapFace(2, 0, 0);
    ASSERT_TRUE(bitmapFace.rasterizeGlyphInCell(piece, 2 * cellWidth, 2 * cellHeight, width, height, expected));
    EXPECT_EQ(drawn, expected);
    EXPECT_EQ(rasterizer.primaryFace()->size->metrics.y_ppem, 16);
}
