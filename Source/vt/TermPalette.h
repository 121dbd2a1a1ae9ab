#pragma once

#include <cstdint>

namespace Halcyrune {

// One colour in 16-bit channels.
struct PaletteRGB {
    std::uint16_t red = 0;
    std::uint16_t green = 0;
    std::uint16_t blue = 0;

    friend constexpr bool operator==(const PaletteRGB&, const PaletteRGB&) = default;
};

// The colours a terminal draws with: the 256 indexed colours, the default foreground, background and
// cursor, a tag byte per index and the special colours, all in 16-bit channels.
struct TermPalette {
    static constexpr int indexedColors = 256;
    static constexpr int specialColorCount = 5;
    // The tag of a colour set directly; a colour theme may leave another value, which nothing here reads.
    static constexpr std::uint8_t directlySet = 255;

    PaletteRGB colors[indexedColors];
    PaletteRGB defaultForeground;
    PaletteRGB defaultBackground;
    PaletteRGB cursorColor;
    std::uint8_t indexFlags[indexedColors] = {};
    PaletteRGB specialColors[specialColorCount];
    std::uint8_t specialColorSet[specialColorCount] = {};

    // The xterm colours, the 6 × 6 × 6 cube and the grey ramp; every tag 255, no special colour set.
    void seedDefaults();

    friend bool operator==(const TermPalette&, const TermPalette&) = default;
};

} // namespace Halcyrune
