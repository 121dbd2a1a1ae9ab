// The pixel geometry a pane tells its terminal, end to end with a real widget and window: published only
// when something changed, reported in band at device scales 1 and 2, following live padding changes,
// clamping pointer positions, leaving the frame clock idle after layout and resize, and delivering a grid
// resize to the pseudo-terminal even when the pixel sizes it reports are saturated.

#include <gtk/gtk.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "selftests/SelfTestModes.h"
#include "selftests/SelfTest.h"
#include "selftests/SelfTestPane.h"
#include "linux/App.h"
#include "linux/Fonts.h"
#include "linux/LiveConfiguration.h"
#include "linux/OutputLoop.h"
#include "linux/PaneGeometry.h"
#include "linux/PointerInput.h"
#include "linux/Window.h"
#include "platform/PTYStream.h"
#include "preferences/LiveStore.h"
#include "runtime/LaunchCommand.h"
#include "runtime/TerminalSession.h"
#include "vt/BytePipeline.h"
#include "vt/Replies.h"
#include "vt/Terminal.h"

namespace Halcyrune::App {

namespace {

constexpr std::string_view geometryTestName = "smoke-pixel-geometry";

// Fixes the font as well as the padding, because the replies expected below are written for a cell
// of 8 by 16 pixels at device scale 1.
std::string paddingDocument(int left, int right, int top, int bottom)
{
    return fmt::format("[font]\nfamily = \"GNU Unifont\"\nsize = 10\nline_spacing = 0\n[appearance]\n"
                       "padding_left = {}\npadding_right = {}\npadding_top = {}\npadding_bottom = {}\n",
        left, right, top, bottom);
}

// The terminal's replies to `bytes`.
std::string replies(Terminal* terminal, std::string_view bytes)
{
    // The queries are answered while the bytes are processed, so the replies can be drained
    // straight afterwards. The longest answer expected here, three reports at scale 2, takes 33 of
    // the 128 bytes.
    VT::processBytes(terminal, bytes);
    std::array<char, 128> buffer {};
    std::int32_t const length = drainOutput(terminal, buffer);
    // A negative length becomes an empty string; converted to std::size_t unclamped, it would ask
    // for an enormous one.
    return std::string(buffer.data(), std::size_t(std::max(length, 0)));
}

// Gives the widget a size directly, without a window or a layout pass. The -1 stands for no
// baseline and the null for no transform.
void allocate(GtkWidget* widget, int width, int height)
{
    gtk_widget_allocate(widget, width, height, -1, nullptr);
}

// The scale is held in two places that have to agree. The callers rebuild the fonts right
// afterwards, so that the cell size follows the new scale.
void setDeviceScale(Linux::App& application, int scale)
{
    application.deviceScale = scale;
    application.rasterContext.setDeviceScale(scale);
}

// Runs the main context until `done` holds, at most five seconds.
bool waitUntil(std::function<bool()> const& done)
{
    // The clock counts microseconds, so the limit of 5'000'000 is five seconds, and changes to the
    // system time do not affect it.
    std::int64_t const start = g_get_monotonic_time();
    while (!done()) {
        if (g_get_monotonic_time() - start > 5'000'000)
            return false;
        // Handles what is already queued without blocking, then sleeps a millisecond before
        // testing again, so the time limit is still reached when no event arrives.
        while (g_main_context_pending(nullptr))
            g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// A cell side in logical pixels from the rasterizer's, at the device scale.
int logicalCell(int devicePixels, int fallback, int scale)
{
    // The fallback is taken as device pixels too and is divided like a measured side: 32 at scale
    // 2 gives 16, and a missing side with fallback 16 gives 8. Halves round away from zero, so 33
    // at scale 2 gives 17.
    int const side = devicePixels > 0 ? std::max(devicePixels, 1) : fallback;
    return int(std::lround(double(side) / std::max(scale, 1)));
}

} // namespace

// Runs as one sequence in which each step starts from the grid, scale, padding and terminal modes
// left by the one before, so steps cannot be reordered freely. A loose picture with sizes set by
// hand comes first, then a real window, then a pseudo-terminal with a very wide grid. Setup
// problems return at once; later mismatches are counted, so one run reports them all.
int runSmokePixelGeometry(ModeCall const& call)
{
    constexpr std::string_view name = geometryTestName;
    if (!gtk_init_check()) {
        fmt::print(call.err, "{}: GTK needs a display\n", name);
        return selfTestFailed;
    }
    if (!Preferences::configure(paddingDocument(3, 5, 7, 11), Preferences::ParseMode::WholeDocument).applied) {
        fmt::print(call.err, "{}: configuration failed\n", name);
        return selfTestFailed;
    }
    Linux::setupFonts();
    Terminal* const terminal = startTestPane(3, 5);
    Linux::LinuxPane* const pane = Linux::activePane();
    if (!terminal || !pane) {
        fmt::print(call.err, "{}: no terminal\n", name);
        return selfTestFailed;
    }
    // Publishing works from the pane's own column and row counts, which are set here to match the
    // terminal's grid of three rows by five columns.
    pane->columns = 5;
    pane->rows = 3;
    Linux::App& application = Linux::app();
    Linux::installWindowHooks(application);

    int failures = 0;
    // Returns the condition, so that a caller can print the values it got or skip steps that
    // depend on it.
    auto check = [&](bool holds, std::string_view description) {
        if (!holds) {
            fmt::print(call.err, "{}: {}\n", name, description);
            ++failures;
        }
        return holds;
    };
    auto expectReply = [&](std::string_view bytes, std::string_view wanted, std::string_view description) {
        std::string const got = replies(terminal, bytes);
        if (!check(got == wanted, description))
            fmt::print(call.err, "{}:   got {} wanted {}\n", name, verdictBytes(got), verdictBytes(wanted));
    };

    // A new widget starts with a floating reference. Sinking it makes the test an owner, so the
    // picture outlives the window it is later placed in, until the unref at the end.
    GtkWidget* const picture = gtk_picture_new();
    g_object_ref_sink(picture);
    pane->picture = picture;
    Linux::applyPanePadding(*pane);

    // Asks for the cell size, then the text area, then the text area again with mode 7402 on,
    // which adds the padding. The mode stays on for the queries that follow.
    std::string_view const sizeQueries = "\x1b[16t\x1b[14t\x1b[?7402h\x1b[14t";
    // Reports give height before width. The grid is 3 * 16 = 48 high and 5 * 8 = 40 wide; with
    // padding it is 48 + 7 + 11 = 66 by 40 + 3 + 5 = 48.
    expectReply(sizeQueries, "\x1b[6;16;8t\x1b[4;48;40t\x1b[4;66;48t", "pixel size report differs");

    // Once the picture has a size, that size is reported in place of the sum of grid and padding.
    allocate(picture, 64, 80);
    check(Linux::publishPanePixelGeometry(*pane), "allocated drawable was not published");
    expectReply("\x1b[14t", "\x1b[4;80;64t", "pixel size report differs");
    check(!Linux::publishPanePixelGeometry(*pane), "unchanged geometry was published again");

    // One pixel more each way is less than a cell, so the grid has to stay while the pixel size
    // still changes.
    allocate(picture, 65, 81);
    check(Linux::publishPanePixelGeometry(*pane), "sub-cell drawable resize was not published");
    check(terminal->columns == 5 && terminal->rows == 3, "drawable resize changed the grid");
    expectReply("\x1b[14t", "\x1b[4;81;65t", "pixel size report differs");

    // Changes the pane's grid only and leaves the picture alone. With mode 7402 off the report
    // follows the grid: 4 * 16 = 64 by 6 * 8 = 48.
    pane->columns = 6;
    pane->rows = 4;
    check(Linux::publishPanePixelGeometry(*pane), "grid resize was not published");
    expectReply("\x1b[?7402l\x1b[14t", "\x1b[4;64;48t", "pixel size report differs");

    setDeviceScale(application, 2);
    Linux::rebuildFontsFromPreferences();
    // The rebuild is expected to publish by itself, which shows as nothing new left for this call.
    check(!Linux::publishPanePixelGeometry(*pane), "font rebuild did not publish geometry");
    // All sizes double with the scale: the cell is 32 by 16, the grid 4 * 32 = 128 by 6 * 16 = 96,
    // and the 65 by 81 picture is reported as 162 by 130.
    expectReply(sizeQueries, "\x1b[6;32;16t\x1b[4;128;96t\x1b[4;162;130t", "pixel size report differs");
    // The queries just sent turned mode 7402 on again, which changes the size to report although
    // neither grid nor picture moved.
    check(Linux::publishPanePixelGeometry(*pane), "a fullscreen-content toggle did not republish the reported size");

    if (check(Preferences::configure(paddingDocument(4, 6, 8, 12), Preferences::ParseMode::WholeDocument).applied,
            "padding configuration failed")) {
        check(gtk_widget_get_margin_start(picture) == 4 && gtk_widget_get_margin_end(picture) == 6
                && gtk_widget_get_margin_top(picture) == 8 && gtk_widget_get_margin_bottom(picture) == 12,
            "live padding change did not reach the picture");
        check(!Linux::publishPanePixelGeometry(*pane), "live padding change did not publish geometry");
    }

    // With the mode off the pointer limit is the grid itself, six columns of 16 and four rows of
    // 32 device pixels, so a point far outside ends at (96, 128).
    VT::processBytes(terminal, "\x1b[?7402l");
    Linux::PixelPosition const far = Linux::devicePixelAtPoint(10000, 10000);
    if (!check(far.x == 96 && far.y == 128, "pixel mouse coordinates exceed the published grid"))
        fmt::print(call.err, "{}:   got ({}, {})\n", name, far.x, far.y);

    setDeviceScale(application, 1);
    Linux::rebuildFontsFromPreferences();
    // Hides the cursor before the waits below, which need the frame clock to become idle.
    VT::processBytes(terminal, "\x1b[?25l");

    // The real window: its first layout and a native resize publish, and the clock goes idle after each.
    application.window = gtk_window_new();
    application.paneArea = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_hexpand(picture, TRUE);
    gtk_widget_set_vexpand(picture, TRUE);
    gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_FILL);
    gtk_box_append(GTK_BOX(application.paneArea), picture);
    gtk_window_set_child(GTK_WINDOW(application.window), application.paneArea);
    // Connected before the window is presented, since presenting realizes it and a later handler
    // would miss the signal.
    g_signal_connect(application.window, "realize", G_CALLBACK(Linux::onWindowRealized), nullptr);
    Linux::installLoopHooks(application);
    gtk_window_set_default_size(GTK_WINDOW(application.window), 160, 120);
    std::uint16_t const drawableBefore = terminal->windowFacts.fullscreenAreaPixelSize.width;
    gtk_window_present(GTK_WINDOW(application.window));
    // A changed width proves that the layout published, and a zero callback id that no tick
    // callback remains installed. Both must hold at the same moment.
    check(waitUntil([&] {
        return gtk_widget_get_mapped(application.window)
            && terminal->windowFacts.fullscreenAreaPixelSize.width != drawableBefore && application.tickCallbackId == 0;
    }),
        "initial window layout did not publish and return to idle");
    int const columnsBefore = terminal->columns;
    int const rowsBefore = terminal->rows;
    // The window grows by 80 by 64 pixels, ten columns and four rows of 8 by 16 cells, so both
    // counts must rise.
    gtk_window_set_default_size(GTK_WINDOW(application.window), 240, 184);
    check(waitUntil([&] {
        return terminal->columns > columnsBefore && terminal->rows > rowsBefore && application.tickCallbackId == 0;
    }),
        "native resize did not wake the idle clock, publish, and return to idle");
    check(!application.tickRunning.load(), "resize left the frame clock running");
    // The picture stays ours: the window lets go of its own reference only.
    gtk_window_destroy(GTK_WINDOW(application.window));
    // The destroyed window and its box must not be reached through the application, which the
    // later tick is given.
    application.window = nullptr;
    application.paneArea = nullptr;
    // The frame clock measures the picture on its own from now on.
    Linux::installLoopHooks(application);

    Runtime::TerminalSession& session = *pane->session;
    Runtime::TerminalRuntime& runtime = session.runtime();
    Runtime::LaunchCommand command;
    // The shell reads and discards lines until its input ends, which keeps a process on the
    // pseudo-terminal without printing anything itself.
    command.arguments = {"/bin/sh", "-c", "while IFS= read -r line; do :; done"};
    command.keepProgramName = 1;
    PAL::TerminalIdentity identity;
    identity.programName = "Halcyrune";
    if (check(runtime.launch(command, identity) && runtime.ptyStream(), "could not open the grid-resize test PTY")) {
        setDeviceScale(application, 2);
        // Large cells are needed to pass the 16-bit limit of 65535: at 1023 columns a cell must be
        // at least 65 device pixels wide, as 1023 * 64 is only 65472.
        application.fontSize = 96;
        Linux::rebuildFontsFromPreferences();
        Linux::RasterContext const& context = application.rasterContext;
        int const cellWidth = logicalCell(context.cellWidth(), 8, 2);
        int const cellHeight = logicalCell(context.cellHeight(), 16, 2);

        pane->columns = 1023;
        pane->rows = 2;
        {
            // The grid is changed under the model's mutex, and the inner block releases it before
            // the picture is measured and published.
            std::lock_guard const hold(session.drainHost().modelMutex);
            runtime.resizeGrid(2, 1023, Modes::ReflowMode::keepLines);
        }
        // The 20 is the top and bottom padding, 8 + 12, and the 10 added to the width below is 4 +
        // 6, so the picture holds exactly two rows of 1023 columns.
        int const height = cellHeight * 2 + 20;
        allocate(picture, cellWidth * 1023 + 10, height);
        Linux::publishPanePixelGeometry(*pane);
        check(terminal->windowFacts.textAreaPixelSize.width == 65535
                && terminal->windowFacts.fullscreenAreaPixelSize.width == 65535,
            "wide grid did not saturate");

        std::uint64_t const sizesBefore = runtime.windowSizesApplied.load();
        // One more column leaves the reported width at 65535, so only the column count can show
        // that the size changed.
        allocate(picture, cellWidth * 1024 + 10, height);
        // Begins synchronized output, so the resize has to be delivered while the program is
        // holding back its frame.
        VT::processBytes(terminal, "\x1b[?2026h");
        Linux::tickFrame(application);
        winsize size {};
        // Reads the size back from the kernel, as a program on the pseudo-terminal would see it.
        bool const read = ioctl(runtime.streamFileDescriptor(), TIOCGWINSZ, &size) == 0;
        if (!check(read && size.ws_row == 2 && size.ws_col == 1024 && size.ws_xpixel == 65535,
                "unchanged saturated pixels suppressed the PTY grid resize"))
            fmt::print(call.err, "{}:   PTY {} rows, {} columns, {} px\n", name, size.ws_row, size.ws_col,
                size.ws_xpixel);
        check(runtime.windowSizesApplied.load() == sizesBefore + 1, "grid resize was not delivered exactly once");
        session.tryClose();
    }

    // Clears the pane's pointer before the test gives up its own reference to the picture.
    pane->picture = nullptr;
    g_object_unref(picture);
    fmt::print(call.out, "{}: {} ({} failures)\n", name, verdictWord(failures == 0), failures);
    return failures == 0 ? selfTestPassed : selfTestFailed;
}

} // namespace Halcyrune::App
