// Where the cells' glyphs and lines land, drawn with a system font whose glyph slots are padded: a wide
// glyph inside its two cells, an underline across exactly its cells, a continuous strike-through, and
// double-size lines at twice the size. The processor path is checked on its own; the graphics renderer
// is checked the same way and against the processor's picture of the same screen.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FramePicture.h"
#include "VulkanTestSupport.h"
#include "fonts/FreeTypeRasterizer.h"
#include "gpu/RasterContext.h"
#include "preferences/RenderConfiguration.h"
#include "vt/TestTerminal.h"

namespace Halcyrune::CellPlacementChecks {

using FrameChecks::Pixel;

using FrameChecks::Picture;

// The screens, each on a grid of 4 rows of 12 columns with the cursor hidden.
constexpr int gridRows = 4;
constexpr int gridColumns = 12;
constexpr std::string_view wideAlone = "  \xe4\xb8\xad  ";                       // 中 in cells 2 and 3
constexpr std::string_view wideAfterText = "ab\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97" "cd"; // ab中文字cd
constexpr std::string_view textAlone = "ab";
constexpr std::string_view underlined = "    \x1b[4mXXXX\x1b[0m    ";
constexpr std::string_view struck = "\x1b[9mXXXX\x1b[0m";
// Rows 0 and 1 one line at double height, row 2 plain, row 3 at double width.
constexpr std::string_view doubleSize = "\x1b#3Top\r\n\x1b#4Top\r\nTop\r\n\x1b#6Top";

// The font every renderer here draws with, with the configuration the program starts with.
struct Scene {
    Scene()
        : font([] {
            Linux::FreeTypeRasterizer::Settings settings;
            settings.family = "DejaVu Sans Mono";
            settings.pixelSize = 17;
            return settings;
        }())
    {
        context.setGlyphRasterizer(&font);
        context.setRenderConfiguration(Preferences::Effective::renderConfiguration({}));
    }

    Linux::FreeTypeRasterizer font;
    Linux::RasterContext context;
};

// A box of pixels, right and bottom exclusive; empty when right <= left.
struct Box {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

bool differs(const Pixel& a, const Pixel& b, int by)
{
    for (std::size_t i = 0; i < 3; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > by)
            return true;
    return false;
}

// The pixels of the area that are not the ground.
Box inkIn(const Picture& picture, const Box& area, const Pixel& ground)
{
    Box ink {area.right, area.bottom, area.left, area.top};
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            if (differs(picture.at(x, y), ground, 8)) {
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x + 1);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y + 1);
            }
    return ink;
}

std::string describe(const Box& box)
{
    return "x " + std::to_string(box.left) + ".." + std::to_string(box.right) + ", y " + std::to_string(box.top)
        + ".." + std::to_string(box.bottom);
}

// Draws a screen into a picture; the processor path or the graphics renderer.
using Draw = bool (*)(void* drawer, Scene& scene, Terminal* terminal, Picture& picture);

Picture drawScreen(Draw draw, void* drawer, Scene& scene, std::string_view bytes)
{
    Testing::TestTerminal terminal(gridRows, gridColumns);
    terminal.feed("\x1b[?25l");
    terminal.feed(bytes);
    Picture picture;
    EXPECT_TRUE(draw(drawer, scene, &*terminal, picture));
    EXPECT_EQ(picture.pixels.size(), std::size_t(picture.width) * std::size_t(picture.height) * 4);
    return picture;
}

bool drawBySoftware(void*, Scene& scene, Terminal* terminal, Picture& picture)
{
    return scene.context.rasterizeTerm(terminal, picture.pixels, picture.width, picture.height, 0, nullptr, nullptr,
        0, nullptr);
}

// The checks every renderer must pass; `name` tells the renderer in failures.
void checkPlacement(Draw draw, void* drawer, Scene& scene, std::string_view name)
{
    SCOPED_TRACE(std::string(name));
    const Picture alone = drawScreen(draw, drawer, scene, wideAlone);
    ASSERT_GT(alone.width, 0);
    const int cellWidth = alone.width / gridColumns;
    const int cellHeight = alone.height / gridRows;
    ASSERT_EQ(alone.width, cellWidth * gridColumns);
    const Pixel ground = alone.at(alone.width - 1, alone.height - 1);
    const Box row0 {0, 0, alone.width, cellHeight};

    // The wide glyph's ink lies inside its two cells and reaches into both; the text before it is left as
    // it is without the glyph.
    const Box wide = inkIn(alone, row0, ground);
    EXPECT_GE(wide.left, 2 * cellWidth) << describe(wide);
    EXPECT_LE(wide.right, 4 * cellWidth) << describe(wide);
    EXPECT_LT(wide.left, 3 * cellWidth - cellWidth / 2) << describe(wide);
    EXPECT_GT(wide.right, 3 * cellWidth + cellWidth / 2) << describe(wide);
    const Picture after = drawScreen(draw, drawer, scene, wideAfterText);
    const Picture text = drawScreen(draw, drawer, scene, textAlone);
    for (int y = 0; y < cellHeight; ++y)
        for (int x = 0; x < 2 * cellWidth; ++x)
            ASSERT_EQ(after.at(x, y), text.at(x, y)) << "the wide glyph drew over the text before it at " << x
                                                     << "," << y;

    // An underline spans exactly its four cells: rows inked all across them, nothing beside them.
    const Picture line = drawScreen(draw, drawer, scene, underlined);
    int underlineRows = 0;
    for (int y = 0; y < cellHeight; ++y) {
        bool across = true;
        for (int x = 4 * cellWidth; x < 8 * cellWidth && across; ++x)
            across = differs(line.at(x, y), ground, 8);
        if (!across)
            continue;
        ++underlineRows;
        EXPECT_FALSE(differs(line.at(4 * cellWidth - 1, y), ground, 8)) << "the underline starts early on row " << y;
        EXPECT_FALSE(differs(line.at(8 * cellWidth, y), ground, 8)) << "the underline ends late on row " << y;
    }
    EXPECT_GE(underlineRows, 1);

    // The strike-through row is one opaque colour all across, glyph ink or not.
    const Picture strike = drawScreen(draw, drawer, scene, struck);
    int strikeRows = 0;
    for (int y = 0; y < cellHeight; ++y) {
        const Pixel first = strike.at(0, y);
        bool whole = first[3] == 255 && differs(first, ground, 8);
        for (int x = 1; x < 4 * cellWidth && whole; ++x)
            whole = strike.at(x, y) == first;
        strikeRows += whole;
    }
    EXPECT_GE(strikeRows, 1) << "no row of the strike-through is continuous";

    // Double height shows the glyph at twice the size over its two rows, double width at twice the width.
    const Picture sized = drawScreen(draw, drawer, scene, doubleSize);
    const Box plain = inkIn(sized, {0, 2 * cellHeight, cellWidth, 3 * cellHeight}, ground);
    const Box tall = inkIn(sized, {0, 0, 2 * cellWidth, 2 * cellHeight}, ground);
    const Box broad = inkIn(sized, {0, 3 * cellHeight, 2 * cellWidth, 4 * cellHeight}, ground);
    ASSERT_GT(plain.right, plain.left);
    const int plainWidth = plain.right - plain.left;
    const int plainHeight = plain.bottom - plain.top;
    EXPECT_NEAR(tall.right - tall.left, 2 * plainWidth, 2) << describe(tall) << " against " << describe(plain);
    EXPECT_NEAR(tall.bottom - tall.top, 2 * plainHeight, 2) << describe(tall) << " against " << describe(plain);
    EXPECT_NEAR(tall.left, 2 * plain.left, 2) << describe(tall) << " against " << describe(plain);
    EXPECT_NEAR(broad.right - broad.left, 2 * plainWidth, 2) << describe(broad) << " against " << describe(plain);
    EXPECT_NEAR(broad.bottom - broad.top, plainHeight, 1) << describe(broad) << " against " << describe(plain);
    EXPECT_NEAR(broad.top - 3 * cellHeight, plain.top - 2 * cellHeight, 1) << describe(broad);
    // Each screen's second glyph follows at twice the pitch.
    const Box tallSecond = inkIn(sized, {2 * cellWidth, 0, 4 * cellWidth, 2 * cellHeight}, ground);
    EXPECT_GT(tallSecond.right, tallSecond.left) << "the second letter of the double-height line is missing";
}

TEST(CellPlacement, TheProcessorPathDrawsGlyphsAndLinesOnTheirCells)
{
    Scene scene;
    checkPlacement(&drawBySoftware, nullptr, scene, "processor");
}

class CellPlacementOnDevice : public VulkanTest::VulkanRendererTest {
protected:
    static bool drawByDevice(void* drawer, Scene& scene, Terminal* terminal, Picture& picture)
    {
        auto& renderer = *static_cast<Linux::VulkanRenderer*>(drawer);
        return renderer.renderGrid(
            scene.context, terminal, picture.pixels, picture.width, picture.height, 0, nullptr, nullptr, 0, {});
    }
};

TEST_F(CellPlacementOnDevice, TheGraphicsRendererDrawsTheProcessorsPictures)
{
    Scene scene;
    renderer.rasterizer = &scene.font;
    struct Unset {
        Linux::VulkanRenderer& renderer;
        ~Unset() { renderer.rasterizer = nullptr; }
    } unset {renderer};
    renderer.rebuildAtlas();
    checkPlacement(&drawByDevice, &renderer, scene, "graphics");

    for (std::string_view screen : {wideAfterText, underlined, struck, doubleSize}) {
        SCOPED_TRACE(std::string(screen));
        const Picture device = drawScreen(&drawByDevice, &renderer, scene, screen);
        const Picture processor = drawScreen(&drawBySoftware, nullptr, scene, screen);
        ASSERT_EQ(device.width, processor.width);
        ASSERT_EQ(device.height, processor.height);
        // Colour only: the alpha of glyph edges over a cell's ground is not settled between the two yet.
        int largest = 0;
        int firstX = -1;
        int firstY = -1;
        for (int y = 0; y < device.height; ++y)
            for (int x = 0; x < device.width; ++x)
                for (std::size_t c = 0; c < 3; ++c) {
                    const int delta = std::abs(int(device.at(x, y)[c]) - int(processor.at(x, y)[c]));
                    if (delta > 1 && firstX < 0) {
                        firstX = x;
                        firstY = y;
                        ADD_FAILURE() << "at (" << x << ", " << y << ") graphics "
                                      << testing::PrintToString(device.at(x, y)) << " processor "
                                      << testing::PrintToString(processor.at(x, y));
                    }
                    largest = std::max(largest, delta);
                }
        EXPECT_LE(largest, 1) << "first beyond 1 at (" << firstX << ", " << firstY << ")";
    }
}

} // namespace Halcyrune::CellPlacementChecks
