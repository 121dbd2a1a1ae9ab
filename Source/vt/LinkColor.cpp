/*
 * Judges colours by contrast: sRGB channels are made linear, weighted into a luminance, and two
 * luminances give the ratio that steers resolveLinkColor.
 */
#include "vt/LinkColor.h"

#include <algorithm>
#include <cmath>

namespace Halcyrune::Rendering {

namespace {

constexpr double readableRatio = 3;
constexpr int maximumHalvings = 8;

double decoded(std::uint8_t byte)
{
    const double c = byte / 255.0;
    // sRGB's curve is a straight line near black and a power above it.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double relativeLuminance(const ColorRGBA& color)
{
    return 0.2126 * decoded(color.red) + 0.7152 * decoded(color.green) + 0.0722 * decoded(color.blue);
}

std::uint8_t halfway(std::uint8_t from, std::uint8_t to)
{
    return std::uint8_t((unsigned(from) + unsigned(to)) / 2);
}

} // namespace

double contrastRatio(const ColorRGBA& a, const ColorRGBA& b)
{
    const double first = relativeLuminance(a);
    const double second = relativeLuminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

ColorRGBA resolveLinkColor(
    const ColorRGBA& link, const ColorRGBA& brightLink, const ColorRGBA& background, const ColorRGBA& foreground)
{
    ColorRGBA color = contrastRatio(brightLink, background) > contrastRatio(link, background) ? brightLink : link;
    // The limit guarantees an end when the foreground itself contrasts too little. Eight steps
    // nearly reach it: a channel going from 0 towards 255 passes 127, 191 and 223 and ends at 254.
    for (int i = 0; i < maximumHalvings && contrastRatio(color, background) < readableRatio; ++i)
        color = {halfway(foreground.red, color.red), halfway(foreground.green, color.green),
            halfway(foreground.blue, color.blue), color.alpha};
    color.alpha = 255;
    return color;
}

} // namespace Halcyrune::Rendering
