/*
 * Checks the software drawing of a terminal, from the cells and cursor state captured for a frame
 * to the finished pixels. The early tests read what the context captures: the visible grid with
 * the preedit laid into it, the overlay regions and the cursor. The later ones draw whole frames
 * and use them as the measure for the two other ways of drawing, over the frame already shown and
 * in bands, which must give the same bytes. A context keeps cells between captures, so the order
 * of draws on one context matters. Expected pixel positions rest on the built-in cell of 8 by 16.
 */
#include "gpu/RasterContext.h"
#include "gpu/RasterContextState.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "FontSceneFrames.h"
#include "media/MediaServices.h"
#include "preferences/CursorBlink.h"
#include "screen/RowViews.h"
#include "screen/State.h"
#include "text/RowMeta.h"
#include "vt/Services.h"
#include "vt/TestTerminal.h"

namespace Halcyrune::Linux {
namespace {

using Testing::TestTerminal;

// Pixels are four bytes each, in rows from the top with no padding between them. Nothing is
// bounds-checked, so x and y must lie inside the frame. The casts come before the multiplication,
// so that the offset is computed in std::size_t.
std::array<std::uint8_t, 4> pixelAt(const std::vector<std::uint8_t>& pixels, int width, int x, int y)
{
    const std::uint8_t* p = pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(RasterContextTest, SettersClampAndTheBackgroundImageIsOfferedOnlyWhole)
{
    RasterContext context;
    // A device scale below 1 becomes 1, and a negative bitmap scale becomes 0.
    context.setDeviceScale(0);
    EXPECT_EQ(context.deviceScale(), 1);
    context.setDeviceScale(3);
    EXPECT_EQ(context.deviceScale(), 3);
    context.setEmbeddedBitmapScale(-3);
    EXPECT_EQ(context.embeddedBitmapScale(), 0);
    EXPECT_EQ(context.cellWidth(), 8);
    EXPECT_EQ(context.cellHeight(), 16);
    EXPECT_FALSE(context.isFocusedMatchBouncing());
    // 17 pixels lie in the third cell of width 8, so the column is 2; a position left of the grid
    // gives column 0 and not a negative one.
    EXPECT_EQ(context.columnAt(0, 17.0), 2);
    EXPECT_EQ(context.columnAt(0, -5.0), 0);

    Rendering::RenderConfiguration configuration = context.renderConfiguration();
    configuration.backgroundImage.assign("/pictures/sea.png");
    context.setRenderConfiguration(configuration);
    // A picture of 10 by 10 needs 400 bytes. One byte short, it still raises the generation, but
    // the layer offers no pixels.
    context.setBackgroundImage({std::vector<std::uint8_t>(399), 10, 10});
    EXPECT_EQ(context.backgroundImageGeneration(), 1u);
    EXPECT_EQ(context.backgroundImageLayer().pixels, nullptr);
    context.setBackgroundImage({std::vector<std::uint8_t>(400), 10, 10});
    EXPECT_NE(context.backgroundImageLayer().pixels, nullptr);
    configuration.backgroundImage.assign("");
    context.setRenderConfiguration(configuration);
    EXPECT_EQ(context.backgroundImageLayer().pixels, nullptr);
}

TEST(RasterContextTest, SnapshotOfNothingLeavesTheVectorAlone)
{
    RasterContext context;
    std::vector<Cell> cells(3, defaultBlankCell);
    cells[0].codePoint = 'x';
    context.snapshotVisibleGrid(nullptr, 0, cells);
    TestTerminal t(4, 10);
    // A grid without columns is treated like a missing terminal: the three cells stay as they
    // were.
    t->columns = 0;
    context.snapshotVisibleGrid(&*t, 0, cells);
    std::vector<Rendering::SelectionRowSpan> spans(2);
    // The spans, unlike the cells, are emptied when there is no grid, so old selections do not
    // survive.
    selectionRowSpans(&*t, 0, nullptr, spans);
    t->columns = 10;
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0].codePoint, U'x');
    EXPECT_TRUE(spans.empty());
}

TEST(RasterContextTest, PreeditIsDrawnUnderlinedAtTheCursorAndCutAtTheEdge)
{
    RasterContext context;
    TestTerminal t(2, 6);
    t.feed("ab");
    // The cursor stands at column 2 of 6. The two narrow letters take columns 2 and 3 and the
    // first wide one takes 4 and 5; the second would need 6 and 7, so it is left out whole.
    const std::uint32_t preedit[] = {U'n', U'\u00ED', U'\u597D', U'\u597D'};
    context.setPreedit(preedit, 4);
    std::vector<Cell> cells;
    context.snapshotVisibleGrid(&*t, 0, cells);
    ASSERT_EQ(cells.size(), 12u);
    EXPECT_EQ(cells[1].codePoint, U'b');
    EXPECT_EQ(cells[2].codePoint, U'n');
    EXPECT_TRUE(cells[2].pen.flags.contains(VT::Attribute::underline));
    EXPECT_EQ(cells[3].codePoint, U'\u00ED');
    EXPECT_EQ(cells[4].codePoint, U'\u597D');
    EXPECT_TRUE(cells[4].pen.flags.contains(VT::Attribute::multicellLead));
    EXPECT_TRUE(cells[5].pen.flags.contains(VT::Attribute::multicellContinuation));
    EXPECT_TRUE(cells[5].pen.flags.contains(VT::Attribute::underline));
    // The second wide character does not fit: nothing of it is drawn on the next row either.
    EXPECT_EQ(cells[6].codePoint, 0u);
    const std::vector<PixelRect> regions = context.snapshotOverlayRegions(&*t, 0);
    ASSERT_EQ(regions.size(), 1u);
    // The region is given by its edges: 16 to 48 covers columns 2 to 5, exactly the cells the
    // preedit took.
    EXPECT_EQ(regions[0], (PixelRect {16, 0, 6 * 8, 16}));
    EXPECT_TRUE(context.snapshotCompositesOverlay());

    // A wide character starting in the last column draws nothing.
    TestTerminal last(1, 4);
    // Three letters leave the cursor in column 3, the last, where a wide character has no room for
    // its second half.
    last.feed("abc");
    const std::uint32_t wide[] = {U'\u597D'};
    context.setPreedit(wide, 1);
    context.snapshotVisibleGrid(&*last, 0, cells);
    EXPECT_EQ(cells[3].codePoint, 0u);
    EXPECT_FALSE(cells[3].pen.flags.contains(VT::Attribute::underline));
}

TEST(RasterContextTest, ScrolledBackViewsShowHistoryAndNoCursorOrPreedit)
{
    RasterContext context;
    TestTerminal t(2, 4);
    // Four lines on a screen of two rows push h0 and h1 into the history.
    t.feed("h0\r\nh1\r\nl0\r\nl1");
    ASSERT_EQ(Screen::historyRowCount(*t), 2);
    const std::uint32_t preedit[] = {U'z'};
    context.setPreedit(preedit, 1);
    std::vector<Cell> cells;
    // An offset beyond the history is held to its two rows, so 50 shows h0 and h1. Cells run row
    // by row, four to a row, which makes index 5 the second letter of the lower line.
    context.snapshotVisibleGrid(&*t, 50, cells);
    EXPECT_EQ(cells[0].codePoint, U'h');
    EXPECT_EQ(cells[1].codePoint, U'0');
    EXPECT_EQ(cells[5].codePoint, U'1');
    context.snapshotVisibleGrid(&*t, 1, cells);
    EXPECT_EQ(cells[1].codePoint, U'1');
    EXPECT_EQ(cells[5].codePoint, U'0');
    for (const Cell& cell : cells)
        EXPECT_NE(cell.codePoint, U'z');
    EXPECT_TRUE(context.snapshotOverlayRegions(&*t, 1).empty());
    Rendering::CursorRenderState cursor;
    // Scrolled back, the cursor gets row -1, meaning it is not drawn; at offset 0 it is back after
    // "l1", at row 1 and column 2.
    context.fillCursorState(&*t, 1, nullptr, cursor);
    EXPECT_EQ(cursor.row, -1);
    context.fillCursorState(&*t, 0, nullptr, cursor);
    EXPECT_EQ(cursor.row, 1);
    EXPECT_EQ(cursor.column, 2);
}

TEST(RasterContextTest, CursorBlinkFollowsTheStepTable)
{
    TestTerminal t(2, 4);
    t->cursorStyle = 1; // DECSCUSR 1: blinking block
    t->configuredCursorBlinks = true;
    t->windowFocused = true;
    t->cursorMovedAt = 1000;
    // The cursor stays solid for 40 ticks after it moved, then fades by a quarter every 2 ticks:
    // 0.75 at 1040, nothing at 1046. It counts as visible at half opacity and no longer at a
    // quarter. At 1100, 60 ticks after the first fade began, the same step comes again.
    const struct {
        Ticks now;
        float opacity;
        bool visible;
    } steps[] = {{1039, 1.0f, true}, {1040, 0.75f, true}, {1042, 0.5f, true}, {1044, 0.25f, false},
        {1046, 0.0f, false}, {1062, 0.25f, false}, {1068, 1.0f, true}, {1100, 0.75f, true}};
    for (const auto& step : steps) {
        const Cursor::Appearance appearance = Cursor::resolveAppearance(&*t, step.now);
        EXPECT_FLOAT_EQ(appearance.opacity, step.opacity) << step.now;
        EXPECT_EQ(appearance.visible, step.visible) << step.now;
        EXPECT_EQ(appearance.shape, Rendering::CursorShape::Block);
    }
    // With a period of 10 the opacity holds at 0.75 over the whole stretch instead of running
    // through the steps.
    t->cursorBlinkPeriod = 10;
    for (Ticks now = 1040; now < 1100; ++now)
        EXPECT_FLOAT_EQ(Cursor::resolveAppearance(&*t, now).opacity, 0.75f) << now;
    t->cursorBlinkPeriod = 0;
    // In this mode the cursor is either fully drawn or absent, with no steps between. The setting
    // is static and shared by all terminals, so it has to be put back below or it would leak into
    // later tests.
    Cursor::Blink::s_animation = 1;
    for (Ticks now = 1040; now < 1100; ++now) {
        const float opacity = Cursor::resolveAppearance(&*t, now).opacity;
        EXPECT_TRUE(opacity == 0.0f || opacity == 1.0f) << now;
    }
    Cursor::Blink::s_animation = 0;
    // Without focus the cursor does not blink: tick 1046, where the focused one had vanished,
    // gives full opacity.
    t->windowFocused = false;
    EXPECT_FLOAT_EQ(Cursor::resolveAppearance(&*t, 1046).opacity, 1.0f);
    t->cursorStyle = 6;
    EXPECT_EQ(Cursor::resolveAppearance(&*t, 0).shape, Rendering::CursorShape::Bar);
    EXPECT_FALSE(Cursor::resolveAppearance(nullptr, 0).visible);
}

TEST(RasterizeTermTest, NothingToDrawLeavesTheOutputsAlone)
{
    RasterContext context;
    TestTerminal t(2, 4);
    t->columns = 0;
    // Seven bytes and a size of 5 by 6 fit no real frame, so a write to one of the outputs would
    // show.
    std::vector<std::uint8_t> pixels(7, 1);
    std::int32_t width = 5;
    std::int32_t height = 6;
    EXPECT_FALSE(context.rasterizeTerm(&*t, pixels, width, height, 0, nullptr, nullptr, 0, nullptr));
    t->columns = 4;
    EXPECT_FALSE(context.rasterizeTerm(nullptr, pixels, width, height, 0, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(pixels.size(), 7u);
    EXPECT_EQ(width, 5);
    EXPECT_EQ(height, 6);
}

TEST(RasterizeTermTest, PaddingIsRoundedAndFilled)
{
    RasterContext context;
    TestTerminal t(2, 4);
    t.feed("\x1b[41m    ");
    // The sides round to 10 and 11 pixels, 21 together, and the negative top margin becomes 0
    // while the bottom stays 2. The grid therefore covers x from 10 to 41 and y from 0 to 31, and
    // the samples below sit on either side of those edges.
    PagePadding padding {10.4f, 10.6f, -3, 2, {1, 2, 3, 255}};
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
    ASSERT_TRUE(context.rasterizeTerm(&*t, pixels, width, height, 0, nullptr, nullptr, 0, &padding));
    EXPECT_EQ(width, 4 * 8 + 21);
    EXPECT_EQ(height, 2 * 16 + 2);
    ASSERT_EQ(pixels.size(), std::size_t(width) * std::size_t(height) * 4);
    const std::array<std::uint8_t, 4> fill {1, 2, 3, 255};
    EXPECT_EQ(pixelAt(pixels, width, 9, 0), fill);        // left margin
    EXPECT_NE(pixelAt(pixels, width, 10, 0), fill);       // first grid column, top row (no top margin)
    EXPECT_EQ(pixelAt(pixels, width, 10 + 32, 5), fill);  // right margin
    EXPECT_EQ(pixelAt(pixels, width, width - 1, 5), fill);
    EXPECT_EQ(pixelAt(pixels, width, 20, 32), fill);      // bottom margin
    EXPECT_NE(pixelAt(pixels, width, 20, 31), fill);
}

TEST(RasterizeTermTest, TriggerHighlightsComeFromTheRingAndOnlyInView)
{
    RasterContext context;
    TestTerminal t(3, 8);
    std::vector<std::uint8_t> plain;
    std::int32_t width = 0;
    std::int32_t height = 0;
    ASSERT_TRUE(context.rasterizeTerm(&*t, plain, width, height, 0, nullptr, nullptr, 0, nullptr));
    const int history = Screen::historyRowCount(*t);
    // Six highlights of row 0 are pushed out of the ring by 64 of row 1.
    for (int i = 0; i < 6; ++i)
        t->triggerHighlights.append({history + 0, 0, 7});
    // The ring holds 64 highlights, so these leave none of the first six. Each covers a single
    // column, and together they cover the whole of row 1.
    for (int i = 0; i < 64; ++i)
        t->triggerHighlights.append({history + 1, i % 8, i % 8});
    std::vector<std::uint8_t> lit;
    ASSERT_TRUE(context.rasterizeTerm(&*t, lit, width, height, 0, nullptr, nullptr, 0, nullptr));
    // The samples at y 8, 24 and 40 lie midway down rows 0, 1 and 2; only the middle one may
    // differ from the plain frame.
    EXPECT_EQ(pixelAt(lit, width, 4, 8), pixelAt(plain, width, 4, 8));
    EXPECT_NE(pixelAt(lit, width, 4, 24), pixelAt(plain, width, 4, 24));
    EXPECT_EQ(pixelAt(lit, width, 4, 40), pixelAt(plain, width, 4, 40));

    // A highlight whose row scrolled above the view is dropped.
    TestTerminal s(3, 8);
    // Highlights name rows counted from the oldest history line, so the present history count
    // stands for the top row of the screen.
    s->triggerHighlights.append({Screen::historyRowCount(*s), 0, 7});
    // Two of the four line feeds move the cursor to the bottom and the other two scroll, which
    // puts the highlighted row two above the view.
    s.feed("\r\n\r\n\r\n\r\n");
    std::vector<std::uint8_t> scrolled;
    ASSERT_TRUE(context.rasterizeTerm(&*s, scrolled, width, height, 0, nullptr, nullptr, 0, nullptr));
    for (int y = 0; y < height; y += 4)
        EXPECT_EQ(pixelAt(scrolled, width, 44, y), pixelAt(plain, width, 44, y)) << y; // clear of the cursor
}

} // namespace
} // namespace Halcyrune::Linux

namespace Halcyrune::Linux {
namespace {

// The alternate screen may give either no marks or only zeros, even though a mark is set in its
// own row 1. On the primary screen the mark arrives at the same index and the row above stays 0.
TEST(RasterizeTermTest, RowMarksArePassedOnlyOnThePrimaryScreen)
{
    RasterContext context;
    for (const bool alternate : {false, true}) {
        TestTerminal t(3, 8);
        if (alternate)
            t.feed("\x1b[?1049h");
        t.feed("\r\n$ ");
        t->activeScreen()->markView[1] = RowMark::promptStart;
        TermFrame frame;
        ASSERT_TRUE(context.captureTerm(&*t, alternate ? 5 : 0, nullptr, nullptr, 0, nullptr, frame));
        const std::uint8_t* marks = frame.inputs.rowMarks;
        if (alternate) {
            EXPECT_TRUE(marks == nullptr || (marks[0] == 0 && marks[1] == 0 && marks[2] == 0));
        } else {
            ASSERT_NE(marks, nullptr);
            EXPECT_EQ(marks[1], RowMark::promptStart);
            EXPECT_EQ(marks[0], 0);
        }
    }
}

// Frames drawn over the frame shown, one after another, are the frames drawn whole: an echo, an erase
// or a caret step draws a few rows (with the ink reaching out of them and into them) and leaves the
// others alone;
// what changes more than a few rows, or what the grid's damage does not tell, has the frame drawn whole.
// The cells of rows the grid did not mark are kept from the last capture, whether that frame was drawn
// whole or in part, unless it was of another terminal or had the preedit drawn into its cells.
// In cairo's format they are the same frames converted, and the rows drawn over are named first.
void drawFramesOverTheShownFrame(RasterContext& context, Rendering::FramePixelFormat format)
{
    // Thirty lines on 24 rows leave seven in the history, enough for the step that scrolls the
    // view back by three.
    TestTerminal t(24, 20);
    for (int line = 0; line < 30; ++line)
        t.feed("gjpq Qy " + std::to_string(line) + "\r\n");
    t.feed("\x1b[5;1H$ ");
    struct Step {
        const char* what;
        std::string bytes;
        // Whether the step must redraw the full height. If false, the changed rows must be a
        // smaller range, which may be empty.
        bool whole;
        float opacity = 1;
        int viewOffset = 0;
        bool triggerHighlight = false;
        bool newGround = false; // the default background set, as OSC 11 does
        bool preedit = false;
        // Passed on as the word that `pixels` still holds the frame last drawn. When false,
        // nothing in the buffer may be kept and the frame is drawn whole.
        bool shown = true;
        bool otherTerminalBefore = false; // a frame of another terminal drawn with the same context first
    };
    // The steps build on one another: each starts from the terminal, pixels and shown frame the
    // last one left. Rows 1 and 20 written together span far more than a few rows, so that step is
    // whole, while a letter at the caret is not. Moving or inserting a step changes what the
    // following ones test.
    const Step steps[] = {
        {"a letter typed", "a", false},
        {"a line of output and the next prompt", "\r\nout\r\n$ ", false},
        {"a letter with a descender", "g", false},
        {"a letter with a curly underline", "\x1b[4:3my\x1b[0m", false},
        {"a letter rubbed out", "\b \b", false},
        {"the rest of the row erased", "\x1b[K", false},
        {"the caret moved two rows down", "\x1b[7;3H", false},
        {"nothing", "", false},
        {"the caret faded", "", false, 0.375f},
        {"two rows far apart", "\x1b[1;1Hx\x1b[20;1Hy", true},
        {"a scroll", "\x1b[24;1H\r\n", true},
        {"reverse video", "\x1b[?5h", true},
        {"normal video", "\x1b[?5l", true},
        {"another default background", "", true, 1, 0, false, true},
        {"a trigger highlight", "", true, 1, 0, true},
        {"a letter typed beside the highlight", "h", false},
        {"a row far from the caret rewritten", "\x1b[s\x1b[3;1Hfar\x1b[u", true},
        {"the view scrolled back", "", true, 1, 3},
        {"the view at the bottom again", "", true},
        {"a double-width row", "\x1b[10;1H\x1b#6", true},
        {"the input method's preedit", "", true, 1, 0, false, false, true},
        {"the preedit gone", "", true},
        {"pixels of another frame", "x", true, 1, 0, false, false, false, false},
        {"a letter typed at last", "z", false},
        {"a letter typed after another terminal's frame", "w", false, 1, 0, false, false, false, true, true},
    };
    const auto overlayOf = [](float opacity) {
        CursorOverlay overlay;
        overlay.visible = 1;
        overlay.focused = 1;
        overlay.opacity = opacity;
        return overlay;
    };
    ShownTermFrame shown;
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
    PixelRows changed;
    // The rows named before they are drawn over.
    std::optional<PixelRows> named;
    // The callback must hear of the rows before they are overwritten; it stores them here to be
    // compared with `changed` afterwards.
    const FrameTarget target {format, [&named](PixelRows rows) { named = rows; }};
    TestTerminal other(24, 20);
    for (int line = 0; line < 24; ++line)
        other.feed("\r\nMWM@ another " + std::to_string(line));
    // The first frame has nothing shown to build on, so it must report every row from 0 up to the
    // height, the end not included.
    const CursorOverlay first = overlayOf(1);
    ASSERT_TRUE(
        context.rasterizeTermOver(*t, pixels, width, height, 0, nullptr, &first, 0, false, shown, changed, target));
    EXPECT_EQ(changed, (PixelRows {0, height}));
    const std::size_t rowBytes = std::size_t(width) * 4;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        t.feed(step.bytes);
        if (step.triggerHighlight)
            t->triggerHighlights.append({Screen::historyRowCount(*t) + 6, 0, 4});
        // The colour is written straight into the palette, past the terminal's own handling, so
        // the generation has to be raised by hand to tell of the change.
        if (step.newGround) {
            t->palette.defaultBackground = {0x1200, 0x3400, 0x5600};
            ++t->paletteGeneration;
        }
        const std::uint32_t composed[] = {0x304b, 0x306a};
        // This runs on every step, so a step without preedit also clears the one the step before
        // had set.
        context.setPreedit(step.preedit ? composed : nullptr, step.preedit ? 2 : 0);
        const CursorOverlay overlay = overlayOf(step.opacity);
        // The other terminal has its own pixels and shown frame, so only the cells kept in the
        // context are disturbed. The next frame must then read all its cells afresh, yet still
        // draw just the few rows that differ.
        if (step.otherTerminalBefore) {
            ShownTermFrame otherShown;
            std::vector<std::uint8_t> otherPixels;
            std::int32_t otherWidth = 0;
            std::int32_t otherHeight = 0;
            PixelRows otherChanged;
            ASSERT_TRUE(context.rasterizeTermOver(*other, otherPixels, otherWidth, otherHeight, 0, nullptr, &overlay,
                0, false, otherShown, otherChanged));
        }
        const std::vector<std::uint8_t> before = pixels;
        // Emptied for each step, so that a value afterwards means the callback ran during this
        // one.
        named.reset();
        // This draw comes before the whole one below, which captures through the same context and
        // would otherwise bring the kept cells up to date first.
        ASSERT_TRUE(context.rasterizeTermOver(*t, pixels, width, height, step.viewOffset, nullptr, &overlay, 0,
            step.shown, shown, changed, target));
        std::vector<std::uint8_t> whole;
        std::int32_t wholeWidth = 0;
        std::int32_t wholeHeight = 0;
        ASSERT_TRUE(context.rasterizeTerm(&*t, whole, wholeWidth, wholeHeight, step.viewOffset, nullptr, &overlay, 0,
            nullptr));
        ASSERT_EQ(wholeWidth, width);
        ASSERT_EQ(wholeHeight, height);
        // The reference frame is drawn in RGBA, so it is converted before the bytes are compared.
        if (format == Rendering::FramePixelFormat::cairo)
            Rendering::convertToCairo(whole);
        EXPECT_TRUE(pixels == whole);
        EXPECT_EQ(changed == (PixelRows {0, height}), step.whole);
        if (step.whole) {
            ASSERT_TRUE(named.has_value());
            // The named range may reach past the frame on either side, as long as it covers all of
            // it.
            EXPECT_TRUE(named->top <= 0 && named->bottom >= height) << "the whole frame named";
            continue;
        }
        // A step that changes no rows must not call the callback at all; otherwise the range it
        // names is exactly the one reported.
        EXPECT_EQ(named.has_value(), changed.bottom > changed.top);
        if (named) {
            EXPECT_EQ(*named, changed);
        }
        EXPECT_LE(0, changed.top);
        EXPECT_LE(changed.bottom, height);
        // The rows outside those said to have changed are as they were.
        for (std::int32_t y = 0; y < height; ++y) {
            const bool outside = y < changed.top || y >= changed.bottom;
            // Rows outside the range must be the same bytes as before the draw. The comparison
            // with the whole frame would not by itself show a range reported too small.
            EXPECT_TRUE(!outside || std::memcmp(pixels.data() + y * rowBytes, before.data() + y * rowBytes, rowBytes) == 0)
                << y;
        }
    }
}

TEST(RasterizeTermTest, FramesDrawnOverTheShownFrameAreTheWholeFrames)
{
    for (const Rendering::FramePixelFormat format : {Rendering::FramePixelFormat::rgba, Rendering::FramePixelFormat::cairo}) {
        SCOPED_TRACE(format == Rendering::FramePixelFormat::cairo ? "cairo's format" : "RGBA");
        // A new context for each format, so no cells or glyphs carry over from the run before.
        RasterContext builtIn;
        drawFramesOverTheShownFrame(builtIn, format);
        // A face of another size, whose curly underline reaches into the row below.
        FrameChecks::FontScene scene(FrameChecks::familyAt("DejaVu Sans Mono", 15));
        drawFramesOverTheShownFrame(scene.context, format);
    }
}

// A frame drawn a band at a time is the frame drawn whole, whatever the band's height: ink crossing a
// row's edge, underlines, wide and reversed cells, a picture, the caret and the padding all land where
// they would.
TEST(RasterizeTermTest, AFrameDrawnInBandsIsTheFrameDrawnWhole)
{
    RasterContext context;
    // The image services are installed before the terminal is built with them, as the sixel
    // sequence below needs them to become a picture.
    VT::Services services = VT::inertServices();
    Image::installServices(services);
    TestTerminal t(services, 40, 12);
    // Thirty-nine line breaks bring the cursor to the last of 40 rows without scrolling, so the
    // row numbers used below stay true. The underline style runs through its values as the lines
    // go by.
    for (int line = 0; line < 39; ++line)
        t.feed("gjpq\x1b[4;3" + std::to_string(line % 8) + "mQy\x1b[0m\xe4\xb8\xad\x1b[7mr\x1b[9ms\x1b[0m\r\n");
    // A sixel picture across a band's edge, and the caret.
    t.feed("\x1b[30;2H\x1bPq#1;2;100;0;0#2;2;0;0;100#1!20~-!20~-#2!9~\x1b\\\x1b[17;3H");
    CursorOverlay overlay;
    overlay.visible = 1;
    overlay.focused = 1;
    const PagePadding padding {3, 5, 7, 2, {9, 8, 7, 255}};
    std::vector<std::uint8_t> whole;
    std::int32_t width = 0;
    std::int32_t height = 0;
    ASSERT_TRUE(context.rasterizeTerm(&*t, whole, width, height, 0, nullptr, &overlay, 0, &padding));
    // The picture starts at row 29 and column 1, counted from 0, below a top margin of 7: with
    // cells 16 high its top is at y 471. The sample lies two pixels inside, in the red part, and
    // proves that the reference frame really holds the picture.
    const std::int32_t pictureRow = 7 + 29 * context.cellHeight() + 2;
    EXPECT_EQ(pixelAt(whole, width, 3 + context.cellWidth() + 2, pictureRow),
        (std::array<std::uint8_t, 4> {255, 0, 0, 255}));

    // Bands of 37 and of 48 have edges at y 481 and 480, both inside the picture that starts at
    // 471. A height of 1 cuts through everything, height - 1 leaves a last band of one row, and
    // height + 5 gives a single band shorter than asked for.
    for (const std::int32_t bandHeight : {1, 37, 3 * context.cellHeight(), height - 1, height + 5}) {
        SCOPED_TRACE(bandHeight);
        std::vector<std::uint8_t> joined;
        std::int32_t nextTop = 0;
        const bool drawn = context.rasterizeTermInBands(&*t, 0, nullptr, &overlay, 0, &padding, bandHeight,
            [&](std::span<std::uint8_t> band, std::int32_t bandWidth, std::int32_t top, std::int32_t frameHeight) {
                EXPECT_EQ(bandWidth, width);
                EXPECT_EQ(frameHeight, height);
                // Bands must come from the top down with no gap or overlap, each starting where
                // the last one ended.
                EXPECT_EQ(top, nextTop);
                // The number of rows is worked out from the band's bytes, since the last band may
                // be shorter than the height asked for.
                nextTop += std::int32_t(band.size() / (std::size_t(width) * 4));
                joined.insert(joined.end(), band.begin(), band.end());
                return true;
            });
        ASSERT_TRUE(drawn);
        EXPECT_EQ(nextTop, height);
        EXPECT_TRUE(joined == whole);
    }

    // A band refused ends the drawing there.
    int bands = 0;
    // The callback accepts the first band and refuses the second. The call then returns false and
    // no third band is drawn, so the count stays at 2.
    EXPECT_FALSE(context.rasterizeTermInBands(&*t, 0, nullptr, &overlay, 0, &padding, 64,
        [&](std::span<std::uint8_t>, std::int32_t, std::int32_t, std::int32_t) { return ++bands < 2; }));
    EXPECT_EQ(bands, 2);
}

} // namespace
} // namespace Halcyrune::Linux
