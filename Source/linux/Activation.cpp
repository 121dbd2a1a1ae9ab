/*
 * Sets up the process's terminal window on the first activation and ties it to the program through
 * hooks, signals and timers. onActivate sets the order: settings and configuration, window hooks,
 * shell, widgets, view hooks, timers, and showing the window last. Most callbacks carry no data of
 * their own; they look up the shared App through app() when they run, so they see its present
 * widgets. When the window is destroyed, its widget pointers and the view hooks are emptied
 * together, which is what later callbacks check.
 */
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "linux/AccessibleTerminal.h"
#include "linux/App.h"
#include "linux/ChromeTheme.h"
#include "linux/ClipboardReads.h"
#include "linux/ConfigurationBarWidget.h"
#include "linux/ConfigurationWatcher.h"
#include "linux/DisplaySettings.h"
#include "linux/Fonts.h"
#include "linux/KeyInput.h"
#include "linux/LiveConfiguration.h"
#include "linux/OutputLoop.h"
#include "linux/PaneDrawing.h"
#include "linux/ProcessRows.h"
#include "linux/ProgressBar.h"
#include "linux/RemotePanes.h"
#include "linux/SearchBar.h"
#include "linux/ToolkitRenderer.h"
#include "linux/ToolkitText.h"
#include "linux/TranslucentWindow.h"
#include "linux/UpdateDialogs.h"
#include "linux/Window.h"
#include "platform/BuildVersion.h"
#include "platform/Log.h"
#include "preferences/ConfigFile.h"
#include "preferences/LiveStore.h"
#include "preferences/Themes.h"
#include "preferences/Writer.h"
#include "runtime/TerminalSession.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {

namespace {

// How often onTitleRefresh runs: a changed title or tab label that nothing else has redrawn shows
// up within about three quarters of a second.
constexpr guint titleRefreshMilliseconds = 750;

// Leaves 96 dots per inch in place when there are no settings to ask, or when the setting holds
// its unset value of -1.
void readToolkitResolution(App& application)
{
    application.dpi = 96.0;
    GtkSettings* const settings = gtk_settings_get_default();
    if (!settings)
        return;
    int xftDpi = -1;
    g_object_get(settings, "gtk-xft-dpi", &xftDpi, nullptr);
    // GTK gives this setting in 1024ths of a dot per inch: 147456 becomes 144.0, and 98304 becomes
    // the usual 96.0.
    if (xftDpi > 0)
        application.dpi = xftDpi / 1024.0;
}

// Needs the pane that launchShell makes, so onActivate calls it afterwards. A negative index means
// no configured theme and changes nothing.
void applyFirstTheme(App& application)
{
    int const index = configuredThemeIndex();
    if (index < 0)
        return;
    // Stored before the pane is checked, so the choice is kept even when there is no session to
    // colour yet.
    application.themeIndex = index;
    LinuxPane* const pane = activePane();
    if (!pane || !pane->session)
        return;
    // The scope opens before terminal() is asked and lasts until the theme is applied, the same
    // way the pane's destructor reaches its terminal. Fetching the pointer first would put that
    // access outside the scope.
    Runtime::TerminalSession::ModelReadScope scope(*pane->session);
    if (Terminal* const terminal = pane->session->terminal())
        Themes::applyThemeToTerminal(*terminal, index);
}

// One provider for the chrome's style sheet, made on first use; a new theme reloads its text.
void installChromeStyleSheet(std::string const& sheet)
{
    static GtkCssProvider* provider = nullptr;
    GdkDisplay* const display = gdk_display_get_default();
    // Returning before the provider is made leaves the static pointer null, so a later call with a
    // display can still create and register it.
    if (!display)
        return;
    if (!provider) {
        provider = gtk_css_provider_new();
        gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider), chromeThemePriority);
    }
    // Loading replaces everything the provider held, so no rule of an earlier theme lingers. The
    // length is passed, so the text need not end in a null byte.
    gtk_css_provider_load_from_data(provider, sheet.data(), static_cast<gssize>(sheet.size()));
}

} // namespace

// Installed before the shell starts, while there is no window yet, so the hooks that use a picture
// check for it and report failure through their result.
void installWindowHooks(App& application)
{
    application.hooks.installChromeStyleSheet = installChromeStyleSheet;
    application.hooks.rebuildTabStrip = [] { rebuildTabStrip(); };
    application.hooks.requestRepaint = [] { requestRepaint(0); };
    application.hooks.drawPaneNow = [](LinuxPane& pane) { renderPaneInto(pane, app().activePicture); };
    // The margins come in the order start, end, top, bottom, in GTK's logical units. The casts
    // drop fractions, so 6.9 becomes 6. False tells the caller that there was no picture to set
    // them on.
    application.hooks.setPictureMargins = [](LinuxPane& pane, std::array<double, 4> const& margins) {
        if (!pane.picture)
            return false;
        gtk_widget_set_margin_start(pane.picture, static_cast<int>(margins[0]));
        gtk_widget_set_margin_end(pane.picture, static_cast<int>(margins[1]));
        gtk_widget_set_margin_top(pane.picture, static_cast<int>(margins[2]));
        gtk_widget_set_margin_bottom(pane.picture, static_cast<int>(margins[3]));
        return true;
    };
    // The picture at the fonts' device scale, with its margins; before the picture has a size, the grid
    // stands in for it, so that a program asking at once learns the padding too.
    application.hooks.surfacePixels = [](LinuxPane& pane) -> std::optional<std::array<std::int32_t, 2>> {
        if (!pane.picture)
            return std::nullopt;
        App const& state = app();
        // A scale below 1 counts as 1, so the size can't collapse to zero. The sums are done in 64
        // bits, so large sizes don't overflow before the cap below.
        std::int64_t const scale = std::max(state.deviceScale, 1);
        std::int64_t width = gtk_widget_get_width(pane.picture);
        std::int64_t height = gtk_widget_get_height(pane.picture);
        if (width >= 1 && height >= 1) {
            // Widget sizes are logical and need the scale: 800 units at scale 2 are 1600 pixels,
            // and margins of 8 on both sides add 32, giving 1632.
            width *= scale;
            height *= scale;
        } else {
            // Cell sizes are already in device pixels (buildWindow divides them by the scale), so
            // they are not multiplied here. The margins added next are logical in both branches.
            width = std::int64_t(pane.columns) * state.rasterContext.cellWidth();
            height = std::int64_t(pane.rows) * state.rasterContext.cellHeight();
        }
        width += (gtk_widget_get_margin_start(pane.picture) + gtk_widget_get_margin_end(pane.picture)) * scale;
        height += (gtk_widget_get_margin_top(pane.picture) + gtk_widget_get_margin_bottom(pane.picture)) * scale;
        if (width <= 0 || height <= 0)
            return std::nullopt;
        // With both sides above zero and capped at 65535, narrowing to 32 bits can't wrap into a
        // negative size.
        return std::array<std::int32_t, 2> {std::int32_t(std::min<std::int64_t>(width, 65535)),
            std::int32_t(std::min<std::int64_t>(height, 65535))};
    };
}

namespace {

// The bar takes the area's own text colour wherever the theme sets no status colour for it.
Rendering::RGBA progressForeground(GtkWidget* area)
{
    GdkRGBA color {};
    // GTK 4.8 has no gtk_widget_get_color; the versions that bring it deprecate this call.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_style_context_get_color(gtk_widget_get_style_context(area), &color);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return {color.red, color.green, color.blue, color.alpha};
}

// Works out the scene afresh at each draw, so a redraw needs no more than queueing the area. The
// width and height GTK passes go unused, since each paint brings its own rectangles.
void paintProgressArea(GtkDrawingArea* area, cairo_t* cr, int, int, void*)
{
    for (ProgressPaint const& paint : drawProgressBar(progressScene(app(), progressForeground(GTK_WIDGET(area))))) {
        // Cairo can only narrow a clip, not widen it. Without the save and restore around each
        // paint, a second pane's bar would be cut to where it overlaps the first pane's clip and
        // would mostly vanish.
        cairo_save(cr);
        // An indeterminate segment runs past the pane's edges as it enters and leaves.
        cairo_rectangle(cr, paint.clip.x, paint.clip.y, paint.clip.width, paint.clip.height);
        cairo_clip(cr);
        cairo_set_source_rgba(cr, paint.color.red, paint.color.green, paint.color.blue, paint.color.alpha);
        cairo_rectangle(cr, paint.fill.x, paint.fill.y, paint.fill.width, paint.fill.height);
        cairo_fill(cr);
        cairo_restore(cr);
    }
}

// Lies over all the panes as one transparent layer, so a single widget can draw the bars of
// several panes.
GtkWidget* buildProgressArea()
{
    GtkWidget* const area = gtk_drawing_area_new();
    gtk_widget_set_hexpand(area, TRUE);
    gtk_widget_set_vexpand(area, TRUE);
    // The bars only show: clicks and drags go through to the panes under them.
    gtk_widget_set_can_target(area, FALSE);
    // Stays hidden until the showProgressArea hook shows it, so the layer costs no drawing while
    // it is hidden.
    gtk_widget_set_visible(area, FALSE);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), paintProgressArea, nullptr, nullptr);
    return area;
}

// A strip across the top of the pane area that tells of a remote pane's link to its host.
GtkWidget* buildLinkBanner()
{
    GtkWidget* const label = gtk_label_new(nullptr);
    gtk_widget_set_halign(label, GTK_ALIGN_FILL);
    // Aligned to the start, the label keeps its natural height. The default of filling would
    // stretch it over the whole pane area.
    gtk_widget_set_valign(label, GTK_ALIGN_START);
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_widget_set_margin_top(label, 6);
    gtk_widget_add_css_class(label, "app-notification");
    // Clicks on the strip go to the pane beneath it, as they do for the progress area.
    gtk_widget_set_can_target(label, FALSE);
    gtk_widget_set_visible(label, FALSE);
    return label;
}

// Converts the picture's place into the progress area's own coordinates. Nothing is returned when
// either widget is missing or GTK can't relate the two. The height is left out because
// ProgressBounds here takes only a position and a width.
std::optional<ProgressBounds> pictureBoundsInProgressArea(LinuxPane& pane)
{
    GtkWidget* const area = app().progressArea;
    graphene_rect_t bounds;
    if (!area || !pane.picture || !gtk_widget_compute_bounds(pane.picture, area, &bounds))
        return std::nullopt;
    return ProgressBounds {bounds.origin.x, bounds.origin.y, bounds.size.width};
}

void sendBanner(PaneBanner const& banner)
{
    // Null until onActivate stores it; a banner sent before then is dropped.
    GtkApplication* const application = app().application;
    if (!application)
        return;
    GNotification* const notification = g_notification_new(toolkitText(banner.title).c_str());
    if (banner.body)
        g_notification_set_body(notification, toolkitText(*banner.body).c_str());
    // Under the same id the desktop replaces the pane's earlier banner instead of stacking another.
    g_application_send_notification(G_APPLICATION(application), banner.id.c_str(), notification);
    // Sending doesn't take over the caller's reference, so it is released here.
    g_object_unref(notification);
}

// Filled once the window exists and emptied when it goes: an empty hook stands for a missing widget.
void installViewHooks(App& application)
{
    ViewHooks& hooks = application.viewHooks;
    // The check on the window keeps this usable even from a copy of the hook that outlives the
    // window; GTK's calls need a real widget.
    hooks.windowIsActive = [] { return app().window && gtk_window_is_active(GTK_WINDOW(app().window)); };
    hooks.windowIsMapped = [] { return app().window && gtk_widget_get_mapped(app().window); };
    hooks.pictureIsMapped = [](LinuxPane& pane) { return pane.picture && gtk_widget_get_mapped(pane.picture); };
    hooks.requestCaretBlinkRepaint = [] { requestRepaint(repaintForCaretBlink); };
    // This hook and the next use progressArea without a check. They rely on being installed after
    // buildWindow has made it and on being cleared in onWindowDestroyed; keep that pairing if
    // either step moves.
    hooks.showProgressArea = [](bool shown) { gtk_widget_set_visible(app().progressArea, shown); };
    hooks.redrawProgressArea = [] { gtk_widget_queue_draw(app().progressArea); };
    hooks.progressBounds = pictureBoundsInProgressArea;
    hooks.setInspectorText = [](std::string const& text) {
        if (GtkWidget* const label = app().inspectorLabel)
            gtk_label_set_text(GTK_LABEL(label), toolkitText(text).c_str());
    };
    hooks.sendBanner = sendBanner;
    // Positions given to this hook count from 1, while buildTabLabel takes an index from 0:
    // position 1 becomes index 0.
    hooks.tabLabel = [](LinuxPane& focused, int position) { return buildTabLabel(focused, position - 1); };
}

void onWindowSurfaceSizeChanged(GObject*, GParamSpec*, void*)
{
    requestRepaint(0);
}

} // namespace

// A GTK window has its surface only from realization on, so these handlers can't be connected in
// buildWindow.
void onWindowRealized(GtkWidget* widget, void*)
{
    if (GdkSurface* const surface = gtk_native_get_surface(GTK_NATIVE(widget))) {
        // Connecting through the widget ties the handler's life to it: GLib drops the connection
        // when the window is finalized, even if something else still holds the surface.
        g_signal_connect_object(surface, "notify::width", G_CALLBACK(onWindowSurfaceSizeChanged), widget,
                                GConnectFlags(0));
        g_signal_connect_object(surface, "notify::height", G_CALLBACK(onWindowSurfaceSizeChanged), widget,
                                GConnectFlags(0));
    }
}

namespace {

// The first pane's size request opens the window at its grid; once shown the user may make it smaller.
void onWindowMappedRelaxSize(GtkWidget*, void* picture)
{
    // Passing -1 removes the request set in buildWindow. Left in place, it would be the picture's
    // minimum size and the window could not shrink below the first grid.
    if (picture)
        gtk_widget_set_size_request(GTK_WIDGET(picture), -1, -1);
    onScaleFactorChanged(nullptr, nullptr, nullptr);
    requestRepaint(0);
}

// The widgets go with the window; nothing may reach them afterwards.
void onWindowDestroyed(GtkWidget*, void*)
{
    App& application = app();
    application.window = nullptr;
    application.paneArea = nullptr;
    application.tabBox = nullptr;
    application.menuButton = nullptr;
    application.activePicture = nullptr;
    application.progressArea = nullptr;
    application.accessibleTerminal = nullptr;
    // Cleared along with the widgets, because some of these hooks use their widget unchecked.
    application.viewHooks = {};
    application.searchBar = nullptr;
    application.searchEntry = nullptr;
    application.searchStatusLabel = nullptr;
    application.linkBanner = nullptr;
    // The field is emptied before the context is touched, so code that runs during the release
    // finds null rather than a context on its way out.
    if (GtkIMContext* const context = std::exchange(application.imContext, nullptr)) {
        // The client widget belongs to the dying window. The context is told to forget it first,
        // since another holder's reference could keep the context alive past the unref below.
        gtk_im_context_set_client_widget(context, nullptr);
        g_object_unref(context);
    }
}

gboolean onTitleRefresh(void*)
{
    updateWindowTitle();
    // Each step down to the layout may be null, so the pointers are tested in turn; the title is
    // refreshed either way.
    Runtime::WorkspaceSession* const workspace = app().workspaceSession.get();
    Session::Layout::Workspace const* const model = workspace ? workspace->workspace.get() : nullptr;
    // The strip shows even a single tab, whose label follows its pane like any other.
    if (model && model->activeSurface() && model->tabCount(model->activeSurface()) > 0)
        rebuildTabStrip();
    return G_SOURCE_CONTINUE;
}

gboolean onInspectorRefresh(void*)
{
    // The timer keeps ticking while the inspector is closed or hidden, but the refresh itself is
    // skipped then.
    GtkWidget* const inspector = app().inspectorWindow;
    if (inspector && gtk_widget_get_visible(inspector))
        refreshInspector();
    return G_SOURCE_CONTINUE;
}

void onNewTabAction(GSimpleAction*, GVariant*, void*)
{
    newTab();
}

void onClosePaneAction(GSimpleAction*, GVariant*, void*)
{
    closeFocusedPaneUX();
}

void onFindAction(GSimpleAction*, GVariant*, void*)
{
    showSearchBar();
}

void onAboutAction(GSimpleAction*, GVariant*, void*)
{
    App& application = app();
    // Held in a local because the call below reads the pointer from c_str(), which must stay valid
    // until that call returns.
    std::string const version = Protocol::Sync::appVersionWithIdentity();
    // The properties are name and value pairs ended by a null pointer; a name without its value
    // would shift everything after it. A null parent is allowed and gives a dialog without one.
    gtk_show_about_dialog(application.window ? GTK_WINDOW(application.window) : nullptr, "program-name",
                          "Halcyrune", "version", version.c_str(), "comments",
                          "A terminal emulator and persistent multiplexer", "website", "https://halcyrune.io",
                          "website-label", "halcyrune.io", "copyright", "Copyright © The Halcyrune authors",
                          "license-type", GTK_LICENSE_APACHE_2_0, "logo-icon-name", applicationID, "modal", TRUE,
                          nullptr);
}

void onMenuPopoverClosed(GtkPopover*, void*)
{
    // The popover took the keyboard focus. Giving it back to the active picture lets typing reach
    // the terminal without a click first.
    if (GtkWidget* const picture = app().activePicture)
        gtk_widget_grab_focus(picture);
}

void onSecondaryPress(GtkGestureClick* gesture, int, double, double, void*)
{
    if (GtkWidget* const button = app().menuButton) {
        gtk_menu_button_popup(GTK_MENU_BUTTON(button));
        // Claimed only when a menu was opened, which stops other gestures from acting on the same
        // press. Without a menu button the press carries on as usual.
        gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    }
}

// Must run after buildWindow, which creates menuButton. The "app." prefix in the menu items points
// at the actions added to the application here, so each name must match in both places.
void installUpdateMenu(App& application)
{
    static GActionEntry const actions[] = {
        {"new-tab", onNewTabAction, nullptr, nullptr, nullptr, {}},
        {"close-pane", onClosePaneAction, nullptr, nullptr, nullptr, {}},
        {"find", onFindAction, nullptr, nullptr, nullptr, {}},
        {"check-update", onCheckUpdateAction, nullptr, nullptr, nullptr, {}},
        {"about", onAboutAction, nullptr, nullptr, nullptr, {}},
    };
    g_action_map_add_action_entries(G_ACTION_MAP(application.application), actions, G_N_ELEMENTS(actions),
                                    nullptr);
    GMenu* const menu = g_menu_new();
    GMenu* const panes = g_menu_new();
    g_menu_append(panes, "New Tab", "app.new-tab");
    g_menu_append(panes, "Close Pane", "app.close-pane");
    g_menu_append(panes, "Find…", "app.find");
    GMenu* const about = g_menu_new();
    g_menu_append(about, "Check for Updates…", "app.check-update");
    g_menu_append(about, "About Halcyrune", "app.about");
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(panes));
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(about));
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(application.menuButton), G_MENU_MODEL(menu));
    // The parent menu and the button keep their own references to what they were given, so the
    // local ones are dropped.
    g_object_unref(panes);
    g_object_unref(about);
    g_object_unref(menu);
    // Asked for after the model is set, because setting the model is what makes the button create
    // its popover.
    if (GtkPopover* const popover = gtk_menu_button_get_popover(GTK_MENU_BUTTON(application.menuButton)))
        g_signal_connect(popover, "closed", G_CALLBACK(onMenuPopoverClosed), nullptr);
}

GtkWidget* buildTabStripRow(App& application)
{
    application.tabBox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    GtkWidget* const scroller = gtk_scrolled_window_new();
    // Tabs that don't fit scroll sideways. With no vertical scrolling, the strip asks for the full
    // height of its tabs.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_NEVER);
    gtk_widget_set_hexpand(scroller, TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), application.tabBox);

    GtkWidget* const row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_widget_add_css_class(row, "halcyrune-tabs");
    gtk_box_append(GTK_BOX(row), scroller);

    GtkWidget* const add = gtk_button_new_from_icon_name("list-add-symbolic");
    gtk_widget_set_tooltip_text(add, "New Tab (Ctrl+Shift+T)");
    // The button shows just an icon, so screen readers need a name for it. The -1 ends the list of
    // properties.
    gtk_accessible_update_property(GTK_ACCESSIBLE(add), GTK_ACCESSIBLE_PROPERTY_LABEL, "New Tab", -1);
    // A click on the button leaves the keyboard focus in the terminal.
    gtk_widget_set_focus_on_click(add, FALSE);
    g_signal_connect(add, "clicked", G_CALLBACK(onNewTabClicked), nullptr);
    gtk_box_append(GTK_BOX(row), add);

    application.menuButton = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(application.menuButton), "open-menu-symbolic");
    gtk_widget_set_tooltip_text(application.menuButton, "Menu");
    gtk_accessible_update_property(GTK_ACCESSIBLE(application.menuButton), GTK_ACCESSIBLE_PROPERTY_LABEL, "Menu",
                                   -1);
    gtk_box_append(GTK_BOX(row), application.menuButton);
    // Fills the strip at once instead of leaving it empty until the first title refresh. It comes
    // after tabBox is set, which the strip is built into.
    rebuildTabStrip();
    return row;
}

// The chrome's colours come with the theme's style sheet; here the window takes the classes that sheet
// styles, and the themed title bar unless the native one was asked for.
void applyChromeClasses(App& application)
{
    // Theme colours would cover what a translucent window lets through.
    if (application.rasterContext.backgroundOpacity() < 1.0f) {
        applyTranslucentStyle(application.window);
        return;
    }
    int const index = configuredThemeIndex();
    // Without a usable theme the window keeps the toolkit's own look, including its title bar.
    if (index < 0 || !Themes::get(index))
        return;
    applyChromeTheme(index);
    gtk_widget_add_css_class(application.window, "halcyrune-themed-bg");
    gtk_widget_add_css_class(application.paneArea, "halcyrune-themed-bg");
    Preferences::Values const& values = Preferences::values();
    if (values.appearanceTitlebarStyle == Preferences::TitlebarStyle::Native)
        return;
    // GTK expects a custom title bar before the window is realized, so this has to happen before
    // onActivate presents the window.
    GtkWidget* const header = gtk_header_bar_new();
    gtk_widget_add_css_class(header, "halcyrune-titlebar");
    gtk_window_set_titlebar(GTK_WINDOW(application.window), header);
}

void buildWindow(App& application, LinuxPane& pane)
{
    application.window = gtk_application_window_new(application.application);
    gtk_window_set_title(GTK_WINDOW(application.window), defaultWindowTitle);
    attachPaneControllers(pane);
    application.activePicture = pane.picture;

    application.paneArea = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_hexpand(application.paneArea, TRUE);
    gtk_widget_set_vexpand(application.paneArea, TRUE);
    gtk_box_append(GTK_BOX(application.paneArea), pane.picture);
    // The raster context measures cells in device pixels and size requests are logical, hence the
    // division. A 17-pixel cell at scale 2 is 8.5 units, so 81 columns come to 688.5, and adding
    // 0.5 before the cast rounds that to 689.
    int const scale = std::max(application.deviceScale, 1);
    double const cellWidth = application.rasterContext.cellWidth() / static_cast<double>(scale);
    double const cellHeight = application.rasterContext.cellHeight() / static_cast<double>(scale);
    gtk_widget_set_size_request(pane.picture, static_cast<int>(pane.columns * cellWidth + 0.5),
                                static_cast<int>(pane.rows * cellHeight + 0.5));

    // Connected before the window is presented; otherwise the first map and realize would pass
    // unnoticed.
    g_signal_connect(application.window, "map", G_CALLBACK(onWindowMappedRelaxSize), pane.picture);
    g_signal_connect(application.window, "realize", G_CALLBACK(onWindowRealized), nullptr);
    g_signal_connect(application.window, "destroy", G_CALLBACK(onWindowDestroyed), nullptr);
    connectDisplaySettings(application.window);

    GtkWidget* const tabRow = buildTabStripRow(application);
    GtkWidget* const overlay = gtk_overlay_new();
    gtk_widget_set_hexpand(overlay, TRUE);
    gtk_widget_set_vexpand(overlay, TRUE);
    gtk_overlay_set_child(GTK_OVERLAY(overlay), application.paneArea);
    application.accessibleTerminal = Accessibility::createTerminal();
    gtk_widget_set_hexpand(application.accessibleTerminal, TRUE);
    gtk_widget_set_vexpand(application.accessibleTerminal, TRUE);
    // Overlay children stack in the order they are added: the accessible terminal lies over the
    // panes, then the progress bars, with the link banner on top.
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), application.accessibleTerminal);
    publishAccessibleTerminal();
    application.progressArea = buildProgressArea();
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), application.progressArea);
    application.linkBanner = buildLinkBanner();
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), application.linkBanner);

    GtkWidget* const content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(content), buildSearchBar(application));
    gtk_box_append(GTK_BOX(content), tabRow);
    gtk_box_append(GTK_BOX(content), overlay);
    gtk_box_append(GTK_BOX(content), makeConfigurationBar());
    gtk_window_set_child(GTK_WINDOW(application.window), content);
    // Comes after window and paneArea are set, since both are given style classes.
    applyChromeClasses(application);

    GtkGesture* const secondary = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(secondary), GDK_BUTTON_SECONDARY);
    g_signal_connect(secondary, "pressed", G_CALLBACK(onSecondaryPress), nullptr);
    // The window takes ownership of the gesture, so it is not released here. It runs in GTK's
    // default bubble phase, after the widgets under the pointer have had their turn at the press.
    gtk_widget_add_controller(application.window, GTK_EVENT_CONTROLLER(secondary));
}

// Applies config.toml so that the listeners (the configuration bar among them) hear of it. The live
// store read the file at its first use and printed what it refused or why it could not be read; the
// same text is applied again without printing that a second time.
void applyStoredConfiguration()
{
    std::string const& firstRead = Preferences::liveDocument();
    Preferences::ConfigFileRead const stored
        = Preferences::readConfigurationFile(Preferences::filePath().value_or(std::string {}));
    // An unchanged file is applied quietly from the text just read. A file edited since the first
    // read, or one that is missing, takes the other path. One that exists but can't be read
    // matches neither branch, and the settings in force stay.
    if (stored.text && *stored.text == firstRead)
        Preferences::configure(*stored.text, Preferences::ParseMode::ApplyReadable);
    else if (stored.text || stored.missing)
        Preferences::configureFromStoredDocument(Preferences::ParseMode::ApplyReadable);
}

} // namespace

void onActivate(GtkApplication* application, void*)
{
    App& state = app();
    // One window per process: a later activation (a second launch handed over by the desktop) shows it.
    if (state.window) {
        gtk_window_present(GTK_WINDOW(state.window));
        return;
    }
    // Set by the first activation and not cleared when the window is destroyed or the shell fails
    // to start, so the setup below runs at most once per process.
    if (state.application)
        return;
    state.application = application;
    releaseToolkitOpenGLHold();
    readToolkitResolution(state);
    readToolkitCaretSettings();
    // Started before the file is read again below, so an edit can't slip in between that read and
    // the start of watching.
    startConfigurationWatcher(state.configurationWatcher);
    applyStoredConfiguration();
    installSearchNormalization(Preferences::values());
    state.renderConfiguration = Preferences::Effective::renderConfiguration(Preferences::values());
    // Earlier custom themes are cleared before the configured ones are registered. Both must come
    // before applyFirstTheme and buildWindow, which look up the configured theme by index.
    Themes::clearCustom();
    Themes::registerThemesFromValues(Preferences::values());
    installWindowHooks(state);
    loadKeyBindings(state);
    setupFonts();

    // Before the shell starts: its first output may already ask to read the clipboard, and a read
    // asked with no handler is refused. The read itself runs from the main loop, after activation.
    Clipboard::setReadRequestHandler(requestClipboardReadFromGTK);
    // On failure no window is built and no timers start; the settings and hooks installed so far
    // stay.
    if (!launchShell()) {
        PAL::logLine(stderr, "halcyrune-linux: failed to launch shell");
        return;
    }
    applyFirstTheme(state);
    refreshLinkBanner();
    LinuxPane* const pane = activePane();
    if (!pane)
        return;
    preferCairoOverSoftwareGL(gdk_display_get_default());
    // The window is shown without the graphics device, whose opening (the driver's loading is most of
    // start-up) begins once the processor's first frame is shown; it takes over when its device is up.
    buildWindow(state, *pane);
    installKeyboardControllers(state);
    // Follows buildWindow because some of these hooks use their widgets unchecked.
    installViewHooks(state);
    installLoopHooks(state);
    state.rendererAfterFirstFrame = true;
    requestRepaint(0);
    // Neither timer's id is kept and both callbacks ask to continue, so they go on ticking after
    // the window is gone and must cope with null widgets.
    g_timeout_add(titleRefreshMilliseconds, onTitleRefresh, nullptr);
    g_timeout_add(1000, onInspectorRefresh, nullptr);
    installUpdateMenu(state);
    updateWindowTitle();
    // Presented last, because showing the window fires the realize and map handlers, which should
    // find the hooks, menu and title in place.
    gtk_window_present(GTK_WINDOW(state.window));
}

} // namespace Halcyrune::Linux
