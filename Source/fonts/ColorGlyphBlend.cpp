/*
 * Combines two premultiplied pixels by a FreeType COLR composite mode. Control splits on the mode
 * number: the Porter-Duff modes work directly on the bytes, while the blend modes divide the alpha
 * out, mix the straight colours as fractions and weight the result by both alphas. Blend modes
 * split again into those that treat each channel alone and the HSL ones, which need all three at
 * once. Nothing is kept between calls.
 */
#include "fonts/ColorGlyphBlend.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_COLOR_H

#include "fonts/ColorGlyphPainter.h"

namespace Halcyrune::Linux {

namespace {

// Takes bytes as fractions of 255 and rounds to the nearest: 128 by 128 is 16384, plus 127 and
// divided by 255 gives 64, and 255 leaves the other factor unchanged.
unsigned productOf(unsigned a, unsigned b)
{
    return (a * b + 127) / 255;
}

// Saturates, since PLUS can pass the byte range: 200 and 100 give 255, where a plain cast would
// wrap to 44.
unsigned sumOf(unsigned a, unsigned b)
{
    return std::min(255u, a + b);
}

double multiply(double b, double s)
{
    return b * s;
}

double screen(double b, double s)
{
    return b + s - b * s;
}

// The source picks the branch: up to one half it darkens by multiply, above that it lightens by
// screen. With b 0.5 and s 0.75 the result is screen(0.5, 0.5), which is 0.75.
double hardLight(double b, double s)
{
    return s <= 0.5 ? multiply(b, 2 * s) : screen(b, 2 * s - 1);
}

double softLight(double b, double s)
{
    if (s <= 0.5)
        return b - (1 - 2 * s) * b * (1 - b);
    // The cubic stands in for the square root near black, where the root is too steep. Both give
    // 0.5 at b = 0.25, so the curve has no step there.
    const double d = b <= 0.25 ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
    return b + (2 * s - 1) * (d - b);
}

// The Porter-Duff operators: the colour of a channel and the alpha, on premultiplied bytes.
void porterDuff(std::uint8_t mode, const std::uint8_t* s, const std::uint8_t* b, std::uint8_t* out)
{
    const unsigned as = s[3];
    const unsigned ab = b[3];
    for (int i = 0; i < 4; ++i) {
        // The alpha row of each operator is its colour row with both colours replaced by their alphas.
        const unsigned cs = s[i];
        const unsigned cb = b[i];
        unsigned value = 0;
        switch (mode) {
        case FT_COLR_COMPOSITE_SRC:
            value = cs;
            break;
        case FT_COLR_COMPOSITE_DEST:
            value = cb;
            break;
        case FT_COLR_COMPOSITE_SRC_OVER:
            value = sumOf(cs, productOf(cb, 255 - as));
            break;
        case FT_COLR_COMPOSITE_DEST_OVER:
            value = sumOf(cb, productOf(cs, 255 - ab));
            break;
        case FT_COLR_COMPOSITE_SRC_IN:
            value = productOf(cs, ab);
            break;
        case FT_COLR_COMPOSITE_DEST_IN:
            value = productOf(cb, as);
            break;
        case FT_COLR_COMPOSITE_SRC_OUT:
            value = productOf(cs, 255 - ab);
            break;
        case FT_COLR_COMPOSITE_DEST_OUT:
            value = productOf(cb, 255 - as);
            break;
        case FT_COLR_COMPOSITE_SRC_ATOP:
            value = sumOf(productOf(cs, ab), productOf(cb, 255 - as));
            break;
        case FT_COLR_COMPOSITE_DEST_ATOP:
            value = sumOf(productOf(cb, as), productOf(cs, 255 - ab));
            break;
        case FT_COLR_COMPOSITE_XOR:
            value = sumOf(productOf(cs, 255 - ab), productOf(cb, 255 - as));
            break;
        case FT_COLR_COMPOSITE_PLUS:
            value = sumOf(cs, cb);
            break;
        default: // clear
            value = 0;
            break;
        }
        out[i] = std::uint8_t(std::min(255u, value));
    }
}

using Rgb = std::array<double, 3>;

double luminosity(const Rgb& c)
{
    return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2];
}

double saturation(const Rgb& c)
{
    return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
}

// Pulls channels outside 0..1 towards the luminosity, which stays the same because the weights add
// up to 1. The extremes are taken before the loop, so all channels shrink by one ratio. For (1.2,
// 0.6, 0.6) the luminosity is 0.78 and the result is about (1, 0.686, 0.686).
Rgb clipColour(Rgb c)
{
    const double l = luminosity(c);
    const double n = std::min({c[0], c[1], c[2]});
    const double x = std::max({c[0], c[1], c[2]});
    for (double& channel : c) {
        if (n < 0 && l - n > 0)
            channel = l + (channel - l) * l / (l - n);
        if (x > 1 && x - l > 0)
            channel = l + (channel - l) * (1 - l) / (x - l);
    }
    return c;
}

Rgb withLuminosity(Rgb c, double l)
{
    const double d = l - luminosity(c);
    for (double& channel : c)
        channel += d;
    return clipColour(c);
}

// Stretches the channels so that the lowest is 0 and the highest is s, keeping their order: (0.2,
// 0.5, 0.8) with s 0.3 becomes (0, 0.15, 0.3). A grey has no spread to stretch and becomes black.
Rgb withSaturation(Rgb c, double s)
{
    std::array<int, 3> order {0, 1, 2};
    std::sort(order.begin(), order.end(), [&](int a, int b) { return c[std::size_t(a)] < c[std::size_t(b)]; });
    double& low = c[std::size_t(order[0])];
    double& middle = c[std::size_t(order[1])];
    double& high = c[std::size_t(order[2])];
    if (high > low) {
        // low, middle and high refer into c, so the middle must be worked out before the other two
        // are overwritten.
        middle = (middle - low) * s / (high - low);
        high = s;
    } else {
        middle = 0;
        high = 0;
    }
    low = 0;
    return c;
}

// The backdrop comes first. Each mode builds a colour from one pixel's hue or saturation and then
// restores a luminosity, which must come last because changing the saturation shifts it.
Rgb nonSeparable(std::uint8_t mode, const Rgb& b, const Rgb& s)
{
    switch (mode) {
    case FT_COLR_COMPOSITE_HSL_HUE:
        return withLuminosity(withSaturation(s, saturation(b)), luminosity(b));
    case FT_COLR_COMPOSITE_HSL_SATURATION:
        return withLuminosity(withSaturation(b, saturation(s)), luminosity(b));
    case FT_COLR_COMPOSITE_HSL_COLOR:
        return withLuminosity(s, luminosity(b));
    default: // luminosity
        return withLuminosity(b, luminosity(s));
    }
}

// Channels in blue, green, red order, straight, 0..1.
Rgb straight(const std::uint8_t* pixel)
{
    Rgb c {};
    // Zero alpha would divide by zero and carries no colour, so it gives black. The minimum covers
    // a channel byte larger than its alpha.
    for (std::size_t i = 0; i < 3; ++i)
        c[i] = pixel[3] == 0 ? 0.0 : std::min(1.0, double(pixel[i]) / pixel[3]);
    return c;
}

void blendModes(std::uint8_t mode, const std::uint8_t* s, const std::uint8_t* b, std::uint8_t* out)
{
    const double as = s[3] / 255.0;
    const double ab = b[3] / 255.0;
    const Rgb cs = straight(s);
    const Rgb cb = straight(b);
    Rgb blended {};
    // FreeType numbers the HSL modes after all the others, so one comparison separates them.
    if (mode >= FT_COLR_COMPOSITE_HSL_HUE) {
        // The luminosity weights are for red, green and blue.
        const Rgb mixed = nonSeparable(mode, {cb[2], cb[1], cb[0]}, {cs[2], cs[1], cs[0]});
        blended = {mixed[2], mixed[1], mixed[0]};
    } else {
        for (std::size_t i = 0; i < 3; ++i)
            blended[i] = blendSeparable(mode, cb[i], cs[i]);
    }
    const auto toByte = [](double value) { return std::uint8_t(std::lround(std::clamp(value, 0.0, 1.0) * 255.0)); };
    // Three areas add up: source alone, backdrop alone, and the overlap, the one place where the
    // blended colour counts. The alphas are already factors here, so the sum is premultiplied.
    for (std::size_t i = 0; i < 3; ++i)
        out[i] = toByte(as * (1 - ab) * cs[i] + ab * (1 - as) * cb[i] + as * ab * blended[i]);
    out[3] = toByte(as + ab * (1 - as));
}

} // namespace

// Works on straight channels in 0..1. An HSL mode must not come here, since whatever has no case
// is treated as screen.
double blendSeparable(std::uint8_t mode, double b, double s)
{
    switch (mode) {
    case FT_COLR_COMPOSITE_OVERLAY:
        // Overlay is hard light with the arguments exchanged, so the backdrop picks the branch.
        return hardLight(s, b);
    case FT_COLR_COMPOSITE_DARKEN:
        return std::min(b, s);
    case FT_COLR_COMPOSITE_LIGHTEN:
        return std::max(b, s);
    case FT_COLR_COMPOSITE_COLOR_DODGE:
        // The order of the tests decides the corner: a black backdrop stays black even under a
        // full source, and the second test keeps the division from reaching 1 - s = 0.
        if (b <= 0)
            return 0;
        if (s >= 1)
            return 1;
        return std::min(1.0, b / (1 - s));
    case FT_COLR_COMPOSITE_COLOR_BURN:
        // The mirror of dodge: a white backdrop stays white even when s is 0, which would
        // otherwise be the divisor.
        if (b >= 1)
            return 1;
        if (s <= 0)
            return 0;
        return 1 - std::min(1.0, (1 - b) / s);
    case FT_COLR_COMPOSITE_HARD_LIGHT:
        return hardLight(b, s);
    case FT_COLR_COMPOSITE_SOFT_LIGHT:
        return softLight(b, s);
    case FT_COLR_COMPOSITE_DIFFERENCE:
        return std::abs(b - s);
    case FT_COLR_COMPOSITE_EXCLUSION:
        return b + s - 2 * b * s;
    case FT_COLR_COMPOSITE_MULTIPLY:
        return multiply(b, s);
    default:
        return screen(b, s);
    }
}

void compositePixel(std::uint8_t mode, const std::uint8_t* source, const std::uint8_t* backdrop, std::uint8_t* out)
{
    // The comparison relies on FreeType numbering clear to PLUS without gaps, before the blend
    // modes.
    if (mode <= FT_COLR_COMPOSITE_PLUS)
        porterDuff(mode, source, backdrop, out);
    else
        blendModes(mode, source, backdrop, out);
}

} // namespace Halcyrune::Linux
