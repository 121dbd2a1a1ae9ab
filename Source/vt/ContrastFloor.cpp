/*
 * Measures how readable a text colour is on a background and, where that falls short of a floor,
 * finds a lighter or darker shade that reaches it. Packed colours become luminances, which
 * apcaFromLuminance turns into a signed contrast. contrastFloor converts the text to hue,
 * saturation and lightness, picks black or white as the direction, and bisects the lightness
 * between the text and that extreme. Each candidate is packed to bytes before it is measured, so
 * the result is judged as the colour that will be returned.
 */
#include "vt/ContrastFloor.h"

#include <algorithm>
#include <cmath>

namespace Halcyrune::Rendering::PerceptualContrast {

namespace {

constexpr std::uint32_t black = 0x000000;
constexpr std::uint32_t white = 0xFFFFFF;
// Forty halvings leave an interval of about 1e-12, far finer than one step of an 8-bit channel.
constexpr int bisectionSteps = 40;

double channel(std::uint32_t rgb, int shift)
{
    return double((rgb >> shift) & 0xFF) / 255.0;
}

// Near-black luminances are lifted so that very dark pairs do not read as high contrast.
double softClamp(double luminance)
{
    constexpr double threshold = 0.022;
    return luminance < threshold ? luminance + std::pow(threshold - luminance, 1.4142135623730951) : luminance;
}

// One channel over a turn of hue: it climbs from p to q in the first sixth, holds q until one
// half, and falls back to p by two thirds. Callers shift the hue by at most a third, so wrapping
// once is enough.
double hueChannel(double p, double q, double hue)
{
    if (hue < 0)
        hue += 1;
    if (hue > 1)
        hue -= 1;
    if (hue < 1.0 / 6.0)
        return p + (q - p) * 6 * hue;
    if (hue < 0.5)
        return q;
    if (hue < 2.0 / 3.0)
        return p + (q - p) * (2.0 / 3.0 - hue) * 6;
    return p;
}

std::uint32_t byteOf(double value)
{
    return std::uint32_t(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

std::uint32_t atLightness(const HueSaturationLightness& color, double lightness)
{
    return pack(fromHueSaturationLightness({color.hue, color.saturation, lightness}));
}

} // namespace

double luminance(std::uint32_t rgb)
{
    return 0.2126729 * std::pow(channel(rgb, 16), 2.4) + 0.7151522 * std::pow(channel(rgb, 8), 2.4)
        + 0.072175 * std::pow(channel(rgb, 0), 2.4);
}

double apcaFromLuminance(double text, double background)
{
    text = softClamp(text);
    background = softClamp(background);
    if (std::fabs(background - text) < 0.0005)
        return 0;
    double lightness = 0;
    // The two polarities use different exponents, so swapping text and background changes more
    // than the sign: black on white gives about 106, white on black about -108.
    if (text < background) {
        const double s = (std::pow(background, 0.56) - std::pow(text, 0.57)) * 1.14;
        lightness = s < 0.1 ? 0 : s - 0.027;
    } else {
        const double s = (std::pow(background, 0.65) - std::pow(text, 0.62)) * 1.14;
        lightness = s > -0.1 ? 0 : s + 0.027;
    }
    return lightness * 100;
}

double contrast(std::uint32_t text, std::uint32_t background)
{
    return apcaFromLuminance(luminance(text), luminance(background));
}

std::uint32_t contrastFloor(std::uint32_t text, std::uint32_t background, double floor)
{
    // Clears the bits above the 24 colour bits, so a text colour returned unchanged has the same
    // form as a packed one.
    text &= white;
    const double backgroundLuminance = luminance(background);
    const auto reaches = [&](std::uint32_t color) {
        return std::fabs(apcaFromLuminance(luminance(color), backgroundLuminance)) >= floor;
    };
    if (reaches(text))
        return text;

    const HueSaturationLightness hsl = toHueSaturationLightness(text);
    const double darkContrast = std::fabs(apcaFromLuminance(luminance(atLightness(hsl, 0)), backgroundLuminance));
    const double lightContrast = std::fabs(apcaFromLuminance(luminance(atLightness(hsl, 1)), backgroundLuminance));
    const double target = lightContrast > darkContrast ? 1 : 0;
    // Past this point the target itself reaches the floor, which the bisection relies on.
    if (floor > darkContrast && floor > lightContrast)
        return atLightness(hsl, target);

    // The smallest move towards the target that reaches the floor.
    double lo = 0;
    double hi = 1;
    std::uint32_t lastFailing = text;
    std::uint32_t lastPassing = target == 1 ? white : black;
    for (int step = 0; step < bisectionSteps; ++step) {
        // lo is a fraction of the way that fails, hi one that passes. With lightness 0.4 and
        // target 1, the first middle of 0.5 tries lightness 0.7.
        const double middle = (lo + hi) / 2;
        const std::uint32_t color = atLightness(hsl, hsl.lightness + (target - hsl.lightness) * middle);
        if (!reaches(color)) {
            lastFailing = color;
            lo = middle;
        } else {
            lastPassing = color;
            hi = middle;
        }
        if (lastFailing == lastPassing)
            return lastPassing;
    }
    return atLightness(hsl, hsl.lightness + (target - hsl.lightness) * hi);
}

HueSaturationLightness toHueSaturationLightness(std::uint32_t rgb)
{
    const double red = channel(rgb, 16);
    const double green = channel(rgb, 8);
    const double blue = channel(rgb, 0);
    const double high = std::max({red, green, blue});
    const double low = std::min({red, green, blue});
    HueSaturationLightness color;
    color.lightness = (high + low) / 2;
    // Greys leave with hue and saturation 0; the divisions below would otherwise divide by a zero
    // spread.
    if (high == low)
        return color;
    const double spread = high - low;
    color.saturation = color.lightness > 0.5 ? spread / (2 - high - low) : spread / (high + low);
    // The added 6 keeps the hue from going negative: 0xFF0080 gives -0.502 + 6 = 5.498, then about
    // 0.916 of a turn.
    if (high == red)
        color.hue = (green - blue) / spread + (green < blue ? 6 : 0);
    else if (high == green)
        color.hue = (blue - red) / spread + 2;
    else
        color.hue = (red - green) / spread + 4;
    color.hue /= 6;
    return color;
}

LinearColor fromHueSaturationLightness(const HueSaturationLightness& color)
{
    const double l = color.lightness;
    const double s = color.saturation;
    if (s <= 0)
        return {l, l, l};
    // q is the highest channel and p the lowest. At lightness 0.5 and saturation 1 they are 1 and
    // 0, and hue 0 then gives pure red.
    const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const double p = 2 * l - q;
    return {
        hueChannel(p, q, color.hue + 1.0 / 3.0), hueChannel(p, q, color.hue), hueChannel(p, q, color.hue - 1.0 / 3.0)};
}

std::uint32_t pack(const LinearColor& color)
{
    return byteOf(color.red) << 16 | byteOf(color.green) << 8 | byteOf(color.blue);
}

} // namespace Halcyrune::Rendering::PerceptualContrast
