/*
 * Checks box-drawing glyphs on two paths: as a bitmap of coverage bytes, and as rectangles and
 * analytic shapes recorded for an overlay. The bitmap tests compare a glyph with rows of text,
 * where '#' is a covered pixel, '.' an empty one and '+' a partly covered one. The overlay tests
 * collect a glyph's records, count and statistics through one helper and compare rectangles as
 * text. One test paints overlay records into pixels and holds them against the bitmap, so the two
 * paths have to change together. Others feed in sizes, clips and numbers that must be refused or
 * survived.
 */
#include "rendering/BoxDrawSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "rendering/BoxGlyphMasks.h"

namespace Halcyrune::Rendering {
namespace {

using Testing::boxGlyphRows;
using Testing::maskRows;

// The alpha is below 1 on purpose: the flat shade test can then tell a scaled alpha, 0.8 × 0.25,
// from a replaced one.
const RGBA ink {0.2f, 0.4f, 0.6f, 0.8f};

// Repeats the pattern from the top until there are enough rows; the pattern must not be empty,
// since its size is the divisor.
std::vector<std::string> repeatRows(std::vector<std::string> pattern, int rows)
{
    std::vector<std::string> out;
    for (int i = 0; i < rows; ++i)
        out.push_back(pattern[std::size_t(i) % pattern.size()]);
    return out;
}

std::vector<std::string> blankRows(int width, int height)
{
    return std::vector<std::string>(std::size_t(height), std::string(std::size_t(width), '.'));
}

TEST(BoxDrawSinkTest, CoverageMasks)
{
    std::vector<std::string> lightHorizontal = blankRows(10, 20);
    lightHorizontal[9] = lightHorizontal[10] = "##########";
    // Strokes are two pixels thick with four between them: columns 1-2 and 7-8, rows 6-7 and
    // 12-13. The 60 pixels in the case's name are 2 × 9 + 4 × 2 + 2 × 5 + 6 × 4.
    std::vector<std::string> doubleCorner;
    for (int y = 0; y < 20; ++y)
        doubleCorner.push_back(y < 6 ? ".........."
                : y < 8              ? ".#########"
                : y < 12             ? ".##......."
                : y < 14             ? ".##....###"
                                     : ".##....##.");
    // A stippled pixel is set when (x + 2y + phase) % 4 is below 1, 2 or 3 for the light, medium
    // and dark shade. In row 1 of the medium shade x = 0 gives 2 and x = 2 gives 0, hence "..##".
    // The inverse shade is the same pattern with the phase moved by two. The stippled triangle
    // keeps only pixels that pass this test and also lie inside it, so its top row, with just x =
    // 3 inside, is empty.
    const struct {
        const char* name;
        std::uint32_t codePoint;
        int width;
        int height;
        std::vector<std::string> rows;
    } cases[] = {
        {"light horizontal", 0x2500, 10, 20, lightHorizontal},
        {"light vertical", 0x2502, 10, 20, repeatRows({"....##...."}, 20)},
        {"double corner, 60 pixels", 0x2554, 10, 20, doubleCorner},
        {"medium shade", 0x2592, 8, 16, repeatRows({"##..##..", "..##..##"}, 16)},
        {"light shade", 0x2591, 8, 16, repeatRows({"#...#...", "..#...#."}, 16)},
        {"dark shade", 0x2593, 8, 16, repeatRows({"###.###.", "#.###.##"}, 16)},
        {"inverse medium shade", 0x1FB90, 8, 4, repeatRows({"..##..##", "##..##.."}, 4)},
        {"black triangle: on and below the anti-diagonal", 0x25E2, 6, 6,
            {".....#", "....##", "...###", "..####", ".#####", "######"}},
        {"medium-shade triangle is stippled inside", 0x1FB9E, 4, 4, {"....", "..##", ".#..", "..##"}},
        {"quadrants", 0x259A, 4, 4, {"##..", "##..", "..##", "..##"}},
        {"sextant", 0x1FB30, 4, 6, {"####", "####", "....", "....", "####", "####"}},
        {"octant", 0x1CD00, 4, 8, {"....", "....", "##..", "##..", "....", "....", "....", "...."}},
        {"wedge", 0x1FB3C, 6, 6, {"......", "......", "......", "......", "#.....", "##...."}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(boxGlyphRows(c.codePoint, c.width, c.height), c.rows) << c.name;
}

TEST(BoxDrawSinkTest, ACellSmallerThanTheBitmapIsCentredWithItsOwnStipplePhase)
{
    // Prefilled with a value that is not zero, so the blank border rows below also prove that the
    // whole bitmap is cleared, not just the cell's part.
    std::vector<std::uint8_t> mask(12 * 22, 0x77);
    ASSERT_TRUE(rasterizeBoxGlyph(0x2592, {12, 22}, {10, 20}, 0, mask, nullptr, ShadeStyle::pattern));
    const std::vector<std::string> rows = maskRows(mask, 12);
    EXPECT_EQ(rows[0], "............");
    // The cell starts at ((12 - 10) / 2, (22 - 20) / 2) = (1, 1) and the stipple counts from
    // there; counted from the bitmap's corner, this row would begin "..##".
    EXPECT_EQ(rows[1], ".##..##..##.");
    EXPECT_EQ(rows[2], "...##..##...");
    EXPECT_EQ(rows[20], "...##..##...");
    EXPECT_EQ(rows[21], "............");

    // A cell larger than the bitmap starts off it and is clipped.
    std::vector<std::uint8_t> small(6 * 10, 0x77);
    // The cell's origin is ((6 - 10) / 2, (10 - 20) / 2) = (-2, -5), which moves the stroke from
    // rows 9-10 to rows 4-5.
    ASSERT_TRUE(rasterizeBoxGlyph(0x2500, {6, 10}, {10, 20}, 0, small, nullptr, ShadeStyle::pattern));
    std::vector<std::string> expected = blankRows(6, 10);
    expected[4] = expected[5] = "######";
    EXPECT_EQ(maskRows(small, 6), expected);
}

TEST(BoxDrawSinkTest, FillStyleDrawsShadesFlat)
{
    std::vector<std::uint8_t> mask(8 * 8);
    ASSERT_TRUE(rasterizeBoxGlyph(0x2592, {8, 8}, {8, 8}, 0, mask, nullptr, ShadeStyle::fill));
    // Half coverage is 127.5, rounded up to 128.
    EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](std::uint8_t v) { return v == 128; }));
    // Reuses the first 16 bytes, which still hold 128 from the shade above, so the '.' pixels also
    // show that old coverage is erased.
    ASSERT_TRUE(rasterizeBoxGlyph(0x1FB9E, {4, 4}, {4, 4}, 0, std::span(mask).first(16), nullptr, ShadeStyle::fill));
    EXPECT_EQ(maskRows(std::vector<std::uint8_t>(mask.begin(), mask.begin() + 16), 4),
        (std::vector<std::string> {"...+", "..++", ".+++", "++++"}));
}

TEST(BoxDrawSinkTest, RefusedBitmapsAreNotTouched)
{
    // Each row breaks one precondition and keeps the others: 10 × 20 needs 200 bytes, so 199 is
    // the nearest size that must fail.
    const struct {
        const char* name;
        std::uint32_t codePoint;
        Size<int> buffer;
        Size<int> cell;
        std::size_t bytes;
    } cases[] = {
        {"span one byte short", 0x2500, {10, 20}, {10, 20}, 199},
        {"not procedural", 0x25A0, {10, 20}, {10, 20}, 200},
        {"empty bitmap", 0x2500, {0, 20}, {10, 20}, 200},
        {"empty cell", 0x2500, {10, 20}, {10, 0}, 200},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> mask(c.bytes, 0x77);
        // A refusal has to come before the bitmap is cleared, or the caller would lose what it
        // held while being told that nothing was drawn.
        EXPECT_FALSE(rasterizeBoxGlyph(c.codePoint, c.buffer, c.cell, 0, mask, nullptr, ShadeStyle::pattern)) << c.name;
        EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](std::uint8_t v) { return v == 0x77; })) << c.name;
    }
}

// acrossX swaps left and right by reversing the characters of each row; acrossY swaps top and
// bottom by reversing the order of the rows.
std::vector<std::string> mirrored(std::vector<std::string> rows, bool acrossX, bool acrossY)
{
    if (acrossX)
        for (std::string& row : rows)
            std::reverse(row.begin(), row.end());
    if (acrossY)
        std::reverse(rows.begin(), rows.end());
    return rows;
}

TEST(BoxDrawSinkTest, RoundedCornersJoinTheArmsOfTheirNeighbours)
{
    const std::vector<std::string> corner = boxGlyphRows(0x256D, 10, 20);
    // The straight run-outs sit on the light strokes (columns 4-5, rows 9-10) at the cell edges.
    for (int y = 16; y < 20; ++y)
        EXPECT_EQ(corner[std::size_t(y)], "....##....") << y;
    // The right edge must carry rows 9 and 10, the rows a light horizontal stroke fills in a cell
    // of this size, or the corner would not meet its neighbour.
    EXPECT_EQ(corner[9][9], '#');
    EXPECT_EQ(corner[10][9], '#');
    EXPECT_EQ(corner[0], "..........");
    EXPECT_EQ(corner[19][9], '.');
    // The four corners are mirror images of one another.
    EXPECT_EQ(boxGlyphRows(0x256E, 10, 20), mirrored(corner, true, false));
    EXPECT_EQ(boxGlyphRows(0x2570, 10, 20), mirrored(corner, false, true));
    EXPECT_EQ(boxGlyphRows(0x256F, 10, 20), mirrored(corner, true, true));
}

TEST(BoxDrawSinkTest, DiagonalsContinueIntoTheNextCellWithoutAGap)
{
    // Two cells of U+2571, the second below and left of the first, drawn into one bitmap.
    std::vector<std::uint8_t> mask(20 * 40);
    // The sink is set up by hand over a zeroed bitmap because both cells have to add to the same
    // one.
    CoverageSink sink;
    sink.coverage = mask.data();
    sink.width = 20;
    sink.height = 40;
    ASSERT_TRUE(buildBoxGlyph(0x2571, {10, 0, 10, 20}, 0, nullptr, sink));
    ASSERT_TRUE(buildBoxGlyph(0x2571, {0, 20, 10, 20}, 0, nullptr, sink));
    std::vector<int> ink;
    // The outermost rows are left out: the line ends there with no neighbour to complete it. The
    // seam between the cells, rows 19 and 20, is inside the range.
    for (int y = 1; y < 39; ++y) {
        int sum = 0;
        for (int x = 0; x < 20; ++x)
            sum += mask[std::size_t(y) * 20 + std::size_t(x)];
        ink.push_back(sum);
    }
    const auto [least, most] = std::minmax_element(ink.begin(), ink.end());
    // A gap at the seam would show as a row with less ink, and strokes doubled there as one with
    // more; an eighth of the fullest row is allowed for antialiasing.
    EXPECT_LE(*most - *least, *most / 8) << "rows differ in ink: " << *least << " to " << *most;
}

TEST(BoxDrawSinkTest, ArcDistance)
{
    const Point<float> c {0, 0};
    const Point<float> quadrant {1, 1};
    // Distances are negative inside the stroke and positive outside. With radius 4 and half width
    // 1 the ring lies between 3 and 5, so 4.5 gives 4.5 - 5 = -0.5 and 2.5 gives 3 - 2.5 = 0.5.
    // The point (3, 4) is exactly 5 from the centre, hence 0. For radii 4 and 8 the outer edge on
    // the y axis is at 9, so 8.5 gives -0.5.
    const struct {
        const char* name;
        Point<float> p;
        Size<float> radii;
        Size<float> half;
        float distance;
    } cases[] = {
        {"inside the stroke on the axis", {0, 4.5f}, {4, 4}, {1, 1}, -0.5f},
        {"beyond the outer edge", {0, 5.5f}, {4, 4}, {1, 1}, 0.5f},
        {"inside the hole", {0, 2.5f}, {4, 4}, {1, 1}, 0.5f},
        {"on the outer circle", {3, 4}, {4, 4}, {1, 1}, 0},
        {"outside the quadrant the stroke runs on straight", {-3, 4.5f}, {4, 4}, {1, 1}, -0.5f},
        {"elliptical", {0, 8.5f}, {4, 8}, {1, 1}, -0.5f},
    };
    for (const auto& k : cases)
        EXPECT_NEAR(ellipticalArcDistance(k.p, c, k.radii, k.half, quadrant), k.distance, 1e-5) << k.name;

    // A stroke as wide as its radius leaves no hole: the centre is inside it, while a thin ring's centre
    // is outside.
    EXPECT_LT(ellipticalArcDistance(c, c, {1, 1}, {1.5f, 1.5f}, quadrant), 0);
    // The limit case: the inner radius is 1 - 1 = 0, and the centre must still count as inside.
    EXPECT_LT(ellipticalArcDistance(c, c, {1, 1}, {1, 1}, quadrant), 0);
    EXPECT_GT(ellipticalArcDistance(c, c, {4, 4}, {1, 1}, quadrant), 0);
}

TEST(BoxDrawSinkTest, ArcPixelsAreCutToTheCell)
{
    Testing::RecordingBoxSink recorder;
    // The cell's edges lie between pixels, its right one at 4.5 and its bottom one at 4.25, so the
    // last column and row can only be partly filled.
    const Rect<float> cell {0.5f, 0.25f, 4, 4};
    recorder.rasterizeEllipticalArc(cell, {4.5f, 4.25f}, {2, 2}, {1, 1});
    ASSERT_FALSE(recorder.calls.empty());
    // Pixels on the cell's right and bottom edges are cut to it.
    for (const char* call : {"fillRect 4,2,4.5,3", "fillRect 2,4,3,4.25"})
        EXPECT_NE(std::find(recorder.calls.begin(), recorder.calls.end(), call), recorder.calls.end()) << call;
    // Coordinates are recorded as text, so a minus sign anywhere would mean a rectangle reaching
    // left of or above the origin, outside this cell.
    for (const std::string& call : recorder.calls)
        EXPECT_EQ(call.find('-'), std::string::npos) << call;
    // Nothing is drawn for an empty cell.
    Testing::RecordingBoxSink empty;
    empty.rasterizeEllipticalArc({0, 0, 0, 4}, {4, 4}, {2, 2}, {1, 1});
    EXPECT_TRUE(empty.calls.empty());
}

// ---- overlay path ----

struct Emitted {
    // The number of records the glyph needs, which can be larger than the number written.
    std::int32_t count = 0;
    std::vector<OverlayInstance> records; // the first min(count, capacity)
    BoxFillStats stats;
};

// Takes the cell as origin and size and passes on its corners. The defaults describe a plain
// glyph: no clip, no analytic shape, no measured strokes and no reference size.
Emitted emit(std::uint32_t codePoint, Rect<float> cell = {0, 0, 10, 20}, std::optional<Rect<float>> clip = {},
    const BoxDrawing::PowerlineShape* shape = nullptr, const BoxDrawing::BoxStrokeProfile* profile = nullptr,
    float size = 0, ShadeField shades = {})
{
    Emitted e;
    std::vector<OverlayInstance> out(64);
    e.count = emitBoxFill(codePoint, cell.x, cell.y, cell.x + cell.width, cell.y + cell.height, ink, out.data(), 64,
        shape, &e.stats, size, profile, clip, shades);
    // The clamp keeps a count above the capacity from adding default records that were never
    // written, and a negative one from turning into a huge size.
    out.resize(std::size_t(std::clamp(e.count, 0, 64)));
    e.records = out;
    return e;
}

// Written as "x0,y0-x1,y1", so a failed comparison shows the rectangle directly.
std::string box(const OverlayInstance& r)
{
    using Testing::boxNumber;
    return boxNumber(r.rectMin.x) + "," + boxNumber(r.rectMin.y) + "-" + boxNumber(r.rectMax.x) + ","
        + boxNumber(r.rectMax.y);
}

TEST(BoxDrawSinkTest, OverlayPlainRecords)
{
    // The line is drawn as two arms, each running on to the far side of the middle: the left one
    // ends at 6 and the right one starts at 4. They overlap, so no hole can open at the centre.
    const Emitted e = emit(0x2500);
    ASSERT_EQ(e.count, 2);
    EXPECT_EQ(box(e.records[0]), "0,9-6,11");
    EXPECT_EQ(box(e.records[1]), "4,9-10,11");
    for (const OverlayInstance& r : e.records) {
        EXPECT_EQ(r.color, ink);
        EXPECT_EQ(r.shape, 0);
        EXPECT_EQ(r.shadeLevel, 0);
    }
    EXPECT_EQ(e.stats, (BoxFillStats {.glyphs = 1, .partialRects = 2}));
    // A full block counts as a full-cell rectangle only while it covers the cell; with one row
    // clipped away it becomes a partial one.
    EXPECT_EQ(emit(0x2588).stats, (BoxFillStats {.glyphs = 1, .fullCellRects = 1}));
    EXPECT_EQ(emit(0x2588, {0, 0, 10, 20}, Rect<float> {0, 0, 10, 19}).stats,
        (BoxFillStats {.glyphs = 1, .partialRects = 1}));
    // A character that is not drawn here leaves the glyph count at zero too, not just the record
    // count.
    EXPECT_EQ(emit(0x25A0).count, 0);
    EXPECT_EQ(emit(0x25A0).stats, BoxFillStats {});
    EXPECT_EQ(emit(0x2500, {0, 0, 0, 20}).count, 0);
}

TEST(BoxDrawSinkTest, OverlayCountsWhatDoesNotFit)
{
    OverlayInstance sentinel;
    // A marker that none of the glyphs below produces as a shape, so a record still holding it was
    // not written.
    sentinel.shape = 42;
    const struct {
        const char* name;
        bool withOutput;
        std::int32_t capacity;
        int written;
    } cases[] = {{"capacity 0", true, 0, 0}, {"capacity 1", true, 1, 1}, {"no output", false, 5, 0}};
    for (std::uint32_t codePoint : {0x2500u, 0x2596u, 0x25E2u}) {
        // The count is what the glyph needs whatever the capacity, so a caller can measure first
        // and then allocate. The three glyphs need 2, 1 and 19 records.
        const std::int32_t needed = emit(codePoint).count;
        for (const auto& c : cases) {
            std::vector<OverlayInstance> out(4, sentinel);
            const std::int32_t count = emitBoxFill(codePoint, 0, 0, 10, 20, ink, c.withOutput ? out.data() : nullptr,
                c.capacity, nullptr, nullptr, 0, nullptr, {}, {});
            EXPECT_EQ(count, needed) << c.name << std::hex << " U+" << codePoint;
            // Compares both ways: records below c.written must have lost the marker and those from
            // there on must have kept it.
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(out[std::size_t(i)].shape == 42, i >= c.written) << c.name << " record " << i;
        }
    }
}

TEST(BoxDrawSinkTest, OverlayMosaics)
{
    // Without a clip a mosaic is one record over the whole cell, and params0 holds the mask, the
    // columns and the rows. Mask bits count row by row from the top left: the lower left quadrant
    // is the third part, so its mask is 1 << 2 = 4.
    const Emitted whole = emit(0x2596);
    ASSERT_EQ(whole.count, 1);
    EXPECT_EQ(box(whole.records[0]), "0,0-10,20");
    EXPECT_EQ(whole.records[0].shape, -1);
    EXPECT_EQ(whole.records[0].params0, (Vec4 {4, 2, 2, 0}));
    EXPECT_EQ(whole.stats, (BoxFillStats {.glyphs = 1, .mosaicMasks = 1}));
    EXPECT_EQ(emit(0x1FB00).records[0].params0, (Vec4 {1, 2, 3, 0}));

    // Any clip, even one equal to the cell, turns the mask into a plain rectangle for each part,
    // cut to the clip. The lower left quadrant spans rows 10 to 20 and is cut at 15; a sextant is
    // 20 / 3 = 6.667 high. A clip starting at x = 6 misses the left half, so nothing remains.
    const struct {
        std::uint32_t codePoint;
        Rect<float> clip;
        std::vector<std::string> boxes;
    } clipped[] = {
        {0x2596, {0, 0, 10, 15}, {"0,10-5,15"}},
        {0x259A, {0, 0, 10, 20}, {"0,0-5,10", "5,10-10,20"}},
        {0x1FB00, {0, 0, 10, 20}, {"0,0-5,6.667"}},
        {0x2596, {6, 0, 4, 20}, {}},
    };
    for (const auto& c : clipped) {
        const Emitted e = emit(c.codePoint, {0, 0, 10, 20}, c.clip);
        std::vector<std::string> boxes;
        for (const OverlayInstance& r : e.records) {
            boxes.push_back(box(r));
            EXPECT_EQ(r.shape, 0);
        }
        EXPECT_EQ(boxes, c.boxes) << std::hex << c.codePoint;
    }
    EXPECT_EQ(emit(0x2596, {0, 0, 10, 0}).count, 0);
}

TEST(BoxDrawSinkTest, OverlayTrianglesAreRowsOfPixels)
{
    // A pixel is taken when its centre is on or below the slanted edge. In row 0 the edge is at 10
    // - 0.5 / 2 = 9.75, right of the last centre at 9.5, so the row is empty and 19 of 20 remain.
    // In row 1 it is at 9.25, which lets in column 9.
    const Emitted solid = emit(0x25E2);
    ASSERT_EQ(solid.count, 19);
    EXPECT_EQ(box(solid.records.front()), "9,1-10,2");
    EXPECT_EQ(box(solid.records.back()), "0,19-10,20");
    EXPECT_EQ(solid.records.front().color, ink);
    EXPECT_EQ(solid.stats, (BoxFillStats {.glyphs = 1, .triangleRows = 19}));

    const Emitted shaded = emit(0x1FB9E);
    ASSERT_EQ(shaded.count, 19);
    // The shade travels as a level beside an unchanged colour, so the stipple is applied when the
    // record is drawn.
    EXPECT_EQ(shaded.records.front().shadeLevel, 0.5f);
    EXPECT_EQ(shaded.records.front().color, ink);
    EXPECT_EQ(shaded.stats.triangleRows, 19u);
}

TEST(BoxDrawSinkTest, OverlayShades)
{
    // The phase is kept in 0 to 3: the inverse shade gives (3 + 2) % 4 = 1, and -1 becomes 3. The
    // flat style has no pattern, so its level and phase are zero and the shade goes into the alpha
    // instead.
    const struct {
        const char* name;
        std::uint32_t codePoint;
        ShadeField shades;
        float level;
        float alpha;
        float phase;
    } cases[] = {
        {"pattern", 0x2591, {ShadeStyle::pattern, 0}, 0.25f, 0.8f, 0},
        {"the caller's phase", 0x2591, {ShadeStyle::pattern, 3}, 0.25f, 0.8f, 3},
        {"inverse adds two", 0x1FB90, {ShadeStyle::pattern, 3}, 0.5f, 0.8f, 1},
        {"negative phases wrap", 0x2592, {ShadeStyle::pattern, -1}, 0.5f, 0.8f, 3},
        {"fill: a quarter of the colour's alpha", 0x2591, {ShadeStyle::fill, 3}, 0, 0.8f * 0.25f, 0},
    };
    for (const auto& c : cases) {
        const Emitted e = emit(c.codePoint, {0, 0, 10, 20}, {}, nullptr, nullptr, 0, c.shades);
        ASSERT_EQ(e.count, 1) << c.name;
        EXPECT_EQ(e.records[0].shadeLevel, c.level) << c.name;
        EXPECT_FLOAT_EQ(e.records[0].color.alpha, c.alpha) << c.name;
        EXPECT_EQ(e.records[0].params0.x, c.phase) << c.name;
        EXPECT_EQ(e.stats.shadeQuads, 1u) << c.name;
    }
}

TEST(BoxDrawSinkTest, OverlayAnalyticShapes)
{
    BoxDrawing::PowerlineShape chevron;
    ASSERT_TRUE(BoxDrawing::analyticCellShape(0xE0B1, &chevron));
    BoxDrawing::PowerlineShape ring;
    ASSERT_TRUE(BoxDrawing::analyticCellShape(0xE0B5, &ring));
    BoxDrawing::PowerlineShape triangle;
    ASSERT_TRUE(BoxDrawing::analyticCellShape(0xE0B0, &triangle));
    BoxDrawing::BoxStrokeProfile measured;
    measured.lightVertical = {true, 0.5f, 0.1f};
    const float s24 = 1.0f / 24;
    // Strokes are stored as half widths in fractions of the cell height. The measured width 0.1
    // matches 1 pixel of the 10-pixel cell, half of it 0.5, and 0.5 / 20 = 0.025. Without a
    // measurement it is 1/24, doubled for a reference size of 40 because 40 / 20 = 2. The chevron
    // keeps it in z, after its third point; the ring keeps it in y.
    const struct {
        const char* name;
        const BoxDrawing::PowerlineShape* shape;
        const BoxDrawing::BoxStrokeProfile* profile;
        float size;
        Vec4 params1;
    } cases[] = {
        {"chevron stroke from the font's light stroke", &chevron, &measured, 0, {0, 1, 0.025f, 0}},
        {"ring stroke from the font's light stroke", &ring, &measured, 0, {1, 0.025f, 0, 0}},
        {"stroke scaled to the reference size", &chevron, nullptr, 40, {0, 1, 2 * s24, 0}},
        {"stroke kept at the cell height", &chevron, nullptr, 0, {0, 1, s24, 0}},
        {"filled shapes have no stroke", &triangle, &measured, 40, {0, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        // The shape is drawn for whatever code point the cell holds.
        const Emitted e = emit('A', {0, 0, 10, 20}, {}, c.shape, c.profile, c.size);
        ASSERT_EQ(e.count, 1) << c.name;
        EXPECT_EQ(box(e.records[0]), "0,0-10,20") << c.name;
        EXPECT_EQ(e.records[0].shape, float(int(c.shape->kind))) << c.name;
        EXPECT_EQ(e.records[0].params0, (Vec4 {c.shape->p0.x, c.shape->p0.y, c.shape->p1.x, c.shape->p1.y})) << c.name;
        EXPECT_FLOAT_EQ(e.records[0].params1.x, c.params1.x) << c.name;
        EXPECT_FLOAT_EQ(e.records[0].params1.y, c.params1.y) << c.name;
        EXPECT_FLOAT_EQ(e.records[0].params1.z, c.params1.z) << c.name;
        EXPECT_EQ(e.stats, (BoxFillStats {.glyphs = 1, .shapeQuads = 1})) << c.name;
    }

    // Clipped, the points are restated as fractions of the clipped rectangle.
    const Emitted half = emit('A', {0, 0, 10, 20}, Rect<float> {5, 0, 5, 20}, &triangle);
    ASSERT_EQ(half.count, 1);
    EXPECT_EQ(box(half.records[0]), "5,0-10,20");
    // The clip is the right half, so a fraction x becomes (10x - 5) / 5 = 2x - 1: the left edge
    // moves to -1 and the tip stays at 1. Values outside 0 to 1 are therefore valid and must not
    // be clamped.
    EXPECT_EQ(half.records[0].params0, (Vec4 {-1, 0, 1, 0.5f}));
    EXPECT_EQ(half.records[0].params1, (Vec4 {-1, 1, 0, 0}));
    BoxDrawing::PowerlineShape none;
    EXPECT_EQ(emit(0x2500, {0, 0, 10, 20}, {}, &none).count, 2); // a shape of kind none is not a shape
}

TEST(BoxDrawSinkTest, OverlayDiagonalsAndArcsAreSingleShapes)
{
    const Emitted diagonal = emit(0x2571);
    ASSERT_EQ(diagonal.count, 1);
    const OverlayInstance& d = diagonal.records[0];
    EXPECT_EQ(d.shape, 2);
    // The rectangle is wider than the cell by 2.0125 on each side, the length of the (0.9, 1.8) by
    // which the line overshoots its corners, but it keeps the cell's top and bottom.
    EXPECT_NEAR(d.rectMin.x, -2.0125f, 1e-3);
    EXPECT_EQ(d.rectMin.y, 0);
    EXPECT_NEAR(d.rectMax.x, 12.0125f, 1e-3);
    EXPECT_EQ(d.rectMax.y, 20);
    // Undoing the fractions gives a line from (-0.9, 21.8) to (10.9, -1.8), past both corners of
    // the cell, so that diagonals in neighbouring cells join. The half stroke is 0.8 pixels.
    EXPECT_NEAR(d.params0.x, (2.0125f - 0.9f) / 14.025f, 1e-4);
    EXPECT_NEAR(d.params0.y, 21.8f / 20, 1e-5);
    EXPECT_NEAR(d.params0.z, (2.0125f + 10.9f) / 14.025f, 1e-4);
    EXPECT_NEAR(d.params0.w, -1.8f / 20, 1e-5);
    EXPECT_NEAR(d.params1.z, 0.8f / 20, 1e-6);

    const Emitted arc = emit(0x256D);
    ASSERT_EQ(arc.count, 1);
    EXPECT_EQ(arc.records[0].shape, 7);
    EXPECT_EQ(box(arc.records[0]), "0,0-10,20");
    // In pixels the centre is (9, 14) and both radii are 4, which puts the stroke's middle at x =
    // 5 and y = 10, where the light lines run. In params1 come the half stroke, 1 pixel as a
    // fraction of width and height, and then the signs that point from the centre to the drawn
    // quarter.
    EXPECT_EQ(arc.records[0].params0, (Vec4 {0.9f, 0.7f, 0.4f, 0.2f}));
    EXPECT_EQ(arc.records[0].params1, (Vec4 {0.1f, 0.05f, -1, -1}));
    const Emitted arcTop = emit(0x256D, {0, 0, 10, 20}, Rect<float> {0, 0, 10, 10});
    ASSERT_EQ(arcTop.count, 1);
    // With half the height, the vertical fractions double: 14 / 10 = 1.4 and 4 / 10 = 0.4. The
    // centre now lies below the rectangle, which is allowed.
    EXPECT_EQ(arcTop.records[0].params0, (Vec4 {0.9f, 1.4f, 0.4f, 0.4f}));
    EXPECT_EQ(arcTop.records[0].params1, (Vec4 {0.1f, 0.1f, -1, -1}));
    EXPECT_EQ(emit(0x256F).records[0].params1, (Vec4 {0.1f, 0.05f, 1, 1}));
}

// The overlay records of a glyph laid down as a compositor would, for glyphs drawn only with plain and
// shade records: the same pixels as the coverage path.
std::vector<std::uint8_t> composite(const std::vector<OverlayInstance>& records, int width, int height)
{
    std::vector<std::uint8_t> mask(std::size_t(width) * std::size_t(height));
    for (const OverlayInstance& r : records) {
        EXPECT_EQ(r.shape, 0);
        for (int y = int(std::round(r.rectMin.y)); y < int(std::round(r.rectMax.y)); ++y) {
            for (int x = int(std::round(r.rectMin.x)); x < int(std::round(r.rectMax.x)); ++x) {
                // Each record overwrites the pixel instead of adding to it, so the overlap of two
                // arms doesn't count twice.
                std::uint8_t& pixel = mask[std::size_t(y) * std::size_t(width) + std::size_t(x)];
                // The same stipple rule as on the coverage path, with x and y counted from the
                // bitmap's corner; that matches only because the cell starts at the origin.
                if (r.shadeLevel > 0)
                    pixel = (x + 2 * y + int(r.params0.x)) % 4 < int(std::round(4 * r.shadeLevel)) ? 255 : 0;
                else
                    pixel = std::uint8_t(r.color.alpha * 255 + 0.5f);
            }
        }
    }
    return mask;
}

TEST(BoxDrawSinkTest, OverlayAndCoverageDrawTheSamePixels)
{
    const Rect<float> cell {0, 0, 10, 20};
    for (std::uint32_t c = 0x2500; c <= 0x259F; ++c) {
        if ((c >= 0x256D && c <= 0x2573))
            continue; // arcs and diagonals are analytic shapes on the overlay path
        std::vector<OverlayInstance> out(64);
        // A clip breaks quadrants into plain records too.
        const std::int32_t count
            = emitBoxFill(c, 0, 0, 10, 20, {1, 1, 1, 1}, out.data(), 64, nullptr, nullptr, 0, nullptr, cell, {});
        // Has to stop the test before the resize, where a negative count would become an enormous
        // size.
        ASSERT_GT(count, 0) << std::hex << c;
        out.resize(std::size_t(count));
        std::vector<std::uint8_t> coverage(200);
        ASSERT_TRUE(rasterizeBoxGlyph(c, {10, 20}, {10, 20}, 0, coverage, nullptr, ShadeStyle::pattern));
        // Compared as text rows, so a failure prints both pictures of the glyph.
        EXPECT_EQ(maskRows(composite(out, 10, 20), 10), maskRows(coverage, 10)) << std::hex << c;
    }
}

TEST(BoxDrawSinkTest, NumbersThatAreNotACellDrawNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Both ends of each range are included.
    const std::uint32_t ranges[][2] = {{0x23B8, 0x23BD}, {0x2500, 0x259F}, {0x25E2, 0x25E5}, {0xE0B0, 0xE0BF},
        {0x1CD00, 0x1CDE5}, {0x1FB00, 0x1FBAF}, {0x1FBCE, 0x1FBDF}, {0x1FBE4, 0x1FBE7}};
    // Each of these must be refused outright with a count of zero, including an infinite reference
    // size on a good cell.
    const struct {
        const char* name;
        float x0, y0, x1, y1, size;
    } cells[] = {
        {"not a number", nan, 0, 10, 20, 0},
        {"infinite width", 0, 0, inf, 20, 0},
        {"from minus infinity", 0, -inf, 10, 20, 0},
        {"infinite size", 0, 0, 10, 20, inf},
        {"upside down", 0, 20, 10, 0, 0},
    };
    std::vector<OverlayInstance> out(64);
    std::vector<std::uint8_t> mask(10 * 20);
    for (const auto& range : ranges) {
        for (std::uint32_t c = range[0]; c <= range[1]; ++c) {
            for (const auto& cell : cells)
                EXPECT_EQ(emitBoxFill(c, cell.x0, cell.y0, cell.x1, cell.y1, ink, out.data(), 64, nullptr, nullptr,
                              cell.size, nullptr, {}, {}),
                    0)
                    << cell.name << std::hex << " U+" << c;
            // A clip that is not a number, a negative capacity, a reference size that is not a number, and
            // cells far larger than the bitmap are survived.
            emitBoxFill(c, 0, 0, 10, 20, ink, out.data(), 64, nullptr, nullptr, 0, nullptr,
                Rect<float> {nan, nan, nan, nan}, {});
            // These calls have no expected result: the point is that they return, and that a
            // negative capacity is not taken for a large one.
            emitBoxFill(c, 0, 0, 10, 20, ink, out.data(), -5, nullptr, nullptr, nan, nullptr, {}, {});
            // A cell 2^30 pixels wide and high has to be clipped to the 10 × 20 bitmap before any
            // loop over pixels, or the call would in effect never end.
            rasterizeBoxGlyph(c, {10, 20}, {1 << 30, 1 << 30}, nan, mask, nullptr, ShadeStyle::pattern);
            rasterizeBoxGlyph(c, {10, 20}, {10, 20}, inf, mask, nullptr, ShadeStyle::pattern);
        }
    }
}

} // namespace
} // namespace Halcyrune::Rendering
