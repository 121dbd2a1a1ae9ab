// The front end around its frames: repaint requests keep the frame clock running just as long as they
// should, and the real window's chrome (tab strip, application menu, tab switching, the About window)
// works when driven the way a user drives it.

#include <gtk/gtk.h>

#include <atomic>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "selftests/SelfTestModes.h"
#include "selftests/SelfTest.h"
#include "linux/App.h"
#include "linux/KeyInput.h"
#include "linux/OutputLoop.h"
#include "gpu/VulkanRenderer.h"
#include "linux/Window.h"
#include "runtime/WorkspaceSession.h"
#include "workspace/WorkspaceLayout.h"

namespace Halcyrune::App {

// Checks two things through the process-wide state behind Linux::app(). The pacing check sets the
// repaint flag and the request stamp by hand and asks frameClockIdle about chosen times, so it
// needs no window and no waiting. The chrome check registers a GtkApplication, calls onActivate
// itself and then follows actions and signals with pump(), because GTK carries out much of their
// effect from the main context. Results are read from the workspace model through the small
// helpers and from the widgets, and the shared window and renderer are torn down at the end.
int runSmokePacing(ModeCall const& call)
{
    CheckList checks("smoke-pacing", call.out, call.err);
    Linux::App& application = Linux::app();
    double const timeout = application.tickIdleTimeout;
    checks.check(timeout > 0, "the driver has no idle timeout, so the clock would never pause");

    // Cleared first, so that the check below sees a value set by requestRepaint and not one left
    // from earlier.
    application.repaintPending = false;
    Linux::requestRepaint(Linux::RepaintCause::content);
    checks.check(application.repaintPending, "requestRepaint did not mark a frame pending");
    double const now = application.loopClock.seconds();
    checks.check(!Linux::frameClockIdle(application, now),
        "the driver called output idle immediately after a repaint request — requestRepaint is not stamping it");
    double const stamp = application.lastRepaintRequest.load();
    // Both times are worked out from the stamp instead of being waited for: with a stamp of 10 and
    // a timeout of 2, the driver is asked at 13 (idle) and at 11 (not idle).
    checks.check(Linux::frameClockIdle(application, stamp + timeout + 1.0)
            && !Linux::frameClockIdle(application, stamp + timeout / 2),
        "the driver never reports idle, so the clock would keep calling back on a terminal nobody is watching");

    // Backdates the last request to 1 s on the loop clock. A caret blink has to mark a frame
    // pending without renewing this stamp: if it did renew it, the idle test at the present time
    // would fail.
    application.lastRepaintRequest.exchange(1.0);
    application.tickRunning.exchange(false);
    application.repaintPending = false;
    Linux::requestRepaint(Linux::RepaintCause::caretBlink);
    checks.check(application.repaintPending
            && Linux::frameClockIdle(application, application.loopClock.seconds()),
        "a cursor-only repaint kept the idle frame clock alive");
    return checks.finish();
}

namespace {

// Used with G_APPLICATION_NON_UNIQUE, so the check runs in its own process even when another
// instance holds the same ID.
constexpr char const* chromeTestApplicationID = "io.halcyrune.Terminal.WindowChromeCheck";

// Runs the main context for 0.3 s without blocking.
void pump()
{
    std::int64_t const start = g_get_monotonic_time();
    // The clock counts microseconds, so 300000 is 0.3 s. The full time passes even when nothing is
    // due, and the 1 ms sleep keeps the loop from using a whole core.
    while (g_get_monotonic_time() - start < 300000) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
}

// The widget as its window's renderer draws it; with a directory, also saved there as NAME.png. A widget's
// paintable shows what the widget last drew, and a busy machine may not have laid out or drawn it yet: the
// main context runs until there is a picture, for at most 10 s.
bool renderWidgetToPNG(GtkWidget* widget, std::string_view name, char const* directory)
{
    GdkPaintable* const paintable = gtk_widget_paintable_new(widget);
    int width = 0;
    int height = 0;
    GskRenderNode* node = nullptr;
    for (std::int64_t const start = g_get_monotonic_time(); g_get_monotonic_time() - start < 10000000;) {
        width = gtk_widget_get_width(widget);
        height = gtk_widget_get_height(widget);
        // A widget has no size until it has been laid out, and a snapshot needs one.
        if (width > 0 && height > 0) {
            GtkSnapshot* const snapshot = gtk_snapshot_new();
            gdk_paintable_snapshot(paintable, snapshot, width, height);
            // This consumes the snapshot, and gives null while the widget has drawn nothing; the
            // loop then tries again.
            node = gtk_snapshot_free_to_node(snapshot);
            if (node)
                break;
        }
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    g_object_unref(paintable);
    if (!node)
        return false;
    GtkNative* const native = gtk_widget_get_native(widget);
    GskRenderer* const renderer = native ? gtk_native_get_renderer(native) : nullptr;
    graphene_rect_t const viewport = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
    GdkTexture* const texture = renderer ? gsk_renderer_render_texture(renderer, node, &viewport) : nullptr;
    // The node belongs to this function and is released here whether or not a texture came back.
    gsk_render_node_unref(node);
    if (!texture)
        return false;
    // Without a directory, getting a texture is success enough; with one, the result is that of
    // the save.
    bool saved = true;
    if (directory) {
        std::string const path = fmt::format("{}/{}.png", directory, name);
        saved = gdk_texture_save_to_png(texture, path.c_str());
    }
    g_object_unref(texture);
    return saved;
}

// The pointer is borrowed from the application's session; null while either the session or its
// workspace does not exist.
Session::Layout::Workspace const* workspaceModel()
{
    Runtime::WorkspaceSession* const workspace = Linux::app().workspaceSession.get();
    return workspace ? workspace->workspace.get() : nullptr;
}

// The active tab of the current window; 0 without one.
Session::Layout::TabID activeTabID()
{
    Session::Layout::Workspace const* const model = workspaceModel();
    if (!model || !model->activeSurface() || model->tabCount(model->activeSurface()) <= 0)
        return 0;
    return model->activeTab(model->activeSurface());
}

// Gives -1 without a workspace or an active surface, so that case cannot be confused with a
// surface that has 0 tabs.
int currentTabCount()
{
    Session::Layout::Workspace const* const model = workspaceModel();
    return model && model->activeSurface() ? model->tabCount(model->activeSurface()) : -1;
}

// The About dialog among the toplevels, or null.
GtkWidget* aboutDialog()
{
    GListModel* const toplevels = gtk_window_get_toplevels();
    unsigned const count = g_list_model_get_n_items(toplevels);
    for (unsigned i = 0; i < count; ++i) {
        GObject* const window = G_OBJECT(g_list_model_get_item(toplevels, i));
        bool const about = GTK_IS_ABOUT_DIALOG(window);
        // The list hands out a reference, dropped here at once. The returned pointer is borrowed:
        // it lasts because GTK itself holds a toplevel until it is destroyed.
        g_object_unref(window);
        if (about)
            return GTK_WIDGET(window);
    }
    return nullptr;
}

// Null counts as not mapped, so a missing widget becomes a failed check instead of a crash.
bool mapped(GtkWidget* widget)
{
    return widget && gtk_widget_get_mapped(widget);
}

} // namespace

int runSmokeWindowChrome(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-window-chrome";
    if (!gtk_init_check()) {
        fmt::print(call.err, "{}: GTK needs a display\n", name);
        return selfTestFailed;
    }
    GtkApplication* const testApplication = gtk_application_new(chromeTestApplicationID, G_APPLICATION_NON_UNIQUE);
    // Registering starts the application without running its main loop; activation is then called
    // directly and pump() does the loop's work.
    if (!g_application_register(G_APPLICATION(testApplication), nullptr, nullptr)) {
        g_object_unref(testApplication);
        return selfTestFailed;
    }
    CheckList checks(name, call.out, call.err);
    Linux::App& application = Linux::app();
    Linux::onActivate(testApplication, nullptr);
    pump();

    checks.check(mapped(application.tabBox), "a single tab has visible navigation");
    checks.check(mapped(application.menuButton), "the application menu is visible");

    if (application.menuButton) {
        gtk_menu_button_popup(GTK_MENU_BUTTON(application.menuButton));
        pump();
        // In GTK a key handler that returns false lets the event travel on. With the menu open,
        // the terminal's handler must do so or the menu could not be used from the keyboard.
        checks.check(!Linux::onKeyPressed(nullptr, 0xff54, 0, 0, nullptr),
            "menu navigation reaches GTK instead of the terminal");
        gtk_menu_button_popdown(GTK_MENU_BUTTON(application.menuButton));
    }

    // Taken before the second tab opens, as the identity that clicking the first button must bring
    // back.
    Session::Layout::TabID const firstTab = activeTabID();
    g_action_group_activate_action(G_ACTION_GROUP(testApplication), "new-tab", nullptr);
    pump();
    checks.check(currentTabCount() == 2, "the menu opens a second tab");

    GtkWidget* const firstButton = application.tabBox ? gtk_widget_get_first_child(application.tabBox) : nullptr;
    if (checks.check(firstButton != nullptr, "the strip contains a tab button")) {
        g_signal_emit_by_name(firstButton, "clicked");
        pump();
        checks.check(activeTabID() == firstTab, "clicking a tab changes the focused session");
        // Fetched again after the switch, since the strip may have replaced its buttons while the
        // main context ran.
        GtkWidget* const button = gtk_widget_get_first_child(application.tabBox);
        checks.check(button && GTK_IS_TOGGLE_BUTTON(button) && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)),
            "the selected tab follows the model");
    }

    checks.check(application.window && renderWidgetToPNG(application.window, "tabs", call.argument),
        "the window produces a rendered frame");

    g_action_group_activate_action(G_ACTION_GROUP(testApplication), "about", nullptr);
    pump();
    GtkWidget* const about = aboutDialog();
    checks.check(mapped(about), "the About window opens");
    checks.check(about && renderWidgetToPNG(about, "about", call.argument),
        "the About window produces a rendered frame");
    if (about) {
        gtk_window_destroy(GTK_WINDOW(about));
        pump();
    }

    // The watcher stops while the window still exists. The window pointer is cleared once
    // destroyed, then the renderer goes, and the GtkApplication is released last.
    application.configurationWatcher.stop();
    if (application.window)
        gtk_window_destroy(GTK_WINDOW(application.window));
    application.window = nullptr;
    Linux::shutDownRenderer(application);
    g_object_unref(testApplication);
    return checks.finish();
}

} // namespace Halcyrune::App
