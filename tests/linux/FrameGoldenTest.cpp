// Frames of the fixture terminals drawn by the processor path, compared byte for byte with committed PNGs.
// Run with HALCYRUNE_WRITE_FRAME_GOLDENS=1 to rewrite the PNGs after a deliberate change, and look at each
// one before committing it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FrameFixtures.h"
#include "codec/PNG.h"
#include "codec/Zlib.h"
#include "gpu/RasterContext.h"
#include "rendering/SoftwareRenderer.h"
#include "rendering/UnifontRasterizer.h"
#include "screen/RowViews.h"
#include "vt/TestTerminal.h"

namespace Halcyrune::Linux {
namespace {

// One drawn picture: RGBA bytes in rows from the top, four to a pixel, with width and height in
// pixels rather than cells.
struct DrawnFrame {
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

DrawnFrame draw(const Testing::FrameFixture& fixture)
{
    Testing::TestTerminal t(fixture.rows, fixture.columns);
    t.feed(fixture.bytes);
    // Fixture marks count rows from the top of the screen, while the highlights count from the
    // oldest history row, so the history length is added. Without history, the mark {1, 0, 6}
    // stays on row 1.
    const int history = Screen::historyRowCount(*t);
    for (const Testing::TriggerMark& mark : fixture.triggers)
        if (mark.last >= mark.first)
            t->triggerHighlights.append({history + mark.row, mark.first, mark.last});
    Rendering::UnifontRasterizer unifont(1, 0, 0);
    RasterContext context;
    context.setGlyphRasterizer(&unifont);
    // Copied because the fixture holds char32_t and the context takes 32-bit integers. The vector
    // lives until the frame is drawn, so the pointer stays valid throughout.
    std::vector<std::uint32_t> preedit(fixture.preedit.begin(), fixture.preedit.end());
    context.setPreedit(preedit.data(), int(preedit.size()));
    CursorOverlay unfocused;
    unfocused.visible = 1;
    unfocused.opacity = 1;
    unfocused.focused = 0;
    DrawnFrame frame;
    // EXPECT is used because gtest's ASSERT macros return without a value, which a function
    // returning a frame cannot do.
    EXPECT_TRUE(context.rasterizeTerm(&*t, frame.pixels, frame.width, frame.height, 0, nullptr,
        fixture.unfocusedCursor ? &unfocused : nullptr, 0, nullptr));
    return frame;
}

std::string goldenPath(std::string_view name)
{
    return std::string(HALCYRUNE_FRAME_GOLDENS_DIR) + "/" + std::string(name) + ".png";
}

TEST(FrameGoldenTest, FixtureFramesMatchTheirPictures)
{
    const char* write = std::getenv("HALCYRUNE_WRITE_FRAME_GOLDENS");
    // Any other value, "0" included, leaves the committed pictures alone.
    const bool rewrite = write && std::string_view(write) == "1";
    for (const Testing::FrameFixture& fixture : Testing::frameFixtures) {
        SCOPED_TRACE(std::string(fixture.name));
        const DrawnFrame frame = draw(fixture);
        // Four rows of 20 columns must give 160 × 64 pixels. Checking before the rewrite branch
        // keeps a frame of the wrong size from replacing a picture.
        ASSERT_EQ(frame.width, fixture.columns * 8);
        ASSERT_EQ(frame.height, fixture.rows * 16);
        if (rewrite) {
            const std::vector<std::uint8_t> png = Rendering::encodePNG(frame.pixels, frame.width, frame.height);
            std::ofstream(goldenPath(fixture.name), std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
            continue;
        }
        std::ifstream file(goldenPath(fixture.name), std::ios::binary);
        ASSERT_TRUE(file) << "no picture at " << goldenPath(fixture.name);
        const std::vector<std::uint8_t> png {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        // Room for twice the pixels, one byte a row and some slack: 81920 + 64 + 4096 bytes for a
        // 160 × 64 frame.
        std::vector<std::uint8_t> output(frame.pixels.size() * 2 + std::size_t(frame.height) + 4096);
        Codec::Zlib::Inflater inflater;
        const Codec::PNG::DecodeResult decoded = Codec::PNG::decode(png, output, inflater);
        ASSERT_EQ(decoded.status, Codec::PNG::DecodeStatus::ok);
        ASSERT_EQ(decoded.width, std::uint32_t(frame.width));
        ASSERT_EQ(decoded.height, std::uint32_t(frame.height));
        // Equal byte counts keep the loop below inside both pictures.
        ASSERT_EQ(decoded.byteCount, frame.pixels.size());
        std::size_t differing = 0;
        // A byte index divided by 4 gives the pixel: at width 160, byte 650 is pixel 162, reported
        // as (2, 1).
        std::size_t first = frame.pixels.size();
        for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
            if (frame.pixels[i] != decoded.pixels[i]) {
                ++differing;
                first = std::min(first, i);
            }
        }
        EXPECT_EQ(differing, 0u) << "first difference at pixel (" << (first / 4) % std::size_t(frame.width) << ", "
                                 << (first / 4) / std::size_t(frame.width) << ")";
    }
}

} // namespace
} // namespace Halcyrune::Linux
