/*
 * Turns colour texts into three 16-bit channels. parseColorText takes the hsl: form itself and
 * hands the rest to parseColorTextification, which picks a parser from the leading characters and
 * otherwise looks up a name. Triples of decimal numbers pass through parseTriple and on to the
 * device conversion. No state is kept: a failure comes back as an empty optional, or as -1 from
 * parseColorText. takeColorNumber, parseDouble and hslNumber advance the caller's view, so they
 * must be called in the order of the text.
 */
#include "osc/ColorText.h"

#include "codec/Hex.h"
#include "osc/Characters.h"
#include "osc/DeviceColor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

namespace Halcyrune::OSC {

namespace {

// Sizes the key buffer in parseColorName; spaces are dropped before counting, so they don't use up
// the limit.
constexpr std::size_t longestName = 32;

char lowered(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the text begins with the word, ASCII case aside.
bool startsWithWord(std::string_view text, std::string_view word)
{
    // Only the text is lowered, so the word has to be given in lower case.
    if (text.size() < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lowered(text[i]) != word[i])
            return false;
    return true;
}

// After the last component only blanks, or a ";" and then anything.
bool trailingAccepted(std::string_view rest)
{
    std::size_t at = 0;
    while (at < rest.size() && isBlank(rest[at]))
        ++at;
    return at == rest.size() || rest[at] == ';';
}

// The low byte of a channel becomes a copy of its high byte.
constexpr std::uint16_t highByteTwice(std::uint32_t value)
{
    // 0x12ab becomes 0x1212. The mask also drops bits above the sixteenth.
    const std::uint32_t high = (value >> 8) & 0xff;
    return static_cast<std::uint16_t>(high << 8 | high);
}

// Digits are the top bits of a channel and are not stretched to the full range: "#fff" gives
// 0xf000 per channel, then 0xf0f0, while "rgb:f/f/f" gives 0xffff.
std::optional<PaletteRGB> parseHashForm(std::string_view digits)
{
    std::size_t count = 0;
    while (count < digits.size() && Codec::hexDigitValue(digits[count]) >= 0)
        ++count;
    // All leading hex digits are counted before the length is judged, so five or thirteen digits
    // are refused rather than cut to a shorter valid form.
    if ((count != 3 && count != 6 && count != 9 && count != 12) || !trailingAccepted(digits.substr(count)))
        return std::nullopt;
    const std::size_t perChannel = count / 3;
    std::uint16_t channels[3];
    for (std::size_t channel = 0; channel < 3; ++channel) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < perChannel; ++i)
            value = value * 16 + static_cast<std::uint32_t>(Codec::hexDigitValue(digits[channel * perChannel + i]));
        // The shift is 12, 8, 4 or 0 bits for one to four digits, which puts the first digit at
        // the top of the 16 bits.
        channels[channel] = highByteTwice(value << (16 - 4 * perChannel));
    }
    return PaletteRGB {channels[0], channels[1], channels[2]};
}

// Each channel has its own digit count, so "rgb:f/80/1234" is valid. The value is scaled against
// the largest number its digits can hold.
std::optional<PaletteRGB> parseRGBForm(std::string_view text)
{
    std::uint16_t channels[3];
    for (int channel = 0; channel < 3; ++channel) {
        std::size_t count = 0;
        std::uint32_t value = 0;
        // Reading up to five digits lets the check below tell an overlong component from a valid
        // one of four.
        while (count < text.size() && count < 5 && Codec::hexDigitValue(text[count]) >= 0) {
            value = value * 16 + static_cast<std::uint32_t>(Codec::hexDigitValue(text[count]));
            ++count;
        }
        if (count == 0 || count > 4)
            return std::nullopt;
        const std::uint32_t largest = (1u << (4 * count)) - 1;
        // One digit 8 gives 8 * 65535 / 15 = 34952, which is 0x8888. The product still fits 32
        // bits at its largest, 65535 * 65535.
        channels[channel] = highByteTwice(value * 65535u / largest);
        text.remove_prefix(count);
        if (channel < 2) {
            if (text.empty() || text[0] != '/')
                return std::nullopt;
            text.remove_prefix(1);
        } else if (!trailingAccepted(text)) {
            return std::nullopt;
        }
    }
    return PaletteRGB {channels[0], channels[1], channels[2]};
}

// Three numbers separated by "/" and followed by the trailing rule; nothing when one is missing or
// not finite (an infinity or NaN must never reach a conversion).
std::optional<std::array<double, 3>> parseTriple(std::string_view text, bool finiteOnly)
{
    std::array<double, 3> values {};
    for (int i = 0; i < 3; ++i) {
        // parseDouble moves the view past the number, so the separator is next at position 0. NaN
        // is refused in both modes; an infinity passes when finiteOnly is false, for a caller that
        // clamps.
        const auto value = XParseColor::parseDouble(text);
        if (!value || std::isnan(*value) || (finiteOnly && !std::isfinite(*value)))
            return std::nullopt;
        values[static_cast<std::size_t>(i)] = *value;
        if (i < 2) {
            if (text.empty() || text[0] != '/')
                return std::nullopt;
            text.remove_prefix(1);
        }
    }
    if (!trailingAccepted(text))
        return std::nullopt;
    return values;
}

// A decimal integer saturating at 100000; nothing without a digit.
std::optional<std::int32_t> hslNumber(std::string_view& text)
{
    std::size_t at = 0;
    std::int32_t value = 0;
    while (at < text.size() && isDigit(text[at])) {
        // Capping at each digit keeps value * 10 far below the 32-bit limit however long the
        // number is.
        value = std::min(value * 10 + (text[at] - '0'), 100000);
        ++at;
    }
    if (at == 0)
        return std::nullopt;
    text.remove_prefix(at);
    return value;
}

// Works in whole degrees and percents. c is the spread between the strongest and weakest channel,
// x the middle channel's share and m the amount added to all three. For 30/100/50, c is 100, x is
// 30 * 100 / 60 = 50 and m is 0, giving 100, 50 and 0 percent.
std::optional<PaletteRGB> parseHSL(std::string_view text)
{
    std::int32_t numbers[3];
    for (int i = 0; i < 3; ++i) {
        const auto number = hslNumber(text);
        if (!number)
            return std::nullopt;
        numbers[i] = *number;
        if (i < 2) {
            if (text.empty() || text[0] != '/')
                return std::nullopt;
            text.remove_prefix(1);
        }
    }
    const std::int32_t h = numbers[0] % 360;
    const std::int32_t s = std::min(numbers[1], 100);
    const std::int32_t l = std::min(numbers[2], 100);
    // t is the spread in hundredths of a percent, kept undivided so that c and m each round down
    // only once.
    const std::int32_t t = (numbers[2] < 50 ? 2 * l : 200 - 2 * l) * s;
    const std::int32_t c = t / 100;
    const std::int32_t within120 = h % 120;
    const std::int32_t x = (within120 < 60 ? within120 : 120 - within120) * c / 60;
    const std::int32_t m = l - t / 200;
    std::int32_t rgb[3] = {};
    // Each 60-degree sector names the strongest and the middle channel; the third stays 0 until m
    // is added.
    switch (h / 60) {
    case 0: rgb[0] = c; rgb[1] = x; break;
    case 1: rgb[0] = x; rgb[1] = c; break;
    case 2: rgb[1] = c; rgb[2] = x; break;
    case 3: rgb[1] = x; rgb[2] = c; break;
    case 4: rgb[0] = x; rgb[2] = c; break;
    default: rgb[0] = c; rgb[2] = x; break;
    }
    std::uint16_t channels[3];
    for (int i = 0; i < 3; ++i) {
        const std::int32_t v = std::clamp(rgb[i] + m, 0, 100);
        // Adding 50 rounds to nearest, so 50 percent gives 32768, or 0x8000. The low byte is not
        // made a copy of the high one here, unlike in the "#" and rgb: forms.
        channels[i] = static_cast<std::uint16_t>((v * 65535 + 50) / 100);
    }
    return PaletteRGB {channels[0], channels[1], channels[2]};
}

} // namespace

// Without a ";" the view stays as it was. Characters after the digits are dropped with the number,
// so "12ab;red" gives 12 and leaves "red". The result can be negative, so a caller that uses it as
// an index has to check both ends.
std::optional<std::int32_t> takeColorNumber(std::string_view& text)
{
    const std::size_t end = text.find(';');
    if (end == std::string_view::npos)
        return std::nullopt;
    std::string_view number = text.substr(0, end);
    text.remove_prefix(end + 1);
    std::size_t at = 0;
    while (at < number.size() && (number[at] == ' ' || (number[at] >= 9 && number[at] <= 13)))
        ++at;
    bool negative = false;
    if (at < number.size() && (number[at] == '+' || number[at] == '-')) {
        negative = number[at] == '-';
        ++at;
    }
    std::int32_t value = 0;
    // The cap is applied before the sign, which makes the lowest result -65535.
    for (; at < number.size() && isDigit(number[at]); ++at)
        value = std::min(value * 10 + (number[at] - '0'), 65535);
    return negative ? -value : value;
}

int parseColorText(std::string_view text, std::uint16_t& red, std::uint16_t& green, std::uint16_t& blue)
{
    std::size_t at = 0;
    while (at < text.size() && isBlank(text[at]))
        ++at;
    text.remove_prefix(at);
    // This prefix is matched in lower case only; "HSL:" goes to the X parser instead.
    const std::optional<PaletteRGB> color = text.size() >= 4 && text.substr(0, 4) == "hsl:"
        ? parseHSL(text.substr(4))
        : XParseColor::parseColorTextification(text);
    if (!color)
        return -1;
    // The outputs are written only once the whole text has been accepted.
    red = color->red;
    green = color->green;
    blue = color->blue;
    return 0;
}

namespace XParseColor {

// Collects the digits as one integer with a power of ten beside it: "1.25" becomes 125 and -2. The
// view moves only on success, so a failed call leaves it whole.
std::optional<double> parseDouble(std::string_view& text)
{
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // Below this limit another digit still fits 64 bits. Past it, a whole-number digit only raises
    // the exponent and a fraction digit is dropped.
    constexpr std::uint64_t mantissaLimit = 1000000000000000000ull;
    std::uint64_t mantissa = 0;
    std::int64_t exponent = 0;
    int digits = 0;
    for (; at < text.size() && isDigit(text[at]); ++at, ++digits) {
        if (mantissa < mantissaLimit)
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(text[at] - '0');
        else
            ++exponent;
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        for (; at < text.size() && isDigit(text[at]); ++at, ++digits) {
            if (mantissa < mantissaLimit) {
                mantissa = mantissa * 10 + static_cast<std::uint64_t>(text[at] - '0');
                --exponent;
            }
        }
    }
    // "5." and ".5" are both numbers, but a lone "." or sign is not.
    if (digits == 0)
        return std::nullopt;
    // An "e" without a digit after it is left in the view, so "1e/2" stops before the "e".
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        std::size_t look = at + 1;
        bool negativeExponent = false;
        if (look < text.size() && (text[look] == '+' || text[look] == '-')) {
            negativeExponent = text[look] == '-';
            ++look;
        }
        if (look < text.size() && isDigit(text[look])) {
            std::int64_t written = 0;
            for (; look < text.size() && isDigit(text[look]); ++look)
                if (written < 10000)
                    written = written * 10 + (text[look] - '0');
            exponent += negativeExponent ? -written : written;
            at = look;
        }
    }
    text.remove_prefix(at);
    // Dividing by a positive power avoids the rounding error of a factor such as 0.01. A huge
    // exponent makes the scale infinite: 1e999 gives infinity, 0e999 gives NaN and 1e-999 gives 0.
    const double scale = std::pow(10.0, static_cast<double>(exponent < 0 ? -exponent : exponent));
    double value = exponent < 0 ? static_cast<double>(mantissa) / scale : static_cast<double>(mantissa) * scale;
    return negative ? -value : value;
}

// "Light Blue" is looked up as "lightblue". Nothing is cut at a ";" here, so one becomes part of
// the key.
std::optional<PaletteRGB> parseColorName(std::string_view text)
{
    char key[longestName];
    std::size_t length = 0;
    for (char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte == ' ')
            continue;
        // Control characters, DEL and bytes outside ASCII end the lookup, as does a character that
        // would overrun the buffer.
        if (byte < 33 || byte >= 127 || length == longestName)
            return std::nullopt;
        key[length++] = lowered(c);
    }
    const std::string_view wanted(key, length);
    // The binary search relies on namedColors being sorted by name in byte order. It finds the
    // first entry not below the key, which still has to be compared for equality.
    const auto found = std::lower_bound(namedColors.begin(), namedColors.end(), wanted,
                                        [](const NamedColor& entry, std::string_view name) { return entry.name < name; });
    if (found == namedColors.end() || found->name != wanted)
        return std::nullopt;
    // Multiplying by 257 copies the byte into both halves: 0x12 becomes 0x1212.
    return PaletteRGB {static_cast<std::uint16_t>(found->red * 257), static_cast<std::uint16_t>(found->green * 257),
                       static_cast<std::uint16_t>(found->blue * 257)};
}

} // namespace XParseColor

namespace XParseColor {

namespace {

// In the order of DeviceForm.
constexpr std::string_view deviceFormPrefixes[] = {"ciexyz:", "cieuvy:", "ciexyy:", "cielab:", "cieluv:", "tekhvc:"};
// The index of a prefix is cast straight to DeviceForm, so the two must stay in step. This checks
// the count but not the order. The caller also relies on every prefix being seven characters long.
static_assert(std::size(deviceFormPrefixes) == static_cast<std::size_t>(DeviceForm::tekHVC) + 1);

} // namespace

std::optional<PaletteRGB> parseColorTextification(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    if (text[0] == '#')
        return parseHashForm(text.substr(1));
    // Too short for a prefix, so only a name is possible.
    if (text.size() < 3)
        return parseColorName(text);
    if (startsWithWord(text, "rgb:"))
        return parseRGBForm(text.substr(4));
    if (startsWithWord(text, "rgbi:")) {
        const auto numbers = parseTriple(text.substr(5), true);
        if (!numbers)
            return std::nullopt;
        // An intensity of zero maps to level 0 here, the first of the two zero entries.
        return rgbIntensityToDeviceRGB({(*numbers)[0], (*numbers)[1], (*numbers)[2]}, ZeroIntensity::first);
    }
    if (text.size() >= 7) {
        for (std::size_t form = 0; form < std::size(deviceFormPrefixes); ++form) {
            if (!startsWithWord(text, deviceFormPrefixes[form]))
                continue;
            const auto numbers = parseTriple(text.substr(7), true);
            // Once a prefix has matched, bad numbers end the parse; the text is not tried as a
            // name.
            if (!numbers)
                return std::nullopt;
            return deviceFormColor(static_cast<DeviceForm>(form), *numbers);
        }
    }
    return parseColorName(text);
}

std::optional<PaletteRGB> parseKittyColorTextification(std::string_view text)
{
    if (!startsWithWord(text, "rgbi:"))
        return parseColorTextification(text);
    // Infinities are let through because the clamp below turns them into 0 or 1. NaN must already
    // be gone, since a clamp would pass it on to lround.
    const auto numbers = parseTriple(text.substr(5), false);
    if (!numbers)
        return std::nullopt;
    std::uint16_t channels[3];
    for (std::size_t i = 0; i < 3; ++i)
        channels[i] = static_cast<std::uint16_t>(std::lround(std::clamp((*numbers)[i], 0.0, 1.0) * 255) * 257);
    return PaletteRGB {channels[0], channels[1], channels[2]};
}

} // namespace XParseColor
} // namespace Halcyrune::OSC
