/*
 * Checks the outline rasterizer from single edges up to whole glyphs and the loading of its data.
 * An Accumulator collects signed edge contributions per row, whose running sum from the left is
 * the coverage; curves are cut into lines and added the same way. Glyph tests draw the embedded
 * outlines into byte masks and compare them with the pre-rendered strikes, with moved, stretched
 * or slanted drawings, and with parts of larger drawings. The last two tests build small outline
 * sections by hand, valid and damaged, to check that loading either succeeds or leaves no face at
 * all.
 */
#include "rendering/ProportionalOutline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "rendering/ProportionalFaceData.h"
#include "rendering/ProportionalFaceFixtures.h"

namespace Halcyrune::Rendering {
namespace {

using namespace ProportionalFixtures;
using ProportionalOutline::Accumulator;
using ProportionalOutline::Face;
using ProportionalOutline::Point;

// Copies a row so that it can be compared as a vector. A row has two cells more than the grid is
// wide, which take what edges leave at and beyond the right side.
std::vector<float> rowCells(const Accumulator& grid, int y)
{
    const auto row = grid.row(y);
    return {row.begin(), row.end()};
}

TEST(ProportionalOutlineTest, AccumulatedEdges)
{
    // The cells hold differences, not coverage. For the edge from (0.5, 0) to (1.5, 1) the running
    // sum of 0.125, 0.75, 0.125 is 0.125, 0.875, 1: the share of each pixel right of the edge.
    // Downward edges count positive and upward ones negative, so the two sides of a closed contour
    // cancel outside it. Edges left of x 0 are gathered in cell 0, and those right of a 4 wide
    // grid in cell 4.
    const struct {
        const char* name;
        Point p0, p1;
        std::vector<float> row; // width 4 + 2 cells
    } cases[] = {
        {"a horizontal edge adds nothing", {0, 0.5}, {4, 0.5}, {0, 0, 0, 0, 0, 0}},
        {"a vertical edge between columns 2 and 3", {2.5, 0}, {2.5, 1}, {0, 0, 0.5, 0.5, 0, 0}},
        {"the same edge upwards", {2.5, 1}, {2.5, 0}, {0, 0, -0.5, -0.5, 0, 0}},
        {"a vertical edge on a column's left side", {1, 0}, {1, 1}, {0, 1, 0, 0, 0, 0}},
        {"half a row high", {2.5, 0.5}, {2.5, 1}, {0, 0, 0.25, 0.25, 0, 0}},
        {"an edge left of x 0", {-3, 0}, {-3, 1}, {1, 0, 0, 0, 0, 0}},
        {"an edge right of the grid", {9, 0}, {9, 1}, {0, 0, 0, 0, 1, 0}},
        {"an edge across two columns", {0.5, 0}, {1.5, 1}, {0.125, 0.75, 0.125, 0, 0, 0}},
        {"an edge across four columns", {0, 0}, {4, 1}, {0.125, 0.25, 0.25, 0.25, 0.125, 0}},
        {"a point that is not a number", {NAN, 0}, {1, 1}, {0, 0, 0, 0, 0, 0}},
        {"an infinite point", {1, 0}, {1, INFINITY}, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Accumulator grid(4, 2);
        grid.line(c.p0, c.p1);
        const std::vector<float> row = rowCells(grid, 0);
        // The sizes must match before the loop indexes the expected row.
        ASSERT_EQ(row.size(), c.row.size());
        for (std::size_t i = 0; i < row.size(); ++i)
            EXPECT_NEAR(row[i], c.row[i], 1e-6) << c.name << ", cell " << i;
        // These edges end at y 1 at the latest, or are rejected as not finite, so the second row
        // stays zero.
        for (float cell : rowCells(grid, 1))
            EXPECT_EQ(cell, 0.0f) << c.name << ": nothing below the edge";
    }
}

// Whatever its slope, an edge adds its signed height within each row to that row.
TEST(ProportionalOutlineTest, EveryRowGetsTheEdgesHeightInIt)
{
    // Besides ordinary slopes the list has edges that start or end far outside the grid. Between
    // 1e308 and -1e308 the difference itself exceeds the range of a double, so the slope cannot
    // simply be computed from it.
    const struct {
        Point p0, p1;
    } edges[] = {{{0.3, 0.2}, {3.7, 2.9}}, {{3.9, 0}, {0.1, 3}}, {{-1, -0.5}, {5, 2.5}},
                 {{1.2, 2.8}, {1.3, 0.1}}, {{0.0, 0.5}, {4.0, 0.75}}, {{2, -4}, {2.2, 9}},
                 {{-1e300, 0}, {1e300, 3}}, {{1e308, 0}, {-1e308, 1}}, {{0.5, -1e300}, {0.7, 1e300}}};
    for (const auto& e : edges) {
        Accumulator grid(4, 3);
        grid.line(e.p0, e.p1);
        const double top = std::min(e.p0.y, e.p1.y);
        const double bottom = std::max(e.p0.y, e.p1.y);
        // Downward edges add positive heights, upward ones negative.
        const double sign = e.p0.y < e.p1.y ? 1 : -1;
        for (int y = 0; y < 3; ++y) {
            const auto row = grid.row(y);
            const double sum = std::accumulate(row.begin(), row.end(), 0.0);
            // This is the overlap of the edge's vertical extent with the row. The edge from y 0.5
            // to 0.75 gives 0.25 in row 0; in row 1 the difference is 0.75 - 1, which the outer
            // maximum turns into 0.
            const double inRow = std::max(0.0, std::min(bottom, y + 1.0) - std::max(top, double(y)));
            EXPECT_NEAR(sum, sign * inRow, 1e-5) << e.p0.x << "," << e.p0.y << " row " << y;
        }
    }
}

TEST(ProportionalOutlineTest, QuadraticCurves)
{
    // A control point in the middle of the chord is the chord itself.
    Accumulator line(6, 4);
    Accumulator straight(6, 4);
    line.line({0.2, 0.1}, {5.3, 3.7});
    // (2.75, 1.9) is the midpoint of (0.2, 0.1) and (5.3, 3.7). The rows are compared exactly, so
    // even the rounding of a needless cut into several lines could show.
    straight.quadratic({0.2, 0.1}, {2.75, 1.9}, {5.3, 3.7});
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(rowCells(straight, y), rowCells(line, y)) << y;

    // A real curve lies close to the curve itself, here drawn with many more lines.
    Accumulator curve(6, 4);
    Accumulator fine(6, 4);
    const Point p0 {0.5, 0.2}, control {6.5, 2}, p2 {0.5, 3.8};
    curve.quadratic(p0, control, p2);
    Point previous = p0;
    for (int k = 1; k <= 256; ++k) {
        // The reference curve is evaluated from the quadratic Bézier formula at 256 even steps. At
        // t 0.5 it reaches its rightmost point, x 0.25 × 0.5 + 0.5 × 6.5 + 0.25 × 0.5 = 3.5.
        const double t = k / 256.0;
        const Point next {(1 - t) * (1 - t) * p0.x + 2 * t * (1 - t) * control.x + t * t * p2.x,
                          (1 - t) * (1 - t) * p0.y + 2 * t * (1 - t) * control.y + t * t * p2.y};
        fine.line(previous, next);
        previous = next;
    }
    for (int y = 0; y < 4; ++y) {
        // The running sums are compared rather than the cells, because the sums are the pixel
        // coverage and a small shift between neighbouring cells partly evens out in them.
        float sumCurve = 0, sumFine = 0;
        for (std::size_t x = 0; x < 8; ++x) {
            sumCurve += curve.row(y)[x];
            sumFine += fine.row(y)[x];
            EXPECT_NEAR(sumCurve, sumFine, 0.08) << "pixel " << x << "," << y;
        }
    }
}

// Draws a built-in glyph into a fresh mask.
std::vector<std::uint8_t> outlineMask(Face face, std::uint32_t codePoint, double pixelsPerEm, double xScale,
                                      double penX, double baseline, int width, int height, double slant = 0)
{
    // The mask has to start at zero, as a glyph without contours does not write to it. A refused
    // drawing is reported as a failure here, but the caller still gets the mask.
    std::vector<std::uint8_t> mask(std::size_t(width) * height, 0);
    EXPECT_TRUE(ProportionalOutline::rasterise(face, codePoint, pixelsPerEm, xScale, penX, baseline, width, height,
                                               mask, slant))
        << std::hex << codePoint;
    return mask;
}

// The bounds of the inked pixels and the sum of their values. The box starts inverted, so the
// first inked pixel sets all four sides, and a blank mask is recognisable by a right of -1.
struct InkBox {
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1; // right and bottom inclusive
    double ink = 0;
};

// Finds the box in one pass over the mask, taking column and row from the index: with a width of
// 48, index 100 is column 4 of row 2. Even the faintest pixel counts as ink.
InkBox inkBox(const std::vector<std::uint8_t>& mask, int width)
{
    InkBox box;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] == 0)
            continue;
        const int x = int(i % width), y = int(i / width);
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
        box.ink += mask[i];
    }
    return box;
}

TEST(ProportionalOutlineTest, TheEmbeddedOutlinesHoldTheGeneratedGlyphs)
{
    // The compressed size, the load state and the totals per face are compared with constants
    // generated along with the data, so outlines and constants have to be regenerated together.
    EXPECT_EQ(proportionalOutlineCompressed().size(), ProportionalFaceData::outlineCompressedLength);
    const auto& set = ProportionalOutline::outlineSet();
    ASSERT_EQ(set.state(), ProportionalOutline::LoadState::loaded);
    for (int face = 0; face < 2; ++face) {
        const ProportionalOutline::FaceOutlines* outlines = set.outlines(Face(face));
        ASSERT_NE(outlines, nullptr);
        EXPECT_EQ(outlines->unitsPerEm, ProportionalFaceData::unitsPerEm);
        EXPECT_EQ(outlines->glyphs.size(), ProportionalFaceData::glyphCount);
        std::size_t contours = 0, points = 0;
        for (const auto& glyph : outlines->glyphs) {
            contours += glyph.contourCount;
            points += glyph.pointCount;
            // The strikes and the outlines hold the same characters.
            EXPECT_TRUE(ProportionalStrike::lookup(Face(face), 1, glyph.codePoint, 0).found) << glyph.codePoint;
        }
        EXPECT_EQ(contours, ProportionalFaceData::outlineContourCounts[face]);
        EXPECT_EQ(points, ProportionalFaceData::outlinePointCounts[face]);
        // The flat arrays hold one entry per contour and one per point, so their sizes must equal
        // the sums over the glyphs; otherwise the glyphs would index into the wrong outlines.
        EXPECT_EQ(outlines->contourEnds.size(), contours);
        EXPECT_EQ(outlines->onCurve.size(), points);
    }
}

// The outlines at 24 pixels per em draw what the size-2 strike (rendered from the same outlines by another
// rasterizer) holds, up to the flattening of curves.
TEST(ProportionalOutlineTest, OutlinesDrawWhatTheStrikesHold)
{
    constexpr int width = 48, height = 48, pen = 10, baseline = 34;
    for (int face = 0; face < 2; ++face) {
        for (const std::uint32_t c : {U'A', U'g', U'@', U'Ж', U'€', U'ß', U'Ω', U'&'}) {
            const auto mask = outlineMask(Face(face), c, 24, 1, pen, baseline, width, height);
            const ProportionalStrike::Glyph strike = ProportionalStrike::lookup(Face(face), 2, c, 0);
            ASSERT_TRUE(strike.found);
            // The strike's bitmap is pasted into an equally large mask: its first row lies
            // strike.top rows above the baseline and its first column xBearing pixels right of the
            // pen. With the baseline at 34, a top of 17 would start it at row 17.
            std::vector<std::uint8_t> expected(mask.size(), 0);
            for (int r = 0; r < strike.height; ++r)
                for (int k = 0; k < strike.width; ++k)
                    expected[std::size_t(baseline - strike.top + r) * width + pen + strike.xBearing + k] =
                        strike.coverage[r * strike.width + k];
            // Two measures are needed: the largest difference at one pixel catches local faults,
            // and the ratio of total ink below catches a glyph that is slightly too heavy or too
            // light everywhere.
            int worst = 0;
            for (std::size_t i = 0; i < mask.size(); ++i)
                worst = std::max(worst, std::abs(int(mask[i]) - int(expected[i])));
            // Curves are cut into fewer lines than the other rasterizer cuts them into.
            EXPECT_LE(worst, 40) << "face " << face << " " << std::hex << c;
            EXPECT_NEAR(inkBox(mask, width).ink / inkBox(expected, width).ink, 1.0, 0.02)
                << "face " << face << " " << std::hex << c;
        }
    }
}

TEST(ProportionalOutlineTest, PlacementStretchAndSlant)
{
    constexpr int width = 96, height = 48;
    const InkBox plain = inkBox(outlineMask(Face::regular, 'H', 24, 1, 10, 30, width, height), width);
    // The pen moves by 5 and the baseline by 3 whole pixels, so the box must follow exactly. Rows
    // count downwards, so a larger baseline moves the glyph down.
    const InkBox moved = inkBox(outlineMask(Face::regular, 'H', 24, 1, 15, 33, width, height), width);
    EXPECT_EQ(moved.left, plain.left + 5);
    EXPECT_EQ(moved.right, plain.right + 5);
    EXPECT_EQ(moved.top, plain.top + 3);
    EXPECT_NEAR(moved.ink, plain.ink, plain.ink * 0.001);

    // Stretching acts on x alone: the top stays put while width and ink double. The width may be
    // off by one because partly covered edge columns count as whole ones in the box.
    const InkBox wide = inkBox(outlineMask(Face::regular, 'H', 24, 2, 10, 30, width, height), width);
    EXPECT_NEAR(wide.right - wide.left + 1, 2 * (plain.right - plain.left + 1), 1);
    EXPECT_EQ(wide.top, plain.top);
    EXPECT_NEAR(wide.ink, 2 * plain.ink, plain.ink * 0.01);

    // A slant moves each row right by slant × its height above the baseline.
    const auto slanted = outlineMask(Face::regular, 'l', 24, 1, 10, 30, width, height, 0.5);
    const auto upright = outlineMask(Face::regular, 'l', 24, 1, 10, 30, width, height, 0);
    // Finds the first pixel of a row that is more than half covered, or -1 if there is none. The
    // threshold keeps a faint edge pixel from deciding the position.
    const auto leftInk = [&](const std::vector<std::uint8_t>& mask, int row) {
        for (int x = 0; x < width; ++x)
            if (mask[std::size_t(row) * width + x] > 128)
                return x;
        return -1;
    };
    for (const int row : {12, 20, 28}) {
        // The height is measured from the middle of the row. Row 12 lies 30 - 12.5 = 17.5 above
        // the baseline and should move by 8.75, while row 28 lies 1.5 above it and should move by
        // 0.75.
        const double lift = 30 - (row + 0.5);
        EXPECT_NEAR(leftInk(slanted, row) - leftInk(upright, row), 0.5 * lift, 1.0) << row;
    }
}

// A glyph crossing an edge of the mask draws the same pixels as the part of a larger drawing.
TEST(ProportionalOutlineTest, DrawingsAreClippedToTheMask)
{
    constexpr int big = 64, small = 20;
    const auto whole = outlineMask(Face::bold, 'O', 40, 1, 12, 44, big, big);
    const struct {
        int originX, originY; // where the small mask's top-left lies in the big one
    } windows[] = {{20, 14}, {0, 30}, {30, 0}, {40, 40}};
    for (const auto& w : windows) {
        // The pen and baseline are shifted by the window's origin so that both drawings show the
        // same spot. The window at (20, 14) is drawn with the pen at 12 - 20 = -8 and the baseline
        // at 44 - 14 = 30, cutting the glyph on its left.
        const auto part = outlineMask(Face::bold, 'O', 40, 1, 12 - w.originX, 44 - w.originY, small, small);
        for (int y = 0; y < small; ++y)
            for (int x = 0; x < small; ++x)
                ASSERT_NEAR(part[std::size_t(y) * small + x],
                            whole[std::size_t(y + w.originY) * big + x + w.originX], 1)
                    << w.originX << "," << w.originY << " pixel " << x << "," << y;
    }
    // A glyph wholly outside the mask is still a successful drawing, since outlineMask expects
    // true; it just leaves no ink.
    const auto outside = outlineMask(Face::bold, 'O', 40, 1, -100, 44, small, small);
    EXPECT_EQ(outside, std::vector<std::uint8_t>(small * small, 0));
}

TEST(ProportionalOutlineTest, RasteriseRefusals)
{
    // The filler value shows whether a successful call wrote to the mask; with zeros, clearing it
    // would go unnoticed.
    std::vector<std::uint8_t> mask(16 * 16, 0x55);
    EXPECT_TRUE(ProportionalOutline::rasterise(Face::regular, ' ', 24, 1, 2, 12, 16, 16, mask, 0));
    EXPECT_EQ(mask, std::vector<std::uint8_t>(16 * 16, 0x55)) << "a space leaves the mask untouched";

    // Each case spoils one thing in an otherwise valid call, for which 16 × 16 = 256 bytes are
    // just enough. A missing character is a refusal, unlike the space, which the face has but
    // which draws nothing.
    const struct {
        const char* name;
        std::uint32_t codePoint;
        double pixelsPerEm;
        int width, height;
        std::size_t maskSize;
    } refusals[] = {
        {"no columns", 'A', 24, 0, 16, 256},
        {"no rows", 'A', 24, 16, 0, 256},
        {"a mask too small", 'A', 24, 16, 16, 255},
        {"no pixels per em", 'A', 0, 16, 16, 256},
        {"pixels per em not a number", 'A', NAN, 16, 16, 256},
        {"a character outside the face", 0x4E2D, 24, 16, 16, 256},
        {"a glyph spanning more than 4095 pixels", 'W', 5000, 16, 16, 256},
    };
    for (const auto& r : refusals) {
        std::vector<std::uint8_t> m(r.maskSize, 0);
        EXPECT_FALSE(ProportionalOutline::rasterise(Face::regular, r.codePoint, r.pixelsPerEm, 1, 0, 12, r.width,
                                                    r.height, m, 0))
            << r.name;
    }
    // The limit applies to the glyph's span and not to the mask, which is 16 pixels wide in both
    // cases. The pen at -2000 puts the mask somewhere inside the huge letter.
    std::vector<std::uint8_t> m(16 * 16, 0);
    EXPECT_TRUE(ProportionalOutline::rasterise(Face::regular, 'W', 4000, 1, -2000, 12, 16, 16, m, 0))
        << "just under the limit";
}

TEST(ProportionalOutlineTest, LoadedFromTheSections)
{
    // A square of the whole em and, in the bold face, a round contour of control points only.
    const TestOutlineGlyph round {'o', {3}, {{0, 500}, {500, 1000}, {1000, 500}, {500, 0}}, {0, 0, 0, 0}};
    Bytes blob;
    // The bold section comes before the regular one, so a section has to be filed by its face
    // number and not by its position in the data.
    blob.append(outlineSection(1, 1000, {round}));
    blob.append(outlineSection(0, 1000, {squareGlyph('s', 1000), {' ', {}, {}, {}}}));
    blob.u8(2).u8(0xEE).u8(0xEE); // the end, and bytes after it
    const TestOutlines outlines(blob);
    const auto& set = *outlines.set;
    ASSERT_EQ(set.state(), ProportionalOutline::LoadState::loaded);

    std::vector<std::uint8_t> mask(12 * 12, 0);
    // At 10 pixels per em, 1000 units are 10 pixels. With the pen at x 1 and the baseline at y 11,
    // the square fills pixels 1 to 10 both ways and leaves a blank border.
    ASSERT_TRUE(set.rasterise(Face::regular, 's', 10, 1, 1, 11, 12, 12, mask, 0));
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ(mask[y * 12 + x], x >= 1 && x < 11 && y >= 1 && y < 11 ? 255 : 0) << x << "," << y;

    // The mask is cleared so that the square's pixels cannot pass for ink of the round glyph.
    std::fill(mask.begin(), mask.end(), 0);
    ASSERT_TRUE(set.rasterise(Face::bold, 'o', 10, 1, 1, 11, 12, 12, mask, 0));
    EXPECT_EQ(mask[6 * 12 + 6], 255) << "the middle";
    EXPECT_EQ(mask[1 * 12 + 1], 0) << "a corner of the box";
    // Between two neighbouring control points lies an implied curve point halfway, here (250, 750)
    // and (250, 250) around the control point (0, 500). The curve between them reaches x 0.25 ×
    // 250 + 0.25 × 250 = 125 units, that is 1.25 pixels, plus the pen's 1. Column 2 is therefore
    // partly inked and column 1 is blank.
    EXPECT_GT(mask[6 * 12 + 2], 0) << "the leftmost curve, at x 2.25";
    EXPECT_EQ(mask[6 * 12 + 1], 0) << "left of it";
    // A character missing from the requested face is not borrowed from the other one.
    EXPECT_FALSE(set.rasterise(Face::bold, 's', 10, 1, 1, 11, 12, 12, mask, 0)) << "only in the regular face";
    EXPECT_TRUE(set.rasterise(Face::regular, ' ', 10, 1, 1, 11, 12, 12, mask, 0));
}

TEST(ProportionalOutlineTest, DamagedSectionsLeaveNoOutline)
{
    const Bytes good = outlineSection(0, 1000, {squareGlyph('s', 1000)});
    // The regular section stays whole and the bold one behind it loses its last 3 bytes, so the
    // damage is found after one face has been read successfully.
    Bytes cut = good;
    cut.append(outlineSection(1, 1000, {squareGlyph('s', 1000)}));
    cut.data.resize(cut.data.size() - 3);

    // Contour ends are indices of last points: with three points the highest valid end is 2, and
    // the ends must rise. The count 0x80000000 is negative as a signed 32-bit number, and
    // 0x7FFFFFFF would need far more data than the section has.
    const struct {
        const char* name;
        Bytes blob;
        std::optional<std::size_t> inflatedLength;
    } cases[] = {
        {"a glyph cut short", cut, {}},
        {"a contour ending past the points", outlineSection(0, 1000, {{'x', {4}, {{0, 0}, {1, 1}, {2, 0}}, {1, 1, 1}}}), {}},
        {"contour ends out of order",
         outlineSection(0, 1000, {{'x', {2, 1}, {{0, 0}, {1, 1}, {2, 0}}, {1, 1, 1}}}), {}},
        {"a negative glyph count", outlineSection(0, 1000, {squareGlyph('s', 1000)}, 0x80000000u), {}},
        {"a glyph count beyond the bytes left", outlineSection(0, 1000, {squareGlyph('s', 1000)}, 0x7FFFFFFFu), {}},
        {"a stream of another length than expected", good, good.data.size() + 1},
    };
    for (const auto& c : cases) {
        const TestOutlines outlines(c.blob, c.inflatedLength);
        const auto& set = *outlines.set;
        EXPECT_EQ(set.state(), ProportionalOutline::LoadState::failed) << c.name;
        // Failure applies to the set as a whole: even the intact regular face of the first case is
        // withheld, so a caller cannot draw from half-loaded data.
        EXPECT_EQ(set.outlines(Face::regular), nullptr) << c.name;
        std::vector<std::uint8_t> mask(12 * 12, 0);
        EXPECT_FALSE(set.rasterise(Face::regular, 's', 10, 1, 1, 11, 12, 12, mask, 0)) << c.name;
    }
}

} // namespace
} // namespace Halcyrune::Rendering
