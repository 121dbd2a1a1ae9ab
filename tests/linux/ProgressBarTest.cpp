/*
 * Checks the progress bar in three layers: the drawing, which turns a scene into a clipped
 * rectangle for a pane with progress; the phase, which moves the sliding segment; and the update,
 * which ties both to a window's reports. The first two take plain values and need no window. In
 * the update tests an escape sequence fed to a pane sets its progress, updateProgressBar shows or
 * hides the area and moves the phase, and progressScene then gathers the panes for drawing. The
 * phase belongs to the application, so it carries over from one update to the next.
 */
#include "linux/ProgressBar.h"

#include <gtest/gtest.h>

#include <string>

#include "ViewFixtures.h"
#include "linux/Application.h"

namespace Halcyrune::Linux {
namespace {

using Testing::ViewWindow;

constexpr Rendering::RGBA ink {0.2f, 0.4f, 0.6f, 1.0f};

// The colours hold red in the lowest byte, so 0xFF0000FF is opaque red. Slots 5 and 6 are filled
// here but take effect only when the matching bit of `overridden` is set, which a test does
// itself.
ProgressPaneView paneAt(double x, double width, std::uint8_t state, std::uint8_t value, bool active = true)
{
    ProgressPaneView view;
    view.progress = {state, value};
    view.bounds = ProgressBounds {x, 10, width};
    view.active = active;
    view.colors.colors[0] = 0xFF0000FF; // red
    view.colors.colors[5] = 0xFF00FF00; // green
    view.colors.colors[6] = 0xFFFF0000; // blue
    return view;
}

ProgressScene sceneOf(std::vector<ProgressPaneView> panes, bool windowActive = true, double phase = 0)
{
    ProgressScene scene;
    // The count is taken before the next line moves the vector away; afterwards it could no longer
    // be relied on.
    scene.paneRecords = int(panes.size());
    scene.panes = std::move(panes);
    scene.windowActive = windowActive;
    scene.phase = phase;
    scene.foreground = ink;
    return scene;
}

TEST(ProgressBar, BandsAlongTheTopEdge)
{
    struct Case {
        const char* name;
        std::uint8_t state;
        std::uint8_t value;
        double phase;
        ProgressRect fill;
    };
    // The segment is 240 wide, three tenths of the pane's 800, and travels 1040, the pane and
    // itself together. Its left edge is 100 + 1040 * phase - 240: wholly left of the pane at phase
    // 0, and at 380 at phase 0.5. The fill may leave the pane, and the clip, which stays the
    // pane's own band, cuts it.
    const Case cases[] = {
        {"half", 1, 50, 0, {100, 10, 400, 3}},
        {"above 100 is full", 1, 180, 0, {100, 10, 800, 3}},
        {"paused state draws like a bar", 4, 25, 0, {100, 10, 200, 3}},
        {"error covers the width", 2, 10, 0, {100, 10, 800, 3}},
        {"segment enters at phase 0", 3, 0, 0, {100 - 240, 10, 240, 3}},
        {"segment in the middle", 3, 0, 0.5, {100 + 520 - 240, 10, 240, 3}},
        {"segment leaving", 3, 0, 0.99, {100 + 1040 * 0.99 - 240, 10, 240, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto paints = drawProgressBar(sceneOf({paneAt(100, 800, c.state, c.value)}, true, c.phase));
        ASSERT_EQ(paints.size(), 1u);
        EXPECT_EQ(paints[0].clip, (ProgressRect {100, 10, 800, 3}));
        EXPECT_DOUBLE_EQ(paints[0].fill.x, c.fill.x);
        EXPECT_EQ(paints[0].fill.y, c.fill.y);
        EXPECT_DOUBLE_EQ(paints[0].fill.width, c.fill.width);
        EXPECT_EQ(paints[0].fill.height, 3);
    }
    EXPECT_TRUE(drawProgressBar(sceneOf({paneAt(0, 800, 1, 0)})).empty()) << "0 % draws nothing";
    EXPECT_TRUE(drawProgressBar(sceneOf({paneAt(0, 800, 0, 50)})).empty()) << "state 0 is no progress";
    ProgressPaneView unplaced = paneAt(0, 800, 1, 50);
    unplaced.bounds.reset();
    EXPECT_TRUE(drawProgressBar(sceneOf({unplaced})).empty());
}

TEST(ProgressBar, ColourFollowsFocusWindowAndTheme)
{
    const Rendering::RGBA red {1, 0, 0, 1};
    const Rendering::RGBA green {0, 1, 0, 1};
    const Rendering::RGBA blue {0, 0, 1, 1};
    const Rendering::RGBA dimInk {ink.red, ink.green, ink.blue, 0.4f};
    struct Case {
        const char* name;
        int panes;
        bool active;
        bool windowActive;
        std::uint8_t state;
        std::uint8_t overridden;
        Rendering::RGBA color;
    };
    // The bar is dimmed to alpha 0.4 when the window is inactive, or when the pane is unfocused
    // and not the only one; a lone pane keeps full ink even if unfocused. Bit 6 replaces the
    // normal colour and bit 5 the dimmed one. Error red ignores both focus and window.
    const Case cases[] = {
        {"one pane, normal ink", 1, false, true, 1, 0, ink},
        {"focused of two", 2, true, true, 1, 0, ink},
        {"other of two", 2, false, true, 1, 0, dimInk},
        {"inactive window", 1, true, false, 1, 0, dimInk},
        {"error is always red", 2, false, false, 2, 0, red},
        {"theme's normal colour", 1, true, true, 1, 1u << 6, blue},
        {"theme's dimmed colour", 1, true, false, 3, 1u << 5, green},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressPaneView pane = paneAt(0, 100, c.state, 50, c.active);
        pane.colors.overridden = c.overridden;
        ProgressScene scene = sceneOf({pane}, c.windowActive, 0.5);
        // Dimming goes by this count and not by the panes in the scene, which holds just one here.
        scene.paneRecords = c.panes;
        const auto paints = drawProgressBar(scene);
        ASSERT_EQ(paints.size(), 1u);
        EXPECT_EQ(paints[0].color, c.color);
    }
}

// The result tells whether some pane has progress, while the phase moves by 0.012 a call only if
// one is in state 3. A value left beside state 0 counts for nothing. From 0.99 the step would
// reach 1.002, and the phase restarts at 0 instead of keeping the 0.002.
TEST(ProgressBar, PhaseAdvancesOnlyWhileIndeterminate)
{
    double phase = 0.5;
    EXPECT_FALSE(advanceProgress(std::vector<PaneProgress> {{0, 0}, {0, 40}}, phase));
    EXPECT_EQ(phase, 0.5);
    EXPECT_TRUE(advanceProgress(std::vector<PaneProgress> {{0, 0}, {1, 40}}, phase));
    EXPECT_EQ(phase, 0.5);
    EXPECT_TRUE(advanceProgress(std::vector<PaneProgress> {{1, 40}, {3, 0}}, phase));
    EXPECT_DOUBLE_EQ(phase, 0.512);
    phase = 0.99;
    advanceProgress(std::vector<PaneProgress> {{3, 0}}, phase);
    EXPECT_EQ(phase, 0) << "wraps to the start";
}

TEST(ProgressBar, UpdateFollowsTheVisiblePanesReports)
{
    ViewWindow window(2);
    std::vector<bool> shown;
    int redraws = 0;
    app().viewHooks.showProgressArea = [&](bool visible) { shown.push_back(visible); };
    app().viewHooks.redrawProgressArea = [&] { ++redraws; };
    app().viewHooks.windowIsActive = [] { return true; };
    // The two panes lie side by side, each 400 wide, so a rectangle's x tells which pane it
    // belongs to.
    app().viewHooks.progressBounds = [&](LinuxPane& pane) {
        return std::optional<ProgressBounds>({&pane == &window.pane(0) ? 0.0 : 400.0, 0, 400});
    };

    // With nothing reported this call still passes false to the show hook, the first entry of
    // `shown`, and asks for no redraw.
    EXPECT_FALSE(updateProgressBar());
    window.feed(1, "\x1b]9;4;1;50\x07");
    EXPECT_FALSE(updateProgressBar()) << "a determinate bar needs no more frames";
    EXPECT_EQ(shown, (std::vector<bool> {false, true}));
    EXPECT_EQ(redraws, 1);

    ProgressScene scene = progressScene(app(), ink);
    EXPECT_EQ(scene.paneRecords, 2);
    auto paints = drawProgressBar(scene);
    ASSERT_EQ(paints.size(), 1u);
    EXPECT_EQ(paints[0].fill, (ProgressRect {400, 0, 200, 3}));
    EXPECT_EQ(paints[0].color.alpha, 1.0f) << "the second pane is the focused one";

    // The phase may stand anywhere when the test starts, so the expectation is relative to it and
    // allows for the wrap.
    const double before = app().progressPhase;
    window.feed(0, "\x1b]9;4;3\x07");
    EXPECT_TRUE(updateProgressBar()) << "the segment keeps moving only while frames come";
    EXPECT_NEAR(app().progressPhase, before + 0.012 >= 1 ? 0 : before + 0.012, 1e-12);
    paints = drawProgressBar(progressScene(app(), ink));
    ASSERT_EQ(paints.size(), 2u);
    EXPECT_EQ(paints[0].clip, (ProgressRect {0, 0, 400, 3}));
    EXPECT_FLOAT_EQ(paints[0].color.alpha, 0.4f) << "the unfocused pane of two is dimmed";

    window.feed(0, "\x1b]9;4;0\x07");
    window.feed(1, "\x1b]9;4;0\x07");
    EXPECT_FALSE(updateProgressBar());
    EXPECT_EQ(shown.back(), false);
    EXPECT_TRUE(drawProgressBar(progressScene(app(), ink)).empty());
}

// This test sets no progress hooks. Even an indeterminate report then neither moves the phase nor
// asks for further frames.
TEST(ProgressBar, WithoutAProgressAreaNothingHappens)
{
    ViewWindow window(1);
    window.feed(0, "\x1b]9;4;3\x07");
    const double before = app().progressPhase;
    EXPECT_FALSE(updateProgressBar());
    EXPECT_EQ(app().progressPhase, before);
}

} // namespace
} // namespace Halcyrune::Linux
