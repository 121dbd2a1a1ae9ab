/*
 * Checks how rows of cells become ligature runs drawn into slots of one shared sheet of pixels.
 * shapeRow cuts a row into runs, has the font shape and draw them, and reports to each cell its
 * run, slot, clips and ink; a cellCount of 0 means the cell is drawn by itself. The font is a test
 * double that records shaped texts and counts drawings, which tells cached results from new work.
 * endFrame separates frames and so decides when slots in use may be taken again. The last test
 * covers the step before, distilling terminal cells into shapeRow's input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rendering/LigatureRasterizer.h"
#include "rendering/LigatureSheet.h"

namespace Halcyrune::Rendering {
namespace {

using Testing::LigatureRasterizer;
using Span = std::pair<int, int>; // first column, cell count
using Spans = std::vector<Span>;
using Text = std::vector<std::uint32_t>;

constexpr float cellWidth = float(LigatureRasterizer::cellWidth);
constexpr int cellHeight = LigatureRasterizer::cellHeight;
constexpr std::uint32_t boldStyle = LigatureStyle::bold;

Text textOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

// One cell per character; "$" stands for a cell that takes no part in shaping. A style string of the same
// length marks bold cells with "b".
std::vector<LigatureCell> rowOf(std::string_view text, std::string_view styles = {})
{
    std::vector<LigatureCell> cells;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool bold = i < styles.size() && styles[i] == 'b';
        // Code point 0 is what bars a cell from shaping; the third field, luminance, stays 0 in
        // these rows.
        cells.push_back({text[i] == '$' ? 0u : std::uint32_t(text[i]), bold ? boldStyle : 0u, 0});
    }
    return cells;
}

std::vector<LigatureRun> shape(LigatureSheet& sheet, const std::vector<LigatureCell>& cells)
{
    std::vector<LigatureRun> runs(cells.size());
    sheet.shapeRow(cells, cellWidth, runs);
    return runs;
}

// The runs as their cells report them; every cell of a run must agree.
Spans runsIn(const std::vector<LigatureRun>& entries)
{
    Spans runs;
    for (std::size_t column = 0; column < entries.size(); ++column) {
        const LigatureRun& entry = entries[column];
        if (entry.cellCount == 0)
            continue;
        // Neighbouring columns with the same firstColumn are one run; adjacent runs such as {0,
        // 16} and {16, 4} are told apart by it alone.
        if (runs.empty() || runs.back().first != entry.firstColumn)
            runs.push_back({entry.firstColumn, int(entry.cellCount)});
        EXPECT_GE(int(column), entry.firstColumn);
        EXPECT_LT(int(column), entry.firstColumn + int(entry.cellCount));
    }
    return runs;
}

// The sheet pixel at (x, y) of a slot's rectangle.
std::uint8_t slotPixel(const LigatureSheet& sheet, const LigatureSlotRect& slot, int x, int y)
{
    const std::size_t row = std::size_t(slot.rect.y0) + std::size_t(y);
    return sheet.pixels()[row * std::size_t(sheet.sheetWidth()) + std::size_t(slot.rect.x0) + std::size_t(x)];
}

TEST(LigatureSheetTest, SheetsAreSizedWithinTheBudgetAndNeverBeyond4096Pixels)
{
    struct Case {
        const char* label;
        int cellWidth, cellHeight, padX, padY;
        bool substitutes;
        std::int32_t overhang;
        LigatureSheet::SheetDecision expected;
    };
    // A slot is 32 cells wide plus padding on both sides and one pixel: 32 * 8 + 2 * 3 + 1 = 263
    // in the padded case. Its height adds twice the sum of padY and overhang, 16 + 2 * (2 + 1) =
    // 22, and the last field is that sum negated. For the 8x16 substituting font the side limit
    // decides: 15 columns of 257 make 3855, and 256 rows of 16 make 4096.
    const Case cases[] = {
        {"8x16 plain", 8, 16, 0, 0, false, 0, {false, 14, 219, 3066, 257, 16, true, 0}},
        // More slots are wanted than 4096 rows of pixels hold.
        {"8x16 substituting", 8, 16, 0, 0, true, 0, {true, 15, 256, 3840, 257, 16, true, 0}},
        {"padded, with a strip overhang", 8, 16, 3, 2, false, 1, {false, 14, 156, 2184, 263, 22, true, -3}},
        {"one slot over the budget", 120, 4000, 0, 0, false, 0, {false, 0, 0, 0, 3841, 4000, false, 0}},
        {"a slot wider than a sheet", 128, 16, 0, 0, false, 0, {false, 0, 0, 0, 4097, 16, false, 0}},
        {"no cell", 0, 16, 0, 2, false, 0, {false, 0, 0, 0, 0, 0, false, -2}},
        {"a large cell", 40, 80, 4, 4, true, 0, {true, 3, 46, 138, 1289, 88, true, -4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LigatureRasterizer font;
        font.substitutesEverywhere = c.substitutes;
        font.overhang = c.overhang;
        const auto decision = LigatureSheet::decideSheet(c.cellWidth, c.cellHeight, c.padX, c.padY, &font);
        EXPECT_EQ(decision, c.expected);
        if (decision.usable) {
            EXPECT_LE(decision.columns * decision.slotWidth, LigatureSheet::largestSide);
            EXPECT_LE(decision.rows * decision.slotHeight, LigatureSheet::largestSide);
            EXPECT_EQ(decision.slotCount, decision.columns * decision.rows);
        }
    }

    // Only a rasterizer that shapes ligatures or has a proportional face gets a sheet.
    LigatureRasterizer plain;
    // With neither ligatures nor a proportional face the decision is the default one, the same as
    // without a font. A proportional face alone is enough for a sheet.
    plain.shapes = false;
    EXPECT_EQ(LigatureSheet::decideSheet(8, 16, 0, 0, &plain), LigatureSheet::SheetDecision {});
    EXPECT_EQ(LigatureSheet::decideSheet(8, 16, 0, 0, nullptr), LigatureSheet::SheetDecision {});
    plain.proportionalFace = true;
    EXPECT_TRUE(LigatureSheet::decideSheet(8, 16, 0, 0, &plain).usable);

    LigatureSheet unusable(8, 16, 0, 0, nullptr);
    EXPECT_FALSE(unusable.usable());
    EXPECT_TRUE(unusable.pixels().empty());
    std::vector<LigatureRun> runs(4);
    // A leftover count must be cleared even by a sheet that cannot shape.
    runs[1].cellCount = 3;
    unusable.shapeRow(rowOf("a->b"), cellWidth, runs);
    EXPECT_TRUE(runsIn(runs).empty());
}

TEST(LigatureSheetTest, TheProbeFindsFontsThatSubstituteInPlainText)
{
    struct Case {
        const char* label;
        bool shapes, substitutes, shapesNothing;
        std::uint32_t splitsAlone;
        bool expected;
    };
    // The double gives alternates only in runs of two or more, so a letter alone keeps its own
    // glyph and the difference shows. One letter without a single glyph of its own, here w, turns
    // the answer to false.
    const Case cases[] = {
        {"letters keep their glyphs", true, false, false, 0, false},
        {"letters get alternates", true, true, false, 0, true},
        {"no ligature shaping", false, true, false, 0, false},
        {"shaping gives nothing", true, true, true, 0, false},
        {"a letter alone gives two glyphs", true, true, false, 'w', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LigatureRasterizer font;
        font.shapes = c.shapes;
        font.substitutesEverywhere = c.substitutes;
        font.shapesNothing = c.shapesNothing;
        font.splitsAlone = c.splitsAlone;
        EXPECT_EQ(LigatureSheet::probeLigatureParticipation(&font), c.expected);
        EXPECT_EQ(LigatureSheet(8, 16, 0, 0, &font).participates(), c.expected);
    }
    EXPECT_FALSE(LigatureSheet::probeLigatureParticipation(nullptr));
}

TEST(LigatureSheetTest, RowsAreCutIntoRunsWithTheirContext)
{
    struct Case {
        const char* label;
        std::string_view row;
        std::string_view styles;
        bool substitutes;
        Spans runs;
        std::vector<std::string> texts; // as shaped, in order
        std::vector<std::uint32_t> weights;
    };
    // A run holds at most 16 cells and takes up to 8 on each side as context. In the first row,
    // cells 0 to 15 are shaped with the 4 that follow, and cells 16 to 19 with cells 8 to 15
    // before them. A blank stands in where a run touches the end of the row, but not next to a
    // cell that takes no part. In the second row the run ends after the space, which gives 12 and
    // 8 instead of 16 and 4.
    const Case cases[] = {
        {"twenty prone cells", "====================", "", false, {{0, 16}, {16, 4}},
            {" ====================", "============ "}, {0, 0}},
        {"a space as the twelfth", "=========== ========", "", false, {{0, 12}, {12, 8}},
            {" =========== ========", "======= ======== "}, {0, 0}},
        {"between cells that take no part", "$$a->b$$", "", false, {{2, 4}}, {"a->b"}, {0}},
        {"a whole row", "a->b", "", false, {{0, 4}}, {" a->b "}, {0}},
        // A long run breaks where a prone character meets a letter, and keeps its context.
        {"context on both sides", "aaaaaaaaaaaaaaaabbbbbbbb=>cccccccc", "", false, {{16, 10}},
            {"aaaaaaaabbbbbbbb=>cccccccc"}, {0}},
        {"no prone character", "$abcd$", "", false, {}, {}, {}},
        {"no prone character, substituting font", "$abcd$", "", true, {{1, 4}}, {"abcd"}, {0}},
        {"single cells", "$-$=$", "", false, {}, {}, {}},
        // Each style is a run of its own; only the bold one shapes to other glyphs.
        {"a style change", "a->b", "..bb", false, {{2, 2}}, {" a-", ">b "}, {0, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LigatureRasterizer font;
        font.substitutesEverywhere = c.substitutes;
        LigatureSheet sheet(8, cellHeight, 0, 0, &font);
        // Only the row's own texts are compared, so what was shaped while setting up the sheet is
        // dropped.
        font.runs.clear();
        font.weights.clear();
        EXPECT_EQ(runsIn(shape(sheet, rowOf(c.row, c.styles))), c.runs);
        std::vector<std::string> texts;
        // The double records texts of two or more code points, so letters shaped alone are not
        // listed.
        for (const Text& text : font.runs)
            texts.emplace_back(text.begin(), text.end());
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(font.weights, c.weights);
    }
}

TEST(LigatureSheetTest, ARunOfItsLettersOwnGlyphsIsDrawnCellByCell)
{
    LigatureRasterizer font;
    LigatureSheet sheet(8, cellHeight, 2, 0, &font);
    const auto cells = rowOf("$a+b$");
    // The font has no alternate for + and gives each letter the glyph it has alone, so a slot
    // image would add nothing.
    EXPECT_TRUE(runsIn(shape(sheet, cells)).empty());
    EXPECT_EQ(font.drawings, 0);
    EXPECT_TRUE(sheet.pixels().empty()) << "no run was drawn, yet the sheet took its memory";
    // The slot is kept, marked without ligature: the row costs no shaping when it comes again.
    const std::size_t shaped = font.runs.size();
    EXPECT_TRUE(runsIn(shape(sheet, cells)).empty());
    EXPECT_EQ(font.runs.size(), shaped);

    std::vector<LigatureRun> runs(3);
    for (LigatureRun& run : runs)
        run.cellCount = 5;
    declineLigatureShaping(nullptr, rowOf("a->"), 0, cellWidth, GlyphPass {}, runs);
    for (const LigatureRun& run : runs)
        EXPECT_EQ(run.cellCount, 0u);
}

TEST(LigatureSheetTest, EachCellOfARunGetsItsPieceOfTheSlot)
{
    LigatureRasterizer font;
    const int padX = 2;
    LigatureSheet sheet(8, cellHeight, padX, 0, &font);
    const float slotWidth = float(32 * 8 + 2 * padX + 1);

    // Context on both sides: the clips hide the neighbours drawn into the slot.
    const auto middle = shape(sheet, rowOf("aaaaaaaaaaaaaaaabbbbbbbb=>cccccccc"));
    ASSERT_EQ(runsIn(middle), (Spans {{16, 10}}));
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const LigatureRun& run = middle[std::size_t(16 + i)];
        EXPECT_TRUE(run.slot.valid);
        EXPECT_EQ(run.slot.rect.x1 - run.slot.rect.x0, slotWidth);
        EXPECT_EQ(run.slot.rect.y1 - run.slot.rect.y0, float(cellHeight));
        EXPECT_EQ(run.slotWidth, slotWidth);
        // Padding, ten cells and one pixel make 85. Clipping 2 at the left and 3 at the right
        // leaves the 80 pixels of the ten cells.
        EXPECT_EQ(run.drawnWidth, 2 * padX + 10 * cellWidth + 1);
        EXPECT_EQ(run.leftClip, float(padX));
        EXPECT_EQ(run.rightClip, 3.0f);
        // Each glyph sits on its own cell although the font advances 7 pixels a letter.
        const float left = float(padX + 8 * i + 1);
        EXPECT_TRUE(run.hasInk);
        // The bar is 6 pixels wide. For i = 3 it covers 27 to 33; advances of 7 would have started
        // it at 24.
        EXPECT_EQ(run.ink, (OwnedInk {left, left + 6, left, left + 6}));
        EXPECT_EQ(run.inkRows, (InkRows {true, 2, float(cellHeight - 2)}));
        // Left context drawn off the slot has no ink to check the glyphs by: no answers.
        EXPECT_FALSE(run.hasAnswer);
        EXPECT_EQ(run.answer, (ShapedCell {0, 0, 1}));
        // The run is eight b's, then = and >, which get alternates because they are shaped in a
        // longer text.
        const std::uint32_t glyph = i < 8 ? 'b' : LigatureRasterizer::alternate(i == 8 ? '=' : '>');
        EXPECT_EQ(slotPixel(sheet, run.slot, int(left), 2), LigatureRasterizer::barValue(glyph, 0));
        EXPECT_EQ(slotPixel(sheet, run.slot, int(left) - 1, 2), 0);
    }
    EXPECT_EQ(middle[16].slot, middle[25].slot);
    EXPECT_TRUE(sheet.dirty());

    // A run without context keeps its whole image and knows each cell's glyph.
    const auto alone = shape(sheet, rowOf("$a=>b$"));
    ASSERT_EQ(runsIn(alone), (Spans {{1, 4}}));
    const std::uint32_t glyphs[] = {'a', LigatureRasterizer::alternate('='), LigatureRasterizer::alternate('>'), 'b'};
    for (int i = 0; i < 4; ++i) {
        const LigatureRun& run = alone[std::size_t(1 + i)];
        EXPECT_EQ(run.leftClip, 0.0f);
        EXPECT_EQ(run.rightClip, 0.0f);
        EXPECT_EQ(run.drawnWidth, 2 * padX + 4 * cellWidth + 1);
        EXPECT_TRUE(run.hasAnswer);
        EXPECT_EQ(run.answer, (ShapedCell {glyphs[i], 0, 1}));
    }
    EXPECT_NE(alone[1].slot, middle[16].slot);

    // A ligature that swallows a glyph gives a run without per-cell answers; its ink belongs to the cell
    // its glyph starts in, and the swallowed cell owns none.
    const auto arrow = shape(sheet, rowOf("$a->b$"));
    ASSERT_EQ(runsIn(arrow), (Spans {{1, 4}}));
    EXPECT_FALSE(arrow[2].hasAnswer);
    const float arrowLeft = float(padX + 8 + 1);
    // The arrow starts in the run's second cell, at 2 + 8 + 1 = 11, and is 2 * 8 - 2 = 14 pixels
    // wide, so it reaches into the cell of >.
    EXPECT_EQ(arrow[2].ink, (OwnedInk {arrowLeft, arrowLeft + 14, arrowLeft, arrowLeft + 14}));
    EXPECT_TRUE(arrow[3].hasInk);
    // hasInk says that the ink was measured, not that there is some: the swallowed cell has it set
    // with an empty extent.
    EXPECT_EQ(arrow[3].ink, OwnedInk {});
}

TEST(LigatureSheetTest, BoldAndRegularRunsOfOneTextKeepTwoImagesAndTwoAnswers)
{
    LigatureRasterizer font;
    LigatureSheet sheet(8, cellHeight, 0, 0, &font);
    font.weights.clear();
    // Both runs have the same four letters; the second is bold, which reaches the font as weight
    // 7.
    const auto runs = shape(sheet, rowOf("$a=>b$a=>b$", "......bbbb."));
    ASSERT_EQ(runsIn(runs), (Spans {{1, 4}, {6, 4}}));
    EXPECT_EQ(font.weights, (std::vector<std::uint32_t> {0, 7}));
    EXPECT_NE(runs[1].slot, runs[6].slot);
    const std::uint32_t equals = LigatureRasterizer::alternate('=');
    EXPECT_EQ(slotPixel(sheet, runs[2].slot, 9, 2), LigatureRasterizer::barValue(equals, 0));
    // x = 9 is the first bar pixel of the second cell. The regular alternate of = gives 58 and the
    // bold one 128 more, 186, so a shared image would fail one of the two checks.
    EXPECT_EQ(slotPixel(sheet, runs[7].slot, 9, 2), LigatureRasterizer::barValue(equals, 7));

    for (std::uint32_t weight : {0u, 7u}) {
        Text key = textOf("a=>b");
        // The keys differ in the last word, the weight, so neither run finds the answers of the
        // other. An entry holds one answer for each of the four cells.
        key.insert(key.end(), {0, 4, weight});
        EXPECT_EQ(sheet.answerCache().lookup(key, 0).size(), 4u) << weight;
    }
}

TEST(LigatureSheetTest, WarmRowsCostNoShapingAcrossFrames)
{
    LigatureRasterizer font;
    LigatureSheet sheet(8, cellHeight, 0, 0, &font);
    const auto cells = rowOf("x = a->b; y == z; $$ p=>q");
    const auto first = shape(sheet, cells);
    ASSERT_EQ(runsIn(first).size(), 3u);
    // Taken after the first pass: from here on no longer text may be shaped and no slot drawn, in
    // later frames either.
    const std::size_t shaped = font.runs.size();
    const int drawings = font.drawings;
    for (int frame = 0; frame < 3; ++frame) {
        sheet.endFrame();
        const auto again = shape(sheet, cells);
        EXPECT_EQ(runsIn(again), runsIn(first));
        for (std::size_t i = 0; i < cells.size(); ++i) {
            EXPECT_EQ(again[i].slot, first[i].slot);
            EXPECT_EQ(again[i].hasAnswer, first[i].hasAnswer);
            EXPECT_EQ(again[i].answer, first[i].answer);
        }
    }
    EXPECT_EQ(font.runs.size(), shaped);
    EXPECT_EQ(font.drawings, drawings);
}

TEST(LigatureSheetTest, RunsThatCannotBeDrawnFallBackToCells)
{
    LigatureRasterizer font;
    LigatureSheet sheet(8, cellHeight, 0, 0, &font);
    const auto cells = rowOf("$a=>b$");

    // Nothing drawn: the slot is given back, and the run is tried again next time.
    font.drawingFails = true;
    EXPECT_TRUE(runsIn(shape(sheet, cells)).empty());
    font.drawingFails = false;
    EXPECT_EQ(runsIn(shape(sheet, cells)), (Spans {{1, 4}}));

    // Drawn without measuring: the image is used, but there is no owned ink and no answer.
    font.measuredFails = true;
    // A new text is needed, since a=>b now has a slot with a measured image.
    const auto unmeasured = shape(sheet, rowOf("$c=>d$"));
    ASSERT_EQ(runsIn(unmeasured), (Spans {{1, 4}}));
    EXPECT_FALSE(unmeasured[2].hasInk);
    EXPECT_EQ(unmeasured[2].ink, OwnedInk {});
    EXPECT_FALSE(unmeasured[2].hasAnswer);
    // The rows with ink are known all the same; only the ink of the single cells depends on
    // measuring.
    EXPECT_TRUE(unmeasured[2].inkRows.valid);

    font.shapesNothing = true;
    EXPECT_TRUE(runsIn(shape(sheet, rowOf("$e=>f$"))).empty());
}

TEST(LigatureSheetTest, RunsBeyondTheFramesSlotsAreDrawnCellByCell)
{
    LigatureRasterizer font;
    // Tall cells leave room for 3 rows of 15 slots.
    LigatureSheet sheet(8, 1365, 0, 0, &font);
    // 15 columns of 257 pixels and 3 rows of 1365 come to 3855 by 4095, just inside 4096 each way.
    ASSERT_EQ(sheet.decision().slotCount, 45);
    sheet.endFrame(); // from the second frame on, slots in use by the frame are never taken

    const auto rowNumber = [](int n) {
        std::string row = "$";
        // Each number gives another text, 27 for example B=>b, so no row can reuse the slot of
        // another.
        row += char('A' + n % 26);
        row += "=>";
        row += char('a' + n / 26);
        return rowOf(row + "$");
    };
    for (int n = 0; n < 50; ++n) {
        const auto runs = runsIn(shape(sheet, rowNumber(n)));
        // Rows 0 to 44 fill the sheet; the five after them get no slot and report no run.
        EXPECT_EQ(runs.size(), n < 45 ? 1u : 0u) << n;
    }
    // In a new frame the old slots may be taken, so the rows refused before are drawn now.
    sheet.endFrame();
    for (int n = 45; n < 50; ++n)
        EXPECT_EQ(runsIn(shape(sheet, rowNumber(n))), (Spans {{1, 4}})) << n;
}

TEST(LigatureSheetTest, RunsAreDrawnIntoSlotsDirectly)
{
    LigatureRasterizer font;
    font.splitsAlone = '%';
    LigatureSheet sheet(8, cellHeight, 0, 0, &font);
    using Image = LigatureSheet::RunImage;
    // After the text come the weight, the run's start in the text and its cell count. Glyphs equal
    // to the letters' own are reported instead of drawn, and the sheet's memory is still not
    // taken.
    EXPECT_EQ(sheet.rasteriseRunInto(0, textOf("a+b"), 0, 0, 3, cellWidth), Image::isolatedGlyphs);
    EXPECT_TRUE(sheet.pixels().empty());
    EXPECT_EQ(sheet.rasteriseRunInto(0, textOf("a->b"), 0, 0, 4, cellWidth), Image::drawn);
    EXPECT_EQ(sheet.pixels().size(), std::size_t(sheet.sheetWidth()) * std::size_t(sheet.sheetHeight()));
    EXPECT_FALSE(sheet.deriveShapedAnswers(0, 4)) << "a glyph was dropped";
    // The leading blank is context: the run starts at 1 and has 3 cells.
    EXPECT_EQ(sheet.rasteriseRunInto(1, textOf(" a=b"), 0, 1, 3, cellWidth), Image::drawn);
    // deriveShapedAnswers names no slot; it answers for the run last given to rasteriseRunInto, so
    // it has to be called before the next one.
    ASSERT_TRUE(sheet.deriveShapedAnswers(1, 3));
    EXPECT_EQ(std::vector<ShapedCell>(sheet.shapedAnswers().begin(), sheet.shapedAnswers().end()),
        (std::vector<ShapedCell> {{'a', 0, 1}, {LigatureRasterizer::alternate('='), 0, 1}, {'b', 0, 1}}));
    EXPECT_FALSE(sheet.deriveShapedAnswers(1, 17));
    // Start 2 plus 3 cells is 5, more than the 4 code points of the text.
    EXPECT_FALSE(sheet.deriveShapedAnswers(2, 3)) << "the text ends first";
    EXPECT_EQ(sheet.rasteriseRunInto(-1, textOf("a->b"), 0, 0, 4, cellWidth), Image::failed);
    EXPECT_EQ(sheet.rasteriseRunInto(sheet.decision().slotCount, textOf("a->b"), 0, 0, 4, cellWidth), Image::failed);

    EXPECT_EQ(sheet.isolatedGlyphFor('a'), std::uint32_t('a'));
    // % alone gives two glyphs, so there is no single one to return and 0 says so.
    EXPECT_EQ(sheet.isolatedGlyphFor('%'), 0u);

    EXPECT_EQ(sheet.decision().columns, 14);
    // With 14 columns, slot 15 is row 1, column 1: x from 257 to 514, y from 16 to 32.
    EXPECT_EQ(sheet.rectForSlot(15), (LigatureSlotRect {{257, 16, 514, 32}, true}));
    EXPECT_EQ(sheet.rectForSlot(-1), LigatureSlotRect {});
    EXPECT_EQ(sheet.rectForSlot(sheet.decision().slotCount), LigatureSlotRect {});
}

TEST(LigatureRunsTest, DistillingKeepsPlainAsciiAndBlanks)
{
    using VT::Attribute;
    const auto cellWith = [](std::uint32_t codePoint, std::uint16_t flags = 0, std::uint16_t textRef = 0) {
        Cell cell = defaultBlankCell;
        cell.codePoint = codePoint;
        cell.pen.flags = AttributeSet::fromRaw(flags);
        cell.textRef = textRef;
        return cell;
    };
    struct Case {
        const char* label;
        Cell cell;
        std::uint32_t codePoint;
    };
    // A cell takes part with a code point from space to tilde, no text reference and none of the
    // flags rejected here; bold and underline do not bar it. A cell never written counts as a
    // space, even in italic, unless it is a continuation, emoji or carries text.
    const Case cases[] = {
        {"a letter", cellWith('a'), 'a'},
        {"a space", cellWith(' '), ' '},
        {"a tilde", cellWith('~'), '~'},
        {"a control", cellWith(0x7F), 0},
        {"not ASCII", cellWith(0xE9), 0},
        {"bold and underlined", cellWith('=', 0x9), '='},
        {"italic", cellWith('=', 0x4), 0},
        {"concealed", cellWith('=', 0x40), 0},
        {"a wide lead", cellWith('=', 0x100), 0},
        {"a continuation", cellWith('=', 0x200), 0},
        {"text presentation", cellWith('=', 0x400), 0},
        {"emoji presentation", cellWith('=', 0x800), 0},
        {"a cluster", cellWith('e', 0, 1), 0},
        {"run text", cellWith('e', 0, 4), 0},
        {"never written", cellWith(0), ' '},
        {"never written, italic", cellWith(0, 0x4), ' '},
        {"never written continuation", cellWith(0, 0x200), 0},
        {"never written, emoji", cellWith(0, 0x800), 0},
        {"never written with text", cellWith(0, 0, 2), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LigatureCell out {7, 7, 99};
        distilLigatureRow({&c.cell, 1}, {&out, 1});
        EXPECT_EQ(out.codePoint, c.codePoint);
        // A cell that takes no part gets style 0 as well, whatever its pen.
        EXPECT_EQ(out.style, c.codePoint != 0 ? ligatureStyleWord(c.cell.pen) : 0u);
        EXPECT_EQ(out.luminance, 99u) << "the walk's own word is left alone";
    }

    // Every style field the pen has lands in its bits.
    Pen pen = defaultPen;
    pen.flags = AttributeSet::fromRaw(std::uint16_t(Attribute::bold));
    PenFields::weight.set(pen.sizing, 3);
    PenFields::textSizeSlot.set(pen.sizing, 5);
    PenFields::superscript.set(pen.decoration, 1);
    PenFields::font.set(pen.face, 2);
    PenFields::proportional.set(pen.face, 1);
    PenFields::blockRow.set(pen.face, 6);
    // The fields have bits of their own, so the parts add up without mixing: 1 + 6 + 0x10 + 0x80 +
    // 0x100 + 0xA00 + 0xC000 = 0xCB97.
    EXPECT_EQ(ligatureStyleWord(pen), 0x1u | 3u << 1 | 0x10u | 2u << 6 | 0x100u | 5u << 9 | 6u << 13);
    PenFields::superscript.set(pen.decoration, 0);
    PenFields::subscript.set(pen.decoration, 1);
    // Superscript and subscript have a bit each, 0x10 and 0x20; the mask leaves just these two.
    EXPECT_EQ(ligatureStyleWord(pen) & 0x30u, 0x20u);

    // Only the positions both spans hold are written; a row without cells zeroes every output.
    const Cell cells[] = {cellWith('a'), cellWith('b')};
    std::vector<LigatureCell> out(3, LigatureCell {5, 5, 5});
    distilLigatureRow(cells, out);
    EXPECT_EQ(out[1].codePoint, std::uint32_t('b'));
    EXPECT_EQ(out[2].codePoint, 5u);
    // An empty row is a case of its own: going by the shorter span, it would leave a, b and the 5
    // in place.
    distilLigatureRow({}, out);
    for (const LigatureCell& cell : out)
        EXPECT_EQ(std::make_pair(cell.codePoint, cell.style), std::make_pair(0u, 0u));
}

} // namespace
} // namespace Halcyrune::Rendering
