/*
 * Shifts the ANSI colours that a colour-vision mode confuses towards fixed substitute hues.
 * adaptPalette() narrows the sixteen colours to 8 bits, passes the normal and bright entry of each
 * affected colour through retone(), and widens them all back into the palette. It changes the
 * palette in place, so a second run would start from colours already changed.
 */
#include "selection/PaletteAdaptation.h"

#include <algorithm>
#include <cmath>

namespace Halcyrune::Accessibility {

namespace {

constexpr ColorRGBA skyBlue {86, 180, 233, 255};
constexpr ColorRGBA blueGreen {0, 158, 115, 255};
constexpr ColorRGBA reddishPurple {204, 121, 167, 255};
constexpr ColorRGBA orange {230, 159, 0, 255};

double luminance(const ColorRGBA& c)
{
    return 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue;
}

std::uint8_t scaled(std::uint8_t channel, double factor)
{
    return static_cast<std::uint8_t>(std::clamp<long>(std::lround(channel * factor), 0, 255));
}

ColorRGBA narrowed(const PaletteRGB& color)
{
    // Rounds to the nearest 8-bit step: 32896 gives 128, and widened() turns 128 back into 128 *
    // 257 = 32896.
    auto channel = [](std::uint16_t v) { return static_cast<std::uint8_t>((v * 255u + 32768u) / 65535u); };
    return {channel(color.red), channel(color.green), channel(color.blue), 255};
}

PaletteRGB widened(const ColorRGBA& color)
{
    return {static_cast<std::uint16_t>(color.red * 257), static_cast<std::uint16_t>(color.green * 257),
            static_cast<std::uint16_t>(color.blue * 257)};
}

} // namespace

PaletteAdaptation& paletteAdaptation()
{
    static PaletteAdaptation adaptation;
    return adaptation;
}

ColorRGBA retone(const ColorRGBA& colour, const ColorRGBA& target)
{
    const double targetLuminance = luminance(target);
    // A nearly black target would make the quotient below explode, so it is taken as it is.
    if (targetLuminance < 1)
        return {target.red, target.green, target.blue, colour.alpha};
    // Red (205, 0, 0) has luminance 43.6 and orange 162.6, so k is 0.268 and the result (62, 43,
    // 0). For a bright colour k can exceed 1 and channels clamp at 255, leaving the result darker
    // than the colour.
    const double k = luminance(colour) / targetLuminance;
    return {scaled(target.red, k), scaled(target.green, k), scaled(target.blue, k), colour.alpha};
}

void adaptPalette(TermPalette& palette, const PaletteAdaptation& adaptation)
{
    if (adaptation.mode == ColorblindMode::none && adaptation.amount <= 0)
        return;
    ColorRGBA ansi[16];
    for (int i = 0; i < 16; ++i)
        ansi[i] = narrowed(palette.colors[i]);
    switch (adaptation.mode) {
    case ColorblindMode::deuteranopia:
    case ColorblindMode::protanopia:
        // Red becomes orange at its own luminance.
        for (int i : {1, 9})
            ansi[i] = retone(ansi[i], orange);
        for (int i : {2, 10})
            ansi[i] = retone(ansi[i], blueGreen);
        for (int i : {3, 11})
            ansi[i] = retone(ansi[i], skyBlue);
        break;
    case ColorblindMode::tritanopia:
        for (int i : {4, 12})
            ansi[i] = retone(ansi[i], skyBlue);
        for (int i : {3, 11})
            ansi[i] = retone(ansi[i], reddishPurple);
        break;
    case ColorblindMode::none:
        break;
    }
    for (int i = 0; i < 16; ++i)
        palette.colors[i] = widened(ansi[i]);
    // These three keep their hue and are only rounded to 8-bit steps.
    palette.defaultForeground = widened(narrowed(palette.defaultForeground));
    palette.defaultBackground = widened(narrowed(palette.defaultBackground));
    palette.cursorColor = widened(narrowed(palette.cursorColor));
}

} // namespace Halcyrune::Accessibility
