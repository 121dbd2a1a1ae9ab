#pragma once

// What the window tests share: a real GtkApplication on the display (or on an X server of the test's
// own), one window per process (CTest runs each test on its own, and the toolkit cannot be brought down
// and up again), a home and configuration directory of the test's own, the X11 back end with the cairo
// renderer, a scenario that runs once the window exists, and readers of what the window shows.

#include <gtk/gtk.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/VirtualDisplay.h"
#include "linux/App.h"
#include "linux/LiveConfiguration.h"
#include "linux/PaneDrawing.h"
#include "linux/Window.h"
#include "runtime/LaunchCommand.h"
#include "runtime/TerminalSession.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {

// Runs the main loop until the condition holds; false when the deadline passes first.
inline bool waitFor(std::function<bool()> const& condition, std::chrono::milliseconds deadline = std::chrono::seconds(30))
{
    auto const end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

inline std::string slurp(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits for the file to hold `length` bytes and returns them. Only the file's size is polled, so that a
// large file is read once rather than at every turn of the loop.
inline std::string waitForBytes(std::filesystem::path const& path, std::size_t length,
                                std::chrono::seconds deadline = std::chrono::seconds(30))
{
    waitFor(
        [&] {
            std::error_code error;
            std::uintmax_t const size = std::filesystem::file_size(path, error);
            return !error && size >= length;
        },
        deadline);
    return slurp(path);
}

// A fact about the active pane's terminal, read under its model lock; false without one.
inline bool terminalShows(std::function<bool(Terminal const&)> const& fact)
{
    LinuxPane* const pane = activePane();
    if (!pane || !pane->session)
        return false;
    Runtime::TerminalSession::ModelReadScope scope(*pane->session);
    Terminal const* const terminal = pane->session->terminal();
    return terminal && fact(*terminal);
}

inline bool pictureReady()
{
    GtkWidget* const picture = app().activePicture;
    return picture && gtk_widget_get_mapped(picture) && gtk_widget_get_width(picture) > 0;
}

// Runs the main loop until the toolkit has painted the window once more.
inline bool waitForWindowPaint()
{
    GdkFrameClock* const clock = app().window ? gtk_widget_get_frame_clock(app().window) : nullptr;
    if (!clock)
        return true;
    bool painted = false;
    gulong const handler
        = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](bool* done) { *done = true; }), &painted);
    gtk_widget_queue_draw(app().window);
    bool const came = waitFor([&] { return painted; });
    g_signal_handler_disconnect(clock, handler);
    return came;
}

using Rgb = std::array<int, 3>;

// A paintable drawn by the window's own renderer: premultiplied BGRA rows, as the toolkit downloads them.
struct PicturePixels {
    std::vector<guchar> bytes;
    int width = 0;
    int height = 0;
    Rgb at(int x, int y) const
    {
        guchar const* pixel = &bytes[std::size_t((y * width + x) * 4)];
        return {pixel[2], pixel[1], pixel[0]};
    }
    guchar alphaAt(int x, int y) const { return bytes[std::size_t((y * width + x) * 4 + 3)]; }
};

// The size is the texture's own, which may differ from the one asked for; empty for an empty size. With
// `shownWidth` and `shownHeight`, only the top left corner of that size is drawn and read.
inline PicturePixels paintablePixels(GdkPaintable* paintable, int width, int height, int shownWidth = 0,
                                     int shownHeight = 0)
{
    if (width <= 0 || height <= 0)
        return {};
    if (shownWidth <= 0 || shownHeight <= 0) {
        shownWidth = width;
        shownHeight = height;
    }
    GtkSnapshot* const snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* const node = gtk_snapshot_free_to_node(snapshot);
    if (!node)
        return {};
    graphene_rect_t const viewport = GRAPHENE_RECT_INIT(0, 0, float(shownWidth), float(shownHeight));
    GdkTexture* const texture
        = gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(app().window)), node, &viewport);
    gsk_render_node_unref(node);
    PicturePixels pixels;
    pixels.width = gdk_texture_get_width(texture);
    pixels.height = gdk_texture_get_height(texture);
    pixels.bytes.resize(std::size_t(pixels.width * pixels.height * 4));
    gdk_texture_download(texture, pixels.bytes.data(), std::size_t(pixels.width * 4));
    g_object_unref(texture);
    return pixels;
}

inline PicturePixels picturePixels(GtkWidget* picture)
{
    GdkPaintable* const paintable = gtk_picture_get_paintable(GTK_PICTURE(picture));
    if (!paintable)
        return {};
    return paintablePixels(
        paintable, gdk_paintable_get_intrinsic_width(paintable), gdk_paintable_get_intrinsic_height(paintable));
}

// The picture's top left corner, `width` × `height` pixels at most: a test that polls a cell reads it
// without compositing the whole picture each time, which under a sanitizer on a busy machine takes
// long enough to keep the window from its frames.
inline PicturePixels pictureCorner(GtkWidget* picture, int width, int height)
{
    GdkPaintable* const paintable = gtk_picture_get_paintable(GTK_PICTURE(picture));
    if (!paintable)
        return {};
    int const fullWidth = gdk_paintable_get_intrinsic_width(paintable);
    int const fullHeight = gdk_paintable_get_intrinsic_height(paintable);
    return paintablePixels(paintable, fullWidth, fullHeight, std::min(width, fullWidth), std::min(height, fullHeight));
}

// Whether any pixel of the first `cells` cells of the picture's top row has the colour.
inline bool firstCellShows(GtkWidget* picture, Rgb colour, int cells = 1)
{
    PicturePixels const pixels = picturePixels(picture);
    int const width = std::min(app().rasterContext.cellWidth() * cells, pixels.width);
    int const height = std::min(app().rasterContext.cellHeight(), pixels.height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (pixels.at(x, y) == colour)
                return true;
    return false;
}

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int windowsInThisProcess = 0;
        if (windowsInThisProcess++ > 0)
            GTEST_SKIP() << "one window test per process (CTest runs each on its own)";
        char pattern[] = "/tmp/halcyrune-window-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_directory = pattern;
        setenv("HOME", pattern, 1);
        setenv("XDG_CONFIG_HOME", pattern, 1);
        setenv("SHELL", "/bin/sh", 1);
        setenv("GDK_BACKEND", "x11", 1);
        setenv("GSK_RENDERER", "cairo", 1);
        setenv("GTK_A11Y", m_accessibility ? "atspi" : "none", 1);
        if (m_ownDisplay && std::system("command -v Xvfb >/dev/null 2>&1") == 0) {
            static std::optional<VirtualDisplay> display;
            display.emplace();
            if (!display->name().empty())
                setenv("DISPLAY", display->name().c_str(), 1);
        }
        if (!gtk_init_check())
            GTEST_SKIP() << "no display";
        // As the program does: the live configuration reaches the window through the subscription.
        if (m_followConfiguration)
            subscribeToConfiguration(app(), [] { applyLiveConfiguration(); });
    }
    void TearDown() override
    {
        if (!m_directory.empty())
            std::filesystem::remove_all(m_directory);
    }

    // The configuration activation reads.
    void writeConfiguration(std::string const& text) const
    {
        std::filesystem::create_directories(m_directory / "halcyrune");
        std::ofstream(m_directory / "halcyrune" / "config.toml") << text;
    }

    // Activates the application and runs the scenario once the window exists. The scenario may close
    // the window itself; otherwise it is closed after. The result is g_application_run's status.
    int runWindow(std::function<void()> scenario)
    {
        m_scenario = std::move(scenario);
        GtkApplication* const application = gtk_application_new(applicationID, G_APPLICATION_NON_UNIQUE);
        g_signal_connect(application, "activate", G_CALLBACK(onActivate), nullptr);
        g_signal_connect_after(application, "activate", G_CALLBACK(+[](GtkApplication*, void* self) {
            auto* test = static_cast<WindowFixture*>(self);
            if (test->m_started)
                return;
            test->m_started = true;
            g_idle_add_once(
                +[](void* self) {
                    auto* test = static_cast<WindowFixture*>(self);
                    // The processor draws the first frames; scenarios start once the graphics
                    // renderer took over (or failed to start).
                    if (!app().window) {
                        if (!test->m_windowMayEndFirst)
                            ADD_FAILURE() << "the window was gone before the test could start";
                    } else if (test->m_waitForPicture && !waitFor(pictureReady))
                        ADD_FAILURE() << "the window did not show its pane";
                    else if (app().window && test->m_waitForRenderer
                             && !(waitFor([] { return rendererSettled(app()); }) && waitForWindowPaint()))
                        ADD_FAILURE() << "the graphics renderer never took over from the processor";
                    else if (app().window)
                        test->m_scenario();
                    if (app().window)
                        gtk_window_close(GTK_WINDOW(app().window));
                },
                test);
        }), this);
        char name[] = "halcyrune-linux";
        char* argv[] = {name, nullptr};
        int const status = g_application_run(G_APPLICATION(application), 1, argv);
        // As the program does: a device still being opened is waited for before the process may end.
        shutDownRenderer(app());
        g_object_unref(application);
        app().launchArguments = nullptr;
        return status;
    }

    // The same with `program` running in the first pane.
    int runWindow(std::vector<std::string> program, std::function<void()> scenario)
    {
        m_launch.status = Runtime::LaunchStatus::programNamed;
        m_launch.program = std::move(program);
        app().launchArguments = &m_launch;
        return runWindow(std::move(scenario));
    }

    // The same with `script` running under sh in the first pane.
    int runShell(std::string const& script, std::function<void()> scenario)
    {
        return runWindow({"/bin/sh", "-c", script}, std::move(scenario));
    }

    std::string path(std::string const& name) const { return (m_directory / name).string(); }

    // Set by a test's constructor: an X server of the test's own, for tests whose clipboard or focus
    // another test's window would take.
    bool m_ownDisplay = false;
    // Set by a test whose program may end, and take the window with it, before the scenario starts.
    bool m_windowMayEndFirst = false;
    // Set by a test's constructor: the scenario starts once the pane's picture is on screen.
    bool m_waitForPicture = false;
    // Cleared by a test's constructor: the scenario may start before the graphics renderer took over.
    bool m_waitForRenderer = true;
    // Set by a test's constructor: each configuration applied (a reload, a setting written) reaches the
    // window.
    bool m_followConfiguration = false;
    // Set by a test's constructor: the toolkit serves the window to assistive technology over AT-SPI.
    bool m_accessibility = false;
    std::filesystem::path m_directory;
    Runtime::LaunchArguments m_launch;
    std::function<void()> m_scenario;
    bool m_started = false;
};

} // namespace Halcyrune::Linux
