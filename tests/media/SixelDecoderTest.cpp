/*
 * Decodes short sixel payloads into small buffers and checks the palette, painted indices, opacity
 * and picture size. decodeSixel wraps the decoder for most tests by supplying buffers of a fixed
 * capacity, 16 × 12 unless told otherwise. The remaining tests call the default palette, the
 * measuring pass, the parameter parser and the decoder's argument checks directly. A sixel
 * character less 0x3F gives six bits, the lowest one for the top row, so "@" paints just the top
 * pixel of a column.
 */
#include <gtest/gtest.h>

#include "media/SixelDecoder.h"

#include <array>
#include <string>
#include <vector>

namespace {

namespace Sixel = Halcyrune::Image::Sixel;

// The two buffers hold one byte per pixel, row by row, at the full capacity and not at the size of
// the picture.
struct Decoded {
    Sixel::Image image;
    std::vector<std::uint8_t> indices;
    std::vector<std::uint8_t> opacity;
    int status = 0;

    // Goes by the stride the decoder reported, so it makes sense only after a successful decode.
    std::uint8_t at(int x, int y) const { return indices[static_cast<std::size_t>(y * image.stride + x)]; }
};

Decoded decodeSixel(std::string_view payload, std::uint16_t width = 16, std::uint16_t height = 12)
{
    Decoded out;
    // The 0xAA filling differs from the values the tests expect, so a pixel that reads 0 was
    // written by the decoder and not merely left alone.
    out.indices.assign(std::size_t {width} * height, 0xAA);
    out.opacity.assign(std::size_t {width} * height, 0xAA);
    out.status = Sixel::decode(payload, out.indices.data(), width, height, &out.image, out.opacity.data(), {});
    return out;
}

TEST(SixelDecoder, ColourIntroducersSetAndSelectRegisters)
{
    struct Case {
        std::string_view payload;
        int reg;                       // the register read afterwards
        std::array<std::uint8_t, 3> rgb; // its colour
        std::uint8_t painted;          // the index the one sixel painted
    };
    // Components are percentages scaled to 255 and rounded: 50 gives 127.5, stored as 128. Form 2
    // is red, green, blue; form 1 is hue, lightness, saturation. A register number by itself
    // selects without redefining.
    const Case cases[] = {
        {"#1;2;100;0;0@", 1, {255, 0, 0}, 1},
        {"#1@", 1, {51, 51, 204}, 1},         // selected, the default colour kept
        {"#5#300;2;1;1;1@", 5, {51, 204, 204}, 5}, // register 300 is ignored, selection too
        {"#7;1;0;50;100@", 7, {0, 0, 255}, 7},     // the DEC hue circle: blue at 0
        {"#7;1;120;50;100@", 7, {255, 0, 0}, 7},
        {"#7;1;240;50;100@", 7, {0, 255, 0}, 7},
        {"#2;2;50;0;0@", 2, {128, 0, 0}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.payload));
        const Decoded out = decodeSixel(c.payload);
        ASSERT_EQ(out.status, 0);
        EXPECT_EQ(out.image.palette[c.reg][0], c.rgb[0]);
        EXPECT_EQ(out.image.palette[c.reg][1], c.rgb[1]);
        EXPECT_EQ(out.image.palette[c.reg][2], c.rgb[2]);
        EXPECT_EQ(out.at(0, 0), c.painted);
        EXPECT_EQ(out.opacity[0], 1);
    }
}

TEST(SixelDecoder, DefaultPaletteHoldsTheVT340Colours)
{
    std::array<std::uint8_t, 768> palette {};
    // Filled with a value other than 0, so that the zeros checked after the sixteen colours must
    // have been written by defaultPalette.
    palette.fill(9);
    Sixel::defaultPalette(palette);
    const std::uint8_t expected[16][3] = {{0, 0, 0},       {51, 51, 204},   {204, 33, 33},  {51, 204, 51},
                                          {204, 51, 204},  {51, 204, 204},  {204, 204, 51}, {135, 135, 135},
                                          {66, 66, 66},    {84, 84, 153},   {153, 66, 66},  {84, 153, 84},
                                          {153, 84, 153},  {84, 153, 153},  {153, 153, 84}, {204, 204, 204}};
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(palette[static_cast<std::size_t>(i * 3 + c)], expected[i][c]) << i;
    // Sixteen colours of three bytes end at 48; the remaining registers are black.
    for (std::size_t i = 48; i < palette.size(); ++i)
        ASSERT_EQ(palette[i], 0) << i;
}

TEST(SixelDecoder, SizesFollowRepeatsRasterAttributesAndBands)
{
    struct Case {
        std::string_view payload;
        int measuredWidth, measuredHeight;
        int width, height;
        std::uint8_t truncated;
    };
    // Measuring counts whole bands of six rows, while decoding ends at the lowest painted row:
    // "~-@" measures 12 high but decodes to 7. Raster attributes raise both to the stated 10 × 10.
    // Measuring gives at least 1 × 6 even where nothing is painted, and its results stay within
    // the 16 × 12 passed in. Only painted pixels lost at the edge set truncated.
    const Case cases[] = {
        {"!5@", 5, 6, 5, 1, 0},          // one row five pixels wide
        {"!0@", 1, 6, 1, 1, 0},          // a repeat of 0 paints one pixel
        {"\"1;1;10;10@", 10, 10, 10, 10, 0},
        {"~-@", 1, 12, 1, 7, 0},         // the second band paints its top row only
        {"~-@-", 1, 12, 1, 7, 0},        // a trailing new line is measured as a band only (clipped: 18 > 12)
        {"@@@@@@@@@@@@@@@@@", 16, 6, 16, 1, 1}, // a non-zero sixel past the capacity
        {"@@@@@@@@@@@@@@@@?", 16, 6, 16, 1, 0}, // a zero one there is not
        {"!99@", 16, 6, 16, 1, 1},
        {"!5$@", 1, 6, 1, 1, 0},         // a repeat without its sixel is dropped
        {"#1;2;0;0;0", 1, 6, 0, 0, 0},   // nothing painted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.payload));
        const Sixel::Measurement measured = Sixel::measurePayload(c.payload, 16, 12);
        EXPECT_EQ(measured.width, c.measuredWidth);
        EXPECT_EQ(measured.height, c.measuredHeight);
        const Decoded out = decodeSixel(c.payload);
        ASSERT_EQ(out.status, 0);
        EXPECT_EQ(out.image.width, c.width);
        EXPECT_EQ(out.image.height, c.height);
        EXPECT_EQ(out.image.truncated, c.truncated);
        // The stride is the width of the buffer, however narrow the picture is.
        EXPECT_EQ(out.image.stride, 16);
    }
}

TEST(SixelDecoder, RepeatsPaintRunsAndBitsPickRows)
{
    // Register 3, "B" (0x42 - 0x3F = 3: rows 0 and 1) repeated 4 times after one "?" gap.
    const Decoded out = decodeSixel("#3?!4B$#2A");
    ASSERT_EQ(out.status, 0);
    for (int x = 0; x < 6; ++x) {
        SCOPED_TRACE(x);
        // "?" has no bits but still moves one column right, so the run covers columns 1 to 4. "$"
        // then returns to column 0, where register 2 paints the "A".
        const bool run = x >= 1 && x <= 4;
        EXPECT_EQ(out.at(x, 0), run ? 3 : 0);
        EXPECT_EQ(out.at(x, 1), run ? 3 : (x == 0 ? 2 : 0)); // "A" (bit 1) paints row 1 only at x 0
        EXPECT_EQ(out.at(x, 2), 0);
        EXPECT_EQ(out.opacity[static_cast<std::size_t>(2 * 16 + x)], 0);
    }
    // One gap and four repeats reach column 5, and "B" reaches no lower than row 1, so the height
    // is 2.
    EXPECT_EQ(out.image.width, 5);
    EXPECT_EQ(out.image.height, 2);
}

TEST(SixelDecoder, RefusesMissingBuffersAndParsesParameterLists)
{
    Sixel::Image image;
    std::uint8_t index = 0;
    // A null index buffer, a null image and a width of 0 all give -2.
    EXPECT_EQ(Sixel::decode("@", nullptr, 1, 1, &image, nullptr, {}), -2);
    EXPECT_EQ(Sixel::decode("@", &index, 1, 1, nullptr, nullptr, {}), -2);
    EXPECT_EQ(Sixel::decode("@", &index, 0, 1, &image, nullptr, {}), -2);

    struct Case {
        std::string_view text;
        int maximum;
        int count;
        std::array<std::int32_t, 3> values;
        std::size_t consumed;
    };
    // Empty parameters count as 0, and a text with no number still yields one. Large numbers stop
    // at 16777216, but their digits are consumed to the end, here all 11.
    const Case cases[] = {
        {"1;2;3x", 3, 3, {1, 2, 3}, 5},
        {";;7", 3, 3, {0, 0, 7}, 3},
        {"4;5;6", 2, 2, {4, 5, 0}, 4},  // the ';' after the last number taken is consumed
        {"99999999999", 1, 1, {16777216, 0, 0}, 11},
        {"x", 3, 1, {0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        // Starts at zero because a list cut short by maximum leaves the later elements alone, and
        // all three are compared.
        std::int32_t values[3] = {};
        const char* cursor = c.text.data();
        // The cursor is moved past what was parsed, and the difference below turns it into a count
        // of bytes.
        EXPECT_EQ(Sixel::parseParameters(cursor, c.text.data() + c.text.size(), values, c.maximum), c.count);
        EXPECT_EQ(static_cast<std::size_t>(cursor - c.text.data()), c.consumed);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(values[i], c.values[static_cast<std::size_t>(i)]);
    }
}

} // namespace
