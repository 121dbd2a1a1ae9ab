#pragma once

// Colour themes: the built-in ones, read once from a config.toml text, and the user's own from the
// configuration's [[themes]] entries; addressed by index, built-in themes first.

#include "preferences/ChromeStyle.h"
#include "preferences/Values.h"
#include "vt/TermPalette.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace Halcyrune {

struct Terminal;

namespace Preferences {

// The desktop's appearance: 1 dark, anything else light.
using ColorScheme = std::int32_t;

} // namespace Preferences

namespace Themes {

struct ThemeColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;

    friend constexpr bool operator==(const ThemeColor&, const ThemeColor&) = default;
};

struct Theme {
    const char* name = nullptr; // into the built-in names or the custom registry's own copy
    ThemeColor ansi[16];
    ThemeColor foreground;
    ThemeColor background;
    ThemeColor cursor;
    bool isDark = false;
    std::optional<double> backgroundOpacity;
    std::optional<double> defaultBackgroundOpacity;
    std::optional<double> blurRadius;
    std::optional<bool> textVibrancy;
    std::optional<bool> textContrast;
    std::optional<bool> backgroundVibrancy;
    bool systemColors = false;
    std::int32_t terminalMarks = 0; // 0 palette, 1 primary, 2 secondary, 3 tertiary
    std::optional<ThemeColor> statusFailed;
    std::optional<ThemeColor> statusBlocked;
    std::optional<ThemeColor> statusAttention;
    std::optional<ThemeColor> statusDone;
    std::optional<ThemeColor> statusWorking;
    std::optional<ThemeColor> statusNeutral;
    std::optional<ThemeColor> statusProgress;
};

// The built-in themes as config.toml text.
extern const char* const builtinThemesTOML;
extern const std::size_t builtinThemesTOMLLength;

int builtInCount();
const Theme* builtInGet(int index);
int customCount();
int count();
// Null for an index that names no theme.
const Theme* get(int index);
Theme* customGetInternal(int index);
// Exact name first, then ASCII case aside; -1 when none matches or the name is null.
int indexForName(const char* name);
// "Noir" for a dark desktop, "Noir Clair" otherwise.
int curatedDefaultIndex(Preferences::ColorScheme scheme);
// Advanced by every registration and every clearing.
std::uint64_t generation();
// Appends a custom theme; its index.
int registerCustom(const Theme& theme);
void clearCustom();
// The entry's colours, with what it leaves out from the base (or black, white when none). The name
// is left null for the caller.
Theme themeFromValues(const Preferences::ThemeEntry& entry, const Theme* base);
// The configuration's named [[themes]] entries become the custom themes, inheriting from theme 0.
void registerThemesFromValues(const Preferences::Values& values);

// The theme's 16 colours with their tags, and its default colours, 8-bit values widened.
void applyToTermPalette(const Theme& theme, TermPalette& palette);
// The theme, adapted for colour vision, with the standard colours 16-255, becomes the terminal's live
// and base palette; false, touching nothing, when the index names no theme.
bool applyThemeToTerminal(Terminal& terminal, int index);
// A terminal without a theme keeps its own colours, adapted for colour vision as a theme's would be.
void adaptOwnPalette(Terminal& terminal);
// The chrome colours that read well over a palette's background.
Rendering::ChromeStyle resolveChromeStyle(const TermPalette& palette);

} // namespace Themes
} // namespace Halcyrune
