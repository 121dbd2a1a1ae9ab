/*
 * Checks the readers that turn colour text into 16-bit channels, together with the number readers
 * and the name table they draw on. Most tests run a table of texts through one reader and compare
 * its result with an expected string, which hex() and spec() build so that a refusal and a colour
 * can stand in the same column. Several texts occur in two tests because the general reader and
 * the kitty reader give rgbi different values.
 */
#include <gtest/gtest.h>

#include "codec/Hex.h"
#include "osc/ColorText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

using namespace Halcyrune;
using namespace Halcyrune::OSC;

namespace {

std::string hex(const std::optional<PaletteRGB>& color)
{
    if (!color)
        return "refused";
    // Three channels of four digits, two slashes and the closing zero need 15 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "%04x/%04x/%04x", color->red, color->green, color->blue);
    return text;
}

// parseColorText, as OSC 4, 5 and 10-19 read their colours.
std::string spec(std::string_view text)
{
    // Odd starting values that the reader would not produce by itself show whether a refused text
    // has written to its outputs. A result other than 0 means refused.
    PaletteRGB color {1, 2, 3};
    if (parseColorText(text, color.red, color.green, color.blue) != 0) {
        EXPECT_EQ(color, (PaletteRGB {1, 2, 3})) << text << ": a refused text wrote its outputs";
        return "refused";
    }
    return hex(color);
}

struct SpecCase {
    std::string_view text;
    const char* expected;
};

} // namespace

// Besides the number forms this pins how names are matched: case and inner spaces do not count and
// leading blanks are skipped, but a tab inside a name refuses it. The rgb prefix may be in
// capitals, the hsl one may not.
TEST(ColorText, ParsesEveryFormAndRefusesMalformedText)
{
    // Short forms widen differently. After # a digit is the high half of a byte, so f becomes f0;
    // after rgb: it is scaled, so f becomes ff and 8 becomes 88. Longer values keep one byte,
    // which is then doubled: 1234 gives 1212. hsl keeps all 16 bits, so half of 65535 rounds to
    // 8000. rgbi passes through a curve for each channel, which is why equal intensities of 0.5
    // give c1c1 and bbbb, and it clamps 2 to full and -1 to zero.
    const SpecCase cases[] = {
        {"#fff", "f0f0/f0f0/f0f0"},
        {"#ffffff", "ffff/ffff/ffff"},
        {"#123456789abc", "1212/5656/9a9a"},
        {"#abcde", "refused"},
        {"#", "refused"},
        {"#fff;x", "f0f0/f0f0/f0f0"},
        {"#fff  ", "f0f0/f0f0/f0f0"},
        {"#fff x", "refused"},
        {"rgb:8/80/800", "8888/8080/8080"},
        {"rgb:f/f/f", "ffff/ffff/ffff"},
        {"rgb:1234/5678/9abc", "1212/5656/9a9a"},
        {"rgb:abcde/0/0", "refused"},
        {"rgb:0/0/abcde", "refused"},
        {"rgb:/0/0", "refused"},
        {"rgb:0/0", "refused"},
        {"RGB:ff/00/00", "ffff/0000/0000"},
        {"rgb:ff/00/00x", "refused"},
        {"hsl:0/100/50", "ffff/0000/0000"},
        {"hsl:120/100/25", "0000/8000/0000"},
        {"hsl:240/100/50", "0000/0000/ffff"},
        {"hsl:0/0/50", "8000/8000/8000"},
        {"hsl:0/100/50 anything", "ffff/0000/0000"},
        {"hsl:0/100", "refused"},
        {"hsl:/100/50", "refused"},
        {"HSL:0/100/50", "refused"},
        {"rgbi:0/0/0", "0000/0000/0000"},
        {"rgbi:1/1/1", "ffff/ffff/ffff"},
        {"rgbi:0.5/0.5/0.5", "c1c1/bbbb/bbbb"},
        {"rgbi:2/-1/0.5", "ffff/0000/bbbb"},
        {"rgbi:0.5/0.5", "refused"},
        {"rgbi:./0/0", "refused"},
        {"CIEXYZ:0.9496644/1/1.4060403", "ffff/ffff/ffff"},
        {"ciexyz:0/0/0", "0000/0000/0000"},
        {"CIEXYZ:0/2/0", "refused"},
        {"CIELab:100/0/0", "ffff/ffff/ffff"},
        {"CIELab:101/0/0", "refused"},
        {"CIELuv:100/0/0", "ffff/ffff/ffff"},
        {"CIEuvY:0.18835273895939375/0.4462562381601712/1", "ffff/ffff/ffff"},
        {"CIExyY:0.283/0.298/1", "ffff/ffff/ffff"},
        {"TekHVC:0/100/0", "ffff/ffff/ffff"},
        {"TekHVC:0/101/0", "refused"},
        {"TekHVC:0/50/-1", "refused"},
        {"red", "ffff/0000/0000"},
        {" red", "ffff/0000/0000"},
        {"\tred", "ffff/0000/0000"},
        {"Dark Slate Gray", "2f2f/4f4f/4f4f"},
        {"DarkSlateGray", "2f2f/4f4f/4f4f"},
        {"light goldenrod yellow", "fafa/fafa/d2d2"},
        {"rebeccapurple", "6666/3333/9999"},
        {"dark\tslategray", "refused"},
        {"abcdefghijklmnopqrstuvwxyzabcdefg", "refused"},
        {"nosuchcolour", "refused"},
        {"", "refused"},
        {"   ", "refused"},
    };
    for (const SpecCase& c : cases)
        EXPECT_EQ(spec(c.text), c.expected) << c.text;
}

TEST(ColorText, OutOfGamutColoursAreCompressedOrRefused)
{
    // A saturated colour beyond the device's primaries comes back inside the gamut.
    const auto vivid = XParseColor::parseColorTextification("CIExyY:0.15/0.7/0.5");
    ASSERT_TRUE(vivid);
    EXPECT_GT(vivid->green, vivid->red);
    // A byte written twice is the byte times 257, so the remainder shows that the compressed
    // colour was still rounded to 8 bits.
    EXPECT_EQ(vivid->green % 257, 0);
    // A strong TekHVC chroma is brought back too, with the hue kept roughly.
    const auto tek = XParseColor::parseColorTextification("TekHVC:0/50/200");
    ASSERT_TRUE(tek) << hex(tek);
    // Bright but beyond white: along the line to white.
    EXPECT_TRUE(XParseColor::parseColorTextification("CIELab:95/60/0"));
}

// Overflow is judged on the number as written: 0e999 is refused although its mantissa is zero. The
// second loop expects no particular colour; it only needs the calls to come back.
TEST(ColorText, NumbersThatOverflowRefuseTheText)
{
    for (std::string_view text : {"rgbi:0e999/0/0", "CIEXYZ:0e999/1/1", "CIELab:50/0e999/0", "TekHVC:0e999/50/10",
                                  "CIExyY:0.3/0.3/1e999", "rgbi:1e400/0/0"})
        EXPECT_EQ(hex(XParseColor::parseColorTextification(text)), "refused") << text;
    // Huge but finite numbers reach no integer conversion unchecked either.
    for (std::string_view text : {"CIEXYZ:1e308/0.5/1e308", "CIEXYZ:-1e308/0.5/1e308", "TekHVC:1e300/50/1e300",
                                  "CIELuv:50/1e300/-1e300", "CIEuvY:1e300/1e-300/1"})
        (void)XParseColor::parseColorTextification(text);
}

TEST(ColorText, KittyFormScalesIntensitiesLinearly)
{
    // Here 0.5 is simply half of 255, rounded to 0x80 and doubled, where the general reader gives
    // c1c1/bbbb/bbbb. Other forms, such as the # one below, read the same in both.
    EXPECT_EQ(hex(XParseColor::parseKittyColorTextification("rgbi:0.5/0.5/0.5")), "8080/8080/8080");
    EXPECT_EQ(hex(XParseColor::parseKittyColorTextification("RGBI:1/0/2")), "ffff/0000/ffff");
    EXPECT_EQ(hex(XParseColor::parseKittyColorTextification("rgbi:0e999/0/0")), "refused");
    EXPECT_EQ(hex(XParseColor::parseKittyColorTextification("#ff0000")), "ffff/0000/0000");
}

TEST(ColorText, DoublesReadMantissaFractionAndExponent)
{
    struct Case {
        std::string_view text;
        double value; // NaN: refused
        // How many bytes the reader takes off the front of the view; the rest stays for the
        // caller.
        std::size_t consumed;
    };
    const double refused = std::numeric_limits<double>::quiet_NaN();
    // An exponent without digits is not part of the number: 2e and 2e+ both read as 2 and take one
    // byte, leaving the e behind.
    const Case cases[] = {
        {"12", 12, 2}, {"-0.25/", -0.25, 5}, {"+.5", 0.5, 3}, {"1e3", 1000, 3}, {"1E-2x", 0.01, 4},
        {"2e", 2, 1}, {"2e+", 2, 1}, {".", refused, 0}, {"-", refused, 0}, {"x", refused, 0},
        {"1234567890123456789012", 1234567890123456789012.0, 22},
    };
    for (const Case& c : cases) {
        std::string_view view = c.text;
        const auto value = XParseColor::parseDouble(view);
        // NaN is unequal to itself, so the marker for a refusal cannot be found with a plain
        // comparison.
        if (std::isnan(c.value)) {
            EXPECT_FALSE(value) << c.text;
            // A refused text must leave the view where it was.
            EXPECT_EQ(view, c.text);
            continue;
        }
        ASSERT_TRUE(value) << c.text;
        EXPECT_DOUBLE_EQ(*value, c.value) << c.text;
        EXPECT_EQ(c.text.size() - view.size(), c.consumed) << c.text;
    }
}

TEST(ColorText, TakeColorNumber)
{
    struct Case {
        std::string_view text;
        std::optional<std::int32_t> number;
        std::string_view rest;
    };
    // The number ends at the first other byte, but the view moves past the next semicolon, so
    // 12abc;x gives 12 and leaves x. A field without digits counts as 0 and large values stop at
    // 65535. Negative values come through, so range checks are up to the caller. Without a
    // semicolon there is no number and the view stays put.
    const Case cases[] = {
        {"12abc;x", 12, "x"}, {";x", 0, "x"}, {"99999;", 65535, ""}, {"-1;", -1, ""}, {" \t+7;y;z", 7, "y;z"},
        {"-;", 0, ""}, {"12", std::nullopt, "12"}, {"", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        std::string_view view = c.text;
        EXPECT_EQ(takeColorNumber(view), c.number) << c.text;
        EXPECT_EQ(view, c.rest) << c.text;
    }
    EXPECT_EQ(Codec::hexDigitValue('0'), 0);
    EXPECT_EQ(Codec::hexDigitValue('F'), 15);
    EXPECT_EQ(Codec::hexDigitValue('a'), 10);
    EXPECT_EQ(Codec::hexDigitValue('g'), -1);
}

TEST(ColorText, NameTableIsSortedAndComplete)
{
    EXPECT_EQ(namedColors.size(), 677u);
    // This accepts equal neighbours, so it proves the order but not that each name occurs once.
    EXPECT_TRUE(std::is_sorted(namedColors.begin(), namedColors.end(),
                               [](const NamedColor& a, const NamedColor& b) { return a.name < b.name; }));
    // Where X11 and the web disagree, the bare name has the X11 value: gray is bebe, while webgray
    // is 8080.
    const SpecCase samples[] = {
        {"gray", "bebe/bebe/bebe"}, {"grey", "bebe/bebe/bebe"}, {"green", "0000/ffff/0000"}, {"maroon", "b0b0/3030/6060"},
        {"purple", "a0a0/2020/f0f0"}, {"gray50", "7f7f/7f7f/7f7f"}, {"navyblue", "0000/0000/8080"},
        {"aliceblue", "f0f0/f8f8/ffff"}, {"webgray", "8080/8080/8080"}, {"x11purple", "a0a0/2020/f0f0"},
        {"crimson", "dcdc/1414/3c3c"}, {"aqua", "0000/ffff/ffff"},
    };
    for (const SpecCase& c : samples)
        EXPECT_EQ(hex(XParseColor::parseColorName(c.text)), c.expected) << c.text;
}
