#pragma once

// Colour texts as colour commands take them: the X colour-specification grammar (names, "#", rgb:,
// rgbi:, the CIE spaces and TekHVC), the "hsl:" form and the kitty variant, all turned into 16-bit
// channels. Pure functions over a view: no state, no allocation.

#include "vt/TermPalette.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace Halcyrune::OSC {

struct NamedColor {
    std::string_view name; // lower case, no spaces
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
};

// The X colour database and a few CSS names, sorted by name in byte order.
extern const std::span<const NamedColor> namedColors;

// Leading blanks skipped, then "hsl:" or an X colour text. Returns 0 and writes the channels, or -1
// and leaves them alone.
int parseColorText(std::string_view text, std::uint16_t& red, std::uint16_t& green, std::uint16_t& blue);

// The number before the next ";" (saturating at ±65535; no digits gives 0), advancing the view past
// that ";"; nothing when the view holds no ";".
std::optional<std::int32_t> takeColorNumber(std::string_view& text);

namespace XParseColor {

std::optional<PaletteRGB> parseColorTextification(std::string_view text);
// The text already cut at its first "@": rgbi: scales linearly, everything else as the X forms.
std::optional<PaletteRGB> parseKittyColorTextification(std::string_view text);
// A decimal number with optional fraction and exponent at the start of the view, advancing past it;
// no blanks skipped. May give an infinity or NaN, which callers refuse.
std::optional<double> parseDouble(std::string_view& text);
// A name looked up without regard to case and spaces.
std::optional<PaletteRGB> parseColorName(std::string_view text);

struct ColorRGBIntensity {
    double red;
    double green;
    double blue;
};

struct ColorXYZ {
    double x;
    double y;
    double z;
};

// Which table entry a zero intensity maps to.
enum class ZeroIntensity : std::uint8_t {
    first = 0,
    second = 1,
};

PaletteRGB rgbIntensityToDeviceRGB(const ColorRGBIntensity& intensity, ZeroIntensity zero);
// Colours outside the device gamut are compressed in TekHVC space; nothing when that fails.
std::optional<PaletteRGB> xyzToDeviceRGB(const ColorXYZ& color);

} // namespace XParseColor
} // namespace Halcyrune::OSC
