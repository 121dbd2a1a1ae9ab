/*
 * Checks the arithmetic between stored image placements and what is drawn. Scene holds one image
 * and one placement in full-sized tables and resolves them into quads, whose pixel rectangles,
 * source ranges and filter flags are compared with values worked out by hand. The other tests call
 * the helpers directly: ordering quads around the text, choosing mip levels and filtering,
 * shrinking a level and spreading colour into transparent texels.
 */
#include <gtest/gtest.h>

#include "media/ImageDraw.h"

#include <array>
#include <vector>

namespace {

namespace Image = Halcyrune::Image;

struct Scene {
    std::array<Image::TerminalImage, Image::imageSlotCount> images {};
    std::array<Image::TerminalImagePlacement, Image::placementCapacity> placements {};
    // The image keeps a bare pointer into this vector, so the scene must stay alive and the vector
    // unchanged while quads are resolved.
    std::vector<std::uint8_t> pixels;

    // Fills the first slots with an opaque white image and returns its placement, still at default
    // position and scale, for a test to adjust.
    Image::TerminalImagePlacement& place(int width, int height)
    {
        pixels.assign(static_cast<std::size_t>(width * height * 4), 255);
        images[0].used = 1;
        images[0].id = 0x80000001u;
        images[0].width = static_cast<std::uint16_t>(width);
        images[0].height = static_cast<std::uint16_t>(height);
        images[0].format = 32;
        images[0].pixels = pixels.data();
        placements[0].used = 1;
        placements[0].imageId = images[0].id;
        return placements[0];
    }

    // The grid is fixed at 80 x 24 cells, so the cell size alone decides how many pixels it
    // covers.
    int resolve(std::span<Image::ImageQuad> quads, Image::CellSize cell, int viewOffset = 0,
                Image::PixelPoint origin = {})
    {
        return Image::resolveImagePlacements(images, placements, {80, 24}, cell, origin, viewOffset, quads, {}, false);
    }
};

TEST(ImageDraw, PlacementsBecomeQuadsInPixels)
{
    struct Case {
        const char* what;
        int width, height;
        std::uint16_t columns, rows, cropWidth;
        float cellWidth, cellHeight;
        std::array<float, 4> rect; // left, top, right, bottom
        std::uint8_t filtered;
    };
    // With only one side given, the other follows the aspect: 10 columns of 8 are 80 wide, so 100
    // x 50 becomes 40 high, and 2 rows of 16 are 32 high, so 20 x 10 becomes 64 wide. Exact
    // doubling, as from 16 to 32, stays unfiltered, while 0.8 and 3.2 times are filtered. A crop
    // of 500 is cut down to the image's 40.
    const Case cases[] = {
        {"100 x 50 over 10 columns of 8", 100, 50, 10, 0, 0, 8, 16, {0, 0, 80, 40}, 1},
        {"16 x 16 over 4 x 2 cells of 8 x 16", 16, 16, 4, 2, 0, 8, 16, {0, 0, 32, 32}, 0},
        {"unscaled", 40, 32, 0, 0, 0, 8, 16, {0, 0, 40, 32}, 0},
        {"crop wider than the image", 40, 32, 0, 0, 500, 8, 16, {0, 0, 40, 32}, 0},
        {"rows only keep the aspect", 20, 10, 0, 2, 0, 8, 16, {0, 0, 64, 32}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        Image::TerminalImagePlacement& entry = scene.place(c.width, c.height);
        entry.columns = c.columns;
        entry.rows = c.rows;
        entry.cropWidth = c.cropWidth;
        std::array<Image::ImageQuad, 4> quads {};
        ASSERT_EQ(scene.resolve(quads, {c.cellWidth, c.cellHeight}), 1);
        EXPECT_FLOAT_EQ(quads[0].left, c.rect[0]);
        EXPECT_FLOAT_EQ(quads[0].top, c.rect[1]);
        EXPECT_FLOAT_EQ(quads[0].right, c.rect[2]);
        EXPECT_FLOAT_EQ(quads[0].bottom, c.rect[3]);
        EXPECT_FLOAT_EQ(quads[0].srcRight, 1);
        EXPECT_FLOAT_EQ(quads[0].srcBottom, 1);
        EXPECT_EQ(quads[0].filtered, c.filtered);
        EXPECT_EQ(quads[0].valid, 1);
        EXPECT_EQ(quads[0].imageId, 0x80000001u);
    }
}

TEST(ImageDraw, ClipsToTheGridAndSkipsOtherScreensAndMissingImages)
{
    Scene scene;
    Image::TerminalImagePlacement& entry = scene.place(16, 32);
    entry.column = 2;
    entry.row = -1; // half above the view
    std::array<Image::ImageQuad, 4> quads {};
    ASSERT_EQ(scene.resolve(quads, {8, 16}, 0, {5, 7}), 1);
    // Column 2 of 8 pixels plus the origin's 5 gives 21. Unclipped, the top would be at 7 - 16 =
    // -9; it is moved to the grid's edge at 7, and the source starts 16 of 32 rows down, at 0.5.
    EXPECT_FLOAT_EQ(quads[0].left, 21);
    EXPECT_FLOAT_EQ(quads[0].top, 7);
    EXPECT_FLOAT_EQ(quads[0].bottom, 23);
    EXPECT_FLOAT_EQ(quads[0].srcTop, 0.5f);
    // Scrolled back one row, the whole picture shows.
    ASSERT_EQ(scene.resolve(quads, {8, 16}, 1, {5, 7}), 1);
    EXPECT_FLOAT_EQ(quads[0].top, 7);
    EXPECT_FLOAT_EQ(quads[0].srcTop, 0);

    entry.screen = 1;
    EXPECT_EQ(scene.resolve(quads, {8, 16}), 0);
    entry.screen = 0;
    // No image has this id, so the placement is passed over.
    entry.imageId = 99;
    EXPECT_EQ(scene.resolve(quads, {8, 16}), 0);
    EXPECT_EQ(scene.resolve(quads, {0, 16}), 0);
}

TEST(ImageDraw, OrdersByZAndSplitsAtTheText)
{
    std::array<Image::ImageQuad, 4> quads {};
    const int z[] = {-5, 3, -1, 0};
    for (std::size_t i = 0; i < quads.size(); ++i)
        quads[i].z = z[i];
    // The result is the number of quads with negative z, which lie below the text; z = 0 already
    // counts as above it.
    EXPECT_EQ(Image::orderImageQuadsForDrawing(quads), 2);
    EXPECT_EQ(quads[0].z, -5);
    EXPECT_EQ(quads[1].z, -1);
    EXPECT_EQ(quads[2].z, 0);
    EXPECT_EQ(quads[3].z, 3);
    EXPECT_EQ(Image::orderImageQuadsForDrawing({}), 0);
    std::array<Image::ImageQuad, 2> below {};
    below[0].z = -2;
    below[1].z = -2;
    below[1].imageId = 7;
    EXPECT_EQ(Image::orderImageQuadsForDrawing(below), 2);
    EXPECT_EQ(below[1].imageId, 7u); // stable
}

TEST(ImageDraw, MipLevelsAndFilterDecisions)
{
    // Each level halves the sides, rounding down but not below 1: 5, 2, 1 makes three levels, and
    // 1024 takes ten halvings, so eleven.
    EXPECT_EQ(Image::imageMipLevelCount(5, 1), 3);
    EXPECT_EQ(Image::imageMipLevelCount(1, 1), 1);
    EXPECT_EQ(Image::imageMipLevelCount(1024, 768), 11);
    // Source size comes first here: 400 over 100 is 4, whose base 2 logarithm is 2. Enlarging and
    // an empty target both give level 0.
    EXPECT_FLOAT_EQ(Image::imageLevelOfDetail(400, 200, 100, 50), 2);
    EXPECT_FLOAT_EQ(Image::imageLevelOfDetail(100, 50, 200, 100), 0);
    EXPECT_FLOAT_EQ(Image::imageLevelOfDetail(100, 50, 0, 100), 0);
    // The drawn size comes first and the source second, the reverse of imageLevelOfDetail. Twice
    // the size needs no filter, but 1.25 times does.
    EXPECT_FALSE(Image::imageFilterForScale(32, 32, 16, 16));
    EXPECT_TRUE(Image::imageFilterForScale(80, 40, 100, 50));
    EXPECT_TRUE(Image::imageFilterForScale(8, 8, 16, 16)); // minified
    EXPECT_TRUE(Image::imageFilterForScale(8, 8, 0, 16));

    const std::uint8_t one[4] = {10, 20, 30, 40};
    std::uint8_t out[4] = {};
    // A single texel cannot shrink further and is copied unchanged.
    Image::downsampleImageMipLevel(one, 1, 1, out);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), std::vector<std::uint8_t>(one, one + 4));

    // Colour is weighted by coverage: a transparent black texel does not darken its opaque neighbour.
    const std::uint8_t pair[8] = {200, 100, 50, 255, 0, 0, 0, 0};
    Image::downsampleImageMipLevel(pair, 2, 1, out);
    // Only the opaque texel has weight, so its colour stays whole, while alpha is the plain
    // average: 255 / 2 = 127.5, rounded to 128.
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), (std::vector<std::uint8_t> {200, 100, 50, 128}));
}

TEST(ImageDraw, BleedingColoursTransparentTexelsOnly)
{
    std::vector<std::uint8_t> clear(4 * 4 * 4, 0);
    clear[5] = 77; // colour under alpha 0 with nothing opaque: left as it is
    const std::vector<std::uint8_t> before = clear;
    Image::bleedIntoTransparentTexels(clear.data(), 4, 4);
    EXPECT_EQ(clear, before);

    // Both outer texels take the red of the opaque one between them, even over the 9 already
    // stored under alpha 0. Their alpha stays 0, so they remain invisible and only affect
    // filtering.
    std::vector<std::uint8_t> row = {0, 0, 0, 0, 255, 0, 0, 255, 0, 9, 0, 0};
    Image::bleedIntoTransparentTexels(row.data(), 3, 1);
    EXPECT_EQ(row, (std::vector<std::uint8_t> {255, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0, 0}));

    // Two waves: the far texel takes the averaged colour of the first wave.
    std::vector<std::uint8_t> strip = {0, 0, 0, 0, 0, 0, 0, 0, 100, 200, 50, 255};
    Image::bleedIntoTransparentTexels(strip.data(), 3, 1);
    EXPECT_EQ(strip, (std::vector<std::uint8_t> {100, 200, 50, 0, 100, 200, 50, 0, 100, 200, 50, 255}));
}

} // namespace
