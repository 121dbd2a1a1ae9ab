/*
 * Checks how a code point is broken into primitives placed in a unit cell, with x running right
 * and y running down from 0 to 1. The describe helpers turn a Glyph into lines of text, so a table
 * of strings can pin kind, order and numbers at once; other tests read the floats directly or
 * rebuild a bit mask from rectangles. The rest cover the lookups beside decompose: mosaic masks,
 * dashes, the choice between font and procedural drawing, and the Powerline shapes.
 */
#include "rendering/BoxDrawing.h"
#include "rendering/BoxGeometry.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace Halcyrune::Rendering::BoxDrawing {
namespace {

// Four significant digits hide float noise, so 1/3 prints as 0.3333 and whole numbers print bare,
// as 1. Exact values need a float comparison, as in ThirdsAreTheNearestFloats.
std::string number(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", double(v));
    return text;
}

// Coordinates lie flat as x, y pairs, so point 2 of a triangle is read from points[4] and
// points[5].
std::string point(const Primitive& p, int i)
{
    return number(p.points[2 * i]) + "," + number(p.points[2 * i + 1]);
}

// One primitive as a line of text: its kind, then what that kind uses.
std::string describe(const Primitive& p)
{
    // Both tables are indexed by the enumerator's value, so their order has to follow the enums of
    // p.side and p.weight.
    static const char* const sides[] = {"up", "down", "left", "right"};
    static const char* const weights[] = {"light", "heavy", "double"};
    std::string text;
    switch (p.kind) {
    case PrimitiveKind::rectangle:
        text = "rect " + point(p, 0) + " " + point(p, 1);
        break;
    case PrimitiveKind::arm:
        text = std::string("arm ") + sides[int(p.side)] + " " + weights[int(p.weight)];
        // Dash count and reach are printed only when they are not 0, so a stray value in either
        // field of a plain arm breaks the comparison.
        if (p.dashCount != 0)
            text += " dashes " + std::to_string(p.dashCount);
        if (p.reach != 0)
            text += " reach " + number(p.reach);
        break;
    case PrimitiveKind::line:
        text = "line " + point(p, 0) + " " + point(p, 1);
        break;
    case PrimitiveKind::arc:
        text = "arc " + point(p, 0) + " " + number(p.points[2]);
        break;
    case PrimitiveKind::triangle:
        text = "tri " + point(p, 0) + " " + point(p, 1) + " " + point(p, 2);
        break;
    case PrimitiveKind::shade:
        text = "shade " + point(p, 0) + " " + point(p, 1) + " " + number(p.alpha);
        if (p.polarity == ShadePolarity::inverse)
            text += " inverse";
        break;
    case PrimitiveKind::edgeLine:
        // A vertical line takes its x from points[0] and its y range from points[1] and points[3];
        // a horizontal one takes its y from points[1] and its x range from points[0] and
        // points[2]. The remaining coordinate is not printed.
        text = p.side == verticalLine
            ? "vline x " + number(p.points[0]) + " y " + number(p.points[1]) + ".." + number(p.points[3])
            : "hline y " + number(p.points[1]) + " x " + number(p.points[0]) + ".." + number(p.points[2]);
        break;
    }
    if (p.alpha != 1 && p.kind != PrimitiveKind::shade)
        text += " alpha " + number(p.alpha);
    return text;
}

// Goes from code point to text through decompose and the overload above. The returned count and
// glyph.count are compared on each call, so every table row also checks that the two agree.
std::vector<std::string> describe(std::uint32_t codePoint)
{
    Glyph glyph;
    const std::uint32_t count = decompose(codePoint, &glyph);
    EXPECT_EQ(count, glyph.count);
    std::vector<std::string> lines;
    for (std::uint32_t i = 0; i < glyph.count; ++i)
        lines.push_back(describe(glyph.primitives[i]));
    return lines;
}

TEST(BoxDrawingTest, CodePointsOutsideTheFamiliesHaveNoDescription)
{
    // Values such as 0x1CCFF and 0x1CDE6 sit one step outside a described range, here 0x1CD00 to
    // 0x1CDE5, while 0x1FB93, 0x1FB98 and 0x1FB99 are holes within one.
    const std::uint32_t codePoints[] = {'A', 0x23B7, 0x23BE, 0x24FF, 0x25A0, 0x25E1, 0x25E6, 0xE0AF, 0xE0C0, 0x1CCFF,
        0x1CDE6, 0x1FB93, 0x1FB98, 0x1FB99, 0x1FBB0, 0x1FBCD, 0x1FBE0, 0x1FBE3, 0x1FBE8, 0x1FBFF, 0x10FFFF, 0xFFFFFFFF};
    for (std::uint32_t c : codePoints) {
        Glyph glyph;
        glyph.count = 5; // a description left over from an earlier call
        EXPECT_EQ(decompose(c, &glyph), 0u) << std::hex << c;
        EXPECT_EQ(glyph.count, 0u) << std::hex << c;
    }
}

TEST(BoxDrawingTest, DescriptionsOfEachFamily)
{
    // Whole vectors are compared, so the order of primitives counts as well as their numbers. The
    // half circle of 0xE0B4 is cut into four triangles at y = 0, 0.25, 0.5, 0.75 and 1; at y =
    // 0.25 its x is sqrt(1 - 0.5 * 0.5) = 0.866. 0xE0B7 is its mirror image in lines, hence 1 -
    // 0.866 = 0.134.
    const struct {
        std::uint32_t codePoint;
        std::vector<std::string> primitives;
    } cases[] = {
        {0x2500, {"arm left light", "arm right light"}},
        {0x256C, {"arm up double", "arm down double", "arm left double", "arm right double"}},
        {0x2552, {"arm down light", "arm right double"}},
        {0x257D, {"arm up light", "arm down heavy"}},
        {0x2504, {"arm left light dashes 3", "arm right light dashes 3"}},
        {0x2507, {"arm up heavy dashes 3", "arm down heavy dashes 3"}},
        {0x250A, {"arm up light dashes 4", "arm down light dashes 4"}},
        {0x254D, {"arm left heavy dashes 2", "arm right heavy dashes 2"}},
        {0x256D, {"arc 1,1 0.5"}},
        {0x256E, {"arc 0,1 0.5"}},
        {0x256F, {"arc 0,0 0.5"}},
        {0x2570, {"arc 1,0 0.5"}},
        {0x2573, {"line 0,1 1,0", "line 0,0 1,1"}},
        {0x2581, {"rect 0,0.875 1,1"}},
        {0x2589, {"rect 0,0 0.875,1"}},
        {0x2591, {"shade 0,0 1,1 0.25"}},
        {0x2599, {"rect 0,0 0.5,1", "rect 0.5,0.5 1,1"}},
        {0x259F, {"rect 0.5,0 1,0.5", "rect 0,0.5 1,1"}},
        {0x25E2, {"tri 1,0 1,1 0,1"}},
        {0x23B8, {"vline x 0 y 0..1"}},
        {0x23BB, {"hline y 0.25 x 0..1"}},
        {0xE0B4,
            {"tri 0,0 0.866,0.25 0,0.5", "tri 0,0.5 0.866,0.25 1,0.5", "tri 0,0.5 1,0.5 0.866,0.75",
                "tri 0,0.5 0.866,0.75 0,1"}},
        {0xE0B7, {"line 1,0 0.134,0.25", "line 0.134,0.25 0,0.5", "line 0,0.5 0.134,0.75", "line 0.134,0.75 1,1"}},
        {0xE0BD, {"line 1,0 0,1"}},
        {0x1CD00, {"rect 0,0.25 0.5,0.5"}},
        {0x1FB00, {"rect 0,0 0.5,0.3333"}},
        {0x1FB3C, {"tri 0,0.6667 0,1 0.5,1"}},
        {0x1FB41, {"tri 0,0.3333 0,1 1,1", "tri 0,0.3333 1,1 1,0", "tri 0,0.3333 1,0 0.5,0"}},
        {0x1FB6C, {"tri 0,0 0.5,0.5 0,1"}},
        {0x1FB81, {"rect 0,0 1,0.125", "rect 0,0.25 1,0.375", "rect 0,0.5 1,0.625", "rect 0,0.875 1,1"}},
        {0x1FBCE, {"rect 0,0 0.6667,1"}},
        {0x1FBE7, {"rect 0.5,0.25 1,0.75"}},
        {0x1FB91, {"rect 0,0 1,0.5", "shade 0,0.5 1,1 0.5 inverse"}},
        {0x1FB9C, {"tri 0,0 1,0 0,1 alpha 0.5"}},
        {0x1FBAE, {"line 0.5,0 1,0.5", "line 1,0.5 0.5,1", "line 0.5,1 0,0.5", "line 0,0.5 0.5,0"}},
        {0x1FBAF, {"arm left light", "arm right light", "arm up light reach 0.5", "arm down light reach 0.5"}},
        {0x1FBDF, {"line 0,0 1,0.5", "line 1,0.5 0,1"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(c.codePoint), c.primitives) << std::hex << c.codePoint;
}

// Mask 62 is 111110 in binary, so the five rectangles come from bits 1 to 5, row by row. Index 1
// is bit 2, the left tile of the middle row, which starts at 1/3; index 3 is bit 4, the left tile
// of the bottom row, which starts at 2/3. The comparison is exact, which the four-digit text
// cannot offer.
TEST(BoxDrawingTest, ThirdsAreTheNearestFloats)
{
    Glyph glyph;
    ASSERT_EQ(decompose(0x1FB3B, &glyph), 5u); // sextant mask 62: all but the top left
    EXPECT_EQ(glyph.primitives[1].points[1], 1.0f / 3.0f);
    EXPECT_EQ(glyph.primitives[3].points[1], 2.0f / 3.0f);
}

TEST(BoxDrawingTest, ShadesThatShareADescription)
{
    EXPECT_EQ(describe(0x1FB90), describe(0x1FB96));
    EXPECT_EQ(describe(0x1FB90), (std::vector<std::string> {"shade 0,0 1,1 0.5 inverse"}));
    EXPECT_EQ(describe(0x1FB95), describe(0x2592));
    EXPECT_EQ(describe(0x1FB95), (std::vector<std::string> {"shade 0,0 1,1 0.5"}));
}

TEST(BoxDrawingTest, OctantsTakeEveryMaskNoOtherCharacterDraws)
{
    // Rectangles back to a 2 × 4 mask.
    const auto maskOf = [](std::uint32_t c) {
        Glyph glyph;
        decompose(c, &glyph);
        std::uint32_t mask = 0;
        for (std::uint32_t i = 0; i < glyph.count; ++i) {
            const Primitive& p = glyph.primitives[i];
            EXPECT_EQ(p.kind, PrimitiveKind::rectangle);
            // The top left corner names the tile: the column is x * 2, the row is y * 4, and the
            // bit is column + 2 * row. For 0x1CD00 the corner is 0,0.25, which gives 0 + 2 * 1 =
            // bit 2 and mask 4.
            mask |= 1u << (int(p.points[0] * 2) + 2 * int(p.points[1] * 4));
        }
        // Two rectangles starting in the same tile would set one bit twice and leave fewer bits
        // than primitives.
        EXPECT_EQ(std::uint32_t(std::popcount(mask)), glyph.count) << std::hex << c;
        return mask;
    };
    EXPECT_EQ(maskOf(0x1CD00), 4u);
    EXPECT_EQ(maskOf(0x1CDE5), 254u);
    EXPECT_EQ(describe(0x1CDE5).size(), 7u);
    // The range holds 0xE6 = 230 code points and a set drops repeats, so a size of 230 means that
    // no two octants share a mask.
    std::set<std::uint32_t> masks;
    for (std::uint32_t c = 0x1CD00; c <= 0x1CDE5; ++c)
        masks.insert(maskOf(c));
    // Masks that must not turn up among the octants. Mask 15 sets bits 0 to 3, the two upper rows,
    // which is the upper half block; 40 sets bits 3 and 5, the rectangle listed above for 0x1FBE7.
    const std::uint32_t drawnElsewhere[]
        = {3, 5, 10, 15, 20, 40, 63, 64, 80, 85, 90, 95, 128, 160, 165, 170, 175, 192, 240, 245, 250, 252};
    EXPECT_EQ(masks.size(), 230u);
    for (std::uint32_t m : drawnElsewhere)
        EXPECT_EQ(masks.count(m), 0u) << m;
}

TEST(BoxDrawingTest, MosaicMasks)
{
    // Each mask is followed by its columns and rows. Sextant masks count up from 1 but jump over
    // 21 and 42, the full left and right columns: 0x1FB13 is 19 + 1 = 20, 0x1FB14 is 20 + 2 = 22,
    // and 0x1FB28 is 40 + 3 = 43.
    const struct {
        std::uint32_t codePoint;
        bool found;
        MosaicMask mask;
    } cases[] = {
        {0x1FB00, true, {1, 2, 3}},
        {0x1FB13, true, {20, 2, 3}},
        {0x1FB14, true, {22, 2, 3}},
        {0x1FB27, true, {41, 2, 3}},
        {0x1FB28, true, {43, 2, 3}},
        {0x1FB3B, true, {62, 2, 3}},
        {0x2596, true, {4, 2, 2}},
        {0x2599, true, {13, 2, 2}},
        {0x259F, true, {14, 2, 2}},
        {0x2580, false, {0, 0, 0}},
        {0x1FB3C, false, {0, 0, 0}},
        {0x1CD00, false, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        // The odd starting value shows whether the output is written: a miss has to leave 0, 0, 0
        // and not the 99s.
        MosaicMask mask {99, 99, 99};
        EXPECT_EQ(mosaicMaskForCodePoint(c.codePoint, &mask), c.found) << std::hex << c.codePoint;
        EXPECT_EQ(mask, c.mask) << std::hex << c.codePoint;
    }
}

TEST(BoxDrawingTest, DashedCharacters)
{
    // The rows test both ends of two runs, 0x2504 to 0x250B and 0x254C to 0x254F, and the
    // neighbours just outside them.
    const struct {
        std::uint32_t codePoint;
        bool dashed;
    } cases[] = {{0x2503, false}, {0x2504, true}, {0x250B, true}, {0x250C, false}, {0x254B, false}, {0x254C, true},
        {0x254F, true}, {0x2550, false}};
    for (const auto& c : cases)
        EXPECT_EQ(isDash(c.codePoint), c.dashed) << std::hex << c.codePoint;
}

TEST(BoxDrawingTest, EveryDescriptionFitsAndStaysInTheCell)
{
    const std::uint32_t ranges[][2] = {{0x23B8, 0x23BD}, {0x2500, 0x259F}, {0x25E2, 0x25E5}, {0xE0B0, 0xE0BF},
        {0x1CD00, 0x1CDE5}, {0x1FB00, 0x1FBAF}, {0x1FBCE, 0x1FBDF}, {0x1FBE4, 0x1FBE7}};
    // Holes inside 0x1FB00 to 0x1FBAF, which is why that range adds 173 and not 176 to the total
    // below.
    const std::set<std::uint32_t> empty = {0x1FB93, 0x1FB98, 0x1FB99};
    int described = 0;
    for (const auto& range : ranges) {
        for (std::uint32_t c = range[0]; c <= range[1]; ++c) {
            Glyph glyph;
            const std::uint32_t count = decompose(c, &glyph);
            EXPECT_EQ(count == 0, empty.count(c) == 1) << std::hex << c;
            EXPECT_LE(count, 7u) << std::hex << c;
            described += count > 0;
            // Goes through the whole points array, so entries that a kind does not use have to lie
            // in 0 to 1 as well; a NaN fails both comparisons.
            for (std::uint32_t i = 0; i < count; ++i)
                for (float v : glyph.primitives[i].points)
                    EXPECT_TRUE(v >= 0 && v <= 1) << std::hex << c << " primitive " << i;
        }
    }
    EXPECT_EQ(described, 6 + 160 + 4 + 16 + 230 + 173 + 18 + 4);
}

TEST(BoxDrawingTest, AThirteenthPrimitiveIsDropped)
{
    Glyph glyph;
    Primitive p;
    for (int i = 0; i < 13; ++i) {
        // Alpha serves as a serial number. The twelfth append stores 11 in the last slot, which
        // would read 12 if the thirteenth had overwritten it.
        p.alpha = float(i);
        glyph.append(p);
    }
    EXPECT_EQ(glyph.count, 12u);
    EXPECT_EQ(glyph.primitives[11].alpha, 11.0f);
}

TEST(BoxDrawingTest, WhichCodePointsAreDrawnProcedurally)
{
    // The two answers are independent. 0x2500 is covered but not preferred, while 0x1FB93 lies in
    // a preferred range and has no description, so preference alone does not promise a drawing.
    const struct {
        std::uint32_t codePoint;
        bool prefersProcedural;
        bool covers;
    } cases[] = {
        {0x2500, false, true}, // box lines come from the font first
        {0x2504, false, true},
        {0x2570, false, true},
        {0x2571, true, true},
        {0x2573, true, true},
        {0x2574, false, true},
        {0x257F, false, true},
        {0x2580, true, true},
        {0x259F, true, true},
        {0x25A0, false, false},
        {0x25E1, false, false},
        {0x25E2, true, true},
        {0x25E5, true, true},
        {0x23B8, false, true}, // described in a partly described range
        {0x23BE, false, false}, // not described there
        {0xE0AF, false, false},
        {0xE0B0, true, true},
        {0xE0BF, true, true},
        {0xE0C0, false, false},
        {0x1CD00, true, true},
        {0x1CDE5, true, true},
        {0x1CDE6, false, false},
        {0x1FB00, true, true},
        {0x1FB93, true, false},
        {0x1FBAF, true, true},
        {0x1FBB0, false, false},
        {0x1FBCE, true, true},
        {0x1FBDF, true, true},
        {0x1FBE0, false, false},
        {0x1FBE4, true, true},
        {0x1FBE8, false, false},
        {0x2800, false, false},
        {'A', false, false},
        {0xFFFFFFFF, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prefersProcedural(c.codePoint), c.prefersProcedural) << std::hex << c.codePoint;
        EXPECT_EQ(covers(c.codePoint), c.covers) << std::hex << c.codePoint;
    }
}

TEST(BoxDrawingTest, PowerlineShapesAsEightParameters)
{
    constexpr float w = 1.0f / 24;
    // kind, p1 to p8 (p8 always 0)
    const struct {
        std::uint32_t codePoint;
        // Kept as a plain number so the test pins the enumerators' values too: 1 is a triangle, 3
        // a half ellipse, 4 a half ring, 5 a chevron and 6 an edge.
        int kind;
        // Half ellipses and half rings hold centre, radii and then a direction in p5, 1 for a
        // bulge to the right and -1 to the left. A half ring keeps its stroke width in p6, whereas
        // chevrons and edges keep it in p7.
        std::array<float, 7> p;
    } cases[] = {
        {0xE0B0, 1, {0, 0, 1, 0.5f, 0, 1, 0}},
        {0xE0B1, 5, {0, 0, 1, 0.5f, 0, 1, w}},
        {0xE0B2, 1, {1, 0, 0, 0.5f, 1, 1, 0}},
        {0xE0B3, 5, {1, 0, 0, 0.5f, 1, 1, w}},
        {0xE0B4, 3, {0, 0.5f, 1, 0.5f, 1, 0, 0}},
        {0xE0B5, 4, {0, 0.5f, 1, 0.5f, 1, w, 0}},
        {0xE0B6, 3, {1, 0.5f, 1, 0.5f, -1, 0, 0}},
        {0xE0B7, 4, {1, 0.5f, 1, 0.5f, -1, w, 0}},
        {0xE0B8, 1, {0, 0, 0, 1, 1, 1, 0}},
        {0xE0B9, 6, {0, 0, 1, 1, 0, 1, w}},
        {0xE0BA, 1, {1, 0, 1, 1, 0, 1, 0}},
        {0xE0BB, 6, {1, 0, 0, 1, 1, 1, w}},
        {0xE0BC, 1, {0, 0, 1, 0, 0, 1, 0}},
        {0xE0BD, 6, {1, 0, 0, 1, 0, 0, w}},
        {0xE0BE, 1, {0, 0, 1, 0, 1, 1, 0}},
        {0xE0BF, 6, {0, 0, 1, 1, 1, 0, w}},
    };
    for (const auto& c : cases) {
        PowerlineShape shape;
        ASSERT_TRUE(powerlineShape(c.codePoint, &shape)) << std::hex << c.codePoint;
        EXPECT_EQ(int(shape.kind), c.kind) << std::hex << c.codePoint;
        const std::array<float, 8> p {
            shape.p0.x, shape.p0.y, shape.p1.x, shape.p1.y, shape.p2.x, shape.p2.y, shape.thickness, shape.extra};
        for (std::size_t i = 0; i < 7; ++i)
            EXPECT_EQ(p[i], c.p[i]) << std::hex << c.codePoint << " p" << i + 1;
        EXPECT_EQ(p[7], 0.0f) << std::hex << c.codePoint;
    }
    EXPECT_EQ(w, 0.041666668f);
}

TEST(BoxDrawingTest, OnlyThePowerlineSeparatorsArePowerlineShapes)
{
    // The black triangles have analytic shapes too, but the cell walk builds those itself.
    for (std::uint32_t c : {0xE0AFu, 0xE0C0u, 0x25E2u, 0x2500u, 0u}) {
        PowerlineShape shape;
        // Fields get non-default values first, so a refusal has to put the whole shape back to its
        // default state.
        shape.kind = ShapeKind::capsule;
        shape.p1 = {3, 4};
        shape.thickness = 2;
        EXPECT_FALSE(powerlineShape(c, &shape)) << std::hex << c;
        EXPECT_EQ(shape, PowerlineShape {}) << std::hex << c;
    }
}

} // namespace
} // namespace Halcyrune::Rendering::BoxDrawing
