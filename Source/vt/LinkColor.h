#pragma once

// The colour hyperlinks are drawn in when the user chose none: the terminal's blue or bright blue,
// whichever stands out more from the background, brightened towards the text colour until it reads.

#include <cstdint>

namespace Halcyrune {

// Four 8-bit channels: red, green, blue, alpha.
struct ColorRGBA {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 0;

    friend constexpr bool operator==(const ColorRGBA&, const ColorRGBA&) = default;
};

namespace Rendering {

// The WCAG contrast ratio of two colours (alpha ignored), from 1 to 21.
double contrastRatio(const ColorRGBA& a, const ColorRGBA& b);

// Of the link colour and the bright link colour, the one with the higher contrast ratio on the background;
// while its ratio is below 3, moved halfway towards the foreground, at most eight times. Alpha 255.
ColorRGBA resolveLinkColor(
    const ColorRGBA& link, const ColorRGBA& brightLink, const ColorRGBA& background, const ColorRGBA& foreground);

} // namespace Rendering
} // namespace Halcyrune
