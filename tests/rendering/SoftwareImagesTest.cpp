#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "media/ImageStore.h"
#include "media/MediaServices.h"
#include "rendering/FrameCapture.h"
#include "rendering/ImageQuads.h"
#include "rendering/SoftwareRenderer.h"
#include "vt/Services.h"
#include "vt/TestTerminal.h"

// Terminal images drawn by the processor renderer: the sampling of one quad, and a sixel picture above
// and below the text of a captured frame.

namespace Halcyrune::Rendering {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

struct OneImage {
    SoftwareRenderer renderer {8, 16};
    Image::TerminalImage slots[Image::imageSlotCount] = {};
    BuildInputs inputs;
    std::vector<std::uint8_t> texels;
    std::vector<std::uint8_t> frame;
    int frameWidth = 0;

    OneImage(int width, int height, int format, std::vector<std::uint8_t> pixels, int frameWidth_, Pixel ground)
        : texels(std::move(pixels)), frameWidth(frameWidth_)
    {
        Image::TerminalImage& image = slots[0];
        image.used = 1;
        image.id = 0x80000001u;
        image.width = std::uint16_t(width);
        image.height = std::uint16_t(height);
        image.format = std::uint16_t(format);
        image.byteCount = std::uint32_t(texels.size());
        image.pixels = texels.data();
        image.frameStamp = 9;
        inputs.images = slots;
        inputs.imageCount = Image::imageSlotCount;
        for (int i = 0; i < frameWidth * frameWidth; ++i)
            frame.insert(frame.end(), ground.begin(), ground.end());
    }

    void draw(float right, float bottom, bool filtered)
    {
        Image::ImageQuad quad;
        quad.right = right;
        quad.bottom = bottom;
        quad.srcRight = 1;
        quad.srcBottom = 1;
        quad.valid = 1;
        quad.filtered = filtered ? 1 : 0;
        quad.imageId = slots[0].id;
        renderer.imageQuads.assign(1, quad);
        renderer.imageQuadsBelowText = 0;
        renderer.compositeImages(inputs, SoftwareRenderer::ImageBand::AboveText, frame, frameWidth, frameWidth);
    }

    Pixel at(int x, int y) const
    {
        const std::size_t i = (std::size_t(y) * std::size_t(frameWidth) + std::size_t(x)) * 4;
        return {frame[i], frame[i + 1], frame[i + 2], frame[i + 3]};
    }
};

TEST(SoftwareImages, SamplesOneQuad)
{
    // A 24-bit texel over a transparent pixel makes it opaque.
    OneImage rgb(1, 1, 24, {10, 20, 30}, 2, {0, 0, 0, 0});
    rgb.draw(1, 1, false);
    EXPECT_EQ(rgb.at(0, 0), (Pixel {10, 20, 30, 255}));
    EXPECT_EQ(rgb.at(1, 0), (Pixel {0, 0, 0, 0}));

    // Alpha 0 leaves the pixel alone, alpha too; a partial alpha blends and makes it opaque.
    OneImage clear(2, 1, 32, {200, 0, 0, 0, 200, 0, 0, 128}, 2, {0, 0, 100, 7});
    clear.draw(2, 1, false);
    EXPECT_EQ(clear.at(0, 0), (Pixel {0, 0, 100, 7}));
    EXPECT_EQ(clear.at(1, 0), (Pixel {100, 0, 50, 255}));

    // Filtered at exactly its own size, the picture is drawn as it is (level 0, plain bilinear).
    std::vector<std::uint8_t> ramp;
    for (int i = 0; i < 16; ++i)
        ramp.insert(ramp.end(), {std::uint8_t(i * 16), std::uint8_t(255 - i * 16), 77, 255});
    OneImage exact(4, 4, 32, ramp, 4, {0, 0, 0, 255});
    exact.draw(4, 4, true);
    EXPECT_EQ(exact.frame, ramp);

    // A quarter of its size samples level 2: the quadrants' colours.
    std::vector<std::uint8_t> quadrants;
    const Pixel colours[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const Pixel& c = colours[(y / 4) * 2 + x / 4];
            quadrants.insert(quadrants.end(), c.begin(), c.end());
        }
    OneImage quarter(8, 8, 32, quadrants, 2, {0, 0, 0, 255});
    quarter.draw(2, 2, true);
    ASSERT_EQ(quarter.renderer.imageMipChains.size(), 1u);
    EXPECT_EQ(quarter.renderer.imageMipChains[0].levels.size(), 4u);
    EXPECT_EQ(quarter.at(0, 0), colours[0]);
    EXPECT_EQ(quarter.at(1, 0), colours[1]);
    EXPECT_EQ(quarter.at(0, 1), colours[2]);
    EXPECT_EQ(quarter.at(1, 1), colours[3]);
}

const VT::Services& imageServices()
{
    static const VT::Services table = [] {
        VT::Services filled = VT::inertServices();
        Image::installServices(filled);
        return filled;
    }();
    return table;
}

struct ImagePane {
    Halcyrune::Testing::TestTerminal terminal {imageServices(), 4, 10};
    TerminalFrameInputs frame;
    SoftwareRenderer renderer {8, 16};
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;

    void draw()
    {
        TerminalSnapshotOptions options;
        options.backgroundOpacity = 1;
        options.backgroundOpacityScale = 1;
        options.defaultColorAlpha = 255;
        options.subpixelPhases = 1;
        ASSERT_TRUE(frame.capture(*terminal, options, renderer.rasterizer->cellMetrics(), renderer.slotGeometry(), {}));
        const std::uint8_t pad[4] = {0, 0, 0, 255};
        ASSERT_TRUE(renderer.render(frame.inputs(), pixels, width, height, pad));
    }

    // How many pixels of the picture's 16 x 16 square (the first two cells) have the colour.
    int count(Pixel colour) const
    {
        int found = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
                found += Pixel {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]} == colour ? 1 : 0;
            }
        return found;
    }
};

TEST(SoftwareImages, SixelDrawsAboveOrBelowTheText)
{
    constexpr Pixel red = {255, 0, 0, 255};
    constexpr Pixel ground = {16, 16, 20, 255};
    ImagePane pane;
    pane.terminal.feed("XY\x1b[H\x1bP0;1q\"1;1;16;16#1;2;100;0;0!16~-!16~-!16N\x1b\\");
    // A sixel picture lies under the text of its cells: the cells' grounds go beneath the picture and
    // their ink over it.
    pane.draw();
    const int redUnder = pane.count(red);
    EXPECT_GT(redUnder, 16 * 16 / 2);
    EXPECT_LT(redUnder, 16 * 16);
    EXPECT_EQ(pane.count(ground), 0);
    EXPECT_TRUE(pane.renderer.imageMipChains.empty()); // unscaled: no chain

    // Raised above the text, it covers the ink.
    pane.terminal->imagePlacements[0].z = 0;
    pane.draw();
    EXPECT_EQ(pane.count(red), 16 * 16);

    // Erased, the picture is gone with its placement.
    pane.terminal.feed("\x1b[2J");
    pane.draw();
    EXPECT_EQ(pane.count(red), 0);
    EXPECT_EQ(pane.terminal->imagePlacementCount, 0);
}

} // namespace
} // namespace Halcyrune::Rendering

namespace Halcyrune::Rendering {
namespace {

TEST(ImageQuads, StripScaleScalesAboutTheOrigin)
{
    Halcyrune::Testing::TestTerminal terminal {imageServices(), 4, 10};
    // 16 x 16 pixels at row 1, column 2.
    terminal.feed("\x1b[2;3H\x1bP0;1q\"1;1;16;16#1;2;100;0;0!16~-!16~-!16N\x1b\\");
    struct Case {
        float scale;
        std::array<float, 4> rect; // left, top, right, bottom
        std::uint8_t filtered;
        int count;
    };
    const Case cases[] = {
        {1, {16 + 3, 16 + 5, 32 + 3, 32 + 5}, 0, 1},
        {2, {32 + 3, 32 + 5, 64 + 3, 64 + 5}, 0, 1},
        {0.5f, {8 + 3, 8 + 5, 16 + 3, 16 + 5}, 1, 1},
        {0, {}, 0, 0},
        {-1, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        std::array<Image::ImageQuad, 4> quads {};
        // Cell 8 x 16 at the scale, origin (3, 5).
        const int count = collectImageQuads(*terminal, 8 * c.scale, 16 * c.scale, 3, 5, c.scale, 0, quads,
            800 * c.scale, 400 * c.scale, c.scale);
        ASSERT_EQ(count, c.count);
        if (count == 0)
            continue;
        EXPECT_FLOAT_EQ(quads[0].left, c.rect[0]);
        EXPECT_FLOAT_EQ(quads[0].top, c.rect[1]);
        EXPECT_FLOAT_EQ(quads[0].right, c.rect[2]);
        EXPECT_FLOAT_EQ(quads[0].bottom, c.rect[3]);
        EXPECT_EQ(quads[0].filtered, c.filtered);
    }
}

TEST(ImageQuads, PlaceholderTilesFollowThePlacements)
{
    Halcyrune::Testing::TestTerminal terminal {imageServices(), 4, 10};
    // A sixel picture at row 1, column 2; then image 5, 2 x 2 pixels over 2 columns and 1 row, shown by two
    // placeholder cells at row 3.
    terminal.feed("\x1b[2;3H\x1bP0;1q\"1;1;16;16#1;2;100;0;0!16~-!16~-!16N\x1b\\"
                  "\x1b_Ga=T,U=1,i=5,f=24,s=2,v=2,c=2,r=1,q=2;QEBAQEBAQEBAQEBA\x1b\\"
                  "\x1b[4;1H\x1b[38;5;5m\xf4\x8e\xbb\xae\xcc\x85\xcc\x85\xf4\x8e\xbb\xae");
    struct Case {
        float scale;
        std::size_t room;
        int count;
        std::array<float, 4> secondTile; // left, top, right, bottom
    };
    const Case cases[] = {
        {1, 4, 3, {8 + 3, 48 + 5, 16 + 3, 64 + 5}},
        {2, 4, 3, {16 + 3, 96 + 5, 32 + 3, 128 + 5}},
        {1, 2, 2, {}},
        {1, 1, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.room);
        std::array<Image::ImageQuad, 4> quads {};
        const int count = collectImageQuads(*terminal, 8 * c.scale, 16 * c.scale, 3, 5, c.scale, 0,
            std::span(quads).first(c.room), 800 * c.scale, 400 * c.scale, c.scale);
        ASSERT_EQ(count, c.count);
        EXPECT_NE(quads[0].imageId, 5u); // the placement comes first
        for (int i = 1; i < count; ++i)
            EXPECT_EQ(quads[std::size_t(i)].imageId, 5u);
        if (count < 3)
            continue;
        EXPECT_FLOAT_EQ(quads[1].srcRight, 0.5f);
        EXPECT_FLOAT_EQ(quads[2].srcLeft, 0.5f);
        EXPECT_FLOAT_EQ(quads[2].left, c.secondTile[0]);
        EXPECT_FLOAT_EQ(quads[2].top, c.secondTile[1]);
        EXPECT_FLOAT_EQ(quads[2].right, c.secondTile[2]);
        EXPECT_FLOAT_EQ(quads[2].bottom, c.secondTile[3]);
    }
}

} // namespace
} // namespace Halcyrune::Rendering
