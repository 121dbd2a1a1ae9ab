#pragma once

// The window's chrome in the colours of the terminal's theme: a style sheet for the window's
// background, the header bar and the tab strip, made from the theme's background and foreground.

#include <optional>
#include <string>

#include "preferences/Themes.h"

namespace Halcyrune::Linux {

// The style sheet's priority on the display: above the toolkit's theme (and its settings, 400) so that
// the themed header bar wins, below the user's own style sheet (800).
inline constexpr int chromeThemePriority = 600;

// The style sheet for a background and a foreground colour; alpha is not part of it.
std::string chromeThemeStyleSheet(Themes::ThemeColor background, Themes::ThemeColor foreground);

// The style sheet of a theme (built-in themes first, then the user's); none for an index that names no
// theme, and none while the window is translucent (a background opacity below 1), which keeps its
// transparent style.
std::optional<std::string> chromeThemeStyleSheetFor(int themeIndex, float backgroundOpacity);

// Installs the theme's style sheet through the window's hook, replacing the one installed before;
// nothing when `chromeThemeStyleSheetFor` gives none or there is no window.
void applyChromeTheme(int themeIndex);

// The theme the configuration names, else "Noir", else the first one; -1 when there is none.
int configuredThemeIndex();

} // namespace Halcyrune::Linux
