/*
 * Keeps the built-in and the custom themes behind one index: built-ins come first, and custom
 * themes follow in the order they were registered. The built-ins are parsed once, on first use,
 * and do not change afterwards. Custom themes live in a process-wide registry that
 * registerThemesFromValues empties and refills from the configuration, with a generation counter
 * that rises at each registration and clearing. Both kinds are made by themeFromValues, which
 * leaves the name to its caller because a theme only points at its name.
 */
#include "preferences/Themes.h"

#include "preferences/Reader.h"

#include <deque>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::Themes {

namespace {

// The two vectors run in parallel, and themes[i].name points into names[i]. Moving the table keeps
// those pointers good; copying it would leave the copy pointing at the original's strings.
struct BuiltinTable {
    std::vector<std::string> names;
    std::vector<Theme> themes;
};

// Owns the characters that theme.name points at. A short string may be stored inside the object
// itself, so moving an entry can change that address.
struct CustomEntry {
    std::string name;
    Theme theme;
};

struct CustomRegistry {
    std::deque<CustomEntry> entries; // entries stay in place while others are added
    std::uint64_t generation = 0;
};

const BuiltinTable& builtins()
{
    // A function-local static, so the parse runs once, on the first call, even if several threads
    // arrive together.
    static const BuiltinTable table = [] {
        BuiltinTable built;
        Preferences::Values values;
        std::istringstream text(std::string(builtinThemesTOML, builtinThemesTOMLLength));
        (void)Preferences::parse(text, values, Preferences::ParseMode::ApplyReadable);
        // Collects the usable entries first, so that the space to reserve is known and nameless
        // entries take no index.
        std::vector<const Preferences::ThemeEntry*> named;
        for (const Preferences::ThemeEntry& entry : values.themes)
            if (!entry.name.empty())
                named.push_back(&entry);
        built.names.reserve(named.size());
        built.themes.reserve(named.size());
        // All names are stored before the first c_str() is taken, since a vector that grew later
        // could move the strings and leave earlier themes with stale names.
        for (const Preferences::ThemeEntry* entry : named)
            built.names.push_back(entry->name);
        for (std::size_t i = 0; i < named.size(); ++i) {
            // Without a base, a colour missing from a built-in entry falls back to black or white.
            Theme theme = themeFromValues(*named[i], nullptr);
            theme.name = built.names[i].c_str();
            built.themes.push_back(theme);
        }
        return built;
    }();
    return table;
}

CustomRegistry& registry()
{
    static CustomRegistry instance;
    return instance;
}

ThemeColor colorOf(const Preferences::ColorEntry& entry)
{
    return {entry.red, entry.green, entry.blue, entry.alpha};
}

// The entry's own colour wins, then the base theme's, then the fixed fallback.
ThemeColor chosen(const Preferences::ColorEntry& entry, const ThemeColor* base, ThemeColor fallback)
{
    if (entry.set)
        return colorOf(entry);
    return base ? *base : fallback;
}

// Status colours are not taken from the base theme; an unset one stays empty, so readers can tell
// it from a chosen colour.
std::optional<ThemeColor> optionalColor(const Preferences::ColorEntry& entry)
{
    return entry.set ? std::optional<ThemeColor>(colorOf(entry)) : std::nullopt;
}

// Changes only A to Z, independent of the locale; the bytes of a multi-byte UTF-8 character pass
// through unchanged.
char lowered(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowered(a[i]) != lowered(b[i]))
            return false;
    return true;
}

} // namespace

int builtInCount()
{
    return static_cast<int>(builtins().themes.size());
}

const Theme* builtInGet(int index)
{
    const auto& themes = builtins().themes;
    if (index < 0 || index >= static_cast<int>(themes.size()))
        return nullptr;
    return &themes[static_cast<std::size_t>(index)];
}

int customCount()
{
    return static_cast<int>(registry().entries.size());
}

int count()
{
    return builtInCount() + customCount();
}

// Takes an index that counts custom themes only. Changes made through the returned pointer do not
// raise the generation.
Theme* customGetInternal(int index)
{
    auto& entries = registry().entries;
    if (index < 0 || index >= static_cast<int>(entries.size()))
        return nullptr;
    return &entries[static_cast<std::size_t>(index)].theme;
}

// With 35 built-ins, index 34 is the last of them and index 37 is custom entry 2. An index outside
// both ranges gives null.
const Theme* get(int index)
{
    if (index < 0)
        return nullptr;
    if (index < builtInCount())
        return builtInGet(index);
    return customGetInternal(index - builtInCount());
}

int indexForName(const char* name)
{
    if (!name)
        return -1;
    const std::string_view wanted(name);
    const int total = count();
    // An exact match anywhere beats a match that differs in case. With a custom theme called
    // "nord", asking for "nord" finds it here, although the built-in "Nord" has a lower index. If
    // a custom theme has exactly a built-in's name, the built-in is found.
    for (int i = 0; i < total; ++i) {
        const Theme* theme = get(i);
        if (theme->name && wanted == theme->name)
            return i;
    }
    for (int i = 0; i < total; ++i) {
        const Theme* theme = get(i);
        if (theme->name && equalIgnoringCase(wanted, theme->name))
            return i;
    }
    return -1;
}

int curatedDefaultIndex(Preferences::ColorScheme scheme)
{
    return indexForName(scheme == 1 ? "Noir" : "Noir Clair");
}

std::uint64_t generation()
{
    return registry().generation;
}

// Copies the theme and its name, so the caller's string may go away afterwards; a null name is
// stored as an empty one. Returns the shared index, which for the first custom theme is the number
// of built-ins.
int registerCustom(const Theme& theme)
{
    CustomRegistry& custom = registry();
    custom.entries.push_back({theme.name ? theme.name : "", theme});
    // The stored theme still points at the caller's string at this point, so its name has to be
    // redirected to the entry's own copy.
    for (CustomEntry& entry : custom.entries)
        entry.theme.name = entry.name.c_str();
    ++custom.generation;
    return builtInCount() + customCount() - 1;
}

// Pointers to custom themes obtained earlier become invalid here, and their indexes may later
// stand for other themes. The generation rises even if the registry was already empty.
void clearCustom()
{
    registry().entries.clear();
    ++registry().generation;
}

// The base supplies only the ANSI, foreground, background and cursor colours; opacity, blur and
// the other settings come from the entry alone.
Theme themeFromValues(const Preferences::ThemeEntry& entry, const Theme* base)
{
    Theme theme;
    theme.backgroundOpacity = entry.backgroundOpacity;
    theme.defaultBackgroundOpacity = entry.defaultBackgroundOpacity;
    theme.blurRadius = entry.blurRadius;
    theme.textVibrancy = entry.textVibrancy;
    theme.textContrast = entry.textContrast;
    theme.backgroundVibrancy = entry.backgroundVibrancy;
    theme.systemColors = entry.systemColors;
    theme.terminalMarks = entry.terminalMarks;
    constexpr ThemeColor black {0, 0, 0, 255};
    constexpr ThemeColor white {255, 255, 255, 255};
    for (std::size_t i = 0; i < 16; ++i)
        theme.ansi[i] = chosen(entry.ansi[i], base ? &base->ansi[i] : nullptr, black);
    theme.foreground = chosen(entry.foreground, base ? &base->foreground : nullptr, white);
    theme.background = chosen(entry.background, base ? &base->background : nullptr, black);
    theme.cursor = chosen(entry.cursor, base ? &base->cursor : nullptr, white);
    const ThemeColor& b = theme.background;
    // Needs the resolved background, which may come from the base. Without an explicit setting the
    // limit is a weighted brightness of 128: #7f7f7f gives 1270000 and is dark, while #808080
    // gives 1280000 and is light.
    theme.isDark = entry.isDark.value_or(2126 * b.red + 7152 * b.green + 722 * b.blue < 1280000);
    theme.statusFailed = optionalColor(entry.statusFailed);
    theme.statusBlocked = optionalColor(entry.statusBlocked);
    theme.statusAttention = optionalColor(entry.statusAttention);
    theme.statusDone = optionalColor(entry.statusDone);
    theme.statusWorking = optionalColor(entry.statusWorking);
    theme.statusNeutral = optionalColor(entry.statusNeutral);
    theme.statusProgress = optionalColor(entry.statusProgress);
    return theme;
}

// Replaces the whole set of custom themes. With n named entries the generation rises by n + 1,
// once for the clearing and once for each registration.
void registerThemesFromValues(const Preferences::Values& values)
{
    clearCustom();
    // Points into the built-in table, which clearing the registry does not touch.
    const Theme* base = builtInGet(0);
    for (const Preferences::ThemeEntry& entry : values.themes) {
        if (entry.name.empty())
            continue;
        Theme theme = themeFromValues(entry, base);
        // Borrowed only until registerCustom copies it on the next line.
        theme.name = entry.name.c_str();
        registerCustom(theme);
    }
}

} // namespace Halcyrune::Themes
