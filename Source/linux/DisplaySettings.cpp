/*
 * Keeps the App's device scale, font resolution and caret settings in step with GTK and makes the
 * panes follow. connectDisplaySettings hooks the handlers to one window and its GtkSettings. The
 * scale and caret handlers read the current values afresh rather than from the notification, store
 * them in the App, and request a repaint when they act. Scale and resolution share one handler,
 * since either changes the pixel size of the glyphs. The handlers find their state through app(),
 * so none of them uses its user pointer.
 */
#include "linux/DisplaySettings.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "linux/App.h"
#include "linux/Fonts.h"
#include "linux/PaneGeometry.h"
#include "linux/Window.h"
#include "platform/Log.h"

namespace Halcyrune::Linux {

namespace {

constexpr std::string_view caretSettingPrefix = "gtk-cursor-";

// Zero and negative values become 0 and the rest pass unchanged: -5 gives 0, 1 gives 1.
int storedBlinkValue(int value)
{
    return value < 1 ? 0 : value;
}

} // namespace

double toolkitResolution()
{
    GtkSettings* const settings = gtk_settings_get_default();
    if (!settings)
        return 96.0;
    // Stays at -1 if the property is not written, which falls back to 96. The setting counts in
    // 1024ths: 98304 gives 96.0 and 147456 gives 144.0.
    int xftDpi = -1;
    g_object_get(settings, "gtk-xft-dpi", &xftDpi, nullptr);
    return xftDpi > 0 ? xftDpi / 1024.0 : 96.0;
}

void readToolkitCaretSettings()
{
    GtkSettings* const settings = gtk_settings_get_default();
    if (!settings)
        return;
    double aspectRatio = 0;
    gboolean blink = TRUE;
    int blinkTime = 0;
    int blinkTimeout = 0;
    g_object_get(settings, "gtk-cursor-aspect-ratio", &aspectRatio, "gtk-cursor-blink", &blink,
                 "gtk-cursor-blink-time", &blinkTime, "gtk-cursor-blink-timeout", &blinkTimeout, nullptr);
    App& application = app();
    application.rasterContext.setToolkitCaretAspectRatio(aspectRatio);
    application.caretBlink = blink;
    application.caretBlinkTime = storedBlinkValue(blinkTime);
    application.caretBlinkTimeout = storedBlinkValue(blinkTimeout);
}

bool isCaretSetting(std::string_view property)
{
    // The size test shuts out the bare prefix. A caret name this App does not store also passes,
    // which costs no more than a reread.
    return property.size() > caretSettingPrefix.size() && property.starts_with(caretSettingPrefix);
}

std::string displayScaleLine(int scale, int pixelSize, double cellWidth, double cellHeight)
{
    // Adding 0.5 before the cut rounds positive sizes to the nearest pixel: 8.4 prints as 8, 8.5
    // as 9.
    return fmt::format("halcyrune-linux: display scale = {}x → rasterizing at {}px (device cell {}x{})", scale,
                       pixelSize, static_cast<int>(cellWidth + 0.5), static_cast<int>(cellHeight + 0.5));
}

void onScaleFactorChanged(GObject*, GParamSpec*, void*)
{
    App& application = app();
    int const scale = application.window ? gtk_widget_get_scale_factor(application.window) : 1;
    double const resolution = toolkitResolution();
    // A notification can arrive with both values as they were; returning here spares the glyphs a
    // needless rebuild.
    if (scale < 1 || (scale == application.deviceScale && resolution == application.dpi))
        return;
    // Stored before the rebuild, because the pixel size below is worked out from these two fields.
    application.deviceScale = scale;
    application.dpi = resolution;
    application.rasterContext.setDeviceScale(scale);
    if (application.fontsReady) {
        rebuildFontsFromPreferences();
        Rendering::CellMetrics const cell = currentRasterizer().cellMetrics();
        int const pixelSize = fontPixelSize(application.fontSize, fontScale(application.deviceScale, application.dpi));
        PAL::logLine(stdout, "{}", displayScaleLine(scale, pixelSize, cell.cellWidth, cell.cellHeight));
        // Standard output may be a file or a pipe; the line is wanted while the window still runs.
        std::fflush(stdout);
    }
    // Runs even while the fonts are not ready, and after the rebuild when they are.
    for (std::unique_ptr<LinuxPane> const& pane : application.panes)
        publishPanePixelGeometry(*pane);
    requestRepaint(repaintForContent);
}

void onFontconfigTimestampChanged(GObject*, GParamSpec*, void*)
{
    // The grid's rasterizer keeps the faces it opened; rich text is measured again with the fonts now
    // installed (once for every pane: all are let go first), and the panes are drawn again.
    for (std::unique_ptr<LinuxPane> const& pane : app().panes)
        pane->richText.invalidateFonts();
    for (std::unique_ptr<LinuxPane> const& pane : app().panes)
        publishPaneTypography(*pane);
    requestRepaint(repaintForContent);
}

void onToolkitSettingNotify(GObject*, GParamSpec* property, void*)
{
    if (!property || !isCaretSetting(g_param_spec_get_name(property)))
        return;
    readToolkitCaretSettings();
    requestRepaint(repaintForContent);
}

void connectDisplaySettings(GtkWidget* window)
{
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(onScaleFactorChanged), nullptr);
    GtkSettings* const settings = gtk_widget_get_settings(window);
    if (!settings)
        return;
    // The settings object can outlive the window, so these handlers are tied to it and GLib drops
    // them when it goes.
    g_signal_connect_object(settings, "notify::gtk-xft-dpi", G_CALLBACK(onScaleFactorChanged), window,
                            GConnectFlags(0));
    g_signal_connect_object(settings, "notify::gtk-fontconfig-timestamp", G_CALLBACK(onFontconfigTimestampChanged),
                            window, GConnectFlags(0));
    g_signal_connect_object(settings, "notify", G_CALLBACK(onToolkitSettingNotify), window, GConnectFlags(0));
}

} // namespace Halcyrune::Linux
