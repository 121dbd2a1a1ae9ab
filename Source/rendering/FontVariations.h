#pragma once

// The configured coordinates of variable-font axes: a free-text list such as "wght=650, wdth=87.5".
// Malformed items are skipped silently; the rest of the text still applies.

#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::Rendering {

struct FontVariationSetting {
    std::string tag; // four characters, case kept: "WGHT" names no axis
    double value = 0; // at most four decimal places

    bool operator==(const FontVariationSetting&) const = default;
};

// Adds one "tag=number" item to the list, or updates the entry of its tag in place.
void parseFontVariationItem(std::vector<FontVariationSetting>& settings, std::string_view item);

// The items of a text separated by whitespace and commas.
std::vector<FontVariationSetting> parseFontVariationSpecification(std::string_view text);

// A copy of base in which each override replaces the value of its tag, or is appended when base lacks it.
std::vector<FontVariationSetting> mergeFontVariationSettings(
    const std::vector<FontVariationSetting>& base, const std::vector<FontVariationSetting>& overrides);

} // namespace Halcyrune::Rendering
