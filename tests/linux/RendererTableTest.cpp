// The table of small screens drawn by both renderers with an anti-aliased system face (DejaVu Sans Mono
// at 15 pixels, the fallback faces for CJK and emoji): the processor path byte for byte against the
// committed pictures, and the graphics renderer within 1 per channel of the processor's frame and of the
// picture. Run with HALCYRUNE_WRITE_FRAME_GOLDENS=1 to rewrite the pictures after a deliberate change, and
// look at each one before committing it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "RendererTableScreens.h"
#include "VulkanTestSupport.h"
#include "codec/PNG.h"
#include "codec/Zlib.h"
#include "fonts/FreeTypeRasterizer.h"
#include "gpu/RasterContext.h"
#include "preferences/RenderConfiguration.h"
#include "rendering/SoftwareRenderer.h"
#include "screen/RowViews.h"
#include "vt/TestTerminal.h"

namespace Halcyrune::RendererTableChecks {

using Testing::TableScreen;

struct TablePicture {
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The face and configuration every renderer here draws with: the program's own defaults.
struct TableScene {
    TableScene()
        : font([] {
            Linux::FreeTypeRasterizer::Settings settings;
            settings.family = "DejaVu Sans Mono";
            settings.pixelSize = 15;
            return settings;
        }())
    {
        context.setGlyphRasterizer(&font);
        context.setRenderConfiguration(Preferences::Effective::renderConfiguration({}));
    }

    Linux::FreeTypeRasterizer font;
    Linux::RasterContext context;
};

// A screen's terminal: fed its bytes (the cursor hidden first unless the screen shows it), with its
// highlighted spans marked.
struct TableTerminal {
    explicit TableTerminal(const TableScreen& screen)
        : terminal(Testing::tableRows, Testing::tableColumns)
    {
        if (!screen.cursor)
            terminal.feed("\x1b[?25l");
        terminal.feed(screen.bytes);
        const int history = Screen::historyRowCount(*terminal);
        for (const Testing::TableHighlight& mark : screen.highlights)
            if (mark.last >= mark.first)
                terminal->triggerHighlights.append({history + mark.row, mark.first, mark.last});
        unfocused.visible = 1;
        unfocused.opacity = 1;
        unfocused.focused = 0;
        overlay = screen.unfocused ? &unfocused : nullptr;
    }

    Testing::TestTerminal terminal;
    Linux::CursorOverlay unfocused;
    const Linux::CursorOverlay* overlay = nullptr;
};

TablePicture drawTableBySoftware(TableScene& scene, const TableScreen& screen)
{
    TableTerminal table(screen);
    TablePicture picture;
    EXPECT_TRUE(scene.context.rasterizeTerm(
        &*table.terminal, picture.pixels, picture.width, picture.height, 0, nullptr, table.overlay, 0, nullptr));
    return picture;
}

std::string tableGoldenPath(std::string_view name)
{
    return std::string(HALCYRUNE_FRAME_GOLDENS_DIR) + "/table/" + std::string(name) + ".png";
}

bool rewritingTableGoldens()
{
    const char* write = std::getenv("HALCYRUNE_WRITE_FRAME_GOLDENS");
    return write && std::string_view(write) == "1";
}

// The committed picture; empty when it cannot be read.
TablePicture tableGolden(std::string_view name)
{
    std::ifstream file(tableGoldenPath(name), std::ios::binary);
    const std::vector<std::uint8_t> png {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::uint8_t> output(png.size() * 64 + (1 << 20));
    Codec::Zlib::Inflater inflater;
    const Codec::PNG::DecodeResult decoded = Codec::PNG::decode(png, output, inflater);
    TablePicture picture;
    if (decoded.status != Codec::PNG::DecodeStatus::ok)
        return picture;
    picture.width = std::int32_t(decoded.width);
    picture.height = std::int32_t(decoded.height);
    picture.pixels.assign(decoded.pixels, decoded.pixels + decoded.byteCount);
    return picture;
}

// Every channel of every pixel within `tolerance`, or a failure naming the first pixel beyond it.
void expectTablePicturesAlike(const TablePicture& drawn, const TablePicture& expected, int tolerance,
    std::string_view what)
{
    ASSERT_EQ(drawn.width, expected.width) << what;
    ASSERT_EQ(drawn.height, expected.height) << what;
    ASSERT_EQ(drawn.pixels.size(), expected.pixels.size()) << what;
    std::size_t beyond = 0;
    int largest = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < drawn.pixels.size(); ++i) {
        const int delta = std::abs(int(drawn.pixels[i]) - int(expected.pixels[i]));
        largest = std::max(largest, delta);
        if (delta > tolerance && beyond++ == 0)
            first = i;
    }
    if (beyond == 0)
        return;
    const std::size_t pixel = first / 4;
    const std::size_t at = pixel * 4;
    const auto show = [at](const TablePicture& picture) {
        return std::to_string(picture.pixels[at]) + " " + std::to_string(picture.pixels[at + 1]) + " "
            + std::to_string(picture.pixels[at + 2]) + " " + std::to_string(picture.pixels[at + 3]);
    };
    ADD_FAILURE() << what << ": " << beyond << " channels differ by more than " << tolerance << " (largest "
                  << largest << "); the first at (" << pixel % std::size_t(drawn.width) << ", "
                  << pixel / std::size_t(drawn.width) << "): " << show(drawn) << " against " << show(expected);
}

TEST(RendererTable, TheTableHasEnoughScreensWithDistinctNames)
{
    const std::size_t count = std::size(Testing::tableScreens);
    EXPECT_GE(count, 25u);
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t j = i + 1; j < count; ++j)
            EXPECT_NE(Testing::tableScreens[i].name, Testing::tableScreens[j].name);
}

TEST(RendererTable, TheProcessorDrawsEachScreenAsItsPicture)
{
    TableScene scene;
    const bool rewrite = rewritingTableGoldens();
    for (const TableScreen& screen : Testing::tableScreens) {
        SCOPED_TRACE(std::string(screen.name));
        const TablePicture frame = drawTableBySoftware(scene, screen);
        ASSERT_EQ(frame.width % Testing::tableColumns, 0);
        ASSERT_EQ(frame.height % Testing::tableRows, 0);
        ASSERT_GT(frame.width, 0);
        // Opaque throughout with the default configuration.
        for (std::size_t i = 3; i < frame.pixels.size(); i += 4)
            ASSERT_EQ(frame.pixels[i], 255) << "a translucent pixel at " << i / 4 % std::size_t(frame.width) << ", "
                                            << i / 4 / std::size_t(frame.width);
        if (rewrite) {
            const std::vector<std::uint8_t> png = Rendering::encodePNG(frame.pixels, frame.width, frame.height);
            std::ofstream(tableGoldenPath(screen.name), std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
            continue;
        }
        const TablePicture golden = tableGolden(screen.name);
        ASSERT_GT(golden.width, 0) << "no picture at " << tableGoldenPath(screen.name);
        expectTablePicturesAlike(frame, golden, 0, "against the picture");
    }
}

class RendererTableOnDevice : public VulkanTest::VulkanRendererTest {
protected:
    TablePicture drawByDevice(TableScene& scene, const TableScreen& screen)
    {
        TableTerminal table(screen);
        TablePicture picture;
        EXPECT_TRUE(renderer.renderGrid(scene.context, &*table.terminal, picture.pixels, picture.width,
            picture.height, 0, nullptr, table.overlay, 0, {}));
        return picture;
    }
};

// One atlas for the whole table, as in a window whose screen changes: glyphs already in their slots draw
// as newly rasterized ones do.
TEST_F(RendererTableOnDevice, TheGraphicsRendererDrawsEachScreenAsTheProcessor)
{
    TableScene scene;
    renderer.rasterizer = &scene.font;
    renderer.sheetRasterizer = &scene.font;
    struct Unset {
        Linux::VulkanRenderer& renderer;
        ~Unset()
        {
            renderer.rasterizer = nullptr;
            renderer.sheetRasterizer = nullptr;
        }
    } unset {renderer};
    renderer.rebuildAtlas();
    for (const TableScreen& screen : Testing::tableScreens) {
        SCOPED_TRACE(std::string(screen.name));
        const TablePicture device = drawByDevice(scene, screen);
        const TablePicture processor = drawTableBySoftware(scene, screen);
        expectTablePicturesAlike(device, processor, 1, "graphics against processor");
        if (!rewritingTableGoldens())
            expectTablePicturesAlike(device, tableGolden(screen.name), 1, "graphics against the picture");
    }
}

} // namespace Halcyrune::RendererTableChecks
