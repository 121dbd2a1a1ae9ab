// What the fonts give the screen, drawn by both renderers alike: characters no face has as hollow boxes
// of their cells, and hyperlinks in the link colour over their underline.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "VulkanTestSupport.h"
#include "gpu/RasterContext.h"
#include "preferences/RenderConfiguration.h"
#include "rendering/BoxRasterizer.h"
#include "rendering/UnifontRasterizer.h"
#include "screen/Hyperlinks.h"
#include "vt/TestTerminal.h"

namespace {

using Halcyrune::Linux::RasterContext;
using Halcyrune::Testing::TestTerminal;
using VulkanTest::VulkanRendererTest;

struct FontReachPicture {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;

    bool ground(int x, int y) const
    {
        // The last cell is blank in every frame here: its corner is the ground.
        const std::size_t g = pixels.size() - 4;
        const std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
        return pixels[i] == pixels[g] && pixels[i + 1] == pixels[g + 1] && pixels[i + 2] == pixels[g + 2];
    }
};

// The built-in face at 8 × 16 under the procedural layer, as the application draws with it.
class FontReachFrames : public VulkanRendererTest {
protected:
    void drawBoth(const std::function<void(TestTerminal&)>& write, bool underlineLinks, FontReachPicture& processor,
        FontReachPicture& graphics)
    {
        TestTerminal terminal(1, 10);
        write(terminal);
        RasterContext context;
        context.setGlyphRasterizer(&box);
        Halcyrune::Rendering::RenderConfiguration configuration = context.renderConfiguration();
        configuration.underlineLinks = underlineLinks;
        context.setRenderConfiguration(configuration);
        renderer.rasterizer = &box;
        renderer.rebuildAtlas();
        ASSERT_TRUE(context.rasterizeTerm(&*terminal, processor.pixels, processor.width, processor.height, 0, nullptr,
            nullptr, 0, nullptr));
        ASSERT_TRUE(renderer.renderGrid(context, &*terminal, graphics.pixels, graphics.width, graphics.height, 0,
            nullptr, nullptr, 0, {}));
        renderer.rasterizer = nullptr;
        ASSERT_EQ(processor.width, graphics.width);
        ASSERT_EQ(processor.height, graphics.height);
        ASSERT_EQ(processor.pixels.size(), graphics.pixels.size());
        int largest = 0;
        for (std::size_t i = 0; i < processor.pixels.size(); ++i)
            largest = std::max(largest, std::abs(int(processor.pixels[i]) - int(graphics.pixels[i])));
        EXPECT_LE(largest, 1) << "the two renderers differ";
    }

    Halcyrune::Rendering::UnifontRasterizer face {1, 0, 0};
    Halcyrune::Rendering::BoxDrawingRasterizer box {face};
};

TEST_F(FontReachFrames, CharactersNoFaceHasAreHollowBoxesInBothRenderers)
{
    FontReachPicture processor;
    FontReachPicture graphics;
    // U+F015, U+F120 and the unassigned U+1FFFD, then a letter.
    drawBoth([](TestTerminal& t) { t.feed("\xef\x80\x95\xef\x84\xa0\xf0\x9f\xbf\xbd" "A"); }, false, processor,
        graphics);
    ASSERT_GE(graphics.width, 10 * 8);
    ASSERT_GE(graphics.height, 16);
    // The first row of cells, at the frame's corner.
    const int left = 0;
    const int top = 0;
    for (int cell = 0; cell < 3; ++cell) {
        SCOPED_TRACE(cell);
        const int x0 = left + cell * 8;
        for (int y = top; y < top + 16; ++y) {
            EXPECT_FALSE(graphics.ground(x0, y)) << y;
            EXPECT_FALSE(graphics.ground(x0 + 7, y)) << y;
        }
        for (int x = x0; x < x0 + 8; ++x) {
            EXPECT_FALSE(graphics.ground(x, top)) << x;
            EXPECT_FALSE(graphics.ground(x, top + 15)) << x;
        }
        EXPECT_TRUE(graphics.ground(x0 + 4, top + 8));
    }
}

TEST_F(FontReachFrames, LinksAreUnderlinedInBothRenderers)
{
    // "link" under a hyperlink, as OSC 8 marks it, then plain text.
    const auto bytes = [](TestTerminal& t) {
        Halcyrune::Attributes::Hyperlinks::intern(&*t, "", "https://example.com/");
        t.feed("link");
        Halcyrune::Attributes::Hyperlinks::intern(&*t, "", "");
        t.feed(" text");
    };
    FontReachPicture decorated;
    FontReachPicture decoratedGraphics;
    drawBoth(bytes, true, decorated, decoratedGraphics);
    FontReachPicture plain;
    FontReachPicture plainGraphics;
    drawBoth(bytes, false, plain, plainGraphics);
    const int left = 0;
    const int top = 0;
    // Some row of the link's cells is inked across all four; the same cells undecorated have none.
    const auto underlined = [&](const FontReachPicture& shot, int firstCell) {
        for (int y = top + 10; y < top + 16; ++y) {
            bool whole = true;
            for (int x = left + firstCell * 8; whole && x < left + (firstCell + 4) * 8; ++x)
                whole = !shot.ground(x, y);
            if (whole)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(underlined(decoratedGraphics, 0));
    EXPECT_FALSE(underlined(plainGraphics, 0));
    EXPECT_FALSE(underlined(decoratedGraphics, 5));
}

} // namespace
