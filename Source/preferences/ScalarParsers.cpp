/*
 * Turns single pieces of configuration text into typed values, and enumerated settings back into
 * their words. The functions share no mutable state; unreadable text shows in the return value, or
 * for parseHexColor in an output left alone. The enumerated readers go through wordIndex, which
 * yields a position in a word list that is then cast to the enumeration, so the order of each list
 * is part of the contract. The writers spell the same words as the readers here, so a value
 * written out can be read back.
 */
#include "preferences/ScalarParsers.h"

#include <array>

#include "codec/Hex.h"
#include "text/UTF8.h"

namespace Halcyrune::Preferences {

namespace {

// The value of exactly `count` hex digits at `position`, or nothing.
std::optional<std::uint32_t> hexDigits(std::string const& text, std::size_t position, std::size_t count)
{
    // Subtracting from the size cannot wrap as long as position is at most text.size(), which the
    // caller ensures by checking that the escape letter exists before stepping over it.
    if (text.size() - position < count)
        return std::nullopt;
    // Eight digits, the longest run asked for, fill the 32 bits exactly, so the accumulation
    // cannot overflow.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        int digit = Codec::hexDigitValue(text[position + i]);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

// One code point of a range: blanks, an optional "U+", one to six hex digits, blanks.
std::optional<std::uint32_t> rangeCodePoint(std::string_view text)
{
    // A narrower set than isWhitespace: vertical tab and form feed are not stripped here and make
    // the code point unreadable.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    // The prefix goes before the length check, so "U+10FFFF" is measured as six digits, not eight.
    if (text.size() >= 2 && (text[0] == 'U' || text[0] == 'u') && text[1] == '+')
        text.remove_prefix(2);
    // Six digits reach at most 0xFFFFFF, which is above the Unicode limit; parseCodePointRange
    // does the range check.
    if (text.empty() || text.size() > 6)
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        int digit = Codec::hexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

// The array size must equal the number of names. A larger size would leave null pointers at the
// end, which isValidFontScript would pass to the comparison.
constexpr std::array<char const*, 19> scripts = {"han", "kana", "hangul", "cyrillic", "greek", "arabic", "hebrew",
    "devanagari", "bengali", "gurmukhi", "thai", "lao", "khmer", "myanmar", "emoji", "symbols", "math", "latin",
    "other"};

} // namespace

// Returns a view into the caller's characters, not a copy, so it must not outlive them. Text of
// nothing but whitespace gives an empty view.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isWhitespace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isWhitespace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Scans once from the opening quote, appending decoded bytes until an unescaped closing quote.
// Text after that quote is not looked at; the caller resumes at `end`. Raw line breaks and other
// control characters inside the quotes are kept as they are.
QuotedString parseQuotedString(std::string const& text, std::size_t position)
{
    QuotedString result;
    if (position >= text.size() || text[position] != '"')
        return result;
    std::size_t i = position + 1;
    while (i < text.size()) {
        char const c = text[i];
        if (c == '"') {
            result.end = i + 1;
            result.ok = true;
            return result;
        }
        // A backslash as the very last character has nothing to escape, so it is kept as plain
        // text. This also guards the read of text[i + 1] below, and the loop then ends without a
        // closing quote and fails.
        if (c != '\\' || i + 1 == text.size()) {
            result.text += c;
            ++i;
            continue;
        }
        char const escaped = text[i + 1];
        i += 2;
        switch (escaped) {
        case 'b':
            result.text += '\b';
            break;
        case 'f':
            result.text += '\f';
            break;
        case 'n':
            result.text += '\n';
            break;
        case 'r':
            result.text += '\r';
            break;
        case 't':
            result.text += '\t';
            break;
        case 'u':
        case 'U': {
            std::size_t const count = escaped == 'u' ? 4 : 8;
            std::optional<std::uint32_t> codePoint = hexDigits(text, i, count);
            if (!codePoint || *codePoint > 0x10FFFF || (*codePoint >= 0xD800 && *codePoint <= 0xDFFF))
                return QuotedString {};
            Unicode::appendUTF8(result.text, *codePoint);
            i += count;
            break;
        }
        default: // the quote, the backslash and any other character stand for themselves
            result.text += escaped;
            break;
        }
    }
    // Reached when the text ends before a closing quote. In "a\" the last quote is escaped and
    // becomes content, so that string is unterminated too.
    return QuotedString {};
}

// Works on a copy without whitespace and writes to `colour` only once all digits have been read,
// so a bad digit in the last pair cannot leave a half-changed colour.
void parseHexColor(std::string const& text, ColorEntry& colour)
{
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
        if (!isWhitespace(c))
            compact += c;
    }
    if ((compact.size() != 7 && compact.size() != 9) || compact[0] != '#')
        return;
    // Alpha starts opaque because the seven-character form has no fourth pair to overwrite it.
    std::array<std::uint8_t, 4> channels {0, 0, 0, 255};
    // Pair n sits at characters 1 + 2n and 2 + 2n, after the "#". Seven characters give three
    // pairs and nine give four; in "#1A2B3C" the first pair is 1 * 16 + 10 = 26.
    for (std::size_t pair = 0; pair * 2 + 1 < compact.size(); ++pair) {
        int high = Codec::hexDigitValue(compact[1 + pair * 2]);
        int low = Codec::hexDigitValue(compact[2 + pair * 2]);
        if (high < 0 || low < 0)
            return;
        channels[pair] = static_cast<std::uint8_t>(high * 16 + low);
    }
    colour.red = channels[0];
    colour.green = channels[1];
    colour.blue = channels[2];
    colour.alpha = channels[3];
    colour.set = true;
}

std::optional<CodePointRange> parseCodePointRange(std::string_view text)
{
    // Splits at the first dash, so "1-2-3" fails on the dash left in its second half, and "-5"
    // fails on its empty first half.
    std::size_t const dash = text.find('-');
    if (dash == std::string_view::npos) {
        std::optional<std::uint32_t> single = rangeCodePoint(text);
        if (!single || *single > 0x10FFFF)
            return std::nullopt;
        // A single code point is a range whose two ends are equal.
        return CodePointRange {*single, *single};
    }
    std::optional<std::uint32_t> first = rangeCodePoint(text.substr(0, dash));
    std::optional<std::uint32_t> last = rangeCodePoint(text.substr(dash + 1));
    // Both ends are inclusive, so equal ends are accepted and only a reversed range is refused.
    // "U+1F600-U+1F64F" gives 128512 to 128591.
    if (!first || !last || *first >= 0x110000 || *last >= 0x110000 || *last < *first)
        return std::nullopt;
    return CodePointRange {*first, *last};
}

// Compares in list order and returns the first match. The index is eight bits wide, so a list must
// stay within 256 words.
std::optional<std::uint8_t> wordIndex(std::string_view text, std::initializer_list<char const*> words)
{
    std::string_view const word = trimmed(text);
    std::uint8_t index = 0;
    for (char const* candidate : words) {
        if (equalsIgnoringASCIICase(word, candidate))
            return index;
        ++index;
    }
    return std::nullopt;
}

bool isValidFontScript(std::string_view script)
{
    for (char const* name : scripts) {
        if (equalsIgnoringASCIICase(script, name))
            return true;
    }
    return false;
}

std::optional<ColorSpace> colorSpaceFromString(std::string const& text)
{
    // The words must stand in the order of the enumerators' values, since the index is cast
    // directly: " Display-P3 " is trimmed, matches the second word and becomes the value 1. The
    // same holds for the two readers below.
    if (auto index = wordIndex(text, {"srgb", "display-p3"}))
        return static_cast<ColorSpace>(*index);
    return std::nullopt;
}

std::optional<Rendering::BackgroundImageMode> backgroundImageModeFromString(std::string const& text)
{
    if (auto index = wordIndex(text, {"fill", "fit", "stretch", "tile", "center"}))
        return static_cast<Rendering::BackgroundImageMode>(*index);
    return std::nullopt;
}

std::optional<Accessibility::ColorblindMode> colorblindModeFromString(std::string const& text)
{
    // Blank text matches no word in the list, so it has to be caught first; otherwise it would be
    // refused like an unknown word.
    if (trimmed(text).empty())
        return Accessibility::ColorblindMode::none;
    if (auto index = wordIndex(text, {"none", "deuteranopia", "protanopia", "tritanopia"}))
        return static_cast<Accessibility::ColorblindMode>(*index);
    return std::nullopt;
}

char const* colorSpaceToString(ColorSpace value)
{
    // The returned words are string literals, here and in the writers below, so callers need not
    // free them and may keep the pointers.
    return value == ColorSpace::DisplayP3 ? "display-p3" : "srgb";
}

char const* backgroundImageModeToString(Rendering::BackgroundImageMode value)
{
    switch (value) {
    case Rendering::BackgroundImageMode::Fit:
        return "fit";
    case Rendering::BackgroundImageMode::Stretch:
        return "stretch";
    case Rendering::BackgroundImageMode::Tile:
        return "tile";
    case Rendering::BackgroundImageMode::Center:
        return "center";
    // Covers Fill as well as a value outside the enumeration, so the result is never null. The
    // other switches end the same way, each with its own fallback word.
    default:
        return "fill";
    }
}

char const* colorblindModeToString(Accessibility::ColorblindMode value)
{
    switch (value) {
    case Accessibility::ColorblindMode::deuteranopia:
        return "deuteranopia";
    case Accessibility::ColorblindMode::protanopia:
        return "protanopia";
    case Accessibility::ColorblindMode::tritanopia:
        return "tritanopia";
    default:
        return "none";
    }
}

char const* cursorShapeToString(CursorShape value)
{
    switch (value) {
    case CursorShape::Underline:
        return "underline";
    case CursorShape::Bar:
        return "bar";
    default:
        return "block";
    }
}

char const* tabShortcutHintsToString(TabShortcutHints value)
{
    switch (value) {
    case TabShortcutHints::Off:
        return "off";
    case TabShortcutHints::Command:
        return "command";
    default:
        return "always";
    }
}

char const* cursorMotionToString(Rendering::CursorMotionMode value)
{
    switch (value) {
    case Rendering::CursorMotionMode::Short:
        return "short";
    case Rendering::CursorMotionMode::Long:
        return "long";
    case Rendering::CursorMotionMode::Always:
        return "always";
    default:
        return "off";
    }
}

char const* titlebarStyleToString(TitlebarStyle value)
{
    return value == TitlebarStyle::Native ? "native" : "themed";
}

} // namespace Halcyrune::Preferences
