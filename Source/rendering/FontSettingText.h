#pragma once

// The grammar the font features and variations texts share: items separated by whitespace and commas,
// tags of printable characters.

#include <string_view>

namespace Halcyrune::Rendering::FontSettingText {

constexpr bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr bool isTagCharacter(char c)
{
    return c > ' ' && c < 0x7F;
}

constexpr bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A tag is exactly four printable characters other than space.
constexpr bool isTag(std::string_view text)
{
    if (text.size() != 4)
        return false;
    for (char c : text)
        if (!isTagCharacter(c))
            return false;
    return true;
}

constexpr std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Calls item(text) for every non-empty item.
template <typename Item> void forEachItem(std::string_view text, Item&& item)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isSpace(text[i]) && text[i] != ',')
            continue;
        if (i > start)
            item(text.substr(start, i - start));
        start = i + 1;
    }
}

} // namespace Halcyrune::Rendering::FontSettingText
