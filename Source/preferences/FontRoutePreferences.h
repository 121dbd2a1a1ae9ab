#pragma once

// The routing preferences of the font fallback router: which family serves a code-point range, a script
// and language, symbols, emoji and Han. The records are plain views into text owned by
// `Preferences::FontRoutePreferences`; the router in the rendering layer reads them without allocating.

#include "preferences/Values.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::Rendering::FontMetrics {

// How a fallback face is sized against the primary face.
enum class FallbackSizing : std::uint8_t {
    inventoryDefault = 0,
    matchPrimary = 1, // scaled so that its x-height (else cap height, else line height) matches
    natural = 2, // kept at the pixel size
};

} // namespace Halcyrune::Rendering::FontMetrics

namespace Halcyrune::Rendering::Font {

// A code-point range served by a family; textOnly rules give way to emoji presentation.
struct RangeMap {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::string_view family;
    FontMetrics::FallbackSizing sizing = FontMetrics::FallbackSizing::inventoryDefault;
    bool textOnly = false;
};

// A family for a script class, for one language or (empty or "*") any.
struct LanguageFallback {
    std::uint8_t scriptClass = 0;
    std::string_view language;
    std::string_view family;
};

// The rules appended after the user's range maps.
inline constexpr std::array<RangeMap, 3> defaultRangeMaps {{
    {0x23E9, 0x23FA, "Monaspace Neon", FontMetrics::FallbackSizing::inventoryDefault, true},
    {0x25A0, 0x25FF, "Monaspace Neon", FontMetrics::FallbackSizing::inventoryDefault, true},
    {0x2B12, 0x2B2F, "Monaspace Neon", FontMetrics::FallbackSizing::inventoryDefault, true},
}};

// What the router reads; valid while the `FontRoutePreferences` it came from lives unchanged.
struct FontFallbackPreferences {
    std::span<const RangeMap> rangeMaps;
    std::span<const LanguageFallback> languageFallbacks;
    std::string_view cjkFamily;
    std::string_view symbolFamily;
    std::string_view emojiFamily;
    std::uint32_t fingerprint = 1; // never 0
};

// The script class a word of [[font.language_fallbacks]] names; 18 for "other" and any unknown word.
std::uint8_t scriptClassOfWord(std::string_view word);

} // namespace Halcyrune::Rendering::Font

namespace Halcyrune::Preferences {

// The owning form of the routing preferences. The routes view `languages` and `families`, which are
// reserved to their final size before the first text goes in: the record moves but is never copied.
struct FontRoutePreferences {
    std::string cjkFamily;
    std::string symbolFamily;
    std::string emojiFamily;
    std::vector<std::string> languages;
    std::vector<std::string> families;
    std::vector<Rendering::Font::LanguageFallback> scriptRoutes;
    std::vector<Rendering::Font::RangeMap> rangeRoutes;
    bool matchFallbackSize = true;
    std::uint32_t fingerprint = 1;

    FontRoutePreferences() = default;
    FontRoutePreferences(FontRoutePreferences&&) = default;
    FontRoutePreferences& operator=(FontRoutePreferences&&) = default;
    FontRoutePreferences(const FontRoutePreferences&) = delete;
    FontRoutePreferences& operator=(const FontRoutePreferences&) = delete;

    Rendering::Font::FontFallbackPreferences view() const;
};

FontRoutePreferences buildFontRoutePreferences(Values const& values);

} // namespace Halcyrune::Preferences
