/*
 * Checks the strikes of the proportional face at two levels. The built-in set, reached through the
 * free functions, is compared with the generated section table and with fixed metrics. Small sets
 * are then built from hand-written bytes: strikeSection encodes one section, and TestStrikes turns
 * the joined sections into a set that answers the same queries. A set loads at the first question
 * that needs its data, and a failed load makes its queries give empty answers, so several tests
 * depend on which question comes first.
 */
#include "rendering/ProportionalStrike.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "rendering/ProportionalFaceData.h"
#include "rendering/ProportionalFaceFixtures.h"

namespace Halcyrune::Rendering {
namespace {

using namespace ProportionalFixtures;
using ProportionalStrike::Face;

TEST(ProportionalStrikeTest, TheEmbeddedStrikesHoldTheGeneratedSections)
{
    EXPECT_EQ(proportionalStrikeCompressed().size(), ProportionalFaceData::strikeCompressedLength);
    // Calling state() loads the set, so a bad embedded blob stops the test here and not at a null
    // strike further down.
    const auto& set = ProportionalStrike::StrikeSet::builtIn();
    ASSERT_EQ(set.state(), ProportionalStrike::LoadState::loaded);
    for (const auto& section : ProportionalFaceData::strikeSections) {
        const std::string name = "face " + std::to_string(section.face) + " size " + std::to_string(section.size);
        const ProportionalStrike::Strike* strike = ProportionalStrike::strikeFor(Face(section.face), section.size);
        ASSERT_NE(strike, nullptr) << name;
        EXPECT_EQ(strike->glyphs.size(), section.glyphCount) << name;
        EXPECT_EQ(strike->kerning.size(), section.kerningPairCount) << name;
        EXPECT_EQ(strike->phaseCount, section.phaseCount) << name;
        EXPECT_EQ(strike->overhang, section.overhang) << name;
        // Rasters are stored one for each glyph and phase, so the count is the product of the two.
        EXPECT_EQ(strike->rasters.size(), section.glyphCount * std::size_t(section.phaseCount)) << name;

        // Every glyph of the repertoire is found at every phase, and nothing outside it.
        std::size_t found = 0;
        // Each hit adds one, so a sum equal to the glyph count rules out both gaps and extras in
        // the scanned range. The scan has to reach past the last code point of the repertoire, or
        // the sum falls short. The last phase is asked for because a missing tail of rasters would
        // show there first.
        for (char32_t c = 0; c <= 0x2300; ++c)
            found += ProportionalStrike::lookup(Face(section.face), section.size, c, section.phaseCount - 1).found;
        EXPECT_EQ(found, ProportionalFaceData::glyphCount) << name;
        EXPECT_TRUE(ProportionalStrike::lookup(Face(section.face), section.size,
                                               ProportionalFaceData::firstCodePoint, 0).found);
        EXPECT_TRUE(ProportionalStrike::lookup(Face(section.face), section.size,
                                               ProportionalFaceData::lastCodePoint, 0).found);
    }
    EXPECT_EQ(ProportionalStrike::phaseCount(1), 8);
    EXPECT_EQ(ProportionalStrike::phaseCount(2), 8);
    for (int size = 1; size <= 2; ++size) {
        // The overhang is answered for a size, not for a face, so the expected value is the
        // largest among the sections of that size.
        int overhang = 0;
        for (const auto& section : ProportionalFaceData::strikeSections)
            if (section.size == size)
                overhang = std::max(overhang, section.overhang);
        EXPECT_EQ(ProportionalStrike::overhangInPixels(size), overhang) << size;
    }
}

TEST(ProportionalStrikeTest, LookupsAndKerning)
{
    const ProportionalStrike::Glyph a = ProportionalStrike::lookup(Face::regular, 1, 'A', 0);
    ASSERT_TRUE(a.found);
    EXPECT_EQ(a.width, 8);
    EXPECT_EQ(a.height, 9);
    EXPECT_EQ(a.top, 9);
    EXPECT_EQ(a.advance, 491);
    // Phase 7 moves the glyph right by 7/8 of a pixel, which spreads the ink of 8 columns over a
    // ninth.
    EXPECT_EQ(ProportionalStrike::lookup(Face::regular, 1, 'A', 7).width, 9);
    EXPECT_GT(ProportionalStrike::lookup(Face::bold, 1, 'A', 0).advance, a.advance);
    EXPECT_EQ(ProportionalStrike::lookup(Face::regular, 2, 'A', 0).advance, 982);

    // Nothing is found outside the strikes, the phases or the repertoire.
    const struct {
        int size;
        std::uint32_t codePoint;
        // The cases sit on both sides of each limit: sizes 0 and 3 around 1 and 2, phases -1 and 8
        // around 0 to 7, and 0x1F just below the space. The other two lie far above the
        // repertoire.
        int phase;
    } missing[] = {{3, 'A', 0}, {0, 'A', 0}, {1, 'A', -1}, {1, 'A', 8}, {1, 0x4E2D, 0}, {1, 0x1F600, 0}, {1, 0x1F, 0}};
    for (const auto& m : missing)
        EXPECT_FALSE(ProportionalStrike::lookup(Face::regular, m.size, m.codePoint, m.phase).found)
            << m.size << " " << std::hex << m.codePoint << " " << m.phase;
    EXPECT_EQ(ProportionalStrike::phaseCount(3), 0);
    EXPECT_EQ(ProportionalStrike::overhangInPixels(3), 0);

    // A space has an advance and no coverage.
    const ProportionalStrike::Glyph space = ProportionalStrike::lookup(Face::regular, 1, ' ', 3);
    EXPECT_TRUE(space.found);
    EXPECT_GT(space.advance, 0);
    // Found does not imply a bitmap. Code that draws has to test the coverage pointer before
    // reading it.
    EXPECT_EQ(space.coverage, nullptr);

    // 0x22 is the straight double quote. The value belongs to the ordered pair of left and right
    // character, at one face and size.
    EXPECT_EQ(ProportionalStrike::kern(Face::regular, 1, 0x22, 'A'), -54);
    EXPECT_LT(ProportionalStrike::kern(Face::regular, 2, 0x22, 'A'), -100);
    EXPECT_LT(ProportionalStrike::kern(Face::bold, 1, 'A', 'V'), 0);
    EXPECT_EQ(ProportionalStrike::kern(Face::regular, 1, 'A', 'A'), 0);
    // 0x10022 and 0x10041 are the quote and 'A' with bit 16 set. If a key were cut to 16 bits,
    // both calls would find the pair above and return -54 in place of 0.
    EXPECT_EQ(ProportionalStrike::kern(Face::regular, 1, 0x10022, 'A'), 0);
    EXPECT_EQ(ProportionalStrike::kern(Face::regular, 1, 0x22, 0x10041), 0);
    EXPECT_EQ(ProportionalStrike::kern(Face::regular, 3, 0x22, 'A'), 0);
}

// Phase p is the glyph moved right by p / 8 pixel: the same ink, its centre p / 8 further right.
TEST(ProportionalStrikeTest, PhasesShiftTheInkByEighthsOfAPixel)
{
    // Total ink and its centre of mass are measured for phase 0 and then compared with those of
    // the other seven phases. A full pixel moved by 2/8 becomes 3/4 and 1/4 in neighbouring
    // columns: the sum is unchanged and the centre lies 0.25 further right.
    for (const std::uint32_t c : {U'A', U'g', U'Ж', U'€'}) {
        for (int size = 1; size <= 2; ++size) {
            double ink0 = 0;
            double centre0 = 0;
            for (int phase = 0; phase < 8; ++phase) {
                const ProportionalStrike::Glyph glyph = ProportionalStrike::lookup(Face::regular, size, c, phase);
                // Stops before the loops below read through a null pointer and before the division
                // by the ink.
                ASSERT_TRUE(glyph.found && glyph.coverage != nullptr);
                double ink = 0;
                double moment = 0;
                for (int r = 0; r < glyph.height; ++r)
                    for (int k = 0; k < glyph.width; ++k) {
                        const double v = glyph.coverage[r * glyph.width + k];
                        ink += v;
                        // A column counts at its middle, measured from the pen. The bearing has to
                        // be included, because a phase may start its bitmap in another column and
                        // the centre would then jump by a whole pixel.
                        moment += v * (glyph.xBearing + k + 0.5);
                    }
                const double centre = moment / ink;
                // Phase 0 runs first and becomes the reference for the rest.
                if (phase == 0) {
                    ink0 = ink;
                    centre0 = centre;
                    continue;
                }
                // The margins, one percent of the ink and 0.02 pixel, leave room for rounding in
                // the stored coverage. They are well below one phase step of 0.125.
                EXPECT_NEAR(ink / ink0, 1.0, 0.01) << std::hex << c << " size " << size << " phase " << phase;
                EXPECT_NEAR(centre - centre0, phase / 8.0, 0.02) << std::hex << c << " size " << size << " phase "
                                                                 << phase;
            }
        }
    }
}

// stateSoFar() reports the state without causing a load, which state() would do. The order
// matters: the questions for sizes 3 and 0 must be answered from the size alone, before the one
// for size 1 triggers the load.
TEST(ProportionalStrikeTest, AScaleWithoutAStrikeLoadsNothing)
{
    const TestStrikes strikes(strikeSection(0, 1, 1, 0, {{'A', 64}}, {}));
    EXPECT_EQ(strikes.set->strikeFor(Face::regular, 3), nullptr);
    EXPECT_EQ(strikes.set->phaseCount(0), 0);
    EXPECT_EQ(strikes.set->stateSoFar(), ProportionalStrike::LoadState::notLoaded);
    EXPECT_NE(strikes.set->strikeFor(Face::regular, 1), nullptr);
    EXPECT_EQ(strikes.set->stateSoFar(), ProportionalStrike::LoadState::loaded);
}

TEST(ProportionalStrikeTest, SectionsAreReadRecordByRecord)
{
    // Glyphs and pairs out of order, in both faces, with a negative kerning.
    Bytes blob;
    // The arguments are face, size, phase count and overhang, then glyphs with their advances and
    // pairs with their kerning. This section is bold at size 2 with two phases, and the next is
    // regular at size 1 with three.
    blob.append(strikeSection(1, 2, 2, 3, {{'b', 200}, {'a', 100}}, {{'b', 'a', 5}, {'a', 'b', -54}}));
    blob.append(strikeSection(0, 1, 3, 1, {{'z', 640}, {'y', 320}}, {{'y', 'z', -7}}));
    const TestStrikes strikes(blob);
    const auto& set = *strikes.set;
    ASSERT_EQ(set.state(), ProportionalStrike::LoadState::loaded);

    // Both orders of the pair are stored with different values, so a lookup that ignored the order
    // would fail one of these two lines.
    EXPECT_EQ(set.kern(Face::bold, 2, 'a', 'b'), -54);
    EXPECT_EQ(set.kern(Face::bold, 2, 'b', 'a'), 5);
    EXPECT_EQ(set.kern(Face::regular, 1, 'y', 'z'), -7);
    EXPECT_EQ(set.kern(Face::regular, 1, 'z', 'y'), 0);
    EXPECT_EQ(set.kern(Face::regular, 2, 'y', 'z'), 0) << "a strike without a section";
    EXPECT_EQ(set.strikeFor(Face::regular, 2), nullptr);
    EXPECT_EQ(set.phaseCount(1), 3);
    // The bold section of size 2 has two phases, yet the answer is 0 because there is no regular
    // strike of that size. The overhang below does take the bold section into account.
    EXPECT_EQ(set.phaseCount(2), 0) << "the regular strike's count";
    EXPECT_EQ(set.overhangInPixels(1), 1);
    EXPECT_EQ(set.overhangInPixels(2), 3) << "the larger of the two faces'";

    for (int phase = 0; phase < 3; ++phase) {
        const ProportionalStrike::Glyph y = set.lookup(Face::regular, 1, 'y', phase);
        ASSERT_TRUE(y.found) << phase;
        EXPECT_EQ(y.advance, 320);
        EXPECT_EQ(y.width, testRasterWidth(phase));
        EXPECT_EQ(y.height, testRasterHeight);
        EXPECT_EQ(y.xBearing, testRasterXBearing(phase)) << "signed";
        EXPECT_EQ(y.top, testRasterTop);
        ASSERT_NE(y.coverage, nullptr);
        // The fixture fills each raster with its code point plus its phase: 121, 122 and 123 for
        // 'y'. A wrong offset into the bitmaps would therefore show up as a neighbour's value.
        for (int i = 0; i < y.width * y.height; ++i)
            EXPECT_EQ(y.coverage[i], 'y' + phase) << phase;
    }
    EXPECT_EQ(set.lookup(Face::bold, 2, 'b', 1).coverage[0], 'b' + 1);
    // Three phases are numbered 0 to 2, so 3 is the first one outside.
    EXPECT_FALSE(set.lookup(Face::regular, 1, 'y', 3).found);
}

// Loading is all or nothing. The blobs with a damaged section begin with a complete one, which
// must not be offered once a later one turns out bad.
TEST(ProportionalStrikeTest, DamagedBlobsLeaveNoStrike)
{
    const Bytes complete = strikeSection(0, 1, 2, 1, {{'A', 64}, {'B', 64}}, {{'A', 'B', -3}});
    Bytes cut = complete;
    cut.append(strikeSection(1, 2, 2, 1, {{'A', 64}, {'B', 64}}, {}));
    cut.data.resize(cut.data.size() - 2); // inside B's last raster

    // The last arguments of strikeSection overstate the counts in the header while the records
    // stay as listed. Here one glyph follows a count of 0xFFFFFFFF, which has to end in a failed
    // load.
    Bytes hugeGlyphCount = complete;
    hugeGlyphCount.append(strikeSection(1, 1, 8, 0, {{'A', 64}}, {}, 0xFFFFFFFFu));
    Bytes hugeKernCount = complete;
    hugeKernCount.append(strikeSection(1, 1, 8, 0, {{'A', 64}}, {{'A', 'A', 1}}, {}, 0xFFFFFFFFu));
    Bytes cutKerning = complete;
    // The header promises two pairs and the data ends after the first.
    cutKerning.append(strikeSection(1, 1, 1, 0, {{'A', 64}}, {{'A', 'A', 1}}, {}, 2));

    const struct {
        const char* name;
        Bytes blob;
        // When set, this is the length the set is told to expect. In the last two cases the bytes
        // are complete and the expectation alone is off by one, in either direction.
        std::optional<std::size_t> inflatedLength;
    } cases[] = {
        {"a blob cut inside a glyph's bitmap", cut, {}},
        {"a glyph count beyond the bytes left", hugeGlyphCount, {}},
        {"a kerning count beyond the bytes left", hugeKernCount, {}},
        {"kerning records cut short", cutKerning, {}},
        {"a stream shorter than expected", complete, complete.data.size() + 1},
        {"a stream longer than expected", complete, complete.data.size() - 1},
    };
    for (const auto& c : cases) {
        const TestStrikes strikes(c.blob, c.inflatedLength);
        const auto& set = *strikes.set;
        EXPECT_EQ(set.state(), ProportionalStrike::LoadState::failed) << c.name;
        // Both faces at both sizes are asked, so a strike left behind by a half-finished load
        // would be seen.
        for (int face = 0; face < 2; ++face)
            for (int size = 1; size <= 2; ++size)
                EXPECT_EQ(set.strikeFor(Face(face), size), nullptr) << c.name;
        EXPECT_FALSE(set.lookup(Face::regular, 1, 'A', 0).found) << c.name << ": also the complete section";
        EXPECT_EQ(set.kern(Face::regular, 1, 'A', 'B'), 0) << c.name;
        EXPECT_EQ(set.phaseCount(1), 0) << c.name;
        EXPECT_EQ(set.overhangInPixels(1), 0) << c.name;
    }
}

TEST(ProportionalStrikeTest, UnknownSectionsAreSkippedAndLaterOnesReplaceEarlierOnes)
{
    Bytes blob;
    // Face 2 and size 3 are unknown, but their records must still be stepped over for the
    // following section to be read in the right place. The overhang of 9 is a marker: the valid
    // section that stays has 1, so a 9 in the answer would come from a section that should not
    // count.
    blob.append(strikeSection(2, 1, 1, 9, {{'A', 1}}, {{'A', 'A', 1}}));
    blob.append(strikeSection(0, 3, 1, 9, {{'A', 1}}, {}));
    blob.append(strikeSection(0, 1, 1, 9, {{'A', 1}}, {}));
    // Replaces the earlier regular section of size 1 as a whole. The two are not merged, so 'A'
    // disappears, while 'B', the second phase and the overhang of 1 remain.
    blob.append(strikeSection(0, 1, 2, 1, {{'B', 128}}, {}));
    // Ten bytes that cannot form a header end the reading without turning the load into a failure.
    blob.u8(0).u8(1).u8(1).u8(0).u32(0).u8(0).u8(0); // a tail shorter than a header
    const TestStrikes strikes(blob);
    const auto& set = *strikes.set;
    ASSERT_EQ(set.state(), ProportionalStrike::LoadState::loaded);
    EXPECT_FALSE(set.lookup(Face::regular, 1, 'A', 0).found);
    EXPECT_EQ(set.lookup(Face::regular, 1, 'B', 1).advance, 128);
    EXPECT_EQ(set.phaseCount(1), 2);
    EXPECT_EQ(set.overhangInPixels(1), 1);
    EXPECT_EQ(set.strikeFor(Face::bold, 1), nullptr);
}

} // namespace
} // namespace Halcyrune::Rendering
