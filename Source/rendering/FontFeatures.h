#pragma once

// The configured OpenType features of the terminal font: a free-text list such as "-liga, ss01 cv05=2"
// and the ligature switch. Malformed items are skipped silently; the rest of the text still applies.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::Rendering {

// The ligature switch: off turns the font's ligatures and contextual alternates off; on leaves the font's
// own defaults. Other values count as on.
enum class Ligatures : std::uint8_t { on = 0, off = 1 };

struct FontFeatureSetting {
    std::string tag; // four characters
    std::int32_t value = 0; // 0 off, 1 on, other numbers pick an alternate

    bool operator==(const FontFeatureSetting&) const = default;
};

// Adds one item ("liga", "-calt", "+ss1", "cv05=2") to the list, or updates the entry of its tag in place.
void parseFontFeatureItem(std::vector<FontFeatureSetting>& settings, std::string_view item);

// The items of a text separated by whitespace and commas.
std::vector<FontFeatureSetting> parseFontFeatureSpecification(std::string_view text);

// The defaults of the ligature switch, then the parsed items: shaping lets later features win, so an
// explicit "+calt" turns contextual alternates back on under ligatures off.
std::vector<FontFeatureSetting> resolveFontFeatures(Ligatures ligatures, std::string_view text);

} // namespace Halcyrune::Rendering
