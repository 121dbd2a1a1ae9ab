/*
 * Checks how a background picture is placed in a frame, sampled, and mixed in behind the frame's
 * pixels, and what decoding returns for bytes that hold no picture. Placement turns a mode and two
 * sizes into a destination rectangle and texture coordinates, and sampling turns that placement
 * into a step per pixel. The compositing tests work on small frames in byte vectors, four bytes to
 * a pixel, which are changed in place. Sizes, spans or bytes that make no sense have to give an
 * empty result or leave the frame as it was.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "rendering/BackgroundImage.h"

namespace {

namespace R = Halcyrune::Rendering;
using Mode = Halcyrune::Rendering::BackgroundImageMode;

TEST(BackgroundImagePlacement, EachModePlacesThePictureInTheFrame)
{
    // Both destination and uv hold left, top, right and bottom edges, not an origin and a size.
    struct Row {
        Mode mode;
        float frame[2];
        float image[2];
        std::array<float, 4> destination;
        std::array<float, 4> uv;
        bool repeat;
    };
    // Center keeps the picture's own size: 40 of its 100 columns fit, 30 to 70, so u runs from 0.3
    // to 0.7, and (80 - 50) / 2 = 15 rows stay free above it. Fill takes the larger scale, max(100
    // / 200, 100 / 100) = 1, and crops half the width. Fit takes the smaller, 0.5, which leaves 25
    // rows free above and below. Tile counts pictures: 90 / 30 = 3 across and 50 / 20 = 2.5 down.
    const Row rows[] = {
        {Mode::Center, {40, 80}, {100, 50}, {0, 15, 40, 65}, {0.3f, 0, 0.7f, 1}, false},
        {Mode::Fill, {100, 100}, {200, 100}, {0, 0, 100, 100}, {0.25f, 0, 0.75f, 1}, false},
        {Mode::Fit, {100, 100}, {200, 100}, {0, 25, 100, 75}, {0, 0, 1, 1}, false},
        {Mode::Tile, {90, 50}, {30, 20}, {0, 0, 90, 50}, {0, 0, 3, 2.5f}, true},
        {Mode::Stretch, {90, 50}, {30, 20}, {0, 0, 90, 50}, {0, 0, 1, 1}, false},
        {Mode(9), {90, 50}, {30, 20}, {0, 0, 90, 50}, {0, 0, 1, 1}, false}, // unknown modes stretch
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.mode));
        const R::BackgroundImagePlacement placement
            = R::backgroundImagePlacement(row.mode, row.frame[0], row.frame[1], row.image[0], row.image[1]);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(placement.destination[i], row.destination[i], 1e-5) << i;
            EXPECT_NEAR(placement.uv[i], row.uv[i], 1e-5) << i;
        }
        EXPECT_EQ(placement.repeat, row.repeat);
    }
}

TEST(BackgroundImagePlacement, ImpossibleSizesPlaceNothing)
{
    // NaN fails every ordered comparison, so a guard written as "size <= 0" would let it through;
    // it is tried on the frame and on the picture.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float sizes[][4] = {{0, 50, 30, 20}, {90, 50, 0, 20}, {90, -1, 30, 20}, {nan, 50, 30, 20},
        {90, 50, 30, nan}};
    for (const auto& size : sizes) {
        const R::BackgroundImagePlacement placement
            = R::backgroundImagePlacement(Mode::Fill, size[0], size[1], size[2], size[3]);
        EXPECT_EQ(placement.destination, (std::array<float, 4> {0, 0, 0, 0}));
        // An empty destination has no pixels to divide by, so the step has to be exactly zero and
        // not the result of 0 / 0.
        const R::BackgroundImageSampling sampling = R::backgroundImageSampling(placement);
        EXPECT_EQ(sampling.step, (std::pair<float, float> {0, 0}));
    }
    // A one-pixel-wide picture in a tall frame still gives finite steps.
    const R::BackgroundImagePlacement thin = R::backgroundImagePlacement(Mode::Fill, 1, 65535, 1, 65535);
    const R::BackgroundImageSampling sampling = R::backgroundImageSampling(thin);
    EXPECT_TRUE(std::isfinite(sampling.step.first) && std::isfinite(sampling.step.second));
    const R::BackgroundImageSampling tiled
        = R::backgroundImageSampling(R::backgroundImagePlacement(Mode::Tile, 90, 50, 30, 20));
    // The step is measured in uv per frame pixel: 3 repeats over 90 pixels give 1/30, which is one
    // texel per pixel.
    EXPECT_NEAR(tiled.step.first, 1.0f / 30, 1e-6);
    EXPECT_NEAR(tiled.step.second, 1.0f / 20, 1e-6);
}

// With one colour throughout, blending between neighbouring texels can't alter a value, so the
// expected bytes depend on alpha and opacity alone.
R::BackgroundImagePixels solid(std::int32_t width, std::int32_t height, std::array<std::uint8_t, 4> colour)
{
    R::BackgroundImagePixels pixels;
    pixels.width = width;
    pixels.height = height;
    for (std::int32_t i = 0; i < width * height; ++i)
        pixels.rgba.insert(pixels.rgba.end(), colour.begin(), colour.end());
    return pixels;
}

// The 2 × 2 frame is filled with one colour, so with a solid picture the first pixel stands for
// all four.
std::array<std::uint8_t, 4> compositedOver(std::array<std::uint8_t, 4> frame, const R::BackgroundImageLayer& layer)
{
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 4; ++i)
        pixels.insert(pixels.end(), frame.begin(), frame.end());
    R::compositeBackgroundImage(layer, pixels, 2, 2);
    return {pixels[0], pixels[1], pixels[2], pixels[3]};
}

TEST(BackgroundImageCompositing, ThePictureShowsThroughTheFramesAlpha)
{
    const R::BackgroundImagePixels orange = solid(3, 3, {200, 100, 50, 255});
    const R::BackgroundImagePixels halfOrange = solid(3, 3, {200, 100, 50, 128});
    // Holds 35 bytes where 3 × 3 × 4 = 36 are needed, while width and height still claim a full
    // picture.
    R::BackgroundImagePixels broken = orange;
    broken.rgba.pop_back();
    struct Row {
        const R::BackgroundImagePixels* image;
        float opacity;
        std::array<std::uint8_t, 4> frame;
        std::array<std::uint8_t, 4> expected;
    };
    // Colours are not multiplied by alpha: at opacity 0.6 only the alpha changes, to 0.6 × 255 =
    // 153. In the half-white row, red 200 is about 0.578 in linear light, and 0.502 + 0.498 ×
    // 0.578 ≈ 0.790 encodes back to 230. Mixing the bytes directly would give 228, and 178 instead
    // of 198 for green.
    const Row rows[] = {
        {&orange, 1, {0, 0, 0, 0}, {200, 100, 50, 255}},
        {&orange, 0.6f, {0, 0, 0, 0}, {200, 100, 50, 153}},
        {&orange, 1.5f, {0, 0, 0, 0}, {200, 100, 50, 255}}, // more than 1 composites as 1
        {&orange, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {&orange, 1, {16, 16, 20, 255}, {16, 16, 20, 255}}, // an opaque pixel never changes
        {&broken, 1, {0, 0, 0, 0}, {0, 0, 0, 0}},            // a byte short is no picture
        // A light theme's colour at half alpha over the picture: the colour's share in linear light,
        // not a sum that washes the picture out towards white.
        {&orange, 1, {255, 255, 255, 128}, {230, 198, 190, 255}},
        // A half-transparent picture over an empty pixel keeps its own colour.
        {&halfOrange, 1, {0, 0, 0, 0}, {200, 100, 50, 128}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.frame[3]));
        const R::BackgroundImageLayer layer {row.image, Mode::Stretch, row.opacity};
        EXPECT_EQ(compositedOver(row.frame, layer), row.expected);
    }
}

TEST(BackgroundImageCompositing, TilesRepeatAndCentredPicturesLeaveTheRestAlone)
{
    // A 2 × 1 picture, red then blue, tiled across a 5 × 1 frame: texel column -1 reads the last column,
    // so every pixel shows one of the two colours unblended at the texel centres.
    R::BackgroundImagePixels stripes;
    stripes.width = 2;
    stripes.height = 1;
    stripes.rgba = {255, 0, 0, 255, 0, 0, 255, 255};
    std::vector<std::uint8_t> frame(5 * 4, 0);
    // Pixel centres fall at u = (x + 0.5) / 2, so 0.25, 0.75, 1.25 and so on, each the centre of a
    // texel.
    R::compositeBackgroundImage({&stripes, Mode::Tile, 1}, frame, 5, 1);
    for (int x = 0; x < 5; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(frame[x * 4 + 0], x % 2 == 0 ? 255 : 0);
        EXPECT_EQ(frame[x * 4 + 2], x % 2 == 0 ? 0 : 255);
        EXPECT_EQ(frame[x * 4 + 3], 255);
    }

    // "center": a 2 × 2 picture in a 6 × 6 frame covers only the middle four pixels.
    const R::BackgroundImagePixels green = solid(2, 2, {0, 200, 0, 255});
    std::vector<std::uint8_t> centred(6 * 6 * 4, 0);
    R::compositeBackgroundImage({&green, Mode::Center, 1}, centred, 6, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            // The margin on each side is (6 - 2) / 2 = 2 pixels, so columns and rows 2 and 3 are
            // covered.
            const bool inside = x >= 2 && x < 4 && y >= 2 && y < 4;
            EXPECT_EQ(centred[(y * 6 + x) * 4 + 3], inside ? 255 : 0) << x << "," << y;
        }

    // A frame span shorter than its size is left as it is.
    std::vector<std::uint8_t> small(4 * 4 - 1, 0);
    // The span has 15 bytes where 2 × 2 × 4 = 16 are needed, and the frame is refused as a whole,
    // not just its last pixel.
    R::compositeBackgroundImage({&green, Mode::Stretch, 1}, small, 2, 2);
    EXPECT_EQ(small, std::vector<std::uint8_t>(4 * 4 - 1, 0));
}

TEST(BackgroundImageDecoding, EmptyOrForeignBytesGiveNoPicture)
{
    // Failure shows in the returned picture itself, as a width of zero, so a caller can test that
    // before using the pixels.
    EXPECT_EQ(R::decodeBackgroundImage({}).width, 0);
    const std::uint8_t text[] = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    const R::BackgroundImagePixels pixels = R::decodeBackgroundImage(text);
    EXPECT_EQ(pixels.width, 0);
    EXPECT_EQ(pixels.height, 0);
    EXPECT_TRUE(pixels.rgba.empty());
}

} // namespace
