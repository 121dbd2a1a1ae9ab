// A pane's frame as the window shows it: a real GtkApplication runs a program in its first pane, the pane
// is drawn into its picture, and the picture's pixels are read back. The graphics renderer runs on
// lavapipe; without a display, or without a device, the tests skip. One window per process, as in the
// other window tests.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "linux/Application.h"
#include "linux/Fonts.h"
#include "linux/PaneDrawing.h"
#include "linux/PaneFramePaintable.h"
#include "gpu/VulkanRenderer.h"
#include "linux/Window.h"
#include "runtime/LaunchCommand.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/TerminalSession.h"
#include "screen/RowViews.h"
#include "vt/Terminal.h"

#include "WindowFixture.h"

namespace Halcyrune::Linux {
namespace {

constexpr Rgb green {0, 255, 0};

LinuxPane& drawnPane()
{
    return *activePane();
}

// Draws the active pane until its first cell shows the colour.
bool drawUntilFirstCellShows(Rgb colour)
{
    return waitFor([colour] {
        LinuxPane& pane = drawnPane();
        renderPaneInto(pane, pane.picture, nullptr);
        return firstCellShows(pane.picture, colour);
    });
}

// The warnings logged in the front end's domain while it lives.
class WarningLog {
public:
    WarningLog()
    {
        m_handler = g_log_set_handler(frontEndLogDomain, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL),
            +[](char const*, GLogLevelFlags, char const* message, void* self) {
                static_cast<WarningLog*>(self)->messages.emplace_back(message);
            },
            this);
    }
    ~WarningLog() { g_log_remove_handler(frontEndLogDomain, m_handler); }
    WarningLog(WarningLog const&) = delete;
    WarningLog& operator=(WarningLog const&) = delete;

    std::vector<std::string> messages;

private:
    guint m_handler = 0;
};

// A renderer of the test's own, started over the application's glyphs, in place of the window's.
bool replaceRenderer(std::optional<std::string> shaderDirectory)
{
    auto renderer = std::make_unique<VulkanRenderer>();
    renderer->rasterizer = &currentRasterizer();
    renderer->sheetRasterizer = renderer->rasterizer;
    renderer->switches.shaderDirectory = std::move(shaderDirectory);
    if (!renderer->init()) {
        renderer->shutdown();
        return false;
    }
    App& application = app();
    if (application.vulkan)
        application.vulkan->shutdown();
    application.vulkan = std::move(renderer);
    application.vulkanReady = true;
    return true;
}

// The shaders beside the test, all but the named ones.
std::filesystem::path shadersWithout(std::filesystem::path const& directory, std::vector<std::string> const& left)
{
    std::filesystem::path const source = std::filesystem::canonical("/proc/self/exe").parent_path();
    std::filesystem::create_directories(directory);
    for (auto const& entry : std::filesystem::directory_iterator(source)) {
        std::string const name = entry.path().filename().string();
        if (entry.path().extension() == ".spv" && std::find(left.begin(), left.end(), name) == left.end())
            std::filesystem::copy_file(entry.path(), directory / name);
    }
    return directory;
}

class PaneDrawing : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        if (IsSkipped())
            return;
        // A steady caret: frames drawn a moment apart are compared byte for byte.
        writeConfiguration("[cursor]\nblink = false\n");
    }
};

std::vector<std::string> const greenHello {"sh", "-c", "printf '\\033[38;2;0;255;0mhello'; sleep 60"};

TEST_F(PaneDrawing, TheProgramsTextReachesThePictureFromBothRenderers)
{
    runWindow(greenHello, [] {
        ASSERT_TRUE(app().vulkanReady) << "the graphics renderer did not start on lavapipe";
        EXPECT_TRUE(drawUntilFirstCellShows(green));
        EXPECT_TRUE(app().vulkanReady) << "the graphics renderer stopped drawing";

        app().vulkanReady = false;
        PicturePixels const before = picturePixels(drawnPane().picture);
        EXPECT_TRUE(drawUntilFirstCellShows(green));
        PicturePixels const after = picturePixels(drawnPane().picture);
        EXPECT_EQ(after.width, before.width);
        EXPECT_EQ(after.height, before.height);
        EXPECT_EQ(after.bytes, before.bytes) << "the processor's frame differs from the graphics frame";
    });
}

// The idle release waits for two seconds without a frame other than the caret's: a blinking caret
// drawn by either renderer must not put it off for as long as the caret blinks.
TEST_F(PaneDrawing, AStepOfTheCaretAloneLeavesAnIdleWindowIdleInBothRenderers)
{
    runWindow(greenHello, [] {
        ASSERT_TRUE(app().vulkanReady) << "the graphics renderer did not start on lavapipe";
        LinuxPane& pane = drawnPane();
        EXPECT_TRUE(drawUntilFirstCellShows(green));
        for (bool const graphics : {true, false}) {
            SCOPED_TRACE(graphics ? "graphics renderer" : "processor");
            app().vulkanReady = graphics;
            app().frameChanges = FrameChanges::any;
            renderPaneInto(pane, pane.picture, nullptr);
            double const idleSince = app().lastFrameSeconds - 10;
            app().lastFrameSeconds = idleSince;
            app().frameChanges = FrameChanges::caretOnly;
            renderPaneInto(pane, pane.picture, nullptr);
            EXPECT_EQ(app().lastFrameSeconds, idleSince) << "a step of the caret put the idle release off";
            app().frameChanges = FrameChanges::output;
            renderPaneInto(pane, pane.picture, nullptr);
            EXPECT_GT(app().lastFrameSeconds, idleSince) << "the program's output left the window idle";
        }
    });
}

class PaneDrawingBeforeTheDevice : public PaneDrawing {
protected:
    PaneDrawingBeforeTheDevice() { m_waitForRenderer = false; }
};

TEST_F(PaneDrawingBeforeTheDevice, TheProcessorDrawsTheFirstFrameAndTheGraphicsRendererTakesOverOnceItsDeviceIsUp)
{
    runWindow(greenHello, [] {
        LinuxPane& pane = drawnPane();
        // No frame shown yet: nothing waits for a device, and the first frame opens it.
        if (!app().vulkan) {
            EXPECT_FALSE(app().vulkanReady);
            renderPaneInto(pane, pane.picture, nullptr);
            EXPECT_FALSE(app().vulkanReady) << "the first frame waited for the device";
        }
        ASSERT_TRUE(app().vulkan) << "the first frame shown did not open the device";
        ASSERT_TRUE(waitFor([] { return rendererSettled(app()); })) << "the device never came up";
        EXPECT_TRUE(app().vulkanReady) << "the graphics renderer did not take over on lavapipe";
        EXPECT_TRUE(drawUntilFirstCellShows(green));
        EXPECT_TRUE(app().vulkanReady) << "the graphics renderer stopped drawing";
        // The processor's renderer is let go once the device draws, and made again when it draws once more.
        EXPECT_FALSE(app().rasterContext.hasSoftwareRenderer());
        app().vulkanReady = false;
        EXPECT_TRUE(drawUntilFirstCellShows(green));
        EXPECT_TRUE(app().rasterContext.hasSoftwareRenderer());
    });
}

TEST_F(PaneDrawing, FramesReachThePictureThroughOnePaintableAtThePanesSize)
{
    runWindow(greenHello, [] {
        ASSERT_TRUE(app().vulkanReady);
        LinuxPane& pane = drawnPane();
        EXPECT_TRUE(drawUntilFirstCellShows(green));
        GdkPaintable* const shown = gtk_picture_get_paintable(GTK_PICTURE(pane.picture));
        int const scale = std::max(app().deviceScale, 1);
        EXPECT_EQ(gdk_paintable_get_intrinsic_width(shown), gtk_widget_get_width(pane.picture) * scale);
        EXPECT_EQ(gdk_paintable_get_intrinsic_height(shown), gtk_widget_get_height(pane.picture) * scale);

        // A new frame at the same size is no reason to lay the window out again.
        int sizeChanges = 0;
        gulong const handler = g_signal_connect_swapped(
            shown, "invalidate-size", G_CALLBACK(+[](int* changes) { ++*changes; }), &sizeChanges);
        for (bool const graphics : {true, false}) {
            app().vulkanReady = graphics;
            renderPaneInto(pane, pane.picture, nullptr);
            EXPECT_EQ(gtk_picture_get_paintable(GTK_PICTURE(pane.picture)), shown);
            EXPECT_TRUE(firstCellShows(pane.picture, green));
        }
        EXPECT_EQ(sizeChanges, 0);
        g_signal_handler_disconnect(shown, handler);
    });
}

// A program may make its screen a thousand rows tall (CSI 1000 t); the pane still shows its own rows, and
// its frames hold those rows alone rather than a picture of the whole screen each time.
class PaneDrawingTallScreen : public PaneDrawing {
protected:
    void expectFramesOfThePanesRows(int rows, bool graphics)
    {
        std::string const size = std::to_string(rows);
        std::vector<std::string> const tall {
            "sh", "-c", "printf '\\033[" + size + "t\\033[38;2;0;255;0mhello'; sleep 60"};
        runWindow(tall, [rows, graphics] {
            LinuxPane& pane = drawnPane();
            ASSERT_TRUE(waitFor([rows] { return terminalShows([rows](Terminal const& t) { return t.rows == rows; }); }));
            if (graphics) {
                ASSERT_TRUE(app().vulkanReady);
            } else {
                app().vulkanReady = false;
            }
            EXPECT_TRUE(drawUntilFirstCellShows(green));
            GdkPaintable* const shown = gtk_picture_get_paintable(GTK_PICTURE(pane.picture));
            int const height = pane.rows * app().rasterContext.cellHeight();
            ASSERT_LT(pane.rows, rows);
            if (GdkTexture* const texture = paneFrameTexture(shown))
                EXPECT_EQ(gdk_texture_get_height(texture), height);
            else
                EXPECT_EQ(
                    paneFrameBandCount(shown), std::size_t((height + paneFrameBandRows - 1) / paneFrameBandRows));
            EXPECT_EQ(app().vulkanReady, graphics);
        });
    }
};

TEST_F(PaneDrawingTallScreen, AScreenTallerThanThePaneIsDrawnAsFarAsThePaneShows)
{
    expectFramesOfThePanesRows(1000, false);
}

// 300 rows fit the graphics device's largest target; the device must not be asked to draw them all.
TEST_F(PaneDrawingTallScreen, TheGraphicsRendererLeavesAScreenTallerThanThePaneToTheProcessor)
{
    expectFramesOfThePanesRows(300, true);
}

TEST_F(PaneDrawing, AFailedGraphicsFrameDemotesOnceAndTheProcessorDraws)
{
    runWindow(greenHello, [this] {
        ASSERT_TRUE(replaceRenderer(shadersWithout(m_directory / "shaders", {"cell.frag.spv"}).string()));
        WarningLog log;
        EXPECT_TRUE(drawUntilFirstCellShows(green));
        EXPECT_FALSE(app().vulkanReady);
        for (int frame = 0; frame < 3; ++frame)
            renderPaneInto(drawnPane(), drawnPane().picture, nullptr);
        EXPECT_TRUE(firstCellShows(drawnPane().picture, green));
        EXPECT_EQ(log.messages, std::vector<std::string> {vulkanDemotionWarning});
    });
}

TEST_F(PaneDrawing, AGridTooLargeForTheDeviceIsDrawnByTheProcessorForThatFrameOnly)
{
    runWindow(greenHello, [] {
        ASSERT_TRUE(app().vulkanReady);
        VulkanRenderer& renderer = *app().vulkan;
        std::uint32_t const widest = renderer.device.maxTargetWidth;
        renderer.device.maxTargetWidth = 16;
        WarningLog log;
        EXPECT_TRUE(drawUntilFirstCellShows(green));
        EXPECT_TRUE(renderer.lastFrame.gridDeclined);
        EXPECT_TRUE(app().vulkanReady);

        renderer.device.maxTargetWidth = widest;
        renderPaneInto(drawnPane(), drawnPane().picture, nullptr);
        EXPECT_FALSE(renderer.lastFrame.gridDeclined);
        EXPECT_TRUE(app().vulkanReady);
        EXPECT_TRUE(firstCellShows(drawnPane().picture, green));
        EXPECT_TRUE(log.messages.empty());
    });
}

TEST_F(PaneDrawing, ATektronixScreenIsDrawnByTheProcessor)
{
    runWindow(greenHello, [this] {
        // A graphics frame would fail and demote: a Tektronix frame never asks for one.
        ASSERT_TRUE(replaceRenderer(shadersWithout(m_directory / "shaders", {"cell.frag.spv"}).string()));
        Runtime::TerminalSession& session = *drawnPane().session;
        auto const setTektronix = [&session](bool on) {
            Runtime::TerminalSession::ModelReadScope const scope(session);
            session.paneLink().view().terminal->tektronixMode = on;
        };
        WarningLog log;
        setTektronix(true);
        renderPaneInto(drawnPane(), drawnPane().picture, nullptr);
        EXPECT_TRUE(app().vulkanReady);
        EXPECT_TRUE(log.messages.empty());

        setTektronix(false);
        renderPaneInto(drawnPane(), drawnPane().picture, nullptr);
        EXPECT_FALSE(app().vulkanReady);
        EXPECT_EQ(log.messages, std::vector<std::string> {vulkanDemotionWarning});
    });
}

// The graphics frame fails once it has given the model back (its overlay shaders are missing and a
// trigger highlight asks for overlays) while another thread keeps writing the terminal under the model
// lock, as an ingest thread does: the processor must read the terminal under the lock again. A thread
// checker run reports the race when it does not.
TEST_F(PaneDrawing, TheProcessorFallbackTakesTheModelBackAfterTheHandOff)
{
    runWindow(greenHello, [this] {
        Runtime::TerminalSession& session = *drawnPane().session;
        ASSERT_TRUE(session.ingestRunning());
        ASSERT_TRUE(replaceRenderer(
            shadersWithout(m_directory / "shaders", {"overlay.vert.spv", "overlay.frag.spv"}).string()));
        app().vulkanReady = false;
        {
            Runtime::TerminalSession::ModelReadScope const scope(session);
            Terminal& terminal = *session.paneLink().view().terminal;
            terminal.triggerHighlights.append({Screen::historyRowCount(terminal) + 1, 0, 4});
        }
        std::atomic<bool> writing {true};
        std::atomic<std::uint64_t> writes {0};
        std::thread writer([&] {
            while (writing) {
                session.feedBytes("\033[H\033[38;2;0;255;0mhello\033[0m");
                ++writes;
            }
        });
        WarningLog log;
        // The renderer is let try again every frame, so that each one hands the model back and fails.
        constexpr int frames = 10;
        for (int frame = 0; frame < frames; ++frame) {
            std::uint64_t const before = writes;
            while (writes == before)
                std::this_thread::yield();
            app().vulkanReady = true;
            renderPaneInto(drawnPane(), drawnPane().picture, nullptr);
            EXPECT_FALSE(app().vulkanReady);
        }
        writing = false;
        writer.join();
        EXPECT_EQ(log.messages.size(), std::size_t(frames));
        EXPECT_TRUE(firstCellShows(drawnPane().picture, green, 5));
    });
}

// Standard error goes to a file while the record lives.
class CapturedStandardError {
public:
    explicit CapturedStandardError(std::filesystem::path path) : m_path(std::move(path))
    {
        std::fflush(stderr);
        m_saved = dup(2);
        int const file = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, 2);
        close(file);
    }
    ~CapturedStandardError() { restore(); }
    CapturedStandardError(CapturedStandardError const&) = delete;
    CapturedStandardError& operator=(CapturedStandardError const&) = delete;

    // The lines written so far that begin with the prefix.
    std::vector<std::string> lines(std::string_view prefix) const
    {
        std::fflush(stderr);
        std::ifstream in(m_path);
        std::vector<std::string> found;
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(prefix))
                found.push_back(line);
        return found;
    }
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        m_saved = -1;
    }

private:
    std::filesystem::path m_path;
    int m_saved = -1;
};

class PerfLogDrawing : public PaneDrawing {
protected:
    void SetUp() override
    {
        // Read once, at the first frame.
        setenv("HALCYRUNE_PERFLOG", "1", 1);
        PaneDrawing::SetUp();
    }
};

TEST_F(PerfLogDrawing, OneLineASecondNamingTheRendererThatDrew)
{
    runWindow(greenHello, [this] {
        ASSERT_TRUE(app().vulkanReady);
        auto const start = std::chrono::steady_clock::now();
        CapturedStandardError captured(m_directory / "stderr");
        auto const drawUntil = [&captured](std::string_view ending) {
            return waitFor([&] {
                renderPaneInto(drawnPane(), drawnPane().picture, nullptr);
                std::vector<std::string> const lines = captured.lines("[perf] ");
                return !lines.empty() && lines.back().ends_with(ending);
            });
        };
        EXPECT_TRUE(drawUntil("| backend=vulkan"));
        ASSERT_TRUE(replaceRenderer(shadersWithout(m_directory / "shaders", {"cell.frag.spv"}).string()));
        EXPECT_TRUE(drawUntil("| backend=cpu"));
        std::vector<std::string> const lines = captured.lines("[perf] ");
        captured.restore();
        double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        ASSERT_GE(lines.size(), 2u);
        EXPECT_LE(double(lines.size()), seconds + 1) << "more than one line a second";
        for (std::string const& line : lines) {
            EXPECT_GE(std::stod(line.substr(7)), 1.0) << line;
            EXPECT_NE(line.find(" exported=0 "), std::string::npos) << line;
        }
        EXPECT_TRUE(lines.front().ends_with("| backend=vulkan")) << lines.front();
    });
}

} // namespace
} // namespace Halcyrune::Linux
