/*
 * Checks that glyph drawing fills a caller's mask correctly, and that style and weight requests
 * resolve to the right face or axis value. The drawing cases run a pattern-drawing test double
 * that logs the size of each glyph request, so both the pixels and the intermediate sizes are
 * compared. A separate check draws a real bitmap glyph directly and through a sized master and
 * expects identical bytes. The style and weight tables need no rasterizer.
 */
#include "rendering/GlyphRasterizer.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "rendering/PatternRasterizer.h"
#include "rendering/UnifontRasterizer.h"

namespace Halcyrune::Rendering {
namespace {

using Testing::PatternRasterizer;

TEST(GlyphRasterizerTest, BaseClusterAndSizedMasterDrawing)
{
    using Pixel = std::function<int(int x, int y)>;
    const auto pattern = [](int x, int y) { return int(PatternRasterizer::patternAt(x, y)); };
    const struct {
        const char* name;
        std::vector<std::uint32_t> codePoints;
        // The first two numbers divide the drawing size and the third divides the width again: 3/2
        // turns 12x24 into 8x16, while {1, 1, 2} gives 6x24.
        std::optional<SizedMaster> master; // none: rasterizeCluster
        int width, height;
        bool drew;
        // Failed glyphs are logged too, but selectors and joiners are not: 'L', 0xFE0F, 'T' gives
        // two entries. A mask or base with no width gives none.
        std::vector<PatternRasterizer::Size> drawnAt; // the sizes asked of rasterizeGlyph
        // A cluster in which nothing drew still clears a non-empty mask to 0, whereas a failed
        // sized master leaves it untouched.
        Pixel expected; // none: the mask keeps its old contents
    } cases[] = {
        {"selectors and joiners only", {0xFE0F, 0x200D, 0xE0100, 0x200C}, {}, 8, 4, false, {},
         [](int, int) { return 0; }},
        {"overlapping glyphs keep the darkest coverage", {'L', 0xFE0F, 'T'}, {}, 8, 4, true, {{8, 4}, {8, 4}},
         [](int x, int y) { return y < 2 ? 200 : x < 4 ? 100 : 0; }},
        {"a failed glyph does not spoil the cluster", {'?', 'L'}, {}, 8, 4, true, {{8, 4}, {8, 4}},
         [](int x, int) { return x < 4 ? 100 : 0; }},
        {"nothing drew", {'?'}, {}, 8, 4, false, {{8, 4}}, [](int, int) { return 0; }},
        {"a zero-sized mask", {'L'}, {}, 0, 4, false, {}, nullptr},
        {"3/2 draws at two thirds and repeats pixels", {'P'}, SizedMaster {3, 2, 1}, 12, 24, true, {{8, 16}},
         [&](int x, int y) { return pattern(x * 2 / 3, y * 2 / 3); }},
        {"1/1 is the glyph itself", {'P'}, SizedMaster {1, 1, 1}, 12, 24, true, {{12, 24}}, pattern},
        {"2/2 is the glyph itself", {'P'}, SizedMaster {2, 2, 1}, 12, 24, true, {{12, 24}}, pattern},
        {"2/1 doubles every pixel", {'P'}, SizedMaster {2, 1, 1}, 12, 24, true, {{6, 12}},
         [&](int x, int y) { return pattern(x / 2, y / 2); }},
        {"double width repeats columns only", {'P'}, SizedMaster {1, 1, 2}, 12, 24, true, {{6, 24}},
         [&](int x, int y) { return pattern(x / 2, y); }},
        {"a failed base drawing leaves the mask", {'?'}, SizedMaster {3, 2, 1}, 12, 24, false, {{8, 16}}, nullptr},
        {"a base below one pixel fails", {'P'}, SizedMaster {3, 1, 1}, 2, 24, false, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatternRasterizer rasterizer;
        // The fill value 9 tells an untouched byte from one cleared to 0. The extra last byte is a
        // guard against overruns, and keeps the buffer non-empty for the zero-width case.
        std::vector<std::uint8_t> mask(std::size_t(c.width) * c.height + 1, 9);
        const bool drew = c.master ? rasterizer.rasterizeSizedMaster(c.codePoints[0], FontFace::regular, 0,
                                                                     *c.master, c.width, c.height, mask.data())
                                   : rasterizer.rasterizeCluster(c.codePoints.data(), int(c.codePoints.size()),
                                                                 FontFace::regular, 0, c.width, c.height,
                                                                 mask.data());
        EXPECT_EQ(drew, c.drew);
        // Must stop on a mismatch, because the loop below indexes both lists by the expected
        // length.
        ASSERT_EQ(rasterizer.glyphSizes.size(), c.drawnAt.size());
        for (std::size_t i = 0; i < c.drawnAt.size(); ++i) {
            EXPECT_EQ(rasterizer.glyphSizes[i].width, c.drawnAt[i].width);
            EXPECT_EQ(rasterizer.glyphSizes[i].height, c.drawnAt[i].height);
        }
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                ASSERT_EQ(mask[y * c.width + x], c.expected ? c.expected(x, y) : 9) << x << "," << y;
        EXPECT_EQ(mask.back(), 9) << "wrote past the mask";
    }
}

TEST(GlyphRasterizerTest, SizedMasterOneToOneEqualsTheBitmapGlyph)
{
    UnifontRasterizer rasterizer(1, 0, 0);
    std::vector<std::uint8_t> plain(8 * 16);
    // Prefilled with 7 so that background pixels left unwritten also show up as a difference from
    // the zeroed plain mask.
    std::vector<std::uint8_t> sized(8 * 16, 7);
    ASSERT_TRUE(rasterizer.rasterizeGlyph('g', FontFace::regular, 0, 8, 16, plain.data()));
    ASSERT_TRUE(rasterizer.rasterizeSizedMaster('g', FontFace::regular, 0, SizedMaster {}, 8, 16, sized.data()));
    EXPECT_EQ(sized, plain);
}

TEST(GlyphRasterizerTest, StyleFaceFallbackAndWeightCodes)
{
    const StyleFaces none;
    const StyleFaces boldOnly {true, false, false};
    const StyleFaces italicOnly {false, true, false};
    const StyleFaces all {true, true, true};
    // A missing bold italic falls back to the single style that is present, then to regular.
    // Italic never borrows bold, nor bold italic.
    const struct {
        FontFace wanted;
        StyleFaces faces;
        FontFace got;
    } cases[] = {
        {FontFace::boldItalic, all, FontFace::boldItalic},
        {FontFace::boldItalic, italicOnly, FontFace::italic},
        {FontFace::boldItalic, boldOnly, FontFace::bold},
        {FontFace::boldItalic, none, FontFace::regular},
        {FontFace::italic, boldOnly, FontFace::regular},
        {FontFace::italic, all, FontFace::italic},
        {FontFace::bold, italicOnly, FontFace::regular},
        {FontFace::regular, all, FontFace::regular},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nearestStyleFace(c.wanted, c.faces), c.got) << int(c.wanted);

    // Codes 1 to 7 are their own step, with an axis value of (code + 1) * 100, so 3 gives 400.
    // Code 0 and codes above 7 give 0 for both.
    const struct {
        std::uint32_t code;
        std::uint32_t step;
        double axis;
    } weights[] = {{0, 0, 0}, {1, 1, 200}, {3, 3, 400}, {7, 7, 800}, {8, 0, 0}, {200, 0, 0}};
    for (const auto& w : weights) {
        EXPECT_EQ(weightCode(w.code), w.step) << w.code;
        EXPECT_EQ(weightAxisValue(w.code), w.axis) << w.code;
    }
}

} // namespace
} // namespace Halcyrune::Rendering
