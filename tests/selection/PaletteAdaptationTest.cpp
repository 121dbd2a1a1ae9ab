/*
 * Checks how adaptPalette changes a TermPalette for the colour-blindness modes, and how retone
 * gives one colour the hue of another at its old brightness. The palette tests adapt a copy of
 * samplePalette and compare channels. Channels have 16 bits but the conversion works in bytes, so
 * expected values go through widened().
 */
#include <gtest/gtest.h>

#include "selection/PaletteAdaptation.h"

#include <cstring>

using namespace Halcyrune;
using namespace Halcyrune::Accessibility;

namespace {

// Multiplying by 257 writes the byte twice: 0xcd becomes 0xcdcd, and 255 becomes 65535, the
// largest channel value.
PaletteRGB widened(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return {static_cast<std::uint16_t>(r * 257), static_cast<std::uint16_t>(g * 257), static_cast<std::uint16_t>(b * 257)};
}

// The xterm colours with a red that is pure enough to show the change, and channels that are not
// bytes twice, so that rounding shows.
TermPalette samplePalette()
{
    TermPalette palette;
    palette.seedDefaults();
    palette.colors[1] = widened(205, 49, 49);
    palette.colors[2] = {0x1234, 0xcdcd, 0x0101};
    palette.defaultForeground = {0xc0c1, 0xc0c0, 0xc0c0};
    return palette;
}

// Uses the high bytes, so results run from 0 to 255 and a tolerance of 1.0 means one byte step.
double luminance(const PaletteRGB& c)
{
    return 0.2126 * (c.red >> 8) + 0.7152 * (c.green >> 8) + 0.0722 * (c.blue >> 8);
}

} // namespace

TEST(PaletteAdaptation, NoneLeavesThePaletteAlone)
{
    const TermPalette before = samplePalette();
    TermPalette palette = before;
    adaptPalette(palette, {});
    // Even a mere round trip through bytes would show here, as 0x1234 would come back as 0x1212.
    EXPECT_EQ(std::memcmp(&palette, &before, sizeof palette), 0);
}

TEST(PaletteAdaptation, RedGreenModesMoveRedToOrangeAndGreenToBlueGreen)
{
    for (ColorblindMode mode : {ColorblindMode::deuteranopia, ColorblindMode::protanopia}) {
        TermPalette palette = samplePalette();
        const PaletteRGB green = palette.colors[2];
        adaptPalette(palette, {mode, 0});
        // The brightness stays: about 82.2 for (205, 49, 49) and 81.9 for this colour.
        EXPECT_EQ(palette.colors[1], widened(116, 80, 0));
        EXPECT_EQ(palette.colors[0], widened(0, 0, 0));
        // The sample green has a luminance near 150.5 and the target hue 121.3, so the hue is
        // scaled by about 1.24.
        EXPECT_NEAR(luminance(palette.colors[2]), luminance(green), 1.0);
        EXPECT_EQ(palette.colors[2].red, 0); // the hue of (0, 158, 115)
        EXPECT_GT(palette.colors[2].green, palette.colors[2].blue);
        EXPECT_EQ(palette.colors[7], widened(229, 229, 229)); // untouched colours keep their values
    }
}

TEST(PaletteAdaptation, TritanopiaKeepsRedAndGreenAndMovesBlue)
{
    TermPalette palette = samplePalette();
    const TermPalette before = palette;
    adaptPalette(palette, {ColorblindMode::tritanopia, 0});
    EXPECT_EQ(palette.colors[1], before.colors[1]);
    EXPECT_EQ(palette.colors[2], widened(0x12, 0xcd, 0x01)); // up to the 8-bit rounding
    // Luminance 17.2 against 163.8 scales the target by about 0.105, to roughly (9, 19, 24). Such
    // small bytes round coarsely, hence the tolerance of 0.2 on the ratio.
    const ColorRGBA blue = retone({0, 0, 238, 255}, {86, 180, 233, 255});
    EXPECT_EQ(palette.colors[4], widened(blue.red, blue.green, blue.blue));
    EXPECT_NEAR(blue.green / static_cast<double>(blue.red), 180.0 / 86, 0.2);
    EXPECT_EQ(palette.colors[0], widened(0, 0, 0));
    // The nineteen converted colours all come back as bytes twice; the rest is not touched.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(palette.colors[i].red % 257, 0);
        EXPECT_EQ(palette.colors[i].green % 257, 0);
        EXPECT_EQ(palette.colors[i].blue % 257, 0);
    }
    EXPECT_EQ(palette.defaultForeground.red % 257, 0);
    EXPECT_EQ(palette.colors[200], before.colors[200]);
    EXPECT_EQ(std::memcmp(palette.indexFlags, before.indexFlags, sizeof palette.indexFlags), 0);
}

TEST(PaletteAdaptation, RetoneKeepsLuminanceAndAlpha)
{
    // A black target has no luminance to scale by, so the result is black, with the alpha of the
    // source.
    EXPECT_EQ(retone({10, 20, 30, 7}, {0, 0, 0, 255}), (ColorRGBA {0, 0, 0, 7}));
    const ColorRGBA white = retone({255, 255, 255, 9}, {86, 180, 233, 255});
    EXPECT_EQ(white.alpha, 9);
    // The factor is 255 / 163.8, about 1.56, which would take 180 to 280.
    EXPECT_EQ(white.green, 255); // clamped
}
