/*
 * Checks the line decorations of text cells: underlines, strike-throughs, overlines, frames and
 * stress marks, with their place, kind, thickness, colour and count. The frame tests give pens to
 * cells, run the instance builder and compare the records, in order and as text, with worked pixel
 * values. Beside the records they compare a mask of decoration sites, with bits for the kinds of
 * line the frame asked for. Two tests leave the builder out and drive block placement and the edge
 * cut directly. The death tests build in child processes, because environment switches are read
 * once.
 */
#include "rendering/Decorations.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rendering/CellInstanceBuilder.h"
#include "rendering/FrameFixture.h"

namespace Halcyrune::Rendering {
namespace {

using Testing::describe;
using Testing::FrameFixture;

// A 10 × 20 cell with the baseline at 15 and one-pixel lines: the underline 2 below the baseline, no lift
// and no overhang, an x-height of 8.
CellMetrics lineMetrics()
{
    // The underline starts at 15 + 2 = 17. A strike-through is centred half an x-height above the
    // baseline, at 15 - 8 / 2 = 11, with its top rounded to a pixel: a thickness of 1 gives 11 to
    // 12, 2 gives 10 to 12 and 3 gives 10 to 13.
    CellMetrics metrics;
    metrics.cellWidth = 10;
    metrics.cellHeight = 20;
    metrics.baseline = 15;
    metrics.underlineThickness = 1;
    metrics.underlinePosition = 2;
    metrics.deviceScale = 1;
    metrics.xHeight = 8;
    metrics.strikeThickness = 1;
    metrics.glyphRasterScale = 1;
    metrics.stripRasterScale = 1;
    return metrics;
}

// The metrics are set once the fixture exists, and a build reads them from inputs, so a test can
// still change them, or change the frame and build it again.
struct DecoratedFrame : FrameFixture {
    explicit DecoratedFrame(
        std::initializer_list<std::u32string_view> rows, int columns = 0, std::size_t capacity = 256)
        : FrameFixture(rows, columns, capacity)
    {
        inputs.cellMetrics = lineMetrics();
    }
};

// The names stand in the order of the numeric styles, 0 to 3. Another value prints as "?" and
// fails the comparison instead of reading past the table.
const char* kindName(float style)
{
    static const char* const names[] = {"solid", "dotted", "dashed", "wavy"};
    const int kind = int(style);
    return kind >= 0 && kind < 4 ? names[kind] : "?";
}

// A band as the eye sees it: where it lies, how it is drawn and how thick.
std::string bandText(const DecorationInstance& record)
{
    char text[160];
    std::snprintf(text, sizeof text, "(%g,%g)-(%g,%g) %s t%g", double(record.bandMin.x), double(record.bandMin.y),
        double(record.bandMax.x), double(record.bandMax.y), kindName(record.style), double(record.thickness));
    return text;
}

// Copies of what one build wrote, so they outlast a later build into the same frame. bands[i] is
// the text of records[i].
struct DecorationsBuilt {
    InstanceCounts counts;
    std::vector<std::string> bands;
    std::vector<DecorationInstance> records;
    unsigned sites() const { return counts.decorationSites.raw(); }
};

DecorationsBuilt buildDecorations(FrameFixture& frame, const GlyphBackend& backend)
{
    DecorationsBuilt built;
    built.counts = buildCellInstances(frame.inputs, backend, frame.buffers());
    // The count runs on when the list is full, so the smaller number is how many records can be
    // read: 10 for 1000 requests and room for 10.
    const std::uint64_t written = std::min<std::uint64_t>(built.counts.decorations, frame.lists.decorations.size());
    for (std::uint64_t i = 0; i < written; ++i) {
        built.records.push_back(frame.lists.decorations[i]);
        built.bands.push_back(bandText(frame.lists.decorations[i]));
    }
    return built;
}

DecorationsBuilt buildDecorations(FrameFixture& frame)
{
    return buildDecorations(frame, frame.glyphs.backend());
}

// A line can come from an attribute flag, the underline style or the ideogram field, and these add
// up. The two numbers are stored as given, so a case can pass a style without a line of its own,
// such as 7, which is drawn as a single underline.
Pen linePen(std::initializer_list<VT::Attribute> attributes, unsigned underlineStyle = 0, unsigned ideogram = 0)
{
    Pen pen = Testing::penWith(defaultColor, defaultColor, attributes);
    PenFields::underlineStyle.set(pen.decoration, underlineStyle);
    PenFields::ideogram.set(pen.decoration, ideogram);
    return pen;
}

using VT::Attribute;

// Bit 0 of the sites is the plain underline, 1 and 2 the double one, 3 to 5 curly, dotted and
// dashed, 6 strike-through, 7 overline, 8 to 11 the frame and 12 to 16 the ideogram lines. The
// case with every line thus gives 0x1 + 0x40 + 0x80 + 0x4000 = 0x40C1.
TEST(DecorationsTest, EachLineHasItsBand)
{
    // Top, bottom, left, right: the comparison depends on this order. The sides run the full
    // height and overlap the other two at the corners.
    const std::vector<std::string> frameEdges {
        "(0,0)-(10,1) solid t1", "(0,19)-(10,20) solid t1", "(0,0)-(1,20) solid t1", "(9,0)-(10,20) solid t1"};
    // Three pixels wide about the middle of the cell, 5 ± 1.5.
    const std::vector<std::string> stressMark {"(3.5,0)-(6.5,3) solid t3"};
    const struct {
        const char* name;
        Pen pen;
        std::vector<std::string> bands;
        unsigned sites;
    } cases[] = {
        {"underline flag alone", linePen({Attribute::underline}), {"(0,17)-(10,18) solid t1"}, 0x1},
        {"single", linePen({}, 1), {"(0,17)-(10,18) solid t1"}, 0x1},
        // The lower line is not held inside the row.
        {"double", linePen({}, 2), {"(0,17)-(10,18) solid t1", "(0,19)-(10,20) solid t1"}, 0x6},
        {"curly", linePen({}, 3), {"(0,15.5)-(10,20) wavy t1"}, 0x8},
        {"dotted", linePen({}, 4), {"(0,16.325)-(10,18.575) dotted t1"}, 0x10},
        {"dashed", linePen({}, 5), {"(0,17)-(10,18.3) dashed t1"}, 0x20},
        {"unknown underline style", linePen({}, 7), {"(0,17)-(10,18) solid t1"}, 0x1},
        {"strike-through", linePen({Attribute::strike}), {"(0,11)-(10,12) solid t1"}, 0x40},
        {"overline", linePen({Attribute::overline}), {"(0,0)-(10,1) solid t1"}, 0x80},
        {"framed", linePen({Attribute::framed}), frameEdges, 0xF00},
        {"encircled", linePen({Attribute::encircled}), frameEdges, 0xF00},
        {"ideogram underline", linePen({}, 0, 1), {"(0,17)-(10,18) solid t1"}, 0x1000},
        {"ideogram double underline", linePen({}, 0, 2), {"(0,17)-(10,18) solid t1", "(0,19)-(10,20) solid t1"},
            0x3000},
        {"ideogram overline", linePen({}, 0, 3), {"(0,0)-(10,1) solid t1"}, 0x4000},
        {"ideogram double overline", linePen({}, 0, 4), {"(0,0)-(10,1) solid t1", "(0,2)-(10,3) solid t1"}, 0xC000},
        {"stress mark", linePen({}, 0, 5), stressMark, 0x10000},
        {"ideogram 6", linePen({}, 0, 6), stressMark, 0x10000},
        {"ideogram 7", linePen({}, 0, 7), stressMark, 0x10000},
        {"every line, underline first", linePen({Attribute::underline, Attribute::strike, Attribute::overline}, 0, 3),
            {"(0,17)-(10,18) solid t1", "(0,11)-(10,12) solid t1", "(0,0)-(10,1) solid t1", "(0,0)-(10,1) solid t1"},
            0x40C1},
        {"concealed", linePen({Attribute::conceal, Attribute::underline, Attribute::strike, Attribute::framed}, 3, 5),
            {}, 0},
        {"no line", linePen({Attribute::bold, Attribute::italic}), {}, 0},
    };
    for (const auto& c : cases) {
        DecoratedFrame frame({U"x"});
        frame.withPen(0, 0, 1, c.pen);
        const DecorationsBuilt built = buildDecorations(frame);
        EXPECT_EQ(built.bands, c.bands) << c.name;
        EXPECT_EQ(built.sites(), c.sites) << c.name;
        // The period is the cell's width for solid lines too, not just for patterned ones.
        for (const DecorationInstance& record : built.records)
            EXPECT_EQ(record.period, 10) << c.name;
    }
}

TEST(DecorationsTest, MetricsShapeTheLines)
{
    // A dotted band is 0.225 of the cell's width high: 2.25 pixels for a width of 10 and 4.5 for
    // 20. Doubling the device scale does not double everything: the gap of a double underline
    // grows from 1 to 2, its upper line moves down by one, and the stress mark grows from 3 to 4.
    const struct {
        const char* name;
        Pen pen;
        void (*metrics)(CellMetrics&);
        std::vector<std::string> bands;
    } cases[] = {
        {"bold takes the alternate underline", linePen({Attribute::bold}, 1),
            [](CellMetrics& m) {
                // 15 + 3 = 18, and two pixels from there just fit the row of 20.
                m.alternateUnderlineThickness = 2;
                m.alternateUnderlinePosition = 3;
            },
            {"(0,18)-(10,20) solid t2"}},
        {"regular text keeps its own", linePen({}, 1),
            [](CellMetrics& m) {
                m.alternateUnderlineThickness = 2;
                m.alternateUnderlinePosition = 3;
            },
            {"(0,17)-(10,18) solid t1"}},
        {"bold strike without an alternate", linePen({Attribute::bold, Attribute::strike}),
            [](CellMetrics& m) { m.strikeThickness = 2; }, {"(0,10)-(10,12) solid t1"}},
        {"bold strike with an alternate", linePen({Attribute::bold, Attribute::strike}),
            [](CellMetrics& m) {
                // Only the band grows with the strike thickness; the thickness stored in the
                // record stays 1.
                m.strikeThickness = 2;
                m.alternateStrikeThickness = 3;
            },
            {"(0,10)-(10,13) solid t1"}},
        // Without a curly thickness the wave takes the underline's, but never below 0.75.
        {"thin curly", linePen({}, 3),
            [](CellMetrics& m) {
                // With these metrics a wave's band is 2 + 2.5 × thickness high about a middle at
                // 17.75. That is 4.5 for 1, 7 for 2 and 3.875 for the floor of 0.75, so here
                // 15.8125 to 19.6875.
                m.underlineThickness = 0.5f;
                m.curlyThickness = 0;
            },
            {"(0,15.8125)-(10,19.6875) wavy t0.75"}},
        {"curly thickness", linePen({}, 3), [](CellMetrics& m) { m.curlyThickness = 2; },
            {"(0,14.25)-(10,21.25) wavy t2"}},
        // Dots keep a share of the cell width however thin the line.
        {"wide cell dots", linePen({}, 4), [](CellMetrics& m) { m.cellWidth = 20; },
            {"(0,15.65)-(20,20.15) dotted t1"}},
        {"lift raises straight lines only", linePen({}, 2), [](CellMetrics& m) { m.underlineLift = 1; },
            {"(0,16)-(10,17) solid t1", "(0,18)-(10,19) solid t1"}},
        {"low underline held in the row", linePen({}, 1), [](CellMetrics& m) { m.underlinePosition = 5; },
            {"(0,19)-(10,20) solid t1"}},
        {"the overhang lets it lower", linePen({}, 1),
            [](CellMetrics& m) {
                // 15 + 5 = 20 is already below the row, so without an overhang the line is moved
                // up to 19. An overhang of 2 leaves it at 20.
                m.underlinePosition = 5;
                m.underlineOverhang = 2;
            },
            {"(0,20)-(10,21) solid t1"}},
        {"double lines reach below the row", linePen({}, 2), [](CellMetrics& m) { m.underlinePosition = 4; },
            {"(0,19)-(10,20) solid t1", "(0,21)-(10,22) solid t1"}},
        {"device scale widens the gap", linePen({}, 2), [](CellMetrics& m) { m.deviceScale = 2; },
            {"(0,18)-(10,19) solid t1", "(0,21)-(10,22) solid t1"}},
        {"device scale sizes the stress mark", linePen({}, 0, 5), [](CellMetrics& m) { m.deviceScale = 2; },
            {"(3,0)-(7,4) solid t4"}},
    };
    for (const auto& c : cases) {
        DecoratedFrame frame({U"x"});
        frame.withPen(0, 0, 1, c.pen);
        // Applied on top of lineMetrics and before the build. The frame is new in each case, so no
        // change carries over to the next.
        c.metrics(frame.inputs.cellMetrics);
        EXPECT_EQ(buildDecorations(frame).bands, c.bands) << c.name;
    }
}

TEST(DecorationsTest, CellsAtTheirPlaceEachDrawTheirOwnLines)
{
    DecoratedFrame frame({U"abc", U"de"});
    // A cell starts at x = 3 + 10 × column and y = 5 + 20 × row. The one in row 1 starts at (13,
    // 25), which puts its wave at 25 + 15.5 = 40.5 and its strike-through at 25 + 11 = 36.
    frame.inputs.gridOrigin = {3, 5};
    frame.withPen(0, 0, 2, linePen({Attribute::framed}));
    frame.withPen(1, 1, 1, linePen({Attribute::strike}, 3));
    const DecorationsBuilt built = buildDecorations(frame);
    // Framed neighbours do not share an edge.
    EXPECT_EQ(built.bands,
        (std::vector<std::string> {"(3,5)-(13,6) solid t1", "(3,24)-(13,25) solid t1", "(3,5)-(4,25) solid t1",
            "(12,5)-(13,25) solid t1", "(13,5)-(23,6) solid t1", "(13,24)-(23,25) solid t1", "(13,5)-(14,25) solid t1",
            "(22,5)-(23,25) solid t1", "(13,40.5)-(23,45) wavy t1", "(13,36)-(23,37) solid t1"}));
    // 0xF00 for the frames, 0x8 for the wave and 0x40 for the strike-through. Two framed cells set
    // the same four bits, so the mask tells kinds, not numbers.
    EXPECT_EQ(built.sites(), 0xF48u);
}

TEST(DecorationsTest, SitesOfAFrameAreCollected)
{
    DecoratedFrame frame({U"abc"});
    frame.withPen(0, 0, 1, linePen({}, 1));
    frame.withPen(0, 1, 1, linePen({}, 3));
    frame.withPen(0, 2, 1, linePen({Attribute::strike}));
    // 0x1, 0x8 and 0x40, one from each cell, joined into one mask.
    EXPECT_EQ(buildDecorations(frame).sites(), 0x49u);
}

TEST(DecorationsTest, FullListStillCountsEveryRequest)
{
    DecoratedFrame wide(
        {std::u32string(100, U'x'), std::u32string(100, U'x'), std::u32string(100, U'x'), std::u32string(100, U'x'),
            std::u32string(100, U'x'), std::u32string(100, U'x'), std::u32string(100, U'x'), std::u32string(100, U'x'),
            std::u32string(100, U'x'), std::u32string(100, U'x')},
        0, 1024);
    for (int row = 0; row < wide.rows(); ++row)
        wide.withPen(row, 0, wide.columns(), linePen({Attribute::underline}));
    // The capacity of 1024 would hold all 10 × 100 underlines; cutting the list to 10 is what
    // makes it overflow.
    wide.lists.decorations.resize(10);
    DecorationsBuilt built = buildDecorations(wide);
    EXPECT_EQ(built.counts.decorations, 1000u);
    EXPECT_EQ(built.records.size(), 10u);
    // The list keeps the first requests in cell order, so its last record is column 9 of row 0,
    // from 90 to 100.
    EXPECT_EQ(built.bands.back(), "(90,17)-(100,18) solid t1");
    EXPECT_EQ(built.sites(), 0x1u);

    // Without a list nothing is written, and the count and the sites still tell what was wanted.
    wide.lists.decorations.clear();
    built = buildDecorations(wide);
    // Counting starts afresh with each build: 1000 again, not 2000.
    EXPECT_EQ(built.counts.decorations, 1000u);
    EXPECT_EQ(built.sites(), 0x1u);
}

TEST(DecorationsTest, UnderlinesTakeTheirOwnColourOrTheText)
{
    DecoratedFrame frame({U"abcd"});
    frame.palette.colors[1] = {65535, 0, 0};
    std::uint8_t paletteAlpha[256];
    std::fill(std::begin(paletteAlpha), std::end(paletteAlpha), std::uint8_t(255));
    // 51 / 255 = 0.2, the alpha expected for the first underline.
    paletteAlpha[1] = 51;
    // inputs refers to this local array, so it has to stay alive until the build is done.
    frame.inputs.paletteAlpha = paletteAlpha;
    Pen indexed = linePen({Attribute::underline, Attribute::strike});
    PenFields::underlineColor.set(indexed.underline, 1);
    // This cell has an overline but no underline. Its green record below shows that an overline
    // follows the underline colour, unlike a strike-through.
    Pen direct = linePen({Attribute::overline});
    PenFields::underlineColor.set(direct.underline, directColor);
    direct.underlineRGB = {0, 255, 0};
    Pen textColored = Testing::penWith(2, defaultColor, {Attribute::underline});
    frame.withPen(0, 0, 1, indexed).withPen(0, 1, 1, direct).withPen(0, 2, 1, textColored);
    // Set after the pen was stored: the pen holds the index 2, and the colour is looked up during
    // the build.
    frame.palette.colors[2] = {0, 0, 65535};
    const DecorationsBuilt built = buildDecorations(frame);
    // Two records for the first cell, one each for the next two and none for the last. The test
    // must stop here on a mismatch, as the lines below index up to 3.
    ASSERT_EQ(built.records.size(), 4u);
    // The index's alpha byte scales its underline; strike-through is in the text colour.
    EXPECT_EQ(built.records[0].color, (RGBA {1, 0, 0, 0.2f}));
    // The text colour of a pen with the default foreground in this fixture.
    const float grey = unitFromByte(0xC0);
    EXPECT_EQ(built.records[1].color, (RGBA {grey, grey, grey, 1}));
    EXPECT_EQ(built.records[2].color, (RGBA {0, 1, 0, 1}));
    EXPECT_EQ(built.records[3].color, (RGBA {0, 0, 1, 1}));
}

// A straight underline runs on to the right as far as its glyph's ink does, unless the next cell
// has an underline of its own.
TEST(DecorationsTest, UnderlinesReachUnderOverhangingInk)
{
    // Glyphs drawn at twice the atlas scale overhang their cell to the right by a whole cell.
    DecoratedFrame frame({U" xy "});
    frame.inputs.cellMetrics.glyphRasterScale = 2;
    frame.inputs.cellMetrics.extendUnderlineUnderInk = 1;
    frame.withPen(0, 1, 1, linePen({}, 1));
    // Run only to fill the slots: the ink set below has to belong to slots that x and y already
    // hold, and the later builds find the glyphs there.
    buildDecorations(frame); // x takes slot 0, y slot 1
    // Ink this narrow ends inside the cell, so the line keeps the cell's width.
    frame.glyphs.setSlotInk(0, {3, 0, 6, 24});
    EXPECT_EQ(buildDecorations(frame).bands, (std::vector<std::string> {"(10,17)-(20,18) solid t1"}));
    // Ink that fills its slot: x's reaches from 10 to 30; its outermost texels only smooth its edges, so
    // the line ends at 28.
    frame.glyphs.setSlotInk(0, {0, 0, 12, 24});
    EXPECT_EQ(buildDecorations(frame).bands, (std::vector<std::string> {"(10,17)-(28,18) solid t1"}));

    // x keeps its full ink from above in all these cases, so only the style and the neighbour
    // decide whether the line goes on to 28.
    const struct {
        const char* name;
        unsigned style;
        bool neighbourUnderlined;
        std::vector<std::string> bands;
    } cases[] = {
        {"dashed", 5, false, {"(10,17)-(28,18.3) dashed t1"}},
        {"double", 2, false, {"(10,17)-(28,18) solid t1", "(10,19)-(28,20) solid t1"}},
        {"curly keeps to the cell", 3, false, {"(10,15.5)-(20,20) wavy t1"}},
        {"dotted keeps to the cell", 4, false, {"(10,16.325)-(20,18.575) dotted t1"}},
        {"underlined neighbour", 1, true, {"(10,17)-(20,18) solid t1", "(20,17)-(30,18) solid t1"}},
    };
    for (const auto& c : cases) {
        frame.withPen(0, 1, 1, linePen({}, c.style));
        // The frame is reused, so both pens are set again in each case. An underline on y stops
        // x's line at 20, where y's own begins.
        frame.withPen(0, 2, 1, c.neighbourUnderlined ? linePen({Attribute::underline}) : defaultPen);
        // Without ink, y's own underline stays within 20 to 30.
        frame.glyphs.setSlotInk(1, {0, 0, 0, 0});
        EXPECT_EQ(buildDecorations(frame).bands, c.bands) << c.name;
    }
}

TEST(DecorationsTest, DoubleSizeLinesDrawTheirLinesLarger)
{
    // Places in the cell are doubled over both rows. The underline's 17 becomes 34, inside the
    // bottom row's 20 to 40, and the strike-through's 11 becomes 22. The wave's 15.5 to 20 becomes
    // 31 to 40 with its middle at 35.5, so the bottom row draws it.
    const struct {
        const char* name;
        Pen pen;
        std::vector<std::string> bands;
    } cases[] = {
        // Each half of a double-height line draws its part of the line at twice the size: the underline and
        // strike-through fall in the bottom half, the overline in the top one.
        {"underline", linePen({Attribute::underline}), {"(0,34)-(20,36) solid t2"}},
        {"strike-through", linePen({Attribute::strike}), {"(0,22)-(20,24) solid t2"}},
        {"overline", linePen({Attribute::overline}), {"(0,0)-(20,2) solid t2"}},
        // A wave or dots are drawn whole by the row holding their middle.
        {"curly", linePen({}, 3), {"(0,31)-(20,40) wavy t2"}},
        // The frame's sides are as wide as the glyph is stretched; top and bottom edges each in their half.
        {"framed", linePen({Attribute::framed}),
            {"(0,0)-(20,2) solid t2", "(0,0)-(2,20) solid t2", "(18,0)-(20,20) solid t2", "(0,38)-(20,40) solid t2",
                "(0,20)-(2,40) solid t2", "(18,20)-(20,40) solid t2"}},
    };
    for (const auto& c : cases) {
        DecoratedFrame frame({U"x ", U"x "});
        frame.withLineAttribute(0, LineAttribute::doubleHeightTop)
            .withLineAttribute(1, LineAttribute::doubleHeightBottom);
        // Both halves carry the pen, and each row picks what falls within it. A line drawn by both
        // or by neither would change the list of bands.
        frame.withPen(0, 0, 1, c.pen).withPen(1, 0, 1, c.pen);
        const DecorationsBuilt built = buildDecorations(frame);
        EXPECT_EQ(built.bands, c.bands) << c.name;
        for (const DecorationInstance& record : built.records)
            EXPECT_EQ(record.period, 20) << c.name;
    }

    // A double-width line widens the cell's lines, not their thickness.
    DecoratedFrame frame({U"xy"});
    frame.withLineAttribute(0, LineAttribute::doubleWidth).withPen(0, 0, 2, linePen({Attribute::underline}));
    EXPECT_EQ(buildDecorations(frame).bands, (std::vector<std::string> {"(0,17)-(20,18) solid t1"}));
}

// Lines placed in a block of sized text.
struct BlockPlacement {
    // The order of these members matters: output points at the records and reports through counts,
    // so both must exist before it. The records must not be resized, and a copy of this object
    // would still write into the one it was copied from.
    InstanceCounts counts;
    std::vector<DecorationInstance> records = std::vector<DecorationInstance>(8);
    DecorationOutput output {{records.data(), records.size()}, counts, 10, {}};
    // Cells of 10 × 20 from (0, 0) with 8 columns, which puts the grid's right edge at 80.
    DecorationGrid grid {{0, 0}, 10, 20, 6, 8};

    // The band comes in unscaled frame pixels, placed on the given row. With the grid at y = 0 the
    // row's top is row × 20.
    std::vector<std::string> place(const DecorationBlock& block, std::int32_t row, float cellX0, DecorationBand band)
    {
        // Starts the records over, so each call returns only its own lines.
        counts = {};
        pushDecoration(output, grid, {row, cellX0, &block}, band, float(row) * 20, 20, nullptr);
        std::vector<std::string> lines;
        // The count is not capped by the list, so this loop relies on one call asking for at most
        // eight lines.
        for (std::uint64_t i = 0; i < counts.decorations; ++i) {
            char period[32];
            std::snprintf(period, sizeof period, " period %g", double(records[i].period));
            lines.push_back(bandText(records[i]) + period);
        }
        return lines;
    }
};

TEST(DecorationsTest, BlocksPlaceAndScaleTheirLines)
{
    // A glyph of three rows at two thirds of its block, in the block's bottom right corner: the block starts
    // at column 1 of row 1 and is three cells wide.
    const DecorationBlock block {{10, 20}, {10, 20}, 2.0f / 3, 3, 3, 3};
    const RGBA white {1, 1, 1, 1};
    // These bands are all given for row 1, whose top is at 20, and for a cell from 10 to 40.
    const DecorationBand underline {DecorationSite::underline, 10, 40, 37, 38, white, DecorationKind::solid, 1};
    // Scaled, the wave covers 71 to 80. Its middle at 75.5 lies in row 3, from 60 to 80, so that
    // row draws it and row 2 does not.
    const DecorationBand curly {DecorationSite::curlyUnderline, 10, 40, 35.5f, 40, white, DecorationKind::wavy, 1};
    const DecorationBand left {DecorationSite::frameLeft, 10, 11, 20, 40, white, DecorationKind::solid, 1};
    // Kept against the glyph's right edge: one pixel becomes two, ending at 40.
    const DecorationBand right {DecorationSite::frameRight, 39, 40, 20, 40, white, DecorationKind::solid, 1};
    // Centred on 25, the middle of the cell, it moves to 30, the middle of the glyph, and its 3
    // pixels become 6.
    const DecorationBand stress {DecorationSite::stressMark, 23.5f, 26.5f, 20, 23, white, DecorationKind::solid, 3};
    const struct {
        const char* name;
        std::int32_t row;
        DecorationBand band;
        std::vector<std::string> lines;
    } cases[] = {
        // The underline lands 34 pixels below the glyph's top, on the block's third row, two pixels thick.
        {"solid line, its row", 3, underline, {"(20,74)-(40,76) solid t2 period 20"}},
        {"solid line, another row", 2, underline, {}},
        {"wave, its row", 3, curly, {"(20,71)-(40,80) wavy t2 period 20"}},
        {"wave, the next row", 2, curly, {}},
        // The glyph starts a row down: the block's first row draws none of the frame.
        {"frame's left side", 2, left, {"(20,40)-(22,60) solid t2 period 20"}},
        {"frame's left side, first row", 1, left, {}},
        {"frame's right side", 2, right, {"(38,40)-(40,60) solid t2 period 20"}},
        {"stress mark", 2, stress, {"(27,40)-(33,46) solid t6 period 20"}},
    };
    for (const auto& c : cases) {
        BlockPlacement placement;
        // Each row's band is the cell's band on that row.
        DecorationBand band = c.band;
        // Row 3 is two rows below the one the bands were given for, so it adds 40.
        band.y0 += float(c.row - 1) * 20;
        band.y1 += float(c.row - 1) * 20;
        EXPECT_EQ(placement.place(block, c.row, 10, band), c.lines) << c.name;
    }

    // A solid line that spans rows is drawn by each row it crosses, cut to the row; the grid's right edge
    // cuts every line.
    BlockPlacement placement;
    // Full size at scale 2 from (40, 0), six cells wide: its lines would reach 100, and the grid
    // cuts them at 80.
    const DecorationBlock whole {{40, 0}, {}, 1, 2, 2, 6};
    // 5 to 15 doubles to 10 to 30, which crosses the border between the rows at 20.
    const DecorationBand tall {DecorationSite::frameTop, 40, 100, 5, 15, white, DecorationKind::solid, 1};
    EXPECT_EQ(placement.place(whole, 0, 40, tall), (std::vector<std::string> {"(40,10)-(80,20) solid t2 period 20"}));
    // Row 1 is handed the same band at 25 to 35. What counts is the place within the cell, so it
    // draws the rest of the same line, 20 to 30.
    DecorationBand lower = tall;
    lower.y0 += 20;
    lower.y1 += 20;
    EXPECT_EQ(placement.place(whole, 1, 40, lower), (std::vector<std::string> {"(40,20)-(80,30) solid t2 period 20"}));
}

// A BandEdgeCut remembers how full the lists are when it is made and, when it ends, clips what was
// added since. Index 0 of each list is written before the guard and index 1 under it.
TEST(DecorationsTest, EdgeCutClipsWhatItWatched)
{
    std::vector<CellInstance> cells(2);
    std::vector<GlyphInstance> glyphs(2);
    std::vector<DecorationInstance> decorations(2);
    std::vector<OverlayInstance> boxFills(2);
    InstanceBuffers buffers;
    buffers.cells = {cells.data(), cells.size()};
    buffers.primaryGlyphs = {glyphs.data(), glyphs.size()};
    buffers.decorations = {decorations.data(), decorations.size()};
    buffers.boxFills = {boxFills.data(), boxFills.size()};
    InstanceCounts counts;

    CellInstance cell;
    cell.column = 1;
    cell.widthInCells = 2;
    cell.coverageOrigin = {0, 0};
    cell.coverageEnd = {40, 20};
    GlyphInstance glyph;
    glyph.position = {8, 0};
    glyph.size = {20, 24};
    glyph.atlasOrigin = {100, 0};
    glyph.atlasEnd = {120, 24};
    DecorationInstance band;
    band.bandMin = {5, 17};
    band.bandMax = {35, 18};
    OverlayInstance fill;
    fill.rectMin = {30, 0};
    fill.rectMax = {40, 20};
    const auto append = [&] {
        appendInstance(buffers.cells, counts.cells, cell);
        appendInstance(buffers.primaryGlyphs, counts.primaryGlyphs, glyph);
        appendInstance(buffers.decorations, counts.decorations, band);
        appendInstance(buffers.boxFills, counts.boxFills, fill);
    };

    append(); // before the guard: kept as it is
    {
        // A guard made without arguments clips nothing when it ends.
        BandEdgeCut disarmed;
        // The clipping happens as this leaves its scope, so the results can be read only after the
        // block.
        BandEdgeCut cut(buffers, counts, {2, 10, 17, 27});
        append();
    }
    EXPECT_EQ(describe(cells[0]), describe(cell));
    EXPECT_EQ(describe(glyphs[0]), describe(glyph));
    EXPECT_EQ(describe(decorations[0]), describe(band));
    EXPECT_EQ(describe(boxFills[0]), describe(fill));
    // Columns count from x = 2 in tens of pixels: the cell spans 12 to 32 and keeps 17 to 27.
    EXPECT_EQ(cells[1].column, 1.5f);
    EXPECT_EQ(cells[1].widthInCells, 1);
    // 40 units of coverage over 20 pixels are 2 a pixel, so the 5 pixels lost on each side take 10
    // off each end.
    EXPECT_EQ(cells[1].coverageOrigin, (Vec2 {10, 0}));
    EXPECT_EQ(cells[1].coverageEnd, (Vec2 {30, 20}));
    // The first 22 characters hold just the position and size. The glyph spans 8 to 28 and loses 9
    // pixels on the left and 1 on the right, so at one texel a pixel its atlas range becomes 109
    // to 119.
    EXPECT_EQ(describe(glyphs[1]).substr(0, 22), "at (17,0) size (10,24)");
    EXPECT_EQ(glyphs[1].atlasOrigin, (Vec2 {109, 0}));
    EXPECT_EQ(glyphs[1].atlasEnd, (Vec2 {119, 24}));
    EXPECT_EQ(decorations[1].bandMin, (Vec2 {17, 17}));
    EXPECT_EQ(decorations[1].bandMax, (Vec2 {27, 18}));
    // Wholly outside: nothing is left.
    EXPECT_EQ(boxFills[1].rectMin, (Vec2 {30, 0}));
    // The record stays in the list with no width instead of being removed, so the later ones would
    // keep their places.
    EXPECT_EQ(boxFills[1].rectMax, (Vec2 {30, 20}));
}

// The metrics-log switch and the ablation mask are read once per process, so each case builds in a process
// of its own.
[[noreturn]] void buildInOwnProcess(
    const char* variable, const char* value, unsigned underlineStyle, bool (*check)(const DecorationsBuilt&))
{
    // Must come before the first build in this process, since that is when the value is read.
    setenv(variable, value, 1);
    DecoratedFrame frame({U"x"});
    frame.withPen(0, 0, 1, linePen({Attribute::strike}, underlineStyle));
    // Leaves at once, without destructors or exit handlers; the exit code carries the result to
    // the parent.
    std::_Exit(check(buildDecorations(frame)) ? 0 : 1);
}

TEST(DecorationsDeathTest, MetricsLogReportsCurlyLines)
{
    // This style starts the test program anew for the child. A plain fork would inherit switches
    // that earlier tests in the same process had already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The two bands are the wave and the strike-through. With no curly thickness the logged one is
    // the underline's, and the band is 20 - 15.5 = 4.5. The text is a regular expression, so its
    // dot is escaped.
    EXPECT_EXIT(
        buildInOwnProcess("HALCYRUNE_METRICS_LOG", "", 3, [](const DecorationsBuilt& built) { return built.bands.size() == 2; }),
        testing::ExitedWithCode(0),
        "metrics-log curly thickCurly=1 curlyThickness=0 underlineThickness=1 deviceScale=1 uy=17 band=4\\.5 "
        "cellHeight=20\n");
}

// Each form of the walk reads the switch the first time it draws a curly line: the plain form, having read
// it unset, stays silent once it is set; the general form, reading it then, logs.
[[noreturn]] void logByForm()
{
    // Drops a value inherited from the parent, which the first build would otherwise read as set.
    unsetenv("HALCYRUNE_METRICS_LOG");
    DecoratedFrame frame({U"x"});
    frame.withPen(0, 0, 1, linePen({}, 3));
    bool drawn = buildDecorations(frame).bands.size() == 1;
    setenv("HALCYRUNE_METRICS_LOG", "1", 1);
    // Same form, switch now set: it must draw as before and log nothing.
    drawn = drawn && buildDecorations(frame).bands.size() == 1;
    frame.inputs.effectFlags.generalWalk = true;
    // The walk class is tested first, so the case fails if the flag does not select the general
    // form.
    drawn = drawn && walkClassOf(frame.inputs) == WalkClass::general && buildDecorations(frame).bands.size() == 1;
    std::_Exit(drawn ? 0 : 1);
}

TEST(DecorationsDeathTest, EachFormOfTheWalkReadsTheMetricsLogSwitchItself)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Anchored at both ends with no newline between, so exactly one logged line passes; a line
    // from either plain build would make it fail.
    EXPECT_EXIT(logByForm(), testing::ExitedWithCode(0), "^metrics-log curly [^\n]*\n$");
}

TEST(DecorationsDeathTest, AblationSwitchesDecorationsOff)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pen asks for an underline and a strike-through, yet the sites stay empty as well as the
    // count, unlike with a missing list, where both still tell what was wanted.
    EXPECT_EXIT(buildInOwnProcess("HALCYRUNE_BUILDER_ABLATE", "0x10", 1,
                    [](const DecorationsBuilt& built) { return built.counts.decorations == 0 && built.sites() == 0; }),
        testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace Halcyrune::Rendering
