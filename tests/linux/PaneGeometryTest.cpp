#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>

#include "linux/App.h"
#include "linux/Fonts.h"
#include "linux/PaneGeometry.h"
#include "preferences/LiveStore.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/TerminalSession.h"
#include "vt/Terminal.h"

using namespace Halcyrune;

// The pane tells its terminal the cell, text area and surface in device pixels, and sends again only
// what changed.
TEST(PanePixelGeometry, PublishesOnlyWhatChanged)
{
    setenv("HALCYRUNE_FONT", "GNU Unifont", 1);
    Preferences::configure("[font]\nline_spacing = 0\n", Preferences::ParseMode::WholeDocument);
    Linux::prepareTestPane();
    Linux::LinuxPane& pane = *Linux::activePane();
    pane.session->start(Runtime::RuntimeInitParameters {.columns = 80, .rows = 24, .scrollLanes = true});
    Terminal& terminal = *pane.session->paneLink().view().terminal;
    testing::internal::CaptureStdout();
    Linux::setupFonts();
    testing::internal::GetCapturedStdout();
    unsetenv("HALCYRUNE_FONT");

    ASSERT_TRUE(Linux::publishPanePixelGeometry(pane));
    const VT::WindowFacts& facts = terminal.windowFacts;
    EXPECT_EQ(facts.cellPixelSize.width, 8);
    EXPECT_EQ(facts.cellPixelSize.height, 16);
    EXPECT_EQ(facts.textAreaPixelSize.width, 640);
    EXPECT_EQ(facts.textAreaPixelSize.height, 384);
    EXPECT_EQ(facts.fullscreenAreaPixelSize.width, 640);
    EXPECT_FALSE(Linux::publishPanePixelGeometry(pane)) << "nothing changed";

    // A picture one device pixel wider than the grid: a new surface, the same grid.
    Linux::app().hooks.surfacePixels = [](Linux::LinuxPane&) {
        return std::optional<std::array<std::int32_t, 2>>({641, 384});
    };
    EXPECT_TRUE(Linux::publishPanePixelGeometry(pane));
    EXPECT_EQ(facts.fullscreenAreaPixelSize.width, 641);
    EXPECT_EQ(facts.textAreaPixelSize.width, 640);
    EXPECT_EQ(terminal.columns, 80);
    EXPECT_EQ(pane.publishedGeometry.publishedSurfacePixels, (std::array<std::int32_t, 2> {641, 384}));
    EXPECT_EQ(pane.publishedGeometry.publishedWindowPixels, (std::array<std::int32_t, 2> {640, 384}));
    EXPECT_FALSE(Linux::publishPanePixelGeometry(pane));

    // The whole surface is what a program in fullscreen-content mode is told of.
    pane.session->feedBytes("\x1b[?7402h");
    EXPECT_TRUE(Linux::publishPanePixelGeometry(pane));
    EXPECT_EQ(pane.publishedGeometry.publishedWindowPixels, (std::array<std::int32_t, 2> {641, 384}));
    Linux::app().hooks = {};
    Preferences::configure("", Preferences::ParseMode::WholeDocument);
}
