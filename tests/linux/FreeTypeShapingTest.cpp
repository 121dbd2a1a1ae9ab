/*
 * Checks how runs of text are shaped into glyphs and drawn into pixel strips by
 * FreeTypeRasterizer, on its own and behind LigatureSheet and layoutRowLetters, using real
 * installed fonts. A typical test picks a font by family, by path or through a temporary directory
 * of links, turns a string into code points, shapes it, and hands the glyphs back to the same
 * rasterizer to draw. Strips are mostly filled with a non-zero byte beforehand, so a strip left
 * alone can be told from one that was cleared or drawn. Several expected values, such as a 9 pixel
 * advance or a baseline at row 16, belong to particular fonts at 16 pixels and change with the
 * font files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fontconfig/fontconfig.h>

#include "fonts/FreeTypeRasterizer.h"
#include "rendering/GlyphSlotSize.h"
#include "rendering/LetterLayout.h"
#include "rendering/LigatureSheet.h"

// The pinned fonts are seen through the project's fontconfig file, which FreeTypeRasterizerTest.cpp
// installs for the whole test program.

namespace Halcyrune::Linux {
namespace {

using Rendering::FontFace;
using Rendering::LigatureCell;
using Rendering::LigatureRun;
using Rendering::LigatureSheet;
using ShapedGlyph = Rendering::GlyphRasterizer::ShapedGlyph;
using InkExtent = Rendering::GlyphRasterizer::GlyphInkExtent;
using Text = std::vector<std::uint32_t>;

// The paths below are built from fontRoot while the program starts. Strings in one source file are
// initialised in the order they are defined, so fontRoot has to stay first.
const std::string fontRoot = "/usr/share/fonts/truetype/";
const std::string notoRegular = fontRoot + "noto/NotoSans-Regular.ttf";
const std::string notoBold = fontRoot + "noto/NotoSans-Bold.ttf";
const std::string dejaVuSans = fontRoot + "dejavu/DejaVuSans.ttf";
const std::string interVariable = fontRoot + "inter-vf/Inter.var.ttf";

// Makes one code point of each byte, so it suits ASCII only; a UTF-8 sequence would come out as
// several wrong code points. In return, a glyph's cluster can be read as an index into the string.
Text textOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

FreeTypeRasterizer::Settings family(std::string name, int pixelSize = 16)
{
    FreeTypeRasterizer::Settings settings;
    settings.family = std::move(name);
    settings.pixelSize = pixelSize;
    return settings;
}

// A directory standing for the fonts kept with the program, holding links to the given files.
class FontDirectory {
public:
    explicit FontDirectory(const std::vector<std::pair<std::string, std::string>>& links)
    {
        // mkdtemp overwrites the six X characters in place, so the template has to sit in the
        // member's own buffer. An empty path afterwards means that no directory was made, and the
        // destructor then removes nothing.
        path = ::testing::TempDir() + "halcyrune-fonts-XXXXXX";
        if (::mkdtemp(path.data()) == nullptr)
            path.clear();
        // Making a link does not check its target, so an absent font shows only once something
        // tries to open it. The same name given twice makes create_symlink throw.
        for (const auto& [name, target] : links)
            std::filesystem::create_symlink(target, path + "/" + name);
    }
    // remove_all deletes the links themselves and does not follow them, so the installed fonts
    // stay where they are.
    ~FontDirectory()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
    // A copy would remove the same directory a second time, possibly while the first object still
    // needs it. withNotoSans can still return one by value, because the object is built directly
    // in the caller's variable.
    FontDirectory(const FontDirectory&) = delete;
    FontDirectory& operator=(const FontDirectory&) = delete;

    // Settings whose font directory is this one: the part of the symbol font path before its last "/".
    FreeTypeRasterizer::Settings settings(int pixelSize = 16) const
    {
        FreeTypeRasterizer::Settings result = family("DejaVu Sans Mono", pixelSize);
        // These tests put no file of this name in the directory; the path only has to carry the
        // directory part.
        result.symbolFontPath = path + "/unused.ttf";
        return result;
    }

    std::string path;
};

FontDirectory withNotoSans()
{
    return FontDirectory({{"NotoSans-Regular.ttf", notoRegular}, {"NotoSans-Bold.ttf", notoBold}});
}

// Shapes with room for 32 glyphs and cuts the vector down to the count that came back. A negative
// count becomes an empty vector, and so does a text needing more than 32 glyphs, since a run that
// does not fit gives none.
std::vector<ShapedGlyph> shapeText(FreeTypeRasterizer& rasterizer, std::string_view text, std::uint32_t weight = 0)
{
    std::vector<ShapedGlyph> glyphs(32);
    const Text codePoints = textOf(text);
    glyphs.resize(std::size_t(std::max(0, rasterizer.shapeTextRun(codePoints, weight, glyphs))));
    return glyphs;
}

// The counterpart of shapeText for the proportional face, with the same room and the same cut. An
// empty result also stands for a rasterizer that has no proportional face.
std::vector<ProportionalShapedGlyph> shapeProportional(
    FreeTypeRasterizer& rasterizer, std::string_view text, FontFace face = FontFace::regular)
{
    std::vector<ProportionalShapedGlyph> glyphs(32);
    const Text codePoints = textOf(text);
    glyphs.resize(std::size_t(std::max(0, rasterizer.shapeProportionalRun(codePoints, face, glyphs))));
    return glyphs;
}

std::vector<std::uint8_t> drawProportional(FreeTypeRasterizer& rasterizer,
    const std::vector<ProportionalShapedGlyph>& glyphs, FontFace face, int width, int height, bool* drew = nullptr)
{
    // The fill byte counts as ink for inkBox and allZero, so those checks pass only if the call
    // clears the background too. The answer is dropped unless the caller passes drew.
    std::vector<std::uint8_t> mask(std::size_t(width * height), 0xAB);
    const bool answer = rasterizer.rasteriseProportionalRun(glyphs, face, width, height, mask);
    if (drew != nullptr)
        *drew = answer;
    return mask;
}

// The rows and columns of a mask that hold ink: {top, bottom, left, right}, ends exclusive.
std::array<int, 4> inkBox(const std::vector<std::uint8_t>& mask, int width)
{
    const int height = int(mask.size()) / width;
    // Starts inside out so that the first inked pixel sets all four sides: a single one at x 3, y
    // 5 gives {5, 6, 3, 4}. A blank mask keeps {height, 0, width, 0}, whose bottom minus top is
    // negative.
    std::array<int, 4> box {height, 0, width, 0};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (mask[std::size_t(y * width + x)] == 0)
                continue;
            box = {std::min(box[0], y), std::max(box[1], y + 1), std::min(box[2], x), std::max(box[3], x + 1)};
        }
    }
    return box;
}

bool allZero(std::span<const std::uint8_t> pixels)
{
    return std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t p) { return p == 0; });
}

// Builds one cell per character. A "$" becomes a cell with code point 0, which lets a test write
// gaps between words in a readable string.
std::vector<LigatureCell> rowOf(std::string_view text)
{
    std::vector<LigatureCell> cells;
    for (char c : text)
        cells.push_back({c == '$' ? 0u : std::uint32_t(c), 0, 0});
    return cells;
}

// A sheet sized as a renderer sizes it, from the rasterizer's own cell and overhang.
LigatureSheet sheetFor(FreeTypeRasterizer& rasterizer)
{
    // The sheet is given the rasterizer's address, so callers declare the rasterizer first and let
    // it outlive the sheet. The cell size is cut to whole pixels here, while shapeRow is passed
    // the width as the rasterizer reports it.
    const auto cells = rasterizer.cellMetrics();
    const auto slot = Rendering::computeGlyphSlot(rasterizer.glyphOverhang());
    return LigatureSheet(
        int(cells.cellWidth), int(cells.cellHeight), slot.horizontalPadding, slot.verticalPadding, &rasterizer);
}

TEST(FreeTypeShapingTest, OperatorsShapeToContextualAlternatesOnlyWithTheConfiguredFeatures)
{
    FreeTypeRasterizer jetBrains(family("JetBrains Mono"));
    ASSERT_TRUE(jetBrains.hasLigatureShaping());
    // These are the glyphs the characters have without shaping. Shaped glyphs that differ from
    // them prove that the font's substitutions were applied.
    const std::uint32_t equals = jetBrains.glyphIndexForCodePoint('=');
    const std::uint32_t greater = jetBrains.glyphIndexForCodePoint('>');

    // Debian's JetBrains Mono keeps one glyph per character and swaps in alternates.
    const auto shaped = shapeText(jetBrains, "=>");
    ASSERT_EQ(shaped.size(), 2u);
    EXPECT_NE(shaped[0].glyph, equals);
    EXPECT_NE(shaped[1].glyph, greater);
    EXPECT_EQ(shaped[0].cluster, 0u);
    EXPECT_EQ(shaped[1].cluster, 1u);
    // The same character's advance lies between 9 and 10 when shapePrimaryRun gives it as a float
    // below, so the whole number has lost its fraction.
    EXPECT_EQ(shaped[0].advance, 9) << "whole pixels, truncated";

    // The letters of a primary run keep their own glyphs, in every style.
    for (FontFace face : {FontFace::regular, FontFace::bold, FontFace::italic}) {
        SCOPED_TRACE(int(face));
        std::vector<ProportionalShapedGlyph> letters(4);
        const Text text = textOf("=>");
        ASSERT_EQ(jetBrains.shapePrimaryRun(text, face, 0, letters), 2);
        // Glyph numbers mean something only within one font face, so the expected number is looked
        // up in the face of the style being shaped, not in the regular one.
        EXPECT_EQ(letters[0].glyph, FT_Get_Char_Index(jetBrains.styleFace(face), '='));
        EXPECT_EQ(letters[1].glyph, FT_Get_Char_Index(jetBrains.styleFace(face), '>'));
        EXPECT_EQ(letters[1].cluster, 1);
        EXPECT_GT(letters[0].advance, 9.0f);
        EXPECT_LT(letters[0].advance, 10.0f);
    }
    // False although the shaping above did swap glyphs, so this answer must not be read as "the
    // font has no ligatures".
    EXPECT_FALSE(LigatureSheet::probeLigatureParticipation(&jetBrains));

    // Too little room for the glyphs gives none rather than some; so does nothing to shape.
    const Text text = textOf("=>");
    std::vector<ShapedGlyph> one(1);
    EXPECT_EQ(jetBrains.shapeTextRun(text, 0, one), 0);
    std::vector<ProportionalShapedGlyph> oneLetter(1);
    EXPECT_EQ(jetBrains.shapePrimaryRun(text, FontFace::regular, 0, oneLetter), 0);
    EXPECT_EQ(jetBrains.shapeTextRun({}, 0, one), 0);
    EXPECT_EQ(jetBrains.shapePrimaryRun(text, FontFace::regular, 0, {}), 0);
}

TEST(FreeTypeShapingTest, RunsFollowTheWeightAxis)
{
    FreeTypeRasterizer::Settings settings;
    settings.primaryFontPath = interVariable;
    FreeTypeRasterizer inter(settings);
    const int regular = shapeText(inter, "mm")[1].advance;
    const int bold = shapeText(inter, "mm", 7)[1].advance;
    EXPECT_GT(bold, regular);
    // Shaping at weight 7 moves the font along its weight axis. Asking again without a weight has
    // to give the first advance, or the bold run would have leaked into later ones.
    EXPECT_EQ(shapeText(inter, "mm")[1].advance, regular);

    std::vector<ProportionalShapedGlyph> letters(4);
    const Text text = textOf("mm");
    ASSERT_EQ(inter.shapePrimaryRun(text, FontFace::regular, 7, letters), 2);
    EXPECT_GT(letters[0].advance, float(regular));
}

TEST(FreeTypeShapingTest, TheSheetShapesOperatorRunsButNotPlainWords)
{
    FreeTypeRasterizer jetBrains(family("JetBrains Mono"));
    LigatureSheet sheet = sheetFor(jetBrains);
    ASSERT_TRUE(sheet.usable());
    EXPECT_FALSE(sheet.participates());

    // Column 0 is a gap, 1 to 4 hold "a->b", 5 is a gap, 6 to 9 hold "abcd" and 10 is a gap. Both
    // words are four cells long, so only the operator between the letters sets them apart.
    const auto cells = rowOf("$a->b$abcd$");
    std::vector<LigatureRun> runs(cells.size());
    sheet.shapeRow(cells, jetBrains.cellMetrics().cellWidth, runs);
    for (std::size_t column = 0; column < cells.size(); ++column) {
        SCOPED_TRACE(column);
        const bool inArrow = column >= 1 && column <= 4;
        // Each cell of a run carries the run's full length, not just its first cell, and a count
        // of 0 marks a cell that belongs to no run.
        EXPECT_EQ(runs[column].cellCount, inArrow ? 4u : 0u);
        if (!inArrow)
            continue;
        EXPECT_EQ(runs[column].firstColumn, 1);
        EXPECT_EQ(runs[column].slot, runs[1].slot) << "one slot";
        EXPECT_TRUE(runs[column].hasInk);
        // The font draws the arrow with the glyph of ">" reaching back over an empty glyph for "-": a cell
        // cannot be drawn from its own glyph, so the run gives no per-cell glyphs.
        EXPECT_FALSE(runs[column].hasAnswer);
    }
    // Ink is measured from the left edge of the slot, which begins with the padding, so cell n of
    // the run starts at padX + n * cellWidth. The run begins in column 1, which makes column 3 its
    // cell 2: the ink of ">" starts left of that cell's edge and ends right of it, while column 2
    // owns no ink.
    const float padX = float(sheet.paddingX());
    const float cellWidth = jetBrains.cellMetrics().cellWidth;
    EXPECT_LT(runs[1].ink.exactLeft, runs[1].ink.exactRight);
    EXPECT_EQ(runs[2].ink, Rendering::OwnedInk {});
    EXPECT_LT(runs[3].ink.exactLeft, padX + 2 * cellWidth) << "the arrow starts in the cell of \"-\"";
    EXPECT_GT(runs[3].ink.exactRight, padX + 2 * cellWidth);
    EXPECT_FALSE(allZero(sheet.pixels()));

    // Drawn directly, the run's text answers that it was drawn.
    EXPECT_EQ(sheet.rasteriseRunInto(7, textOf("a->b"), 0, 0, 4, jetBrains.cellMetrics().cellWidth),
        LigatureSheet::RunImage::drawn);
}

TEST(FreeTypeShapingTest, AFontWithoutLigaturesLeavesTheSheetEmpty)
{
    FreeTypeRasterizer dejaVu(family("DejaVu Sans Mono"));
    LigatureSheet sheet = sheetFor(dejaVu);
    ASSERT_TRUE(sheet.usable());
    // The same text is answered with drawn for JetBrains Mono. Here shaping changes nothing, so
    // the sheet leaves the characters to be drawn one by one.
    EXPECT_EQ(sheet.rasteriseRunInto(0, textOf("a->b"), 0, 0, 4, 10), LigatureSheet::RunImage::isolatedGlyphs);

    const auto cells = rowOf("$a->b$x != y;");
    std::vector<LigatureRun> runs(cells.size());
    sheet.shapeRow(cells, 10, runs);
    for (const LigatureRun& run : runs)
        EXPECT_EQ(run.cellCount, 0u);
    // Covers both calls above: neither the direct request nor the row, with its "->" and "!=", may
    // leave pixels behind.
    EXPECT_TRUE(allZero(sheet.pixels()));
}

TEST(FreeTypeShapingTest, StripsOfTheWrongSizeAreRefusedUntouched)
{
    FreeTypeRasterizer jetBrains(family("JetBrains Mono"));
    const auto glyphs = shapeText(jetBrains, "a=>b");
    ASSERT_EQ(glyphs.size(), 4u);
    // Four glyphs of 9 pixels each take 36 columns, so a width of 40 holds the whole run.
    const int width = 40;
    const int height = 21;

    // One byte short of the 840 that 40 by 21 needs. The checks below break one size at a time,
    // first the strip and then the list of extents, and either alone must stop the call before it
    // writes anything.
    std::vector<std::uint8_t> short_(std::size_t(width * height - 1), 0xAB);
    std::vector<InkExtent> extents(glyphs.size());
    EXPECT_FALSE(jetBrains.rasteriseShapedRun(glyphs, width, height, short_));
    EXPECT_FALSE(jetBrains.rasteriseShapedRunMeasured(glyphs, width, height, short_, extents));
    std::vector<std::uint8_t> fits(std::size_t(width * height), 0xAB);
    std::vector<InkExtent> tooFew(glyphs.size() - 1);
    EXPECT_FALSE(jetBrains.rasteriseShapedRunMeasured(glyphs, width, height, fits, tooFew));
    EXPECT_TRUE(std::all_of(short_.begin(), short_.end(), [](std::uint8_t p) { return p == 0xAB; }));
    EXPECT_TRUE(std::all_of(fits.begin(), fits.end(), [](std::uint8_t p) { return p == 0xAB; }));

    // Measured, the letters' columns lie where their advances put them; the arrow's glyph reaches back
    // over the empty glyph the font puts in the place of "=".
    ASSERT_TRUE(jetBrains.rasteriseShapedRunMeasured(glyphs, width, height, fits, extents));
    // With an advance of 9, "a" has ink in columns 1 to 8, the empty glyph for "=" has equal ends,
    // the arrow fills 9 to 26 across two cells, and "b" stays within 27 to 35. The end of an
    // extent is exclusive.
    const int advance = glyphs[0].advance;
    EXPECT_EQ(extents[0].first, 1);
    EXPECT_EQ(extents[0].end, advance);
    EXPECT_EQ(extents[1].first, extents[1].end);
    EXPECT_EQ(extents[2].first, advance);
    EXPECT_EQ(extents[2].end, 3 * advance);
    EXPECT_GE(extents[3].first, 3 * advance);
    EXPECT_LE(extents[3].end, 4 * advance);
    std::vector<std::uint8_t> unmeasured(fits.size());
    ASSERT_TRUE(jetBrains.rasteriseShapedRun(glyphs, width, height, unmeasured));
    // One strip started as zeros and the other as 0xAB, so equal bytes show that measuring does
    // not change the drawing and that the old contents do not shine through.
    EXPECT_EQ(unmeasured, fits);

    FontDirectory directory = withNotoSans();
    FreeTypeRasterizer withFace(directory.settings());
    const auto letters = shapeProportional(withFace, "fi");
    std::vector<std::uint8_t> shortStrip(std::size_t(width * height - 1), 0xAB);
    EXPECT_FALSE(withFace.rasteriseProportionalRun(letters, FontFace::regular, width, height, shortStrip));
    EXPECT_TRUE(std::all_of(shortStrip.begin(), shortStrip.end(), [](std::uint8_t p) { return p == 0xAB; }));
}

TEST(FreeTypeShapingTest, ARunAnswersFalseOnlyWhenNoGlyphCouldBeDrawn)
{
    FreeTypeRasterizer jetBrains(family("JetBrains Mono"));
    const std::uint32_t letterA = jetBrains.glyphIndexForCodePoint('A');
    const std::uint32_t space = jetBrains.glyphIndexForCodePoint(' ');
    // Glyph numbers run from 0 to num_glyphs - 1, so this one and the next lie past the end of the
    // face and cannot be loaded.
    const std::uint32_t missing = std::uint32_t(jetBrains.primaryFace()->num_glyphs) + 5;
    // The answer and the ink are separate results: spaces load and count as drawn yet leave the
    // strip blank, while glyph 0 counts as not drawn. One drawable glyph is enough for the answer
    // to be true.
    struct Case {
        const char* label;
        std::vector<ShapedGlyph> glyphs;
        bool drawn;
        bool inked;
    };
    const Case cases[] = {
        {"a letter", {{letterA, 10, 0, 0, 0}}, true, true},
        {"blanks only", {{space, 10, 0, 0, 0}, {space, 10, 0, 0, 1}}, true, false},
        {"glyphs the face does not have", {{missing, 10, 0, 0, 0}, {missing + 1, 10, 0, 0, 1}}, false, false},
        {"only the missing glyph", {{0, 10, 0, 0, 0}}, false, false},
        {"one of two drawn", {{missing, 10, 0, 0, 0}, {letterA, 10, 0, 0, 1}}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::uint8_t> mask(20 * 21, 0xAB);
        EXPECT_EQ(jetBrains.rasteriseShapedRun(c.glyphs, 20, 21, mask), c.drawn);
        // The strip started as 0xAB, so a case without ink passes only if it was cleared, even
        // where the answer is false. A strip of the wrong size is treated differently and keeps
        // its bytes.
        EXPECT_EQ(!allZero(mask), c.inked);
    }
}

TEST(FreeTypeShapingTest, NotoSansLigatesFiAndLaysItOutAsOneLetter)
{
    FreeTypeRasterizer::Settings primary;
    primary.primaryFontPath = notoRegular;
    FreeTypeRasterizer noto(primary);
    EXPECT_EQ(shapeText(noto, "fi").size(), 1u);

    FontDirectory directory = withNotoSans();
    FreeTypeRasterizer rasterizer(directory.settings());
    ASSERT_TRUE(rasterizer.hasProportionalFace());
    const auto ligature = shapeProportional(rasterizer, "fi");
    ASSERT_EQ(ligature.size(), 1u);
    EXPECT_EQ(shapeProportional(rasterizer, "fi", FontFace::bold).size(), 1u);

    // layoutRowLetters hands the rasterizer back through the context pointer, so the lambda
    // captures nothing. It wraps the pointer and capacity in a span and returns the glyph count;
    // the unnamed number is not used.
    const auto shape = [](void* context, std::span<const std::uint32_t> text, FontFace face, std::uint32_t,
                           ProportionalShapedGlyph* glyphs, std::int32_t capacity) {
        return std::int32_t(static_cast<FreeTypeRasterizer*>(context)->shapeProportionalRun(
            text, face, {glyphs, std::size_t(capacity)}));
    };
    std::vector<Rendering::LetterCell> cells;
    const Text text = textOf("fiW");
    for (std::uint32_t i = 0; i < text.size(); ++i)
        cells.push_back({Rendering::LetterKind::letter, FontFace::regular, 0, 0, i, 1, 1});
    std::vector<Rendering::LetterExtent> extents(cells.size());
    Rendering::LetterLayoutScratch scratch;
    ASSERT_TRUE(Rendering::layoutRowLetters(cells, text, 10, 1, shape, &rasterizer, scratch, extents));
    // The single glyph covers two cells. The "f" cell takes the whole width, the "i" cell is
    // placed at the glyph's end with width 0, and "W" starts at that same x, so no space is
    // counted twice.
    const float fi = ligature[0].advance;
    EXPECT_EQ(extents[0].x, 0.0f);
    EXPECT_FLOAT_EQ(extents[0].width, fi);
    EXPECT_FLOAT_EQ(extents[1].x, fi);
    EXPECT_EQ(extents[1].width, 0.0f);
    EXPECT_FLOAT_EQ(extents[2].x, fi);
    EXPECT_GT(extents[2].width, 12.0f) << "a W is wider than a cell";
}

TEST(FreeTypeShapingTest, ProportionalFacesComeFromTheFontDirectoryElseSansSerif)
{
    FontDirectory directory = withNotoSans();
    FreeTypeRasterizer withNoto(directory.settings());
    ASSERT_TRUE(withNoto.hasProportionalFace());
    const auto regular = shapeProportional(withNoto, "H");
    ASSERT_EQ(regular.size(), 1u);
    bool drew = false;
    const auto regularInk = drawProportional(withNoto, regular, FontFace::regular, 20, 21, &drew);
    EXPECT_TRUE(drew);
    const auto boldInk
        = drawProportional(withNoto, shapeProportional(withNoto, "H", FontFace::bold), FontFace::bold, 20, 21);
    long regularSum = 0;
    long boldSum = 0;
    for (std::size_t i = 0; i < regularInk.size(); ++i) {
        regularSum += regularInk[i];
        boldSum += boldInk[i];
    }
    // Sums coverage over strips of equal size and asks for more than a quarter extra: a regular
    // sum of 4000 needs a bold one above 5000. Small differences in edge smoothing do not reach
    // that.
    EXPECT_GT(boldSum, regularSum + regularSum / 4) << "the bold face draws bold";

    // The letters of a run keep their sub-pixel places and the strip sits on the primary face's baseline.
    const auto box = inkBox(regularInk, 20);
    // "H" has no part below the baseline, so the bottom of its ink is the baseline. The end is
    // exclusive: the last inked row is 15.
    EXPECT_EQ(box[1], 16) << "on the baseline of a DejaVu Sans Mono cell";

    // Without the files, fontconfig's sans-serif stands in.
    FontDirectory empty({});
    FreeTypeRasterizer withSans(empty.settings());
    ASSERT_TRUE(withSans.hasProportionalFace());
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    {
        // Opened through a library of its own, so that the expected glyph number does not depend
        // on the rasterizer under test. The block ends the life of this face before
        // FT_Done_FreeType, which discards the faces still open in its library.
        FreeTypeFace sans = openFontFile(library, dejaVuSans);
        ASSERT_TRUE(sans);
        const auto letters = shapeProportional(withSans, "H");
        ASSERT_EQ(letters.size(), 1u);
        EXPECT_EQ(letters[0].glyph, FT_Get_Char_Index(sans.get(), 'H'));
    }
    FT_Done_FreeType(library);
}

TEST(FreeTypeShapingTest, WithoutAnySansSerifFaceThereIsNoProportionalFace)
{
    // A configuration without fonts stands in for a system without them.
    FcConfig* system = FcConfigReference(nullptr);
    // Setting another configuration drops fontconfig's own reference to the current one. The
    // reference taken here keeps the system configuration alive so that it can be put back.
    ASSERT_NE(system, nullptr);
    FcConfig* bare = FcConfigCreate();
    ASSERT_TRUE(FcConfigSetCurrent(bare));
    {
        FontDirectory empty({});
        FreeTypeRasterizer::Settings settings = empty.settings();
        // No family can be matched in a configuration without fonts, so the name is cleared and
        // the primary face is opened by its path. That leaves the proportional face as the only
        // one lacking.
        settings.family.clear();
        settings.primaryFontPath = fontRoot + "dejavu/DejaVuSansMono.ttf";
        FreeTypeRasterizer rasterizer(settings);
        ASSERT_NE(rasterizer.primaryFace(), nullptr);
        EXPECT_FALSE(rasterizer.hasProportionalFace());
        EXPECT_FALSE(rasterizer.hasProportionalFace()) << "tried once, and stays so";
        EXPECT_TRUE(shapeProportional(rasterizer, "H").empty());
        // Starts as true so that the false expected below must come from the call. The glyph is
        // made by hand because shaping yields none here, and the strip must still be cleared.
        bool drew = true;
        const ProportionalShapedGlyph glyph {43, 8, 0, 0, 0};
        EXPECT_TRUE(allZero(drawProportional(rasterizer, {glyph}, FontFace::regular, 10, 19, &drew)));
        EXPECT_FALSE(drew);
    }
    // The rasterizer is already gone when the system configuration returns. The two destroy calls
    // then give up the references this test holds itself, from FcConfigCreate and
    // FcConfigReference.
    FcConfigSetCurrent(system);
    FcConfigDestroy(bare);
    FcConfigDestroy(system);
}

TEST(FreeTypeShapingTest, SizedRunsAreDrawnFromTheFaceAtTheirScale)
{
    FontDirectory directory = withNotoSans();
    FreeTypeRasterizer at16(directory.settings(16));
    FreeTypeRasterizer at32(directory.settings(32));
    const int cellHeight = int(at16.cellMetrics().cellHeight);
    const auto letters = shapeProportional(at16, "H");
    ASSERT_EQ(letters.size(), 1u);
    // Kept as the yardstick for two later checks: the run with a plain master, and the same run
    // drawn again after a scaled one.
    const auto before = drawProportional(at16, letters, FontFace::regular, 20, cellHeight);

    // A plain master draws as an unsized run.
    std::vector<std::uint8_t> plain(before.size());
    ASSERT_TRUE(at16.rasteriseSizedProportionalRun(letters, FontFace::regular, {}, 20, cellHeight, plain));
    EXPECT_EQ(plain, before);

    // Doubles the 16 pixel size to 32. The glyphs passed in are still those shaped at 16 pixels,
    // so the scaling happens while drawing, and the strip is twice as tall to hold it.
    Rendering::SizedMaster twice;
    twice.numerator = 2;
    const int width = 40;
    const int height = 2 * cellHeight;
    std::vector<std::uint8_t> sized(std::size_t(width * height));
    ASSERT_TRUE(at16.rasteriseSizedProportionalRun(letters, FontFace::regular, twice, width, height, sized));
    const auto reference = drawProportional(at32, shapeProportional(at32, "H"), FontFace::regular, width, height);
    const auto sizedBox = inkBox(sized, width);
    const auto referenceBox = inkBox(reference, width);
    // Compares the extent of the ink rather than its place, since the cell of the 32 pixel
    // rasterizer may put its baseline elsewhere. One pixel of difference is allowed for rounding
    // at the edges.
    EXPECT_NEAR(sizedBox[1] - sizedBox[0], referenceBox[1] - referenceBox[0], 1) << "as tall as at 32 pixels";
    EXPECT_NEAR(sizedBox[3] - sizedBox[2], referenceBox[3] - referenceBox[2], 1) << "as wide as at 32 pixels";
    const auto unscaled = inkBox(before, 20);
    // The baseline is compared with the 16 pixel drawing instead: ink that ends at row 16 there
    // has to end at exactly 32 here.
    EXPECT_EQ(sizedBox[1], 2 * unscaled[1]) << "the baseline scales with the run";

    // The face is back at its own size afterwards.
    EXPECT_EQ(drawProportional(at16, letters, FontFace::regular, 20, cellHeight), before);
}

} // namespace
} // namespace Halcyrune::Linux
