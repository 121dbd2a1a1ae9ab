// Cell grounds as both renderers draw them over an anti-aliased face (DejaVu Sans Mono at 16 pixels): a
// glyph's edge blends towards its own cell's background, every pixel is opaque, and a block cursor stays
// visible on a reverse-video screen whose ground is the cursor's own colour.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "VulkanTestSupport.h"
#include "fonts/FreeTypeRasterizer.h"
#include "gpu/RasterContext.h"
#include "vt/TestTerminal.h"

namespace Halcyrune::Linux {
namespace {

using GroundChannels = std::array<int, 3>;

struct GroundPicture {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    int cellWidth = 0;
    int cellHeight = 0;

    const std::uint8_t* at(int x, int y) const
    {
        return pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
    }
};

FreeTypeRasterizer::Settings groundsFace()
{
    FreeTypeRasterizer::Settings settings;
    settings.family = "DejaVu Sans Mono";
    settings.pixelSize = 16;
    return settings;
}

GroundChannels narrowedColor(const PaletteRGB& color)
{
    const auto narrow = [](std::uint16_t v) { return int((std::uint32_t(v) * 255u + 32768u) / 65535u); };
    return {narrow(color.red), narrow(color.green), narrow(color.blue)};
}

constexpr int groundRows = 4;
constexpr int groundColumns = 24;

// Row 0: default text; row 1: red on bright white; row 2: default text on green. Each coloured span starts
// and ends with a blank, so no neighbour's ink reaches into it.
constexpr std::string_view groundScreen = "plain text, sharp edges\r\n"
                                          "\x1b[31;107m red on white \x1b[0m\r\n"
                                          "\x1b[42m green ground \x1b[0m";

struct ColoredSpan {
    const char* name;
    int row;
    int firstColumn;
    int columns;
    int ground; // palette index
};

constexpr ColoredSpan groundSpans[] = {
    {"red on white", 1, 0, 14, 15},
    {"default on green", 2, 0, 14, 2},
};

// Every pixel opaque, and every pixel of a coloured span, as seen over black, between its ink and its
// ground channel by channel: a glyph edge blended towards any other ground, or left see-through, comes
// out darker than both. The ink is the span's commonest colour besides the ground (the glyphs' solid
// pixels), whatever contrast rule chose it.
void expectOpaqueGrounds(const GroundPicture& picture, const TermPalette& palette)
{
    std::size_t translucent = 0;
    for (std::size_t i = 3; i < picture.pixels.size(); i += 4)
        translucent += picture.pixels[i] != 255 ? 1 : 0;
    EXPECT_EQ(translucent, 0u) << "pixels with an alpha below 255";

    for (const ColoredSpan& span : groundSpans) {
        SCOPED_TRACE(span.name);
        const GroundChannels ground = narrowedColor(palette.colors[span.ground]);
        const int top = span.row * picture.cellHeight;
        const int bottom = top + picture.cellHeight;
        const int left = span.firstColumn * picture.cellWidth;
        const int right = left + span.columns * picture.cellWidth;
        const auto seenOverBlack = [&](int x, int y) {
            const std::uint8_t* pixel = picture.at(x, y);
            GroundChannels seen;
            for (int c = 0; c < 3; ++c)
                seen[std::size_t(c)] = (pixel[c] * pixel[3] + 127) / 255;
            return seen;
        };
        std::map<GroundChannels, int> counts;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                if (seenOverBlack(x, y) != ground)
                    ++counts[seenOverBlack(x, y)];
        ASSERT_FALSE(counts.empty()) << "the span's text was drawn";
        const GroundChannels ink = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first;
        int outside = 0;
        std::string first;
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                const GroundChannels seen = seenOverBlack(x, y);
                bool between = true;
                for (std::size_t c = 0; c < 3; ++c)
                    between = between && seen[c] >= std::min(ink[c], ground[c]) - 1
                        && seen[c] <= std::max(ink[c], ground[c]) + 1;
                if (!between && outside++ == 0)
                    first = std::to_string(x) + "," + std::to_string(y) + " seen as " + std::to_string(seen[0]) + " "
                        + std::to_string(seen[1]) + " " + std::to_string(seen[2]);
            }
        }
        EXPECT_EQ(outside, 0) << "pixels darker or lighter than both ink and ground, first at " << first;
    }
}

// The screen of a reverse-video terminal with a block cursor on the blank at row 1, column 3.
constexpr std::string_view reverseScreen = "\x1b[?5h\x1b[2 qreverse\r\n   ";

// The cursor's cell shows the cell's text colour (the default background, in reverse video), and the
// cell beside it the screen's ground.
void expectVisibleCursor(const GroundPicture& picture, const TermPalette& palette)
{
    const GroundChannels text = narrowedColor(palette.defaultBackground);
    const GroundChannels screen = narrowedColor(palette.defaultForeground);
    const auto centre = [&](int column, int row) {
        const std::uint8_t* pixel = picture.at(
            column * picture.cellWidth + picture.cellWidth / 2, row * picture.cellHeight + picture.cellHeight / 2);
        return GroundChannels {pixel[0], pixel[1], pixel[2]};
    };
    EXPECT_EQ(centre(8, 1), screen) << "the screen's ground";
    EXPECT_EQ(centre(3, 1), text) << "the cursor";
}

GroundPicture softwareGrounds(Testing::TestTerminal& terminal, Rendering::GlyphRasterizer& face)
{
    RasterContext context;
    context.setGlyphRasterizer(&face);
    GroundPicture picture;
    EXPECT_TRUE(context.rasterizeTerm(
        &*terminal, picture.pixels, picture.width, picture.height, 0, nullptr, nullptr, 0, nullptr));
    picture.cellWidth = picture.width / terminal->columns;
    picture.cellHeight = picture.height / terminal->rows;
    return picture;
}

TEST(OpaqueGroundsTest, ProcessorGlyphEdgesBlendTowardsTheirOwnCellsGround)
{
    FreeTypeRasterizer face(groundsFace());
    Testing::TestTerminal terminal(groundRows, groundColumns);
    terminal.feed(groundScreen);
    const GroundPicture picture = softwareGrounds(terminal, face);
    ASSERT_EQ(picture.width, groundColumns * picture.cellWidth);
    expectOpaqueGrounds(picture, terminal->palette);
}

TEST(OpaqueGroundsTest, ProcessorBlockCursorStaysVisibleOnAReverseVideoScreen)
{
    FreeTypeRasterizer face(groundsFace());
    Testing::TestTerminal terminal(groundRows, groundColumns);
    terminal.feed(reverseScreen);
    expectVisibleCursor(softwareGrounds(terminal, face), terminal->palette);
}

class VulkanOpaqueGroundsTest : public VulkanTest::VulkanRendererTest {
protected:
    GroundPicture draw(Testing::TestTerminal& terminal)
    {
        RasterContext context;
        context.setGlyphRasterizer(&face);
        renderer.rasterizer = &face;
        renderer.rebuildAtlas();
        GroundPicture picture;
        EXPECT_TRUE(renderer.renderGrid(
            context, &*terminal, picture.pixels, picture.width, picture.height, 0, nullptr, nullptr, 0, {}));
        renderer.rasterizer = nullptr;
        picture.cellWidth = picture.width / terminal->columns;
        picture.cellHeight = picture.height / terminal->rows;
        return picture;
    }

    FreeTypeRasterizer face {groundsFace()};
};

TEST_F(VulkanOpaqueGroundsTest, GlyphEdgesBlendTowardsTheirOwnCellsGround)
{
    Testing::TestTerminal terminal(groundRows, groundColumns);
    terminal.feed(groundScreen);
    expectOpaqueGrounds(draw(terminal), terminal->palette);
}

TEST_F(VulkanOpaqueGroundsTest, BlockCursorStaysVisibleOnAReverseVideoScreen)
{
    Testing::TestTerminal terminal(groundRows, groundColumns);
    terminal.feed(reverseScreen);
    expectVisibleCursor(draw(terminal), terminal->palette);
}

} // namespace
} // namespace Halcyrune::Linux
