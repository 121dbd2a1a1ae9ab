#pragma once

// Perceptual contrast of text on its background (the APCA model) and the contrast floor: the nearest
// colour of the text's hue and saturation that reads well enough. Colours here are packed 0xRRGGBB, red in
// bits 16 to 23. Pure and allocation-free; used by the cell walk per cell and by theme colours.

#include <cstdint>

namespace Halcyrune::Rendering::PerceptualContrast {

// Screen luminance of a colour: each channel's plain 2.4 power, weighted.
double luminance(std::uint32_t rgb);

// Lightness contrast of text luminance on background luminance, times 100: negative for light text on a
// dark background. Its magnitude is what a floor is compared with.
double apcaFromLuminance(double text, double background);

// apcaFromLuminance of two packed colours.
double contrast(std::uint32_t text, std::uint32_t background);

// The text colour when its contrast on the background reaches the floor; otherwise the text's hue and
// saturation at the lightness, moved towards the better-contrasting extreme, that first reaches the floor
// (the extreme itself when neither extreme reaches it).
std::uint32_t contrastFloor(std::uint32_t text, std::uint32_t background, double floor);

// Hue (one turn from 0 to 1), saturation and lightness.
struct HueSaturationLightness {
    double hue = 0;
    double saturation = 0;
    double lightness = 0;
};

// Channels 0 to 1 in the same encoded space as the bytes (not linearised).
struct LinearColor {
    double red = 0;
    double green = 0;
    double blue = 0;
};

HueSaturationLightness toHueSaturationLightness(std::uint32_t rgb);
LinearColor fromHueSaturationLightness(const HueSaturationLightness& color);
// Each channel clamped to [0, 1] and rounded to 8 bits, halves away from zero.
std::uint32_t pack(const LinearColor& color);

} // namespace Halcyrune::Rendering::PerceptualContrast
