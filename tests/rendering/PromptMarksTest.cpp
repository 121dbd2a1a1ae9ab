/*
 * Checks the square brackets that mark command rows in the padding beside the terminal grid.
 * Parameters built from a palette, a grid and face metrics are resolved into one geometry, which
 * then yields up to six quads for a given row. The first tests compare those quads as text and
 * colours, while the later ones let the compositor read row marks from a real terminal and paint
 * into an RGBA buffer, where single pixels and the number of changed ones are checked.
 */
#include "rendering/PromptMarks.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "screen/RowViews.h"
#include "text/RowMeta.h"
#include "vt/TestTerminal.h"

namespace Halcyrune::Rendering {
namespace {

using Halcyrune::Testing::TestTerminal;

std::string describe(const OverlayQuad& quad)
{
    char text[160];
    std::snprintf(
        text, sizeof text, "(%g,%g)-(%g,%g)", double(quad.x0), double(quad.y0), double(quad.x1), double(quad.y1));
    return text;
}

// Resolves the geometry afresh from the parameters, so a case may change any field beforehand. The
// result holds the left bracket's stem, top arm and bottom arm, then the right one's; a side that
// does not fit is left out and the other moves up.
std::vector<std::string> bracketsOf(const PromptMarkParameters& parameters, int row, bool secondKind = false)
{
    const PromptMarkGeometry geometry = resolvePromptMarkGeometry(parameters);
    std::array<OverlayQuad, 6> quads;
    const int count = buildPromptMarkBrackets(parameters, geometry, row, secondKind, quads);
    std::vector<std::string> lines;
    // Only the first count entries were filled in; the rest of the array has no meaning.
    for (int i = 0; i < count; ++i)
        lines.push_back(describe(quads[std::size_t(i)]));
    return lines;
}

// 80 columns of 10 × 20 cells at x 8 in a frame 816 wide; a face of pixel size 16 at a reference height
// of 20: ascender 12, descender 4, half line spacing 2.
PromptMarkParameters padding(float originX = 8, float frameWidth = 816)
{
    TermPalette palette;
    palette.seedDefaults();
    return promptMarkParametersForPadding(palette, 80, 24, 10, 20, originX, 0, frameWidth, 20, {16, 12, 4, 2, 0, 0});
}

// The colour channels come out of a conversion to linear light and back, so they get a tolerance,
// while alpha must match exactly.
void expectColor(const RGBA& actual, const RGBA& expected, const char* name)
{
    EXPECT_NEAR(actual.red, expected.red, 1e-6) << name;
    EXPECT_NEAR(actual.green, expected.green, 1e-6) << name;
    EXPECT_NEAR(actual.blue, expected.blue, 1e-6) << name;
    EXPECT_EQ(actual.alpha, expected.alpha) << name;
}

TEST(PromptMarksTest, BracketsInBothPaddings)
{
    // The grid runs from x 8 to 808, which leaves 8 pixels of padding on each side.
    const PromptMarkParameters parameters = padding();
    EXPECT_EQ(parameters.metricScale, 1);
    EXPECT_EQ(parameters.markColor, (RGBA {0, 0, 238 / 255.0f, 1})) << "palette index 4";
    EXPECT_EQ(parameters.secondKindColor, (RGBA {205 / 255.0f, 0, 0, 1})) << "palette index 1";
    EXPECT_EQ(parameters.backgroundColor, (RGBA {16 / 255.0f, 16 / 255.0f, 20 / 255.0f, 1}));

    const PromptMarkGeometry geometry = resolvePromptMarkGeometry(parameters);
    EXPECT_TRUE(geometry.leftSide);
    EXPECT_TRUE(geometry.rightSide);
    EXPECT_EQ(geometry.quadCount, 6);
    EXPECT_EQ(geometry.stroke, 1);
    EXPECT_EQ(geometry.bracketHeight, 13);
    // The baseline lies below the half line spacing and the ascender: (2 + 12) / 20 = 0.7 of the
    // cell height.
    EXPECT_FLOAT_EQ(geometry.baselineFraction, 0.7f);
    EXPECT_FALSE(geometry.hasBracketMetrics);

    EXPECT_EQ(bracketsOf(parameters, 0),
        (std::vector<std::string> {
            "(4,3.5)-(5,17)", "(5,3.5)-(6,4.5)", "(5,16)-(6,17)", // "[": stem, top arm, bottom arm
            "(811,3.5)-(812,17)", "(810,3.5)-(811,4.5)", "(810,16)-(811,17)", // "]"
        }));

    std::array<OverlayQuad, 6> quads;
    ASSERT_EQ(buildPromptMarkBrackets(parameters, geometry, 0, false, quads), 6);
    // Red is half of the background's linear 0.0052, about 0.0026, which encodes to 0.0335; the
    // mark itself adds no red.
    expectColor(quads[0].color, {0.033473f, 0.033473f, 0.687932f, 1}, "half of index 4 in linear light");
    ASSERT_EQ(buildPromptMarkBrackets(parameters, geometry, 0, true, quads), 6);
    expectColor(quads[5].color, {0.767353f, 0.006695f, 0.009038f, 1}, "nine tenths of index 1");
    EXPECT_EQ(quads[5].cornerRadius, 0);
    EXPECT_EQ(quads[5].ringWidth, 0);

    EXPECT_EQ(buildPromptMarkBrackets(parameters, geometry, 24, false, quads), 0) << "below the grid";
    EXPECT_EQ(buildPromptMarkBrackets(parameters, geometry, -1, false, quads), 0) << "above it";
    // All six quads or none: a span of five gives 0 rather than the left bracket alone.
    EXPECT_EQ(buildPromptMarkBrackets(parameters, geometry, 0, false, std::span(quads).first(5)), 0)
        << "too little room for both sides";
}

TEST(PromptMarksTest, GeometryFollowsThePaddingAndTheScale)
{
    // A bracket's outer edge lies its gap plus 2 pixels from the grid. At scale 1 that is 4, so an
    // origin of 3 leaves no room on the left, and a grid ending at 808 needs a frame of at least
    // 812.
    const struct {
        const char* name;
        void (*change)(PromptMarkParameters&);
        std::vector<std::string> expected; // row 1
    } cases[] = {
        {"a bracket needs its gap and 2 pixels from the grid: only the right fits",
            [](PromptMarkParameters& p) { p.originX = 3; },
            {"(806,23.5)-(807,37)", "(805,23.5)-(806,24.5)", "(805,36)-(806,37)"}},
        {"only the left fits", [](PromptMarkParameters& p) { p.frameWidth = 811; },
            {"(4,23.5)-(5,37)", "(5,23.5)-(6,24.5)", "(5,36)-(6,37)"}},
        {"no room on either side",
            [](PromptMarkParameters& p) {
                p.originX = 3;
                p.frameWidth = 806;
            },
            {}},
        {"twice the reference: strokes of 2, a gap of 4",
            [](PromptMarkParameters& p) {
                // The scale is 40 / 20 = 2, so the outer edges lie 4 + 2 = 6 pixels from the grid,
                // at 10 - 6 = 4 and 810 + 6 = 816. Row 1 starts at y 40, and the offsets 3.5 and
                // 17 double to 7 and 34.
                p.cellHeight = 40;
                p.originX = 10;
                p.frameWidth = 830;
            },
            {"(4,47)-(6,74)", "(6,47)-(8,49)", "(6,72)-(8,74)", "(814,47)-(816,74)", "(812,47)-(814,49)",
                "(812,72)-(814,74)"}},
        {"centred on the face's bracket",
            [](PromptMarkParameters& p) {
                // The baseline of row 1 is at y 34, so the face's bracket reaches from 34 - 11 =
                // 23 to 34 + 3 = 37. Its centre is 30, and a mark 13 high runs from 23.5 to 36.5.
                p.bracketAscent = 11;
                p.bracketDescent = 3;
            },
            {"(4,23.5)-(5,36.5)", "(5,23.5)-(6,24.5)", "(5,35.5)-(6,36.5)", "(811,23.5)-(812,36.5)",
                "(810,23.5)-(811,24.5)", "(810,35.5)-(811,36.5)"}},
        {"never outside its row", [](PromptMarkParameters& p) { p.pixelSize = 30; },
            {"(4,20)-(5,40)", "(5,20)-(6,21)", "(5,39)-(6,40)", "(811,20)-(812,40)", "(810,20)-(811,21)",
                "(810,39)-(811,40)"}},
        {"without a reference, typical metrics and no bracket metrics",
            [](PromptMarkParameters& p) {
                p.referenceCellHeight = 0;
                p.bracketAscent = 11;
            },
            {"(4,23.7)-(5,37.2)", "(5,23.7)-(6,24.7)", "(5,36.2)-(6,37.2)", "(811,23.7)-(812,37.2)",
                "(810,23.7)-(811,24.7)", "(810,36.2)-(811,37.2)"}},
        {"no columns", [](PromptMarkParameters& p) { p.columns = 0; }, {}},
    };
    for (const auto& c : cases) {
        PromptMarkParameters parameters = padding();
        c.change(parameters);
        EXPECT_EQ(bracketsOf(parameters, 1), c.expected) << c.name;
    }
}

// A terminal of 3 rows × 4 columns whose frame of 10 × 20 cells has 8 pixels of padding each side.
struct MarkedImage {
    TestTerminal terminal {3, 4};
    PromptMarkParameters parameters;
    // The width is 8 + 4 × 10 + 8 = 56 and the height 3 × 20 = 60, at four bytes a pixel.
    // Everything starts opaque white, so painted pixels stand out.
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(56 * 60 * 4, 255);

    MarkedImage()
    {
        TermPalette palette;
        palette.seedDefaults();
        parameters = promptMarkParametersForPadding(palette, 4, 3, 10, 20, 8, 0, 56, 20, {16, 12, 4, 2, 0, 0});
    }

    void mark(int row, std::uint8_t bits) { Screen::addRowMark(&*terminal, row, bits); }

    void composite() { compositePromptMarksIntoPadding(parameters, *terminal, 0, {pixels, 56, 60}); }

    std::array<int, 4> at(int x, int y) const
    {
        const std::size_t i = (std::size_t(y) * 56 + std::size_t(x)) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
    }

    // Counts pixels, not bytes, and would miss one painted opaque white.
    int changed() const
    {
        int count = 0;
        for (std::size_t i = 0; i < pixels.size(); i += 4)
            count += pixels[i] != 255 || pixels[i + 1] != 255 || pixels[i + 2] != 255 || pixels[i + 3] != 255;
        return count;
    }
};

TEST(PromptMarksTest, BracketsPaintedIntoAnImage)
{
    // Row 2 carries both bits and takes the failed colour; row 0 has only a prompt start and gets
    // no bracket.
    MarkedImage image;
    image.mark(1, RowMark::commandRow);
    image.mark(2, RowMark::commandRow | RowMark::commandFailed);
    image.mark(0, RowMark::promptStart);
    image.composite();

    // Each side: a stem of 14 pixels and arms of 2 and 1 (from y 23.5 to 37 on row 1).
    EXPECT_EQ(image.changed(), 2 * 2 * 17);
    // The stem starts at y 23.5, yet pixel 23 gets the full colour: a partly covered pixel is
    // painted whole. That is why the top arm, 23.5 to 24.5, takes two pixels and the bottom one,
    // 36 to 37, takes one. The values are the blended colour times 255, rounded: 0.0335 gives 9
    // and 0.6879 gives 175.
    EXPECT_EQ(image.at(4, 23), (std::array<int, 4> {9, 9, 175, 255}));
    EXPECT_EQ(image.at(4, 36), (std::array<int, 4> {9, 9, 175, 255}));
    EXPECT_EQ(image.at(4, 37), (std::array<int, 4> {255, 255, 255, 255}));
    EXPECT_EQ(image.at(5, 24), (std::array<int, 4> {9, 9, 175, 255}));
    EXPECT_EQ(image.at(5, 25), (std::array<int, 4> {255, 255, 255, 255}));
    EXPECT_EQ(image.at(51, 30), (std::array<int, 4> {9, 9, 175, 255}));
    EXPECT_EQ(image.at(4, 50), (std::array<int, 4> {196, 2, 2, 255})) << "the failed command's mark";
}

TEST(PromptMarksTest, NothingIsPaintedOnTheAlternateScreenOrWithoutAFace)
{
    MarkedImage alternate;
    alternate.mark(1, RowMark::commandRow);
    // Switches to the alternate screen after the mark was set, so the command row belongs to the
    // main screen.
    alternate.terminal.feed("\x1b[?1049h");
    alternate.composite();
    EXPECT_EQ(alternate.changed(), 0);

    MarkedImage faceless;
    faceless.mark(1, RowMark::commandRow);
    faceless.parameters.pixelSize = 0;
    faceless.composite();
    EXPECT_EQ(faceless.changed(), 0);

    MarkedImage tooSmall;
    tooSmall.mark(1, RowMark::commandRow);
    // The stated size needs 56 × 60 × 4 = 13440 bytes and the span has 100, so the call must give
    // up before it writes anything.
    compositePromptMarksIntoPadding(
        tooSmall.parameters, *tooSmall.terminal, 0, {std::span(tooSmall.pixels).first(100), 56, 60});
    EXPECT_EQ(tooSmall.changed(), 0) << "a buffer shorter than its size says";
}

} // namespace
} // namespace Halcyrune::Rendering
