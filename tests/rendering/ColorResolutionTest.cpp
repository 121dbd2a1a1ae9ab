/*
 * Checks how a cell's pen becomes the colours that are drawn. The path starts with a 16-bit
 * palette narrowed to bytes, goes on to resolving a pen into text and background, and then covers
 * later adjustments: contrast, the block cursor, underlines and see-through secondary text. The
 * sRGB lookup tables are tested as well. Most tests are tables of cases that compare colours as
 * short strings, so a failure prints readable values. Packed 32-bit colours have red in the low
 * byte, the reverse of the hex strings.
 */
#include "rendering/ColorResolution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "rendering/FrameRecords.h"

namespace Halcyrune::Rendering {
namespace {

Palette8 defaultPalette()
{
    TermPalette palette;
    palette.seedDefaults();
    return narrowPalette(palette);
}

// Codes below 256 pick a palette entry, 256 gives the default colour of its side, and directColor
// takes the RGB fields, which the caller has to fill in afterwards.
Pen pen(std::uint16_t foreground, std::uint16_t background, std::initializer_list<VT::Attribute> attributes = {})
{
    Pen result = defaultPen;
    result.foreground = foreground;
    result.background = background;
    for (VT::Attribute attribute : attributes)
        result.flags.insert(attribute);
    return result;
}

std::string hex(RGB8 color)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", color.red, color.green, color.blue);
    return text;
}

// %g keeps six significant digits, which hides the last-bit differences of float blending, so the
// blended colours can be compared as text.
std::string text(const RGBA& color)
{
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "(%g,%g,%g,%g)", double(color.red), double(color.green), double(color.blue),
        double(color.alpha));
    return buffer;
}

TEST(ColorResolutionTest, NarrowsThePaletteRounding)
{
    TermPalette palette;
    palette.seedDefaults();
    // These values sit where rounding methods part. Dividing by 257 and rounding gives 00, 7F and
    // FF, whereas adding 0x80 and dropping the low byte would give 01 and 80 for the first two.
    palette.colors[5] = {0x0080, 0x7F80, 0xFF7F};
    palette.defaultForeground = {0xFFFF, 0, 0x8080};
    const Palette8 narrow = narrowPalette(palette);
    EXPECT_EQ(hex(narrow.entries[5]), "007FFF");
    EXPECT_EQ(hex(narrow.entries[4]), "0000EE");
    EXPECT_EQ(hex(narrow.entries[255]), "EEEEEE");
    EXPECT_EQ(hex(narrow.entries[Palette8::defaultForeground]), "FF0080");
    EXPECT_EQ(hex(narrow.entries[Palette8::defaultBackground]), "101014");

    EXPECT_EQ(resolvePaletteColor(narrow, 4, true), 0xEE0000u) << "red in the low byte";
    // Codes from 256 up have no entry of their own and fall back to a default: the foreground when
    // the last argument is true, the background when it is false.
    EXPECT_EQ(resolvePaletteColor(narrow, 256, true), 0x8000FFu);
    EXPECT_EQ(resolvePaletteColor(narrow, 300, false), 0x141010u);
}

TEST(ColorResolutionTest, ResolvesPensToTextAndBackground)
{
    const Palette8 palette = defaultPalette();
    Pen direct = pen(directColor, directColor);
    direct.foregroundRGB = {1, 2, 3};
    direct.backgroundRGB = {4, 5, 6};
    // The order of the steps shows in the combined cases. Inverse and reverse video each swap the
    // two colours, so together they cancel out. Faint then averages the text with the background
    // it ends up on: (C0 + 10) / 2 = 68 and (C0 + 14) / 2 = 6A. Conceal comes last and sets the
    // text to the background, whatever faint did. Bold brightens codes below 8 by adding 8, so 3
    // becomes 11, while 9 stays.
    const struct {
        const char* name;
        Pen pen;
        bool reverseVideo;
        bool boldIsBright;
        const char* foreground;
        const char* background;
    } cases[] = {
        {"defaults", defaultPen, false, false, "C0C0C0", "101014"},
        {"palette", pen(1, 4), false, false, "CD0000", "0000EE"},
        {"direct", direct, false, false, "010203", "040506"},
        {"bold 3, bright", pen(3, 256, {VT::Attribute::bold}), false, true, "FFFF00", "101014"},
        {"bold 3, not bright", pen(3, 256, {VT::Attribute::bold}), false, false, "CDCD00", "101014"},
        {"bold 9 stays", pen(9, 256, {VT::Attribute::bold}), false, true, "FF0000", "101014"},
        {"plain 3, bright", pen(3, 256), false, true, "CDCD00", "101014"},
        {"inverse", pen(1, 4, {VT::Attribute::inverse}), false, false, "0000EE", "CD0000"},
        {"reverse video", pen(1, 4), true, false, "0000EE", "CD0000"},
        {"inverse on reverse video", pen(1, 4, {VT::Attribute::inverse}), true, false, "CD0000", "0000EE"},
        {"faint", pen(256, 256, {VT::Attribute::faint}), false, false, "68686A", "101014"},
        {"faint inverse", pen(256, 256, {VT::Attribute::faint, VT::Attribute::inverse}), false, false, "68686A",
            "C0C0C0"},
        {"concealed", pen(1, 4, {VT::Attribute::conceal}), false, false, "0000EE", "0000EE"},
        {"faint and concealed", pen(1, 4, {VT::Attribute::faint, VT::Attribute::conceal}), false, false, "0000EE",
            "0000EE"},
    };
    for (const auto& c : cases) {
        const ResolvedCell cell = resolveCell(c.pen, palette, c.reverseVideo, c.boldIsBright);
        EXPECT_EQ(hex(cell.foreground), c.foreground) << c.name;
        EXPECT_EQ(hex(cell.background), c.background) << c.name;
    }
}

TEST(ColorResolutionTest, ContrastEnhancementLiftsOnlyVisibleDistinctText)
{
    const RGB8 grey {0xC0, 0xC0, 0xC0};
    const RGB8 dark {0x10, 0x10, 0x14};
    const RGB8 dimGrey {0x68, 0x68, 0x6A};
    // The lift stops once the contrast suffices, so C0 moves just to CC. Faint text has a lower
    // target and stays dimmer than normal text.
    EXPECT_EQ(hex(enhanceTextContrast({grey, dark}, defaultPen).foreground), "CCCCCC");
    EXPECT_EQ(hex(enhanceTextContrast({dimGrey, dark}, pen(256, 256, {VT::Attribute::faint})).foreground), "B2B2B3")
        << "faint text needs only 60";
    // Text in exactly the background colour is invisible by intent, and lifting it would reveal
    // it.
    EXPECT_EQ(enhanceTextContrast({dark, dark}, defaultPen), (ResolvedCell {dark, dark}));
    // The two colours differ here, so it is the conceal flag itself that must prevent the lift.
    EXPECT_EQ(enhanceTextContrast({grey, dark}, pen(256, 256, {VT::Attribute::conceal})), (ResolvedCell {grey, dark}));
    EXPECT_EQ(hex(enhanceTextContrast({grey, dark}, defaultPen).background), "101014");
}

TEST(ColorResolutionTest, BakesTheBlockCursorIntoItsCell)
{
    const RGBA text {0.2f, 0.4f, 0.6f, 0.5f};
    const RGBA background {0.1f, 0.1f, 0.1f, 0.5f};
    const RGBA silver {192 / 255.0f, 192 / 255.0f, 192 / 255.0f, 1};
    // At full blend the contrast grey is 63/255, the inverse of the cursor's 192/255, and an
    // explicit ink becomes opaque whatever its own alpha. At half blend the text moves halfway to
    // the ink: (0.2 + 1) / 2 = 0.6, with alpha (0.5 + 1) / 2 = 0.75. The background becomes (0.1 ×
    // 0.25 + 0.752941 × 0.5) / 0.75 = 0.535294.
    const struct {
        const char* name;
        float blend;
        CursorTextInk ink;
        const char* text;
        const char* background;
    } cases[] = {
        {"blend 0", 0, {CursorTextInk::Mode::contrastGrey, {}}, "(0.2,0.4,0.6,0.5)", "(0.1,0.1,0.1,0.5)"},
        {"grey ink", 1, {CursorTextInk::Mode::contrastGrey, {}}, "(0.247059,0.247059,0.247059,1)",
            "(0.752941,0.752941,0.752941,1)"},
        {"kept ink", 1, {CursorTextInk::Mode::keep, {}}, "(0.2,0.4,0.6,0.5)", "(0.752941,0.752941,0.752941,1)"},
        {"explicit ink", 1, {CursorTextInk::Mode::explicitColor, {1, 0, 0, 0.25f}}, "(1,0,0,1)",
            "(0.752941,0.752941,0.752941,1)"},
        // w = 0.5 × 0.5 of the background stays, a = 0.75.
        {"half blend", 0.5f, {CursorTextInk::Mode::explicitColor, {1, 0, 0, 1}}, "(0.6,0.2,0.3,0.75)",
            "(0.535294,0.535294,0.535294,0.75)"},
    };
    for (const auto& c : cases) {
        // The function text needs its full name below because the local colour of the same name
        // hides it.
        const BakedCursorCell baked = bakeBlockCursor(text, background, silver, c.blend, c.ink);
        EXPECT_EQ(std::string(c.text), ::Halcyrune::Rendering::text(baked.text)) << c.name;
        EXPECT_EQ(std::string(c.background), ::Halcyrune::Rendering::text(baked.background)) << c.name;
    }
    // Nothing to blend with: a transparent cell under an invisible cursor keeps its colours.
    const BakedCursorCell untouched = bakeBlockCursor(text, {0.1f, 0.2f, 0.3f, 0}, silver, 0, {});
    // The combined alpha is 0 here, and dividing by it as in the half blend would be 0 / 0.
    EXPECT_EQ(untouched.background, (RGBA {0.1f, 0.2f, 0.3f, 0}));
}

TEST(ColorResolutionTest, ABlockCursorOnItsOwnColourTakesTheCellsText)
{
    const auto byte = [](int r, int g, int b) { return RGBA {r / 255.0f, g / 255.0f, b / 255.0f, 1}; };
    const RGBA silver = byte(192, 192, 192);
    const RGBA dark = byte(16, 16, 20);
    // The cursor counts as lost when every channel of the ground is close to its own: 31 away is
    // close, while 33 in a single channel is enough to keep it. A lost cursor takes the text's
    // colour. If the text is just as close, as 190 is on a ground of 180 to 200, it turns black on
    // a light ground and white on a dark one.
    const struct {
        const char* name;
        RGBA text;
        RGBA background;
        RGBA expected;
    } cases[] = {
        {"far from the ground", silver, dark, silver},
        {"33 away in one channel", dark, byte(192, 159, 192), silver},
        {"31 away in every channel", dark, byte(223, 161, 223), dark},
        {"on a reverse-video screen", dark, silver, dark},
        {"text as near, on a light ground", byte(190, 190, 190), byte(180, 190, 200), byte(0, 0, 0)},
    };
    for (const auto& c : cases) {
        // The cursor's alpha of 0.5 differs from the text's 1, which shows that a replacement
        // changes the colour but not the cursor's opacity.
        const RGBA got = legibleCursorColor({silver.red, silver.green, silver.blue, 0.5f}, c.text, c.background);
        EXPECT_EQ(text(got), text({c.expected.red, c.expected.green, c.expected.blue, 0.5f})) << c.name;
    }
    const RGBA white = legibleCursorColor(dark, dark, byte(10, 10, 10));
    EXPECT_EQ(white, (RGBA {1, 1, 1, 1})) << "text as near on a dark ground: white";
}

TEST(ColorResolutionTest, UnderlineColourAndAlphaFollowTheirCode)
{
    const Palette8 palette = defaultPalette();
    std::uint8_t alphas[256];
    std::fill(std::begin(alphas), std::end(alphas), std::uint8_t(255));
    // A single entry differs from 255, so a lookup with the wrong code would leave the alpha at
    // 0.8 instead of 0.8 × 51/255 = 0.16.
    alphas[9] = 51;
    const RGB8 fallback {1, 2, 3};
    // Palette and direct colours start from the last argument, 0.8, and the table scales palette
    // codes alone. A default code, or one out of range such as 300, takes both the fallback colour
    // and the fallback alpha of 0.5. Without a table the palette alpha stays unscaled.
    const struct {
        unsigned code;
        std::uint32_t color;
        float alpha; // with the table
        float tableless;
    } cases[] = {
        {9, 0x0000FF, 0.8f * 0.2f, 0.8f},
        {directColor, 0x302010, 0.8f, 0.8f},
        {defaultColor, 0x030201, 0.5f, 0.5f},
        {300, 0x030201, 0.5f, 0.5f},
    };
    for (const auto& c : cases) {
        Pen underlined = defaultPen;
        PenFields::underlineColor.set(underlined.underline, c.code);
        // Set for all the cases, so the other codes also prove that they ignore it.
        underlined.underlineRGB = {0x10, 0x20, 0x30};
        EXPECT_EQ(resolveUnderlineColor(underlined, palette, fallback), c.color) << c.code;
        EXPECT_FLOAT_EQ(resolveUnderlineAlpha(underlined, alphas, 0.5f, 0.8f), c.alpha) << c.code;
        EXPECT_FLOAT_EQ(resolveUnderlineAlpha(underlined, nullptr, 0.5f, 0.8f), c.tableless) << c.code;
    }
}

// The transfer array holds three runs. Entries 0 to 255 decode a byte to linear light, entry 256 +
// i decodes the point halfway between bytes i and i + 1, and entry 511 + i is plain i / 255. For
// example, 256 + 127 stands for 127.5 / 255 = 0.5 and decodes to about 0.214.
TEST(ColorResolutionTest, TransferTablesDecodeAndThresholdTheSrgbCurve)
{
    const SrgbTransferTables& tables = srgbTransferTables();
    // Repeated calls must return the same object, not a table built anew.
    EXPECT_EQ(&tables, &srgbTransferTables());
    EXPECT_EQ(tables.transfer[0], 0);
    EXPECT_EQ(tables.transfer[255], 1);
    EXPECT_NEAR(tables.transfer[10], 10 / 255.0 / 12.92, 1e-9) << "the linear toe";
    EXPECT_NEAR(tables.transfer[128], 0.2158605, 1e-6);
    EXPECT_NEAR(tables.transfer[256], 0.5 / 255 / 12.92, 1e-9) << "the first midpoint";
    EXPECT_NEAR(tables.transfer[256 + 127], 0.214041, 1e-5);
    // A midpoint has to lie strictly between the decoded values of its two neighbours to serve as
    // a threshold between them.
    EXPECT_GT(tables.transfer[256 + 127], tables.transfer[127]);
    EXPECT_LT(tables.transfer[256 + 127], tables.transfer[128]);
    EXPECT_EQ(tables.transfer[511 + 51], 0.2f);
    EXPECT_EQ(tables.unit[51], 0.2f);
    EXPECT_EQ(unitFromByte(255), 1);

    // The class rises with perceived brightness, not with the mean of the channels: yellow
    // averages 170, less than the grey 0xB0 in class 2, yet it reaches class 4.
    EXPECT_EQ(luminanceClassOf({0, 0, 0}), 0);
    EXPECT_EQ(luminanceClassOf({0x80, 0x80, 0x80}), 1);
    EXPECT_EQ(luminanceClassOf({0xB0, 0xB0, 0xB0}), 2);
    EXPECT_EQ(luminanceClassOf({0xE0, 0xE0, 0xE0}), 3);
    EXPECT_EQ(luminanceClassOf({0xFF, 0xFF, 0x00}), 4);
}

// The coverage is the text's position between the frame and the opaque cell colour, times the
// text's alpha. Here grey 0.5 lies halfway from black to white, which gives 0.5 × 0.8 = 0.4.
TEST(ColorResolutionTest, SecondaryInkIsGreyTextOnASeeThroughCell)
{
    const RGBA frame {0, 0, 0, 1};
    const RGBA cell {0, 0, 0, 0.5f};
    const RGBA whiteCell {1, 1, 1, 1};
    // Grey text half way to the white side of a white cell on a black frame.
    EXPECT_FLOAT_EQ(secondaryTextCoverage({0.5f, 0.5f, 0.5f, 0.8f}, cell, whiteCell, frame), 0.8f * 0.5f);
    // Each case breaks one condition for secondary ink, and the result must then be exactly 0. The
    // cell at 0.05 is so near the frame that there is hardly a range left to place the text in.
    const struct {
        const char* name;
        RGBA text;
        RGBA cell;
        RGBA opaqueCell;
    } none[] = {
        {"coloured text", {0.5f, 0.6f, 0.5f, 1}, cell, whiteCell},
        {"invisible text", {0.5f, 0.5f, 0.5f, 0}, cell, whiteCell},
        {"opaque cell", {0.5f, 0.5f, 0.5f, 1}, {0, 0, 0, 1}, whiteCell},
        {"cell at the fade side", {0.5f, 0.5f, 0.5f, 1}, cell, {0.05f, 0.05f, 0.05f, 1}},
        {"text beyond the cell", {1, 1, 1, 1}, cell, {0.9f, 0.9f, 0.9f, 1}},
        {"tinted cell, text on the wrong side", {0.1f, 0.1f, 0.1f, 1}, {0.5f, 0.5f, 0.5f, 0.5f}, whiteCell},
    };
    for (const auto& c : none)
        EXPECT_EQ(secondaryTextCoverage(c.text, c.cell, c.opaqueCell, frame), 0) << c.name;
}

// A negative alpha marks ink that should show through, and its magnitude is still the opacity.
// Colour that does not qualify comes back with its alpha positive.
TEST(ColorResolutionTest, VibrantSecondaryInkRampsThroughTheOptionColours)
{
    BuildInputs inputs;
    inputs.backgroundColor = {0, 0, 0, 1};
    inputs.optionColorA = {0, 1, 0, 1};
    // The alpha of 0.5 differs from the other stops, so the ramp has to blend opacity along with
    // colour.
    inputs.optionColorB = {0, 0, 1, 0.5f};
    const RGB8 whiteBytes {255, 255, 255};
    const RGBA cell {0, 0, 0, 0.5f};

    // Coloured text on the frame background shows through as it is, marked.
    EXPECT_EQ(nativeSecondaryInkVibrant({1, 0, 0, 0.8f}, cell, inputs, whiteBytes), (RGBA {1, 0, 0, -0.8f}));
    // Not secondary: unchanged.
    EXPECT_EQ(nativeSecondaryInkVibrant({0.5f, 0.5f, 0.5f, 1}, {0, 0, 0, 1}, inputs, whiteBytes),
        (RGBA {0.5f, 0.5f, 0.5f, 1}));

    // The frame is darker than the cell (k = 0): t = 0.15 halfway from black to the second colour, 0.45
    // halfway from the second to the first, 0.8 halfway from the first to white.
    const struct {
        float level;
        const char* ink;
    } ramp[] = {
        {0.15f, "(0,0,0.5,-0.75)"},
        {0.45f, "(0,0.5,0.5,-0.75)"},
        {0.8f, "(0.5,1,0.5,-1)"},
    };
    for (const auto& step : ramp)
        EXPECT_EQ(text(nativeSecondaryInkVibrant({step.level, step.level, step.level, 1}, cell, inputs, whiteBytes)),
            step.ink)
            << step.level;
}

} // namespace
} // namespace Halcyrune::Rendering
