#include "runtime/TerminalSession.h"

#include "preferences/Themes.h"
#include "vt/Terminal.h"

// The colours of a pane's status elements follow the theme the pane shows. Programs may change the
// palette at any time, so which theme that is gets worked out again whenever the palette, the theme
// registry or the colour-vision adaptation changed, and is cached otherwise.

namespace Halcyrune::Runtime {

namespace {

constexpr int statusColorCount = 7;
constexpr int midpointSlot = 5;
// The ANSI colour each status element falls back on; the midpoint slot has none.
constexpr int ansiSource[statusColorCount] = {1, 3, 5, 2, 4, -1, 4};

constexpr std::uint32_t packed(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha = 255)
{
    return std::uint32_t {red} | std::uint32_t {green} << 8 | std::uint32_t {blue} << 16 | std::uint32_t {alpha} << 24;
}

constexpr std::uint8_t midpoint(std::uint8_t a, std::uint8_t b)
{
    return static_cast<std::uint8_t>((a + b + 1) / 2);
}

constexpr std::uint8_t rounded(std::uint16_t channel)
{
    return static_cast<std::uint8_t>((channel * 255u + 32768u) / 65535u);
}

constexpr std::uint8_t highByte(std::uint16_t channel)
{
    return static_cast<std::uint8_t>(channel >> 8);
}

std::uint32_t themePacked(const Themes::ThemeColor& color, std::uint8_t alpha = 255)
{
    return packed(color.red, color.green, color.blue, alpha);
}

std::uint32_t themeMidpoint(const Themes::ThemeColor& a, const Themes::ThemeColor& b)
{
    return packed(midpoint(a.red, b.red), midpoint(a.green, b.green), midpoint(a.blue, b.blue));
}

const std::optional<Themes::ThemeColor>& statusColorOf(const Themes::Theme& theme, int slot)
{
    const std::optional<Themes::ThemeColor>* slots[statusColorCount] = {
        &theme.statusFailed,
        &theme.statusBlocked,
        &theme.statusAttention,
        &theme.statusDone,
        &theme.statusWorking,
        &theme.statusNeutral,
        &theme.statusProgress,
    };
    return *slots[slot];
}

TerminalSession::StatusColors fromTheme(const Themes::Theme& theme)
{
    TerminalSession::StatusColors result;
    for (int slot = 0; slot < statusColorCount; ++slot) {
        if (const auto& own = statusColorOf(theme, slot)) {
            // The theme's own status colour is used as stored, alpha included.
            result.colors[slot] = themePacked(*own, own->alpha);
            result.overridden |= static_cast<std::uint8_t>(1u << slot);
        } else if (slot == midpointSlot) {
            result.colors[slot] = themeMidpoint(theme.foreground, theme.background);
        } else {
            // An ANSI colour's alpha byte is its palette tag, not an opacity.
            result.colors[slot] = themePacked(theme.ansi[ansiSource[slot]]);
        }
    }
    return result;
}

// With narrow the 16-bit to 8-bit conversion of the ANSI colours.
template <typename Narrow> TerminalSession::StatusColors fromPalette(const TermPalette& palette, Narrow narrow)
{
    TerminalSession::StatusColors result;
    for (int slot = 0; slot < statusColorCount; ++slot) {
        if (slot == midpointSlot) {
            const PaletteRGB& a = palette.defaultForeground;
            const PaletteRGB& b = palette.defaultBackground;
            result.colors[slot] = packed(midpoint(rounded(a.red), rounded(b.red)),
                midpoint(rounded(a.green), rounded(b.green)), midpoint(rounded(a.blue), rounded(b.blue)));
        } else {
            const PaletteRGB& color = palette.colors[ansiSource[slot]];
            result.colors[slot] = packed(narrow(color.red), narrow(color.green), narrow(color.blue));
        }
    }
    return result;
}

bool sameAdaptation(const Accessibility::PaletteAdaptation& a, const Accessibility::PaletteAdaptation& b)
{
    return a.mode == b.mode && a.amount == b.amount;
}

} // namespace

// The status colours of a pane without a terminal: those of the default palette.
const TerminalSession::StatusColors& defaultStatusColorSlots()
{
    static const TerminalSession::StatusColors slots = [] {
        TermPalette palette;
        palette.seedDefaults();
        return fromPalette(palette, rounded);
    }();
    return slots;
}

int TerminalSession::findShownTheme(
    const TermPalette& palette, const Accessibility::PaletteAdaptation& adaptation) const
{
    // Each candidate as a fresh terminal showing it would hold it.
    const auto shows = [&](int index) {
        const Themes::Theme* theme = Themes::get(index);
        if (!theme)
            return false;
        TermPalette candidate;
        candidate.seedDefaults();
        Themes::applyToTermPalette(*theme, candidate);
        Accessibility::adaptPalette(candidate, adaptation);
        return candidate == palette;
    };
    // The theme the pane was made with is the likely answer.
    const int preferred = m_themeName.empty() ? -1 : Themes::indexForName(m_themeName.c_str());
    if (preferred >= 0 && shows(preferred))
        return preferred;
    const int total = Themes::count();
    for (int index = 0; index < total; ++index)
        if (index != preferred && shows(index))
            return index;
    return -1;
}

TerminalSession::StatusColors TerminalSession::statusColors()
{
    int themeIndex = -1;
    {
        StatusColorCache& cache = m_statusCache;
        std::lock_guard cacheLock(cache.mutex);
        const Accessibility::PaletteAdaptation adaptation = Accessibility::paletteAdaptation();
        const int customCount = Themes::customCount();
        const std::uint64_t themeGeneration = Themes::generation();
        const bool sameSettings = cache.statusCacheValid && cache.cachedCustomThemeCount == customCount
            && cache.cachedThemeGeneration == themeGeneration && sameAdaptation(cache.cachedAdaptation, adaptation);

        if (sameSettings && m_runtime->readSnapshot().paletteGeneration == cache.cachedPaletteGeneration) {
            themeIndex = cache.cachedThemeIndex;
        } else {
            TermPalette palette;
            std::uint64_t paletteGeneration = 0;
            bool hasTerminal = false;
            {
                ModelReadScope hold(*this);
                if (const Terminal* t = terminal()) {
                    palette = t->palette;
                    paletteGeneration = t->paletteGeneration;
                    hasTerminal = true;
                }
            }
            if (hasTerminal) {
                if (!sameSettings || !(palette == cache.cachedPalette)) {
                    cache.cachedPalette = palette;
                    cache.cachedCustomThemeCount = customCount;
                    cache.cachedThemeGeneration = themeGeneration;
                    cache.cachedAdaptation = adaptation;
                    cache.statusCacheValid = true;
                    cache.cachedThemeIndex = findShownTheme(palette, adaptation);
                }
                cache.cachedPaletteGeneration = paletteGeneration;
                themeIndex = cache.cachedThemeIndex;
            }
        }
    }
    if (const Themes::Theme* theme = themeIndex >= 0 ? Themes::get(themeIndex) : nullptr)
        return fromTheme(*theme);

    ModelReadScope hold(*this);
    if (const Terminal* t = terminal())
        return fromPalette(t->palette, highByte);
    return defaultStatusColorSlots();
}

} // namespace Halcyrune::Runtime
