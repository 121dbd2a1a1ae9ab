/*
 * Checks the values that seedDefaults puts into a palette and that equality notices a change in
 * its fields. The colours have 16 bits per channel, and the comparison test alters one field at a
 * time on a fresh copy of a seeded palette.
 */
#include "vt/TermPalette.h"

#include <gtest/gtest.h>

#include <string>

namespace Halcyrune {
namespace {

TEST(TermPaletteTest, SeedsTheXtermColoursCubeAndGreyRamp)
{
    TermPalette palette;
    palette.seedDefaults();
    // An 8-bit level v is widened as v * 257, so 95 becomes 0x5f5f. Cube entries sit at 16 + 36r +
    // 6g + b: steps 2, 3 and 4 give index 110 with levels 135, 175 and 215. The grey ramp is 8 +
    // 10n from index 232, which makes 255 the level 238.
    const struct {
        int index;
        PaletteRGB color;
    } cases[] = {
        {0, {0, 0, 0}},
        {1, {0xcdcd, 0, 0}},
        {4, {0, 0, 0xeeee}},
        {7, {0xe5e5, 0xe5e5, 0xe5e5}},
        {8, {0x7f7f, 0x7f7f, 0x7f7f}},
        {12, {0x5c5c, 0x5c5c, 0xffff}},
        {15, {0xffff, 0xffff, 0xffff}},
        {16, {0, 0, 0}},
        {17, {0, 0, 95 * 257}},                     // the cube's first blue level
        {16 + 36 * 2 + 6 * 3 + 4, {135 * 257, 175 * 257, 215 * 257}},
        {231, {0xffff, 0xffff, 0xffff}},
        {232, {8 * 257, 8 * 257, 8 * 257}},
        {255, {238 * 257, 238 * 257, 238 * 257}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(palette.colors[c.index], c.color) << "index " << c.index;
    EXPECT_EQ(palette.defaultForeground, (PaletteRGB {0xc0c0, 0xc0c0, 0xc0c0}));
    EXPECT_EQ(palette.defaultBackground, (PaletteRGB {0x1010, 0x1010, 0x1414}));
    EXPECT_EQ(palette.cursorColor, palette.defaultForeground);
    for (int i = 0; i < TermPalette::indexedColors; ++i)
        EXPECT_EQ(palette.indexFlags[i], 255) << "index " << i;
    for (int c = 0; c < TermPalette::specialColorCount; ++c) {
        // Special colours hold the default foreground even while their set byte is 0.
        EXPECT_EQ(palette.specialColors[c], palette.defaultForeground);
        EXPECT_EQ(palette.specialColorSet[c], 0);
    }
}

TEST(TermPaletteTest, EqualityComparesEveryField)
{
    TermPalette seeded;
    seeded.seedDefaults();
    const struct {
        const char* name;
        void (*change)(TermPalette&);
    } changes[] = {
        {"an indexed colour", [](TermPalette& p) { p.colors[200].green ^= 1; }},
        {"the default foreground", [](TermPalette& p) { p.defaultForeground.red = 0; }},
        {"the default background", [](TermPalette& p) { p.defaultBackground.blue = 0; }},
        {"the cursor colour", [](TermPalette& p) { p.cursorColor.green = 0; }},
        {"a tag byte", [](TermPalette& p) { p.indexFlags[3] = 7; }},
        {"a special colour that is not set", [](TermPalette& p) { p.specialColors[4].red = 1; }},
        {"a special colour's set byte", [](TermPalette& p) { p.specialColorSet[0] = 1; }},
    };
    for (const auto& change : changes) {
        // A fresh copy each time, so that an inequality can come from this one change alone.
        TermPalette changed = seeded;
        EXPECT_EQ(changed, seeded);
        change.change(changed);
        EXPECT_NE(changed, seeded) << change.name;
    }
}

} // namespace
} // namespace Halcyrune
