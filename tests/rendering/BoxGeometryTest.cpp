/*
 * Checks how the primitives of a code point become pixel drawing calls for a given cell.
 * buildBoxGlyph sends its calls to a RecordingBoxSink, and the tests compare the recorded text in
 * order, first with strokes derived from the cell or a reference size and then with strokes taken
 * from a BoxStrokeProfile. Dashes are checked as drawn bitmaps, and the analytic shapes are
 * compared as structs, without a sink.
 */
#include "rendering/BoxGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "rendering/BoxGlyphMasks.h"

namespace Halcyrune::Rendering {
namespace {

using BoxDrawing::BoxStrokeProfile;
using Testing::boxGlyphRows;
using Testing::RecordingBoxSink;

// Size 0 and a null profile leave the stroke weights to the cell size. A refused code point fails
// the test but does not stop it.
std::vector<std::string> callsFor(
    std::uint32_t codePoint, Rect<float> cell, float size = 0, const BoxStrokeProfile* profile = nullptr)
{
    RecordingBoxSink sink;
    EXPECT_TRUE(buildBoxGlyph(codePoint, cell, size, profile, sink)) << std::hex << codePoint;
    return sink.calls;
}

TEST(BoxGeometryTest, StrokesWithoutAProfile)
{
    const Rect<float> cell {0, 0, 10, 20};
    // A stroke starts at (extent - thickness) / 2, rounded down: 3 pixels in 20 rows give 8.5, so
    // row 8. A double line spans four stroke widths, with a gap of two in the middle: 2-pixel
    // strokes in 20 rows start at (20 - 8) / 2 = 6 and run from 6 to 8 and from 12 to 14.
    const struct {
        const char* name;
        std::uint32_t codePoint;
        Rect<float> cell;
        float size;
        // The scan line of 0x23BB in 19 rows is centred on 0.25 * 19 = 4.75 and 2 pixels thick, so
        // it runs from 3.75 to 5.75: a quarter of row 3, all of row 4 and three quarters of row 5.
        // The arc of 0x256D has its centre at 9,14 and radii of 4, so it meets the centre lines at
        // x = 5 and y = 10.
        std::vector<std::string> calls;
    } cases[] = {
        {"light arms overlap in the crossing square", 0x2500, cell, 0, {"fillRect 0,9,6,11", "fillRect 4,9,10,11"}},
        {"heavy is twice light", 0x2501, cell, 0, {"fillRect 0,8,7,12", "fillRect 3,8,10,12"}},
        {"vertical", 0x2502, cell, 0, {"fillRect 4,0,6,11", "fillRect 4,9,6,20"}},
        {"one-pixel strokes", 0x2500, {0, 0, 8, 16}, 0, {"fillRect 0,7,4,8", "fillRect 3,7,8,8"}},
        {"three-pixel strokes", 0x2500, {0, 0, 20, 40}, 0, {"fillRect 0,18,11,21", "fillRect 8,18,20,21"}},
        {"a reference size of 30 makes light strokes 3 pixels", 0x2500, cell, 30,
            {"fillRect 0,8,6,11", "fillRect 3,8,10,11"}},
        {"a light down arm and a double right arm", 0x2552, {0, 0, 20, 40}, 0,
            {"fillRect 8,18,11,40", "fillRect 9,14,20,17", "fillRect 9,23,20,26"}},
        {"double corner", 0x2554, cell, 0,
            {"fillRect 1,6,3,20", "fillRect 7,12,9,20", "fillRect 1,6,10,8", "fillRect 7,12,10,14"}},
        {"a double crossing leaves the centre open", 0x256C, cell, 0,
            {"fillRect 1,0,3,8", "fillRect 1,12,3,20", "fillRect 7,0,9,8", "fillRect 7,12,9,20", "fillRect 0,6,1,8",
                "fillRect 9,6,10,8", "fillRect 0,12,1,14", "fillRect 9,12,10,14"}},
        {"double horizontal meets single vertical", 0x256A, cell, 0,
            {"fillRect 4,0,6,11", "fillRect 4,9,6,20", "fillRect 0,6,10,8", "fillRect 0,12,10,14"}},
        {"double down and left only", 0x2557, cell, 0,
            {"fillRect 1,12,3,20", "fillRect 7,6,9,20", "fillRect 0,6,9,8", "fillRect 0,12,3,14"}},
        {"diagonal overshoots and is clipped to its rows", 0x2571, cell, 0,
            {"capsule -0.9,21.8,10.9,-1.8 r 0.8 clip -2.012,0,14.02,20"}},
        {"rounded corner", 0x256D, cell, 0, {"arc cell 0,0,10,20 centre 9,14 radii 4,4 half 1,1"}},
        {"rounded corner up and left", 0x256F, cell, 0, {"arc cell 0,0,10,20 centre 1,6 radii 4,4 half 1,1"}},
        {"rectangle edges inside the cell snap", 0x2584, {0, 0, 10, 19}, 0, {"fillRect 0,10,10,19"}},
        {"rectangle edges on the cell edge are exact", 0x2588, {0.5f, 0.25f, 10, 20}, 0,
            {"fillRect 0.5,0.25,10.5,20.25"}},
        {"right half of a fractional cell", 0x2590, {0.5f, 0.25f, 10, 20}, 0, {"fillRect 6,0.25,10.5,20.25"}},
        {"shade edges snap, cell edges included", 0x1FB8F, {0.5f, 0, 10, 19}, 0, {"stipple 1,10,11,19 density 0.5"}},
        {"inverse shade", 0x1FB90, cell, 0, {"stipple 0,0,10,20 density 0.5 inverse"}},
        {"triangles are exact", 0x25E2, {0.5f, 0, 10, 20}, 0, {"triangle 10.5,0,10.5,20,0.5,20"}},
        {"medium-shade triangle", 0x1FB9E, cell, 0, {"triangle 10,0,10,20,0,20 alpha 0.5"}},
        {"scan line off the pixel grid is anti-aliased across", 0x23BB, {0, 0, 9, 19}, 0,
            {"fillRect 0,4,9,5", "fillRect 0,3,9,4 alpha 0.25", "fillRect 0,5,9,6 alpha 0.75"}},
        {"scan line on the right edge moves inside", 0x23B9, cell, 0, {"fillRect 8,0,10,20"}},
        {"scan line on the top edge", 0x23BA, cell, 0, {"fillRect 0,0,10,2"}},
        {"three dashes split between the arms at the centre line", 0x2504, cell, 0,
            {"fillRect 1,9,3,11", "fillRect 4,9,5,11", "fillRect 5,9,7,11", "fillRect 8,9,10,11"}},
        {"too short for dashes: solid", 0x2504, {0, 0, 2, 2}, 0, {"fillRect 0,0,1,1", "fillRect 0,0,2,1"}},
        {"a short stroke through the horizontal line", 0x1FBAF, cell, 0,
            {"fillRect 0,9,6,11", "fillRect 4,9,10,11", "fillRect 4,5,6,11", "fillRect 4,9,6,15"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(callsFor(c.codePoint, c.cell, c.size), c.calls) << c.name;
}

TEST(BoxGeometryTest, CodePointsWithoutADescriptionDrawNothing)
{
    // 0x1FB93 lies between described code points, so being inside a range is not enough.
    for (std::uint32_t c : {0x25A0u, 0x1FB93u, std::uint32_t('x')}) {
        RecordingBoxSink sink;
        EXPECT_FALSE(buildBoxGlyph(c, {0, 0, 10, 20}, 0, nullptr, sink));
        EXPECT_TRUE(sink.calls.empty());
    }
}

TEST(BoxGeometryTest, DashesKeepEqualWholePixelGaps)
{
    // Three dashes across a 10-pixel row and four down a 20-pixel column; half a gap at each cell edge.
    const std::vector<std::string> horizontal = boxGlyphRows(0x2504, 10, 20);
    // Ten pixels less three 1-pixel gaps leave 7 for three dashes, shared out as 2, 3 and 2. The
    // gap at the cell edge is a single pixel and falls on the left, so the next cell's first pixel
    // continues the pattern.
    EXPECT_EQ(horizontal[9], ".##.###.##");
    EXPECT_EQ(horizontal[10], ".##.###.##");
    // Four 2-pixel gaps take 8 of the 20 rows, which leaves 3 for each dash. The blank row at each
    // end joins the neighbour's to make a full gap.
    const std::vector<std::string> vertical = boxGlyphRows(0x250A, 10, 20);
    // Column 4 lies in the vertical stroke, which covers columns 4 and 5 of a 10-pixel cell.
    std::string column;
    for (const std::string& row : vertical)
        column += row[4];
    EXPECT_EQ(column, ".###..###..###..###.");
    const std::vector<std::string> doubleDash = boxGlyphRows(0x254C, 10, 20);
    EXPECT_EQ(doubleDash[9], ".###..###.");
}

TEST(BoxGeometryTest, StrokesFromAMeasuredProfile)
{
    const Rect<float> cell {0, 0, 10, 20};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Bands are fractions of the cell: position 0.3 of 20 rows is a centre at 6 and thickness 0.15
    // is 3 pixels, so the band from 4.5 to 7.5 snaps to 4 and 7.
    BoxStrokeProfile lightAt6;
    lightAt6.lightHorizontal = {true, 0.3f, 0.15f};
    // A NaN position has to fall back to the strokes used without a profile, even though the band
    // is marked as measured.
    BoxStrokeProfile badBand;
    badBand.lightHorizontal = {true, nan, 0.1f};
    // Arcs are not snapped: 0.45 of 10 columns is 4.5, and half of the 1.5-pixel thickness is
    // 0.75. The horizontal band is left unmeasured, so the other half stroke keeps the unprofiled
    // 1.
    BoxStrokeProfile arcBands;
    arcBands.lightVertical = {true, 0.45f, 0.15f};
    BoxStrokeProfile doubleFromFont;
    doubleFromFont.doubleHorizontal = {true, 0.4f, 0.15f, 0.05f};
    // Strokes and gap are 0.1 * 20 = 2 pixels each, 6 in all around the middle at 10, so they run
    // from 7 to 9 and from 11 to 13.
    BoxStrokeProfile twoPixelGap;
    twoPixelGap.doubleHorizontal = {true, 0.5f, 0.1f, 0.1f};
    BoxStrokeProfile bothDoubles;
    bothDoubles.doubleHorizontal = {true, 0.5f, 0.1f, 0.1f};
    bothDoubles.doubleVertical = {true, 0.5f, 0.2f, 0.2f};
    BoxStrokeProfile hairline;
    hairline.doubleVertical = {true, 0.5f, 0.01f, 0.01f};
    const struct {
        const char* name;
        std::uint32_t codePoint;
        const BoxStrokeProfile* profile;
        std::vector<std::string> calls;
    } cases[] = {
        {"measured position and thickness", 0x2500, &lightAt6, {"fillRect 0,4,6,7", "fillRect 4,4,10,7"}},
        {"a band that is not a number is not used", 0x2500, &badBand, {"fillRect 0,9,6,11", "fillRect 4,9,10,11"}},
        {"arcs take the exact stroke", 0x256D, &arcBands,
            {"arc cell 0,0,10,20 centre 9,14.5 radii 4.5,4.5 half 0.75,1"}},
        {"double strokes of the font", 0x2550, &doubleFromFont, {"fillRect 0,4,10,7", "fillRect 0,9,10,12"}},
        {"a 2-pixel measured gap stays 2 pixels", 0x2550, &twoPixelGap, {"fillRect 0,7,10,9", "fillRect 0,11,10,13"}},
        {"both double bands", 0x2551, &bothDoubles, {"fillRect 2,0,4,20", "fillRect 6,0,8,20"}},
        {"strokes and gaps are at least a pixel", 0x2551, &hairline, {"fillRect 3,0,4,20", "fillRect 6,0,7,20"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(callsFor(c.codePoint, cell, 0, c.profile), c.calls) << c.name;
}

TEST(BoxGeometryTest, AnalyticShapes)
{
    const float s24 = 1.0f / 24;
    // The black triangles have a shape here as well as the separators, whereas powerlineShape
    // refuses 0x25E2.
    const struct {
        std::uint32_t codePoint;
        BoxDrawing::PowerlineShape shape;
    } cases[] = {
        {0x25E2, {BoxDrawing::ShapeKind::triangle, {1, 0}, {1, 1}, {0, 1}, 0, 0}},
        {0xE0B0, {BoxDrawing::ShapeKind::triangle, {0, 0}, {1, 0.5f}, {0, 1}, 0, 0}},
        {0xE0B1, {BoxDrawing::ShapeKind::chevron, {0, 0}, {1, 0.5f}, {0, 1}, s24, 0}},
        {0xE0B5, {BoxDrawing::ShapeKind::halfRing, {0, 0.5f}, {1, 0.5f}, {1, s24}, 0, 0}},
        {0xE0B6, {BoxDrawing::ShapeKind::halfEllipse, {1, 0.5f}, {1, 0.5f}, {-1, 0}, 0, 0}},
        {0xE0BD, {BoxDrawing::ShapeKind::edge, {1, 0}, {0, 1}, {0, 0}, s24, 0}},
        {0xE0BF, {BoxDrawing::ShapeKind::edge, {0, 0}, {1, 1}, {1, 0}, s24, 0}},
    };
    for (const auto& c : cases) {
        BoxDrawing::PowerlineShape shape;
        EXPECT_TRUE(BoxDrawing::analyticCellShape(c.codePoint, &shape)) << std::hex << c.codePoint;
        EXPECT_EQ(shape, c.shape) << std::hex << c.codePoint;
    }
    EXPECT_EQ(s24, 0.041666668f);
    for (std::uint32_t c : {0x2580u, 0x25E1u, 0xE0C0u}) {
        // Starts with a value in every field, so a refusal that leaves one of them behind fails
        // the comparison with a default shape.
        BoxDrawing::PowerlineShape shape {BoxDrawing::ShapeKind::arc, {1, 1}, {1, 1}, {1, 1}, 1, 1};
        EXPECT_FALSE(BoxDrawing::analyticCellShape(c, &shape));
        EXPECT_EQ(shape, BoxDrawing::PowerlineShape {});
    }
}

} // namespace
} // namespace Halcyrune::Rendering
