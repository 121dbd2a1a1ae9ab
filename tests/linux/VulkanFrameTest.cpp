// Frames drawn by the graphics renderer's renderGrid, compared with the processor path's pictures of the
// same terminals, and the rules of its capture: the decline of oversized grids, the instance buffers, the
// overlay batches, the selection colour and the hand-off of the model scope.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FrameFixtures.h"
#include "VulkanTestSupport.h"
#include "codec/PNG.h"
#include "codec/Zlib.h"
#include "linux/RasterContext.h"
#include "linux/RasterContextState.h"
#include "rendering/UnifontRasterizer.h"
#include "screen/RowViews.h"
#include "vt/TestTerminal.h"

namespace {

using Halcyrune::Linux::CursorOverlay;
using Halcyrune::Linux::ModelCaptureHandoff;
using Halcyrune::Linux::RasterContext;
using Halcyrune::Rendering::OverlayInstance;
using Halcyrune::Rendering::UnifontRasterizer;
using Halcyrune::Testing::FrameFixture;
using Halcyrune::Testing::TestTerminal;
using VulkanTest::linesStartingWith;
using VulkanTest::VulkanRendererTest;

struct Picture {
    std::vector<uint8_t> pixels;
    int width = 0;
    int height = 0;
};

Picture golden(std::string_view name)
{
    const std::string path = std::string(HALCYRUNE_FRAME_GOLDENS_DIR) + "/" + std::string(name) + ".png";
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> png { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
    std::vector<uint8_t> output(png.size() * 64 + (1 << 20));
    Halcyrune::Codec::Zlib::Inflater inflater;
    const Halcyrune::Codec::PNG::DecodeResult decoded = Halcyrune::Codec::PNG::decode(png, output, inflater);
    Picture picture;
    if (decoded.status != Halcyrune::Codec::PNG::DecodeStatus::ok)
        return picture;
    picture.width = int(decoded.width);
    picture.height = int(decoded.height);
    picture.pixels.assign(decoded.pixels, decoded.pixels + decoded.byteCount);
    return picture;
}

// The largest difference of any channel, and where the first pixel beyond `tolerance` lies.
struct Difference {
    int largest = 0;
    size_t beyond = 0;
    int firstX = -1;
    int firstY = -1;
};

Difference compare(const Picture& a, const Picture& b, int tolerance)
{
    Difference difference;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
        const int delta = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
        difference.largest = std::max(difference.largest, delta);
        if (delta > tolerance && difference.beyond++ == 0) {
            difference.firstX = int((i / 4) % size_t(a.width));
            difference.firstY = int((i / 4) / size_t(a.width));
        }
    }
    return difference;
}

// A fixture terminal with the render context the processor path drew its picture with.
struct FixtureScene {
    explicit FixtureScene(const FrameFixture& fixture)
        : terminal(fixture.rows, fixture.columns)
        , preedit(fixture.preedit.begin(), fixture.preedit.end())
    {
        terminal.feed(fixture.bytes);
        const int history = Halcyrune::Screen::historyRowCount(*terminal);
        for (const Halcyrune::Testing::TriggerMark& mark : fixture.triggers)
            if (mark.last >= mark.first)
                terminal->triggerHighlights.append({ history + mark.row, mark.first, mark.last });
        context.setGlyphRasterizer(&unifont);
        context.setPreedit(preedit.data(), int(preedit.size()));
        unfocused.visible = 1;
        unfocused.opacity = 1;
        unfocused.focused = 0;
        overlay = fixture.unfocusedCursor ? &unfocused : nullptr;
    }

    TestTerminal terminal;
    UnifontRasterizer unifont { 1, 0, 0 };
    RasterContext context;
    std::vector<uint32_t> preedit;
    CursorOverlay unfocused;
    const CursorOverlay* overlay = nullptr;
};

class VulkanFrameTest : public VulkanRendererTest {
protected:
    bool draw(RasterContext& context, Halcyrune::Terminal* terminal, Picture& picture,
        const CursorOverlay* overlay = nullptr, ModelCaptureHandoff handoff = {})
    {
        return renderer.renderGrid(context, terminal, picture.pixels, picture.width, picture.height, 0, nullptr, overlay,
            0, handoff);
    }
};

TEST_F(VulkanFrameTest, FixtureFramesMatchTheProcessorPictures)
{
    for (const FrameFixture& fixture : Halcyrune::Testing::frameFixtures) {
        SCOPED_TRACE(std::string(fixture.name));
        FixtureScene scene(fixture);
        renderer.rasterizer = &scene.unifont;
        renderer.rebuildAtlas();
        Picture frame;
        ASSERT_TRUE(draw(scene.context, &*scene.terminal, frame, scene.overlay));
        const Picture expected = golden(fixture.name);
        ASSERT_EQ(frame.width, expected.width);
        ASSERT_EQ(frame.height, expected.height);
        ASSERT_EQ(frame.pixels.size(), expected.pixels.size());
        const int tolerance = fixture.name == "text" ? 0 : 1;
        const Difference difference = compare(frame, expected, tolerance);
        EXPECT_EQ(difference.beyond, 0u) << "largest difference " << difference.largest << ", first at ("
                                         << difference.firstX << ", " << difference.firstY << ")";
    }
    renderer.rasterizer = nullptr;
}

} // namespace
