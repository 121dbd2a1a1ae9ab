/*
 * Checks how short pieces of settings text turn into strings, colours, code point ranges and
 * enumeration values, and how enumeration values turn back into words. Failure shows in a
 * different way per parser: quoted strings carry an ok flag, ranges and words come back as an
 * empty optional, and a colour that cannot be read leaves the caller's object as it was. The tests
 * share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "preferences/ScalarParsers.h"

using namespace Halcyrune;
using namespace Halcyrune::Preferences;

TEST(ScalarParsers, QuotedStringsDecodeTheirEscapes)
{
    struct Case {
        std::string input;
        std::string text;
        // Byte offset just past the closing quote. In the row with a trailing comment the closing
        // quote stands at 3, so end is 4 and the rest of the line is left to the caller.
        std::size_t end;
    };
    // A small u takes four hex digits and a capital U eight, so in the row ending in E9x the x is
    // plain text and end is 1 + 6 + 1 + 1 = 9. An escape with no meaning, such as \q, yields the
    // character itself. The last row builds its text by count, because a literal holding just a
    // null character would convert to an empty string.
    const Case cases[] = {
        {R"("\u00e9")", "\xC3\xA9", 8},
        {R"("a\"b")", "a\"b", 6},
        {R"("\U0001F600")", "\xF0\x9F\x98\x80", 12},
        {R"("\u00E9x")", "\xC3\xA9x", 9},
        {R"("\q")", "q", 4},
        {R"("\\ \b\f\n\r\t")", "\\ \b\f\n\r\t", 15},
        {"\"ab\" # comment", "ab", 4},
        {"\"caf\xC3\xA9\"", "caf\xC3\xA9", 7},
        {R"("")", "", 2},
        {R"("\u0000")", std::string(1, '\0'), 8},
    };
    for (const Case& c : cases) {
        QuotedString result = parseQuotedString(c.input, 0);
        // Fatal, because text and end are compared for successful parses alone.
        ASSERT_TRUE(result.ok) << c.input;
        EXPECT_EQ(result.text, c.text) << c.input;
        EXPECT_EQ(result.end, c.end) << c.input;
    }

    // The second argument is where the opening quote stands, and end counts from the start of the
    // whole input: the quote is at 6, v at 7, the closing quote at 8, so end is 9 and not the
    // length 3.
    QuotedString later = parseQuotedString(R"(key = "v")", 6);
    ASSERT_TRUE(later.ok);
    EXPECT_EQ(later.text, "v");
    EXPECT_EQ(later.end, 9u);
}

TEST(ScalarParsers, QuotedStringsThatFail)
{
    // In the row with the escaped quote the last character belongs to the escape, so the string is
    // still open when the input runs out. The bare word fails because the parser wants a quote at
    // the given offset.
    const std::string failures[] = {
        R"("\uD800")", // a surrogate
        R"("\u12")", // too few digits before the closing quote
        R"("\u12)", // too few digits left in the input
        R"("\u12g4")", // not a hex digit
        R"("\U00110000")", // beyond the last scalar value
        R"("open)", // no closing quote
        R"("ends with backslash\)", // the only backslash is the last character
        R"("escaped quote\")",
        R"(bare)",
        "",
    };
    for (const std::string& input : failures)
        EXPECT_FALSE(parseQuotedString(input, 0).ok) << input;
    // Offset 3 equals the length of the input and 99 lies far past it; both must give a plain
    // failure rather than a read out of bounds.
    EXPECT_FALSE(parseQuotedString(R"("a")", 3).ok);
    EXPECT_FALSE(parseQuotedString(R"("a")", 99).ok);
}

TEST(ScalarParsers, HexColours)
{
    ColorEntry colour;
    parseHexColor("#FF8000", colour);
    EXPECT_EQ(colour, (ColorEntry {255, 128, 0, 255, true}));

    // Blanks after the # and between the digit pairs are skipped, and a fourth pair sets alpha: 80
    // in hex is 128.
    parseHexColor("# ff 80 00 80", colour);
    EXPECT_EQ(colour, (ColorEntry {255, 128, 0, 128, true}));

    // The same object still holds alpha 128 from the call above, so this also shows that six
    // digits set alpha back to 255.
    parseHexColor("\t#0a0B0c\n", colour);
    EXPECT_EQ(colour, (ColorEntry {10, 11, 12, 255, true}));

    // All members differ from what a cleared entry would hold, so a failed parse that wrote even
    // one channel or dropped the flag would show.
    ColorEntry const before {1, 2, 3, 4, true};
    for (const char* text : {"#f80", "orange", "FF8000", "#FF80001", "#GG8000", "#FF8000FF00", "", "#"}) {
        ColorEntry unchanged = before;
        parseHexColor(text, unchanged);
        EXPECT_EQ(unchanged, before) << text;
    }
}

TEST(ScalarParsers, CodePointRanges)
{
    struct Case {
        const char* text;
        std::optional<CodePointRange> range;
    };
    // A single code point gives a range with equal ends. Blanks may surround the hyphen but not
    // follow the U+ prefix, and a reversed range is refused, not swapped. The limit is six digits
    // as well as 10FFFF: 0010000 would be in range by value but has seven digits. Unlike in quoted
    // strings, the surrogate D800 is accepted.
    const Case cases[] = {
        {"U+1F600-U+1F64F", CodePointRange {0x1F600, 0x1F64F}},
        {"1f600 - 1f64f", CodePointRange {0x1F600, 0x1F64F}},
        {"u+E000", CodePointRange {0xE000, 0xE000}},
        {" \tU+E000-u+F8FF\r\n", CodePointRange {0xE000, 0xF8FF}},
        {"D800", CodePointRange {0xD800, 0xD800}},
        {"10FFFF", CodePointRange {0x10FFFF, 0x10FFFF}},
        {"41-41", CodePointRange {0x41, 0x41}},
        {"1F64F-1F600", std::nullopt},
        {"110000", std::nullopt},
        {"0010000", std::nullopt},
        {"-1F600", std::nullopt},
        {"1F600-", std::nullopt},
        {"", std::nullopt},
        {"U+", std::nullopt},
        {"U+ 41", std::nullopt},
        {"0x41", std::nullopt},
        {"41-42-43", std::nullopt},
        {"41-110000", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseCodePointRange(c.text), c.range) << c.text;
}

TEST(ScalarParsers, FontScripts)
{
    for (const char* script : {"han", "KANA", "Hangul", "other", "latin", "emoji"})
        EXPECT_TRUE(isValidFontScript(script)) << script;
    // Case is ignored above, but blanks are not trimmed: "latin " fails although latin passes.
    for (const char* script : {"", "hani", "latin ", "klingon"})
        EXPECT_FALSE(isValidFontScript(script)) << script;
}

TEST(ScalarParsers, EnumerationWords)
{
    // Empty or blank text means none for this setting, while an unknown word gives no value; the
    // background image mode below refuses empty text instead.
    EXPECT_EQ(colorblindModeFromString(""), Accessibility::ColorblindMode::none);
    EXPECT_EQ(colorblindModeFromString(" \t"), Accessibility::ColorblindMode::none);
    EXPECT_EQ(colorblindModeFromString("Protanopia "), Accessibility::ColorblindMode::protanopia);
    EXPECT_EQ(colorblindModeFromString("red"), std::nullopt);
    EXPECT_EQ(backgroundImageModeFromString(""), std::nullopt);
    EXPECT_EQ(backgroundImageModeFromString(" Center"), Rendering::BackgroundImageMode::Center);
    EXPECT_EQ(backgroundImageModeFromString("centre"), std::nullopt);
    EXPECT_EQ(backgroundImageModeFromString("FILL"), Rendering::BackgroundImageMode::Fill);
    EXPECT_EQ(backgroundImageModeFromString(" tile "), Rendering::BackgroundImageMode::Tile);
    EXPECT_EQ(backgroundImageModeFromString("tiles"), std::nullopt);
    EXPECT_EQ(colorSpaceFromString(" Display-P3 "), ColorSpace::DisplayP3);
    EXPECT_EQ(colorSpaceFromString("SRGB"), ColorSpace::SRGB);
    EXPECT_EQ(colorSpaceFromString("p3"), std::nullopt);

    EXPECT_STREQ(colorSpaceToString(ColorSpace::DisplayP3), "display-p3");
    // A number cast from outside must still give a word, so each converter in this block is also
    // tried with 9 and has a fixed fallback.
    EXPECT_STREQ(colorSpaceToString(static_cast<ColorSpace>(9)), "srgb");
    EXPECT_STREQ(backgroundImageModeToString(Rendering::BackgroundImageMode::Tile), "tile");
    EXPECT_STREQ(backgroundImageModeToString(static_cast<Rendering::BackgroundImageMode>(9)), "fill");
    EXPECT_STREQ(colorblindModeToString(Accessibility::ColorblindMode::tritanopia), "tritanopia");
    EXPECT_STREQ(colorblindModeToString(static_cast<Accessibility::ColorblindMode>(9)), "none");
    EXPECT_STREQ(cursorShapeToString(CursorShape::Bar), "bar");
    EXPECT_STREQ(cursorShapeToString(static_cast<CursorShape>(9)), "block");
    EXPECT_STREQ(tabShortcutHintsToString(TabShortcutHints::Off), "off");
    EXPECT_STREQ(tabShortcutHintsToString(static_cast<TabShortcutHints>(9)), "always");
    EXPECT_STREQ(cursorMotionToString(Rendering::CursorMotionMode::Long), "long");
    EXPECT_STREQ(cursorMotionToString(static_cast<Rendering::CursorMotionMode>(9)), "off");
    EXPECT_STREQ(titlebarStyleToString(TitlebarStyle::Native), "native");
    EXPECT_STREQ(titlebarStyleToString(static_cast<TitlebarStyle>(9)), "themed");
}
