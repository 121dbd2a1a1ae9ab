// Proportional runs in drawn frames: a run printed with the cell count the proportional face measures is
// drawn letter by letter from the proportional glyph sheet, and a run holding a letter that face lacks is
// drawn whole from the strip sheet; the graphics renderer's picture is the processor's within 1 a channel.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FontSceneFrames.h"
#include "osc/OSCTerminal.h"
#include "rendering/ProportionalGlyphSheet.h"

namespace Halcyrune::ProportionalFrameChecks {

using FrameChecks::FontScene;
using FrameChecks::Picture;

constexpr int gridRows = 3;
constexpr int gridColumns = 32;

// JetBrains Mono at 17 pixels, whose proportional face is the pinned sans-serif.
struct Scene : FontScene {
    Scene()
        : FontScene(FrameChecks::familyAt("JetBrains Mono", 17))
    {
    }

    // The cells the proportional face measures for a text, as the session's measurer answers them.
    int measuredCells(std::u32string_view text)
    {
        const std::vector<std::uint32_t> codePoints(text.begin(), text.end());
        return Rendering::proportionalRunCellsInFace(&font, codePoints, font.cellMetrics().cellWidth);
    }
};

// A proportional run printed across `cells` cells, then a bar.
std::string runOf(std::string_view utf8, int cells)
{
    return "\x1b]66;p=1:c=" + std::to_string(cells) + ";" + std::string(utf8) + "\x07|";
}

using Draw = bool (*)(void* drawer, FontScene& scene, Terminal* terminal, Picture& picture);
using FrameChecks::drawBySoftware;

Picture drawScreen(Draw draw, void* drawer, Scene& scene, const std::string& bytes)
{
    Testing::OSCTerminal terminal(gridRows, gridColumns);
    terminal.feed("\x1b[?25l" + bytes);
    Picture picture;
    EXPECT_TRUE(draw(drawer, scene, &*terminal, picture));
    EXPECT_EQ(picture.width, gridColumns * scene.cellWidth());
    EXPECT_EQ(picture.height, gridRows * scene.cellHeight());
    return picture;
}

// The rightmost pixel column of a row of cells that differs from the ground (the picture's last pixel);
// -1 when the row is blank.
int lastInkedColumn(const Picture& picture, int row, int cellHeight)
{
    const auto ground = picture.at(picture.width - 1, picture.height - 1);
    int last = -1;
    for (int y = row * cellHeight; y < (row + 1) * cellHeight; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (picture.at(x, y) != ground)
                last = std::max(last, x);
    return last;
}

// The separate pieces of ink on one pixel row between x0 and x1.
int inkPieces(const Picture& picture, int y, int x0, int x1)
{
    const auto ground = picture.at(picture.width - 1, picture.height - 1);
    int pieces = 0;
    bool inside = false;
    for (int x = x0; x < x1; ++x) {
        const bool inked = picture.at(x, y) != ground;
        pieces += inked && !inside ? 1 : 0;
        inside = inked;
    }
    return pieces;
}

// Ten i's and ten W's at their measured widths, and a run with a private-use letter, which the
// proportional face lacks, so that it goes to the strip sheet.
struct Screens {
    explicit Screens(Scene& scene)
        : thin(scene.measuredCells(U"iiiiiiiiii"))
        , broad(scene.measuredCells(U"WWWWWWWWWW"))
        , letters(runOf("iiiiiiiiii", thin) + "\r\n" + runOf("WWWWWWWWWW", broad))
        , withStrip(letters + "\r\n" + runOf("ab\xee\x82\xa0" "cd", 4))
    {
    }
    int thin;
    int broad;
    std::string letters;
    std::string withStrip;
};

TEST(ProportionalFrames, TheProcessorDrawsRunsAtTheirMeasuredWidths)
{
    Scene scene;
    const Screens screens(scene);
    ASSERT_GT(screens.thin, 0);
    ASSERT_LT(screens.thin, 10);
    ASSERT_GT(screens.broad, 10);
    const int w = scene.cellWidth();
    const int h = scene.cellHeight();
    const Picture picture = drawScreen(&drawBySoftware, nullptr, scene, screens.letters);
    // Each bar stands in the cell after its run, so the first lies left of the second.
    EXPECT_EQ(lastInkedColumn(picture, 0, h) / w, screens.thin);
    EXPECT_EQ(lastInkedColumn(picture, 1, h) / w, screens.broad);
    // Ten stems within the i's few cells, through the lower part of the letters.
    EXPECT_EQ(inkPieces(picture, h * 3 / 4 - 1, 0, screens.thin * w), 10);
    // The W's run past the ten cells a letter a cell would take.
    EXPECT_GT(lastInkedColumn(picture, 1, h), 11 * w);
}

// The Vulkan renderer, drawing with the scene's font.
class ProportionalFramesOnDevice : public FrameChecks::FontSceneOnDevice {};

// A first frame without runs leaves both sheets' images unfilled; the letters of the next frame go up with
// it, then the strip of a third; each frame equals the processor's.
TEST_F(ProportionalFramesOnDevice, TheGraphicsRendererDrawsTheProcessorsProportionalRuns)
{
    Scene scene;
    const Screens screens(scene);
    drawScreen(&drawByDevice, &renderer, scene, "");
    ASSERT_TRUE(renderer.caches.proportionalGlyphSheet.has_value());
    ASSERT_TRUE(renderer.caches.proportionalStripSheet.has_value());
    EXPECT_TRUE(renderer.caches.proportionalGlyphSheetImage.uploaded);
    EXPECT_TRUE(renderer.caches.proportionalStripSheetImage.uploaded);
    EXPECT_EQ(renderer.caches.proportionalGlyphSheet->glyphsDrawn(), 0);

    for (const std::string& screen : {screens.letters, screens.withStrip}) {
        SCOPED_TRACE(screen.size());
        const Picture device = drawScreen(&drawByDevice, &renderer, scene, screen);
        const Picture processor = drawScreen(&drawBySoftware, nullptr, scene, screen);
        EXPECT_LE(FrameChecks::largestDifference(device, processor), 1);
        EXPECT_GT(renderer.lastFrame.lastProportionalGlyphCount, 0);
        EXPECT_EQ(inkPieces(device, scene.cellHeight() * 3 / 4 - 1, 0, screens.thin * scene.cellWidth()), 10);
    }
    EXPECT_GT(renderer.lastFrame.lastProportionalStripCount, 0) << "the private-use letter was not drawn as a strip";
    EXPECT_FALSE(renderer.caches.proportionalStripSheet->pixels().empty());
    EXPECT_FALSE(renderer.caches.proportionalStripSheet->dirty()) << "the strip never reached the device";
}

} // namespace Halcyrune::ProportionalFrameChecks
