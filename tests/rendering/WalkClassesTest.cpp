#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rendering/CellInstanceBuilder.h"
#include "rendering/CellWalk.h"
#include "rendering/FrameFixture.h"
#include "text/TextStores.h"

namespace Halcyrune::Rendering {
namespace {

using Testing::FrameFixture;
using Testing::penWith;

SelectionRowSpan span(int row, int first, int last)
{
    return {row, first, last, 0, 0, -1, -1};
}

// The frame's cell records in the order the walk wrote them.
std::vector<CellInstance> cellRecords(FrameFixture& frame, const InstanceCounts& counts)
{
    const auto written = std::min<std::size_t>(counts.cells, frame.lists.cells.size());
    return {frame.lists.cells.begin(), frame.lists.cells.begin() + std::ptrdiff_t(written)};
}

// The record of the cell at (row, column) of the grid, by its place; null when there is none.
const CellInstance* recordAt(const std::vector<CellInstance>& records, int row, int column)
{
    for (const CellInstance& record : records)
        if (record.row == float(row) && record.column == float(column))
            return &record;
    return nullptr;
}

void expectRgb(const RGBA& actual, const RGBA& expected, const std::string& where)
{
    EXPECT_NEAR(actual.red, expected.red, 1e-4) << where;
    EXPECT_NEAR(actual.green, expected.green, 1e-4) << where;
    EXPECT_NEAR(actual.blue, expected.blue, 1e-4) << where;
}

RGBA mixed(const RGBA& from, const RGBA& to, float mix)
{
    return {from.red + (to.red - from.red) * mix, from.green + (to.green - from.green) * mix,
        from.blue + (to.blue - from.blue) * mix, 0};
}

constexpr RGBA red {1, 0, 0, 0.62f};
constexpr RGBA green {0, 1, 0, 1};

TEST(WalkClassesTest, SelectionRecoloursExactlyTheSelectedCells)
{
    FrameFixture plain({U"abcdefghij"});
    const std::vector<CellInstance> plainRecords
        = cellRecords(plain, buildCellInstances(plain.inputs, plain.glyphs.backend(), plain.buffers()));
    const RGBA plainInk = plainRecords.at(0).coverageColor;
    const RGBA plainGround = plainRecords.at(0).backgroundColor;

    const SelectionRowSpan twoPieces[] = {span(0, 8, 9), span(0, 2, 4)};
    const struct {
        const char* name;
        bool fill;
        float mix;
        bool ink;
        std::vector<int> selected;
    } cases[] = {
        {"tint only: the ink stays", true, 0.62f, false, {2, 3, 4, 8, 9}},
        {"mix 0 leaves the ground", true, 0.0f, false, {}},
        {"ink only: the ground stays", false, 0.62f, true, {2, 3, 4, 8, 9}},
        {"both", true, 0.5f, true, {2, 3, 4, 8, 9}},
    };
    for (const auto& c : cases) {
        FrameFixture frame({U"abcdefghij"});
        frame.inputs.selectionSpans = twoPieces;
        frame.inputs.selectionSpanCount = 2;
        frame.inputs.selectionFillOpaque = c.fill;
        frame.inputs.selectionFill = {red.red, red.green, red.blue, c.mix};
        frame.inputs.selectionForegroundSet = c.ink;
        frame.inputs.selectionForeground = green;
        ASSERT_EQ(walkClassOf(frame.inputs), WalkClass::selection) << c.name;
        const InstanceCounts counts = buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers());
        const std::vector<CellInstance> records = cellRecords(frame, counts);
        for (int column = 0; column < 10; ++column) {
            const std::string where = std::string(c.name) + ", column " + std::to_string(column);
            const CellInstance* record = recordAt(records, 0, column);
            ASSERT_NE(record, nullptr) << where;
            const bool inside = column <= 4 ? column >= 2 : column >= 8;
            expectRgb(record->coverageColor, inside && c.ink ? green : plainInk, where);
            expectRgb(record->backgroundColor, inside && c.fill ? mixed(plainGround, red, c.mix) : plainGround, where);
            EXPECT_EQ(record->coverageColor.alpha, plainInk.alpha) << where << ": the ink keeps its alpha";
        }
        // The walk paints the explicit fill itself; overlay assembly draws no second one.
        EXPECT_EQ(selectionSpansForOverlays(frame.inputs).size(), c.fill ? 0u : 2u) << c.name;
    }
}

TEST(WalkClassesTest, SelectionMeetsLinksRichTextBlanksAndTheCursor)
{
    const SelectionRowSpan row0[] = {span(0, 0, 9)};
    FrameFixture frame({U"ab        ", U"cd"}, 10);
    frame.inputs.selectionSpans = row0;
    frame.inputs.selectionSpanCount = 1;
    frame.inputs.selectionFillOpaque = true;
    frame.inputs.selectionFill = red;
    frame.inputs.selectionForegroundSet = true;
    frame.inputs.selectionForeground = green;
    // Column 0 a hyperlink, column 1 under rich text; columns 2 to 9 identical blanks.
    std::vector<std::uint8_t> links(20, 0);
    links[0] = 1;
    frame.inputs.linkCellMap = links.data();
    frame.inputs.linkColor = {0, 0, 1, 1};
    PenFields::richTextCovered.set(frame.cell(0, 1).pen.face, 1);
    ASSERT_EQ(walkClassOf(frame.inputs), WalkClass::selection);
    const InstanceCounts counts = buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers());
    const std::vector<CellInstance> records = cellRecords(frame, counts);

    expectRgb(recordAt(records, 0, 0)->coverageColor, green, "a selected link takes the selection ink");
    const RGBA ground = recordAt(records, 1, 0)->backgroundColor;
    expectRgb(recordAt(records, 0, 1)->backgroundColor, ground, "rich text is never selected");
    for (int column = 2; column < 10; ++column)
        ASSERT_NE(recordAt(records, 0, column), nullptr) << "blank " << column << " has a record of its own";
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const CellInstance& r) { return r.row == 0; }), 10);
    expectRgb(recordAt(records, 0, 5)->backgroundColor, mixed(ground, red, red.alpha), "a selected blank");

    // A block cursor over the selection is baked from the selection's colours: the same frame without the
    // selection bakes another cursor cell.
    const auto cursorCell = [](FrameFixture& f) {
        f.inputs.cursor.row = 0;
        f.inputs.cursor.column = 3;
        f.inputs.cursor.shape = CursorShape::Block;
        f.inputs.cursor.focused = true;
        f.inputs.cursor.color = {1, 1, 1, 1};
        f.inputs.cursor.opacity = 0.5f;
        const InstanceCounts c = buildCellInstances(f.inputs, f.glyphs.backend(), f.buffers());
        return cellRecords(f, c).back();
    };
    const CellInstance selectedCursor = cursorCell(frame);
    frame.inputs.selectionSpans = nullptr;
    frame.inputs.selectionSpanCount = 0;
    const CellInstance plainCursor = cursorCell(frame);
    EXPECT_EQ(selectedCursor.column, 3);
    EXPECT_NE(selectedCursor.backgroundColor.red, plainCursor.backgroundColor.red);
}

TEST(WalkClassesTest, SizedCellsCoverTheirRequestsColumns)
{
    const auto sizeRequest = [](std::uint8_t scale, std::uint8_t width, bool proportional, std::uint16_t cells) {
        TextSizeSpec sizeRecord;
        sizeRecord.scale = scale;
        sizeRecord.width = width;
        sizeRecord.proportional = proportional ? 1 : 0;
        sizeRecord.cells = cells;
        return sizeRecord;
    };
    const struct {
        const char* name;
        TextSizeSpec sizeRecord;
        std::uint32_t codePoint;
        std::uint8_t ambiguousWidth;
        int span;
    } cases[] = {
        {"proportional, scale 0, no cells", sizeRequest(0, 0, true, 0), U'A', 1, 1},
        {"proportional run of 5 at scale 2", sizeRequest(2, 0, true, 5), U'A', 1, 10},
        {"wide character at scale 2", sizeRequest(2, 0, false, 0), 0x4E00, 1, 4},
        {"ambiguous character, ambiguous wide", sizeRequest(2, 0, false, 0), 0x00B1, 2, 4},
        {"ambiguous character, ambiguous narrow", sizeRequest(2, 0, false, 0), 0x00B1, 1, 2},
        {"narrow character at scale 2", sizeRequest(2, 0, false, 0), U'A', 1, 2},
        {"explicit width 3 at scale 2", sizeRequest(2, 3, false, 0), 0x4E00, 1, 6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sizedCellSpan(c.sizeRecord, c.codePoint, c.ambiguousWidth), c.span) << c.name;
}

TEST(WalkClassesTest, AGeneralFrameWithoutGeneralFeaturesDrawsAsThePlainOne)
{
    // A text-size slot in use that no cell names sends the frame to the general class.
    const auto build = [](bool sized) {
        FrameFixture frame({U"ab c", U"d\u2500f"});
        frame.withPen(0, 1, 2, penWith(3, 4, {VT::Attribute::underline}));
        frame.withPen(1, 0, 1, penWith(0, defaultColor));
        if (sized) {
            TextSizeSpec sizeRecord;
            sizeRecord.scale = 2;
            frame.textSizes.intern(sizeRecord);
            frame.inputs.textSizes = &frame.textSizes;
            EXPECT_EQ(walkClassOf(frame.inputs), WalkClass::general);
        }
        return frame.dump(buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers()));
    };
    EXPECT_EQ(build(true), build(false));
}

TEST(WalkClassesTest, TheFocusedMatchWinsOverTheSelection)
{
    // Two match spans on row 0: the later one (columns 4 to 5) is the row's match.
    const SelectionRowSpan matches[] = {span(0, 0, 1), span(0, 4, 5)};
    const SelectionRowSpan selection[] = {span(0, 3, 4)};
    FrameFixture frame({U"abcdefg"});
    frame.inputs.searchMatchSpans = matches;
    frame.inputs.searchMatchSpanCount = 2;
    frame.inputs.searchMatchColor = {1, 0.82f, 0.18f, 1};
    frame.inputs.selectionSpans = selection;
    frame.inputs.selectionSpanCount = 1;
    frame.inputs.selectionFillOpaque = true;
    frame.inputs.selectionFill = red;
    frame.inputs.selectionForegroundSet = true;
    frame.inputs.selectionForeground = green;
    const std::vector<CellInstance> records
        = cellRecords(frame, buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers()));
    const RGBA plainGround = recordAt(records, 0, 6)->backgroundColor;
    const RGBA plainInk = recordAt(records, 0, 6)->coverageColor;
    expectRgb(recordAt(records, 0, 0)->backgroundColor, plainGround, "the earlier span is replaced");
    expectRgb(recordAt(records, 0, 3)->coverageColor, green, "selected only");
    expectRgb(recordAt(records, 0, 3)->backgroundColor, mixed(plainGround, red, red.alpha), "selected only");
    for (int column : {4, 5}) {
        expectRgb(recordAt(records, 0, column)->coverageColor, {0, 0, 0, 1}, "in the match");
        expectRgb(recordAt(records, 0, column)->backgroundColor, frame.inputs.searchMatchColor, "in the match");
    }
    expectRgb(recordAt(records, 0, 2)->coverageColor, plainInk, "outside both");
}

TEST(WalkClassesTest, EdgeToEdgeFramesAreOneEdgeRectanglePerCell)
{
    FrameFixture frame({U"a \u2500d", U"efgh"});
    frame.withPen(0, 3, 1, penWith(1, 2, {VT::Attribute::underline}));
    frame.inputs.edgeToEdgeFill = true;
    frame.inputs.edgeFillColor = {0.2f, 0.4f, 0.6f, 0.5f};
    frame.inputs.cursor.row = 1;
    frame.inputs.cursor.column = 2;
    frame.inputs.cursor.shape = CursorShape::Block;
    frame.inputs.cursor.focused = true;
    const InstanceCounts counts = buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers());
    std::vector<std::string> expected;
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 4; ++column)
            expected.push_back("cells column " + std::to_string(column) + " row " + std::to_string(row)
                + " width 1 bg (0.2,0.4,0.6,1)");
    expected.push_back("cells column 2 row 1 width 1 bg (0.2,0.4,0.6,1)");
    expected.push_back("tail cells 1");
    std::vector<std::string> dump = frame.dump(counts);
    std::erase_if(dump, [](const std::string& line) { return line.starts_with("overlays"); });
    EXPECT_EQ(dump, expected) << "no glyph, decoration or box fill; the cursor pass adds its cell";

    // Ablating cell backgrounds leaves no edge rectangle at all.
    Testing::WalkFrame walk(frame, frame.glyphs.backend());
    walk.context().ablation = Ablate::cellBackgrounds;
    walkCells<WalkClass::general, false, false>(walk.context());
    EXPECT_EQ(walk.counts.cells, 0u);
}

TEST(WalkClassesTest, VibrantSecondaryInkMarksInksOnlyWhenAsked)
{
    // A see-through frame background, palette black text (index 0) on the default ground.
    const auto build = [](bool vibrant) {
        FrameFixture frame({U"ab"});
        frame.withPen(0, 0, 2, penWith(0, defaultColor));
        frame.inputs.backgroundColor.alpha = 0.5f;
        frame.inputs.effectFlags.backgroundBlending = true;
        frame.inputs.effectFlags.generalWalk = vibrant;
        frame.inputs.effectFlags.contrastEnhancement = true;
        frame.inputs.optionColorB = {0.25f, 0.5f, 0.75f, 1};
        EXPECT_EQ(walkClassOf(frame.inputs), vibrant ? WalkClass::general : WalkClass::plain);
        const InstanceCounts counts = buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers());
        std::vector<GlyphInstance> glyphs(frame.lists.primaryGlyphs.begin(),
            frame.lists.primaryGlyphs.begin() + std::ptrdiff_t(counts.primaryGlyphs));
        return std::make_pair(cellRecords(frame, counts), glyphs);
    };
    const auto [plainCells, plainGlyphs] = build(false);
    for (const GlyphInstance& glyph : plainGlyphs)
        EXPECT_GE(glyph.inkColor.alpha, 0) << "vibrant off: no ink is marked";
    const auto [cells, glyphs] = build(true);
    ASSERT_EQ(glyphs.size(), 2u);
    // Palette black becomes 0.3 of the light default foreground, which the ramp places at its 0.3 stop.
    for (const GlyphInstance& glyph : glyphs) {
        EXPECT_LT(glyph.inkColor.alpha, 0);
        expectRgb(glyph.inkColor, {0.25f, 0.5f, 0.75f, 1}, "the ramp's low stop");
    }
}

TEST(WalkClassesTest, ASizedCellDrawsItsRowOfTheBlock)
{
    // "A" at scale 2 over a 2 × 2 block: each row's records carry that row's windows of the glyph drawn
    // twice as large; without windows, that row's half of the cell's own glyph.
    for (const bool windows : {true, false}) {
        FrameFixture frame({U"A   ", U"    "});
        TextSizeSpec sizeRecord;
        sizeRecord.scale = 2;
        frame.withTextSize(0, 0, 2, 2, sizeRecord);
        if (!windows)
            frame.glyphs.dropWindows(U'A');
        ASSERT_EQ(walkClassOf(frame.inputs), WalkClass::general);
        const InstanceCounts counts = buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers());
        std::vector<std::string> dump = frame.dump(counts);
        std::erase_if(dump, [](const std::string& line) { return line.find("coverage") == std::string::npos; });
        const std::string ink = " bg (0.0627451,0.0627451,0.0784314,1) coverage (0.752941,0.752941,0.752941,1) ";
        const std::vector<std::string> expected = windows
            ? std::vector<std::string> {"cells column 0 row 0 width 1" + ink + "(13,2)-(23,22)",
                  "cells column 1 row 0 width 1" + ink + "(25,2)-(35,22)",
                  "cells column 0 row 1 width 1" + ink + "(37,2)-(47,22)",
                  "cells column 1 row 1 width 1" + ink + "(49,2)-(59,22)"}
            : std::vector<std::string> {"cells column 0 row 0 width 1" + ink + "(1,2)-(6,12)",
                  "cells column 1 row 0 width 1" + ink + "(6,2)-(11,12)",
                  "cells column 0 row 1 width 1" + ink + "(1,12)-(6,22)",
                  "cells column 1 row 1 width 1" + ink + "(6,12)-(11,22)"};
        EXPECT_EQ(dump, expected) << "windows " << windows;
        EXPECT_EQ(counts.primaryGlyphs, 0u) << "the block's glyph rides in its records only";
    }
}

TEST(WalkClassesTest, TextShrunkToAFractionIsDrawnFromTilesAboveItsGrounds)
{
    // "A" at scale 2 drawn at half of it: the block's grounds carry no glyph, and the glyph's tiles (one
    // cell's worth) lie in the block's top row only.
    FrameFixture frame({U"A   ", U"    "});
    TextSizeSpec sizeRecord;
    sizeRecord.scale = 2;
    sizeRecord.numerator = 1;
    sizeRecord.denominator = 2;
    frame.withTextSize(0, 0, 2, 2, sizeRecord);
    const InstanceCounts counts = buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers());
    for (const CellInstance& record : cellRecords(frame, counts))
        EXPECT_FALSE(record.coverageOrigin.x < record.coverageEnd.x) << "a ground at " << record.column;
    ASSERT_GT(counts.primaryGlyphs, 0u);
    for (std::uint64_t i = 0; i < counts.primaryGlyphs; ++i) {
        const GlyphInstance& glyph = frame.lists.primaryGlyphs[i];
        EXPECT_GE(glyph.position.y, 0);
        EXPECT_LE(glyph.position.y + glyph.size.y, FrameFixture::cellHeight);
        EXPECT_LE(glyph.position.x + glyph.size.x, 2 * FrameFixture::cellWidth);
    }
}

TEST(WalkClassesTest, TilesPastTheGridsRightEdgeAreNeitherWrittenNorCounted)
{
    // A half-size "A" in a 2-column block at the last column: aligned left it shows in the last column;
    // aligned right it lies wholly past the grid's edge.
    for (const std::uint8_t align : {std::uint8_t(0), std::uint8_t(1)}) {
        FrameFixture frame({U"   A", U"    "});
        TextSizeSpec sizeRecord;
        sizeRecord.scale = 2;
        sizeRecord.numerator = 1;
        sizeRecord.denominator = 2;
        sizeRecord.horizontalAlign = align;
        frame.withTextSize(0, 3, 1, 2, sizeRecord);
        const InstanceCounts counts = buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers());
        if (align == 0)
            EXPECT_GT(counts.primaryGlyphs, 0u);
        else
            EXPECT_EQ(counts.primaryGlyphs, 0u);
    }
}

TEST(WalkClassesTest, EachRowOfAScaledBlockShowsItsSliceOfTheGlyph)
{
    SlotGeometryValues slot;
    slot.padY = 1;
    slot.slotHeight = 24;
    const struct {
        const char* name;
        ScaledGlyphRecord glyph;
        int row;
        ScaledBlockSlice slice;
    } cases[] = {
        {"stretched, first row", {0, 20, true, false, false}, 0, {0, 10, 2}},
        {"stretched, second row", {0, 20, true, false, false}, 1, {10, 20, 0}},
        {"plain, first row", {0, 20, false, false, false}, 0, {0, 10, 0}},
        {"plain, second row", {0, 20, false, false, false}, 1, {10, 20, 0}},
        {"a row past the block takes the last slice", {0, 20, false, false, false}, 5, {10, 20, 0}},
        {"at a phase: inset and padded", {0, 20, false, true, false}, 0, {-1, 10, 1}},
        {"a wide record, last row", {0, 20, false, false, true}, 1, {10, 20, 0}},
    };
    for (const auto& c : cases) {
        const ScaledBlockSlice slice = scaledBlockSlice(c.glyph, 2, c.row, slot);
        EXPECT_FLOAT_EQ(slice.top, c.slice.top) << c.name;
        EXPECT_FLOAT_EQ(slice.bottom, c.slice.bottom) << c.name;
        EXPECT_FLOAT_EQ(slice.padAbove, c.slice.padAbove) << c.name;
    }
}

TEST(WalkClassesTest, TheCursorPassDrawsTheSizedCellThatCoversTheCursor)
{
    // A 4-column sized cell at column 8 covers the cursor at 10; a cell starting at 11 ends the pass.
    FrameFixture frame({U"........W..X...."});
    TextSizeSpec sizeRecord;
    sizeRecord.scale = 2;
    sizeRecord.width = 2;
    frame.withTextSize(0, 8, 4, 1, sizeRecord);
    frame.inputs.cursor.row = 0;
    frame.inputs.cursor.column = 10;
    frame.inputs.cursor.shape = CursorShape::Block;
    frame.inputs.cursor.focused = true;
    const InstanceCounts counts = buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers());
    const std::vector<CellInstance> records = cellRecords(frame, counts);
    ASSERT_EQ(counts.tails.cells, 4u) << "the cursor pass draws the sized cell's four records, nothing after";
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(records[records.size() - 4 + i].column, float(8 + i));
}

TEST(WalkClassesTest, ProceduralGlyphsCountEveryRecordTheyWant)
{
    // Box drawing, a block, a shade and braille: with a list of one record the counts still say how many
    // records the frame wants, so that the caller grows the list to the whole frame.
    const auto build = [](std::size_t capacity, bool general, LineAttribute line) {
        FrameFixture frame({U"\u253C\u2588\u2592\u28FF"}, 8);
        frame.withLineAttribute(0, line);
        frame.inputs.brailleDots = true;
        if (general)
            frame.inputs.effectFlags.generalWalk = true;
        frame.lists.boxFills.resize(capacity);
        return buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers()).boxFills;
    };
    for (const bool general : {false, true})
        for (const LineAttribute line : {LineAttribute::single, LineAttribute::doubleWidth,
                 LineAttribute::doubleHeightTop}) {
            const std::uint64_t wanted = build(256, general, line);
            EXPECT_GT(wanted, 4u) << int(line);
            for (const std::size_t capacity : {1u, 3u})
                EXPECT_EQ(build(capacity, general, line), wanted) << "general " << general << ", line "
                                                                  << int(line) << ", capacity " << capacity;
        }
}

TEST(WalkClassesTest, TheAblationMaskReadsEveryBase)
{
    const struct {
        const char* text;
        std::uint32_t mask;
    } cases[] = {
        {nullptr, 0},
        {"", 0},
        {"12", 12},
        {"0x18", 0x18},
        {"0X18", 0x18},
        {"010", 8},
        {"0b101", 5},
        {"0B1000", 8},
        {"0b", 0},
        {"0b12", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseAblationMask(c.text), c.mask) << (c.text ? c.text : "null");
}

TEST(WalkClassesTest, AProportionalRunShowsThroughTheGridFace)
{
    // A run of three code points over five columns draws them in its first three cells, as ordinary text.
    FrameFixture plain({U"abc  "});
    const std::vector<std::string> expected = plain.dump(buildCellInstances(plain.inputs, plain.glyphs.backend(), plain.buffers()));

    FrameFixture frame({U"X    "});
    TextSizeSpec sizeRecord;
    sizeRecord.proportional = 1;
    sizeRecord.cells = 5;
    frame.withTextSize(0, 0, 5, 1, sizeRecord);
    frame.withRunText(0, 0, {U'a', U'b', U'c'});
    ASSERT_EQ(walkClassOf(frame.inputs), WalkClass::general);
    EXPECT_EQ(frame.dump(buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers())), expected);
}

TEST(WalkClassesTest, SpanBackgroundsSkipTheCoveredColumns)
{
    FrameFixture frame({U"          "});
    frame.inputs.backgroundColor = {0, 0, 0, 1};
    std::vector<std::uint8_t> cover(10, 0);
    cover[4] = cover[5] = 1;
    const auto spans = [&](int first, int end, RGBA ground, std::span<const std::uint8_t> covered, bool mark = true) {
        Testing::WalkFrame walk(frame, frame.glyphs.backend());
        emitSpanBackground(walk.context(), {0, first, end, {1, 1, 1, 1}, ground, mark}, covered);
        std::vector<std::string> lines = frame.dump(walk.counts);
        std::erase_if(lines, [](const std::string& line) { return !line.starts_with("cells"); });
        return lines;
    };
    const RGBA grey {0.5f, 0.5f, 0.5f, 0.8f};
    EXPECT_EQ(spans(2, 8, grey, cover), (std::vector<std::string> {"cells column 2 row 0 width 2 bg (0.5,0.5,0.5,0.8)",
                                             "cells column 6 row 0 width 2 bg (0.5,0.5,0.5,0.8)"}));
    EXPECT_EQ(spans(2, 8, grey, {}), (std::vector<std::string> {"cells column 2 row 0 width 6 bg (0.5,0.5,0.5,0.8)"}));
    EXPECT_TRUE(spans(4, 6, grey, cover).empty()) << "a span wholly covered";
    EXPECT_TRUE(spans(5, 5, grey, {}).empty()) << "an empty span";

    // The sign of a ground unlike the frame's: a distance of exactly 0.015 is not unlike.
    frame.inputs.effectFlags.backgroundAlphaSign = true;
    EXPECT_EQ(spans(0, 1, grey, {}), (std::vector<std::string> {"cells column 0 row 0 width 1 bg (0.5,0.5,0.5,-0.8)"}));
    EXPECT_EQ(spans(0, 1, grey, {}, false),
        (std::vector<std::string> {"cells column 0 row 0 width 1 bg (0.5,0.5,0.5,0.8)"}));
    EXPECT_EQ(spans(0, 1, {0.015f, 0, 0, 0.8f}, {}),
        (std::vector<std::string> {"cells column 0 row 0 width 1 bg (0.015,0,0,0.8)"}));
    EXPECT_EQ(spans(0, 1, {0.5f, 0.5f, 0.5f, 0}, {}),
        (std::vector<std::string> {"cells column 0 row 0 width 1 bg (0.5,0.5,0.5,0)"}));

    // Edge to edge: the edge colour, opaque, whatever was asked.
    frame.inputs.edgeToEdgeFill = true;
    frame.inputs.edgeFillColor = {0.25f, 0.5f, 0.75f, 0.1f};
    EXPECT_EQ(spans(0, 3, grey, {}), (std::vector<std::string> {"cells column 0 row 0 width 3 bg (0.25,0.5,0.75,1)"}));
    Testing::WalkFrame ablated(frame, frame.glyphs.backend());
    ablated.context().ablation = Ablate::cellBackgrounds;
    emitSpanBackground(ablated.context(), {0, 0, 3, {}, grey, true}, {});
    EXPECT_EQ(ablated.counts.cells, 0u);
}

TEST(WalkClassesTest, ABandFromADoubleWidthRowCoversTheColumnsItReaches)
{
    // A scale-2 block anchored on a double-width row reaches into the normal row below it at twice its
    // columns: cells 2 and 3 of the block show as columns 4 to 7 there, so the row's own cells there draw
    // only their grounds, wholly covered, or are cut at the band.
    FrameFixture frame({U"..A.", U"abcdefgh  "}, 10);
    TextSizeSpec sizeRecord;
    sizeRecord.scale = 2;
    frame.withLineAttribute(0, LineAttribute::doubleWidth);
    frame.withTextSize(0, 2, 2, 2, sizeRecord);
    // A wide character in columns 7 and 8 of the row below is half under the band: it is cut at its edge.
    frame.cell(1, 7).codePoint = 0x4E00;
    frame.cell(1, 7).pen.flags.insert(VT::Attribute::multicellLead);
    frame.cell(1, 8).codePoint = 0;
    frame.cell(1, 8).pen.flags.insert(VT::Attribute::multicellContinuation);
    ASSERT_EQ(walkClassOf(frame.inputs), WalkClass::general);
    const InstanceCounts counts = buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers());
    std::vector<std::string> rowBelow = frame.dump(counts);
    std::erase_if(rowBelow, [](const std::string& line) { return line.find(" row 1 ") == std::string::npos; });
    const std::string ground = " bg (0.0627451,0.0627451,0.0784314,1)";
    const std::string ink = " coverage (0.752941,0.752941,0.752941,1) ";
    EXPECT_EQ(rowBelow, (std::vector<std::string> {"cells column 0 row 1 width 1" + ground,
                            "cells column 1 row 1 width 1" + ground,
                            // The block's cell in this row: its ground in this row's columns, then its windows
                            // at the anchor's scale, over the columns its own cells leave to it.
                            "cells column 2 row 1 width 2" + ground,
                            "cells column 4 row 1 width 2" + ground + ink + "(73,2)-(83,22)",
                            "cells column 6 row 1 width 2" + ground + ink + "(85,2)-(95,22)",
                            // The wide character keeps its right half, its atlas range cut alike.
                            "cells column 8 row 1 width 1" + ground + ink + "(11,0)-(22,24)",
                            "cells column 9 row 1 width 1" + ground}));
    const std::vector<GlyphInstance> glyphs(frame.lists.primaryGlyphs.begin(),
        frame.lists.primaryGlyphs.begin() + std::ptrdiff_t(counts.primaryGlyphs));
    for (const GlyphInstance& glyph : glyphs) {
        if (glyph.position.y >= FrameFixture::cellHeight) {
            EXPECT_TRUE(glyph.position.x < 4 * FrameFixture::cellWidth || glyph.position.x >= 8 * FrameFixture::cellWidth)
                << "no glyph of the row under the band";
        }
    }
}

TEST(WalkClassesTest, ShapesUnderTheBlockCursorKeepTheCursorsInk)
{
    // Red diagonals on the see-through default ground are marked as secondary ink, but not the one the
    // block cursor is baked into.
    FrameFixture frame({U"\u2571\u2571"});
    frame.withPen(0, 0, 2, penWith(1, defaultColor));
    frame.inputs.backgroundColor.alpha = 0.5f;
    frame.inputs.effectFlags.backgroundBlending = true;
    frame.inputs.effectFlags.generalWalk = true;
    frame.inputs.cursor.row = 0;
    frame.inputs.cursor.column = 1;
    frame.inputs.cursor.shape = CursorShape::Block;
    frame.inputs.cursor.focused = true;
    frame.inputs.cursor.color = {1, 1, 1, 1};
    frame.inputs.cursor.opacity = 1;
    const InstanceCounts counts = buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers());
    ASSERT_GT(counts.tails.boxFills, 0u);
    ASSERT_LE(counts.boxFills, frame.lists.boxFills.size());
    const std::uint64_t cursorFirst = counts.boxFills - counts.tails.boxFills;
    for (std::uint64_t i = 0; i < counts.boxFills; ++i) {
        if (i < cursorFirst)
            EXPECT_LT(frame.lists.boxFills[i].color.alpha, 0) << i;
        else
            EXPECT_GE(frame.lists.boxFills[i].color.alpha, 0) << i;
    }
}

TEST(WalkClassesTest, SolidShapesAreDrawnAsGroundsWhenTheFrameBlendsGrounds)
{
    // A red full block beside a blank on a red ground: when text contrast, ground blending, the ground
    // mark or vibrant secondary ink is on, the block takes the red ground's colour and opacity (and mark)
    // instead of being text, and carries its cell's text alpha and ground. A thin diagonal never does.
    const struct {
        const char* name;
        EffectFlags effects;
        bool asGround;
    } cases[] = {
        {"no effect", {}, false},
        {"text contrast", {.contrastEnhancement = true}, true},
        {"ground blending", {.backgroundBlending = true}, true},
        {"ground mark", {.backgroundAlphaSign = true}, true},
        {"vibrant secondary ink", {.generalWalk = true}, true},
    };
    for (const auto& c : cases) {
        FrameFixture frame({U"\u2588 \u2571"});
        frame.withPen(0, 0, 1, penWith(1, defaultColor));
        frame.withPen(0, 1, 1, penWith(defaultColor, 1));
        frame.withPen(0, 2, 1, penWith(1, defaultColor));
        frame.inputs.backgroundColor.alpha = 0.5f;
        frame.inputs.backgroundOpacity = 0.6f;
        frame.inputs.effectFlags = c.effects;
        const InstanceCounts counts = buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers());
        const std::vector<CellInstance> records = cellRecords(frame, counts);
        const RGBA redGround = recordAt(records, 0, 1)->backgroundColor;
        const RGBA blockGround = recordAt(records, 0, 0)->backgroundColor;
        const RGBA ink = recordAt(records, 0, 2)->coverageColor;
        ASSERT_GT(counts.boxFills, 0u) << c.name;
        ASSERT_LE(counts.boxFills, frame.lists.boxFills.size()) << c.name;
        int blockFills = 0;
        for (std::uint64_t i = 0; i < counts.boxFills; ++i) {
            const OverlayInstance& fill = frame.lists.boxFills[i];
            const std::string where = std::string(c.name) + ", fill " + std::to_string(i);
            if (fill.rectMin.x + fill.rectMax.x >= 2 * 2 * FrameFixture::cellWidth) {
                EXPECT_EQ(fill.shapeOpacity, 0) << where << ": a diagonal is text";
                continue;
            }
            ++blockFills;
            EXPECT_EQ(fill.shapeOpacity, c.asGround ? 1 : 0) << where;
            if (!c.asGround) {
                EXPECT_EQ(fill.color, ink) << where;
                continue;
            }
            // Text contrast moves the text colour off the palette's red; the opacity rule is the same.
            if (!c.effects.contrastEnhancement)
                expectRgb(fill.color, redGround, where);
            EXPECT_EQ(fill.color.alpha, redGround.alpha) << where;
            EXPECT_EQ(fill.shapeTextAlpha, 1) << where;
            EXPECT_EQ(fill.shapeGround, blockGround) << where;
        }
        EXPECT_GT(blockFills, 0) << c.name;
    }
}

TEST(WalkClassesTest, ARunKeptWholeDrawsItsTextOverTheBlock)
{
    // "hi" kept as one run at scale 2 over a 4 × 2 block: its glyphs are drawn by the run, each row its
    // part, and the block's grounds carry no glyph of the anchor's own.
    FrameFixture frame({U"h     ", U"      "});
    TextSizeSpec sizeRecord;
    sizeRecord.scale = 2;
    sizeRecord.width = 2;
    sizeRecord.textRun = 1;
    frame.withTextSize(0, 0, 4, 2, sizeRecord);
    frame.withRunText(0, 0, {U'h', U'i'});
    frame.withRunText(1, 0, {U'h', U'i'});
    const InstanceCounts counts = buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers());
    for (const CellInstance& record : cellRecords(frame, counts))
        EXPECT_FALSE(record.coverageOrigin.x < record.coverageEnd.x) << "a ground at " << record.column;
    bool rows[2] = {false, false};
    for (std::uint64_t i = 0; i < counts.primaryGlyphs; ++i) {
        const GlyphInstance& glyph = frame.lists.primaryGlyphs[i];
        EXPECT_LE(glyph.position.x + glyph.size.x, 4 * FrameFixture::cellWidth);
        rows[glyph.position.y >= FrameFixture::cellHeight] = true;
    }
    EXPECT_TRUE(rows[0] && rows[1]) << "both rows draw their part of the run";
}

std::vector<DecorationInstance> decorationRecords(FrameFixture& frame, const InstanceCounts& counts)
{
    const auto written = std::min<std::size_t>(counts.decorations, frame.lists.decorations.size());
    return {frame.lists.decorations.begin(), frame.lists.decorations.begin() + std::ptrdiff_t(written)};
}

TEST(WalkClassesTest, ASizedCellsLinesAreDrawnAtTheBlocksSize)
{
    // An underlined "A" at scale 2 draws its line across the block's two columns, twice as thick and as
    // far down; the row the line falls in draws it, straight or curly, and the other row nothing.
    for (const unsigned style : {1u, 3u}) {
        const auto underlined = [style](Cell& cell) {
            cell.pen.flags.insert(VT::Attribute::underline);
            PenFields::underlineStyle.set(cell.pen.decoration, style);
        };
        FrameFixture plain({U"A "});
        underlined(plain.cell(0, 0));
        const std::vector<DecorationInstance> one
            = decorationRecords(plain, buildCellInstances(plain.inputs, plain.glyphs.backend(), plain.buffers()));
        ASSERT_EQ(one.size(), 1u) << style;

        FrameFixture frame({U"A   ", U"    "});
        TextSizeSpec sizeRecord;
        sizeRecord.scale = 2;
        frame.withTextSize(0, 0, 2, 2, sizeRecord);
        underlined(frame.cell(0, 0));
        underlined(frame.cell(1, 0));
        const std::vector<DecorationInstance> lines
            = decorationRecords(frame, buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers()));
        ASSERT_EQ(lines.size(), 1u) << style;
        const DecorationInstance& line = lines[0];
        EXPECT_EQ(line.bandMin.x, 0) << style;
        EXPECT_EQ(line.bandMax.x, 2 * FrameFixture::cellWidth) << style;
        EXPECT_EQ(line.bandMin.y, 2 * one[0].bandMin.y) << style;
        // A straight line is cut to its row; a wave is drawn whole by the row it falls in.
        const float bottom = 2 * one[0].bandMax.y;
        EXPECT_EQ(line.bandMax.y, style == 3 ? bottom : std::min(bottom, 2 * FrameFixture::cellHeight)) << style;
        EXPECT_GE(line.bandMin.y, FrameFixture::cellHeight) << style << ": in the block's lower row";
        EXPECT_EQ(line.thickness, 2 * one[0].thickness) << style;
        EXPECT_EQ(line.period, 2 * one[0].period) << style;
        EXPECT_EQ(line.style, one[0].style) << style;
    }
}

TEST(WalkClassesTest, TheSelectionTintsAProportionalRunPieceByPiece)
{
    // A proportional run over four columns, selected over its first two: its grounds are tinted there
    // only. With box fills supplied the run's own step lays the tint, so its grounds stay as they are.
    for (const bool boxFills : {false, true}) {
        const SelectionRowSpan selection[] = {span(0, 0, 1)};
        FrameFixture frame({U"X   "});
        TextSizeSpec sizeRecord;
        sizeRecord.proportional = 1;
        sizeRecord.cells = 4;
        frame.withTextSize(0, 0, 4, 1, sizeRecord);
        const std::uint8_t rowFlags[] = {0};
        frame.inputs.rowFlags = rowFlags;
        frame.inputs.selectionSpans = selection;
        frame.inputs.selectionSpanCount = 1;
        frame.inputs.selectionFillOpaque = true;
        frame.inputs.selectionFill = red;
        if (!boxFills)
            frame.lists.boxFills.clear();
        const InstanceCounts counts = buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers());
        const std::vector<CellInstance> records = cellRecords(frame, counts);
        ASSERT_EQ(records.size(), 4u) << boxFills;
        const RGBA ground = records[3].backgroundColor;
        for (int column = 0; column < 4; ++column) {
            const std::string where = "box fills " + std::to_string(boxFills) + ", column " + std::to_string(column);
            const CellInstance* record = recordAt(records, 0, column);
            ASSERT_NE(record, nullptr) << where;
            const bool tinted = !boxFills && column < 2;
            expectRgb(record->backgroundColor, tinted ? mixed(ground, red, red.alpha) : ground, where);
        }
    }
}

TEST(WalkClassesTest, EveryClassWithoutLetterLayoutClearsTheRowsItWalks)
{
    // Caller letter buffers in a frame without letter layout: each walked row's byte becomes 0 and the
    // extents stay as the caller left them, whatever the class.
    const SelectionRowSpan selection[] = {span(0, 0, 1)};
    for (const WalkClass walkClass : {WalkClass::plain, WalkClass::selection, WalkClass::general}) {
        FrameFixture frame({U"ab", U"cd"});
        if (walkClass != WalkClass::plain) {
            frame.inputs.selectionSpans = selection;
            frame.inputs.selectionSpanCount = 1;
            frame.inputs.selectionFillOpaque = true;
        }
        frame.inputs.edgeToEdgeFill = walkClass == WalkClass::general;
        ASSERT_EQ(walkClassOf(frame.inputs), walkClass);
        std::fill(frame.lists.letterRowFlags.begin(), frame.lists.letterRowFlags.end(), std::uint8_t(7));
        std::fill(frame.lists.letterExtents.begin(), frame.lists.letterExtents.end(), LetterExtent {3, 4});
        buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers());
        EXPECT_EQ(frame.lists.letterRowFlags, (std::vector<std::uint8_t> {0, 0})) << int(walkClass);
        for (const LetterExtent& extent : frame.lists.letterExtents)
            EXPECT_TRUE(extent.x == 3 && extent.width == 4) << int(walkClass);
    }
}

} // namespace
} // namespace Halcyrune::Rendering
