// The background picture in frames drawn by the graphics renderer: byte for byte the processor path's
// picture of the same terminal in every placement mode, under translucent cells, text and coloured
// grounds; its texture follows the render context's picture and is dropped with it.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "VulkanTestSupport.h"
#include "gpu/RasterContext.h"
#include "rendering/UnifontRasterizer.h"
#include "vt/TestTerminal.h"

namespace VulkanBackdropFrameTesting {

using Halcyrune::Linux::RasterContext;
using Halcyrune::Rendering::BackgroundImageMode;
using Halcyrune::Rendering::BackgroundImagePixels;
using Halcyrune::Testing::TestTerminal;
using VulkanTest::VulkanRendererTest;

// 37 × 23 with a gradient in every channel and a translucent first column, so that sampling, wrapping and
// the alpha all show in the frame.
BackgroundImagePixels testPicture()
{
    BackgroundImagePixels picture;
    picture.width = 37;
    picture.height = 23;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            picture.rgba.insert(picture.rgba.end(),
                { uint8_t(7 * x), uint8_t(11 * y), uint8_t(4 * (x + y)), uint8_t(x == 0 ? 96 : 255) });
    return picture;
}

class VulkanBackdropFrame : public VulkanRendererTest {
protected:
    void SetUp() override
    {
        VulkanRendererTest::SetUp();
        context.setGlyphRasterizer(&unifont);
        renderer.rasterizer = &unifont;
    }

    void configure(BackgroundImageMode mode, const char* path = "picture.png")
    {
        Halcyrune::Rendering::RenderConfiguration configuration = context.renderConfiguration();
        configuration.backgroundOpacity = 0.85;
        configuration.backgroundImage.assign(path);
        configuration.backgroundImageOpacity = 0.6;
        configuration.backgroundImageMode = uint8_t(mode);
        context.setRenderConfiguration(configuration);
    }

    std::vector<uint8_t> gpuFrame(TestTerminal& terminal)
    {
        std::vector<uint8_t> pixels;
        int width = 0, height = 0;
        EXPECT_TRUE(renderer.renderGrid(context, &*terminal, pixels, width, height, 0, nullptr, nullptr, 0, {}));
        return pixels;
    }

    std::vector<uint8_t> processorFrame(TestTerminal& terminal)
    {
        std::vector<uint8_t> pixels;
        int width = 0, height = 0;
        EXPECT_TRUE(
            context.rasterizeTerm(&*terminal, pixels, width, height, 0, nullptr, nullptr, 0, nullptr));
        return pixels;
    }

    Halcyrune::Rendering::UnifontRasterizer unifont { 1, 0, 0 };
    RasterContext context;
};

TEST_F(VulkanBackdropFrame, EveryModeMatchesTheProcessorsFrame)
{
    TestTerminal terminal(10, 24);
    terminal.feed("text \x1b[42mgreen\x1b[0m\r\n\x1b[7mreverse\x1b[0m\r\n\x1b[48;2;200;0;0m  \x1b[0m");
    context.setBackgroundImage(testPicture());
    const BackgroundImageMode modes[] = { BackgroundImageMode::Fill, BackgroundImageMode::Fit,
        BackgroundImageMode::Stretch, BackgroundImageMode::Tile, BackgroundImageMode::Center };
    for (const BackgroundImageMode mode : modes) {
        SCOPED_TRACE(int(mode));
        configure(mode);
        const std::vector<uint8_t> expected = processorFrame(terminal);
        const std::vector<uint8_t> drawn = gpuFrame(terminal);
        ASSERT_EQ(drawn.size(), expected.size());
        size_t differing = 0;
        for (size_t i = 0; i < drawn.size(); ++i)
            differing += drawn[i] != expected[i];
        EXPECT_EQ(differing, 0u);
        // The picture shows: far from the text the frame is not the theme's translucent ground alone.
        configure(mode, "");
        EXPECT_NE(gpuFrame(terminal), drawn);
    }
}

TEST_F(VulkanBackdropFrame, TheTextureFollowsTheContextsPicture)
{
    TestTerminal terminal(4, 8);
    configure(BackgroundImageMode::Stretch);
    context.setBackgroundImage(testPicture());
    const std::vector<uint8_t> first = gpuFrame(terminal);
    EXPECT_NE(renderer.backdrop.textures.backdropDescriptor(), VK_NULL_HANDLE);
    // A new picture replaces the texture at the next frame.
    BackgroundImagePixels white = testPicture();
    std::fill(white.rgba.begin(), white.rgba.end(), uint8_t(255));
    context.setBackgroundImage(white);
    EXPECT_EQ(gpuFrame(terminal), processorFrame(terminal));
    EXPECT_NE(gpuFrame(terminal), first);
    // No picture: the frame is drawn without one, and the texture goes with the next picture.
    context.setBackgroundImage({});
    EXPECT_EQ(gpuFrame(terminal), processorFrame(terminal));
}

} // namespace VulkanBackdropFrameTesting
