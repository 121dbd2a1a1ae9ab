/*
 * Tests how many columns a code point takes and the packed property bytes behind that answer. The
 * expected values are literal, so they hold independently of the generated range lists. The later
 * tests look inside the bytes: the emoji bit, blocks shared between code points, and the byte that
 * joins grapheme class and width.
 */
#include <gtest/gtest.h>

#include "text/GraphemeBreak.h"
#include "text/Width.h"

using namespace Halcyrune::Unicode;
using Width::AmbiguousWidth;

namespace {

TEST(Width, ColumnsUnderBothAmbiguousSettings)
{
    struct Case {
        std::uint32_t codePoint;
        int narrow; // with AmbiguousWidth::Narrow
        int wide;   // with AmbiguousWidth::Wide
    };
    // Only 0xA1 and 0xFFFD change with the ambiguous setting here. Box drawing (0x2500) and
    // private use (0xE000) stay at 1 under both. NUL, DEL and values above 0x10FFFF also count as
    // 1, not 0.
    const Case cases[] = {
        {0x41, 1, 1},     {0x00, 1, 1},     {0x7F, 1, 1},    {0xA0, 1, 1},    {0xA1, 1, 2},     {0xFFFD, 1, 2},
        {0xAD, 0, 0},     {0x200D, 0, 0},   {0xFE0F, 0, 0},  {0x1160, 0, 0},  {0x1F3FB, 0, 0},  {0x0301, 0, 0},
        {0x2028, 0, 0},   {0xE0001, 0, 0},  {0xE0FFF, 0, 0}, {0x115F, 0, 0},  {0x3164, 0, 0},
        {0x2500, 1, 1},   {0x2588, 1, 1},   {0xE000, 1, 1},  {0x1F110, 1, 1}, {0x10FFFD, 1, 1},
        {0x2329, 2, 2},   {0x1F1E6, 2, 2},  {0x3000, 2, 2},  {0x2FFFD, 2, 2}, {0x3FFFD, 2, 2},  {0x4E00, 2, 2},
        {0x1F600, 2, 2},  {0x231A, 2, 2},   {0x1100, 2, 2},  {0x302A, 0, 0},  {0x110000, 1, 1}, {0xFFFFFFFF, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Width::forCodePoint(c.codePoint, AmbiguousWidth::Narrow), c.narrow) << std::hex << c.codePoint;
        EXPECT_EQ(Width::forCodePoint(c.codePoint, AmbiguousWidth::Wide), c.wide) << std::hex << c.codePoint;
    }
}

TEST(Width, EmojiPresentationBit)
{
    // 6 is width 2 plus 4 for emoji presentation; 0x2329 is just as wide but has no emoji
    // presentation, so it gives 2.
    EXPECT_EQ(widthByte(0x231A), 6);
    EXPECT_EQ(widthByte(0x2329), 2);
    EXPECT_EQ(widthByte(0x1F1E6), 6);
    EXPECT_EQ(Width::propertyByte(0x1F600), 6);
    EXPECT_TRUE(Width::isEmojiPresentation(0x231A));
    EXPECT_TRUE(Width::isEmojiPresentation(0x1F1E6));
    EXPECT_FALSE(Width::isEmojiPresentation(0x2329));
    // 0x2319 lies just below the range that starts at 0x231A, so this catches a start that is off
    // by one.
    EXPECT_FALSE(Width::isEmojiPresentation(0x2319));
    EXPECT_FALSE(Width::isEmojiPresentation(0x0023));
    EXPECT_FALSE(Width::isEmojiPresentation(0x1F3FB));
}

TEST(Width, KeycapBases)
{
    for (std::uint32_t cp : {0x23u, 0x2Au, 0x30u, 0x35u, 0x39u})
        EXPECT_TRUE(isKeycapBase(cp)) << cp;
    // 0x2F and 0x3A are the direct neighbours of the digits. 0x20E3 is the enclosing keycap mark
    // itself, not a base for it.
    for (std::uint32_t cp : {0x41u, 0x2Fu, 0x3Au, 0x20u, 0x20E3u})
        EXPECT_FALSE(isKeycapBase(cp)) << cp;
}

TEST(Width, PropertyBlockIndex)
{
    // Past the last code point there is no block, which is reported as 0xFFFFFFFF because 0 is a
    // real block index.
    EXPECT_EQ(Width::propertyBlockIndex(0x110000), 0xFFFFFFFFu);
    EXPECT_EQ(Width::propertyBlockIndex(0x10000), 0u);
    EXPECT_EQ(Width::propertyBlockIndex(0x100FF), 0u);
    // A block spans 256 code points, so 0x3041 and 0x30FF both fall in the one that starts at
    // 0x3000.
    EXPECT_EQ(Width::propertyBlockIndex(0x3041), Width::propertyBlockIndex(0x30FF));
    EXPECT_NE(Width::propertyBlockIndex(0x0300), 0u);
}

TEST(Width, UnicodePropsBytes)
{
    EXPECT_EQ(unicodePropsOf(0x0301), 0x08);
    // 0x86 is 0x80 from the grapheme byte plus width byte 6, with class 0 in between.
    EXPECT_EQ(unicodePropsOf(0x1F600), 0x86);
    EXPECT_EQ(unicodePropsOf(0x0041), 0x01);
    EXPECT_EQ(unicodePropsOf(0x200D), (GraphemeZWJ << 3) | 0);
    EXPECT_EQ(unicodePropsOf(0x1F1E6), (GraphemeRegionalIndicator << 3) | 6);
    EXPECT_EQ(unicodePropsOf(0x0915), (GraphemeIncbConsonant << 3) | 1);
    EXPECT_EQ(unicodePropsOf(0xAC00), (GraphemeHangulSyllable << 3) | 2);
    // Out of range this byte is 0, although the column count for the same value is 1.
    EXPECT_EQ(unicodePropsOf(0x110000), 0);
}

} // namespace
