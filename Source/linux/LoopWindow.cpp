// The window's side of the output loop: the frame-clock tick on the pane area, and what a delivery
// asks of the toolkit (bells, the window's title and focus, the clipboard, the pointer's shape).

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "linux/App.h"
#include "linux/FramePerfLog.h"
#include "linux/OutputLoop.h"
#include "linux/PaneDrawing.h"
#include "linux/ToolkitText.h"
#include "linux/Window.h"
#include "linux/X11FrameSync.h"
#include "platform/Log.h"

namespace Halcyrune::Linux {

namespace {

gboolean onTick(GtkWidget*, GdkFrameClock*, gpointer)
{
    return tickFrame(app()) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

std::optional<std::array<double, 2>> widgetSize(GtkWidget* widget)
{
    if (!widget)
        return std::nullopt;
    return std::array<double, 2> {double(gtk_widget_get_width(widget)), double(gtk_widget_get_height(widget))};
}

void drawPane(LinuxPane& pane, ModelScope* scope)
{
    if (pane.picture)
        renderPaneInto(pane, pane.picture, scope);
}

void onWindowUnmapped(GtkWidget*, void*)
{
    stopFrameClock(app());
}

// After the toolkit's own layout: the allocations are those the next frame draws with.
void onWindowLaidOut(GdkFrameClock*, void*)
{
    App& application = app();
    if (application.window && application.loopHooks.pictureSize) {
        fitWaitingColumnModes(application);
        remeasurePanes(application);
    }
}

// HALCYRUNE_PERFLOG=frames: the paint that shows a frame a tick drew ends its line.
void onWindowPainted(GdkFrameClock*, void*)
{
    App& application = app();
    if (!application.framePainting)
        return;
    FrameTimeline frame = *std::exchange(application.framePainting, std::nullopt);
    frame.paintSeconds = application.loopClock.seconds() - application.frameDrawnAt;
    frame.paintProcessorSeconds = threadProcessorSeconds() - application.frameDrawnProcessorAt;
    PAL::logLine(stderr, "{}", frameLine(frame));
}

void onLoopWindowRealized(GtkWidget* window, void*)
{
    releaseUnansweredFrameSync(window);
    GdkFrameClock* const clock = gtk_widget_get_frame_clock(window);
    if (!clock)
        return;
    g_signal_connect_after(clock, "layout", G_CALLBACK(onWindowLaidOut), nullptr);
    if (perfLogFrames())
        g_signal_connect_after(clock, "after-paint", G_CALLBACK(onWindowPainted), nullptr);
}

// The widgets go with the window; the hooks that reach them go first.
void onLoopWindowDestroyed(GtkWidget*, void*)
{
    App& application = app();
    application.tickCallbackId = 0;
    application.tickRunning.store(false);
    application.loopHooks = {};
}

} // namespace

void installLoopHooks(App& application)
{
    LoopHooks& hooks = application.loopHooks;
    hooks.paneAreaMapped = [] { return app().paneArea && gtk_widget_get_mapped(app().paneArea); };
    hooks.installTick = [] { return std::uint32_t(gtk_widget_add_tick_callback(app().paneArea, onTick, nullptr, nullptr)); };
    hooks.removeTick = [](std::uint32_t id) {
        if (app().paneArea)
            gtk_widget_remove_tick_callback(app().paneArea, id);
    };
    hooks.paneAreaSize = [] { return widgetSize(app().paneArea); };
    hooks.pictureSize = [](LinuxPane& pane) { return widgetSize(pane.picture); };
    hooks.drawPane = drawPane;
    hooks.displayBeep = [] {
        if (GdkDisplay* const display = gdk_display_get_default())
            gdk_display_beep(display);
    };
    hooks.errorBell = [] {
        if (app().window)
            gtk_widget_error_bell(app().window);
    };
    hooks.presentWindow = [] {
        if (app().window)
            gtk_window_present(GTK_WINDOW(app().window));
    };
    hooks.widenWindow = [](double pixels) {
        if (!app().window)
            return;
        // The default size follows the window's own, and setting it resizes a shown window.
        int width = 0;
        int height = 0;
        gtk_window_get_default_size(GTK_WINDOW(app().window), &width, &height);
        if (width <= 0 || height <= 0) {
            width = gtk_widget_get_width(app().window);
            height = gtk_widget_get_height(app().window);
        }
        gtk_window_set_default_size(GTK_WINDOW(app().window), std::max(1, int(std::lround(width + pixels))), height);
    };
    hooks.setWindowTitle = [](std::string const& title) {
        if (app().window)
            gtk_window_set_title(GTK_WINDOW(app().window), toolkitTitle(title).c_str());
    };
    hooks.copyToClipboard = [](std::string const& text) { PAL::clipboardSetText(text); };
    hooks.setPointerShape = [](std::string_view name) {
        if (GtkWidget* const picture = app().activePicture)
            gtk_widget_set_cursor_from_name(picture, std::string(name).c_str());
    };
    if (application.window) {
        g_signal_connect(application.window, "unmap", G_CALLBACK(onWindowUnmapped), nullptr);
        g_signal_connect(application.window, "realize", G_CALLBACK(onLoopWindowRealized), nullptr);
        g_signal_connect(application.window, "destroy", G_CALLBACK(onLoopWindowDestroyed), nullptr);
    }
}

} // namespace Halcyrune::Linux
