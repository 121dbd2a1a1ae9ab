/*
 * Checks the overlay rectangles laid over a terminal frame: veil, edge guide, highlights,
 * selection, prompt marks, cursor and password lock. Most tests change the inputs of a small
 * fixture frame, run the full instance builder, and compare the resulting overlay records, printed
 * as text lines, with a literal list, so order, geometry and colour are checked at once. Two tests
 * call the overlay assembly directly, to reach single record fields and rows with uneven letter
 * widths. Expected coordinates are frame pixels and follow from the grid origin plus column or row
 * times cell size, so changing the fixture's numbers invalidates the literals throughout.
 */
#include "rendering/Overlays.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rendering/CellInstanceBuilder.h"
#include "rendering/FrameFixture.h"
#include "rendering/SearchPills.h"

namespace Halcyrune::Rendering {
namespace {

using Testing::FrameFixture;

// Both columns are inclusive: span(0, 1, 2) covers two cells. Last may lie before first, or either
// may lie off the grid; the tests use such spans to check that nothing is drawn or that the ends
// are clamped.
SelectionRowSpan span(int row, int first, int last)
{
    // The trailing values are the same for every span built here, so cases differ by row and
    // columns alone.
    return {row, first, last, 0, 0, -1, -1};
}

// A frame of 4 rows × 8 columns of 10 × 20 cells, the grid 8 pixels in from the left of a frame 108 × 80,
// with the face metrics prompt marks are placed by.
struct OverlayFrame {
    FrameFixture frame {{U"abcdefgh", U"abcdefgh", U"abcdefgh", U"abcdefgh"}};
    // One byte per grid row, so its length has to match the four rows of the frame. The inputs
    // hold a raw pointer to this storage: tests write elements in place, and resizing the vector
    // could leave that pointer dangling.
    std::vector<std::uint8_t> rowMarks = std::vector<std::uint8_t>(4, 0);

    // The grid ends at 8 + 8 × 10 = 88, which leaves 20 pixels, two cells, to its right for the
    // guide and the right-hand prompt marks. The 8 pixels on the left give the left-hand marks
    // their room.
    OverlayFrame()
    {
        BuildInputs& inputs = frame.inputs;
        inputs.gridOrigin = {8, 0};
        inputs.frameSize = {108, 80};
        inputs.logicalCellHeight = 20;
        inputs.faceMetrics.face = {16, 12, 4, 2, 0, 0};
        inputs.rowMarks = rowMarks.data();
    }

    // Runs the whole builder on the current inputs, so a test sets everything it needs before
    // calling this. The lines come back in record order, which makes each comparison a check of
    // stacking order too.
    std::vector<std::string> build()
    {
        const InstanceCounts counts = buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers());
        return frame.overlayLines(counts);
    }

    // Makes the cursor visible through its opacity and gives it a plain white bar. Tests that skip
    // this call expect no cursor record in their lists.
    void focusedBar(int row, int column)
    {
        CursorRenderState& cursor = frame.inputs.cursor;
        cursor.row = row;
        cursor.column = column;
        cursor.opacity = 1;
        cursor.color = {1, 1, 1, 1};
        cursor.shape = CursorShape::Bar;
    }
};

// Switches on every kind of overlay in one frame, each highlight on columns of its own, so that a
// line in the expected list can be traced to one input. The order of the assignments below plays
// no part; the order of the expected list does.
TEST(OverlaysTest, EveryTierInItsOrder)
{
    OverlayFrame overlay;
    BuildInputs& inputs = overlay.frame.inputs;
    const SelectionRowSpan other[] = {span(0, 1, 2)};
    // Columns 0 to 1 cover x 8 to 28. The pill reaches 4.4 beyond them, giving 3.6 to 32.4, and
    // its rectangle another 5 on all sides, giving -1.4 to 37.4 and 15 to 45. The last two
    // parameters keep the bare match, 8 and 28.
    const SelectionRowSpan focused[] = {span(1, 0, 1)};
    const SelectionRowSpan hilite[] = {span(2, 0, 7)};
    const SelectionRowSpan trigger[] = {span(3, 2, 3)};
    const SelectionRowSpan selection[] = {span(0, 4, 5)};
    inputs.veilAlpha = 0.25f;
    inputs.rightEdgeGuide = true;
    inputs.otherSearchMatchSpans = other;
    inputs.otherSearchMatchSpanCount = 1;
    inputs.searchMatchSpans = focused;
    inputs.searchMatchSpanCount = 1;
    inputs.searchMatchColor = focusedSearchMatchColor();
    inputs.hiliteRegionSpans = hilite;
    inputs.hiliteRegionSpanCount = 1;
    inputs.triggerHighlightSpans = trigger;
    inputs.triggerHighlightSpanCount = 1;
    inputs.selectionSpans = selection;
    inputs.selectionSpanCount = 1;
    inputs.selectionFill = {0.25f, 0.5f, 0.75f, 0.5f};
    // Marks row 1, which covers y 20 to 40. The mark comes out as two brackets of three rectangles
    // each, one on either side of the grid: an upright and two one-pixel stubs turned towards the
    // text.
    overlay.rowMarks[1] = 0x10;
    // Column 3 starts at x 38, and the two-pixel bar straddles that edge, 37 to 39. The lock
    // stands past the cursor's cell, its body starting one pixel after that cell ends at 48.
    overlay.focusedBar(2, 3);
    inputs.showPasswordLock = true;
    inputs.passwordEntry = true;

    const std::string mark = " color (0.0334726,0.0334726,0.687932,1) shape 0";
    const std::string lock = " color (0.662652,0.662652,0.662994,1) shape 0";
    EXPECT_EQ(overlay.build(),
        (std::vector<std::string> {
            "rect (0,0)-(108,80) color (0.752941,0.752941,0.752941,0.25) shape 0",
            "rect (88,0)-(89,80) color (0.752941,0.752941,0.752941,0.3) shape 0",
            "rect (15.5,0)-(40.5,20) color (0.6,0.6,0.62,0.3) shape 0 radius 4.4",
            "rect (-1.4,15)-(37.4,45) color (1,0.82,0.18,1.05269e+06) shape -3 radius 4.4"
            " params (3.6,20,32.4,40) (5,0.35,8,28)",
            "rect (8,40)-(88,60) color (0.85,0.65,0.3,0.35) shape 0",
            "rect (28,60)-(48,80) color (0.62,0.4,0.95,0.34) shape 0",
            "rect (48,0)-(68,20) color (0.25,0.5,0.75,0.5) shape 0",
            "rect (4,23.5)-(5,37)" + mark,
            "rect (5,23.5)-(6,24.5)" + mark,
            "rect (5,36)-(6,37)" + mark,
            "rect (91,23.5)-(92,37)" + mark,
            "rect (90,23.5)-(91,24.5)" + mark,
            "rect (90,36)-(91,37)" + mark,
            "rect (37,40)-(39,60) color (1,1,1,1) shape 0 radius 1.04",
            "rect (50.5,44)-(55.5,50)" + lock + " ring 1",
            "rect (49,49)-(57,56)" + lock,
        }));
}

// The veil covers the whole frame, and the guide stands at the right edge of the grid, x 88. Both
// use the same colour and differ in alpha: 0.25 is the veil's input, 0.3 the guide's own. Reverse
// video swaps that colour for the default background.
TEST(OverlaysTest, VeilAndGuideTakeTheDefaultTextColour)
{
    const std::string foreground = "(0.752941,0.752941,0.752941,";
    const std::string background = "(0.0627451,0.0627451,0.0784314,";
    const struct {
        const char* name;
        bool reverseVideo;
        float frameWidth;
        float deviceScale;
        std::vector<std::string> expected;
    } cases[] = {
        {"veil and a one-pixel guide", false, 108, 1,
            {"rect (0,0)-(108,80) color " + foreground + "0.25) shape 0",
                "rect (88,0)-(89,80) color " + foreground + "0.3) shape 0"}},
        {"in reverse video", true, 108, 1,
            {"rect (0,0)-(108,80) color " + background + "0.25) shape 0",
                "rect (88,0)-(89,80) color " + background + "0.3) shape 0"}},
        {"a guide of two device pixels", false, 108, 2,
            {"rect (0,0)-(108,80) color " + foreground + "0.25) shape 0",
                "rect (88,0)-(90,80) color " + foreground + "0.3) shape 0"}},
        {"one cell of room is not enough for a guide", false, 98, 1,
            {"rect (0,0)-(98,80) color " + foreground + "0.25) shape 0"}},
    };
    for (const auto& c : cases) {
        OverlayFrame overlay;
        BuildInputs& inputs = overlay.frame.inputs;
        inputs.veilAlpha = 0.25f;
        inputs.rightEdgeGuide = true;
        inputs.reverseVideo = c.reverseVideo;
        // The grid ends at 88 whatever the frame width, so 108 leaves two cells beside it and 98
        // leaves one, which drops the guide but keeps the veil.
        inputs.frameSize.x = c.frameWidth;
        // The guide's width follows the device scale: at 2 it runs from 88 to 90 instead of 88 to
        // 89.
        inputs.cellMetrics.deviceScale = c.deviceScale;
        EXPECT_EQ(overlay.build(), c.expected) << c.name;
    }
}

// Uses search match pills to check how a span becomes a rectangle. Clamping comes before the
// quarter-cell padding, so a pill may still stick out of the grid: columns -3 to 0 become column
// 0, x 0 to 10, and then -2.5 to 12.5.
TEST(OverlaysTest, SpansAreClampedToTheirRow)
{
    const struct {
        const char* name;
        SelectionRowSpan span;
        // On a double-width or double-height row the eight columns become four of 20 pixels. Span
        // 3 to 7 is cut to column 3, x 60 to 80, and padded by a quarter of the wider cell to 55
        // to 85. Span 4 to 7 has its last column cut to 3, before its first, and vanishes.
        LineAttribute lineAttribute; // of row 2
        std::vector<std::string> expected;
    } cases[] = {
        {"a pill reaching a quarter cell past the match", span(2, 3, 5), LineAttribute::single,
            {"rect (27.5,40)-(62.5,60) color (0.6,0.6,0.62,0.3) shape 0 radius 4.4"}},
        {"double width: cells twice as wide, the last column clamped", span(2, 3, 7), LineAttribute::doubleWidth,
            {"rect (55,40)-(85,60) color (0.6,0.6,0.62,0.3) shape 0 radius 4.4"}},
        {"double height: the same", span(2, 3, 7), LineAttribute::doubleHeightBottom,
            {"rect (55,40)-(85,60) color (0.6,0.6,0.62,0.3) shape 0 radius 4.4"}},
        {"a negative first column starts at the left edge", span(2, -3, 0), LineAttribute::single,
            {"rect (-2.5,40)-(12.5,60) color (0.6,0.6,0.62,0.3) shape 0 radius 4.4"}},
        {"a last column far beyond the grid stops at its edge", span(2, 3, 2147483647), LineAttribute::single,
            {"rect (27.5,40)-(82.5,60) color (0.6,0.6,0.62,0.3) shape 0 radius 4.4"}},
        {"last before first", span(2, 5, 3), LineAttribute::single, {}},
        {"clamped to nothing on a double-width row", span(2, 4, 7), LineAttribute::doubleHeightTop, {}},
        {"a row below the grid", span(4, 0, 1), LineAttribute::single, {}},
        {"a row above it", span(-1, 0, 1), LineAttribute::single, {}},
    };
    for (const auto& c : cases) {
        OverlayFrame overlay;
        BuildInputs& inputs = overlay.frame.inputs;
        // With the grid at zero the expected x values are plain column products.
        inputs.gridOrigin = {0, 0};
        overlay.frame.withLineAttribute(2, c.lineAttribute);
        // The inputs point at the span inside the case table, which outlives the build.
        inputs.otherSearchMatchSpans = &c.span;
        inputs.otherSearchMatchSpanCount = 1;
        EXPECT_EQ(overlay.build(), c.expected) << c.name;
    }
}

// Calls the assembly directly, because the text lines round the packed ring colour and the test
// needs it exact. The same inputs are then changed step by step, so each later check builds on the
// earlier settings.
TEST(OverlaysTest, TheFocusedPillBouncesAndCarriesTheBackgroundAsItsRing)
{
    OverlayAssemblyInputs inputs;
    inputs.columns = 8;
    inputs.rows = 4;
    inputs.cellWidth = 10;
    inputs.cellHeight = 20;
    // Only the first span yields a record: the second ends before it starts, and the third is on
    // row 7 of a four-row grid.
    const SelectionRowSpan focused[] = {span(2, 3, 5), span(1, 4, 2), span(7, 0, 1)};
    inputs.focusedSearchMatches = focused;
    inputs.focusedSearchMatchColor = focusedSearchMatchColor();
    TermPalette palette;
    palette.seedDefaults();
    inputs.palette = &palette;

    OverlayInstance records[4];
    ASSERT_EQ(assembleOverlays(inputs, records), 1) << "spans ending before they start or off the grid draw nothing";
    const OverlayInstance& pill = records[0];
    EXPECT_EQ(pill.shape, -3);
    // Columns 3 to 5 cover 30 to 60, centre 45. Half the width plus 4.4 is 19.4, hence 25.6 to
    // 64.4; the record's rectangle adds 5 on each side.
    EXPECT_EQ(pill.params0, (Vec4 {25.6f, 40, 64.4f, 60}));
    EXPECT_EQ(pill.rectMin, (Vec2 {20.6f, 35}));
    EXPECT_EQ(pill.rectMax, (Vec2 {69.4f, 65}));
    EXPECT_FLOAT_EQ(pill.cornerRadius, 4.4f);
    EXPECT_EQ(pill.params1, (Vec4 {5, 0.35f, 30, 60}));
    // The alpha slot carries a packed background colour as a number rather than an opacity. Values
    // of this size fit a float exactly, so equality is a fair test.
    EXPECT_EQ(pill.color, (RGBA {1, 0.82f, 0.18f, 1052692})) << "0x101014, the default background";
    EXPECT_EQ(pill.ringWidth, 0);
    EXPECT_EQ(pill.shadeLevel, 0);

    // Just after the focus moved the pill is larger, about both axes.
    inputs.focusedMatchAge = 0.05f;
    ASSERT_EQ(assembleOverlays(inputs, records), 1);
    const float scale = focusedPillScale(0.05f);
    EXPECT_NEAR(scale, 1.18734f, 1e-5);
    // The scale works from the pill's centre, (45, 50): at 1.18734 the left edge moves from 25.6
    // to about 21.97 and the bottom from 60 to about 61.87. The corner radius grows by the same
    // factor.
    EXPECT_FLOAT_EQ(records[0].params0.x, 45 - 19.4f * scale);
    EXPECT_FLOAT_EQ(records[0].params0.w, 50 + 10 * scale);
    EXPECT_FLOAT_EQ(records[0].cornerRadius, 4.4f * scale);

    inputs.palette = nullptr;
    ASSERT_EQ(assembleOverlays(inputs, records), 1);
    EXPECT_EQ(records[0].color.alpha, 0) << "no palette, no ring colour";

    inputs.focusedSearchMatchColor.alpha = 0;
    EXPECT_EQ(assembleOverlays(inputs, records), 0) << "an invisible focus colour draws no pill";
}

// Each case starts from a focused, opaque bar at row 2, column 3, whose cell covers (38,40) to
// (48,60), and changes just what its name describes.
TEST(OverlaysTest, TheCursorTier)
{
    const struct {
        const char* name;
        void (*change)(OverlayFrame&);
        std::vector<std::string> expected;
    } cases[] = {
        {"a bar with rounded ends", [](OverlayFrame&) {}, {"rect (37,40)-(39,60) color (1,1,1,1) shape 0 radius 1.04"}},
        {"unfocused: a hollow box at the cursor's own alpha",
            [](OverlayFrame& o) {
                o.frame.inputs.cursor.focused = false;
                // The opacity is halved to show that the hollow box ignores it: the expected alpha
                // is still 1, from the cursor's colour.
                o.frame.inputs.cursor.opacity = 0.5f;
            },
            {"rect (38,40)-(48,60) color (1,1,1,1) shape 0 ring 1"}},
        {"a focused block is painted into its cell instead",
            [](OverlayFrame& o) { o.frame.inputs.cursor.shape = CursorShape::Block; }, {}},
        {"the toolkit caret, snapped to the pixel grid",
            [](OverlayFrame& o) {
                // On a grid of 2 pixels the caret's edges land on even coordinates, 36 and 40.
                // Unlike the hollow box it takes the opacity, and 0.5 comes out as 128/255,
                // 0.501961.
                o.frame.inputs.caretGridPixels = 2;
                o.frame.inputs.caretAspect = 0.1;
                o.frame.inputs.cursor.opacity = 0.5f;
            },
            {"rect (36,40)-(40,60) color (1,1,1,0.501961) shape -4"}},
        {"not on the status row",
            [](OverlayFrame& o) {
                // Row 3 is the last of the four rows, the one the status row occupies when
                // present.
                o.frame.inputs.statusRowPresent = true;
                o.frame.inputs.cursor.row = 3;
            },
            {}},
        {"an underline under the whole wide character, from its lead column",
            [](OverlayFrame& o) {
                // The cursor stands on column 3, the second half of the character. The underline
                // has to step back to the lead at column 2 and cover both cells, x 28 to 48.
                o.frame.cell(2, 2).pen.flags.insert(VT::Attribute::multicellLead);
                o.frame.cell(2, 3).pen.flags.insert(VT::Attribute::multicellContinuation);
                o.frame.inputs.cursor.shape = CursorShape::Underline;
            },
            {"rect (28,58)-(48,60) color (1,1,1,1) shape 0 radius 1.04"}},
        {"bars and underlines stay inside the line's spacing",
            [](OverlayFrame& o) {
                // A logical height of 10 against 20-pixel cells goes with an underline twice as
                // thick, 4 instead of 2, and a radius of 2.08 instead of 1.04. It ends at 58, two
                // pixels above the cell's bottom.
                o.frame.inputs.logicalCellHeight = 10;
                o.frame.inputs.fontSize = 2;
                o.frame.inputs.cursor.shape = CursorShape::Underline;
            },
            {"rect (38,54)-(48,58) color (1,1,1,1) shape 0 radius 2.08"}},
    };
    for (const auto& c : cases) {
        OverlayFrame overlay;
        overlay.focusedBar(2, 3);
        c.change(overlay);
        EXPECT_EQ(overlay.build(), c.expected) << c.name;
    }
}

// Marks row 1 and varies one condition per case. A side is dropped as a whole when it does not
// fit: with the grid at x 3 the left bracket, which starts 4 pixels before the grid, would begin
// at -1, while the right one just moves 5 pixels left.
TEST(OverlaysTest, PromptMarks)
{
    const std::string first = " color (0.0334726,0.0334726,0.687932,1) shape 0";
    const std::string second = " color (0.767353,0.00669452,0.00903807,1) shape 0";
    const struct {
        const char* name;
        // Bit 0x10 makes the row show a mark at all, which is why 0x0F draws nothing; 0x30 adds
        // the bit that selects the second colour.
        std::uint8_t mark;
        void (*change)(BuildInputs&);
        std::vector<std::string> expected;
    } cases[] = {
        {"the second kind in its own colour", 0x30, [](BuildInputs&) {},
            {"rect (4,23.5)-(5,37)" + second, "rect (5,23.5)-(6,24.5)" + second, "rect (5,36)-(6,37)" + second,
                "rect (91,23.5)-(92,37)" + second, "rect (90,23.5)-(91,24.5)" + second,
                "rect (90,36)-(91,37)" + second}},
        {"the override colours the first kind", 0x10,
            [](BuildInputs& inputs) {
                // The override replaces the colour including its alpha, so the marks become half
                // transparent.
                inputs.promptMarkColor = {0, 1, 0, 0.5f};
            },
            {"rect (4,23.5)-(5,37) color (0,1,0,0.5) shape 0", "rect (5,23.5)-(6,24.5) color (0,1,0,0.5) shape 0",
                "rect (5,36)-(6,37) color (0,1,0,0.5) shape 0", "rect (91,23.5)-(92,37) color (0,1,0,0.5) shape 0",
                "rect (90,23.5)-(91,24.5) color (0,1,0,0.5) shape 0",
                "rect (90,36)-(91,37) color (0,1,0,0.5) shape 0"}},
        {"but not the second", 0x30,
            [](BuildInputs& inputs) {
                inputs.promptMarkColor = {0, 1, 0, 0.5f};
            },
            {"rect (4,23.5)-(5,37)" + second, "rect (5,23.5)-(6,24.5)" + second, "rect (5,36)-(6,37)" + second,
                "rect (91,23.5)-(92,37)" + second, "rect (90,23.5)-(91,24.5)" + second,
                "rect (90,36)-(91,37)" + second}},
        {"the bitmap face is its own reference", 0x10,
            [](BuildInputs& inputs) {
                // The logical height is halved as well, yet the geometry expected is that of the
                // ordinary case.
                inputs.unifontActive = true;
                inputs.logicalCellHeight = 10;
            },
            {"rect (4,23.5)-(5,37)" + first, "rect (5,23.5)-(6,24.5)" + first, "rect (5,36)-(6,37)" + first,
                "rect (91,23.5)-(92,37)" + first, "rect (90,23.5)-(91,24.5)" + first, "rect (90,36)-(91,37)" + first}},
        {"only the right side fits", 0x10, [](BuildInputs& inputs) { inputs.gridOrigin.x = 3; },
            {"rect (86,23.5)-(87,37)" + first, "rect (85,23.5)-(86,24.5)" + first, "rect (85,36)-(86,37)" + first}},
        {"a mark without the command-row bit", 0x0F, [](BuildInputs&) {}, {}},
        {"no face size", 0x10, [](BuildInputs& inputs) { inputs.faceMetrics.face.pixelSize = 0; }, {}},
        {"no marks", 0x10, [](BuildInputs& inputs) { inputs.rowMarks = nullptr; }, {}},
    };
    for (const auto& c : cases) {
        OverlayFrame overlay;
        overlay.rowMarks[1] = c.mark;
        c.change(overlay.frame.inputs);
        EXPECT_EQ(overlay.build(), c.expected) << c.name;
    }
}

// Runs the four combinations of the two flags; the lock's two records appear when both are set.
// The cursor is given a place but no opacity, so the lock is placed from its position without a
// cursor record being drawn.
TEST(OverlaysTest, ThePasswordLockNeedsTheOptionAndThePrompt)
{
    const std::string lock = " color (0.662652,0.662652,0.662994,1) shape 0";
    for (const bool option : {false, true})
        for (const bool prompt : {false, true}) {
            OverlayFrame overlay;
            overlay.frame.inputs.showPasswordLock = option;
            overlay.frame.inputs.passwordEntry = prompt;
            // The cell of row 1, column 2 ends at x 38, so the lock's body starts at 39, the same
            // one-pixel gap as in the full frame above.
            overlay.frame.inputs.cursor.row = 1;
            overlay.frame.inputs.cursor.column = 2;
            const std::vector<std::string> expected = option && prompt
                ? std::vector<std::string> {"rect (40.5,24)-(45.5,30)" + lock + " ring 1",
                    "rect (39,29)-(47,36)" + lock}
                : std::vector<std::string> {};
            EXPECT_EQ(overlay.build(), expected) << "option " << option << " prompt " << prompt;
        }
}

// The count reports what the frame needed, not what was stored, so a caller can tell that its list
// was too short. Anyone reading the records back must bound the loop by the list's size.
TEST(OverlaysTest, RecordsBeyondTheListAreCountedNotWritten)
{
    FrameFixture frame({U"ab"}, 0, 3);
    // Four spans against room for three records. They overlap and one is repeated, yet they are
    // neither merged nor dropped as duplicates: each counts once, and the first three are written
    // in order.
    const SelectionRowSpan spans[] = {span(0, 0, 0), span(0, 1, 1), span(0, 0, 1), span(0, 1, 1)};
    frame.inputs.selectionSpans = spans;
    frame.inputs.selectionSpanCount = 4;
    frame.inputs.selectionFill = {0, 0, 1, 0.5f};
    const InstanceCounts counts = buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers());
    EXPECT_EQ(counts.overlays, 4u);
    EXPECT_EQ(frame.overlayLines(counts),
        (std::vector<std::string> {
            "rect (0,0)-(10,20) color (0,0,1,0.5) shape 0",
            "rect (10,0)-(20,20) color (0,0,1,0.5) shape 0",
            "rect (0,0)-(20,20) color (0,0,1,0.5) shape 0",
            "+1 unwritten",
        }));

    InstanceBuffers none = frame.buffers();
    // With no room at all the count is still 4.
    none.overlays = {};
    EXPECT_EQ(buildCellInstances(frame.inputs, frame.glyphs.backend(), none).overlays, 4u);
}

// Where a row is flagged, column edges come from the extents table instead of column times cell
// width. Clamping and the rejection of reversed spans work as on ordinary rows.
TEST(OverlaysTest, RowsLaidOutLetterByLetterUseTheirExtents)
{
    // Row 1 is laid out letter by letter: its columns are 6, 14 and 8 pixels wide from x 0.
    OverlayAssemblyInputs inputs;
    inputs.columns = 3;
    inputs.rows = 2;
    inputs.cellWidth = 10;
    inputs.cellHeight = 20;
    inputs.originX = 5;
    // Row by row, three entries to a row, each a start and a width relative to the grid's origin.
    // Row 0 repeats the plain 10-pixel grid.
    const LetterExtent extents[] = {{0, 10}, {10, 10}, {20, 10}, {0, 6}, {6, 14}, {20, 8}};
    const std::uint8_t flags[] = {0, 1};
    inputs.letterExtents = extents;
    inputs.letterRowFlags = flags;
    // With the origin at 5, columns 1 to 2 of row 1 run from 5 + 6 = 11 to 5 + 20 + 8 = 33. The
    // span from -4 is cut to column 0, 5 to 11, and the last one ends before it starts and draws
    // nothing.
    const SelectionRowSpan selection[] = {span(1, 1, 2), span(1, -4, 0), span(0, 1, 2), span(1, 2, 1)};
    inputs.selection = selection;
    inputs.selectionColor = {0, 0, 1, 0.5f};
    // A reference into the inputs, so the later changes to the cursor reach the next assembly.
    CursorRenderState& cursor = inputs.cursor;
    cursor.row = 1;
    cursor.column = 1;
    cursor.opacity = 1;
    cursor.color = {1, 1, 1, 1};
    cursor.shape = CursorShape::Underline;

    // Captures by reference and assembles afresh on each call, so it sees the inputs as they stand
    // then.
    const auto records = [&] {
        OverlayInstance out[8];
        const int count = assembleOverlays(inputs, out);
        std::vector<std::string> lines;
        // The count can exceed the array, so the loop stops at both limits.
        for (int i = 0; i < count && i < 8; ++i)
            lines.push_back(Testing::describe(out[i]));
        return lines;
    };
    EXPECT_EQ(records(),
        (std::vector<std::string> {
            "rect (11,20)-(33,40) color (0,0,1,0.5) shape 0",
            "rect (5,20)-(11,40) color (0,0,1,0.5) shape 0",
            "rect (15,0)-(35,20) color (0,0,1,0.5) shape 0",
            "rect (11,38)-(25,40) color (1,1,1,1) shape 0 radius 1.04",
        }));

    // A fractional cursor sits inside its letter by the fraction.
    inputs.selection = {};
    cursor.fractionalPosition = true;
    // Column 1 starts at 6 and is 14 wide, so half of it puts the cursor at 5 + 6 + 7 = 18. It
    // keeps that letter's width and ends at 32.
    cursor.fractionalColumn = 1.5f;
    cursor.fractionalRow = 1;
    EXPECT_EQ(records(), (std::vector<std::string> {"rect (18,38)-(32,40) color (1,1,1,1) shape 0 radius 1.04"}));
}

} // namespace
} // namespace Halcyrune::Rendering
