// Rows shaped into ligature runs and rows laid out letter by letter, as the cell walk draws them: which
// rows are shaped, the slices of a run's image and the lines under it, glyphs that shaping chose, and the
// letter extents, flags and tail fill of laid-out rows.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "rendering/CellInstanceBuilder.h"
#include "rendering/CellWalk.h"
#include "rendering/FrameFixture.h"
#include "rendering/GlyphEmission.h"
#include "rendering/GlyphSlotCache.h"
#include "rendering/LigatureRasterizer.h"
#include "rendering/LigatureRuns.h"

namespace Halcyrune::Rendering {
namespace {

using Testing::FrameFixture;
using Testing::penWith;
using Testing::WalkFrame;

// The backend's row shaper as a test scripts it: it notes every row offered (one character a cell, '.' for a
// cell that takes no part) and every row pre-shaped, then fills the runs as the test says.
struct ScriptedShaper {
    std::vector<std::string> shaped;
    std::vector<std::vector<std::uint32_t>> luminance; // the walk's word of every cell of each row shaped
    std::vector<std::string> preshaped;
    std::function<void(std::span<LigatureRun>)> fill;
};

ScriptedShaper* g_shaper = nullptr;

std::string rowText(std::span<const LigatureCell> cells)
{
    std::string text;
    for (const LigatureCell& cell : cells)
        text += cell.codePoint != 0 ? char(cell.codePoint) : '.';
    return text;
}

void shapeRow(void*, std::span<const LigatureCell> cells, float, float, GlyphPass, std::span<LigatureRun> runs)
{
    for (LigatureRun& run : runs)
        run.cellCount = 0;
    g_shaper->shaped.push_back(rowText(cells));
    std::vector<std::uint32_t>& words = g_shaper->luminance.emplace_back();
    for (const LigatureCell& cell : cells)
        words.push_back(cell.luminance);
    if (g_shaper->fill)
        g_shaper->fill(runs);
}

void preshapeRow(void*, std::span<const LigatureCell> cells, float)
{
    g_shaper->preshaped.push_back(rowText(cells));
}

void endPreshaping(void*)
{
    g_shaper->preshaped.push_back("end");
}

// Installs the shaper for one test.
class ShaperScope {
public:
    ShaperScope() { g_shaper = &shaper; }
    ~ShaperScope() { g_shaper = nullptr; }
    ShaperScope(const ShaperScope&) = delete;
    ShaperScope& operator=(const ShaperScope&) = delete;

    GlyphBackend over(GlyphBackend backend)
    {
        backend.shapeLigatureRow = &shapeRow;
        backend.preshapeLigatureRow = &preshapeRow;
        backend.endLigaturePreshape = &endPreshaping;
        return backend;
    }

    ScriptedShaper shaper;
};

// A run over `count` cells from `first`, drawn from a 200 × 24 slot at (100, 48) of the ligature sheet. Its
// image is 2 × padding + the cells + 1 pixels wide, with the fixture's padding of 1 and 10-pixel cells.
std::vector<LigatureRun> stripRun(int first, int count)
{
    LigatureRun run;
    run.slot = {{100, 48, 300, 72}, true};
    run.slotWidth = 200;
    run.drawnWidth = float(2 + count * 10 + 1);
    run.firstColumn = first;
    run.cellCount = std::uint32_t(count);
    return std::vector<LigatureRun>(std::size_t(count), run);
}

// The run over columns 2 to 4 with its ink measured: each cell owns about a cell of the image, and the
// image's ink lies from row 3 to `inkBottom` of its slot.
std::vector<LigatureRun> inkedRun(float inkBottom)
{
    std::vector<LigatureRun> run = stripRun(2, 3);
    const OwnedInk owned[] = {{0, 12, 2, 10}, {12, 21, 13, 20}, {21, 33, 22, 31}};
    for (std::size_t i = 0; i < 3; ++i) {
        run[i].hasInk = true;
        run[i].ink = owned[i];
        run[i].inkRows = {true, 3, inkBottom};
    }
    return run;
}

std::function<void(std::span<LigatureRun>)> placing(std::vector<LigatureRun> pieces)
{
    return [pieces](std::span<LigatureRun> runs) {
        for (std::size_t i = 0; i < pieces.size(); ++i)
            runs[std::size_t(pieces[i].firstColumn) + i] = pieces[i];
    };
}

std::string shapedPlaceOf(const GlyphInstance& record)
{
    char text[160];
    std::snprintf(text, sizeof text, "at (%g,%g) size (%g,%g) uv (%g,%g)-(%g,%g)", double(record.position.x),
        double(record.position.y), double(record.size.x), double(record.size.y), double(record.atlasOrigin.x),
        double(record.atlasOrigin.y), double(record.atlasEnd.x), double(record.atlasEnd.y));
    return text;
}

std::vector<std::string> placesOf(const std::vector<GlyphInstance>& list, std::uint64_t count)
{
    std::vector<std::string> places;
    for (std::uint64_t i = 0; i < count && i < list.size(); ++i)
        places.push_back(shapedPlaceOf(list[i]));
    return places;
}

std::vector<std::string> bandSpans(const std::vector<DecorationInstance>& list, std::uint64_t count)
{
    std::vector<std::string> spans;
    for (std::uint64_t i = 0; i < count && i < list.size(); ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "%g-%g", double(list[i].bandMin.x), double(list[i].bandMax.x));
        spans.push_back(text);
    }
    return spans;
}

Pen linePen(std::initializer_list<VT::Attribute> attributes, unsigned underlineStyle = 0)
{
    Pen pen = penWith(defaultColor, defaultColor, attributes);
    PenFields::underlineStyle.set(pen.decoration, underlineStyle);
    return pen;
}

// Which rows the walk offers to shaping, and which it pre-shapes.
TEST(RowShapingTest, RowsAreOfferedToShapingOnlyWhenTheyMayFormLigatures)
{
    struct Case {
        const char* name;
        std::u32string_view text;
        LigatureTrigger trigger;
        std::uint32_t ablation;
        LineAttribute lineAttribute;
        std::vector<std::string> shaped;
        std::vector<std::string> preshaped;
    };
    const std::vector<Case> cases = {
        {"an arrow", U"a => b", LigatureTrigger::operators, 0, LineAttribute::single, {"a => b"}, {"a => b", "end"}},
        {"letters and digits", U"abc123", LigatureTrigger::operators, 0, LineAttribute::single, {}, {"abc123", "end"}},
        {"letters with any printable trigger", U"abc123", LigatureTrigger::printableAscii, 0, LineAttribute::single,
            {"abc123"}, {"abc123", "end"}},
        {"letters without the trigger test", U"abc123", LigatureTrigger::operators, Ablate::ligatureTriggerTest,
            LineAttribute::single, {"abc123"}, {"abc123", "end"}},
        {"shaping switched off", U"a => b", LigatureTrigger::operators, Ablate::ligatureShaping, LineAttribute::single,
            {}, {}},
        {"a double-width line", U"a => b", LigatureTrigger::operators, 0, LineAttribute::doubleWidth, {}, {"end"}},
        {"a double-height line", U"a => b", LigatureTrigger::operators, 0, LineAttribute::doubleHeightTop, {}, {"end"}},
    };
    for (const Case& test : cases) {
        FrameFixture frame({test.text});
        frame.inputs.slotGeometry.ligatureTrigger = test.trigger;
        frame.withLineAttribute(0, test.lineAttribute);
        ShaperScope scope;
        WalkFrame walk(frame, scope.over(frame.glyphs.backend()));
        walk.context().ablation = test.ablation;
        preshapeLigatureRows(walk.context());
        walkCells<WalkClass::plain, false, false>(walk.context());
        EXPECT_EQ(scope.shaper.shaped, test.shaped) << test.name;
        EXPECT_EQ(scope.shaper.preshaped, test.preshaped) << test.name;
    }
}

TEST(RowShapingTest, OnlyDamagedRowsArePreshapedAndShaped)
{
    FrameFixture frame({U"a=>0", U"b=>1", U"c=>2"});
    const std::uint8_t damage[] = {0, 1, 0};
    frame.inputs.damageRows = damage;
    ShaperScope scope;
    buildCellInstances(frame.inputs, scope.over(frame.glyphs.backend()), frame.buffers());
    EXPECT_EQ(scope.shaper.preshaped, (std::vector<std::string> {"b=>1", "end"}));
    EXPECT_EQ(scope.shaper.shaped, (std::vector<std::string> {"b=>1"}));
}

// With glyphs drawn per luminance, each cell offered to shaping carries the luminance class of its text.
TEST(RowShapingTest, ShapedCellsCarryTheLuminanceOfTheirText)
{
    for (const bool variant : {false, true}) {
        FrameFixture frame({U"a=>b"});
        frame.inputs.luminanceVariant = variant;
        frame.withPen(0, 1, 1, penWith(0, defaultColor)); // black
        frame.withPen(0, 2, 1, penWith(15, defaultColor)); // bright white
        ShaperScope scope;
        buildCellInstances(frame.inputs, scope.over(frame.glyphs.backend()), frame.buffers());
        ASSERT_EQ(scope.shaper.luminance.size(), 1u);
        const std::vector<std::uint32_t> expected
            = variant ? std::vector<std::uint32_t> {2, 0, 4, 2} : std::vector<std::uint32_t> {0, 0, 0, 0};
        EXPECT_EQ(scope.shaper.luminance[0], expected) << variant;
    }
}

// A shaper that makes no run leaves the frame as a backend without one draws it.
TEST(RowShapingTest, AShaperThatShapesNothingChangesNothing)
{
    FrameFixture frame({U"x := y -> z", U"a != b"});
    frame.withPen(0, 2, 2, linePen({VT::Attribute::underline}));
    frame.inputs.cellMetrics.skipInkEnabled = 1;
    const GlyphBackend plain = frame.glyphs.backend();
    const std::vector<std::string> without = frame.dump(buildCellInstances(frame.inputs, plain, frame.buffers()));
    ShaperScope scope;
    const std::vector<std::string> with
        = frame.dump(buildCellInstances(frame.inputs, scope.over(plain), frame.buffers()));
    EXPECT_EQ(scope.shaper.shaped.size(), 2u);
    EXPECT_EQ(with, without);
}

// The run's image is drawn in slices, one per cell, into the ligature list; the slices join without gap or
// overlap. Without measured ink each slice is its cell's columns, the first and last reaching to the
// image's edges; with ink each is the ink its cell owns, cut to the image's inked rows.
TEST(RowShapingTest, ARunIsDrawnAsSlicesOfItsImage)
{
    struct Case {
        const char* name;
        bool ink;
        std::vector<std::string> slices;
    };
    const std::vector<Case> cases = {
        {"without ink", false,
            {"at (19,-2) size (11,24) uv (100,48)-(111,72)", "at (30,-2) size (10,24) uv (111,48)-(121,72)",
                "at (40,-2) size (12,24) uv (121,48)-(133,72)"}},
        {"with ink", true,
            {"at (19,0) size (12,14) uv (100,50)-(112,64)", "at (31,0) size (9,14) uv (112,50)-(121,64)",
                "at (40,0) size (12,14) uv (121,50)-(133,64)"}},
    };
    for (const Case& test : cases) {
        FrameFixture frame({U"a ==> b"});
        ShaperScope scope;
        scope.shaper.fill = placing(test.ink ? inkedRun(15) : stripRun(2, 3));
        const InstanceCounts counts
            = buildCellInstances(frame.inputs, scope.over(frame.glyphs.backend()), frame.buffers());
        EXPECT_EQ(placesOf(frame.lists.secondLigatureGlyphs, counts.secondLigatureGlyphs), test.slices) << test.name;
        // Only the letters outside the run draw glyphs of their own.
        EXPECT_EQ(counts.primaryGlyphs, 2u) << test.name;
    }
}

// The first and last slices stop short of letters the image holds for context.
TEST(RowShapingTest, SlicesLeaveOutTheRunsContext)
{
    FrameFixture frame({U"a ==> b"});
    std::vector<LigatureRun> run = stripRun(2, 3);
    for (LigatureRun& piece : run) {
        piece.leftClip = 1;
        piece.rightClip = 2;
    }
    ShaperScope scope;
    scope.shaper.fill = placing(run);
    const InstanceCounts counts = buildCellInstances(frame.inputs, scope.over(frame.glyphs.backend()), frame.buffers());
    EXPECT_EQ(placesOf(frame.lists.secondLigatureGlyphs, counts.secondLigatureGlyphs),
        (std::vector<std::string> {"at (20,-2) size (10,24) uv (101,48)-(111,72)",
            "at (30,-2) size (10,24) uv (111,48)-(121,72)", "at (40,-2) size (10,24) uv (121,48)-(131,72)"}));
}

// Lines under a run's cells span the ink of the run rather than the cells; waves and dots start on the
// cell grid. Frames are drawn around the cells.
TEST(RowShapingTest, LinesUnderARunFollowItsInk)
{
    struct Case {
        const char* name;
        Pen pen;
        std::vector<std::string> spans;
    };
    const std::vector<Case> cases = {
        {"underline", linePen({VT::Attribute::underline}), {"21-29", "32-39", "41-50"}},
        {"dashed underline", linePen({}, 5), {"21-29", "32-39", "41-50"}},
        {"curly underline", linePen({}, 3), {"20-29", "30-39", "40-50"}},
        {"dotted underline", linePen({}, 4), {"20-29", "30-39", "40-50"}},
        {"strike-through", linePen({VT::Attribute::strike}), {"21-29", "32-39", "41-50"}},
        {"overline", linePen({VT::Attribute::overline}), {"21-29", "32-39", "41-50"}},
        {"frame", linePen({VT::Attribute::framed}),
            {"20-30", "20-30", "20-21", "29-30", "30-40", "30-40", "30-31", "39-40", "40-50", "40-50", "40-41",
                "49-50"}},
    };
    for (const Case& test : cases) {
        FrameFixture frame({U"a ==> b"});
        frame.withPen(0, 2, 3, test.pen);
        ShaperScope scope;
        scope.shaper.fill = placing(inkedRun(15));
        const InstanceCounts counts
            = buildCellInstances(frame.inputs, scope.over(frame.glyphs.backend()), frame.buffers());
        EXPECT_EQ(bandSpans(frame.lists.decorations, counts.decorations), test.spans) << test.name;
    }
}

TEST(RowShapingTest, InkBelowTheRowMarksTheNextRow)
{
    // The image's slot starts 2 pixels above the row: at row height 20 its ink reaches the next row from ink
    // row 22 on.
    for (const float inkBottom : {15.0f, 21.0f, 23.0f}) {
        FrameFixture frame({U"a ==> b", U"", U""});
        ShaperScope scope;
        scope.shaper.fill = placing(inkedRun(inkBottom));
        buildCellInstances(frame.inputs, scope.over(frame.glyphs.backend()), frame.buffers());
        EXPECT_EQ(frame.lists.rowInk, (std::vector<std::uint8_t> {0, std::uint8_t(inkBottom > 22 ? 1 : 0), 0, 0}))
            << "ink to " << inkBottom;
    }
}

// Underlines inside a run take their ink from the run's image: the sheet of ligature strips, for the cell
// and both neighbours.
TEST(RowShapingTest, SkipInkInsideARunSamplesTheImage)
{
    FrameFixture frame({U"a ==> b"});
    frame.withPen(0, 2, 3, linePen({VT::Attribute::underline}));
    frame.inputs.cellMetrics.skipInkEnabled = 1;
    ShaperScope scope;
    scope.shaper.fill = placing(stripRun(2, 3));
    const InstanceCounts counts = buildCellInstances(frame.inputs, scope.over(frame.glyphs.backend()), frame.buffers());
    ASSERT_EQ(counts.decorations, 3u);
    const DecorationInstance& middle = frame.lists.decorations[1];
    EXPECT_EQ(middle.skipInk, 1.0f);
    EXPECT_EQ(middle.inkSheets, 2 + 8 * 2 + 64 * 2);
    // The middle cell's columns of the image, within the whole slot.
    EXPECT_EQ(middle.inkRect.x, 111);
    EXPECT_EQ(middle.inkRect.z, 121);
    EXPECT_EQ(middle.leftInkRect.x, 101);
    EXPECT_EQ(middle.rightInkRect.y, 131);
    EXPECT_EQ(middle.inkClip, (Vec4 {100, 48, 300, 72}));
    // The run's first cell has a blank on its left: no ink there.
    EXPECT_EQ(frame.lists.decorations[0].inkSheets, 2 + 64 * 2);
    EXPECT_EQ(frame.lists.decorations[0].leftInkClip, Vec4 {});
}

// The strip tap of one column: its share of the image, in the rows of the slot without its padding.
TEST(RowShapingTest, AStripTapIsTheColumnsShareOfTheImage)
{
    FrameFixture frame({U"a ==> b"});
    frame.inputs.gridOrigin = {5, 0};
    frame.inputs.cellMetrics.stripRasterScale = 2;
    const LigatureRun run = stripRun(2, 3)[0];
    const SkipInkTap tap = stripSkipInkTap(frame.inputs, run, 3, frame.inputs.cellMetrics);
    // The image starts a pixel of padding (2 frame pixels) before column 2 at x 25: column 3 at x 35 is 6
    // strip pixels in, and a cell is 5 strip pixels wide.
    EXPECT_EQ(tap.sheetRect, (Vec4 {106, 50, 111, 70}));
    EXPECT_EQ(tap.clipRect, (Vec4 {100, 48, 300, 72}));
    EXPECT_EQ(tap.present, 1);
    EXPECT_EQ(tap.sheet, SkipInkSheet::ligatureStrip);
}

// Glyphs that shaping chose are drawn by id from mono slots of their own when the backend can draw them.
TEST(RowShapingTest, ShapedGlyphsAreDrawnByIdUnderTheirOwnKeys)
{
    struct Case {
        const char* name;
        std::uint32_t glyphId;
        bool bold;
        bool fails;
        std::uint64_t key; // 0: no glyph is drawn and no key kept
    };
    // The default text colour has luminance class 2, which the key keeps in bits 32 to 34; the sheet
    // selector 1 sits in bits 5 to 7.
    const std::vector<Case> cases = {
        {"regular", 0x3D, false, false, 0x2E0003D20u},
        {"bold", 0x3E, true, false, 0x2E0003E28u},
        {"glyph id 0", 0, false, false, 0},
        {"drawing fails", 0x3D, false, true, 0},
    };
    for (const Case& test : cases) {
        FrameFixture frame({U"=="});
        frame.inputs.luminanceVariant = 1;
        if (test.bold)
            frame.withPen(0, 0, 2, penWith(defaultColor, defaultColor, {VT::Attribute::bold}));
        // A font that draws glyphs by id.
        Testing::LigatureRasterizer font;
        Testing::FakeGlyphBackend glyphs(&font);
        if (test.fails)
            glyphs.failRasterizing(test.glyphId);
        std::vector<LigatureRun> run = stripRun(0, 2);
        for (LigatureRun& piece : run) {
            piece.hasAnswer = true;
            piece.answer = {test.glyphId, 0, 1};
        }
        ShaperScope scope;
        scope.shaper.fill = placing(run);
        const InstanceCounts counts
            = buildCellInstances(frame.inputs, scope.over(glyphs.fullBackend()), frame.buffers());
        EXPECT_EQ(counts.secondLigatureGlyphs, 0u) << test.name;
        EXPECT_EQ(counts.primaryGlyphs, test.key != 0 ? 2u : 0u) << test.name;
        bool kept = false;
        bool stale = false;
        for (int slot = 0; slot < glyphs.monoCache().slotCount(); ++slot) {
            const std::uint64_t key = glyphs.monoCache().keyAtSlot(slot);
            const bool shaped = key != GlyphSlotCache::emptyKey && (key & 0xE0000000u) == 0xE0000000u;
            kept |= test.key != 0 && key == test.key;
            stale |= shaped && test.key == 0;
        }
        EXPECT_TRUE(test.key == 0 || kept) << test.name;
        EXPECT_FALSE(stale) << test.name;
    }
}

TEST(RowShapingTest, AShapedGlyphNeedsASlotCache)
{
    FrameFixture frame({U"="});
    const GlyphBackend backend = frame.glyphs.fullBackend();
    EXPECT_EQ(shapedGlyphForCell(backend, MonoAtlasBinding {}, 0x3D, FontFace::regular, 0), AtlasGlyph {});
    EXPECT_TRUE(frame.glyphs.callsOf("rasterizeShapedIntoSlot").empty());
}

// Without a way to draw glyphs by id, or with the walk's slot allocation switched off, a run is drawn from
// its image even where shaping gave its cells glyphs; a run without an image leaves the cells their own.
TEST(RowShapingTest, RunsWithGlyphsFallBackToTheirImage)
{
    struct Case {
        const char* name;
        bool byIdOffered;
        std::uint32_t ablation;
        bool image;
        std::uint64_t slices;
        std::uint64_t glyphs;
    };
    const std::vector<Case> cases = {
        {"no drawing by id", false, 0, true, 2, 0},
        {"slot allocation switched off", true, Ablate::walkSlotAllocation, true, 2, 0},
        {"no image either", false, 0, false, 0, 2},
    };
    for (const Case& test : cases) {
        FrameFixture frame({U"=="});
        std::vector<LigatureRun> run = stripRun(0, 2);
        for (LigatureRun& piece : run) {
            piece.hasAnswer = true;
            piece.answer = {0x3D, 0, 1};
            piece.slot.valid = test.image;
        }
        ShaperScope scope;
        scope.shaper.fill = placing(run);
        WalkFrame walk(frame, scope.over(test.byIdOffered ? frame.glyphs.fullBackend() : frame.glyphs.backend()));
        walk.context().ablation = test.ablation;
        walkCells<WalkClass::plain, false, false>(walk.context());
        EXPECT_EQ(walk.counts.secondLigatureGlyphs, test.slices) << test.name;
        EXPECT_EQ(walk.counts.primaryGlyphs, test.glyphs) << test.name;
    }
}

// ---- Letter layout ----

struct LetterShaping {
    std::vector<std::string> runs;
    float advance = 8.8f;
};

LetterShaping* g_letters = nullptr;

// One glyph per code point, each of the same advance.
std::int32_t shapeLetters(void*, std::span<const std::uint32_t> codePoints, FontFace, std::uint32_t,
    ProportionalShapedGlyph* glyphs, std::int32_t capacity)
{
    std::string text;
    for (std::uint32_t codePoint : codePoints)
        text += codePoint < 128 ? std::string(1, char(codePoint)) : "U+" + std::to_string(codePoint);
    g_letters->runs.push_back(text);
    const auto count = std::int32_t(std::min<std::size_t>(codePoints.size(), std::size_t(capacity)));
    for (std::int32_t i = 0; i < count; ++i)
        glyphs[i] = {std::uint32_t(i + 1), g_letters->advance, 0, 0, std::uint16_t(i)};
    return count;
}

class LetterScope {
public:
    LetterScope() { g_letters = &letters; }
    ~LetterScope() { g_letters = nullptr; }
    LetterScope(const LetterScope&) = delete;
    LetterScope& operator=(const LetterScope&) = delete;

    GlyphBackend over(GlyphBackend backend, FontMetrics::FacePitch pitch = FontMetrics::FacePitch::proportional)
    {
        backend.primaryFacePitch = pitch;
        backend.shapePrimaryRun = &shapeLetters;
        return backend;
    }

    LetterShaping letters;
};

std::vector<std::string> extentsOf(FrameFixture& frame, int row)
{
    std::vector<std::string> extents;
    for (int column = 0; column < frame.columns(); ++column) {
        const LetterExtent& extent = frame.lists.letterExtents[std::size_t(row * frame.columns() + column)];
        char text[48];
        std::snprintf(text, sizeof text, "%.4g+%.4g", double(extent.x), double(extent.width));
        extents.push_back(text);
    }
    return extents;
}

std::vector<std::uint8_t> rowFlagsOf(const FrameFixture& frame)
{
    return frame.lists.letterRowFlags;
}

// Rows are laid out letter by letter only with a proportional primary face that can be shaped, and a
// double-size row only when its glyphs can be drawn from windows.
TEST(RowShapingTest, RowsAreLaidOutByLettersOnlyWithAProportionalFace)
{
    struct Case {
        const char* name;
        FontMetrics::FacePitch pitch;
        bool windows;
        std::vector<std::uint8_t> flags;
        std::size_t shapedRows; // offered to ligature shaping
    };
    const std::vector<Case> cases = {
        {"monospaced face", FontMetrics::FacePitch::fixed, true, {0, 0, 0}, 2},
        {"proportional face", FontMetrics::FacePitch::proportional, true, {1, 1, 1}, 0},
        {"proportional face, double row without windows", FontMetrics::FacePitch::proportional, false, {1, 0, 1}, 0},
    };
    for (const Case& test : cases) {
        FrameFixture frame({U"a => b", U"ab", U"c -> d"});
        frame.inputs.letterLayout = true;
        frame.withLineAttribute(1, LineAttribute::doubleWidth);
        if (!test.windows)
            frame.lists.sizedGlyphs.clear();
        ShaperScope shaping;
        LetterScope letters;
        GlyphBackend backend = letters.over(shaping.over(frame.glyphs.backend()), test.pitch);
        if (!test.windows)
            backend.sizedWindowGlyph = nullptr;
        const InstanceCounts counts = buildCellInstances(frame.inputs, backend, frame.buffers());
        EXPECT_EQ(rowFlagsOf(frame), test.flags) << test.name;
        EXPECT_EQ(shaping.shaper.shaped.size(), test.shapedRows) << test.name;
        // The first cell of the first row, and its neighbour on the grid or after a letter of 8.8 pixels.
        ASSERT_GE(counts.cells, 2u) << test.name;
        const bool laidOut = test.flags[0] == 1;
        EXPECT_FLOAT_EQ(frame.lists.cells[laidOut ? 2 : 1].column, laidOut ? 0.88f : 1.0f) << test.name;
    }
}

// A laid-out row whose letters end before the grid's right edge is filled to the edge in the default
// colours; with the background sign on, a default background unlike the frame's is marked.
TEST(RowShapingTest, TheRestOfALaidOutRowIsFilled)
{
    struct Case {
        const char* name;
        bool sign;
        RGBA frameBackground; // alpha 0: the fixture's, the default background
        float alpha;
    };
    const std::vector<Case> cases = {
        {"plain", false, {}, 1},
        {"signed, over the default background", true, {}, 1},
        {"signed, over another background", true, {1, 0, 0, 1}, -1},
    };
    for (const Case& test : cases) {
        FrameFixture frame({std::u32string(80, U'a')});
        frame.inputs.letterLayout = true;
        frame.inputs.effectFlags.backgroundAlphaSign = test.sign;
        if (test.frameBackground.alpha > 0)
            frame.inputs.backgroundColor = test.frameBackground;
        LetterScope letters;
        const InstanceCounts counts
            = buildCellInstances(frame.inputs, letters.over(frame.glyphs.backend()), frame.buffers());
        ASSERT_EQ(counts.cells, 81u) << test.name;
        const CellInstance& tail = frame.lists.cells[0];
        EXPECT_NEAR(tail.column, 70.4f, 0.001f) << test.name;
        EXPECT_NEAR(tail.widthInCells, 9.6f, 0.001f) << test.name;
        EXPECT_EQ(tail.row, 0) << test.name;
        const RGBA text = {192 / 255.0f, 192 / 255.0f, 192 / 255.0f, 1};
        const RGBA background = {16 / 255.0f, 16 / 255.0f, 20 / 255.0f, test.alpha};
        EXPECT_EQ(tail.coverageColor, text) << test.name;
        EXPECT_EQ(tail.backgroundColor, background) << test.name;
        EXPECT_EQ(tail.coverageOrigin, Vec2 {}) << test.name;
        EXPECT_EQ(tail.coverageEnd, Vec2 {}) << test.name;
    }
}

TEST(RowShapingTest, NoTailFillWithoutBackgrounds)
{
    FrameFixture frame({std::u32string(80, U'a')});
    frame.inputs.letterLayout = true;
    LetterScope letters;
    WalkFrame walk(frame, letters.over(frame.glyphs.backend()));
    walk.context().ablation = Ablate::cellBackgrounds;
    walkCells<WalkClass::plain, true, false>(walk.context());
    EXPECT_EQ(walk.counts.cells, 0u);
    EXPECT_EQ(rowFlagsOf(frame), std::vector<std::uint8_t> {1});
}

// How a row's cells become letters: box drawing and wide characters keep their widths and share them with
// the cells they cover, letters of one pen are shaped together, clusters as their code points.
TEST(RowShapingTest, CellsAreLaidOutAsTheirLettersAsk)
{
    struct Case {
        const char* name;
        std::function<void(FrameFixture&)> write;
        std::vector<std::string> extents;
        std::vector<std::string> runs;
    };
    const std::vector<Case> cases = {
        {"box drawing before unwritten cells",
            [](FrameFixture& frame) {
                frame.cell(0, 0).codePoint = U'a';
                frame.cell(0, 1).codePoint = U'─';
            },
            {"0+8.8", "8.8+10", "11.3+2.5", "13.8+2.5", "16.3+2.5"}, {"a"}},
        {"a wide character",
            [](FrameFixture& frame) {
                frame.cell(0, 0).codePoint = U'a';
                frame.cell(0, 1).codePoint = U'中';
                frame.cell(0, 1).pen.flags = AttributeSet::fromRaw(std::uint16_t(VT::Attribute::multicellLead));
                frame.cell(0, 2).pen.flags = AttributeSet::fromRaw(std::uint16_t(VT::Attribute::multicellContinuation));
                frame.cell(0, 3).codePoint = U'b';
                frame.cell(0, 4).codePoint = U'c';
            },
            {"0+8.8", "8.8+20", "18.8+10", "28.8+8.8", "37.6+8.8"}, {"a", "bc"}},
        {"letters in two colours",
            [](FrameFixture& frame) {
                for (int column = 0; column < 5; ++column)
                    frame.cell(0, column).codePoint = U'x';
                frame.withPen(0, 3, 2, penWith(1, defaultColor));
            },
            {"0+8.8", "8.8+8.8", "17.6+8.8", "26.4+8.8", "35.2+8.8"}, {"xxx", "xx"}},
        {"a cluster the resolver does not know",
            [](FrameFixture& frame) {
                frame.cell(0, 0).codePoint = U'e';
                setTextRefID(frame.cell(0, 0), 42);
                frame.cell(0, 1).codePoint = U'f';
                frame.cell(0, 2).codePoint = U'g';
                frame.cell(0, 3).codePoint = U'h';
                frame.cell(0, 4).codePoint = U'i';
            },
            {"0+8.8", "8.8+8.8", "17.6+8.8", "26.4+8.8", "35.2+8.8"}, {"efghi"}},
        {"a cluster",
            [](FrameFixture& frame) {
                for (int column = 0; column < 5; ++column)
                    frame.cell(0, column).codePoint = U'k';
                frame.withCluster(0, 1, {U'e', 0x301, 0x302});
            },
            {"0+8.8", "8.8+26.4", "35.2+8.8", "44+8.8", "52.8+8.8"}, {"keU+769U+770kkk"}},
    };
    for (const Case& test : cases) {
        FrameFixture frame({U""}, 5);
        frame.inputs.letterLayout = true;
        test.write(frame);
        LetterScope letters;
        buildCellInstances(frame.inputs, letters.over(frame.glyphs.backend()), frame.buffers());
        EXPECT_EQ(extentsOf(frame, 0), test.extents) << test.name;
        EXPECT_EQ(letters.letters.runs, test.runs) << test.name;
    }
}

// Letter spans a caller supplies are cleared row by row but not written while no letters are laid out.
TEST(RowShapingTest, CallerLetterSpansStayOnTheGridWithoutLetterLayout)
{
    for (const bool wanted : {false, true}) {
        FrameFixture frame({U"ab", U"cd"});
        frame.inputs.letterLayout = wanted;
        std::fill(frame.lists.letterExtents.begin(), frame.lists.letterExtents.end(), LetterExtent {5, 5});
        std::fill(frame.lists.letterRowFlags.begin(), frame.lists.letterRowFlags.end(), std::uint8_t(7));
        LetterScope letters;
        buildCellInstances(
            frame.inputs, letters.over(frame.glyphs.backend(), FontMetrics::FacePitch::fixed), frame.buffers());
        EXPECT_EQ(rowFlagsOf(frame), (std::vector<std::uint8_t> {0, 0})) << wanted;
        for (const LetterExtent& extent : frame.lists.letterExtents) {
            EXPECT_EQ(extent.x, 5) << wanted;
            EXPECT_EQ(extent.width, 5) << wanted;
        }
        EXPECT_TRUE(letters.letters.runs.empty()) << wanted;
    }
}

} // namespace
} // namespace Halcyrune::Rendering
