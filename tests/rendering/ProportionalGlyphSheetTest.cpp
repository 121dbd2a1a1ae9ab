/*
 * Checks how a sheet of proportional glyphs is planned, filled and handed to a drawing backend.
 * makePlan turns cell size, padding and the largest texture side into a grid of slots; the sheet
 * then draws glyphs into numbered slots of one pixel buffer, records each slot's ink and widens a
 * range of dirty rows until didUpload empties it. A fake face with a settable advance makes the
 * expected pixels exact, while a bitmap face serves the sub-pixel phases. The last test measures
 * and shapes runs, both directly and through LigatureSheet.
 */
#include <gtest/gtest.h>

#include <vector>

#include "rendering/FakeProportionalRasterizer.h"
#include "rendering/LigatureRasterizer.h"
#include "rendering/LigatureSheet.h"
#include "rendering/ProportionalGlyphSheet.h"
#include "rendering/UnifontRasterizer.h"

namespace Halcyrune::Rendering {
namespace {

using Testing::FakeProportionalRasterizer;
using Plan = ProportionalGlyphSheet::Plan;

TEST(ProportionalGlyphSheetTest, PlansAboutEightThousandSlotsOrNone)
{
    FakeProportionalRasterizer face;
    face.overhang = 2;
    // The grid holds 119 × 69 = 8211 slots. The face's overhang of 2 is added above and below the
    // cell, giving a slot height of 16 + 2 × 2 = 20; with a vertical padding of 1 as well, the
    // second plan gets 16 + 2 × 3 = 22.
    EXPECT_EQ(ProportionalGlyphSheet::makePlan(8, 16, 0, 0, &face, 2048), (Plan{119, 69, true, 17, 20, 0, 2}));
    // Padding widens and heightens the slots on both sides.
    EXPECT_EQ(ProportionalGlyphSheet::makePlan(8, 16, 1, 1, &face, 2048), (Plan{107, 77, true, 19, 22, 1, 3}));

    FakeProportionalRasterizer noFace;
    noFace.proportionalFace = false;
    // Refused plans are compared with a default Plan, so a refusal may not leave half-computed
    // sizes behind.
    const Plan unusable;
    EXPECT_EQ(ProportionalGlyphSheet::makePlan(8, 16, 0, 0, &noFace, 2048), unusable);
    EXPECT_EQ(ProportionalGlyphSheet::makePlan(8, 16, 0, 0, nullptr, 2048), unusable);
    EXPECT_EQ(ProportionalGlyphSheet::makePlan(0, 16, 0, 0, &face, 2048), unusable);
    EXPECT_EQ(ProportionalGlyphSheet::makePlan(8, -1, 0, 0, &face, 2048), unusable);
    EXPECT_EQ(ProportionalGlyphSheet::makePlan(8, 16, 0, 0, &face, 16), unusable); // slot 17 wide

    // A sheet without a usable plan can still be constructed and asked for its binding: the cache
    // is null, there are no slots, the phase count is 1 rather than 0, and drawing is refused
    // without marking rows dirty.
    ProportionalGlyphSheet sheet(8, 16, 0, 0, &noFace, 2048);
    const ProportionalAtlasBinding none = sheet.binding();
    EXPECT_EQ(none.cache, nullptr);
    EXPECT_EQ(none.slotCount, 0);
    EXPECT_EQ(none.phaseCount, 1);
    EXPECT_FALSE(sheet.rasteriseGlyph('A', FontFace::regular, 0, 0, 0));
    EXPECT_EQ(sheet.dirtyRows(), (ProportionalGlyphSheet::DirtyRows{}));

    ProportionalGlyphSheet usable(8, 16, 0, 0, &face, 2048);
    const ProportionalAtlasBinding binding = usable.binding();
    // The binding carries the address of the sheet's slot cache, not a copy, so it depends on the
    // sheet staying alive.
    EXPECT_EQ(binding.cache, &usable.slotCache());
    EXPECT_EQ(binding.columns, 119);
    EXPECT_EQ(binding.rows, 69);
    EXPECT_EQ(binding.slotWidth, 17);
    EXPECT_EQ(binding.slotHeight, 20);
    EXPECT_EQ(binding.slotCount, 8211);
    EXPECT_EQ(binding.paddingY, 2);
    EXPECT_EQ(binding.phaseCount, 8);
    EXPECT_EQ(usable.sheetWidth(), 119 * 17);
    EXPECT_EQ(usable.sheetHeight(), 69 * 20);
}

TEST(ProportionalGlyphSheetTest, GlyphsLandInTheirSlotsAndMarkTheirRowsDirty)
{
    FakeProportionalRasterizer face;
    face.advance = 5;
    ProportionalGlyphSheet sheet(8, 16, 1, 0, &face, 2048);
    ASSERT_TRUE(sheet.usable());
    const Plan& plan = sheet.plan();
    // A DirtyRows is a first pixel row and a number of rows. A new sheet starts out wholly dirty,
    // so that its first upload covers the full texture.
    EXPECT_EQ(sheet.dirtyRows(), (ProportionalGlyphSheet::DirtyRows{0, sheet.sheetHeight()}));
    sheet.didUpload();
    EXPECT_EQ(sheet.dirtyRows(), (ProportionalGlyphSheet::DirtyRows{}));

    // Refused are code point 0, a negative slot and the slot one past the last, since slots run
    // from 0 to columns × rows - 1. None of these calls may touch the dirty range.
    EXPECT_FALSE(sheet.rasteriseGlyph(0, FontFace::regular, 0, 0, 3));
    EXPECT_FALSE(sheet.rasteriseGlyph('A', FontFace::regular, 0, 0, -1));
    EXPECT_FALSE(sheet.rasteriseGlyph('A', FontFace::regular, 0, 0, plan.columns * plan.rows));
    EXPECT_EQ(sheet.dirtyRows(), (ProportionalGlyphSheet::DirtyRows{}));

    const int slot = plan.columns + 2; // second sheet row, third column
    ASSERT_TRUE(sheet.rasteriseGlyph('A', FontFace::regular, 0, 0, slot));
    EXPECT_EQ(sheet.dirtyRows(), (ProportionalGlyphSheet::DirtyRows{plan.slotHeight, plan.slotHeight}));
    // The three refused calls above are not counted.
    EXPECT_EQ(sheet.glyphsDrawn(), 1);
    // The bar starts after the padding and spans the advance.
    const auto pixels = sheet.pixels();
    // A slot's column is its number modulo the column count and its row is the quotient, so
    // columns + 2 lies at column 2 of row 1.
    const int x0 = 2 * plan.slotWidth;
    const int y = plan.slotHeight + 5;
    // With a padding of 1 and an advance of 5, the inked pixels are x 1 to 5 of the slot.
    for (int x = 0; x < plan.slotWidth; ++x)
        EXPECT_EQ(pixels[std::size_t(y) * sheet.sheetWidth() + x0 + x], x >= 1 && x < 6 ? 255 : 0) << x;
    // Ink bounds are relative to the slot's left edge and the right one is exclusive, hence 1 and
    // 6 for pixels 1 to 5.
    const OwnedInk ink = sheet.slotCache().ownedInkForSlot(slot, 0);
    EXPECT_EQ(ink.exactLeft, 1);
    EXPECT_EQ(ink.exactRight, 6);

    // A later slot in a lower row widens the range to cover both.
    ASSERT_TRUE(sheet.rasteriseGlyph('B', FontFace::regular, 0, 0, 3 * plan.columns));
    // The range is contiguous: slot rows 1 and 3 were drawn, and the untouched row 2 between them
    // is included, which makes three slot heights.
    EXPECT_EQ(sheet.dirtyRows(), (ProportionalGlyphSheet::DirtyRows{plan.slotHeight, 3 * plan.slotHeight}));
    sheet.didUpload();
    EXPECT_EQ(sheet.dirtyRows(), (ProportionalGlyphSheet::DirtyRows{}));

    // A space inks nothing and leaves an empty ink record.
    ASSERT_TRUE(sheet.rasteriseGlyph(' ', FontFace::regular, 0, 0, 0));
    EXPECT_EQ(sheet.slotCache().ownedInkForSlot(0, 0), OwnedInk{});
    // The slot's row is marked dirty even though the space left no ink.
    EXPECT_EQ(sheet.dirtyRows(), (ProportionalGlyphSheet::DirtyRows{0, plan.slotHeight}));
}

TEST(ProportionalGlyphSheetTest, SizedGlyphsNeedAWholeScaleOrDoubleWidth)
{
    FakeProportionalRasterizer face;
    face.advance = 3;
    ProportionalGlyphSheet sheet(8, 16, 0, 0, &face, 2048);
    const Plan& plan = sheet.plan();
    // The refusals are a tile with neither a larger scale nor double width, a scale of 2 with a
    // 1/2 fraction, tile row 2 of a scale that has only rows 0 and 1, and a scale of 0.
    EXPECT_FALSE(sheet.rasteriseSizedGlyph('A', FontFace::regular, 0, 0, SizedTile::make(1, 0, 0, 0), 0));
    EXPECT_FALSE(sheet.rasteriseSizedGlyph('A', FontFace::regular, 0, 0, SizedTile::make(2, 0, 0, 0, 1, 2), 0));
    EXPECT_FALSE(sheet.rasteriseSizedGlyph('A', FontFace::regular, 0, 0, SizedTile::make(2, 2, 0, 0), 0));
    EXPECT_FALSE(sheet.rasteriseSizedGlyph('A', FontFace::regular, 0, 0, SizedTile::make(0, 0, 0, 0), 0));
    // The refusals happen before the face is asked to draw anything.
    EXPECT_EQ(face.drawings, 0);

    // Double width at scale 1: the bar is twice as wide.
    ASSERT_TRUE(sheet.rasteriseSizedGlyph('A', FontFace::regular, 0, 0, SizedTile::make(1, 0, 0, 2), 0));
    // The scale 2 tile drawn further down is read through this same view, so pixels() has to
    // expose the sheet's live buffer rather than a snapshot.
    const auto pixels = sheet.pixels();
    for (int x = 0; x < plan.slotWidth; ++x)
        EXPECT_EQ(pixels[std::size_t(5) * sheet.sheetWidth() + x], x < 6 ? 255 : 0) << x;
    // Scale 2: the tile row's slot height of the doubled image; row 0 holds the blank top row.
    ASSERT_TRUE(sheet.rasteriseSizedGlyph('A', FontFace::regular, 0, 0, SizedTile::make(2, 0, 0, 0), 1));
    EXPECT_EQ(pixels[std::size_t(0) * sheet.sheetWidth() + plan.slotWidth], 0);
    // Slot 1 starts at x slotWidth. The advance of 3 doubles to 6 pixels, so pixel 5 is the last
    // one inked and pixel 6 is blank.
    EXPECT_EQ(pixels[std::size_t(1) * sheet.sheetWidth() + plan.slotWidth + 5], 255);
    EXPECT_EQ(pixels[std::size_t(1) * sheet.sheetWidth() + plan.slotWidth + 6], 0);
}

// The centroid column of a slot's ink in the sheet.
double inkCentroid(const ProportionalGlyphSheet& sheet, int slot)
{
    const Plan& plan = sheet.plan();
    const int x0 = (slot % plan.columns) * plan.slotWidth;
    const int y0 = (slot / plan.columns) * plan.slotHeight;
    // Columns are weighted by their coverage, so equal ink in columns 1 and 2 gives 1.5. That
    // makes shifts of less than a pixel measurable.
    double sum = 0, weighted = 0;
    for (int y = 0; y < plan.slotHeight; ++y)
        for (int x = 0; x < plan.slotWidth; ++x) {
            const double v = sheet.pixels()[std::size_t(y0 + y) * sheet.sheetWidth() + x0 + x];
            sum += v;
            weighted += v * x;
        }
    // A blank slot gives -1, which no inked slot can produce because columns start at 0.
    return sum > 0 ? weighted / sum : -1;
}

TEST(ProportionalGlyphSheetTest, PhasesMoveTheBitmapFaceByEighthsOfAPixel)
{
    UnifontRasterizer rasterizer(1, 0, 0);
    const CellMetrics cell = rasterizer.cellMetrics();
    ProportionalGlyphSheet sheet(int(cell.cellWidth), int(cell.cellHeight), 1, 0, &rasterizer, 2048);
    ASSERT_TRUE(sheet.usable());
    ASSERT_TRUE(sheet.rasteriseGlyph('A', FontFace::regular, 0, 0, 0));
    // The phase counts eighths of a pixel, so 4 asks for a shift of half a pixel. The next call
    // passes 12, whose low three bits are 4 again, and must therefore give the same centroid.
    ASSERT_TRUE(sheet.rasteriseGlyph('A', FontFace::regular, 0, 4, 1));
    ASSERT_TRUE(sheet.rasteriseGlyph('A', FontFace::regular, 0, 8 + 4, 2)); // only the low 3 bits count
    EXPECT_NEAR(inkCentroid(sheet, 1) - inkCentroid(sheet, 0), 0.5, 0.15);
    EXPECT_DOUBLE_EQ(inkCentroid(sheet, 2), inkCentroid(sheet, 1));
    // 0x110000 is the first value beyond the Unicode range.
    EXPECT_FALSE(sheet.rasteriseGlyph(0x110000, FontFace::regular, 0, 0, 3));
}

TEST(ProportionalGlyphSheetTest, RunsAreShapedAndMeasuredOnlyWithAProportionalFace)
{
    FakeProportionalRasterizer face;
    const std::vector<std::uint32_t> text{'a', 'b', 'c'};
    std::vector<ProportionalShapedGlyph> glyphs(6);
    ProportionalGlyphSheet sheet(8, 16, 0, 0, &face, 2048);
    EXPECT_EQ(sheet.shapeRun(text, FontFace::regular, glyphs), 3);
    // An empty text and an empty output buffer both give 0 glyphs rather than an error.
    EXPECT_EQ(sheet.shapeRun({}, FontFace::regular, glyphs), 0);
    EXPECT_EQ(sheet.shapeRun(text, FontFace::regular, {}), 0);

    // 30 pixels of text: 4 cells of 8, 3 of 10, 1 of 40.
    const struct {
        float cellWidth;
        int cells;
    } measures[] = {{8, 4}, {10, 3}, {40, 1}, {0, 0}, {-1, 0}};
    // A partly filled cell counts as a whole one: 30 / 8 = 3.75 becomes 4. A cell width of zero or
    // less gives 0 instead of a division.
    for (const auto& m : measures)
        EXPECT_EQ(proportionalRunCellsInFace(&face, text, m.cellWidth), m.cells) << m.cellWidth;
    EXPECT_EQ(proportionalRunCellsInFace(&face, {}, 8), 0);

    LigatureSheet strips(8, 16, 0, 0, &face);
    EXPECT_TRUE(strips.hasProportionalFace());
    EXPECT_EQ(strips.shapeProportionalRun(text, FontFace::regular, glyphs), 3);
    // The cluster is an index into the text, so the third glyph points back at 'c'.
    EXPECT_EQ(glyphs[2].cluster, 2);
    EXPECT_EQ(strips.proportionalRunCells(text, 8), 4);

    Testing::LigatureRasterizer ligatures; // shapes ligatures, has no proportional face
    LigatureSheet plain(8, 16, 0, 0, &ligatures);
    EXPECT_FALSE(plain.hasProportionalFace());
    EXPECT_EQ(plain.shapeProportionalRun(text, FontFace::regular, glyphs), 0);
    EXPECT_EQ(plain.proportionalRunCells(text, 8), 0);
    LigatureSheet none(8, 16, 0, 0, nullptr);
    EXPECT_FALSE(none.hasProportionalFace());
    EXPECT_EQ(none.proportionalRunCells(text, 8), 0);
}

} // namespace
} // namespace Halcyrune::Rendering
