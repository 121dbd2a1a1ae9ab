/*
 * Compares proportional text drawn by UnifontRasterizer with images assembled directly from the
 * strikes, the outlines or the bitmap glyphs. Most tests shape or hand-build a run, rasterise it
 * into a mask, and build the expected picture on a StrikeCanvas at a baseline worked out
 * separately. Shaping supplies the advances, and drawing turns their running sum plus each glyph's
 * offset into pen positions. The later tests replace the built-in data with damaged or freshly
 * constructed sets, to pin down the fallbacks and the shared loading.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "rendering/ProportionalFaceData.h"
#include "rendering/ProportionalFaceFixtures.h"
#include "rendering/UnifontRasterizer.h"

namespace Halcyrune::Rendering {
namespace {

using namespace ProportionalFixtures;
using ProportionalStrike::Face;

// The output needs one slot for each code point, since shaping returns 0 when the glyphs do not
// fit. Selectors and joiners take slots too, so the returned count equals the text length.
std::vector<ProportionalShapedGlyph> shaped(UnifontRasterizer& rasterizer, const std::u32string& text,
                                            FontFace face = FontFace::regular)
{
    std::vector<ProportionalShapedGlyph> glyphs(text.size());
    const std::vector<std::uint32_t> codePoints(text.begin(), text.end());
    EXPECT_EQ(rasterizer.shapeProportionalRun(codePoints, face, glyphs), int(text.size()));
    return glyphs;
}

// The reference picture that rasterised masks are compared with. It starts at zero, so an equal
// mask must also be zero wherever no glyph was placed.
struct StrikeCanvas {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    StrikeCanvas(int width, int height) : width(width), height(height), pixels(std::size_t(width) * height, 0) {}

    // Max-combines a coverage image with its top-left at (x, y).
    void place(const std::uint8_t* coverage, int w, int h, int x, int y)
    {
        for (int r = 0; r < h; ++r)
            for (int k = 0; k < w; ++k)
                if (x + k >= 0 && x + k < width && y + r >= 0 && y + r < height) {
                    std::uint8_t& p = pixels[std::size_t(y + r) * width + x + k];
                    // Taking the maximum makes the result independent of the order of placing, and
                    // overlapping glyphs do not add up or erase each other.
                    p = std::max(p, coverage[r * w + k]);
                }
    }
    void placeStrike(Face face, int size, std::uint32_t c, int phase, int penPixel, int baseline)
    {
        // The bearing counts pixels right from the pen and top counts pixels up from the baseline
        // to the image's first row, hence the plus and the minus below. A failed assertion here
        // leaves only this helper, and the calling test carries on to its own comparison.
        const ProportionalStrike::Glyph g = ProportionalStrike::lookup(face, size, c, phase);
        ASSERT_TRUE(g.found);
        place(g.coverage, g.width, g.height, penPixel + g.xBearing, baseline - g.top);
    }
};

// Where the bitmap face puts the baseline of proportional text at a scale.
int baselineAt(int scale, int lineSpacing = 0)
{
    const ProportionalStrikePair pair = proportionalStrikePairForScale(scale);
    // The sum is cut to a whole pixel once, at the end, while half the line spacing is already
    // whole through integer division. At scale 3 with a spacing of 3 this gives three times the
    // overhang, plus 1, plus 40 from 40.5.
    return int(pair.multiplier * ProportionalStrike::overhangInPixels(pair.size) + lineSpacing / 2 + 13.5 * scale);
}

TEST(UnifontProportionalTest, StrikePairsAndStripOverhang)
{
    const struct {
        // In each row the size times the multiplier equals the scale. Even scales build on size 2
        // and odd ones on size 1, so scale 6 is size 2 three times and scale 5 is size 1 five
        // times.
        int scale, size, multiplier;
    } pairs[] = {{1, 1, 1}, {2, 2, 1}, {3, 1, 3}, {4, 2, 2}, {5, 1, 5}, {6, 2, 3}, {8, 2, 4}};
    for (const auto& p : pairs) {
        const ProportionalStrikePair pair = proportionalStrikePairForScale(p.scale);
        EXPECT_EQ(pair.size, p.size) << p.scale;
        EXPECT_EQ(pair.multiplier, p.multiplier) << p.scale;
        UnifontRasterizer rasterizer(p.scale, 0, 0);
        EXPECT_TRUE(rasterizer.hasProportionalFace());
        EXPECT_EQ(rasterizer.proportionalStripOverhangInPixels(),
                  p.multiplier * ProportionalStrike::overhangInPixels(p.size))
            << p.scale;
    }
}

TEST(UnifontProportionalTest, ShapingTakesStrikeAdvancesKerningAndBitmapWidths)
{
    // Strike advances are held in 64ths of a pixel, so 491 is 7.671875 pixels. The literal ties
    // the regular 'A' to a fixed number, while the other values are read from the strikes and
    // would follow a change in the data.
    const double a1 = 491 / 64.0;
    const double a2 = ProportionalStrike::lookup(Face::regular, 2, 'A', 0).advance / 64.0;
    const double boldA = ProportionalStrike::lookup(Face::bold, 1, 'A', 0).advance / 64.0;
    const double kernAV = ProportionalStrike::kern(Face::regular, 1, 'A', 'V') / 64.0;
    const double v1 = ProportionalStrike::lookup(Face::regular, 1, 'V', 0).advance / 64.0;
    // The pair must really be kerned, or the case below would pass without any kerning being
    // applied.
    ASSERT_LT(kernAV, 0);

    const struct {
        const char* name;
        int scale;
        FontFace face;
        std::u32string text;
        // Kerning goes into the advance of the left glyph, and the right glyph keeps its plain
        // advance. Characters outside the face advance by their bitmap width times the scale, so
        // 0x4E2D takes 16 pixels at scale 1 and 48 at scale 3. A code point without any glyph is
        // replaced by 0xFFFD, while selectors and joiners keep their own code point with no
        // advance.
        std::vector<std::pair<std::uint32_t, double>> glyphs; // code point, advance
    } cases[] = {
        {"a letter", 1, FontFace::regular, U"A", {{'A', a1}}},
        {"a kerned pair", 1, FontFace::regular, U"AV", {{'A', a1 + kernAV}, {'V', v1}}},
        {"bold", 1, FontFace::bold, U"A", {{'A', boldA}}},
        {"bold italic is bold", 1, FontFace::boldItalic, U"A", {{'A', boldA}}},
        {"italic is regular", 1, FontFace::italic, U"A", {{'A', a1}}},
        {"scale 2 measures size 2", 2, FontFace::regular, U"A", {{'A', a2}}},
        {"scale 3 measures size 1 three times", 3, FontFace::regular, U"A", {{'A', 3 * a1}}},
        {"scale 4 measures size 2 twice", 4, FontFace::regular, U"A", {{'A', 2 * a2}}},
        {"a character only the bitmaps have", 1, FontFace::regular, U"中", {{0x4E2D, 16}}},
        {"the same at scale 3", 3, FontFace::regular, U"中", {{0x4E2D, 48}}},
        {"a character nobody has", 1, FontFace::regular, U"\U00010000", {{0xFFFD, 8}}},
        {"the same at scale 2", 2, FontFace::regular, U"\U00010000", {{0xFFFD, 16}}},
        {"selectors and joiners", 1, FontFace::regular, U"A\uFE0F\u200D\u200C\U000E0100",
         {{'A', a1}, {0xFE0F, 0}, {0x200D, 0}, {0x200C, 0}, {0xE0100, 0}}},
    };
    for (const auto& c : cases) {
        UnifontRasterizer rasterizer(c.scale, 0, 0);
        const auto glyphs = shaped(rasterizer, c.text, c.face);
        ASSERT_EQ(glyphs.size(), c.glyphs.size()) << c.name;
        for (std::size_t i = 0; i < glyphs.size(); ++i) {
            EXPECT_EQ(glyphs[i].glyph, c.glyphs[i].first) << c.name << " " << i;
            EXPECT_NEAR(glyphs[i].advance, c.glyphs[i].second, 1e-5) << c.name << " " << i;
            EXPECT_EQ(glyphs[i].cluster, i) << c.name << " " << i;
            EXPECT_EQ(glyphs[i].xOffset, 0) << c.name;
            EXPECT_EQ(glyphs[i].yOffset, 0) << c.name;
        }
    }

    UnifontRasterizer one(1, 0, 0);
    std::vector<ProportionalShapedGlyph> out(2);
    const std::vector<std::uint32_t> three = {'a', 'b', 'c'};
    EXPECT_EQ(one.shapeProportionalRun({}, FontFace::regular, out), 0);
    // A run that does not fit is refused as a whole: the result is 0, not the two glyphs there was
    // room for.
    EXPECT_EQ(one.shapeProportionalRun(three, FontFace::regular, out), 0) << "no room for the glyphs";

    // Clusters stop at the largest 16-bit index.
    const std::vector<std::uint32_t> long_(70000, 'a');
    std::vector<ProportionalShapedGlyph> many(long_.size());
    ASSERT_EQ(one.shapeProportionalRun(long_, FontFace::regular, many), 70000);
    EXPECT_EQ(many[65534].cluster, 65534);
    EXPECT_EQ(many[65535].cluster, 65535);
    // Index 69999 would come out as 4463 if it wrapped at 16 bits, so this line tells clamping
    // from wrapping.
    EXPECT_EQ(many[69999].cluster, 65535);
}

// At scale 1 a glyph is drawn from the size-1 strike at the phase nearest its pen's fraction; a fraction
// that rounds up to a whole pixel draws phase 0 one pixel further right.
TEST(UnifontProportionalTest, StrikeDrawingFollowsThePenToAnEighthOfAPixel)
{
    constexpr int width = 40, height = 16;
    const int baseline = baselineAt(1);
    // The fraction above the floor of the offset is multiplied by 8 and rounded. 0.55 gives 4.4
    // and so phase 4. 0.97 gives 7.76, which rounds to 8 and becomes phase 0 at pixel 1. The floor
    // matters for negative pens: -1.5 is pixel -2 with a fraction of 0.5, so phase 4.
    const struct {
        float xOffset;
        int phase;
        int pixel;
    } pens[] = {{0, 0, 0},   {0.125f, 1, 0}, {0.5f, 4, 0},  {0.55f, 4, 0}, {0.875f, 7, 0},
                {0.97f, 0, 1}, {2.3f, 2, 2}, {5.0f, 0, 5},  {-1.5f, 4, -2}};
    UnifontRasterizer one(1, 0, 0);
    for (const auto& p : pens) {
        ProportionalShapedGlyph glyph;
        glyph.glyph = 'A';
        glyph.xOffset = p.xOffset;
        // The mask starts with a non-zero filler, so the comparison also proves that drawing
        // clears whatever the caller left in it.
        std::vector<std::uint8_t> mask(width * height, 0x55);
        ASSERT_TRUE(one.rasteriseProportionalRun({&glyph, 1}, FontFace::regular, width, height, mask));
        StrikeCanvas expected(width, height);
        expected.placeStrike(Face::regular, 1, 'A', p.phase, p.pixel, baseline);
        EXPECT_EQ(mask, expected.pixels) << p.xOffset;
    }

    // A run draws each glyph where the shaped advances put its pen.
    const auto run = shaped(one, U"AVg.");
    std::vector<std::uint8_t> whole(width * height);
    ASSERT_TRUE(one.rasteriseProportionalRun(run, FontFace::regular, width, height, whole));
    StrikeCanvas pieces(width, height);
    float pen = 0;
    // The loop works on copies, so the shaped run stays intact. Each glyph is drawn alone with its
    // offset set to the pen that the advances before it add up to, and the single drawings are
    // then merged.
    for (ProportionalShapedGlyph glyph : run) {
        glyph.xOffset = pen;
        pen += glyph.advance;
        glyph.advance = 0;
        std::vector<std::uint8_t> single(width * height);
        ASSERT_TRUE(one.rasteriseProportionalRun({&glyph, 1}, FontFace::regular, width, height, single));
        pieces.place(single.data(), width, height, 0, 0);
    }
    EXPECT_EQ(whole, pieces.pixels);
    // Two blank masks would also be equal, so the run has to show some ink.
    EXPECT_NE(whole, std::vector<std::uint8_t>(width * height, 0));
}

TEST(UnifontProportionalTest, ScalesDrawFromTheirStrikeOrTheOutlines)
{
    constexpr int width = 64, height = 64;
    ProportionalShapedGlyph a;
    a.glyph = 'A';
    a.xOffset = 3;
    for (const FontFace face : {FontFace::regular, FontFace::bold}) {
        const Face strikeFace = isBold(face) ? Face::bold : Face::regular;
        for (int scale = 1; scale <= 5; ++scale) {
            for (const int lineSpacing : {0, 3}) {
                UnifontRasterizer rasterizer(scale, lineSpacing, 0);
                std::vector<std::uint8_t> mask(width * height, 0x55);
                ASSERT_TRUE(rasterizer.rasteriseProportionalRun({&a, 1}, face, width, height, mask)) << scale;
                StrikeCanvas expected(width, height);
                const int baseline = baselineAt(scale, lineSpacing);
                // Up to scale 2 there is a strike of exactly that size. From scale 3 on the
                // outline is drawn at 12 pixels per em for each scale step, so 36 at scale 3, even
                // though shaping still measures with multiplied strike advances.
                if (scale <= 2)
                    expected.placeStrike(strikeFace, scale, 'A', 0, 3, baseline);
                else
                    ASSERT_TRUE(ProportionalOutline::rasterise(strikeFace, 'A', 12.0 * scale, 1, 3, baseline, width,
                                                               height, expected.pixels, 0));
                EXPECT_EQ(mask, expected.pixels) << "scale " << scale << ", line spacing " << lineSpacing;
            }
        }
    }
}

TEST(UnifontProportionalTest, CharactersTheFaceLacksComeFromTheBitmaps)
{
    for (const int scale : {1, 2, 3}) {
        UnifontRasterizer rasterizer(scale, 2, 0);
        const auto run = shaped(rasterizer, U"A 中");
        const int width = 40 * scale, height = 20 * scale;
        std::vector<std::uint8_t> mask(std::size_t(width) * height);
        ASSERT_TRUE(rasterizer.rasteriseProportionalRun(run, FontFace::regular, width, height, mask));

        // The bitmap's top sits on the cell top: the strip's overhang and half the line spacing down.
        std::vector<std::uint8_t> bitmap(std::size_t(16 * scale) * 16 * scale);
        ASSERT_TRUE(rasterizer.rasterizeGlyph(0x4E2D, FontFace::regular, 0, 16 * scale, 16 * scale, bitmap.data()));
        // Bitmap glyphs have no eighth-pixel phases, so the pen is cut down to a whole pixel. The
        // advances of 'A' and the space give the pen of the third glyph.
        const int x = int(std::floor(double(run[0].advance) + run[1].advance));
        const int y = rasterizer.proportionalStripOverhangInPixels() + 1;
        for (int r = 0; r < 16 * scale; ++r)
            for (int k = 0; k < 16 * scale; ++k)
                ASSERT_EQ(mask[std::size_t(y + r) * width + x + k], bitmap[std::size_t(r) * 16 * scale + k])
                    << "scale " << scale << " pixel " << k << "," << r;
    }

    UnifontRasterizer one(1, 0, 0);
    ProportionalShapedGlyph nowhere;
    // Shaping would have replaced this code point with 0xFFFD, so the glyph is set by hand to
    // reach the failure in drawing. The mask comes back cleared instead of keeping the caller's
    // bytes.
    nowhere.glyph = 0x10000;
    std::vector<std::uint8_t> mask(32 * 16, 0x55);
    EXPECT_FALSE(one.rasteriseProportionalRun({&nowhere, 1}, FontFace::regular, 32, 16, mask));
    EXPECT_EQ(mask, std::vector<std::uint8_t>(32 * 16, 0)) << "a character nobody has fails the run";
    UnifontRasterizer three(3, 0, 0);
    EXPECT_FALSE(three.rasteriseProportionalRun({&nowhere, 1}, FontFace::regular, 32, 16, mask));

    ProportionalShapedGlyph a;
    a.glyph = 'A';
    // The span holds 100 bytes where 32 by 16 pixels need 512. An undersized mask and a zero width
    // both make the call return false.
    EXPECT_FALSE(one.rasteriseProportionalRun({&a, 1}, FontFace::regular, 32, 16, std::span(mask).first(100)));
    EXPECT_FALSE(one.rasteriseProportionalRun({&a, 1}, FontFace::regular, 0, 16, mask));
}

TEST(UnifontProportionalTest, SizedRuns)
{
    constexpr int width = 96, height = 96;
    ProportionalShapedGlyph a;
    a.glyph = 'A';
    a.xOffset = 2;
    // A sized run multiplies the overhang of the rasterizer's own scale, not that of the strike it
    // ends up drawing. The first case therefore uses the size-2 strike but places its baseline at
    // twice the size-1 overhang plus 27.
    const int o1 = ProportionalStrike::overhangInPixels(1);
    const int o2 = ProportionalStrike::overhangInPixels(2);

    const struct {
        const char* name;
        int scale;
        // The members are numerator, denominator and width factor. Size is the quotient times the
        // scale: 2/1 at scale 1 has a strike of size 2, while at scale 2 it asks for 4, so the
        // outlines draw at 12 * 4 = 48 pixels per em. A width factor of 2 also goes to the
        // outlines, stretched only horizontally.
        SizedMaster master;
        int strikeSize; // 0: from outlines
        double pixelsPerEm;
        double xScale;
        int baseline;
    } cases[] = {
        {"twice the size from the size-2 strike", 1, {2, 1, 1}, 2, 0, 1, int(2 * (o1 + 13.5))},
        {"twice the size at scale 2 from outlines", 2, {2, 1, 1}, 0, 48, 1, int(2 * (o2 + 27.0))},
        {"four halves are two", 1, {4, 2, 1}, 2, 0, 1, int(2 * (o1 + 13.5))},
        {"double width from outlines", 1, {1, 1, 2}, 0, 12, 2, int(o1 + 13.5)},
        {"three times the size", 1, {3, 1, 1}, 0, 36, 1, int(3 * (o1 + 13.5))},
    };
    for (const auto& c : cases) {
        UnifontRasterizer rasterizer(c.scale, 0, 0);
        std::vector<std::uint8_t> mask(width * height, 0x55);
        ASSERT_TRUE(rasterizer.rasteriseSizedProportionalRun({&a, 1}, FontFace::regular, c.master, width, height, mask))
            << c.name;
        StrikeCanvas expected(width, height);
        if (c.strikeSize != 0)
            expected.placeStrike(Face::regular, c.strikeSize, 'A', 0, 2, c.baseline);
        else
            ASSERT_TRUE(ProportionalOutline::rasterise(Face::regular, 'A', c.pixelsPerEm, c.xScale, 2, c.baseline,
                                                       width, height, expected.pixels, 0));
        EXPECT_EQ(mask, expected.pixels) << c.name;
    }

    // Pens advance by the master times the shaped advances, twice that for double width.
    UnifontRasterizer one(1, 0, 0);
    const auto run = shaped(one, U"HH");
    for (const SizedMaster master : {SizedMaster {2, 1, 1}, SizedMaster {1, 1, 2}, SizedMaster {3, 1, 2}}) {
        std::vector<std::uint8_t> two(width * height), first(width * height), second(width * height);
        ASSERT_TRUE(one.rasteriseSizedProportionalRun(run, FontFace::regular, master, width, height, two));
        // Both letters are 'H', so this one glyph can stand for either position: first at offset
        // 0, then at the pen of the second letter.
        ProportionalShapedGlyph h = run[1];
        ASSERT_TRUE(one.rasteriseSizedProportionalRun({&h, 1}, FontFace::regular, master, width, height, first));
        // The offset of a sized run is in final pixels and is not enlarged again, so the test
        // multiplies the advance itself. For {3, 1, 2} the second letter starts at 3 * 2 = 6 times
        // the shaped advance.
        h.xOffset = float(run[0].advance * master.numerator * master.widthFactor);
        ASSERT_TRUE(one.rasteriseSizedProportionalRun({&h, 1}, FontFace::regular, master, width, height, second));
        StrikeCanvas expected(width, height);
        expected.place(first.data(), width, height, 0, 0);
        expected.place(second.data(), width, height, 0, 0);
        EXPECT_EQ(two, expected.pixels) << master.numerator << "/" << master.widthFactor;
    }

    // A plain master draws as the plain run does; fractions have no drawing.
    std::vector<std::uint8_t> plain(width * height), sized(width * height);
    ASSERT_TRUE(one.rasteriseProportionalRun({&a, 1}, FontFace::regular, width, height, plain));
    ASSERT_TRUE(one.rasteriseSizedProportionalRun({&a, 1}, FontFace::regular, {1, 1, 1}, width, height, sized));
    EXPECT_EQ(sized, plain);
    // The quotient has to be whole, which is why 4/2 draws above while 3/2 and 1/2 are refused. A
    // denominator of 0 is refused in the same way.
    for (const SizedMaster fraction : {SizedMaster {3, 2, 1}, SizedMaster {1, 2, 1}, SizedMaster {1, 0, 1}})
        EXPECT_FALSE(one.rasteriseSizedProportionalRun({&a, 1}, FontFace::regular, fraction, width, height, sized))
            << fraction.numerator << "/" << fraction.denominator;
}

TEST(UnifontProportionalTest, FacesThatFailedToLoad)
{
    Bytes cutBlob = strikeSection(0, 1, 8, 0, {{'A', 64}}, {});
    // Dropping the final byte leaves the blob shorter than its content calls for, so this strike
    // set fails to load.
    cutBlob.data.resize(cutBlob.data.size() - 1);
    const TestStrikes brokenStrikes(cutBlob);
    const TestOutlines brokenOutlines(outlineSection(0, 1000, {squareGlyph('A', 1000)}, 5));
    const Unifont::Face& bitmaps = Unifont::Face::builtIn();
    ProportionalShapedGlyph a;
    a.glyph = 'A';
    constexpr int width = 64, height = 64;

    // Without strikes, text is measured from the bitmaps, drawing at scales 1 and 2 fails, and the outlines
    // still draw larger scales.
    for (const int scale : {1, 2, 3}) {
        UnifontRasterizer rasterizer(scale, 0, 0, bitmaps, *brokenStrikes.set, ProportionalOutline::outlineSet());
        // With no strikes the advance of 'A' is its 8-pixel bitmap width times the scale, and the
        // strip gets no overhang, because that is a property of the strikes.
        EXPECT_EQ(shaped(rasterizer, U"A")[0].advance, 8 * scale);
        EXPECT_EQ(rasterizer.proportionalStripOverhangInPixels(), 0);
        std::vector<std::uint8_t> mask(width * height, 0x55);
        EXPECT_EQ(rasterizer.rasteriseProportionalRun({&a, 1}, FontFace::regular, width, height, mask), scale > 2)
            << scale;
        if (scale <= 2) {
            EXPECT_EQ(mask, std::vector<std::uint8_t>(width * height, 0)) << scale;
        }
    }

    // Without outlines, larger scales draw the bitmaps.
    UnifontRasterizer three(3, 0, 0, bitmaps, ProportionalStrike::StrikeSet::builtIn(), *brokenOutlines.set);
    std::vector<std::uint8_t> mask(width * height);
    ASSERT_TRUE(three.rasteriseProportionalRun({&a, 1}, FontFace::regular, width, height, mask));
    std::vector<std::uint8_t> bitmap(24 * 48);
    ASSERT_TRUE(three.rasterizeGlyph('A', FontFace::regular, 0, 24, 48, bitmap.data()));
    StrikeCanvas expected(width, height);
    expected.place(bitmap.data(), 24, 48, 0, 3 * ProportionalStrike::overhangInPixels(1));
    EXPECT_EQ(mask, expected.pixels);
    std::vector<std::uint8_t> sized(width * height);
    // Without outlines a double-width run still succeeds and leaves ink. The test fixes no more
    // than that about its picture.
    EXPECT_TRUE(three.rasteriseSizedProportionalRun({&a, 1}, FontFace::regular, {1, 1, 2}, width, height, sized));
    EXPECT_NE(sized, std::vector<std::uint8_t>(width * height, 0));
}

TEST(UnifontProportionalTest, ThreadsDrawingFirstAtOnceShareOneLoad)
{
    // Sets made for this test start out unloaded, whereas the built-in ones may have been loaded
    // by an earlier test. That lets the threads compete for the first load.
    const ProportionalStrike::StrikeSet strikes(proportionalStrikeCompressed(), proportionalStrikeBlobLength);
    const ProportionalOutline::OutlineSet outlines(proportionalOutlineCompressed(),
                                                   ProportionalFaceData::outlineInflatedLength);
    ProportionalShapedGlyph a;
    a.glyph = 'A';
    constexpr int width = 48, height = 48;
    // Every mask exists at full size before the threads start, so each thread writes to its own
    // buffer and the outer vector does not move under them.
    std::vector<std::vector<std::uint8_t>> masks(8, std::vector<std::uint8_t>(width * height));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < masks.size(); ++i)
        threads.emplace_back([&, i] {
            // Even threads draw from the strikes, odd ones from the outlines.
            UnifontRasterizer rasterizer(i % 2 == 0 ? 1 : 3, 0, 0, Unifont::Face::builtIn(), strikes, outlines);
            rasterizer.rasteriseProportionalRun({&a, 1}, FontFace::regular, width, height, masks[i]);
        });
    for (auto& thread : threads)
        thread.join();
    // The states and masks are read only after every thread has been joined, so the test itself
    // adds no data race.
    EXPECT_EQ(strikes.stateSoFar(), ProportionalStrike::LoadState::loaded);
    EXPECT_EQ(outlines.state(), ProportionalOutline::LoadState::loaded);
    // Masks 0 and 1 are the references for the even and odd threads, so comparison starts at 2.
    // The last two checks make sure that the references hold ink and come from different drawings.
    for (std::size_t i = 2; i < masks.size(); ++i)
        EXPECT_EQ(masks[i], masks[i % 2]) << i;
    EXPECT_NE(masks[0], std::vector<std::uint8_t>(width * height, 0));
    EXPECT_NE(masks[1], masks[0]);
}

} // namespace
} // namespace Halcyrune::Rendering
