/*
 * Checks how the strokes of box-drawing glyphs are measured from coverage bitmaps and how the
 * result is used afterwards. Synthetic bitmaps with known rows or columns go straight into
 * scanBand and foldBoxReferenceScan, while StrokeFont plays the font so that
 * measureBoxStrokeProfile can run from rasterising to finished profile. Positions, thicknesses and
 * gaps are fractions of the cell size across the stroke, so expected values are pixel counts
 * divided by 20 for rows or by 10 for columns. The last tests carry a profile on into procedural
 * glyphs and atlas slot values.
 */
#include "rendering/BoxStrokeProfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "rendering/BoxDrawSink.h"
#include "rendering/BoxGlyphMasks.h"
#include "rendering/GlyphRasterizer.h"
#include "rendering/GlyphSlotGeometry.h"

namespace Halcyrune::Rendering::BoxDrawing {
namespace {

// Width and height differ on purpose: a scan that divided by the wrong dimension would give a
// position or thickness off by a factor of two.
constexpr int cellWidth = 10;
constexpr int cellHeight = 20;

// A cell bitmap whose listed rows (horizontal) or columns (vertical) hold the given value everywhere.
std::vector<std::uint8_t> strokes(BandOrientation orientation, std::vector<std::pair<int, std::uint8_t>> lines)
{
    std::vector<std::uint8_t> bitmap(cellWidth * cellHeight, 0);
    // Lines are not range-checked, so a horizontal line must stay below 20 and a vertical one
    // below 10. A line listed twice takes the later value.
    for (auto [line, value] : lines)
        for (int k = 0; k < (orientation == BandOrientation::horizontal ? cellWidth : cellHeight); ++k)
            bitmap[orientation == BandOrientation::horizontal ? line * cellWidth + k : k * cellWidth + line] = value;
    return bitmap;
}

std::vector<std::pair<int, std::uint8_t>> full(std::initializer_list<int> lines)
{
    std::vector<std::pair<int, std::uint8_t>> out;
    for (int line : lines)
        out.push_back({line, 255});
    return out;
}

TEST(BoxStrokeProfileTest, ScanningOneStroke)
{
    const BandOrientation horizontal = BandOrientation::horizontal;
    const BandOrientation vertical = BandOrientation::vertical;
    // 128 is the lowest value above half of 255 and 127 the highest below it, so the two constants
    // sit on either side of the half-coverage mark. As weights they are about 0.502 and 0.498.
    const float fringe = 128.0f / 255;
    const float faint = 127.0f / 255;
    const BoxStrokeBand none {};
    const BoxDoubleBand noDouble {};
    const struct {
        const char* name;
        BandOrientation orientation;
        std::vector<std::pair<int, std::uint8_t>> lines;
        // A position is the coverage-weighted mean of the pixel centres. With rows 8 at 128 and 9
        // and 10 at 255, that is (8.5 * 0.502 + 9.5 + 10.5) / 2.502 = 9.70 pixels, or 0.485 of the
        // height, and the thickness is 2.502 / 20 = 0.125.
        BoxStrokeBand single;
        // The centre is the midpoint between the two run centres, and the thickness is the mean
        // run length. Rows 4-5 and 8-10 have centres 5 and 9.5, giving 7.25 / 20 = 0.3625, a mean
        // length of 2.5 / 20 = 0.125, and a gap of rows 6 and 7, 2 / 20 = 0.1. Lengths that differ
        // by two pixels are no longer taken as a pair.
        BoxDoubleBand doubled;
    } cases[] = {
        {"a fringe of 128 joins the run and weighs in", horizontal, {{8, 128}, {9, 255}, {10, 255}},
            {true, (8.5f * fringe + 9.5f + 10.5f) / (2 + fringe) / 20, (2 + fringe) / 20}, noDouble},
        {"a fainter fringe only weighs in", horizontal, {{8, 127}, {9, 255}, {10, 255}},
            {true, (8.5f * faint + 9.5f + 10.5f) / (2 + faint) / 20, (2 + faint) / 20}, noDouble},
        {"vertical strokes are scanned by column", vertical, full({4, 5}), {true, 0.5f, 0.2f}, noDouble},
        {"two runs make a double stroke", horizontal, full({4, 5, 6, 9, 10, 11}), none, {true, 0.4f, 0.15f, 0.1f}},
        {"run lengths one apart", horizontal, full({4, 5, 8, 9, 10}), none, {true, 0.3625f, 0.125f, 0.1f}},
        {"run lengths two apart", horizontal, full({2, 5, 6, 7}), none, noDouble},
        {"three runs", horizontal, full({2, 5, 8}), none, noDouble},
        {"four runs", horizontal, full({2, 5, 8, 11}), none, noDouble},
        {"no ink", horizontal, {}, none, noDouble},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bitmap = strokes(c.orientation, c.lines);
        // Both bands start out unmeasured for each case, so no result can carry over from the case
        // before.
        BoxStrokeBand single;
        BoxDoubleBand doubled;
        scanBand(bitmap, cellWidth, cellHeight, c.orientation, &single, &doubled);
        EXPECT_EQ(single.measured, c.single.measured) << c.name;
        EXPECT_NEAR(single.position, c.single.position, 1e-6) << c.name;
        EXPECT_NEAR(single.thickness, c.single.thickness, 1e-6) << c.name;
        EXPECT_EQ(doubled.measured, c.doubled.measured) << c.name;
        EXPECT_NEAR(doubled.centre, c.doubled.centre, 1e-6) << c.name;
        EXPECT_NEAR(doubled.thickness, c.doubled.thickness, 1e-6) << c.name;
        EXPECT_NEAR(doubled.gap, c.doubled.gap, 1e-6) << c.name;
    }
}

TEST(BoxStrokeProfileTest, ScanningReadsOnlyTheMiddleThirdAndRefusesShortBitmaps)
{
    // Row 3 is inked only in columns 0 to 2, left of the middle third [3, 7): it is not part of the stroke.
    std::vector<std::uint8_t> bitmap = strokes(BandOrientation::horizontal, full({9, 10}));
    // If these three pixels counted, row 3 would form a second run beside rows 9 and 10. Lengths 1
    // and 2 are close enough to pair as a double stroke, and the single band would stay
    // unmeasured.
    std::memset(bitmap.data() + 3 * cellWidth, 255, 3);
    BoxStrokeBand single;
    // The double band is optional: a null pointer skips that result.
    scanBand(bitmap, cellWidth, cellHeight, BandOrientation::horizontal, &single, nullptr);
    EXPECT_TRUE(single.measured);
    EXPECT_FLOAT_EQ(single.position, 0.5f);
    EXPECT_FLOAT_EQ(single.thickness, 0.1f);

    // The band holds values that differ from the defaults, so a refused scan that cleared its
    // output would fail the comparison as surely as one that wrote a measurement.
    const BoxStrokeBand kept {true, 0.25f, 0.5f};
    const struct {
        const char* name;
        std::size_t bytes;
        int width;
        int height;
    } refused[] = {{"one byte short", bitmap.size() - 1, cellWidth, cellHeight},
        {"no width", bitmap.size(), 0, cellHeight}, {"negative height", bitmap.size(), cellWidth, -1}};
    for (const auto& r : refused) {
        BoxStrokeBand band = kept;
        // A 10 by 20 cell needs 200 bytes, and the first case offers 199. The other two pass the
        // full buffer, so their dimensions alone cause the refusal.
        scanBand(std::span(bitmap).first(r.bytes), r.width, r.height, BandOrientation::horizontal, &band, nullptr);
        EXPECT_EQ(band, kept) << r.name;
    }
}

// A font whose reference glyphs are known strokes: rows (horizontal) or columns (vertical) at 255. A code
// point without strokes fails to draw unless it is listed as blank.
class StrokeFont final : public GlyphRasterizer {
public:
    std::map<std::uint32_t, std::pair<BandOrientation, std::vector<int>>> glyphs;
    std::vector<std::string> calls;

    CellMetrics cellMetrics() const override { return {}; }
    FaceMetrics faceMetrics() const override { return {}; }
    bool rasterizeGlyph(std::uint32_t codePoint, FontFace face, std::uint32_t weight, int width, int height,
        std::uint8_t* mask) override
    {
        // The call is logged before the lookup, so failed draws are recorded too. Code points
        // appear in decimal, for example 9472 for U+2500.
        calls.push_back(std::to_string(codePoint) + " face " + std::to_string(int(face)) + " weight "
            + std::to_string(weight) + " " + std::to_string(width) + "x" + std::to_string(height));
        const auto found = glyphs.find(codePoint);
        if (found == glyphs.end())
            return false;
        // The mask is cleared first because only the listed lines are written below. An entry with
        // an empty list therefore succeeds and leaves a blank mask.
        std::memset(mask, 0, std::size_t(width) * std::size_t(height));
        for (int line : found->second.second)
            for (int k = 0; k < (found->second.first == BandOrientation::horizontal ? width : height); ++k)
                mask[found->second.first == BandOrientation::horizontal ? line * width + k : k * width + line] = 255;
        return true;
    }
    // The tests here draw single glyphs only, so the proportional members just report that they
    // have nothing to offer.
    bool hasProportionalFace() const override { return false; }
    int shapeProportionalRun(std::span<const std::uint32_t>, FontFace, std::span<ProportionalShapedGlyph>) override
    {
        return 0;
    }
    bool rasteriseProportionalRun(
        std::span<const ProportionalShapedGlyph>, FontFace, int, int, std::span<std::uint8_t>) override
    {
        return false;
    }
    bool rasteriseSizedProportionalRun(std::span<const ProportionalShapedGlyph>, FontFace, const SizedMaster&, int, int,
        std::span<std::uint8_t>) override
    {
        return false;
    }
};

// Follows the whole path from font to profile. U+2550 has runs centred at 7 and 13, so its centre
// is 10 / 20 = 0.5, and rows 8 to 11 between them make a gap of 4 / 20 = 0.2. A glyph that fails
// to draw and one that draws without ink both leave their band at its default.
TEST(BoxStrokeProfileTest, MeasuringAFontsReferenceGlyphs)
{
    StrokeFont font;
    font.glyphs[0x2500] = {BandOrientation::horizontal, {9, 10}};
    font.glyphs[0x2502] = {BandOrientation::vertical, {4, 5}};
    font.glyphs[0x2501] = {BandOrientation::horizontal, {8, 9, 10, 11}};
    font.glyphs[0x2550] = {BandOrientation::horizontal, {6, 7, 12, 13}};
    font.glyphs[0x2551] = {BandOrientation::vertical, {}}; // drawn, but without ink
    // U+2503 is not drawn at all.
    const BoxStrokeProfile profile = measureBoxStrokeProfile(font, cellWidth, cellHeight);
    EXPECT_EQ(profile.lightHorizontal, (BoxStrokeBand {true, 0.5f, 0.1f}));
    EXPECT_EQ(profile.lightVertical, (BoxStrokeBand {true, 0.5f, 0.2f}));
    EXPECT_EQ(profile.heavyHorizontal, (BoxStrokeBand {true, 0.5f, 0.2f}));
    EXPECT_EQ(profile.heavyVertical, BoxStrokeBand {});
    EXPECT_EQ(profile.doubleHorizontal, (BoxDoubleBand {true, 0.5f, 0.1f, 0.2f}));
    EXPECT_EQ(profile.doubleVertical, BoxDoubleBand {});
    // Each reference glyph is requested exactly once, at the cell's own size, in the order that
    // boxStrokeReferenceCodePoints lists them.
    EXPECT_EQ(font.calls,
        (std::vector<std::string> {"9472 face 0 weight 0 10x20", "9474 face 0 weight 0 10x20",
            "9473 face 0 weight 0 10x20", "9475 face 0 weight 0 10x20", "9552 face 0 weight 0 10x20",
            "9553 face 0 weight 0 10x20"}));

    // With the log emptied, the check below proves that an unusable cell size returns a default
    // profile before the font is asked for anything.
    font.calls.clear();
    EXPECT_EQ(measureBoxStrokeProfile(font, 0, cellHeight), BoxStrokeProfile {});
    EXPECT_EQ(measureBoxStrokeProfile(font, cellWidth, -3), BoxStrokeProfile {});
    EXPECT_TRUE(font.calls.empty());

    const std::span<const std::uint32_t> references = boxStrokeReferenceCodePoints();
    EXPECT_EQ(std::vector<std::uint32_t>(references.begin(), references.end()),
        (std::vector<std::uint32_t> {0x2500, 0x2502, 0x2501, 0x2503, 0x2550, 0x2551}));
}

TEST(BoxStrokeProfileTest, FoldingKeepsWhatAScanCannotMeasure)
{
    BoxStrokeProfile profile;
    profile.heavyVertical = {true, 0.5f, 0.4f};
    profile.doubleHorizontal = {true, 0.5f, 0.1f, 0.1f};
    // This copy is compared after four folds that must change nothing: a scan without ink, one
    // with three runs, a code point outside the reference set, and a null profile.
    const BoxStrokeProfile before = profile;

    foldBoxReferenceScan(&profile, 0x2503, strokes(BandOrientation::vertical, {}), cellWidth, cellHeight);
    foldBoxReferenceScan(
        &profile, 0x2550, strokes(BandOrientation::horizontal, full({2, 5, 8})), cellWidth, cellHeight);
    foldBoxReferenceScan(&profile, 0x2504, strokes(BandOrientation::horizontal, full({9})), cellWidth, cellHeight);
    foldBoxReferenceScan(nullptr, 0x2500, strokes(BandOrientation::horizontal, full({9})), cellWidth, cellHeight);
    EXPECT_EQ(profile, before);

    foldBoxReferenceScan(
        &profile, 0x2503, strokes(BandOrientation::vertical, full({3, 4, 5, 6})), cellWidth, cellHeight);
    EXPECT_EQ(profile.heavyVertical, (BoxStrokeBand {true, 0.5f, 0.4f}));
    // This band was unmeasured until now, so the fold fills it in: row 3 has its centre at 3.5 /
    // 20 = 0.175 and is 1 / 20 = 0.05 thick.
    foldBoxReferenceScan(&profile, 0x2500, strokes(BandOrientation::horizontal, full({3})), cellWidth, cellHeight);
    EXPECT_EQ(profile.lightHorizontal, (BoxStrokeBand {true, 0.175f, 0.05f}));
}

TEST(BoxStrokeProfileTest, ProceduralGlyphsFollowTheMeasuredFont)
{
    // A font with 3-pixel light strokes above the middle, and a double line of 2-pixel strokes with a
    // 2-pixel gap: the procedural glyphs reproduce them, the gap included.
    StrokeFont font;
    font.glyphs[0x2500] = {BandOrientation::horizontal, {5, 6, 7}};
    font.glyphs[0x2550] = {BandOrientation::horizontal, {7, 8, 11, 12}};
    // Only two reference glyphs exist in this font, so the other four bands stay unmeasured. The
    // light stroke measures 6.5 / 20 = 0.325 and the double line is centred on 0.5.
    const BoxStrokeProfile profile = measureBoxStrokeProfile(font, cellWidth, cellHeight);
    for (std::uint32_t c : {0x2500u, 0x2550u}) {
        std::vector<std::uint8_t> fontGlyph(cellWidth * cellHeight);
        // The font's own drawing is the expected image, so measuring and redrawing must return to
        // the same pixels without rounding a stroke or gap by one.
        font.rasterizeGlyph(c, FontFace::regular, 0, cellWidth, cellHeight, fontGlyph.data());
        EXPECT_EQ(Testing::boxGlyphRows(c, cellWidth, cellHeight, &profile), Testing::maskRows(fontGlyph, cellWidth))
            << std::hex << c;
    }
}

TEST(BoxStrokeProfileTest, AnAtlasGeometryCarriesItsProfileIntoTheSlotValues)
{
    GlyphSlotGeometry geometry {16, 12, 24, 10, 1, 2};
    // One band is set away from its default; otherwise slot values that dropped the profile would
    // still compare equal.
    geometry.boxStrokeProfile.lightVertical = {true, 0.45f, 0.15f};
    const SlotGeometryValues values = slotGeometryValues(geometry);
    EXPECT_EQ(values.boxStrokeProfile, geometry.boxStrokeProfile);
    EXPECT_EQ(values.padX, 1);
    EXPECT_EQ(values.slotHeight, 24);
}

} // namespace
} // namespace Halcyrune::Rendering::BoxDrawing
