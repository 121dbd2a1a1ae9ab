/*
 * Checks two ways of keeping coloured text readable. The contrast floor moves a text colour along
 * its lightness until it differs enough from the background, and the link colour starts from the
 * clearer of two blues and mixes it towards the foreground. Both give up at a bounded point and
 * return the best they reached, so the tables include pairs that cannot succeed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "vt/ContrastFloor.h"
#include "vt/LinkColor.h"

namespace Halcyrune::Rendering {
namespace {

std::string hex(std::uint32_t rgb)
{
    // Room for six digits and the terminator. snprintf cuts a longer value, such as one with bits
    // above the colour, to seven characters.
    char text[8];
    std::snprintf(text, sizeof text, "%06X", rgb);
    return text;
}

TEST(ContrastFloorTest, MovesTextToTheFloorAlongItsLightness)
{
    const struct {
        std::uint32_t text;
        std::uint32_t background;
        double floor;
        const char* result;
    } cases[] = {
        {0xFFFFFF, 0x000000, 75, "FFFFFF"}, // already there
        {0xC0C0C0, 0x101014, 75, "CCCCCC"}, {0x68686A, 0x101014, 60, "B2B2B3"},
        {0x0000EE, 0x101014, 75, "C7C7FF"}, // blue keeps its hue while it lightens
        {0xAAAAAA, 0xFFFFFF, 75, "6E6E6E"}, // darkened on a light background
        {0x00CD00, 0xFFFFFF, 75, "007F00"},
        {0x808080, 0x909090, 75, "FFFFFF"}, // neither extreme reaches the floor: the better one
        {0xFF123456, 0x000000, 0, "123456"}, // bits above the colour are dropped
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(PerceptualContrast::contrastFloor(c.text, c.background, c.floor)), c.result)
            << hex(c.text) << " on " << hex(c.background);
}

TEST(ContrastFloorTest, ContrastIsSignedByPolarity)
{
    // Light text on a dark background is negative and dark on light positive, so the sign tells
    // the polarity and the size tells the contrast.
    EXPECT_NEAR(PerceptualContrast::contrast(0xFFFFFF, 0x000000), -107.88, 0.01);
    EXPECT_NEAR(PerceptualContrast::contrast(0x000000, 0xFFFFFF), 106.04, 0.01);
    EXPECT_EQ(PerceptualContrast::contrast(0x777777, 0x777777), 0);
    EXPECT_EQ(PerceptualContrast::contrast(0x767676, 0x777777), 0) << "too close to tell";
    // Converting to hue, saturation and lightness and back must return the same colour, or text
    // could shift even when nothing needs to move.
    for (std::uint32_t rgb : {0x000000u, 0x123456u, 0xFF8000u, 0xFFFFFFu, 0x808080u})
        EXPECT_EQ(PerceptualContrast::pack(PerceptualContrast::fromHueSaturationLightness(
                      PerceptualContrast::toHueSaturationLightness(rgb))),
            rgb)
            << hex(rgb);
}

TEST(LinkColorTest, PicksTheClearerBlueAndBrightensItUntilItReads)
{
    const ColorRGBA black {0, 0, 0, 255};
    const ColorRGBA white {255, 255, 255, 255};
    const struct {
        const char* name;
        ColorRGBA link;
        ColorRGBA bright;
        ColorRGBA background;
        ColorRGBA foreground;
        ColorRGBA result;
    } cases[] = {
        {"one halving", {0, 0, 60, 255}, {0, 0, 80, 255}, black, white, {127, 127, 167, 255}},
        {"readable already", {92, 92, 255, 0}, {0, 0, 80, 0}, black, white, {92, 92, 255, 255}},
        {"dark on dark gives up after eight halvings", {0, 0, 1, 255}, {0, 0, 2, 255}, black, {20, 20, 20, 255},
            {19, 19, 19, 255}},
        {"the default palette", {0, 0, 238, 255}, {92, 92, 255, 255}, {16, 16, 20, 255}, {192, 192, 192, 255},
            {92, 92, 255, 255}},
    };
    for (const auto& c : cases) {
        const ColorRGBA result = resolveLinkColor(c.link, c.bright, c.background, c.foreground);
        EXPECT_EQ(result, c.result) << c.name << ": " << int(result.red) << "," << int(result.green) << ","
                                    << int(result.blue) << "," << int(result.alpha);
    }
    // (1 + 0.05) / (0 + 0.05) = 21 is the largest ratio there is, and equal colours give the
    // smallest, 1.
    EXPECT_NEAR(contrastRatio(white, black), 21, 1e-9);
    EXPECT_EQ(contrastRatio(white, white), 1);
}

} // namespace
} // namespace Halcyrune::Rendering
