/*
 * Turns the font settings into a self-contained record that the fallback router can read through
 * views. Building copies the language and family texts out of the settings, makes routes that
 * point at those copies, appends the built-in ranges and finally hashes the inputs into a
 * fingerprint. view() then lends spans and string views over the record without copying, so the
 * record must outlive what it returns.
 */
#include "preferences/FontRoutePreferences.h"

#include "preferences/Effective.h"

namespace Halcyrune::Rendering::Font {

namespace {

// Folds only A to Z; other bytes, including those of UTF-8 sequences, must be identical. The size
// check comes first because the loop indexes both texts by the length of one.
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

std::uint8_t scriptClassOfWord(std::string_view word)
{
    // In class order: the index is the class.
    static constexpr std::array<std::string_view, 18> words {"latin", "han", "kana", "hangul", "cyrillic", "greek",
        "arabic", "hebrew", "devanagari", "bengali", "gurmukhi", "thai", "lao", "khmer", "myanmar", "emoji", "symbols",
        "math"};
    // The reader admits the words in any letter case, so they are matched that way too.
    for (std::size_t i = 0; i < words.size(); ++i)
        if (equalsIgnoringASCIICase(word, words[i]))
            return std::uint8_t(i);
    // One past the last index, so it cannot collide with a listed word. "Kana" gives 2 and "math"
    // gives 17.
    return 18;
}

} // namespace Halcyrune::Rendering::Font

namespace Halcyrune::Preferences {

namespace {

using Rendering::FontMetrics::FallbackSizing;

// A 32-bit FNV-1a hash in which unsigned overflow wraps by design. Whole integers go in as a
// single step rather than byte by byte.
class Fingerprint {
public:
    void bytes(std::string_view text)
    {
        // Without the cast, a byte above 127 would be sign-extended where char is signed, and the
        // hash would differ between platforms.
        for (char c : text)
            step(static_cast<unsigned char>(c));
    }
    void step(std::uint32_t value)
    {
        hash ^= value;
        hash *= 16777619u;
    }
    // Zero is mapped to 1 to keep the promise that a fingerprint is never 0.
    std::uint32_t value() const { return hash == 0 ? 1 : hash; }

private:
    std::uint32_t hash = 2166136261u;
};

FallbackSizing sizingOf(std::optional<bool> matchSize)
{
    if (!matchSize)
        return FallbackSizing::inventoryDefault;
    return *matchSize ? FallbackSizing::matchPrimary : FallbackSizing::natural;
}

// Reads the resolved families and the size flag from the built record, so those must be filled in
// before the call.
std::uint32_t fingerprintOf(Values const& values, FontRoutePreferences const& built)
{
    Fingerprint f;
    if (values.fontFamily)
        f.bytes(*values.fontFamily);
    if (values.fontFallback)
        f.bytes(*values.fontFallback);
    f.bytes(built.cjkFamily);
    f.bytes(built.symbolFamily);
    f.bytes(built.emojiFamily);
    f.step(built.matchFallbackSize ? 1 : 0);
    for (LanguageFallbackEntry const& entry : values.languageFallbacks) {
        f.bytes(entry.script);
        f.bytes(entry.language);
        f.bytes(entry.mode);
        f.bytes(entry.family);
    }
    for (RangeMapEntry const& entry : values.rangeMaps) {
        f.step(entry.first);
        f.step(entry.last);
        f.bytes(entry.mode);
        f.bytes(entry.family);
        // Two steps keep the three states apart: unset feeds 0 and 0, false feeds 1 and 0, true
        // feeds 1 and 1.
        f.step(entry.matchSize ? 1 : 0);
        f.step(entry.matchSize ? (*entry.matchSize ? 1 : 0) : 0);
    }
    return f.value();
}

} // namespace

FontRoutePreferences buildFontRoutePreferences(Values const& values)
{
    FontRoutePreferences p;
    p.matchFallbackSize = Effective::matchFallbackSize(values);
    p.cjkFamily = values.fontCjkFallback.value_or("");
    p.symbolFamily = Effective::symbolFallbackFamily(values);
    p.emojiFamily = values.fontEmojiFallback.value_or("");

    // The routes view these texts: nothing may grow the vectors after the reservations.
    p.languages.reserve(values.languageFallbacks.size());
    // Both loops below add to this vector, so it needs the sum: 2 language fallbacks and 3 range
    // maps reserve 5 texts. A reallocation would move short strings, whose characters live inside
    // the string object, and leave the views dangling.
    p.families.reserve(values.languageFallbacks.size() + values.rangeMaps.size());
    p.scriptRoutes.reserve(values.languageFallbacks.size());
    p.rangeRoutes.reserve(values.rangeMaps.size() + Rendering::Font::defaultRangeMaps.size());

    for (LanguageFallbackEntry const& entry : values.languageFallbacks) {
        // The route must view the stored copy, not the entry, or it would depend on the lifetime
        // of the settings.
        const std::string& language = p.languages.emplace_back(entry.language);
        const std::string& family = p.families.emplace_back(entry.family);
        p.scriptRoutes.push_back({Rendering::Font::scriptClassOfWord(entry.script), language, family});
    }
    for (RangeMapEntry const& entry : values.rangeMaps) {
        const std::string& family = p.families.emplace_back(entry.family);
        p.rangeRoutes.push_back({entry.first, entry.last, family, sizingOf(entry.matchSize), false});
    }
    // After the user's rules, so that a configured range covering the same code points is found first.
    p.rangeRoutes.insert(
        p.rangeRoutes.end(), Rendering::Font::defaultRangeMaps.begin(), Rendering::Font::defaultRangeMaps.end());

    p.fingerprint = fingerprintOf(values, p);
    return p;
}

// Take a new view after moving the record: short family names are stored inside it and do not keep
// their address.
Rendering::Font::FontFallbackPreferences FontRoutePreferences::view() const
{
    return {rangeRoutes, scriptRoutes, cjkFamily, symbolFamily, emojiFamily, fingerprint};
}

} // namespace Halcyrune::Preferences
