/*
 * Checks the overlay rectangle that buildCursorQuad makes for a text cursor, by turning it into
 * one line of text and comparing that with worked pixel values. Each table case starts from the
 * same bar cursor, changes a few parameters and expects either a text or no quad at all. A second
 * test sets its parameters from scratch at scale one and also compares the full colour and the
 * pill flag, which the text leaves out.
 */
#include "rendering/CursorQuad.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace Halcyrune::Rendering {
namespace {

// %g prints six significant digits, so a float such as 0.4f comes out as 0.4 and the texts need no
// tolerance.
std::string describe(const OverlayQuad& quad)
{
    char text[160];
    std::snprintf(text, sizeof text, "(%g,%g)-(%g,%g) alpha %g radius %g ring %g", double(quad.x0), double(quad.y0),
        double(quad.x1), double(quad.y1), double(quad.color.alpha), double(quad.cornerRadius), double(quad.ringWidth));
    return text;
}

// A focused bar at column 3, row 2 of 16 × 32 cells drawn at 1.6 times a reference height of 20, the grid
// at (4, 6).
CursorQuadParameters barCursor()
{
    // The cell starts at x = 4 + 3 × 16 = 52 and y = 6 + 2 × 32 = 70. The bar is 4 pixels wide and
    // centred on the cell's left edge, hence 50 to 54. Its alpha is 0.8 × 0.5 = 0.4.
    CursorQuadParameters p;
    p.column = 3;
    p.row = 2;
    p.rows = 5;
    p.columns = 10;
    p.shape = CursorShape::Bar;
    p.opacity = 0.5f;
    p.focused = true;
    p.cellWidth = 16;
    p.cellHeight = 32;
    p.originX = 4;
    p.originY = 6;
    p.color = {1, 0.5f, 0.25f, 0.8f};
    p.referenceCellHeight = 20;
    return p;
}

TEST(CursorQuadTest, ShapesFocusAndPlacement)
{
    const struct {
        const char* name;
        void (*change)(CursorQuadParameters&);
        const char* expected; // null: no quad
    } cases[] = {
        {"a bar of an even width with rounded ends", [](CursorQuadParameters&) {},
            "(50,70)-(54,102) alpha 0.4 radius 2.08 ring 0"},
        {"the bar's edges take the next whole pixel", [](CursorQuadParameters& p) { p.originX = 4.3f; },
            "(51,70)-(55,102) alpha 0.4 radius 2.08 ring 0"},
        {"inset from the top and bottom of the line", [](CursorQuadParameters& p) { p.insetBase = 10; },
            "(50,78)-(54,94) alpha 0.4 radius 2.08 ring 0"},
        {"unfocused: a hollow box at the colour's alpha", [](CursorQuadParameters& p) { p.focused = false; },
            "(52,70)-(68,102) alpha 0.8 radius 0 ring 2"},
        {"a focused block on a whole cell is left to the cell",
            [](CursorQuadParameters& p) { p.shape = CursorShape::Block; }, nullptr},
        {"a focused block between cells is drawn, unrounded and at full alpha",
            [](CursorQuadParameters& p) {
                // The fractional place replaces column and row: 4 + 2.5 × 16 = 44 and 6 + 1.25 ×
                // 32 = 46.
                p.shape = CursorShape::Block;
                p.fractional = true;
                p.fractionalColumn = 2.5f;
                p.fractionalRow = 1.25f;
            },
            "(44,46)-(60,78) alpha 0.8 radius 0 ring 0"},
        {"the toolkit caret on a 2-pixel grid",
            [](CursorQuadParameters& p) {
                // A tenth of the 32-pixel height is 3.2, which becomes 4 in steps of 2.
                p.caretPixelGrid = 2;
                p.caretAspectRatio = 0.1;
            },
            "(50,70)-(54,102) alpha 0.4 radius 0 ring 0"},
        {"an underline over a double-width character on a double-width row",
            [](CursorQuadParameters& p) {
                // The row doubles the cell to 32 pixels, so the line starts at 4 + 3 × 32 = 100
                // and two cells make it 64 long.
                p.shape = CursorShape::Underline;
                p.widthInCells = 2;
                p.doubleWidth = true;
            },
            "(100,98)-(164,102) alpha 0.4 radius 2.08 ring 0"},
        {"faded out", [](CursorQuadParameters& p) { p.opacity = 0.001f; }, nullptr},
        {"below the grid", [](CursorQuadParameters& p) { p.row = 5; }, nullptr},
        {"left of the grid", [](CursorQuadParameters& p) { p.column = -1; }, nullptr},
        {"right of the grid", [](CursorQuadParameters& p) { p.column = 10; }, nullptr},
    };
    for (const auto& c : cases) {
        CursorQuadParameters p = barCursor();
        c.change(p);
        OverlayQuad quad;
        const bool drawn = buildCursorQuad(p, quad);
        // Ends the test at the first mismatch, so a quad is described only when one was both
        // expected and made.
        ASSERT_EQ(drawn, c.expected != nullptr) << c.name;
        if (drawn) {
            EXPECT_EQ(describe(quad), c.expected) << c.name;
        }
    }
}

TEST(CursorQuadTest, AnUnderlineAtScaleOne)
{
    CursorQuadParameters p;
    p.column = 3;
    p.row = 2;
    p.rows = 3;
    p.columns = 4;
    p.shape = CursorShape::Underline;
    p.opacity = 1;
    p.focused = true;
    p.cellWidth = 10;
    p.cellHeight = 20;
    p.color = {1, 1, 1, 1};
    p.referenceCellHeight = 20;
    OverlayQuad quad;
    ASSERT_TRUE(buildCursorQuad(p, quad));
    EXPECT_EQ(describe(quad), "(30,58)-(40,60) alpha 1 radius 1.04 ring 0");
    EXPECT_EQ(quad.color, (RGBA {1, 1, 1, 1}));
    EXPECT_FALSE(quad.pill);
}

} // namespace
} // namespace Halcyrune::Rendering
