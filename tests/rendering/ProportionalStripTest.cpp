/*
 * Checks how a proportional run is cut into strips, from layout to finished pixels.
 * shapeProportionalStrip shapes the run and computes one strip's window,
 * resolveProportionalStripSlot finds or takes its cache slot, and rasteriseProportionalStrip draws
 * the shaped glyphs into a mask. The glyphs and layout passed on must come from the same request.
 * The first tests call these steps directly with a fake face whose letters are solid bars ten
 * pixels wide, and the later ones go through LigatureSheet, which joins them and reuses shapings
 * and slots.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "rendering/FakeProportionalRasterizer.h"
#include "rendering/LigatureSheet.h"
#include "rendering/ProportionalStrips.h"
#include "rendering/UnifontRasterizer.h"

namespace Halcyrune::Rendering {
namespace {

using Testing::FakeProportionalRasterizer;

// char32_t and std::uint32_t are distinct types, so a literal has to be copied before it can be
// passed as code points.
std::vector<std::uint32_t> codePointsOf(const std::u32string& text) { return {text.begin(), text.end()}; }

// A box of 5 × 8 = 40 pixels with padding 2 on each side and a pen fraction of 0.25. A slot 20
// wide less a margin of 1 on both sides leaves strips of 18.
ProportionalStripRequest smallRequest(std::uint8_t alignment, int strip)
{
    ProportionalStripRequest request;
    request.cells = 5;
    request.alignment = alignment;
    request.penOrigin = 0.25f;
    request.cellWidth = 8;
    request.paddingX = 2;
    request.slotWidth = 20;
    request.slotHeight = 16;
    request.stripIndex = strip;
    return request;
}

TEST(ProportionalStripTest, StripsCutTheLaidOutRunIntoSlotWideWindows)
{
    // "abc" is 30 pixels in a box of 5 cells of 8; strips are 18 pixels wide inside a margin of 1.
    FakeProportionalRasterizer face;
    const auto text = codePointsOf(U"abc");
    const struct {
        std::uint8_t alignment;
        int strip;
        // In strip 0 the text starts at 3.25, which is margin 1 + padding 2 + pen 0.25. Strip 1
        // sees the same run 18 pixels further left, at -14.75. The total width is ceil(2.25 + 30)
        // + 2 = 35, so strip 1 keeps 17 columns, and strips 2 and -1 fall outside and get an empty
        // window.
        ProportionalStripLayout layout;
    } cases[] = {
        {0, 0, {3.25, 1.25, 45.25, 18, -2, 0.25, 1, 2, 35, 3}},
        {0, 1, {-14.75, -16.75, 27.25, 17, 16, 0.25, 1, 2, 35, 3}},
        {0, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 3}},
        {0, -1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 3}},
        {1, 0, {3.25, -8.75, 35.25, 18, 8, 0.25, 1, 2, 35, 3}},
        {2, 0, {3.25, -3.75, 40.25, 18, 3, 0.25, 1, 2, 35, 3}},
    };
    // The box has 40 - 30 = 10 spare pixels. Alignment 1 moves the strip right by all ten, from -2
    // to 8, and alignment 2 by half, to 3. The text keeps its place in the slot, so the two clip
    // edges move left by the same amount.
    std::vector<ProportionalShapedGlyph> glyphs;
    for (const auto& c : cases) {
        EXPECT_EQ(shapeProportionalStrip(face, text, smallRequest(c.alignment, c.strip), glyphs), c.layout)
            << int(c.alignment) << " " << c.strip;
        // The glyphs are filled in even when the strip index lies outside the run.
        ASSERT_EQ(glyphs.size(), 3u);
        // Layout turns advances into positions: the second glyph stands at 10, the width of the
        // first, and its own advance is cleared so that it is not added again.
        EXPECT_EQ(glyphs[1].xOffset, 10);
        EXPECT_EQ(glyphs[1].advance, 0);
    }

    // No text, no cells or a cell width of zero each give a default layout, in which even the
    // trailing 3 of the cases above is absent.
    ProportionalStripRequest bad = smallRequest(0, 0);
    EXPECT_EQ(shapeProportionalStrip(face, {}, bad, glyphs), ProportionalStripLayout{});
    bad.cells = 0;
    EXPECT_EQ(shapeProportionalStrip(face, text, bad, glyphs), ProportionalStripLayout{});
    bad = smallRequest(0, 0);
    bad.cellWidth = 0;
    EXPECT_EQ(shapeProportionalStrip(face, text, bad, glyphs), ProportionalStripLayout{});

    // Double width at scale 2 spreads the glyphs four times as far.
    ProportionalStripRequest wide = smallRequest(0, 0);
    wide.widthFactor = 2;
    wide.scale = 2;
    const ProportionalStripLayout layout = shapeProportionalStrip(face, text, wide, glyphs);
    EXPECT_EQ(glyphs[1].xOffset, 40);
    EXPECT_EQ(layout.totalWidth, 125); // ceil(2.25 + 120) + 2
    EXPECT_EQ(layout.stripCount, 7);

    EXPECT_EQ(smallRequest(0, 0), smallRequest(0, 0));
    ProportionalStripRequest other = smallRequest(0, 0);
    other.penOrigin = 0.5f;
    EXPECT_NE(other, smallRequest(0, 0));
}

// The columns of one mask row that hold ink, as [first, end); {0, 0} for none.
std::pair<int, int> inkedColumns(const std::vector<std::uint8_t>& mask, int width, int row)
{
    // Tracks the first and the last inked column alone, so a gap between them goes unnoticed: ink
    // in columns 3 and 7 gives [3, 8).
    int first = -1, end = 0;
    for (int x = 0; x < width; ++x)
        if (mask[std::size_t(row) * width + x] != 0) {
            if (first < 0)
                first = x;
            end = x + 1;
        }
    return first < 0 ? std::pair {0, 0} : std::pair {first, end};
}

TEST(ProportionalStripTest, DrawingEnlargesSizedRunsAndCutsTextOverflowingItsBox)
{
    FakeProportionalRasterizer face;
    std::vector<ProportionalShapedGlyph> glyphs;
    ProportionalStripRequest sized;
    sized.cells = 4;
    sized.cellWidth = 8;
    sized.slotWidth = 100;
    sized.slotHeight = 16;
    sized.widthFactor = 2;
    sized.scale = 2;
    std::vector<std::uint8_t> mask(100 * 16);
    // At scale 2 the image is two slots high and the tile row picks the upper or lower one. Ink in
    // row 0 of the second tile shows that the drawing carries on across the seam.
    for (const std::uint8_t row : {0, 1}) {
        sized.tileRow = row;
        const ProportionalStripLayout layout = shapeProportionalStrip(face, codePointsOf(U"ab"), sized, glyphs);
        ASSERT_EQ(layout.stripCount, 1);
        ASSERT_TRUE(rasteriseProportionalStrip(face, glyphs, sized, layout, mask));
        // Two bars of 4 × 10 pixels after the margin; the enlarged image's top row is blank.
        EXPECT_EQ(inkedColumns(mask, 100, 0), row == 0 ? std::pair(0, 0) : std::pair(1, 81));
        EXPECT_EQ(inkedColumns(mask, 100, 1), std::pair(1, 81));
    }
    // Scale 2 has tile rows 0 and 1, so drawing row 2 must be refused.
    sized.tileRow = 2;
    const ProportionalStripLayout beyond = shapeProportionalStrip(face, codePointsOf(U"ab"), sized, glyphs);
    EXPECT_FALSE(rasteriseProportionalStrip(face, glyphs, sized, beyond, mask));

    // 30 pixels of text in one cell of 8: the drawing stops at the box's right edge.
    ProportionalStripRequest narrow = smallRequest(0, 0);
    narrow.cells = 1;
    narrow.penOrigin = 0;
    const ProportionalStripLayout layout = shapeProportionalStrip(face, codePointsOf(U"abc"), narrow, glyphs);
    // The width follows the box and not the text: 2 + 8 + 2 = 12. The clip is margin 1 + padding 2
    // + 8 = 11, so of the 30 pixels of text those in columns 3 to 10 remain.
    EXPECT_EQ(layout.totalWidth, 12);
    EXPECT_EQ(layout.rightClip, 11);
    std::vector<std::uint8_t> small(20 * 16);
    ASSERT_TRUE(rasteriseProportionalStrip(face, glyphs, narrow, layout, small));
    EXPECT_EQ(inkedColumns(small, 20, 5), std::pair(3, 11));
    // The mask needs 20 × 16 = 320 bytes. A shorter one is refused, as is an empty list of glyphs.
    EXPECT_FALSE(rasteriseProportionalStrip(face, glyphs, narrow, layout, std::span(small).first(100)));
    EXPECT_FALSE(rasteriseProportionalStrip(face, {}, narrow, layout, small));
}

TEST(ProportionalStripTest, SlotsAreKeyedByTextFractionAndStrip)
{
    FakeProportionalRasterizer face;
    GlyphSlotCache cache(64, 128, 8);
    const auto text = codePointsOf(U"abc");
    std::vector<ProportionalShapedGlyph> glyphs;
    std::vector<std::uint32_t> words;
    const ProportionalStripRequest request = smallRequest(0, 0);
    const ProportionalStripLayout layout = shapeProportionalStrip(face, text, request, glyphs);
    const ProportionalStripSlot first = resolveProportionalStripSlot(cache, text, request, layout, 0, words);
    ASSERT_GE(first.slot, 0);
    // Fresh tells the caller that the slot was newly taken and still has to be drawn. The same
    // request further down returns the slot with the flag cleared.
    EXPECT_TRUE(first.fresh);
    // The two top bits of the key's lower half are set for a strip.
    EXPECT_EQ(first.key & 0xC0000000u, 0xC0000000u);
    // The pen fraction is held in steps of 1/65536 from bit 40 upwards: 0.25 × 65536 = 16384 =
    // 0x4000.
    EXPECT_EQ(first.key >> 40, 0x4000u); // the fraction 0.25
    // The words are the three code points followed by nine that describe the strip. The tag comes
    // straight after the text and marks where it ends.
    EXPECT_EQ(words.size(), 3u + 9u);
    EXPECT_EQ(words[3], proportionalStripTag);
    // The key is the hash of all the words, however it was reached.
    EXPECT_EQ(std::uint32_t(first.key), std::uint32_t(slotWordsHash(words) << 4) | 0xC0000000u);
    // The hash can be continued from that of the text, so a caller that has already hashed the run
    // may pass it in and must arrive at the same key.
    EXPECT_EQ(resolveProportionalStripSlot(cache, text, request, layout, 0, words, slotWordsHash(text)).key, first.key);

    const ProportionalStripSlot again = resolveProportionalStripSlot(cache, text, request, layout, 0, words);
    EXPECT_EQ(again.slot, first.slot);
    EXPECT_FALSE(again.fresh);
    // The weight's bits 8-10 and the bold bit of the face reach the key.
    ProportionalStripRequest bold = request;
    bold.face = FontFace::bold;
    // The style 0x300 has bits 8 and 9 set, which arrive as the value 3 in key bits 32 to 34.
    const ProportionalStripSlot heavy = resolveProportionalStripSlot(cache, text, bold, layout, 0x300, words);
    EXPECT_EQ((heavy.key >> 32) & 7u, 3u);
    EXPECT_EQ(heavy.key & 1u, 1u);
    EXPECT_NE(heavy.slot, first.slot);

    // The layout has two strips, so index 2 is outside. That and an empty text are answered with
    // slot -1.
    ProportionalStripRequest outside = request;
    outside.stripIndex = 2;
    EXPECT_EQ(resolveProportionalStripSlot(cache, text, outside, layout, 0, words).slot, -1);
    EXPECT_EQ(resolveProportionalStripSlot(cache, {}, request, layout, 0, words).slot, -1);
}

// The fake counts its shapings and drawings, which shows what the sheet reuses: one shaping serves
// the strips of a run, and a strip already in a slot is not drawn again.
TEST(ProportionalStripTest, TheSheetDrawsEachStripOnceFromOneShaping)
{
    FakeProportionalRasterizer face;
    LigatureSheet sheet(8, 16, 0, 0, &face);
    ASSERT_TRUE(sheet.hasProportionalFace());
    const auto text = codePointsOf(std::u32string(30, U'a')); // 300 pixels: two strips of 255
    const SizedTile plain = SizedTile::make(1, 0, 0, 0);
    auto strip = [&](float pen, int index) {
        return sheet.proportionalStrip(text, 38, 0, pen, 8, FontFace::regular, 0, index, plain);
    };

    const ProportionalStrip empty;
    // Index 3 is past the two strips of the run. The answer equals a default strip, which still
    // reports one strip and a scale of 1, so callers have to look at the slot's validity.
    EXPECT_EQ(strip(0, 3), empty);
    EXPECT_EQ(empty.stripCount, 1);
    EXPECT_EQ(empty.horizontalScale, 1);
    // The rejected request may have shaped the run, so the counter starts afresh. The strips below
    // use another pen position and cannot profit from that shaping.
    face.shapings = 0;

    const ProportionalStrip zero = strip(0.25f, 0);
    const ProportionalStrip one = strip(0.25f, 1);
    EXPECT_EQ(face.shapings, 1);
    EXPECT_EQ(face.drawings, 2);
    ASSERT_TRUE(zero.slot.valid && one.slot.valid);
    EXPECT_EQ(zero.stripCount, 2);
    EXPECT_EQ(zero.stripX, 0);
    EXPECT_EQ(zero.stripWidth, 255);
    EXPECT_EQ(one.stripX, 255);
    EXPECT_EQ(one.stripWidth, 46); // ceil(300.25) - 255
    EXPECT_EQ(zero.slot.rect.x1 - zero.slot.rect.x0, 255);
    EXPECT_NE(zero.slot.rect, one.slot.rect);

    // The same strip again is a hit; another pen fraction is another slot.
    EXPECT_EQ(strip(0.25f, 0), zero);
    EXPECT_EQ(face.drawings, 2);
    const ProportionalStrip half = strip(0.5f, 0);
    EXPECT_EQ(face.drawings, 3);
    EXPECT_NE(half.slot.rect, zero.slot.rect);

    // Strip 1's pixels are strip 0's run seen 255 pixels further right: its first column is the
    // run's column 255 + 1 (the margin), inside the 26th "a".
    const auto pixels = sheet.pixels();
    const int width = sheet.sheetWidth();
    const int y = 8;
    const auto at = [&](const ProportionalStrip& s, int k) {
        return pixels[std::size_t(s.slot.rect.y0 + y) * width + std::size_t(s.slot.rect.x0) + k];
    };
    // Of the 300 text columns, 255 belong to strip 0 and 45 remain. The 46th exists because the
    // pen fraction rounds the width up to 301, and it stays blank.
    for (int k = 0; k < 46; ++k)
        EXPECT_EQ(at(one, k), k < 45 ? 255 : 0) << k;
    EXPECT_EQ(at(zero, 0), 255);

    // A strip whose drawing fails keeps no slot.
    face.drawingFails = true;
    EXPECT_EQ(strip(0.75f, 0), empty);
    face.drawingFails = false;
    const int before = face.drawings;
    EXPECT_TRUE(strip(0.75f, 0).slot.valid);
    EXPECT_EQ(face.drawings, before + 1);
    EXPECT_EQ(std::count_if(sheet.slotCache().hashKeys().begin(), sheet.slotCache().hashKeys().end(),
                  [](std::uint64_t key) { return key != GlyphSlotCache::emptyKey; }),
        4); // 0.25 × 2 strips, 0.5 and 0.75

    // A sized tile reports its scales and the tile row's vertical origin.
    const ProportionalStrip sized = sheet.proportionalStrip(
        codePointsOf(U"ab"), 4, 0, 0, 8, FontFace::regular, 0, 0, SizedTile::make(2, 1, 0, 2));
    // Width 2 times scale 2 stretches the run fourfold across but twofold down. Tile row 1 starts
    // one slot height, 16 pixels, below the top of the enlarged image.
    EXPECT_EQ(sized.horizontalScale, 4);
    EXPECT_EQ(sized.scale, 2);
    EXPECT_EQ(sized.verticalOrigin, 16);
}

// Cutting must leave no trace. The strips are fetched one at a time, set side by side in an empty
// image and compared byte for byte with the same run drawn into a single slot.
TEST(ProportionalStripTest, BitmapFaceStripsSideBySideEqualTheWholeRun)
{
    UnifontRasterizer rasterizer(1, 0, 0);
    const CellMetrics cell = rasterizer.cellMetrics();
    const int padding = 1;
    LigatureSheet sheet(int(cell.cellWidth), int(cell.cellHeight), padding, 0, &rasterizer);
    ASSERT_TRUE(sheet.hasProportionalFace());
    const auto text = codePointsOf(U"The quick brown fox jumps over the lazy dog; WAVY Tiffany's café, 0123456789!");
    // The sheet itself says how many cells the text needs, so the box suits the run at this cell
    // width.
    const int cells = sheet.proportionalRunCells(text, cell.cellWidth);
    const float pen = 3.375f;
    const ProportionalStrip first
        = sheet.proportionalStrip(text, cells, 0, pen, cell.cellWidth, FontFace::regular, 0, 0, SizedTile::make(1, 0, 0, 0));
    // With a single strip there would be no seam to test.
    ASSERT_GE(first.stripCount, 2);

    // The whole run drawn at once, into one slot wide enough for all of it.
    ProportionalStripRequest whole;
    // This request has to repeat the sheet's own cell width, padding, pen and slot height. A
    // difference in one of them would shift or clip the text and make the comparison fail for a
    // reason unrelated to the cutting.
    whole.cells = cells;
    whole.penOrigin = pen;
    whole.cellWidth = cell.cellWidth;
    whole.paddingX = float(padding);
    whole.slotWidth = 4096;
    whole.slotHeight = sheet.decision().slotHeight;
    std::vector<ProportionalShapedGlyph> glyphs;
    const ProportionalStripLayout layout = shapeProportionalStrip(rasterizer, text, whole, glyphs);
    ASSERT_EQ(layout.stripCount, 1);
    std::vector<std::uint8_t> expected(std::size_t(whole.slotWidth) * whole.slotHeight);
    ASSERT_TRUE(rasteriseProportionalStrip(rasterizer, glyphs, whole, layout, expected));
    const int total = int(layout.totalWidth);
    // Rounds up: a total of 600 with strips of 255 gives (600 + 254) / 255 = 3. It relies on the
    // first strip having full width, which the check for two strips above ensures.
    EXPECT_EQ(first.stripCount, (total + int(first.stripWidth) - 1) / int(first.stripWidth));

    std::vector<std::uint8_t> pieces(std::size_t(whole.slotWidth) * whole.slotHeight, 0);
    std::vector<int> covered(std::size_t(total), 0);
    for (int g = 0; g < first.stripCount; ++g) {
        const ProportionalStrip strip = sheet.proportionalStrip(
            text, cells, 0, pen, cell.cellWidth, FontFace::regular, 0, g, SizedTile::make(1, 0, 0, 0));
        ASSERT_TRUE(strip.slot.valid) << g;
        // Strip positions are relative to the box and the first one need not be 0, so offsets are
        // taken from the first strip.
        const int offset = int(strip.stripX - first.stripX);
        for (int k = 0; k < int(strip.stripWidth); ++k) {
            // Each column should end at exactly 1: a 0 would be a gap between strips and a 2 an
            // overlap.
            ++covered[std::size_t(offset + k)];
            // The strip's rectangle leaves out the slot margin, while the wide image still has it,
            // hence the extra 1 in the target column.
            for (int y = 0; y < whole.slotHeight; ++y)
                pieces[std::size_t(y) * whole.slotWidth + 1 + offset + k] = sheet.pixels()
                    [std::size_t(strip.slot.rect.y0 + y) * sheet.sheetWidth() + std::size_t(strip.slot.rect.x0) + k];
        }
    }
    EXPECT_EQ(std::count(covered.begin(), covered.end(), 1), total); // no column missing or doubled
    // Columns that no strip wrote are still zero, so this also proves that the whole drawing puts
    // no ink in its margins or past the total width.
    EXPECT_EQ(pieces, expected);
    // Two blank images would be equal as well, so some ink has to be present for the comparison to
    // mean anything.
    EXPECT_NE(std::count(expected.begin(), expected.end(), 0), std::ptrdiff_t(expected.size()));
}

} // namespace
} // namespace Halcyrune::Rendering
