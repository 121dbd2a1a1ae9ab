#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ASCIICase.h"
#include "selection/ColorblindMode.h"
#include "preferences/Enumerations.h"
#include "preferences/Values.h"

// Small pure readers of configuration text, and writers of the words of enumerated settings.

namespace Halcyrune::Preferences {

// Whitespace as the C locale's isspace: space, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool isWhitespace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trimmed(std::string_view text);
using PAL::equalsIgnoringASCIICase;

// The index of the word that the trimmed text names, ignoring ASCII case, or nothing.
std::optional<std::uint8_t> wordIndex(std::string_view text, std::initializer_list<char const*> words);

struct QuotedString {
    std::string text; // the decoded bytes
    std::size_t end = 0; // the index just after the closing quote
    bool ok = false; // when false the other fields mean nothing
};

// Decodes the double-quoted string that starts at `position`, with the escapes \" \\ \b \f \n \r \t,
// \uXXXX and \UXXXXXXXX (scalar values only); any other escaped character stands for itself.
QuotedString parseQuotedString(std::string const& text, std::size_t position);

// Reads "#RRGGBB" or "#RRGGBBAA", whitespace anywhere ignored; any other text leaves `colour` as it was.
void parseHexColor(std::string const& text, ColorEntry& colour);

struct CodePointRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;

    bool operator==(CodePointRange const&) const = default;
};

// "U+1F600-U+1F64F", "1f600 - 1f64f" or one code point such as "u+E000".
std::optional<CodePointRange> parseCodePointRange(std::string_view text);

// One of the script names of [[font.language_fallbacks]], compared without ASCII letter case.
bool isValidFontScript(std::string_view script);

std::optional<ColorSpace> colorSpaceFromString(std::string const& text);
std::optional<Rendering::BackgroundImageMode> backgroundImageModeFromString(std::string const& text);
// An empty or blank text also means none.
std::optional<Accessibility::ColorblindMode> colorblindModeFromString(std::string const& text);

char const* colorSpaceToString(ColorSpace value);
char const* backgroundImageModeToString(Rendering::BackgroundImageMode value);
char const* colorblindModeToString(Accessibility::ColorblindMode value);
char const* cursorShapeToString(CursorShape value);
char const* tabShortcutHintsToString(TabShortcutHints value);
char const* cursorMotionToString(Rendering::CursorMotionMode value);
char const* titlebarStyleToString(TitlebarStyle value);

} // namespace Halcyrune::Preferences
