// Letters of a proportional primary face keep their own advances in drawn frames: a row of narrow letters
// ends left of a row of wide ones, in the processor's frames and the graphics renderer's alike.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FontSceneFrames.h"
#include "vt/TestTerminal.h"

namespace Halcyrune::LetterLayoutFrameChecks {

using FrameChecks::Pixel;

constexpr int gridRows = 3;
constexpr int gridColumns = 24;
// Ten narrow letters and ten wide ones, each row closed by a bar.
constexpr std::string_view narrowRow = "iiiiiiiiii|";
constexpr std::string_view wideRow = "WWWWWWWWWW|";

using FrameChecks::FontScene;
using FrameChecks::Picture;

struct Scene : FontScene {
    Scene()
        : FontScene(FrameChecks::familyAt("DejaVu Sans", 17))
    {
    }
};

const std::string screen = "\x1b[?25l" + std::string(narrowRow) + "\r\n" + std::string(wideRow);

using Draw = bool (*)(void* drawer, FontScene& scene, Terminal* terminal, Picture& picture);
using FrameChecks::drawBySoftware;

Picture drawScreen(Draw draw, void* drawer, Scene& scene)
{
    Testing::TestTerminal terminal(gridRows, gridColumns);
    terminal.feed(screen);
    Picture picture;
    EXPECT_TRUE(draw(drawer, scene, &*terminal, picture));
    EXPECT_EQ(picture.pixels.size(), std::size_t(picture.width) * std::size_t(picture.height) * 4);
    return picture;
}

// One past the rightmost pixel of a row of cells that is not the ground; 0 for a row without ink.
int inkEnd(const Picture& picture, int row, int cellHeight, const Pixel& ground)
{
    int end = 0;
    for (int y = row * cellHeight; y < (row + 1) * cellHeight; ++y)
        for (int x = 0; x < picture.width; ++x)
            for (std::size_t c = 0; c < 3; ++c)
                if (std::abs(int(picture.at(x, y)[c]) - int(ground[c])) > 8)
                    end = std::max(end, x + 1);
    return end;
}

void checkAdvances(Draw draw, void* drawer, Scene& scene, std::string_view name)
{
    SCOPED_TRACE(std::string(name));
    ASSERT_EQ(scene.font.primaryFacePitch(), Rendering::FontMetrics::FacePitch::proportional);
    const Picture picture = drawScreen(draw, drawer, scene);
    ASSERT_GT(picture.width, 0);
    const int cellWidth = scene.cellWidth();
    const int cellHeight = scene.cellHeight();
    const Pixel ground = picture.at(picture.width - 1, picture.height - 1);
    const int narrowEnd = inkEnd(picture, 0, cellHeight, ground);
    const int wideEnd = inkEnd(picture, 1, cellHeight, ground);
    ASSERT_GT(narrowEnd, 0);
    // On the grid both bars would stand in the eleventh cell.
    EXPECT_LT(narrowEnd, 10 * cellWidth) << "the narrow letters were spread over their cells";
    EXPECT_LT(narrowEnd + 2 * cellWidth, wideEnd) << "the narrow row's bar is not well left of the wide row's";
    EXPECT_EQ(inkEnd(picture, 2, cellHeight, ground), 0);
}

TEST(LetterLayoutFrames, TheProcessorPathKeepsEachLettersAdvance)
{
    Scene scene;
    checkAdvances(&drawBySoftware, nullptr, scene, "processor");
}

// The Vulkan renderer, drawing with the scene's font.
class LetterLayoutFramesOnDevice : public FrameChecks::FontSceneOnDevice {};

TEST_F(LetterLayoutFramesOnDevice, TheGraphicsRendererKeepsEachLettersAdvanceAsTheProcessorDoes)
{
    Scene scene;
    renderer.rasterizer = &scene.font;
    renderer.sheetRasterizer = &scene.font;
    renderer.rebuildAtlas();
    checkAdvances(&drawByDevice, &renderer, scene, "graphics");

    const Picture device = drawScreen(&drawByDevice, &renderer, scene);
    const Picture processor = drawScreen(&drawBySoftware, nullptr, scene);
    EXPECT_LE(FrameChecks::largestDifference(device, processor), 1);
}

} // namespace Halcyrune::LetterLayoutFrameChecks
