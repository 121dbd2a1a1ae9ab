// The retained grid: frames that redraw only changed rows over the previous frame's pixels must equal
// what a renderer without a previous frame draws of the same state.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FakeGlyphSources.h"
#include "VulkanTestSupport.h"
#include "gpu/RasterContext.h"
#include "rendering/CairoPixels.h"
#include "rendering/UnifontRasterizer.h"
#include "screen/RowViews.h"
#include "vt/TestTerminal.h"

namespace {

using Halcyrune::Linux::CursorOverlay;
using Halcyrune::Linux::RasterContext;
using Halcyrune::Testing::TestTerminal;
using VulkanTest::linesStartingWith;
using VulkanTest::missingDeviceReason;
using VulkanTest::VulkanRenderer;
using VulkanTest::VulkanRendererTest;

struct Frame {
    std::vector<uint8_t> pixels;
    int width = 0;
    int height = 0;
};

class RetainedGridTest : public VulkanRendererTest {
protected:
    void SetUp() override
    {
        VulkanRendererTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ::testing::internal::CaptureStderr();
        const bool ready = reference.init();
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ready);
    }

    void TearDown() override
    {
        reference.shutdown();
        VulkanRendererTest::TearDown();
    }

    Frame draw(VulkanRenderer& drawing, Halcyrune::Terminal& terminal, CursorOverlay const* caret = nullptr)
    {
        Frame frame;
        EXPECT_TRUE(drawing.renderGrid(context, &terminal, frame.pixels, frame.width, frame.height, 0, nullptr,
            caret, 0, {}));
        return frame;
    }

    // The frame every retained one must equal: drawn whole, from nothing, by the reference renderer.
    Frame wholeFrame(Halcyrune::Terminal& terminal, CursorOverlay const* caret = nullptr)
    {
        reference.destroyRetainedGridImages();
        return draw(reference, terminal, caret);
    }

    // Draws with the renderer under test and checks the frame against one drawn whole from nothing;
    // answers whether the frame was drawn partially.
    bool drawAndCompare(Halcyrune::Terminal& terminal)
    {
        const uint64_t before = renderer.statistics.partialFrameCount;
        const Frame frame = draw(renderer, terminal);
        const Frame whole = wholeFrame(terminal);
        EXPECT_EQ(reference.statistics.partialFrameCount, 0u);
        EXPECT_EQ(frame.width, whole.width);
        EXPECT_EQ(frame.height, whole.height);
        EXPECT_TRUE(frame.pixels == whole.pixels) << "the retained frame differs from a whole one";
        return renderer.statistics.partialFrameCount == before + 1;
    }

    RasterContext context;
    VulkanRenderer reference;
};

// Which rows of a 10 × 16-pixel-row target a partial frame copies and reads back.
TEST(TargetRefresh, TheChangedRowsCoverTheDamageAndTheOverlaysOldAndNew)
{
    using Halcyrune::Linux::TargetRows;
    struct Case {
        const char* name;
        std::vector<uint8_t> damage;
        TargetRows now;
        TargetRows before;
        TargetRows changed;
    };
    const std::vector<uint8_t> none(10, 0);
    std::vector<uint8_t> row3 = none;
    row3[3] = 1;
    std::vector<uint8_t> rows2And7 = none;
    rows2And7[2] = rows2And7[7] = 1;
    std::vector<uint8_t> lastRow = none;
    lastRow[9] = 1;
    const Case cases[] = {
        {"nothing changed", none, {}, {}, {}},
        {"one damaged row", row3, {}, {}, {48, 64}},
        {"rows apart take the span between them", rows2And7, {}, {}, {32, 128}},
        {"the last row", lastRow, {}, {}, {144, 160}},
        {"a caret on the damaged row", row3, {47, 65}, {47, 65}, {47, 65}},
        {"a caret that moved down restores its old rows", row3, {95, 113}, {47, 65}, {47, 113}},
        {"a caret alone", none, {0, 17}, {}, {0, 17}},
        {"overlays past the bottom are cut", lastRow, {150, 200}, {}, {144, 160}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Halcyrune::Linux::changedTargetRows(c.damage, 16, c.now, c.before, 160), c.changed) << c.name;

    Halcyrune::Rendering::OverlayInstance caret;
    caret.rectMin = {8, 48};
    caret.rectMax = {16, 63.5f};
    Halcyrune::Rendering::OverlayInstance empty;
    empty.rectMin = {0, 100};
    empty.rectMax = {0, 120};
    Halcyrune::Rendering::OverlayInstance high;
    high.rectMin = {0, -5};
    high.rectMax = {4, 2};
    using Overlays = std::vector<Halcyrune::Rendering::OverlayInstance>;
    EXPECT_EQ(Halcyrune::Linux::overlayTargetRows(Overlays {}, 160), TargetRows {});
    EXPECT_EQ(Halcyrune::Linux::overlayTargetRows(Overlays {empty}, 160), TargetRows {});
    EXPECT_EQ(Halcyrune::Linux::overlayTargetRows(Overlays {caret}, 160), (TargetRows {47, 65}));
    EXPECT_EQ(Halcyrune::Linux::overlayTargetRows(Overlays {caret, empty, high}, 160), (TargetRows {0, 65}));
}

// Where the records drawn above the text lie, in the rows of a 160-row target.
TEST(TargetRefresh, TheRecordsAboveTheTextCoverTheirRowsWithAPixelOfMargin)
{
    using Halcyrune::Linux::TargetRows;
    using Halcyrune::Rendering::CellInstance;
    using Halcyrune::Rendering::DecorationInstance;
    using Halcyrune::Rendering::GlyphInstance;
    const auto cell = [](float column, float row, float width) {
        CellInstance record;
        record.column = column;
        record.row = row;
        record.widthInCells = width;
        return record;
    };
    const struct {
        const char* name;
        std::vector<CellInstance> cells;
        TargetRows rows;
    } cellCases[] = {
        {"none", {}, {}},
        {"the cursor's cell on row 3", {cell(4, 3, 1)}, {47, 65}},
        {"a fractional row is drawn on its whole row", {cell(4, 3.5f, 1)}, {47, 65}},
        {"an empty cell", {cell(4, 3, 0)}, {}},
        {"the first and last rows, cut at the target", {cell(0, 0, 2), cell(0, 9, 1)}, {0, 160}},
    };
    for (const auto& c : cellCases)
        EXPECT_EQ(Halcyrune::Linux::cellTargetRows(c.cells, 16, 160), c.rows) << c.name;

    GlyphInstance glyph;
    glyph.position = {32, 48.5f};
    glyph.size = {8, 16};
    GlyphInstance flat = glyph;
    flat.size.y = 0;
    using Glyphs = std::vector<GlyphInstance>;
    EXPECT_EQ(Halcyrune::Linux::glyphTargetRows(Glyphs {}, 160), TargetRows {});
    EXPECT_EQ(Halcyrune::Linux::glyphTargetRows(Glyphs {glyph}, 160), (TargetRows {47, 66}));
    EXPECT_EQ(Halcyrune::Linux::glyphTargetRows(Glyphs {flat}, 160), TargetRows {});

    DecorationInstance underline;
    underline.bandMin = {0, 62};
    underline.bandMax = {40, 63};
    EXPECT_EQ(Halcyrune::Linux::decorationTargetRows(std::vector<DecorationInstance> {underline}, 160),
        (TargetRows {61, 64}));

    const struct {
        TargetRows a;
        TargetRows b;
        TargetRows spanned;
    } spans[] = {
        {{}, {}, {}},
        {{10, 20}, {}, {10, 20}},
        {{}, {10, 20}, {10, 20}},
        {{10, 20}, {40, 50}, {10, 50}},
        {{40, 50}, {0, 12}, {0, 50}},
        {{20, 20}, {40, 50}, {40, 50}},
    };
    for (const auto& span : spans)
        EXPECT_EQ(Halcyrune::Linux::spanningRows(span.a, span.b), span.spanned)
            << span.a.top << "-" << span.a.bottom << " with " << span.b.top << "-" << span.b.bottom;
}

// Which cell rows of a 10 × 16-pixel-row frame records drawn above the text may reach, from their target
// rows with a pixel of margin; and where the next frame must redraw them after its scroll.
TEST(FoldedRows, TheRowsUnderTheRecordsAboveTheTextAreRedrawnWhereTheScrollTookThem)
{
    using Halcyrune::Linux::CellRows;
    using Halcyrune::Linux::TargetRows;
    const struct {
        const char* name;
        TargetRows upper;
        CellRows rows;
    } under[] = {
        {"nothing above the text", {}, {}},
        {"the cursor's cell on row 3", {47, 65}, {3, 4}},
        {"a glyph reaching a pixel into row 4", {47, 66}, {3, 5}},
        {"a glyph reaching a pixel into row 2", {46, 65}, {2, 4}},
        {"an underline inside row 3", {61, 64}, {3, 4}},
        {"row 0, its margin cut at the top", {0, 17}, {0, 1}},
        {"row 9, its margin cut at the bottom", {143, 160}, {9, 10}},
        {"the cursor's cells on rows 3 and 7", {47, 129}, {3, 8}},
    };
    for (const auto& c : under)
        EXPECT_EQ(Halcyrune::Linux::cellRowsUnder(c.upper, 16, 160), c.rows) << c.name;

    Halcyrune::Rendering::FrameDamage still;
    Halcyrune::Rendering::FrameDamage upOne;
    upOne.top = 0;
    upOne.bottom = 9;
    upOne.delta = 1;
    Halcyrune::Rendering::FrameDamage regionDownTwo;
    regionDownTwo.top = 2;
    regionDownTwo.bottom = 6;
    regionDownTwo.delta = -2;
    const struct {
        const char* name;
        CellRows held;
        Halcyrune::Rendering::FrameDamage scroll;
        std::vector<uint8_t> marked;
    } held[] = {
        {"nothing held", {}, upOne, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a row held, no scroll", {3, 4}, still, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
        {"a row held, scrolled up", {3, 4}, upOne, {0, 0, 1, 1, 0, 0, 0, 0, 0, 0}},
        {"the top row scrolled out", {0, 1}, upOne, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"the last row scrolled up", {9, 10}, upOne, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
        {"rows in a region scrolled down", {3, 5}, regionDownTwo, {0, 0, 0, 1, 1, 1, 1, 0, 0, 0}},
        {"a row scrolled out of the region's bottom", {6, 7}, regionDownTwo, {0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"a row outside the region stays", {8, 9}, regionDownTwo, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"rows past the frame are ignored", {9, 12}, still, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const auto& c : held) {
        std::vector<uint8_t> damage(10, 0);
        Halcyrune::Linux::markHeldRows(c.held, c.scroll, damage);
        EXPECT_EQ(damage, c.marked) << c.name;
    }
}

TEST_F(RetainedGridTest, OneChangedRowIsDrawnAloneOverTheKeptPixels)
{
    TestTerminal terminal(6, 20);
    terminal.feed("first row\r\nsecond row\r\nthird row");
    EXPECT_FALSE(drawAndCompare(*terminal)) << "the first frame after the images are made is whole";
    EXPECT_TRUE(renderer.retainedGrid.baselineValid);
    terminal.feed("\x1b[2;1Hchanged");
    EXPECT_TRUE(drawAndCompare(*terminal));
    EXPECT_EQ(renderer.statistics.partialFrameCount, 1u);
    terminal.feed("\x1b[5;3Hlater");
    EXPECT_TRUE(drawAndCompare(*terminal));
}

// The cursor's cell is drawn on the target above the text: a partial frame copies and reads back only the
// changed row and the rows the cursor leaves and reaches, not the whole target.
TEST_F(RetainedGridTest, APartialFrameRefreshesTheChangedRowsAndTheCursorsOldAndNewRows)
{
    TestTerminal terminal(6, 20);
    terminal.feed("first row\r\nsecond row\r\nthird row");
    EXPECT_FALSE(drawAndCompare(*terminal));
    const uint32_t rowHeight = uint32_t(renderer.cellHeight);
    const struct {
        const char* bytes;
        uint32_t firstRow; // the refresh spans these rows, less and more a pixel of margin for the cursor
        uint32_t lastRow;
    } steps[] = {
        {"!", 2, 2},
        {"\x1b[2;1Hchanged", 1, 2},
        {"\x1b[5;3Hlater", 1, 4},
        {"\x1b[5;1Hx", 4, 4},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.bytes);
        terminal.feed(step.bytes);
        EXPECT_TRUE(drawAndCompare(*terminal));
        const Halcyrune::Linux::TargetRows refresh = renderer.retainedGrid.lastRefreshRows;
        EXPECT_LE(refresh.top, step.firstRow * rowHeight);
        EXPECT_GE(refresh.top + 1, step.firstRow * rowHeight);
        EXPECT_GE(refresh.bottom, (step.lastRow + 1) * rowHeight);
        EXPECT_LE(refresh.bottom, (step.lastRow + 1) * rowHeight + 1);
    }
}

// In a run of whole frames (output scrolling more than a screen per frame) the grid goes straight into the
// target, one pass with the cursor's cell; the retained image it skips is drawn whole again before any frame
// is drawn partially over it. Every frame equals one drawn from nothing.
TEST_F(RetainedGridTest, WholeFramesInARowGoStraightToTheTargetAndThePartialOnesWaitForTheImage)
{
    enum class Drawn { partial, whole, straight };
    const auto drawnAs = [&](Halcyrune::Terminal& terminal) {
        const uint64_t straight = renderer.statistics.straightFrameCount;
        const bool partial = drawAndCompare(terminal);
        const bool wentStraight = renderer.statistics.straightFrameCount != straight;
        EXPECT_FALSE(partial && wentStraight);
        return partial ? Drawn::partial : wentStraight ? Drawn::straight : Drawn::whole;
    };
    // Twelve lines scroll a six-row screen by its whole height from any cursor row; each screenful reads
    // differently, so that a stale image cannot pass for the new one.
    const auto screenful = [](char tag) {
        std::string lines;
        for (int line = 0; line < 12; ++line)
            lines += std::string(line % 3 == 1 ? "\r\n\x1b[31mline\x1b[m " : "\r\nline ") + tag
                + std::to_string(line);
        return lines;
    };
    const struct {
        const char* what;
        std::string bytes;
        Drawn drawn;
    } steps[] = {
        {"the first frame", "start", Drawn::whole},
        {"a cell", "!", Drawn::partial},
        {"a screenful after a partial frame", screenful('a'), Drawn::whole},
        {"a screenful after a whole frame", screenful('b'), Drawn::straight},
        {"a screenful with the cursor hidden", "\x1b[?25l" + screenful('c'), Drawn::straight},
        {"a screenful with the cursor shown", "\x1b[?25h" + screenful('d') + "\x1b[7m!", Drawn::straight},
        {"a cell after a straight frame", "\x1b[m?", Drawn::whole},
        {"a cell after that", "?", Drawn::partial},
        {"a scrolled line", "\r\nnext", Drawn::partial},
        {"a screenful again", screenful('e'), Drawn::whole},
        {"and again", screenful('f'), Drawn::straight},
        {"a scrolled line after a straight frame", "\r\nnext", Drawn::whole},
        {"a cell", "!", Drawn::partial},
    };
    TestTerminal terminal(6, 20);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        terminal.feed(step.bytes);
        EXPECT_EQ(drawnAs(*terminal), step.drawn);
    }
}

// With heavy frames kept in flight, each whole frame of a run hands back the frame before it, and the one
// in flight comes back with the next call, whatever that call draws: a light frame, a frame with nothing
// new, or another pane's frame. Typing (a partial frame) is never kept in flight.
TEST_F(RetainedGridTest, AHeavyFrameInFlightComesBackWithTheNextCall)
{
    renderer.pacing.keepsHeavyFramesInFlight = true;
    renderer.pacing.heavyFrameSeconds = 0; // every whole frame counts as heavy
    const auto screenful = [](char tag) {
        std::string lines;
        for (int line = 0; line < 12; ++line)
            lines += std::string("\r\nline ") + tag + std::to_string(line);
        return lines;
    };
    TestTerminal pane(6, 20);
    TestTerminal other(6, 20);
    other.feed("another pane");
    const struct {
        const char* what;
        TestTerminal* terminal;
        std::string bytes;
        bool inFlight;
        int shows; // the step whose picture the call hands back
    } steps[] = {
        {"the first frame", &pane, "start", false, 0},
        {"a screenful", &pane, screenful('a'), true, 0},
        {"another screenful", &pane, screenful('b'), true, 1},
        {"a cell, drawn whole", &pane, "!", false, 3},
        {"a cell, drawn partially", &pane, "?", false, 4},
        {"a screenful after a light frame", &pane, screenful('c'), false, 5},
        {"a screenful after a heavy one", &pane, screenful('d'), true, 5},
        {"nothing new", &pane, "", false, 7},
        {"a screenful", &pane, screenful('e'), false, 8},
        {"and another", &pane, screenful('f'), true, 8},
        {"another pane", &other, "!", false, 10},
        {"a screenful after another pane", &pane, screenful('g'), false, 11},
        {"one more", &pane, screenful('h'), true, 11},
        {"a cell", &pane, "!", false, 13},
    };
    std::vector<Frame> pictures;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.terminal->feed(step.bytes);
        // The renderer under test drains the terminal's damage first, as in drawAndCompare.
        const Frame frame = draw(renderer, **step.terminal);
        pictures.push_back(wholeFrame(**step.terminal));
        EXPECT_EQ(renderer.pacing.frameInFlight, step.inFlight);
        ASSERT_LT(size_t(step.shows), pictures.size());
        EXPECT_TRUE(frame.pixels == pictures[size_t(step.shows)].pixels)
            << "the call did not hand back the picture of step " << step.shows;
    }
    EXPECT_TRUE(renderer.settleFrameInFlight());
    EXPECT_FALSE(renderer.pacing.frameInFlight);
}

// Typing draws the cursor's cell, or the overlays (a bar or underline cursor, a highlight), into the retained
// image with the grid when their rows are redrawn anyway; the frame after must wipe them wherever they went.
// Every frame equals one drawn whole from nothing.
TEST_F(RetainedGridTest, TypingWithTheCursorDrawnIntoTheRetainedImageEqualsWholeFrames)
{
    TestTerminal terminal(6, 20);
    terminal.feed("$ ");
    EXPECT_FALSE(drawAndCompare(*terminal));
    const struct {
        const char* bytes;
        bool folds; // the cursor's cell went into the retained image
        bool highlight = false; // a highlight on the cursor's row appears first
    } steps[] = {
        {"l", true},
        {"s", true},
        {"\r\n", false},                    // the cursor alone moves to a row not redrawn
        {"$ ", true},
        {"\x1b[A", false},                   // up, onto the last row typed
        {"x", true},
        {"\x1b[2D", true},                   // over a letter, on the row that held the cursor
        {"y", true},
        {"\x1b[B\x1b[B", false},             // down two
        {"abc", true},
        {"\r\n\r\n\r\n$ ", true},           // the screen scrolls
        {"\r\nls", true},
        {"\x1b[4 q-", true},                 // an underline cursor is an overlay
        {"\x1b[6 q\x1b]12;#ff4000\x07l", true}, // so is a bar, in another colour
        {"\x1b[2 q" "a", true},              // a block again, in that colour
        {"\x1b]112\x07" "b", true},
        {"\x1b[?25l", false},                // hidden
        {"c", false},
        {"\x1b[?25h", false},                // shown again
        {"d", true},
        {"\x1b[1;1H\x1b[2J% ", true},         // cleared, another prompt
        {"e", true, true},                    // a highlight on the cursor's row is an overlay
        {"f", true},
        {"\x1b[6 q", false},                 // a bar again, over a row the terminal left alone
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.bytes);
        if (step.highlight)
            terminal->triggerHighlights.append(
                {Halcyrune::Screen::historyRowCount(*terminal) + terminal.cursorRow(), 0, 4});
        const uint64_t folded = renderer.statistics.foldedFrameCount;
        terminal.feed(step.bytes);
        EXPECT_TRUE(drawAndCompare(*terminal));
        EXPECT_EQ(renderer.statistics.foldedFrameCount, folded + (step.folds ? 1 : 0));
    }
}

// The blinking caret: each step of its fade, drawn over the pixels of the frame before as the window does,
// equals the frame drawn whole from nothing. From the second cycle on the steps are copied from the rows the
// first cycle read back; a typed letter, a moved cursor or a letter written beside it draws again. A bar is an
// overlay, a block the cursor's cell drawn above the text.
TEST_F(RetainedGridTest, BlinkStepsOverThePixelsShownEqualWholeFramesAndRepeatWithoutDrawing)
{
    using Halcyrune::Rendering::CursorShape;
    const float fade[] = {1, 0.875f, 0.75f, 0.625f, 0.5f, 0.375f, 0.25f, 0.125f, 0, 0, 0.125f, 0.25f, 0.375f,
        0.5f, 0.625f, 0.75f, 0.875f, 1};
    const struct {
        const char* what;
        const char* bytes; // before the cycle
        bool keptFromTheStart; // the cycle before left every step kept
    } runs[] = {
        {"a first cycle", "", false},
        {"the next cycle", "", true},
        {"after a typed letter", "x", false},
        {"after the cursor moved along its row", "\x1b[D", false},
        {"after the cursor moved to another row", "\r\n", false},
        {"after a letter on the row above, the cursor staying", "\x1b" "7\x1b[1;1HX\x1b" "8", false},
        {"and once more", "", true},
    };
    for (const CursorShape shape : {CursorShape::Bar, CursorShape::Block}) {
        SCOPED_TRACE(int(shape));
        TestTerminal terminal(6, 20);
        terminal.feed("first row\r\n$ ");
        CursorOverlay caret;
        caret.visible = 1;
        caret.shape = shape;
        caret.focused = 1;
        Frame shown;
        const auto drawStep = [&](float opacity) {
            caret.opacity = opacity;
            renderer.pixelsHoldLastFrame();
            EXPECT_TRUE(renderer.renderGrid(context, &*terminal, shown.pixels, shown.width, shown.height, 0, nullptr,
                &caret, 0, {}));
            EXPECT_TRUE(shown.pixels == wholeFrame(*terminal, &caret).pixels) << "at opacity " << opacity;
        };
        drawStep(1);
        for (const auto& run : runs) {
            SCOPED_TRACE(run.what);
            terminal.feed(run.bytes);
            const uint64_t kept = renderer.statistics.keptCaretStepCount;
            for (const float opacity : fade)
                drawStep(opacity);
            const uint64_t steps = std::size(fade);
            const uint64_t copied = renderer.statistics.keptCaretStepCount - kept;
            if (run.keptFromTheStart)
                EXPECT_EQ(copied, steps);
            else
                EXPECT_LT(copied, steps);
        }
    }
}

TEST_F(RetainedGridTest, AScrolledLineMovesTheRowsByBandCopies)
{
    TestTerminal terminal(6, 20);
    for (int line = 0; line < 6; ++line)
        terminal.feed(std::string(line == 0 ? "" : "\r\n") + "line " + std::to_string(line));
    EXPECT_FALSE(drawAndCompare(*terminal));
    const int32_t before = renderer.retainedGrid.currentRetained;
    terminal.feed("\r\nline 6");
    EXPECT_TRUE(drawAndCompare(*terminal));
    EXPECT_NE(renderer.retainedGrid.currentRetained, before) << "the bands were copied into the other image";
    terminal.feed("\r\nline 7\r\nline 8");
    EXPECT_TRUE(drawAndCompare(*terminal));
}

// An idle window lets go of the read-back buffer and the retained image a scroll copies into. The frames
// after, drawn over the pixels shown as the window draws them, still equal frames drawn whole.
TEST_F(RetainedGridTest, FramesAfterAnIdleReleaseEqualWholeFrames)
{
    TestTerminal terminal(6, 20);
    Frame shown;
    // Over the pixels shown, or into a vector of no frame, which takes every row from the read-back buffer.
    const auto drawInPlace = [&](const char* bytes, bool fresh = false) {
        SCOPED_TRACE(bytes);
        terminal.feed(bytes);
        if (fresh)
            shown = {};
        else
            renderer.pixelsHoldLastFrame();
        EXPECT_TRUE(renderer.renderGrid(context, &*terminal, shown.pixels, shown.width, shown.height, 0, nullptr,
            nullptr, 0, {}));
        const Frame whole = wholeFrame(*terminal);
        EXPECT_TRUE(shown.pixels == whole.pixels) << "the frame differs from a whole one";
    };
    drawInPlace("line 0\r\nline 1\r\nline 2\r\nline 3\r\nline 4\r\nline 5");
    drawInPlace("\r\nline 6");
    drawInPlace("!");
    EXPECT_TRUE(renderer.releaseIdleMemory());
    EXPECT_EQ(renderer.target.readbackBuffer, VK_NULL_HANDLE);
    EXPECT_EQ(renderer.retainedGrid.retainedImages[size_t(1 - renderer.retainedGrid.currentRetained)].image,
        VK_NULL_HANDLE);
    EXPECT_FALSE(renderer.releaseIdleMemory()) << "nothing is left to let go";
    const uint64_t partial = renderer.statistics.partialFrameCount;
    drawInPlace("?", true);
    drawInPlace("\r\nline 7");
    drawInPlace("\x1b[2;1Hchanged");
    EXPECT_EQ(renderer.statistics.partialFrameCount, partial + 3) << "the release redraws no frame whole";
}

// Frames kept in cairo's format, drawn over the pixels shown as the window draws them, equal whole RGBA
// frames converted; before any row of the vector is written the target is told of it, while it still
// holds the frame before. Told of every row, the target takes the vector's bytes, as the window's bands
// do. A frame in the other format is not drawn over pixels of the first.
TEST_F(RetainedGridTest, FramesInCairosFormatEqualWholeFramesConvertedAndTellTheRowsTheyWrite)
{
    using Halcyrune::Linux::FrameTarget;
    using Halcyrune::Linux::PixelRows;
    using Halcyrune::Rendering::FramePixelFormat;
    const float fade[] = {1, 0.5f, 0, 0.5f, 1, 0.5f, 0, 0.5f, 1};
    const struct {
        const char* what;
        const char* bytes;
        FramePixelFormat format;
        bool release = false; // the renderer lets go of its idle memory first
    } steps[] = {
        {"a first frame", "line 0\r\nline 1\r\nline 2\r\nline 3\r\nline 4\r\nline 5", FramePixelFormat::cairo},
        {"a typed letter", "!", FramePixelFormat::cairo},
        {"a scroll", "\r\nline 6", FramePixelFormat::cairo},
        {"RGBA over cairo's words", "?", FramePixelFormat::rgba},
        {"cairo's words over RGBA", "x", FramePixelFormat::cairo},
        {"after an idle release", "\x1b[2;1Hchanged", FramePixelFormat::cairo, true},
    };
    TestTerminal terminal(6, 20);
    CursorOverlay caret;
    caret.visible = 1;
    caret.focused = 1;
    Frame shown;
    const auto drawInPlace = [&](FramePixelFormat format) {
        std::vector<uint8_t> const before = shown.pixels;
        std::vector<PixelRows> told;
        bool writtenEarly = false;
        bool taken = false; // the bytes went with a call that named every row
        renderer.pixelsHoldLastFrame();
        renderer.drawNextFrameInto(FrameTarget {format, [&](PixelRows rows) {
            told.push_back(rows);
            writtenEarly = writtenEarly || (!taken && shown.pixels != before);
            if (rows.top <= 0 && rows.bottom >= shown.height) {
                std::vector<uint8_t>().swap(shown.pixels);
                taken = true;
            }
        }});
        EXPECT_TRUE(renderer.renderGrid(context, &*terminal, shown.pixels, shown.width, shown.height, 0, nullptr,
            &caret, 0, {}));
        Frame whole = wholeFrame(*terminal, &caret);
        if (format == FramePixelFormat::cairo)
            Halcyrune::Rendering::convertToCairo(whole.pixels);
        EXPECT_TRUE(shown.pixels == whole.pixels) << "at opacity " << caret.opacity;
        EXPECT_FALSE(writtenEarly) << "rows were written before the target was told";
        if (before.size() != shown.pixels.size())
            return;
        size_t const rowBytes = size_t(shown.width) * 4;
        for (int row = 0; row < shown.height; ++row) {
            bool const toldOf = std::any_of(told.begin(), told.end(),
                [row](PixelRows rows) { return rows.top <= row && row < rows.bottom; });
            bool const same = std::equal(before.begin() + std::ptrdiff_t(row * rowBytes),
                before.begin() + std::ptrdiff_t((row + 1) * rowBytes), shown.pixels.begin() + std::ptrdiff_t(row * rowBytes));
            EXPECT_TRUE(toldOf || same) << "row " << row << " changed untold, at opacity " << caret.opacity;
        }
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.release) {
            EXPECT_TRUE(renderer.releaseIdleMemory());
        }
        terminal.feed(step.bytes);
        // The caret's fade twice over: the second time its steps are copied from those kept.
        for (const float opacity : fade) {
            caret.opacity = opacity;
            drawInPlace(step.format);
        }
    }
    EXPECT_GT(renderer.statistics.keptCaretStepCount, 0u);
    EXPECT_GT(renderer.statistics.partialFrameCount, 0u);
}

TEST_F(RetainedGridTest, InkAcrossAChangedRowsEdgeDrawsTheWholeFrame)
{
    // A face whose 'T' inks a dot in the margin above its cell, across the edge with the row above; its
    // 'a' stays inside the cell.
    VulkanTest::DotFace face(8, 16, 0, 4);
    face.dots['a'] = { { 2, 10 }, { 3, 11 } };
    face.dots['T'] = { { 4, 0 }, { 4, 8 } };
    context.setGlyphRasterizer(&face);
    renderer.rasterizer = &face;
    reference.rasterizer = &face;
    TestTerminal terminal(6, 20);
    terminal.feed("aaa\r\naaa\r\naaa");
    EXPECT_FALSE(drawAndCompare(*terminal));
    terminal.feed("\x1b[2;1Ha");
    EXPECT_TRUE(drawAndCompare(*terminal)) << "ink inside the cells keeps frames partial";
    terminal.feed("\x1b[2;2HT");
    EXPECT_FALSE(drawAndCompare(*terminal)) << "this frame's ink crosses the changed row's top";
    EXPECT_TRUE(renderer.retainedGrid.baselineValid);
    terminal.feed("\x1b[2;2Ha");
    EXPECT_FALSE(drawAndCompare(*terminal)) << "the kept frame's ink crossed the changed row's top";
    terminal.feed("\x1b[2;3Ha");
    EXPECT_TRUE(drawAndCompare(*terminal));
    renderer.rasterizer = nullptr;
    reference.rasterizer = nullptr;
}

TEST_F(RetainedGridTest, PreeditFramesLeaveTheImagesAndTheBaselineAlone)
{
    TestTerminal terminal(4, 20);
    terminal.feed("input: ");
    drawAndCompare(*terminal);
    const VkImage image = renderer.retainedGrid.retainedImages[0].image;
    const uint64_t epoch = renderer.retainedGrid.retainedBaseline.epoch;
    const std::vector<uint32_t> preedit { U'n', U'\u00ed' };
    context.setPreedit(preedit.data(), int(preedit.size()));
    terminal.feed("x");
    drawAndCompare(*terminal);
    EXPECT_EQ(renderer.statistics.partialFrameCount, 0u);
    EXPECT_EQ(renderer.retainedGrid.retainedImages[0].image, image);
    EXPECT_EQ(renderer.retainedGrid.retainedBaseline.epoch, epoch);
    EXPECT_TRUE(renderer.retainedGrid.baselineValid);
    context.setPreedit(nullptr, 0);
    EXPECT_TRUE(drawAndCompare(*terminal)) << "the baseline still describes the last retained frame";
}

TEST_F(RetainedGridTest, AResizeRemakesTheImagesAndDrawsWhole)
{
    TestTerminal terminal(4, 20);
    terminal.feed("size");
    drawAndCompare(*terminal);
    terminal.feed("!");
    EXPECT_TRUE(drawAndCompare(*terminal));
    TestTerminal larger(5, 24);
    larger.feed("size");
    EXPECT_FALSE(drawAndCompare(*larger));
    EXPECT_EQ(renderer.retainedGrid.retainedWidth, 24 * 8);
    EXPECT_EQ(renderer.retainedGrid.retainedHeight, 5 * 16);
}

TEST_F(RetainedGridTest, AFrameFailingAfterItsRecordingBeganMakesTheNextOneWhole)
{
    TestTerminal terminal(4, 20);
    terminal.feed("error: one\r\nok");
    drawAndCompare(*terminal);
    terminal.feed("x");
    EXPECT_TRUE(drawAndCompare(*terminal));

    // Overlays need a pipeline whose shaders cannot be found: the frame fails once it is recording.
    const std::filesystem::path empty = std::filesystem::path(::testing::TempDir()) / "no-shaders";
    std::filesystem::create_directories(empty);
    renderer.switches.shaderDirectory = empty.string();
    const int history = Halcyrune::Screen::historyRowCount(*terminal);
    terminal->triggerHighlights.append({ history, 0, 4 });
    terminal.feed("y");
    Frame failed;
    EXPECT_FALSE(renderer.renderGrid(context, &*terminal, failed.pixels, failed.width, failed.height, 0, nullptr,
        nullptr, 0, {}));
    EXPECT_FALSE(renderer.retainedGrid.baselineValid);
    renderer.switches.shaderDirectory.reset();

    const uint64_t partial = renderer.statistics.partialFrameCount;
    terminal.feed("z");
    EXPECT_FALSE(drawAndCompare(*terminal));
    EXPECT_EQ(renderer.statistics.partialFrameCount, partial);
    terminal.feed("w");
    EXPECT_TRUE(drawAndCompare(*terminal));
}

// The grid cache setting is read once per process, so each of these runs in a process of its own with
// the variable set (see the CMake file); in any other process they are skipped.
std::string gridCacheSetting()
{
    const char* value = std::getenv("HALCYRUNE_GRID_CACHE");
    return value ? value : "";
}

TEST_F(RetainedGridTest, GridCacheOffNeverDrawsPartially)
{
    const std::string setting = gridCacheSetting();
    if (setting != "off" && setting != "0")
        GTEST_SKIP() << "runs with HALCYRUNE_GRID_CACHE=off or 0 only";
    TestTerminal terminal(4, 20);
    terminal.feed("cache off");
    for (int i = 0; i < 3; ++i) {
        terminal.feed(".");
        EXPECT_FALSE(drawAndCompare(*terminal));
    }
    EXPECT_EQ(renderer.statistics.partialFrameCount, 0u);
}

TEST_F(RetainedGridTest, AnUnknownGridCacheValueWarnsOnceAndKeepsTheCache)
{
    if (gridCacheSetting() != "maybe")
        GTEST_SKIP() << "runs with HALCYRUNE_GRID_CACHE=maybe only";
    TestTerminal terminal(4, 20);
    terminal.feed("cache maybe");
    ::testing::internal::CaptureStderr();
    drawAndCompare(*terminal);
    terminal.feed(".");
    const bool partial = drawAndCompare(*terminal);
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(partial);
    EXPECT_EQ(linesStartingWith(written, "halcyrune: HALCYRUNE_GRID_CACHE"),
        (std::vector<std::string> {
            "halcyrune: HALCYRUNE_GRID_CACHE=maybe is not one of 0, 1, off or on; the grid cache stays on" }));
}

} // namespace
