#pragma once

// Fallback routing: which face draws a code point or cluster that the primary face lacks. A policy walks
// a fixed order of steps (the primary face, the negative cache, range maps, per-script rules, the symbol,
// math, Nerd Font and emoji families, per-language rules, the system cascade) over an inventory, and
// keeps what each step found in small most-recently-used caches.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "rendering/FontInventory.h"

namespace Halcyrune::Rendering::Font {

// 0 Latin (everything below U+0250), 1 Han, 2 kana, 3 Hangul, 4 Cyrillic, 5 Greek, 6 Arabic, 7 Hebrew,
// 8 Devanagari, 9 Bengali, 10 Gurmukhi, 11 Thai, 12 Lao, 13 Khmer, 14 Myanmar, 15 emoji, 16 symbols,
// box drawing and private use, 17 mathematics, 18 anything else.
using ScriptClass = std::uint8_t;
inline constexpr ScriptClass hanClass = 1;
inline constexpr ScriptClass emojiClass = 15;
inline constexpr ScriptClass symbolsClass = 16;

ScriptClass classifyScript(std::uint32_t codePoint);

bool isPrivateUse(std::uint32_t codePoint);

struct FontRequest {
    std::span<const std::uint32_t> codePoints;
    ScriptClass scriptClass = 0; // of the first code point
    Presentation presentation = Presentation::standard;
    FontStyle style = FontStyle::regular;
    std::uint8_t weight = 0;
    std::uint8_t hint = 0; // copied into the route; 1 sets the hinted flag
    std::string_view language;
    std::uint32_t requestFingerprint = 0;

    std::uint32_t firstCodePoint() const { return codePoints.empty() ? 0 : codePoints.front(); }
    bool emojiWanted() const
    {
        return presentation == Presentation::emoji
            || (presentation == Presentation::standard && scriptClass == emojiClass);
    }
    // Whether the text needs shaping to be tested: a cluster, or a code point of a shaping script or
    // of emoji sequences.
    bool needsShaping() const;
};

enum class FontSource : std::uint8_t {
    primary = 0,
    rangeMap = 1,
    hanFamily = 2,
    hanCascade = 3,
    symbol = 4,
    emoji = 5,
    languageRule = 6,
    nativeCascade = 8,
    none = 9,
};

namespace RouteFlag {
inline constexpr std::uint16_t routed = 0x0001;
inline constexpr std::uint16_t hinted = 0x0002;
inline constexpr std::uint16_t emoji = 0x0004;
inline constexpr std::uint16_t symbol = 0x0020;
inline constexpr std::uint16_t shaping = 0x0080;
inline constexpr std::uint16_t noFace = 0x0100;
} // namespace RouteFlag

struct FontRoute {
    FontSource source = FontSource::none;
    FontHandle handle;
    std::uint32_t glyph = 0;
    std::uint16_t flags = 0;
    ScriptClass scriptClass = 0;
    std::uint8_t hint = 0;

    bool found() const { return source != FontSource::none; }
};

struct FontFallbackCacheKey {
    FontHandle primary;
    std::uint32_t fingerprint = 0;
    std::uint32_t requestFingerprint = 0;
    std::uint32_t primaryGeneration = 0;
    std::uint32_t languageHash = 0;
    std::uint32_t familyHash = 0;
    std::uint32_t codePoint = 0;
    ScriptClass scriptClass = 0;
    Presentation presentation = Presentation::standard;
    FontStyle style = FontStyle::regular;
    std::uint8_t weight = 0;
    FontSource source = FontSource::none;
    FontMetrics::FallbackSizing sizing = FontMetrics::FallbackSizing::inventoryDefault;

    friend bool operator==(const FontFallbackCacheKey&, const FontFallbackCacheKey&) = default;
};

struct FontFallbackCacheEntry {
    FontFallbackCacheKey key;
    FontHandle handle;
    FontSource source = FontSource::none;
};

// Entries from the most recently used (front) to the least; a capacity of 0 stores nothing.
class FontFallbackCache {
public:
    explicit FontFallbackCache(std::size_t capacity);

    // Copies a matching entry out and moves it to the front.
    bool lookup(const FontFallbackCacheKey& key, FontFallbackCacheEntry& entry);
    // Replaces the entry of the same key, else puts the new one in front, dropping the oldest when full.
    void store(const FontFallbackCacheEntry& entry);

    std::size_t capacity() const { return limit; }
    std::span<const FontFallbackCacheEntry> entries() const { return held; }

private:
    std::size_t limit = 0;
    std::vector<FontFallbackCacheEntry> held;
};

struct FontRoutingSession {
    FontFallbackCache cjkCache {64};
    FontFallbackCache languageCache {64};
    FontFallbackCache cascadeCache {16};
    FontFallbackCache emojiCache {64};
    FontFallbackCache symbolCache {64};
    FontFallbackCache rangeMapCache {64};
    FontFallbackCache negativeCache {128};
};

// 32-bit FNV-1a; 0 for empty text.
std::uint32_t fallbackHash(std::string_view text);

// A light value over an inventory and a session's caches, which the client keeps alive while it routes.
struct FontFallbackPolicy {
    FontInventory* inventory = nullptr;
    FontFallbackCache* cjkCache = nullptr;
    FontFallbackCache* languageCache = nullptr;
    FontFallbackCache* cascadeCache = nullptr;
    FontFallbackCache* emojiCache = nullptr;
    FontFallbackCache* symbolCache = nullptr;
    FontFallbackCache* rangeMapCache = nullptr;
    FontFallbackCache* negativeCache = nullptr;

    static FontFallbackPolicy over(FontInventory& inventory, FontRoutingSession& session);

    FontRoute route(const FontRequest& request, const FontFallbackPreferences& preferences) const;

    FontRoute routeRangeMap(
        const FontRequest& request, const FontFallbackPreferences& preferences, FontHandle primary) const;
    FontRoute routeHan(
        const FontRequest& request, const FontFallbackPreferences& preferences, FontHandle primary) const;
    FontRoute routeNamedFamily(const FontRequest& request, std::string_view family, FontSource source,
        FontFallbackCache& cache, FontHandle primary, const FontFallbackPreferences& preferences,
        FontMetrics::FallbackSizing sizing) const;
    FontRoute routePrivateUse(
        const FontRequest& request, const FontFallbackPreferences& preferences, FontHandle primary) const;
    FontRoute routeNativeCascade(const FontRequest& request, FontSource source, FontFallbackCache& cache,
        FontHandle primary, const FontFallbackPreferences& preferences) const;

    static std::uint16_t routeFlags(const FontRequest& request, FontSource source);

private:
    FontGlyph probe(FontHandle handle, const FontRequest& request) const;
    static FontRoute routeTo(const FontRequest& request, FontSource source, FontGlyph found);
    static FontRoute noFace(const FontRequest& request);
};

} // namespace Halcyrune::Rendering::Font
