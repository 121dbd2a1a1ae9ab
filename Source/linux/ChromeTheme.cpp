/*
 * Turns a theme's background and foreground colours into GTK CSS for the window's chrome.
 * `applyChromeTheme` asks `chromeThemeStyleSheetFor` for the sheet, which gives none for an
 * unknown theme or a translucent window, and passes a sheet it gets to the window's hook.
 * `configuredThemeIndex` stands apart: it picks a theme index from the live preferences.
 */
#include "linux/ChromeTheme.h"

#include <array>
#include <cstdio>

#include "linux/App.h"
#include "preferences/LiveStore.h"

namespace Halcyrune::Linux {

namespace {

// Six colours in order: background, foreground, background, background, foreground, foreground.
constexpr char styleSheetFormat[]
    = "@define-color halcyrune_background #%02x%02x%02x;"
      "@define-color halcyrune_foreground #%02x%02x%02x;"
      ".halcyrune-themed-bg { background-color: #%02x%02x%02x; } "
      "headerbar.halcyrune-titlebar { background: #%02x%02x%02x; color: #%02x%02x%02x; box-shadow: none; "
      "border: none; } "
      "headerbar.halcyrune-titlebar button { color: #%02x%02x%02x; } "
      ".halcyrune-tabs { background: @halcyrune_background; color: @halcyrune_foreground; padding: 4px 8px; "
      "border-bottom: 1px solid alpha(@halcyrune_foreground, 0.12); } "
      ".halcyrune-tabs button { background: transparent; color: inherit; box-shadow: none; "
      "border: 1px solid transparent; border-radius: 6px; padding: 4px 10px; min-height: 26px; } "
      ".halcyrune-tabs button:hover { background: alpha(@halcyrune_foreground, 0.08); } "
      ".halcyrune-tabs button:checked { background: alpha(@halcyrune_foreground, 0.12); "
      "border-bottom-color: @halcyrune_foreground; } "
      ".halcyrune-tabs button:focus-visible { outline: 2px solid @halcyrune_foreground; outline-offset: -2px; } "
      ".halcyrune-tabs popover contents { background: @halcyrune_background; color: @halcyrune_foreground; }";

} // namespace

std::string chromeThemeStyleSheet(Themes::ThemeColor background, Themes::ThemeColor foreground)
{
    Themes::ThemeColor const& b = background;
    Themes::ThemeColor const& f = foreground;
    // `snprintf` returns the length the full text needs, and the string is built from that length,
    // so the filled-in format must stay below 2048 characters. Each `%02x` shrinks from four
    // characters to two, so a format that fits gives a result that fits.
    std::array<char, 2048> buffer {};
    int const length = std::snprintf(buffer.data(), buffer.size(), styleSheetFormat, b.red, b.green, b.blue,
        f.red, f.green, f.blue, b.red, b.green, b.blue, b.red, b.green, b.blue, f.red, f.green, f.blue, f.red,
        f.green, f.blue);
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::optional<std::string> chromeThemeStyleSheetFor(int themeIndex, float backgroundOpacity)
{
    Themes::Theme const* const theme = Themes::get(themeIndex);
    if (!theme || backgroundOpacity < 1.0f)
        return std::nullopt;
    return chromeThemeStyleSheet(theme->background, theme->foreground);
}

void applyChromeTheme(int themeIndex)
{
    App& application = app();
    if (!application.hooks.installChromeStyleSheet)
        return;
    std::optional<std::string> const sheet
        = chromeThemeStyleSheetFor(themeIndex, application.rasterContext.backgroundOpacity());
    // Without a sheet the hook is not called, so one installed earlier stays on the display.
    if (sheet)
        application.hooks.installChromeStyleSheet(*sheet);
}

int configuredThemeIndex()
{
    Preferences::Values const& values = Preferences::values();
    // An empty name counts as unset.
    if (values.appearanceTheme && !values.appearanceTheme->empty()) {
        int const index = Themes::indexForName(values.appearanceTheme->c_str());
        if (index >= 0 && index < Themes::count())
            return index;
    }
    // Also reached when the configured name matches no theme: a misspelt name gives "Noir" if
    // there is one, else index 0, else -1.
    if (int const noir = Themes::indexForName("Noir"); noir >= 0)
        return noir;
    return Themes::count() > 0 ? 0 : -1;
}

} // namespace Halcyrune::Linux
