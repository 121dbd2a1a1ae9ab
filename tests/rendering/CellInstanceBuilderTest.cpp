/*
 * Builds whole frames from a few lines of text with a recording glyph backend and checks the
 * instance records, their counts and the backend calls. Steps behind a build are also tested
 * alone: choosing the walk class from the features a frame uses, spreading selection and search
 * spans into per-row columns, and finding the cells under the cursor. Those columns live in a
 * scratch object that outlasts a frame, so its reuse is covered too. The cases that switch off
 * builder stages run in child processes, because the mask that selects them is read once per
 * process.
 */
#include "rendering/CellInstanceBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "rendering/CellWalk.h"
#include "rendering/FrameFixture.h"
#include "rendering/GlyphEmission.h"
#include "text/TextStores.h"

namespace Halcyrune::Rendering {
namespace {

using Testing::FrameFixture;
using Testing::penWith;

// First and last are both inclusive, so span(0, 0, 1) covers two cells. A last below first gives a
// span that the column fills drop.
SelectionRowSpan span(int row, int first, int last, int startSub = 0, int endSub = 0)
{
    return {row, first, last, startSub, endSub, -1, -1};
}

TEST(CellInstanceBuilderTest, BlankFrameIsOneBlackOverlayWithoutTheBackend)
{
    FrameFixture frame({U"abc", U"def"});
    frame.inputs.blankFrame = true;
    // Three columns of 10 and two rows of 20 end at 4 + 30 = 34 and 6 + 40 = 46: without a frame
    // size the overlay runs from the corner to the far end of the grid.
    frame.inputs.gridOrigin = {4, 6};
    const GlyphBackend backend = frame.glyphs.backend();

    InstanceCounts counts = buildCellInstances(frame.inputs, backend, frame.buffers());
    EXPECT_EQ(frame.dump(counts), (std::vector<std::string> {"overlays rect (0,0)-(34,46) color (0,0,0,1) shape 0"}));
    EXPECT_TRUE(frame.glyphs.calls().empty());

    frame.inputs.frameSize = {100, 50};
    counts = buildCellInstances(frame.inputs, backend, frame.buffers());
    EXPECT_EQ(frame.dump(counts), (std::vector<std::string> {"overlays rect (0,0)-(100,50) color (0,0,0,1) shape 0"}));

    InstanceBuffers withoutOverlays = frame.buffers();
    // Counts report what a frame wanted, so the overlay is counted even when there is no room to
    // write it.
    withoutOverlays.overlays = {};
    counts = buildCellInstances(frame.inputs, backend, withoutOverlays);
    EXPECT_EQ(counts, (InstanceCounts {.overlays = 1}));
}

TEST(CellInstanceBuilderTest, NothingIsBuiltWithoutTheRequiredMembersOrAGrid)
{
    FrameFixture frame({U"abc"});
    GlyphBackend backend = frame.glyphs.backend();
    // A backend without this member is turned down before beginFrame, unlike the unusable inputs
    // below, which are found only after it.
    backend.rasterizeIntoSlot = nullptr;
    EXPECT_EQ(buildCellInstances(frame.inputs, backend, frame.buffers()), InstanceCounts {});
    EXPECT_TRUE(frame.glyphs.calls().empty()) << "the frame is not even begun";

    const struct {
        const char* name;
        void (*change)(BuildInputs&);
    } empties[] = {
        {"no rows", [](BuildInputs& inputs) { inputs.rows = 0; }},
        {"negative columns", [](BuildInputs& inputs) { inputs.columns = -1; }},
        {"no cells", [](BuildInputs& inputs) { inputs.cells = nullptr; }},
        {"no palette", [](BuildInputs& inputs) { inputs.palette = nullptr; }},
    };
    // Each case spoils one input of a fresh frame. beginFrame is the only call, so the atlases are
    // not bound for a frame without anything to draw.
    for (const auto& empty : empties) {
        FrameFixture other({U"abc"});
        empty.change(other.inputs);
        const InstanceCounts counts = buildCellInstances(other.inputs, other.glyphs.backend(), other.buffers());
        EXPECT_EQ(counts, InstanceCounts {}) << empty.name;
        EXPECT_EQ(other.glyphs.takeCalls(), (std::vector<std::string> {"beginFrame"})) << empty.name;
    }
}

TEST(CellInstanceBuilderTest, BindsTheAtlasesOnceAndZeroesTheInkRows)
{
    FrameFixture frame({U"  ", U"  "}); // blank, so that no glyph is asked for
    // Any non-zero start value would do; it makes the zeroing visible. Two rows have three ink
    // bytes here, so the span of two further down is one short.
    std::fill(frame.lists.rowInk.begin(), frame.lists.rowInk.end(), std::uint8_t(7));
    buildCellInstances(frame.inputs, frame.glyphs.fullBackend(), frame.buffers());
    EXPECT_EQ(frame.glyphs.takeCalls(),
        (std::vector<std::string> {"beginFrame", "monoAtlasBinding", "colorAtlasBinding", "wideAtlasBinding"}));
    EXPECT_EQ(frame.lists.rowInk, (std::vector<std::uint8_t> {0, 0, 0}));

    // Too short to be used, the span is left alone.
    frame.lists.rowInk.assign(2, 7);
    buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers());
    EXPECT_EQ(frame.lists.rowInk, (std::vector<std::uint8_t> {7, 7}));
}

TEST(CellInstanceBuilderTest, RetiredSoftFontGlyphsLeaveTheMonoCache)
{
    FrameFixture frame({U"a"});
    GlyphSlotCache& cache = frame.glyphs.monoCache();
    const std::uint64_t first = 0x20000280;
    const std::uint64_t last = 0x200002DF;
    static_assert(softFontGlyphKey(5, 0) == first && softFontGlyphKey(5, 95) == last);
    std::vector<int> slots;
    // Takes one more key on either side of the range, 98 in all, so that a bound off by one would
    // evict a neighbour. slots[i] then belongs to key first + i - 1.
    for (std::uint64_t key = first - 1; key <= last + 1; ++key)
        slots.push_back(cache.slotForKey(key));
    frame.inputs.retiredSoftFontGeneration = 5;
    buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers());

    EXPECT_EQ(cache.keyAtSlot(slots.front()), first - 1);
    EXPECT_EQ(cache.keyAtSlot(slots.back()), last + 1);
    // The freed slots are reused first: the frame's 'a' takes one of them.
    for (std::size_t i = 1; i + 1 < slots.size(); ++i) {
        const std::uint64_t key = cache.keyAtSlot(slots[i]);
        EXPECT_TRUE(key == GlyphSlotCache::emptyKey || key == monoGlyphKey(U'a', 1, FontFace::regular, 0))
            << "key " << std::hex << first + i - 1;
    }
}

TEST(CellInstanceBuilderTest, WalkClassFollowsTheFramesFeatures)
{
    const SelectionRowSpan spans[] = {span(0, 0, 1)};
    TextSizeTable sizes;
    sizes.inUse[14] = 1;
    // The cases rank the classes. Spans call for the selection walk only together with a
    // foreground or an opaque fill. A focused search, a used text size, the effect flag or
    // edge-to-edge fill calls for the general walk, and the search does so even beside a selection
    // that would ask for its own.
    const struct {
        const char* name;
        void (*change)(BuildInputs&, const SelectionRowSpan*, const TextSizeTable*);
        WalkClass expected;
    } cases[] = {
        {"nothing", [](BuildInputs&, const SelectionRowSpan*, const TextSizeTable*) {}, WalkClass::plain},
        {"selection without foreground or opaque fill",
            [](BuildInputs& in, const SelectionRowSpan* s, const TextSizeTable*) {
                in.selectionSpans = s;
                in.selectionSpanCount = 1;
            },
            WalkClass::plain},
        {"selection with a foreground",
            [](BuildInputs& in, const SelectionRowSpan* s, const TextSizeTable*) {
                in.selectionSpans = s;
                in.selectionSpanCount = 1;
                in.selectionForegroundSet = true;
            },
            WalkClass::selection},
        {"selection with an opaque fill",
            [](BuildInputs& in, const SelectionRowSpan* s, const TextSizeTable*) {
                in.selectionSpans = s;
                in.selectionSpanCount = 1;
                in.selectionFillOpaque = true;
            },
            WalkClass::selection},
        {"selection flags without spans",
            [](BuildInputs& in, const SelectionRowSpan* s, const TextSizeTable*) {
                in.selectionSpans = s;
                in.selectionFillOpaque = true;
            },
            WalkClass::plain},
        {"focused search",
            [](BuildInputs& in, const SelectionRowSpan* s, const TextSizeTable*) {
                in.searchMatchSpans = s;
                in.searchMatchSpanCount = 1;
            },
            WalkClass::general},
        {"focused search and a selection",
            [](BuildInputs& in, const SelectionRowSpan* s, const TextSizeTable*) {
                in.searchMatchSpans = s;
                in.searchMatchSpanCount = 1;
                in.selectionSpans = s;
                in.selectionSpanCount = 1;
                in.selectionForegroundSet = true;
            },
            WalkClass::general},
        {"a text-size slot in use",
            [](BuildInputs& in, const SelectionRowSpan*, const TextSizeTable* t) { in.textSizes = t; },
            WalkClass::general},
        {"the general-walk effect",
            [](BuildInputs& in, const SelectionRowSpan*, const TextSizeTable*) { in.effectFlags.generalWalk = true; },
            WalkClass::general},
        {"edge-to-edge fill",
            [](BuildInputs& in, const SelectionRowSpan*, const TextSizeTable*) { in.edgeToEdgeFill = true; },
            WalkClass::general},
    };
    for (const auto& c : cases) {
        BuildInputs inputs;
        c.change(inputs, spans, &sizes);
        EXPECT_EQ(walkClassOf(inputs), c.expected) << c.name;
    }
    BuildInputs quiet;
    const TextSizeTable unused {};
    quiet.textSizes = &unused;
    EXPECT_EQ(walkClassOf(quiet), WalkClass::plain) << "a table with no slot in use";
}

TEST(CellInstanceBuilderTest, TheWalkPaintsAnOpaqueSelectionAndTheMatchIntoTheCells)
{
    // An opaque fill is the walk's to paint, so overlay assembly draws no selection quads; the focused
    // match recolours its cells in the general walk.
    const SelectionRowSpan spans[] = {span(0, 0, 1), span(1, 1, 1)};
    FrameFixture plain({U"ab", U"cd"});
    const InstanceCounts plainCounts = buildCellInstances(plain.inputs, plain.glyphs.backend(), plain.buffers());
    const std::vector<std::string> plainDump = plain.dump(plainCounts);

    FrameFixture selected({U"ab", U"cd"});
    selected.inputs.selectionSpans = spans;
    selected.inputs.selectionSpanCount = 2;
    selected.inputs.selectionFillOpaque = true;
    // White at alpha 0.5 goes over the background 16/255, so 0.5 + 0.5 × 0.0627451 = 0.531373 is
    // expected for the one cell that is selected but not matched.
    selected.inputs.selectionFill = {1, 1, 1, 0.5f};
    selected.inputs.searchMatchSpans = spans;
    // Only the first span is the match, so row 0 is both selected and matched, and the match's
    // orange must win there.
    selected.inputs.searchMatchSpanCount = 1;
    selected.inputs.searchMatchColor = {1, 0.5f, 0, 1};
    ASSERT_EQ(walkClassOf(selected.inputs), WalkClass::general);
    const InstanceCounts counts = buildCellInstances(selected.inputs, selected.glyphs.backend(), selected.buffers());
    const std::vector<std::string> dump = selected.dump(counts);
    // Beside the plain frame's records only the focused match's own overlay, no selection quad.
    ASSERT_EQ(dump.size(), plainDump.size() + 1);
    EXPECT_EQ(selected.overlayLines(counts).size(), 1u);
    EXPECT_EQ(dump[0], "cells column 0 row 0 width 1 bg (1,0.5,0,1)");
    EXPECT_EQ(dump[1], "cells column 1 row 0 width 1 bg (1,0.5,0,1)");
    EXPECT_EQ(dump[2], plainDump[2]) << "row 1 column 0 is outside both";
    EXPECT_EQ(dump[3], "cells column 1 row 1 width 1 bg (0.531373,0.531373,0.539216,1)");
    EXPECT_EQ(dump[4], "primaryGlyphs at (2,8) size (6,8) ink (0,0,0,1) ground (1,0.5,0,1) uv (3,10)-(9,18)");
    // The walk has painted the fill into the cells; handing the spans on as well would lay the
    // half-transparent white over them a second time.
    EXPECT_TRUE(selectionSpansForOverlays(selected.inputs).empty());

    // The columns the selection and general walks read are ready.
    const BuilderScratch& scratch = builderScratch();
    // The scratch still holds the columns of the latest build, one entry per row. A last column of
    // -1 marks a row without a span, since a first column of 0 can be real.
    ASSERT_EQ(scratch.selectionColumn1.size(), 2u);
    EXPECT_EQ(scratch.selectionColumn1[0], 1);
    EXPECT_EQ(scratch.selectionColumn0[1], 1);
    ASSERT_EQ(scratch.searchMatchColumn1.size(), 2u);
    EXPECT_EQ(scratch.searchMatchColumn1[0], 1);
    EXPECT_EQ(scratch.searchMatchColumn1[1], -1);
}

TEST(CellInstanceBuilderTest, SelectionColumnsWidenAndPiecesSortPerRow)
{
    FrameFixture frame({U"", U"", U""}, 20);
    // Row 1 has two pieces, out of order: 10 to 12 and 3 to 5. Its columns widen to 3 to 12, with
    // startSub 1 taken from the left piece and endSub 3 from the right one.
    const SelectionRowSpan spans[] = {
        span(1, 10, 12, 0, 3), span(2, 4, 4), span(1, 3, 5, 1, 0), span(-1, 0, 2), span(3, 0, 2),
        span(2, 8, 7), // outside the grid, or ending before they start
    };
    frame.inputs.selectionSpans = spans;
    frame.inputs.selectionSpanCount = 6;
    BuilderScratch scratch;
    ASSERT_TRUE(fillSelectionColumns(scratch, frame.inputs));

    const auto values
        = [](const FallibleVector<std::int32_t>& list) { return std::vector<std::int32_t>(list.begin(), list.end()); };
    EXPECT_EQ(values(scratch.selectionColumn0), (std::vector<std::int32_t> {0, 3, 4}));
    EXPECT_EQ(values(scratch.selectionColumn1), (std::vector<std::int32_t> {-1, 12, 4}));
    EXPECT_EQ(values(scratch.selectionSubColumn0), (std::vector<std::int32_t> {0, 1, 0}));
    EXPECT_EQ(values(scratch.selectionSubColumn1), (std::vector<std::int32_t> {0, 3, 0}));
    // The pieces of row r run from start[r] up to, but not including, start[r + 1]: none for row
    // 0, pieces 0 and 1 for row 1, piece 2 for row 2. The list therefore needs one entry more than
    // there are rows.
    EXPECT_EQ(values(scratch.selectionPieceStart), (std::vector<std::int32_t> {0, 0, 2, 3}));
    ASSERT_EQ(scratch.selectionPieces.size(), 3u);
    EXPECT_EQ(scratch.selectionPieces[0].firstColumn, 3);
    EXPECT_EQ(scratch.selectionPieces[1].firstColumn, 10);
    EXPECT_EQ(scratch.selectionPieces[2].row, 2);

    // A second frame with fewer rows and no spans resets everything.
    FrameFixture smaller({U""}, 20);
    ASSERT_TRUE(fillSelectionColumns(scratch, smaller.inputs));
    EXPECT_EQ(values(scratch.selectionColumn0), (std::vector<std::int32_t> {0}));
    EXPECT_EQ(values(scratch.selectionColumn1), (std::vector<std::int32_t> {-1}));
    EXPECT_EQ(values(scratch.selectionPieceStart), (std::vector<std::int32_t> {0, 0}));
    EXPECT_TRUE(scratch.selectionPieces.empty());
}

TEST(CellInstanceBuilderTest, SearchColumnsTakeTheLastSpanOfEachRow)
{
    FrameFixture frame({U"", U""}, 20);
    // Unlike selection spans, two spans of a row are not joined: 7 to 9 replaces 2 to 4. The third
    // lies below the grid and the fourth ends before it starts, so row 1 stays at 0 and -1.
    const SelectionRowSpan spans[] = {span(0, 2, 4), span(0, 7, 9), span(5, 1, 1), span(1, 6, 5)};
    frame.inputs.searchMatchSpans = spans;
    frame.inputs.searchMatchSpanCount = 4;
    BuilderScratch scratch;
    ASSERT_TRUE(fillSearchMatchColumns(scratch, frame.inputs));
    EXPECT_EQ(std::vector<std::int32_t>(scratch.searchMatchColumn0.begin(), scratch.searchMatchColumn0.end()),
        (std::vector<std::int32_t> {7, 0}));
    EXPECT_EQ(std::vector<std::int32_t>(scratch.searchMatchColumn1.begin(), scratch.searchMatchColumn1.end()),
        (std::vector<std::int32_t> {9, -1}));
}

TEST(CellInstanceBuilderTest, CursorSpanCoversTheWholeCharacterUnderTheCursor)
{
    TextSizeTable sizes;
    TextSizeSpec doubled;
    doubled.scale = 2;
    // A cell's slot number is one more than the index here, as slot 0 means no size: entries[0] is
    // what slot 1 refers to.
    sizes.entries[0] = doubled;
    sizes.inUse[0] = 1;
    TextSizeSpec counted;
    counted.scale = 2;
    counted.width = 3;
    sizes.entries[1] = counted;
    sizes.inUse[1] = 1;
    TextSizeSpec proportional;
    proportional.scale = 2;
    proportional.cells = 3;
    proportional.proportional = 1;
    sizes.entries[2] = proportional;
    sizes.inUse[2] = 1;

    const struct {
        const char* name;
        int column;
        int sizeSlot; // of cells 2 to 5
        bool wide; // cells 2 and 3 are one wide character
        // Holds the first column and the number of columns. A size multiplies by its scale: 1 × 2
        // = 2 for the doubled character, 3 × 2 = 6 for the counted one, even though the cursor
        // sits on its fourth column.
        CursorSpan expected;
    } cases[] = {
        {"a narrow cell", 1, 0, false, {1, 1}},
        {"a wide character's left half", 2, 0, true, {2, 2}},
        {"a wide character's right half", 3, 0, true, {2, 2}},
        {"a doubled narrow character", 3, 1, true, {2, 2}},
        {"three cells at scale two", 5, 2, true, {2, 6}},
        {"a proportional run in grid cells", 3, 3, true, {}},
        {"off the grid", 9, 0, false, {}},
    };
    for (const auto& c : cases) {
        FrameFixture frame({U"abcdefgh"});
        frame.inputs.textSizes = &sizes;
        frame.inputs.cursor.row = 0;
        frame.inputs.cursor.column = c.column;
        // Cells 3 to 5 are all marked as continuations, so a cursor on one of them is led back to
        // column 2. With no size slot the width is still 2, not the length of the marked run.
        for (int column = 2; column <= 5; ++column) {
            Cell& cell = frame.cell(0, column);
            PenFields::textSizeSlot.set(cell.pen.sizing, unsigned(c.sizeSlot));
            if (c.wide)
                cell.pen.flags.insert(
                    column == 2 ? VT::Attribute::multicellLead : VT::Attribute::multicellContinuation);
        }
        EXPECT_EQ(cursorSpanOf(frame.inputs, false), c.expected) << c.name;
    }

    // A proportional run is the cursor's whole character when the backend draws such runs itself, or when
    // the row's flags say it holds none.
    FrameFixture frame({U"abcdefgh"});
    frame.inputs.textSizes = &sizes;
    frame.inputs.cursor.row = 0;
    frame.inputs.cursor.column = 3;
    for (int column = 2; column <= 7; ++column) {
        PenFields::textSizeSlot.set(frame.cell(0, column).pen.sizing, 3);
        frame.cell(0, column).pen.flags.insert(
            column == 2 ? VT::Attribute::multicellLead : VT::Attribute::multicellContinuation);
    }
    EXPECT_EQ(cursorSpanOf(frame.inputs, true), (CursorSpan {2, 6}));
    const std::uint8_t rowFlags[] = {0};
    frame.inputs.rowFlags = rowFlags;
    EXPECT_EQ(cursorSpanOf(frame.inputs, false), (CursorSpan {2, 6}));
}

// The mask is read once per process, so each case builds in a fresh process of its own and answers through
// its exit status.
[[noreturn]] void buildAblated(const char* mask, bool (*check)(FrameFixture&, const InstanceCounts&))
{
    // Set before anything is built, since the first read decides the mask. The cursor adds one
    // cell and one glyph to the four of the text.
    setenv("HALCYRUNE_BUILDER_ABLATE", mask, 1);
    FrameFixture frame({U"ab", U"cd"});
    frame.inputs.cursor.row = 0;
    frame.withPen(0, 1, 1, penWith(1, 4));
    const InstanceCounts counts = buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers());
    // The answer has to leave as the exit status, which the parent compares with 0; _Exit ends the
    // child without running destructors or exit handlers.
    std::_Exit(check(frame, counts) ? 0 : 1);
}

TEST(CellInstanceBuilderDeathTest, AblatedBackgroundsLeaveNoCellRecords)
{
    // The threadsafe style starts the test program afresh for the child instead of only forking,
    // so a mask already read by an earlier test is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto noCells = [](FrameFixture&, const InstanceCounts& counts) {
        // The four glyphs and the cursor cell's glyph are still drawn.
        return builderAblationMask() == Ablate::cellBackgrounds && counts.cells == 0 && counts.tails.cells == 0
            && counts.primaryGlyphs == 5;
    };
    // Both spell 8: the prefix decides the base, hexadecimal for 0x and octal for a leading zero.
    for (const char* mask : {"0x8", "010"})
        EXPECT_EXIT(buildAblated(mask, noCells), testing::ExitedWithCode(0), "") << mask;
}

TEST(CellInstanceBuilderDeathTest, AblatedColourResolutionKeepsTheFirstColours)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto black = [](FrameFixture& frame, const InstanceCounts& counts) {
        bool allBlack = counts.cells == 5;
        // The fifth record belongs to the cursor and is left out. Column 1 of row 0 was given
        // palette red on blue, which would show here if colours were still resolved.
        for (const CellInstance& cell : std::span(frame.lists.cells).first(4))
            allBlack = allBlack && cell.coverageColor == RGBA {0, 0, 0, 1} && cell.backgroundColor == RGBA {0, 0, 0, 1};
        return allBlack;
    };
    EXPECT_EXIT(buildAblated("1", black), testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace Halcyrune::Rendering
