/*
 * Checks how Braille code points become overlay records, one for each dot drawn. A BrailleLattice
 * gives the origin, cell size and style; brailleDotRect places a single dot on it, and
 * emitBrailleDots writes the records for a cell and returns how many dots it has, whatever the
 * output capacity. Most expectations are short text lines built by describeBraille, which keeps
 * failures readable. The final test covers textAlignedBrailleLattice, which moves the lattice
 * vertically before dots are placed.
 */
#include "rendering/Braille.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace Halcyrune::Rendering {
namespace {

// The four channels all differ, so a swapped or dropped channel fails the colour comparison.
constexpr RGBA brailleInk {0.25f, 0.5f, 0.75f, 1};

BrailleLattice lattice(float cellWidth, float cellHeight, BrailleStyle style, float originX = 0, float originY = 0)
{
    // Subpixel settings are left at their defaults here; the snapping test sets them itself.
    BrailleLattice l;
    l.originX = originX;
    l.originY = originY;
    l.cellWidth = cellWidth;
    l.cellHeight = cellHeight;
    l.style = style;
    return l;
}

std::string number(float v)
{
    char text[32];
    // Four significant digits hide float rounding noise while keeping values such as 0.525 exact,
    // and whole numbers print without a decimal point.
    std::snprintf(text, sizeof text, "%.4g", double(v));
    return text;
}

// The fields of a dot record that its style sets, as one line.
std::string describeBraille(const OverlayInstance& r)
{
    std::string text = "quad " + number(r.rectMin.x) + "," + number(r.rectMin.y) + " " + number(r.rectMax.x) + ","
        + number(r.rectMax.y) + " radius " + number(r.cornerRadius);
    // Ring and bounds are left out when zero, so filled dots have no ring entry and raster dots,
    // which carry no bounds, have the shortest line.
    if (r.ringWidth != 0)
        text += " ring " + number(r.ringWidth);
    text += " shape " + number(r.shape);
    if (r.params0 != Vec4 {})
        text += " bounds " + number(r.params0.x) + "," + number(r.params0.y) + " " + number(r.params0.z) + ","
            + number(r.params0.w);
    return text;
}

std::vector<std::string> emitted(std::uint32_t codePoint, const BrailleLattice& l, int column = 0, int row = 0)
{
    // Eight records are enough for any cell, since a Braille pattern has two columns of four dots.
    std::vector<OverlayInstance> records(8);
    const int count = emitBrailleDots(codePoint, l, column, row, brailleInk, records.data(), 8);
    std::vector<std::string> lines;
    for (int i = 0; i < count && i < 8; ++i) {
        // These fields are the same for every style, so they are checked here and kept out of the
        // text.
        EXPECT_EQ(records[std::size_t(i)].color, brailleInk);
        EXPECT_EQ(records[std::size_t(i)].shadeLevel, 0.0f);
        EXPECT_EQ(records[std::size_t(i)].params1, Vec4 {});
        lines.push_back(describeBraille(records[std::size_t(i)]));
    }
    return lines;
}

TEST(BrailleTest, StyleNames)
{
    // The order must match the enum values 0 to 6, because the loop casts the index to a style.
    const char* const names[] = {"regular", "outline-6", "outline-8", "pinpoint-6", "pinpoint-8", "square", "raster"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(brailleStyleFromString(names[i]), BrailleStyle(i)) << names[i];
        EXPECT_EQ(brailleStyleToString(BrailleStyle(i)), names[i]);
    }
    EXPECT_EQ(brailleStyleFromString("outline-8"), BrailleStyle::Outline8);
    // Matching is exact: a change of case, a missing suffix or a trailing space falls back to
    // Regular, as does an empty string.
    for (const char* other : {"OUTLINE-8", "", "outline", "outline-8 ", "Regular"})
        EXPECT_EQ(brailleStyleFromString(other), BrailleStyle::Regular) << '"' << other << '"';
    EXPECT_EQ(brailleStyleToString(BrailleStyle(7)), "regular");
    EXPECT_EQ(brailleStyleToString(BrailleStyle(255)), "regular");
}

// The low eight bits of the code point say which dots are raised; bits 6 and 7 are the bottom row.
// The 6-dot styles also draw blank positions in the upper three rows, and the 8-dot styles draw
// them in all four. U+2840 raises one bottom dot, so Outline6 draws 1 + 6 = 7. Code points just
// outside the block draw nothing.
TEST(BrailleTest, WhichDotsEachStyleDraws)
{
    const struct {
        std::uint32_t codePoint;
        BrailleStyle style;
        int dots;
    } cases[] = {
        {0x2800, BrailleStyle::Regular, 0},
        {0x2800, BrailleStyle::Outline6, 6}, // the blank upper six
        {0x2800, BrailleStyle::Outline8, 8},
        {0x2800, BrailleStyle::Pinpoint6, 6},
        {0x2800, BrailleStyle::Pinpoint8, 8},
        {0x2800, BrailleStyle::Square, 0},
        {0x2800, BrailleStyle::Raster, 0},
        {0x28FF, BrailleStyle::Pinpoint6, 8}, // raised dots of row 3 are always drawn
        {0x28FF, BrailleStyle::Regular, 8},
        {0x28FF, BrailleStyle::Raster, 8},
        {0x2801, BrailleStyle::Regular, 1},
        {0x28C0, BrailleStyle::Outline6, 8}, // raised row 3 and the six blank above
        {0x2840, BrailleStyle::Outline6, 7},
        {0x2840, BrailleStyle::Outline8, 8},
        {0x27FF, BrailleStyle::Outline8, 0},
        {0x2900, BrailleStyle::Outline8, 0},
    };
    for (const auto& c : cases) {
        const BrailleLattice l = lattice(10, 20, c.style);
        // No buffer is needed to count dots, so null with capacity 0 is enough.
        EXPECT_EQ(emitBrailleDots(c.codePoint, l, 0, 0, brailleInk, nullptr, 0), c.dots)
            << std::hex << c.codePoint << " style " << int(c.style);
    }
}

TEST(BrailleTest, DotRecordsOfEachStyle)
{
    // A 10 × 20 cell: dot pitch 5 both ways, the first dot centred on (2.5, 2.5).
    const struct {
        std::uint32_t codePoint;
        BrailleStyle style;
        // Records come out down the left column and then down the right, and the comparison
        // depends on that order. A regular dot is 3 pixels wide, with bounds 1 to 4, and its quad
        // reaches half a pixel further on each side. In U+283E only the first of the upper six
        // dots is blank, so it alone gets a ring; in U+28BF the blank bottom-left dot shrinks to a
        // 1-pixel pinpoint.
        std::vector<std::string> records;
    } cases[] = {
        {0x2801, BrailleStyle::Regular, {"quad 0.5,0.5 4.5,4.5 radius 1.5 shape -2 bounds 1,1 4,4"}},
        {0x2801, BrailleStyle::Square, {"quad 0,0 5,5 radius 0 shape -2 bounds 0.5,0.5 4.5,4.5"}},
        {0x2801, BrailleStyle::Raster, {"quad 0,0 5,5 radius 0 shape 0"}},
        {0x2880, BrailleStyle::Raster, {"quad 5,15 10,20 radius 0 shape 0"}},
        {0x283E, BrailleStyle::Outline6,
            {"quad 0.5,0.5 4.5,4.5 radius 1.5 ring 0.525 shape -2 bounds 1,1 4,4",
                "quad 0.5,5.5 4.5,9.5 radius 1.5 shape -2 bounds 1,6 4,9",
                "quad 0.5,10.5 4.5,14.5 radius 1.5 shape -2 bounds 1,11 4,14",
                "quad 5.5,0.5 9.5,4.5 radius 1.5 shape -2 bounds 6,1 9,4",
                "quad 5.5,5.5 9.5,9.5 radius 1.5 shape -2 bounds 6,6 9,9",
                "quad 5.5,10.5 9.5,14.5 radius 1.5 shape -2 bounds 6,11 9,14"}},
        {0x28BF, BrailleStyle::Pinpoint8,
            {"quad 0.5,0.5 4.5,4.5 radius 1.5 shape -2 bounds 1,1 4,4",
                "quad 0.5,5.5 4.5,9.5 radius 1.5 shape -2 bounds 1,6 4,9",
                "quad 0.5,10.5 4.5,14.5 radius 1.5 shape -2 bounds 1,11 4,14",
                "quad 1.5,16.5 3.5,18.5 radius 0.5 shape -2 bounds 2,17 3,18",
                "quad 5.5,0.5 9.5,4.5 radius 1.5 shape -2 bounds 6,1 9,4",
                "quad 5.5,5.5 9.5,9.5 radius 1.5 shape -2 bounds 6,6 9,9",
                "quad 5.5,10.5 9.5,14.5 radius 1.5 shape -2 bounds 6,11 9,14",
                "quad 5.5,15.5 9.5,19.5 radius 1.5 shape -2 bounds 6,16 9,19"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(emitted(c.codePoint, lattice(10, 20, c.style)), c.records)
            << std::hex << c.codePoint << " style " << int(c.style);
}

TEST(BrailleTest, DotCentresSnapToSubpixelPositions)
{
    // Column pitch 1: the first dot's centre lies half a pixel right of the origin, at 10.9.
    BrailleLattice l = lattice(2, 20, BrailleStyle::Regular, 10.4f);
    // Three steps put centres on thirds of a pixel. 10.9 * 3 = 32.7, which rounds to 33 and gives
    // 11, or truncates to 32 and gives 10.6667.
    l.subpixelSteps = 3;
    const struct {
        bool truncate;
        float centre;
    } cases[] = {{false, 11.0f}, {true, 10.6667f}};
    for (const auto& c : cases) {
        l.subpixelFloor = c.truncate;
        const DotRect dot = brailleDotRect(l, 0, 0, 0, 0);
        EXPECT_NEAR((dot.x0 + dot.x1) / 2, c.centre, 1e-4) << "truncate " << c.truncate;
        // Snapping moves the whole dot, so its width must stay the same.
        EXPECT_EQ(dot.x1 - dot.x0, 1.0f);
        EXPECT_EQ(dot.y0, 2.5f - 0.5f) << "rows are not snapped";
    }
    // Zero steps turns snapping off, and the centre stays at 10.9.
    l.subpixelSteps = 0;
    const DotRect unsnapped = brailleDotRect(l, 0, 0, 0, 0);
    EXPECT_NEAR((unsnapped.x0 + unsnapped.x1) / 2, 10.9f, 1e-5);
}

TEST(BrailleTest, NeighbouringCellsShareOneLattice)
{
    // Both pitches are 4.75, from 9.5 / 2 and 19 / 4, so cell edges fall between whole pixels.
    // Rounding each cell's origin separately would make the step across a cell border differ from
    // the step inside a cell.
    const BrailleLattice l = lattice(9.5f, 19, BrailleStyle::Regular, 3, 7);
    const auto centreX = [&l](int cellColumn, int dotColumn) {
        const DotRect d = brailleDotRect(l, cellColumn, 4, dotColumn, 0);
        return (d.x0 + d.x1) / 2;
    };
    const auto centreY = [&l](int cellRow, int dotRow) {
        const DotRect d = brailleDotRect(l, 2, cellRow, 0, dotRow);
        return (d.y0 + d.y1) / 2;
    };
    EXPECT_FLOAT_EQ(centreX(5, 1) - centreX(5, 0), 4.75f);
    EXPECT_FLOAT_EQ(centreX(6, 0) - centreX(5, 1), 4.75f);
    EXPECT_FLOAT_EQ(centreY(3, 0) - centreY(2, 3), 4.75f);
    // The first dot sits a quarter of the cell width in from the origin: 3 + 2.375 = 5.375.
    EXPECT_FLOAT_EQ(centreX(0, 0), 3 + 0.25f * 9.5f);
}

TEST(BrailleTest, OutputIsWrittenOnlyWithinItsCapacity)
{
    const BrailleLattice l = lattice(10, 20, BrailleStyle::Regular);
    std::vector<OverlayInstance> records(8);
    // This marker lies just past the capacity of 3, so a write beyond the limit would overwrite
    // it.
    records[3].cornerRadius = 77;
    EXPECT_EQ(emitBrailleDots(0x28FF, l, 0, 0, brailleInk, records.data(), 3), 8);
    EXPECT_EQ(records[2].color, brailleInk);
    EXPECT_EQ(records[3].cornerRadius, 77.0f);
    // A null buffer is accepted even with a positive capacity, and a negative capacity still
    // returns the full count.
    EXPECT_EQ(emitBrailleDots(0x28FF, l, 0, 0, brailleInk, nullptr, 8), 8);
    EXPECT_EQ(emitBrailleDots(0x28FF, l, 0, 0, brailleInk, records.data(), -1), 8);
}

// A zero or negative width gives an empty rectangle and no dots, even for a style that would
// otherwise draw all eight.
TEST(BrailleTest, ALatticeWithoutACellDrawsNoDots)
{
    for (float width : {0.0f, -4.0f}) {
        const BrailleLattice l = lattice(width, 20, BrailleStyle::Outline8);
        EXPECT_EQ(brailleDotRect(l, 1, 1, 0, 0), DotRect {});
        EXPECT_EQ(emitBrailleDots(0x28FF, l, 0, 0, brailleInk, nullptr, 0), 0);
    }
}

TEST(BrailleTest, LatticeMovesTowardTheTextWithinItsSlack)
{
    const struct {
        float cellWidth, cellHeight;
        BrailleStyle style;
        // The expected shift is anchor - extent / 2 - cellHeight / 2, limited to the slack on
        // either side. For anchor 18 and extent 10 in a 20-pixel cell that is 18 - 5 - 10 = 3, cut
        // to 1. Slack is half of what the dot leaves free in its row: (5 - 3) / 2 = 1 for the
        // regular dot, (10 - 6) / 2 = 2 for the square one.
        float anchor, extent;
        float originY;
    } cases[] = {
        {10, 20, BrailleStyle::Regular, 15, 10, 100}, // dot 3, slack 1, shift 0
        {10, 20, BrailleStyle::Regular, 18, 10, 101}, // shift 3 clamped to 1
        {10, 20, BrailleStyle::Regular, 5, 10, 99}, // shift -10 clamped to -1
        {16, 40, BrailleStyle::Square, 30, 10, 102}, // dot 6 of a pitch of 8 by 10, slack 2
        {16, 40, BrailleStyle::Regular, 21, 0, 100}, // no text band
        {10, 20, BrailleStyle::Raster, 18, 10, 100}, {0, 20, BrailleStyle::Regular, 18, 10, 100},
        {8, 8, BrailleStyle::Regular, 18, 10, 100}, // no slack in a 2-pixel dot row
    };
    for (const auto& c : cases) {
        const BrailleLattice before = lattice(c.cellWidth, c.cellHeight, c.style, 40, 100);
        // Comparing against a full copy shows that nothing but originY may change. An extent of
        // zero, the raster style and a cell without width leave even that alone.
        BrailleLattice expected = before;
        expected.originY = c.originY;
        EXPECT_EQ(textAlignedBrailleLattice(before, c.anchor, c.extent), expected)
            << c.cellWidth << "x" << c.cellHeight << " anchor " << c.anchor;
    }
}

} // namespace
} // namespace Halcyrune::Rendering
