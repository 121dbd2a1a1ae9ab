/*
 * Checks the background records that the builder writes for the cells of small frames, as pens,
 * cursor, damage and effects change their colours, widths and number. A shared helper builds a
 * frame and turns records and counts into text, so an expectation reads as place, width, text
 * colour and fill. The records of the main pass come first in the list; a block cursor draws its
 * cell once more at the end, and the tail counts say how many records belong to that upper pass.
 * The blink opacity is also tested directly, as a function of the tick count.
 */
#include "rendering/CellWalk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "preferences/CursorBlink.h"
#include "rendering/CellInstanceBuilder.h"
#include "rendering/FrameFixture.h"

namespace Halcyrune::Rendering {
namespace {

using Testing::FrameFixture;
using Testing::penWith;

// A background record as the eye sees it: where it lies, the text colour its coverage would lay down and
// its fill; coverage texels only when it has any.
std::string cellText(const CellInstance& record)
{
    char text[256];
    // %g rounds to six significant digits, which is why expected colours read like 0.0627451 for
    // 16/255 and need no tolerance.
    std::snprintf(text, sizeof text, "(%g,%g) w%g text (%g,%g,%g,%g) bg (%g,%g,%g,%g)", double(record.column),
        double(record.row), double(record.widthInCells), double(record.coverageColor.red),
        double(record.coverageColor.green), double(record.coverageColor.blue), double(record.coverageColor.alpha),
        double(record.backgroundColor.red), double(record.backgroundColor.green), double(record.backgroundColor.blue),
        double(record.backgroundColor.alpha));
    std::string line = text;
    if (record.coverageOrigin.x < record.coverageEnd.x)
        line += " coverage";
    return line;
}

struct WalkBuilt {
    InstanceCounts counts;
    std::vector<std::string> cells;
    std::vector<std::string> dump;
};

WalkBuilt buildWalk(FrameFixture& frame)
{
    const GlyphBackend backend = frame.glyphs.backend();
    WalkBuilt built;
    built.counts = buildCellInstances(frame.inputs, backend, frame.buffers());
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(built.counts.cells, frame.lists.cells.size()); ++i)
        built.cells.push_back(cellText(frame.lists.cells[i]));
    // These are text copies, so a later build of the same frame overwrites the lists but not this
    // result.
    built.dump = frame.dump(built.counts);
    return built;
}

// The default colours as records carry them: C0C0C0 text on 101014.
constexpr const char* defaultText = "text (0.752941,0.752941,0.752941,1)";
constexpr const char* defaultBackground = "bg (0.0627451,0.0627451,0.0784314,1)";

// A record's line from its place, its text colour and its background.
std::string cellLine(const char* place, const char* text, const char* background)
{
    return std::string(place).append(" ").append(text).append(" ").append(background);
}

std::string plainCell(int column, int row)
{
    char place[32];
    std::snprintf(place, sizeof place, "(%d,%d) w1", column, row);
    return cellLine(place, defaultText, defaultBackground);
}

TEST(CellWalkTest, ResolvesEveryCellToItsColours)
{
    FrameFixture frame({U"abc", U"def"});
    frame.inputs.boldIsBright = true;
    // One feature per cell: 1 on 4, bold lifted from palette 3 to its bright partner, colours
    // swapped, faint, concealed. Faint is the midpoint of text and background, (0.752941 +
    // 0.0627451) / 2 = 0.407843; concealed text takes the background's colour at alpha 0.
    frame.withPen(0, 1, 1, penWith(1, 4))
        .withPen(0, 2, 1, penWith(3, defaultColor, {VT::Attribute::bold}))
        .withPen(1, 0, 1, penWith(defaultColor, defaultColor, {VT::Attribute::inverse}))
        .withPen(1, 1, 1, penWith(defaultColor, defaultColor, {VT::Attribute::faint}))
        .withPen(1, 2, 1, penWith(defaultColor, defaultColor, {VT::Attribute::conceal}));

    const WalkBuilt built = buildWalk(frame);
    EXPECT_EQ(built.cells,
        (std::vector<std::string> {
            plainCell(0, 0),
            "(1,0) w1 text (0.803922,0,0,1) bg (0,0,0.933333,1)",
            cellLine("(2,0) w1", "text (1,1,0,1)", defaultBackground),
            "(0,1) w1 text (0.0627451,0.0627451,0.0784314,1) bg (0.752941,0.752941,0.752941,1)",
            cellLine("(1,1) w1", "text (0.407843,0.407843,0.415686,1)", defaultBackground),
            cellLine("(2,1) w1", "text (0.0627451,0.0627451,0.0784314,0)", defaultBackground),
        }));
    EXPECT_EQ(built.counts.cells, 6u);
    EXPECT_EQ(built.counts.tails, UpperBandTails {});
    EXPECT_EQ(built.counts.primaryGlyphs, 5u) << "a glyph for every cell but the concealed one";
    EXPECT_TRUE(built.dump.size() == 11) << "nothing but the backgrounds and the glyphs";
}

TEST(CellWalkTest, BakedBlockCursorRedrawsItsCellInTheUpperBand)
{
    FrameFixture frame({U"abc", U"def"});
    CursorRenderState& cursor = frame.inputs.cursor;
    cursor.row = 0;
    cursor.column = 1;
    cursor.color = {1, 1, 1, 1};
    cursor.opacity = 1;
    // With this flag the text under the cursor gets a contrasting colour, black on the white
    // cursor here, in place of its own.
    cursor.styleFlag = 1;

    const WalkBuilt built = buildWalk(frame);
    ASSERT_EQ(built.cells.size(), 7u);
    EXPECT_EQ(built.cells[1], plainCell(1, 0)) << "the main pass draws the cell as it is";
    // Appended after the six cells of the main pass; the tail counts below mark the last cell and
    // the last glyph as the upper band's.
    EXPECT_EQ(built.cells[6], "(1,0) w1 text (0,0,0,1) bg (1,1,1,1)");
    EXPECT_EQ(built.counts.tails, (UpperBandTails {.cells = 1, .primaryGlyphs = 1}));

    // An unfocused, fractional or off-screen cursor, or another shape, is an overlay: no second pass.
    const struct {
        const char* name;
        void (*change)(CursorRenderState&);
    } notBaked[] = {
        {"unfocused", [](CursorRenderState& c) { c.focused = false; }},
        {"bar", [](CursorRenderState& c) { c.shape = CursorShape::Bar; }},
        {"fractional", [](CursorRenderState& c) { c.fractionalPosition = true; }},
        {"below the grid", [](CursorRenderState& c) { c.row = 2; }},
    };
    for (const auto& change : notBaked) {
        FrameFixture other({U"abc", U"def"});
        other.inputs.cursor = cursor;
        change.change(other.inputs.cursor);
        const WalkBuilt plain = buildWalk(other);
        EXPECT_EQ(plain.counts.cells, 6u) << change.name;
        EXPECT_EQ(plain.counts.tails, UpperBandTails {}) << change.name;
    }
}

TEST(CellWalkTest, CursorPassCoversTheWholeWideCharacterAndKeepsItsTextColour)
{
    FrameFixture frame({U"a\u4E2D\u4E2D b"});
    frame.withPen(0, 1, 2, penWith(2, defaultColor));
    frame.cell(0, 1).pen.flags.insert(VT::Attribute::multicellLead);
    frame.cell(0, 2).pen.flags.insert(VT::Attribute::multicellContinuation);
    // The fixture gives each character one cell, so the wide character stands twice in the text;
    // the second copy is cleared to make the right half.
    frame.cell(0, 2).codePoint = 0;
    CursorRenderState& cursor = frame.inputs.cursor;
    cursor.row = 0;
    cursor.column = 2; // the right half
    cursor.color = {0, 0, 1, 1};
    // At 0.5 the blue channel becomes 0.5 + 0.5 × 0.0784314 = 0.539216, and the background's other
    // two channels are halved.
    cursor.opacity = 0.5f;
    cursor.styleFlag = 0; // the text keeps its colour

    const WalkBuilt built = buildWalk(frame);
    // Five cells give four records, as the wide pair shares one, and the cursor adds the fifth.
    // That one starts at column 1 although the cursor sits on 2.
    ASSERT_EQ(built.cells.size(), 5u);
    // The wide glyph rides in the background record.
    EXPECT_EQ(built.cells[1], cellLine("(1,0) w2", "text (0,0.803922,0,1)", defaultBackground) + " coverage");
    EXPECT_EQ(built.cells[2], plainCell(3, 0)) << "the continuation has no record of its own";
    // Half the cursor's blue over the background.
    EXPECT_EQ(built.cells[4], "(1,0) w2 text (0,0.803922,0,1) bg (0.0313726,0.0313726,0.539216,1) coverage");
}

TEST(CellWalkTest, CursorTextFollowsItsColourOrTheContrastGrey)
{
    // A set text colour wins. Without one the flag picks a grey, here 1 - 0.752941 = 0.247059;
    // without the flag the text keeps its own colour, even when the cursor has the same. At
    // opacity 0 the cell looks as it did, though its second record is still written.
    const struct {
        bool textColorSet;
        RGBA textColor;
        std::uint8_t styleFlag;
        float opacity;
        std::string record;
    } cases[] = {
        {true, {1, 0, 0, 1}, 1, 1, "(0,0) w1 text (1,0,0,1) bg (0.752941,0.752941,0.752941,1)"},
        {false, {}, 1, 1, "(0,0) w1 text (0.247059,0.247059,0.247059,1) bg (0.752941,0.752941,0.752941,1)"},
        {false, {}, 0, 1, "(0,0) w1 text (0.752941,0.752941,0.752941,1) bg (0.752941,0.752941,0.752941,1)"},
        {false, {}, 1, 0, plainCell(0, 0)},
    };
    for (const auto& c : cases) {
        FrameFixture frame({U"x"});
        CursorRenderState& cursor = frame.inputs.cursor;
        cursor.row = 0;
        cursor.color = {0.752941f, 0.752941f, 0.752941f, 1};
        cursor.opacity = c.opacity;
        cursor.styleFlag = c.styleFlag;
        cursor.textColorSet = c.textColorSet;
        cursor.textColor = c.textColor;
        const WalkBuilt built = buildWalk(frame);
        ASSERT_EQ(built.cells.size(), 2u);
        EXPECT_EQ(built.cells[1], c.record) << "style " << int(c.styleFlag) << " opacity " << c.opacity;
    }
}

TEST(CellWalkTest, BlinkingTextFadesThroughItsCycle)
{
    // A cycle has 60 steps, and the rapid one counts ticks double: 17 × 2 = 34 gives 0.5. Opacity
    // falls in quarters after step 31, is 0 at 45 and is back at 1 by 60. In the last case 2^32 +
    // 40 leaves 56 when divided by 60, again 0.5.
    const struct {
        Ticks now;
        bool rapid;
        float opacity;
    } cases[] = {
        {0, false, 1},
        {31, false, 1},
        {33, false, 0.75f},
        {35, false, 0.5f},
        {37, false, 0.25f},
        {45, false, 0},
        {55, false, 0.25f},
        {57, false, 0.5f},
        {59, false, 0.75f},
        {60, false, 1},
        {17, true, 0.5f},
        {29, true, 0.75f},
        // The step is formed in 64 bits: (2^31 + 20) × 2 wraps a 32-bit product to step 40, opacity 0.
        {0x80000014u, true, 0.5f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textBlinkOpacity(c.now, c.rapid), c.opacity) << c.now << (c.rapid ? " rapid" : "");

    // This setting is shared by the whole process, so it goes back to 0 at the end; left at 1 it
    // would make the 0.25 that the next test expects snap to 0.
    Cursor::Blink::s_animation = 1;
    EXPECT_EQ(textBlinkOpacity(32, false), 1) << "0.75 snaps on";
    EXPECT_EQ(textBlinkOpacity(34, false), 1) << "0.5 snaps on";
    EXPECT_EQ(textBlinkOpacity(36, false), 0) << "0.25 snaps off";
    Cursor::Blink::s_animation = 0;
}

TEST(CellWalkTest, BlinkingCellsDrawTheirTextAtTheBlinkOpacity)
{
    FrameFixture frame({U"ab"});
    Pen rapid = penWith(defaultColor, defaultColor, {VT::Attribute::blink});
    // The blink attribute turns blinking on; this field only picks the faster rate, in which tick
    // 55 is step 110 - 60 = 50.
    PenFields::rapidBlink.set(rapid.sizing, 1);
    frame.withPen(0, 0, 1, penWith(defaultColor, defaultColor, {VT::Attribute::blink})).withPen(0, 1, 1, rapid);
    frame.inputs.nowTicks = 55;
    frame.inputs.defaultColorAlpha = 128;

    frame.inputs.textBlink = true;
    WalkBuilt built = buildWalk(frame);
    ASSERT_EQ(built.counts.cells, 2u);
    // Slow: step 55, 0.25; rapid: step 50, 0. Both times the default colour's alpha 128/255.
    EXPECT_FLOAT_EQ(frame.lists.cells[0].coverageColor.alpha, 0.25f * 128 / 255);
    EXPECT_FLOAT_EQ(frame.lists.cells[1].coverageColor.alpha, 0);

    frame.inputs.textBlink = false;
    built = buildWalk(frame);
    EXPECT_FLOAT_EQ(frame.lists.cells[0].coverageColor.alpha, 128.0f / 255);
    EXPECT_FLOAT_EQ(frame.lists.cells[1].coverageColor.alpha, 128.0f / 255);
}

TEST(CellWalkTest, TextAlphaComesFromTheForegroundCode)
{
    std::uint8_t paletteAlpha[256] = {};
    std::fill(std::begin(paletteAlpha), std::end(paletteAlpha), std::uint8_t(255));
    // 51/255 is 0.2 and the default's 102/255 is 0.4, while a direct colour takes neither byte and
    // stays at 1. The last cell uses 4 for both colours to show that its background ignores the
    // byte.
    paletteAlpha[4] = 51;
    FrameFixture frame({U"abcd"});
    Pen direct = penWith(directColor, defaultColor);
    direct.foregroundRGB = {10, 20, 30};
    frame.withPen(0, 1, 1, penWith(4, defaultColor)).withPen(0, 2, 1, direct).withPen(0, 3, 1, penWith(4, 4));
    frame.inputs.defaultColorAlpha = 102;
    frame.inputs.paletteAlpha = paletteAlpha;

    buildWalk(frame);
    const float expected[] = {0.4f, 0.2f, 1, 0.2f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(frame.lists.cells[i].coverageColor.alpha, expected[i]) << i;
        EXPECT_EQ(frame.lists.cells[i].backgroundColor.alpha, 1) << "the alpha bytes are the text's alone";
    }
}

TEST(CellWalkTest, BackgroundAlphaFollowsOpacityAndDistanceFromTheFrameBackground)
{
    // With blending or the sign on, opacity rises with the largest channel distance from the frame
    // background: blue 0.933333 - 0.0784314 = 0.854902, so 0.8 + 0.2 × 0.854902 = 0.97098. The
    // sign makes that value negative. A frame alpha of 0.5 halves the cell in the frame's own
    // colour, 0.8 × 0.5 = 0.4, but not the palette cell.
    const struct {
        const char* name;
        float opacity;
        bool blending;
        bool sign;
        float frameAlpha;
        float defaultCell;
        float paletteCell;
    } cases[] = {
        {"opaque frame", 0.8f, false, false, 1, 0.8f, 0.8f},
        {"sign", 0.8f, false, true, 1, 0.8f, -0.97098f},
        {"blending", 0.8f, true, false, 1, 0.8f, 0.97098f},
        {"see-through frame", 0.8f, false, false, 0.5f, 0.4f, 0.8f},
        {"see-through frame, blending", 0.8f, true, false, 0.5f, 0.4f, 0.97098f},
    };
    for (const auto& c : cases) {
        FrameFixture frame({U"ab"});
        frame.withPen(0, 1, 1, penWith(defaultColor, 4));
        frame.inputs.backgroundOpacity = c.opacity;
        frame.inputs.effectFlags.backgroundBlending = c.blending;
        frame.inputs.effectFlags.backgroundAlphaSign = c.sign;
        frame.inputs.backgroundColor.alpha = c.frameAlpha;
        buildWalk(frame);
        EXPECT_NEAR(frame.lists.cells[0].backgroundColor.alpha, c.defaultCell, 1e-6) << c.name;
        EXPECT_NEAR(frame.lists.cells[1].backgroundColor.alpha, c.paletteCell, 1e-6) << c.name;
    }

    // A colour a full channel away from the frame background is opaque whatever the opacity.
    FrameFixture frame({U"a"});
    frame.withPen(0, 0, 1, penWith(defaultColor, 15));
    frame.inputs.backgroundOpacity = 0.2f;
    frame.inputs.backgroundColor = opaqueBlack;
    frame.inputs.effectFlags.backgroundBlending = true;
    buildWalk(frame);
    EXPECT_EQ(frame.lists.cells[0].backgroundColor.alpha, 1);
}

TEST(CellWalkTest, PaddingFillsSurroundTheDamagedRowsInTheFrameBackground)
{
    FrameFixture frame({U"hello"});
    // The grid spans 4 to 54 across and 3 to 23 down, so the frame ends at 58 and 26. Side strips
    // take the full height and the top and bottom ones only the grid's width, so no corner is
    // painted twice, which a translucent colour would show.
    frame.inputs.gridOrigin = {4, 3};
    frame.inputs.slotGeometry.padX = 4;
    frame.inputs.slotGeometry.padY = 3;
    frame.inputs.backgroundOpacityScale = 0.5f;
    const std::uint8_t damaged[] = {1};
    frame.inputs.damageRows = damaged;

    WalkBuilt built = buildWalk(frame);
    // The record carries the colour already multiplied by its alpha: 0.0627451 × 0.5 = 0.0313726.
    const char* color = " color (0.0313726,0.0313726,0.0392157,0.5) shape 0";
    EXPECT_EQ(std::vector<std::string>(built.dump.end() - 4, built.dump.end()),
        (std::vector<std::string> {
            std::string("backdropFills rect (0,0)-(4,26)") + color,
            std::string("backdropFills rect (54,0)-(58,26)") + color,
            std::string("backdropFills rect (4,0)-(54,3)") + color,
            std::string("backdropFills rect (4,23)-(54,26)") + color,
        }));
    EXPECT_EQ(built.counts.cells, 5u);

    frame.inputs.damageRows = nullptr;
    built = buildWalk(frame);
    EXPECT_EQ(built.counts.backdropFills, 0u) << "frames without damage bytes draw no fills";
    EXPECT_EQ(built.counts.cells, 5u);

    // In a taller grid only the first row gets the top strip and only the last the bottom one; the
    // fixture's padding is 1 across and 2 down.
    FrameFixture tall({U"ab", U"cd", U"ef"});
    // Row 1 spans 20 to 40 down, and two columns end at 20 across. Being neither first nor last,
    // it gets side strips only.
    const std::uint8_t middle[] = {0, 1, 0};
    tall.inputs.damageRows = middle;
    built = buildWalk(tall);
    const char* frameColor = " color (0.0627451,0.0627451,0.0784314,1) shape 0";
    EXPECT_EQ(std::vector<std::string>(built.dump.end() - 2, built.dump.end()),
        (std::vector<std::string> {
            std::string("backdropFills rect (-1,20)-(0,40)") + frameColor,
            std::string("backdropFills rect (20,20)-(21,40)") + frameColor,
        }));
    EXPECT_EQ(built.counts.cells, 2u);
}

TEST(CellWalkTest, UndamagedRowsAreSkippedButTheCursorPassIsNot)
{
    FrameFixture frame({U"ab", U"cd"});
    // Damage bytes of 0 for both rows suppress cells, glyphs and padding alike, so what the second
    // build adds is the cursor's alone.
    const std::uint8_t nothing[] = {0, 0};
    frame.inputs.damageRows = nothing;
    WalkBuilt built = buildWalk(frame);
    EXPECT_EQ(built.counts, InstanceCounts {});

    frame.inputs.cursor.row = 1;
    frame.inputs.cursor.column = 1;
    frame.inputs.cursor.opacity = 1;
    frame.inputs.cursor.color = {1, 0, 0, 1};
    built = buildWalk(frame);
    EXPECT_EQ(built.cells, (std::vector<std::string> {"(1,1) w1 text (0.752941,0.752941,0.752941,1) bg (1,0,0,1)"}));
    EXPECT_EQ(built.counts.tails, (UpperBandTails {.cells = 1, .primaryGlyphs = 1}));
    EXPECT_EQ(built.counts.backdropFills, 0u) << "the cursor pass draws no padding";
}

TEST(CellWalkTest, BlankRunsGiveTheRecordsOfTheCellByCellPath)
{
    const Pen blue = penWith(7, 4);
    const Pen concealed = penWith(7, 4, {VT::Attribute::conceal});
    // Fifteen cells: blanks in 1 to 4 share one pen, those in 7 to 9 change pen at 8, and 11 to 14
    // are concealed, so a run must stop where the pen changes.
    FrameFixture frame({U"x    ab   c    "}, 0);
    frame.withPen(0, 1, 4, blue).withPen(0, 8, 2, blue).withPen(0, 11, 4, concealed);
    frame.inputs.effectFlags.backgroundAlphaSign = true;

    const WalkBuilt runs = buildWalk(frame);
    frame.inputs.cellMetrics.skipInkEnabled = 1; // turns runs off
    const WalkBuilt cells = buildWalk(frame);
    EXPECT_EQ(runs.cells, cells.cells);
    // One record per cell: a run is not merged into a single wider record.
    ASSERT_EQ(runs.cells.size(), 15u);
    EXPECT_EQ(runs.cells[1], "(1,0) w1 text (0.898039,0.898039,0.898039,1) bg (0,0,0.933333,-1)");
    EXPECT_EQ(runs.cells[11], "(11,0) w1 text (0,0,0.933333,0) bg (0,0,0.933333,-1)");
}

TEST(CellWalkTest, DoubleSizeRowsDrawEveryCellTwiceAsWideUpToTheEdge)
{
    FrameFixture frame({U"abcde", U"abcde"});
    // Row 1 has five columns but each cell takes two: a, b and c start at 0, 2 and 4, the third is
    // cut to width 1 at the edge, and d and e have no room.
    frame.withLineAttribute(1, LineAttribute::doubleHeightTop);
    const WalkBuilt built = buildWalk(frame);
    EXPECT_EQ(built.cells,
        (std::vector<std::string> {
            plainCell(0, 0),
            plainCell(1, 0),
            plainCell(2, 0),
            plainCell(3, 0),
            plainCell(4, 0),
            cellLine("(0,1) w2", defaultText, defaultBackground),
            cellLine("(2,1) w2", defaultText, defaultBackground),
            cellLine("(4,1) w1", defaultText, defaultBackground),
        }));
}

TEST(CellWalkTest, ContrastEnhancementLiftsTextOffItsBackground)
{
    FrameFixture frame({U"ab"});
    const Pen dim = penWith(8, defaultColor); // 7F7F7F on 101014
    frame.withPen(0, 0, 1, dim).withPen(0, 1, 1, penWith(defaultColor, defaultColor, {VT::Attribute::conceal}));
    // No exact lift is checked, only that red rises above 127. The concealed cell must be left
    // alone, since lifting would pull its colour away from the background it has to match.
    frame.inputs.effectFlags.contrastEnhancement = true;
    buildWalk(frame);
    EXPECT_GT(frame.lists.cells[0].coverageColor.red, 127.0f / 255) << "grey text on near black is lifted";
    EXPECT_FLOAT_EQ(frame.lists.cells[1].coverageColor.red, 16.0f / 255) << "concealed text keeps the background";
    EXPECT_EQ(frame.lists.cells[1].coverageColor.alpha, 0);
}

TEST(CellWalkTest, EveryPlainBodyDrawsTheSameBackgrounds)
{
    // The letter-layout and link-map bodies differ from the plain one only in stages that draw text and
    // links; a frame without proportional letters or links gets the same backgrounds from each.
    const auto fill = [](FrameFixture& frame) {
        // Row 0 begins with six blanks in one pen and row 1 mixes faint blanks with a letter; with
        // the cursor below, the comparison covers blanks, letters and the second pass.
        frame.withPen(0, 0, 6, penWith(3, 5)).withPen(1, 2, 4, penWith(defaultColor, 1, {VT::Attribute::faint}));
        frame.inputs.cursor.row = 1;
        frame.inputs.cursor.column = 3;
    };
    FrameFixture plain({U"      ab", U"c    d  "});
    fill(plain);
    const WalkBuilt expected = buildWalk(plain);
    ASSERT_EQ(expected.counts.cells, 17u);

    // One zero byte for each of the 2 × 8 cells: the pointer is set, which brings in the link-map
    // body, but no cell has a link.
    const std::vector<std::uint8_t> noLinks(16, 0);
    for (const bool letterLayout : {false, true})
        for (const bool linkMap : {false, true}) {
            FrameFixture frame({U"      ab", U"c    d  "});
            fill(frame);
            frame.inputs.letterLayout = letterLayout;
            frame.inputs.linkCellMap = linkMap ? noLinks.data() : nullptr;
            const WalkBuilt built = buildWalk(frame);
            EXPECT_EQ(built.dump, expected.dump) << "letter layout " << letterLayout << ", link map " << linkMap;
            EXPECT_EQ(built.counts, expected.counts);
        }
}

TEST(CellWalkTest, ReverseVideoExchangesTheDefaultColours)
{
    FrameFixture frame({U"ab"});
    // The inverse pen swaps the colours a second time, so its cell comes out in the default order
    // again.
    frame.withPen(0, 1, 1, penWith(defaultColor, defaultColor, {VT::Attribute::inverse}));
    frame.inputs.reverseVideo = true;
    const WalkBuilt built = buildWalk(frame);
    EXPECT_EQ(built.cells,
        (std::vector<std::string> {
            "(0,0) w1 text (0.0627451,0.0627451,0.0784314,1) bg (0.752941,0.752941,0.752941,1)",
            plainCell(1, 0),
        }));
}

TEST(CellWalkTest, FullListsCountWhatTheyWanted)
{
    // A column argument of 0 takes the width from the text; the last argument is the room for
    // records, two here. Building goes on past the end without writing, so the count tells how
    // much room was needed: 6, with 4 left out.
    FrameFixture frame({U"abc", U"def"}, 0, 2);
    const WalkBuilt built = buildWalk(frame);
    EXPECT_EQ(built.counts.cells, 6u);
    EXPECT_EQ(built.cells.size(), 2u);
    EXPECT_EQ(std::count(built.dump.begin(), built.dump.end(), "cells +4 unwritten"), 1);

    FrameFixture empty({U"abc", U"def"}, 0, 0);
    EXPECT_EQ(buildWalk(empty).counts.cells, 6u) << "lists of no capacity still count";
}

} // namespace
} // namespace Halcyrune::Rendering
