// Screens of the renderer table as the window shows them: each is fed into the pane of a real window,
// drawn by the graphics renderer (lavapipe) and by the processor fallback, read back from the pane's
// picture and compared, at the pane's pixels, with the picture a snapshot draws of the same terminal. A
// few screens stand for the table (the whole of it is drawn by both renderers in the linux tests):
// coloured grounds, underline colours, CJK at the row's end, blocks and box drawing, double height.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "linux/Application.h"
#include "linux/Fonts.h"
#include "linux/PaneDrawing.h"
#include "gpu/RasterContext.h"
#include "linux/RendererTableScreens.h"
#include "runtime/TerminalSession.h"
#include "vt/Terminal.h"

#include "WindowFixture.h"

namespace Halcyrune::Linux {
namespace {

constexpr std::string_view windowTableSubset[]
    = {"coloured-grounds", "underline-colours", "cjk-row-end", "blocks", "double-height"};

Testing::TableScreen const& tableScreenNamed(std::string_view name)
{
    for (Testing::TableScreen const& screen : Testing::tableScreens)
        if (screen.name == name)
            return screen;
    ADD_FAILURE() << "no screen " << name;
    return Testing::tableScreens[0];
}

struct SnapshotPicture {
    std::vector<std::uint8_t> pixels; // RGBA
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// What a snapshot draws of the pane's terminal: a render context of its own over the application's
// glyphs and configuration, the whole frame drawn afresh by the processor.
SnapshotPicture snapshotOfPane(LinuxPane& pane)
{
    RasterContext context;
    context.setGlyphRasterizer(&currentRasterizer());
    context.setRenderConfiguration(app().rasterContext.renderConfiguration());
    SnapshotPicture picture;
    Runtime::TerminalSession::ModelReadScope const scope(*pane.session);
    Terminal const* const terminal = pane.session->terminal();
    EXPECT_TRUE(context.rasterizeTerm(terminal, picture.pixels, picture.width, picture.height, pane.viewOffset,
        nullptr, nullptr, 0, nullptr));
    return picture;
}

// Where the pane's picture differs from the snapshot's pixels by more than 1 in a channel: the count and
// the first; the picture may be larger (the part of the pane beyond the last whole cell).
struct SnapshotMismatch {
    int count = 0;
    std::string first;
};

SnapshotMismatch mismatchOf(PicturePixels const& shown, SnapshotPicture const& snapshot)
{
    SnapshotMismatch mismatch;
    if (shown.width < snapshot.width || shown.height < snapshot.height) {
        mismatch.count = -1;
        mismatch.first = "a picture smaller than the snapshot";
        return mismatch;
    }
    for (int y = 0; y < snapshot.height; ++y)
        for (int x = 0; x < snapshot.width; ++x) {
            std::uint8_t const* expected = &snapshot.pixels[(std::size_t(y) * std::size_t(snapshot.width) + x) * 4];
            Rgb const seen = shown.at(x, y);
            bool alike = shown.alphaAt(x, y) == expected[3];
            for (std::size_t c = 0; c < 3; ++c)
                alike = alike && std::abs(seen[c] - int(expected[c])) <= 1;
            if (!alike && mismatch.count++ == 0)
                mismatch.first = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(seen[0]) + " "
                    + std::to_string(seen[1]) + " " + std::to_string(seen[2]) + " against "
                    + std::to_string(expected[0]) + " " + std::to_string(expected[1]) + " "
                    + std::to_string(expected[2]);
        }
    return mismatch;
}

// Draws the pane until its picture shows the snapshot: a frame that takes the device long is shown at the
// next tick, and a cursor hidden a moment ago may still be fading out of the presented frames.
void expectPaneShowsSnapshot(LinuxPane& pane, SnapshotPicture const& snapshot, std::string_view by)
{
    SnapshotMismatch mismatch;
    waitFor(
        [&] {
            renderPaneInto(pane, pane.picture, nullptr);
            mismatch = mismatchOf(picturePixels(pane.picture), snapshot);
            return mismatch.count == 0;
        },
        std::chrono::seconds(10));
    EXPECT_EQ(mismatch.count, 0) << by << ": pixels unlike the snapshot's, the first at " << mismatch.first;
}

class RendererTableWindow : public WindowFixture {
protected:
    RendererTableWindow() { m_waitForPicture = true; }
    void SetUp() override
    {
        WindowFixture::SetUp();
        if (IsSkipped())
            return;
        writeConfiguration("[cursor]\nblink = false\n");
    }
};

TEST_F(RendererTableWindow, BothRenderersShowTheSnapshotsPicturesAtThePanesPixels)
{
    runWindow({"sh", "-c", "sleep 60"}, [] {
        ASSERT_TRUE(app().vulkanReady) << "the graphics renderer did not start on lavapipe";
        LinuxPane& pane = *activePane();
        for (std::string_view const name : windowTableSubset) {
            SCOPED_TRACE(std::string(name));
            Testing::TableScreen const& screen = tableScreenNamed(name);
            // A full reset between screens, then the screen with its cursor hidden, as the table draws it.
            pane.session->feedBytes("\x1b" "c\x1b[?25l");
            pane.session->feedBytes(screen.bytes);
            SnapshotPicture const snapshot = snapshotOfPane(pane);
            ASSERT_GT(snapshot.width, 0);

            app().vulkanReady = true;
            expectPaneShowsSnapshot(pane, snapshot, "graphics");
            ASSERT_TRUE(app().vulkanReady) << "the graphics renderer gave up";

            app().vulkanReady = false;
            expectPaneShowsSnapshot(pane, snapshot, "processor");
        }
        app().vulkanReady = true;
    });
}

} // namespace
} // namespace Halcyrune::Linux
