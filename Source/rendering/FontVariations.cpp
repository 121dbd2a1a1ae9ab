/*
 * Turns text such as "wght=650, wdth=87.5" into a list of tags and values, and lays one such list
 * over another. The text is split into items, each cut at its first equals sign, and both halves
 * must pass their checks before the list is touched. Parsing and merging end in the same helper,
 * so a repeated tag keeps its first position and takes its last value.
 */
#include "rendering/FontVariations.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "rendering/FontSettingText.h"

namespace Halcyrune::Rendering {
namespace {

using namespace FontSettingText;

constexpr std::int64_t largestWholePart = 100000;
constexpr int largestFractionDigits = 4;

// [+-] then digits with an optional point and one to four digits, or a point and one to four digits; the
// whole part at most 100000. Counted in ten-thousandths so that "87.5" is exact before the one division.
std::optional<double> parseVariationValue(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::size_t i = 0;
    std::int64_t whole = 0;
    while (i < text.size() && isDigit(text[i])) {
        whole = whole * 10 + (text[i] - '0');
        // Checked after each digit, so a long run of digits is refused well before the 64-bit
        // total could overflow; 100000 passes and 100001 does not.
        if (whole > largestWholePart)
            return std::nullopt;
        ++i;
    }
    const bool hasWhole = i > 0;
    std::int64_t fraction = 0;
    int fractionDigits = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            if (++fractionDigits > largestFractionDigits)
                return std::nullopt;
            fraction = fraction * 10 + (text[i] - '0');
            ++i;
        }
        if (fractionDigits == 0)
            return std::nullopt;
    }
    // Refuses a text with no digits at all, and one with something left after the number, such as
    // "5x" or "1.2.3".
    if ((!hasWhole && fractionDigits == 0) || i != text.size())
        return std::nullopt;
    // Pads the fraction to four places: "87.5" has fraction 5, which becomes 5000, and 870000 +
    // 5000 = 875000 divides back to 87.5.
    for (int d = fractionDigits; d < largestFractionDigits; ++d)
        fraction *= 10;
    const std::int64_t tenThousandths = whole * 10000 + fraction;
    if (tenThousandths == 0)
        return 0.0;
    return double(negative ? -tenThousandths : tenThousandths) / 10000.0;
}

void setVariation(std::vector<FontVariationSetting>& settings, const FontVariationSetting& setting)
{
    const auto existing = std::find_if(
        settings.begin(), settings.end(), [&](const FontVariationSetting& s) { return s.tag == setting.tag; });
    if (existing != settings.end())
        existing->value = setting.value;
    else
        settings.push_back(setting);
}

} // namespace

void parseFontVariationItem(std::vector<FontVariationSetting>& settings, std::string_view item)
{
    // For "wght=1=2" the value text is "1=2", which the parser refuses.
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos)
        return;
    const std::string_view tag = item.substr(0, equals);
    if (!isTag(tag))
        return;
    const std::optional<double> value = parseVariationValue(item.substr(equals + 1));
    if (!value)
        return;
    setVariation(settings, {std::string(tag), *value});
}

std::vector<FontVariationSetting> parseFontVariationSpecification(std::string_view text)
{
    std::vector<FontVariationSetting> settings;
    forEachItem(text, [&](std::string_view item) { parseFontVariationItem(settings, item); });
    return settings;
}

std::vector<FontVariationSetting> mergeFontVariationSettings(
    const std::vector<FontVariationSetting>& base, const std::vector<FontVariationSetting>& overrides)
{
    std::vector<FontVariationSetting> merged = base;
    for (const FontVariationSetting& setting : overrides)
        setVariation(merged, setting);
    return merged;
}

} // namespace Halcyrune::Rendering
