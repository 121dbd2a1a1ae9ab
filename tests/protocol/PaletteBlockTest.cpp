/*
 * Checks the bytes of a palette written as its differences from a reference: a fixed part that is
 * present even when nothing differs, plus an entry for each changed colour or flag.
 */
#include <gtest/gtest.h>

#include "ProtocolFixtures.h"
#include "protocol/Messages.h"
#include "protocol/PaletteBlock.h"

namespace Halcyrune::ProtocolTest {
namespace {

using namespace Protocol::Sync;

TermPalette seeded()
{
    TermPalette palette;
    palette.seedDefaults();
    return palette;
}

Bytes paletteBytes(const TermPalette& palette, const TermPalette& reference)
{
    Bytes out;
    WireWriter writer {&out};
    putPalette(writer, palette, reference);
    return out;
}

TEST(PaletteBlock, EqualPaletteIsOnlyTheFixedValues)
{
    TermPalette palette = seeded();
    palette.defaultForeground = {0x0102, 0x0304, 0x0506};
    palette.specialColorSet[4] = 9;
    const Bytes out = paletteBytes(palette, palette);
    ASSERT_EQ(out.size(), 55u);
    // Byte 0 counts the changed colours, none here. The foreground follows as 16-bit channels, low
    // byte first, so 0x0102 reads 02 01.
    EXPECT_EQ(hexOf(std::span(out).first(7)), "00 02 01 04 03 06 05");
    EXPECT_EQ(out[19], 0x00) << "no differing flags";
    EXPECT_EQ(out.back(), 9);
}

TEST(PaletteBlock, DifferencesAreSparseIndexSteps)
{
    const TermPalette reference = seeded();
    TermPalette palette = reference;
    palette.colors[3] = {1, 2, 3};
    palette.colors[10] = {4, 5, 6};
    palette.indexFlags[0] = 200;
    const Bytes out = paletteBytes(palette, reference);
    // Each entry starts with the step from the previous changed index, so indices 3 and 10 are
    // written as 3 and 7.
    EXPECT_EQ(hexOf(std::span(out).first(15)), "02 03 01 00 02 00 03 00 07 04 00 05 00 06 00");
    // After the nine special values: one flag at index difference 0, its value as a varint.
    EXPECT_EQ(hexOf(std::span(out).subspan(15 + 18, 4)), "01 00 C8 01");
    EXPECT_EQ(out.size(), 55u + 2 * 7 + 3);
}

TEST(PaletteBlock, FactsCarryBothPalettesAgainstTheDefaultsAndEachOther)
{
    Facts facts;
    facts.screenFocus = 1;
    facts.palettesPresent = true;
    facts.palette = seeded();
    facts.palette.colors[1] = {9, 9, 9};
    facts.secondPalette = facts.palette;
    Bytes out;
    encode(out, facts);
    // The second palette is written against the first and equals it, so it takes 55 bytes; against
    // the defaults it would take 62.
    ASSERT_EQ(out.size(), 20u + (55 + 7) + 55);
    EXPECT_EQ(hexOf(std::span(out).subspan(18, 4)), "01 01 01 01") << "focus, presence, one colour at index 1";
}

} // namespace
} // namespace Halcyrune::ProtocolTest
