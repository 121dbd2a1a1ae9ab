/*
 * Turns the configured feature text into tag and value pairs for shaping. resolveFontFeatures()
 * lays down the zeros of the ligature switch and appends the parsed items. Parsing hands each item
 * to parseFontFeatureItem() with one shared list, so a repeated tag changes its earlier entry. An
 * item that fails a check returns before the list is touched.
 */
#include "rendering/FontFeatures.h"

#include <algorithm>
#include <limits>

#include "rendering/FontSettingText.h"

namespace Halcyrune::Rendering {
namespace {

using namespace FontSettingText;

// A decimal value of digits only, at most 2^31 - 1; nothing for anything else.
bool parseFeatureValue(std::string_view text, std::int32_t& value)
{
    if (text.empty())
        return false;
    std::int64_t number = 0;
    for (char c : text) {
        if (!isDigit(c))
            return false;
        number = number * 10 + (c - '0');
        // Checked after each digit, so a long run of digits is rejected well before the 64-bit
        // number could overflow.
        if (number > std::numeric_limits<std::int32_t>::max())
            return false;
    }
    value = std::int32_t(number);
    return true;
}

} // namespace

void parseFontFeatureItem(std::vector<FontFeatureSetting>& settings, std::string_view item)
{
    item = trimmed(item);
    std::int32_t value = 1;
    bool negated = false;
    if (!item.empty() && (item.front() == '-' || item.front() == '+')) {
        negated = item.front() == '-';
        value = negated ? 0 : 1;
        item.remove_prefix(1);
    }

    std::string_view name = item;
    if (const std::size_t equals = item.find('='); equals != std::string_view::npos) {
        name = item.substr(0, equals);
        std::int32_t number = 0;
        if (!parseFeatureValue(item.substr(equals + 1), number))
            return;
        // A minus sign wins over a number: "-cv05=2" gives 0, while "+cv05=2" gives 2.
        value = negated ? 0 : number;
    }

    std::string tag(name);
    std::transform(
        tag.begin(), tag.end(), tag.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    // "ss1" is a common way of writing stylistic set 1.
    if (tag.size() == 3 && tag[0] == 's' && tag[1] == 's' && isDigit(tag[2]))
        tag.insert(2, 1, '0');
    if (!isTag(tag))
        return;

    // The last value wins but the tag keeps its first place: "liga, calt, -liga" gives liga 0,
    // then calt 1.
    const auto existing = std::find_if(
        settings.begin(), settings.end(), [&](const FontFeatureSetting& setting) { return setting.tag == tag; });
    if (existing != settings.end())
        existing->value = value;
    else
        settings.push_back({std::move(tag), value});
}

std::vector<FontFeatureSetting> parseFontFeatureSpecification(std::string_view text)
{
    std::vector<FontFeatureSetting> settings;
    forEachItem(text, [&](std::string_view item) { parseFontFeatureItem(settings, item); });
    return settings;
}

std::vector<FontFeatureSetting> resolveFontFeatures(Ligatures ligatures, std::string_view text)
{
    std::vector<FontFeatureSetting> settings;
    if (ligatures == Ligatures::off)
        settings = {{"liga", 0}, {"clig", 0}, {"calt", 0}};
    // Appended without merging, so a tag can occur twice. With ligatures off, "+calt" gives liga
    // 0, clig 0, calt 0, calt 1.
    for (FontFeatureSetting& parsed : parseFontFeatureSpecification(text))
        settings.push_back(std::move(parsed));
    return settings;
}

} // namespace Halcyrune::Rendering
