/*
 * Checks the padlock drawn right of the cursor, first its geometry and then its overlay quads. The
 * tests start from the parameters of lockAtCursor, which resolvePasswordLockGeometry turns into a
 * box, body and shackle; buildPasswordLockQuads then takes that geometry together with the same
 * parameters. Geometry is compared as text, so a failure shows all its numbers at once.
 */
#include "rendering/PasswordLock.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace Halcyrune::Rendering {
namespace {

std::string describe(const PasswordLockGeometry& g)
{
    // The other fields are ignored here, so a rejected case promises nothing about what they hold.
    if (!g.valid)
        return "none";
    char text[200];
    std::snprintf(text, sizeof text, "box (%g,%g)-(%g,%g) body from %g, %g to %g, shackle %g to %g, stroke %g",
        double(g.x0), double(g.y0), double(g.x1), double(g.y1), double(g.bodyTop), double(g.bodyX0), double(g.bodyX1),
        double(g.shackleX0), double(g.shackleX1), double(g.stroke));
    return text;
}

// The cursor at row 1, column 2 of 4 × 6 cells of 10 × 20 at the frame's corner, the default colours.
PasswordLockParameters lockAtCursor()
{
    PasswordLockParameters p;
    p.columns = 6;
    p.rows = 4;
    p.cellWidth = 10;
    p.cellHeight = 20;
    p.cursorRow = 1;
    p.cursorColumn = 2;
    p.foreground = {192 / 255.0f, 192 / 255.0f, 192 / 255.0f, 1};
    p.background = {16 / 255.0f, 16 / 255.0f, 20 / 255.0f, 1};
    return p;
}

TEST(PasswordLockTest, APadlockInTheCellRightOfTheCursor)
{
    // By default the cell right of the cursor spans x 30 to 40 and y 20 to 40, so the first box, 8
    // by 12, is centred at (35,30). The cursor itself must be in the grid too: column -1 gives
    // none although the cell to its right would be column 0.
    const struct {
        const char* name;
        void (*change)(PasswordLockParameters&);
        const char* expected;
    } cases[] = {
        {"a 12-pixel icon, its body 8 wide", [](PasswordLockParameters&) {},
            "box (31,24)-(39,36) body from 29, 31 to 39, shackle 32.5 to 37.5, stroke 1"},
        {"inside the grid's origin",
            [](PasswordLockParameters& p) {
                p.originX = 5;
                p.originY = 7;
            },
            "box (36,31)-(44,43) body from 36, 36 to 44, shackle 37.5 to 42.5, stroke 1"},
        {"a cell 13 high still holds an 8-pixel icon", [](PasswordLockParameters& p) { p.cellHeight = 13; },
            "box (32,16)-(38,24) body from 20, 32 to 38, shackle 33.5 to 36.5, stroke 1"},
        {"a large cell thickens the stroke",
            [](PasswordLockParameters& p) {
                p.cellWidth = 30;
                p.cellHeight = 60;
            },
            "box (91,72)-(119,108) body from 88, 91 to 119, shackle 97 to 113, stroke 4"},
        {"a cell 12 high does not", [](PasswordLockParameters& p) { p.cellHeight = 12; }, "none"},
        {"a cell 5 wide leaves a body of 3", [](PasswordLockParameters& p) { p.cellWidth = 5; }, "none"},
        {"the cursor in the last column", [](PasswordLockParameters& p) { p.cursorColumn = 5; }, "none"},
        {"the cursor left of the grid", [](PasswordLockParameters& p) { p.cursorColumn = -1; }, "none"},
        {"the cursor below it", [](PasswordLockParameters& p) { p.cursorRow = 4; }, "none"},
        {"no cursor", [](PasswordLockParameters& p) { p.cursorRow = -1; }, "none"},
    };
    for (const auto& c : cases) {
        PasswordLockParameters p = lockAtCursor();
        c.change(p);
        EXPECT_EQ(describe(resolvePasswordLockGeometry(p)), c.expected) << c.name;
    }
}

TEST(PasswordLockTest, AShackleRingOverAFilledBody)
{
    const PasswordLockParameters p = lockAtCursor();
    const PasswordLockGeometry geometry = resolvePasswordLockGeometry(p);
    std::array<OverlayQuad, 2> quads;
    ASSERT_EQ(buildPasswordLockQuads(p, geometry, quads), 2);
    const RGBA color = quads[0].color;
    // Three quarters foreground and one quarter background, mixed in linear light: 192 is about
    // 0.5271 and 16 about 0.0052, which gives 0.3966 and encodes to 0.6627. Blue is slightly
    // higher because the background's blue is 20.
    EXPECT_NEAR(color.red, 0.662652f, 1e-6);
    EXPECT_NEAR(color.green, 0.662652f, 1e-6);
    EXPECT_NEAR(color.blue, 0.662994f, 1e-6);
    // The ring ends at y 30, one stroke below the body's top at 29, so the two overlap.
    EXPECT_EQ(quads[0], (OverlayQuad {32.5f, 24, 37.5f, 30, color, 0, 1})) << "down behind the body's top";
    EXPECT_EQ(quads[1], (OverlayQuad {31, 29, 39, 36, color, 0, 0}));

    // Both quads are built or neither: room for only one gives 0.
    EXPECT_EQ(buildPasswordLockQuads(p, geometry, std::span(quads).first(1)), 0);
    EXPECT_EQ(buildPasswordLockQuads(p, PasswordLockGeometry {}, quads), 0);
}

} // namespace
} // namespace Halcyrune::Rendering
