/*
 * Checks generated Unicode range, normalisation and lookup tables against fixed sizes, sample rows
 * and each other. Range lists are tested first for size, end rows and order. The normalisation
 * tables are then checked for sizes and sort order, and the decomposition slices for gaps. Last,
 * fast lookups are compared with searches of the range lists over the whole code space, so the
 * lookups are only as right as the lists behind them. Regenerating the data for another Unicode
 * version means updating the pinned numbers here as well.
 */
#include <gtest/gtest.h>

#include "text/GraphemeBreak.h"
#include "text/UnicodeTables.h"
#include "text/Width.h"

using namespace Halcyrune::Unicode;
namespace UnicodeData = Halcyrune::Unicode::detail;
using UnicodeData::CodePointRange;

namespace {

// One range table with what it must hold. Each pair in head and tail is a range with both ends
// included, so a single code point appears twice, as in {0x00AD, 0x00AD}.
struct TableCase {
    const char* name;
    const CodePointRange* ranges;
    std::size_t count;
    std::size_t expectedCount;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> head;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> tail;
};

// The entry counts and the first and last rows pin the generated data to Unicode 17.0 as adjusted for widths.
TEST(UnicodeTables, RangeTablesHaveTheExpectedSizesAndEnds)
{
    const TableCase cases[] = {
        {"zeroWidthRanges", UnicodeData::zeroWidthRanges, UnicodeData::zeroWidthRangesCount, 377,
         {{0x00AD, 0x00AD}, {0x0300, 0x036F}, {0x0483, 0x0489}}, {{0x1F3FB, 0x1F3FF}, {0xE0000, 0xE0FFF}}},
        {"wideRanges", UnicodeData::wideRanges, UnicodeData::wideRangesCount, 126,
         {{0x1100, 0x115E}, {0x231A, 0x231B}, {0x2329, 0x232A}},
         {{0x1FAEF, 0x1FAF8}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}}},
        {"ambiguousRanges", UnicodeData::ambiguousRanges, UnicodeData::ambiguousRangesCount, 164,
         {{0x00A1, 0x00A1}, {0x00A4, 0x00A4}, {0x00A7, 0x00A8}}, {{0x2B56, 0x2B59}, {0x3248, 0x324F}, {0xFFFD, 0xFFFD}}},
        {"emojiPresentationRanges", UnicodeData::emojiPresentationRanges, UnicodeData::emojiPresentationRangesCount, 82,
         {{0x231A, 0x231B}, {0x23E9, 0x23EC}}, {{0x1FADF, 0x1FAEA}, {0x1FAEF, 0x1FAF8}}},
        {"extend", UnicodeData::extend, UnicodeData::extendCount, 384, {{0x0300, 0x036F}, {0x0483, 0x0489}},
         {{0x1F3FB, 0x1F3FF}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF}}},
        {"spacingMark", UnicodeData::spacingMark, UnicodeData::spacingMarkCount, 158,
         {{0x0903, 0x0903}, {0x093B, 0x093B}, {0x093E, 0x0940}}, {{0x1612A, 0x1612C}, {0x16F51, 0x16F87}}},
        {"incbConsonant", UnicodeData::incbConsonant, UnicodeData::incbConsonantCount, 76,
         {{0x0915, 0x0939}, {0x0958, 0x095F}}, {{0x11F04, 0x11F10}, {0x11F12, 0x11F33}}},
        {"incbLinker", UnicodeData::incbLinker, UnicodeData::incbLinkerCount, 20, {{0x094D, 0x094D}, {0x09CD, 0x09CD}},
         {{0x11A99, 0x11A99}, {0x11F42, 0x11F42}}},
        {"extPict", UnicodeData::extPict, UnicodeData::extPictCount, 156, {{0x00A9, 0x00A9}, {0x00AE, 0x00AE}, {0x203C, 0x203C}},
         {{0x1FA6E, 0x1FAFF}, {0x1FC00, 0x1FFFD}}},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        // This has to be an ASSERT: the tail rows below are found by counting back from count, and
        // a table shorter than its tail would make that unsigned subtraction wrap. A failure ends
        // the whole test, so later tables are not checked in that run.
        ASSERT_EQ(c.count, c.expectedCount);
        for (std::size_t i = 0; i < c.head.size(); ++i) {
            EXPECT_EQ(c.ranges[i].first, c.head[i].first);
            EXPECT_EQ(c.ranges[i].last, c.head[i].second);
        }
        for (std::size_t i = 0; i < c.tail.size(); ++i) {
            // Tail rows are counted from the end: with 377 entries and two tail rows, i = 0 reads
            // entry 375 and i = 1 reads entry 376.
            const CodePointRange& row = c.ranges[c.count - c.tail.size() + i];
            EXPECT_EQ(row.first, c.tail[i].first);
            EXPECT_EQ(row.last, c.tail[i].second);
        }
        // Rows must be sorted and must not overlap, which a binary search relies on. Adjacent rows
        // may touch, since a row only has to start above the previous row's last code point.
        for (std::size_t i = 0; i < c.count; ++i) {
            ASSERT_LE(c.ranges[i].first, c.ranges[i].last) << i;
            if (i > 0) {
                ASSERT_GT(c.ranges[i].first, c.ranges[i - 1].last) << i;
            }
        }
    }
}

TEST(UnicodeTables, NormalisationTablesHaveTheExpectedSizes)
{
    EXPECT_EQ(UnicodeData::decompMappingCount, 5857u);
    EXPECT_EQ(UnicodeData::decompDataCount, 8663u);
    EXPECT_EQ(UnicodeData::combiningClassRangeCount, 388u);
    EXPECT_EQ(UnicodeData::compositionPairCount, 941u);
    EXPECT_EQ(UnicodeData::presFormBCount, 36u);
    std::size_t used = 0;
    for (std::size_t i = 0; i < UnicodeData::decompMappingCount; ++i) {
        const UnicodeData::DecompMapping& m = UnicodeData::decompMappings[i];
        // Each mapping's slice must begin where the previous one ended, so the slices cover the
        // data with no gap or overlap. If the first length is 2, the second start must be 2.
        ASSERT_EQ(m.start, used) << std::hex << m.codePoint;
        used += m.length;
        if (i > 0) {
            // Strictly rising code points also rule out two mappings for the same one.
            ASSERT_GT(m.codePoint, UnicodeData::decompMappings[i - 1].codePoint);
        }
    }
    // The lengths must add up to the full data size; otherwise data would be left over at the end
    // or the last slice would run past it.
    EXPECT_EQ(used, UnicodeData::decompDataCount);
    for (std::size_t i = 1; i < UnicodeData::compositionPairCount; ++i) {
        const UnicodeData::CompositionPair& a = UnicodeData::compositionPairs[i - 1];
        const UnicodeData::CompositionPair& b = UnicodeData::compositionPairs[i];
        // Pairs are ordered by first, then by second. The comparison is strict, so a duplicate
        // pair fails too.
        ASSERT_TRUE(a.first < b.first || (a.first == b.first && a.second < b.second)) << i;
    }
}

// The two-stage tables must answer exactly what the range lists say, for every code point.
TEST(UnicodeTables, TwoStageTablesAgreeWithTheRangeLists)
{
    EXPECT_EQ(UnicodeData::widthTrieBlockCount(), 112);
    EXPECT_EQ(UnicodeData::graphemeTrieBlockCount(), 104);
    EXPECT_EQ(UnicodeData::graphemeClassRangeCount(), 644);
    // The code point properties are stored once per distinct block: a flat copy would be 4352 blocks.
    EXPECT_EQ(UnicodeData::unicodePropsBlockCount(), 120);
    // The range includes the surrogates. The checks are ASSERTs, so one wrong block stops at its
    // first code point instead of printing a failure for each.
    for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        const std::uint8_t w = widthByte(cp);
        ASSERT_EQ(w, UnicodeData::widthByteBySearch(cp)) << std::hex << cp;
        const std::uint8_t h = UnicodeData::graphemeBreakRawByteTrie(cp);
        ASSERT_EQ(h, UnicodeData::graphemeBreakRawByteBySearch(cp)) << std::hex << cp;
        // The combined byte holds the top bit of the grapheme byte in bit 7, its low four bits in
        // bits 3 to 6, and the low three width bits in bits 0 to 2. For 0x0301, class 1 and width
        // 0 give 1 << 3 = 0x08.
        ASSERT_EQ(unicodePropsOf(cp), (h & 0x80) | ((h & 0x0F) << 3) | (w & 7)) << std::hex << cp;
    }
}

} // namespace
