/*
 * Checks how a capture turns a terminal, or rows held by the caller, into the inputs a frame is
 * built from. A test sets options on a Capture, captures a TestTerminal or the source of a
 * HeldRows, and reads the result through in(). The frame lives on between calls, so a second
 * capture can keep rows, retire a font or age a match that the first one saw. Refresh plans with
 * tokens and damage flags limit what is read again. Pointers in options, plans and sources are
 * borrowed, so their targets must outlive the captures.
 */
#include "rendering/FrameCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "rendering/RetainedFrame.h"
#include "vt/TestTerminal.h"

namespace Halcyrune::Rendering {
namespace {

using Halcyrune::Testing::TestTerminal;

// The text of a captured row, unwritten cells as spaces, trailing spaces dropped.
std::string rowText(const TerminalFrameInputs& frame, int row)
{
    const BuildInputs& in = frame.inputs();
    std::string text;
    for (int column = 0; column < in.columns; ++column) {
        // Code points are cut to char, so this helper suits ASCII rows.
        const std::uint32_t codePoint = in.cells[std::size_t(row) * std::size_t(in.columns) + std::size_t(column)].codePoint;
        text += codePoint == 0 ? ' ' : char(codePoint);
    }
    // A blank row gives npos, and npos + 1 wraps to 0, so the result is an empty string.
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Rows held by the caller: one code point a cell, every row as wide as the first.
struct HeldRows {
    std::vector<Cell> cells;
    std::vector<LineAttribute> lineAttributes;
    TermPalette palette;
    // Points into the members above: a copy of this object would still refer to the original's
    // data, and growing a vector could leave the pointer dangling.
    FrameSource source;

    HeldRows(std::initializer_list<std::string_view> rows)
    {
        palette.seedDefaults();
        // The list must hold at least one row, as the first sets the width. A shorter row is
        // filled up with code point 0 and a longer one is cut.
        const std::size_t columns = rows.begin()->size();
        for (std::string_view row : rows)
            for (std::size_t column = 0; column < columns; ++column) {
                Cell cell = defaultBlankCell;
                cell.codePoint = column < row.size() ? std::uint32_t(row[column]) : 0;
                cells.push_back(cell);
            }
        lineAttributes.assign(rows.size(), LineAttribute::single);
        // Taken only once the vectors are complete, since push_back and assign may move their
        // storage.
        source.cells = cells.data();
        source.lineAttributes = lineAttributes.data();
        source.rows = int(rows.size());
        source.columns = int(columns);
        source.palette = &palette;
        source.paletteGenerationTrusted = true;
    }
};

// One frame with the options, metrics and geometry it is captured with. Tests change the options
// between calls, while the frame keeps what earlier captures left in it.
struct Capture {
    TerminalFrameInputs frame;
    TerminalSnapshotOptions options;
    CellMetrics metrics;
    GlyphSlotGeometry geometry;

    bool of(TestTerminal& t, const CapturedRowRefresh& plan = {})
    {
        // The plan says which rows may be kept from the last capture, and the empty braces at the
        // end mean that no chrome is drawn.
        return frame.capture(*t, options, metrics, geometry, plan, {});
    }
    bool of(const FrameSource& source) { return frame.capture(source, options, metrics, geometry, {}); }
    const BuildInputs& in() const { return frame.inputs(); }
};

TEST(FrameCaptureTest, CapturesTextAndCursorOfATerminal)
{
    TestTerminal t(24, 80);
    t.feed("hello");
    Capture capture;
    capture.options.showCursor = true;
    ASSERT_TRUE(capture.of(t));
    EXPECT_EQ(rowText(capture.frame, 0), "hello");
    EXPECT_EQ(capture.in().rows, 24);
    EXPECT_EQ(capture.in().columns, 80);
    EXPECT_EQ(capture.in().cursor.row, 0);
    EXPECT_EQ(capture.in().cursor.column, 5);
    ASSERT_NE(capture.in().palette, nullptr);
    EXPECT_EQ(capture.in().paletteAlpha, capture.in().palette->indexFlags);

    // Hides the cursor. The frame still reports where it stands, while the inputs carry row -1
    // instead.
    t.feed("\x1b[?25l");
    ASSERT_TRUE(capture.of(t));
    EXPECT_TRUE(capture.frame.cursorPresent());
    EXPECT_EQ(capture.frame.cursorState().row, 0);
    EXPECT_EQ(capture.frame.cursorState().column, 5);
    EXPECT_EQ(capture.in().cursor.row, -1);
}

// Field by field: the bytes after the two flags are padding, which no copy need keep.
bool sameCellMetrics(const CellMetrics& a, const CellMetrics& b)
{
    const auto fields = [](const CellMetrics& m) {
        return std::tie(m.cellWidth, m.cellHeight, m.baseline, m.underlineThickness, m.underlinePosition,
            m.alternateUnderlineThickness, m.alternateUnderlinePosition, m.underlineOverhang, m.curlyThickness,
            m.strikeThickness, m.alternateStrikeThickness, m.xHeight, m.skipInkEnabled, m.extendUnderlineUnderInk,
            m.skipInkRadius, m.glyphRasterScale, m.deviceScale, m.stripRasterScale, m.underlineLift);
    };
    // The two flags and their padding share the room of one float, so the 19 fields take the size
    // of 18. A new float field breaks this until it is added to the list above and the count is
    // raised.
    static_assert(sizeof(CellMetrics) == 18 * sizeof(float), "a field was added: compare it too");
    return fields(a) == fields(b);
}

TEST(FrameCaptureTest, AnEmptyGridCapturesNothingAndLeavesTheDefaults)
{
    HeldRows held {"ab"};
    Capture capture;
    // Both values differ from the inputs' defaults of 8 and 1, so the checks below would show it
    // if a refused capture had copied them.
    capture.options.subpixelPhases = 3;
    capture.options.linkUnderlineStyle = 2;
    held.source.rows = 0;
    EXPECT_FALSE(capture.of(held.source));
    // One dimension at 0 is enough for a refusal, so rows and columns are tried apart.
    held.source.rows = 1;
    held.source.columns = 0;
    EXPECT_FALSE(capture.of(held.source));

    TestTerminal t(3, 10);
    t->rows = 0;
    EXPECT_FALSE(capture.of(t));
    // Put back once the refusal is seen, so that the terminal ends the test with the height it was
    // made with.
    t->rows = 3;
    EXPECT_EQ(capture.frame.captureMode(), TerminalFrameInputs::CaptureMode::none);

    const BuildInputs& in = capture.in();
    const BuildInputs defaults;
    EXPECT_EQ(in.cells, nullptr);
    EXPECT_EQ(in.palette, nullptr);
    EXPECT_EQ(in.cursor.row, -1);
    EXPECT_EQ(in.subpixelPhases, 8);
    EXPECT_EQ(in.linkUnderlineStyle, 1);
    EXPECT_EQ(in.fileLinkUnderlineStyle, 4);
    EXPECT_EQ(in.mailLinkUnderlineStyle, 5);
    EXPECT_EQ(in.focusedMatchAge, -1.0f);
    EXPECT_TRUE(sameCellMetrics(in.cellMetrics, defaults.cellMetrics));
}

// Fresh options and fresh inputs start from different settings; a capture carries the options' own, so
// unset options reach the walk as zeros rather than as the inputs' defaults.
TEST(FrameCaptureTest, FreshOptionsReachTheInputsAsTheyAre)
{
    const TerminalSnapshotOptions fresh;
    EXPECT_EQ(fresh.linkUnderlineStyle, 0);
    EXPECT_EQ(fresh.fileLinkUnderlineStyle, 0);
    EXPECT_EQ(fresh.mailLinkUnderlineStyle, 0);
    EXPECT_EQ(fresh.subpixelPhases, 0);
    EXPECT_FALSE(fresh.brailleDots);
    EXPECT_EQ(fresh.backgroundOpacity, 0.0f);
    EXPECT_EQ(fresh.defaultColorAlpha, 0);
    EXPECT_EQ(fresh.backgroundOpacityScale, 0.0f);
    EXPECT_EQ(fresh.linkColor, RGBA {});
    EXPECT_EQ(fresh.hoveredLinkColor, RGBA {});
    EXPECT_EQ(fresh.backgroundColor, RGBA {});

    HeldRows held {"ab"};
    Capture capture;
    ASSERT_TRUE(capture.of(held.source));
    const BuildInputs& in = capture.in();
    // The values are cast to double so that integers, floats and flags fit one table and share one
    // check.
    const struct {
        const char* field;
        double captured;
        double expected;
    } cases[] = {
        {"linkUnderlineStyle", double(in.linkUnderlineStyle), 0},
        {"fileLinkUnderlineStyle", double(in.fileLinkUnderlineStyle), 0},
        {"mailLinkUnderlineStyle", double(in.mailLinkUnderlineStyle), 0},
        {"subpixelPhases", double(in.subpixelPhases), 1}, // clamped up to one phase
        {"brailleDots", double(in.brailleDots), 0},
        {"backgroundOpacity", double(in.backgroundOpacity), 0},
        {"defaultColorAlpha", double(in.defaultColorAlpha), 0},
        {"backgroundOpacityScale", double(in.backgroundOpacityScale), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.captured, c.expected) << c.field;
    // Colours the capture resolves rather than copies: the default palette's link colour, and its
    // background when the options name none.
    EXPECT_EQ(in.hoveredLinkColor, in.linkColor);
    EXPECT_EQ(in.linkColor.alpha, 1.0f);
    EXPECT_EQ(in.backgroundColor.alpha, 1.0f);
}

TEST(FrameCaptureTest, PhaseCountsAndScrollOffsetAreClamped)
{
    HeldRows held {"ab"};
    Capture capture;
    // The primary count is held between 1 and 8, so 0 becomes 1 and 20 becomes 8. The secondary
    // count may be 0, so -3 becomes 0.
    const struct {
        int option;
        int phases;
    } primary[] = {{0, 1}, {1, 1}, {5, 5}, {20, 8}};
    for (const auto& c : primary) {
        capture.options.subpixelPhases = c.option;
        ASSERT_TRUE(capture.of(held.source));
        EXPECT_EQ(capture.in().subpixelPhases, c.phases) << c.option;
    }
    const struct {
        int option;
        int phases;
    } secondary[] = {{-3, 0}, {9, 8}};
    for (const auto& c : secondary) {
        capture.options.secondaryPhases = c.option;
        ASSERT_TRUE(capture.of(held.source));
        EXPECT_EQ(capture.in().secondaryPhases, c.phases) << c.option;
    }

    TestTerminal t(24, 80);
    for (int line = 0; line < 123; ++line)
        t.feed("line " + std::to_string(line) + "\r\n");
    // With no line break at the end the output is 124 lines, 24 on the screen and 100 in history.
    // An offset of 500 is therefore cut to 100, and row 0 shows the oldest line.
    t.feed("line 123");
    Capture scrolled;
    scrolled.options.scrollOffset = 500;
    ASSERT_TRUE(scrolled.of(t));
    EXPECT_EQ(scrolled.in().scrollOffset, 100);
    EXPECT_EQ(rowText(scrolled.frame, 0), "line 0");
    EXPECT_EQ(rowText(scrolled.frame, 23), "line 23");
}

TEST(FrameCaptureTest, SelectionFillFollowsTheTerminalAndTheTheme)
{
    const SelectionRowSpan span {.row = 0, .firstColumn = 0, .lastColumn = 1};
    const PaletteRGB terminalColor {65535, 0, 0};
    const RGBA themeColor {0, 1, 0, 0.5f};
    // The terminal's own colour goes before the theme's, and a channel of 65535 becomes 1.
    // Ignoring the theme gives an alpha of 0.35 and a fill that is not opaque, as does having no
    // colour set. Otherwise the alpha is 0.62, which replaces the theme colour's own 0.5.
    const struct {
        bool ignoresTheme;
        bool terminalSet;
        bool themeSet;
        RGBA fill;
        bool opaque;
    } cases[] = {
        {true, true, true, {1, 0, 0, 0.35f}, false},
        {false, true, true, {1, 0, 0, 0.62f}, true},
        {false, false, true, {0, 1, 0, 0.62f}, true},
        {false, false, false, {0.40f, 0.55f, 0.85f, 0.35f}, false},
    };
    for (const auto& c : cases) {
        HeldRows held {"ab"};
        held.source.selectionBackgroundSet = c.terminalSet;
        held.source.selectionBackground = terminalColor;
        Capture capture;
        capture.options.selectionIgnoresTheme = c.ignoresTheme;
        capture.options.themeSelectionColor = c.themeSet ? themeColor : RGBA {};
        capture.options.selectionSpans = &span;
        capture.options.selectionSpanCount = 1;
        ASSERT_TRUE(capture.of(held.source));
        EXPECT_EQ(capture.in().selectionFill, c.fill) << c.ignoresTheme << c.terminalSet << c.themeSet;
        EXPECT_EQ(capture.in().selectionFillOpaque, c.opaque);
        EXPECT_EQ(capture.in().selectionSpanCount, 1);

        // With no spans there is nothing to fill, so this capture must clear the colour, the flag
        // and the pointer left by the one before.
        capture.options.selectionSpans = nullptr;
        capture.options.selectionSpanCount = 0;
        ASSERT_TRUE(capture.of(held.source));
        EXPECT_EQ(capture.in().selectionFill, RGBA {});
        EXPECT_FALSE(capture.in().selectionFillOpaque);
        EXPECT_EQ(capture.in().selectionSpans, nullptr);
    }
}

TEST(FrameCaptureTest, AStatusRowAsWideAsTheGridReplacesTheLastRow)
{
    TestTerminal t(4, 10);
    // ESC # 6 makes a line double width. The first and last rows both get it, so the checks can
    // tell the replaced row from one that keeps its attribute. The cursor ends on row 3, counted
    // from 0.
    t.feed("\x1b#6top\x1b[4;1H\x1b#6bot");
    std::vector<Cell> status(10, defaultBlankCell);
    status[0].codePoint = 'S';
    Capture capture;
    capture.options.showCursor = true;
    capture.options.statusRowCells = status.data();
    capture.options.statusRowColumns = 10;
    ASSERT_TRUE(capture.of(t));
    EXPECT_TRUE(capture.in().statusRowPresent);
    EXPECT_EQ(rowText(capture.frame, 3), "S");
    EXPECT_EQ(capture.in().lineAttributes[3], LineAttribute::single);
    EXPECT_EQ(capture.in().lineAttributes[0], LineAttribute::doubleWidth);
    // The cursor stood on the row that the status took over, so it is gone from both the inputs
    // and the frame.
    EXPECT_EQ(capture.in().cursor.row, -1);
    EXPECT_FALSE(capture.frame.cursorPresent());
    EXPECT_EQ(capture.frame.captureMode(), TerminalFrameInputs::CaptureMode::staged);

    // One column short of the grid's 10, so the status row is ignored. The terminal's last row
    // returns with its attribute and cursor, and no staged copy is needed.
    capture.options.statusRowColumns = 9;
    ASSERT_TRUE(capture.of(t));
    EXPECT_FALSE(capture.in().statusRowPresent);
    EXPECT_EQ(rowText(capture.frame, 3), "bot");
    EXPECT_EQ(capture.in().lineAttributes[3], LineAttribute::doubleWidth);
    EXPECT_EQ(capture.in().cursor.row, 3);
    EXPECT_EQ(capture.frame.captureMode(), TerminalFrameInputs::CaptureMode::inPlace);
}

TEST(FrameCaptureTest, TheDefaultPaletteGivesTheDerivedLinkColour)
{
    TestTerminal t(2, 4);
    // These options name no link colour, so one is worked out from the palette and the hovered
    // colour follows it. A colour given in the options goes before the derived one.
    Capture capture;
    ASSERT_TRUE(capture.of(t));
    EXPECT_EQ(capture.in().linkColor, (RGBA {92 / 255.0f, 92 / 255.0f, 1, 1}));
    EXPECT_EQ(capture.in().hoveredLinkColor, capture.in().linkColor);

    capture.options.linkColor = {1, 0, 0, 1};
    ASSERT_TRUE(capture.of(t));
    EXPECT_EQ(capture.in().linkColor, (RGBA {1, 0, 0, 1}));
}

// The metrics-log switch is read once per process, so the case captures in a process of its own.
[[noreturn]] void captureWithMetricsLog()
{
    // Must come before the first capture below, which would otherwise settle the switch as unset.
    setenv("HALCYRUNE_METRICS_LOG", "1", 1);
    TestTerminal t(2, 4);
    Capture capture;
    // An explicit colour does not silence the log, which goes on reporting the derived one.
    capture.options.linkColor = {1, 0, 0, 1};
    const bool captured = capture.of(t) && capture.of(t);
    // _Exit leaves without running destructors or exit handlers. The status carries the verdict to
    // the parent: 0 only if both captures worked and the option's colour held.
    std::_Exit(captured && capture.in().linkColor == RGBA {1, 0, 0, 1} ? 0 : 1);
}

TEST(FrameCaptureDeathTest, MetricsLogReportsTheLinkColourOnEveryCapture)
{
    // This style starts the test binary anew for the child, so an earlier test in this process
    // cannot already have read the switch there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string line
        = "metrics-log link blue=0,0,238 bright=92,92,255 bg=16,16,20 fg=192,192,192 -> 92,92,255\n";
    // The text is matched as a regular expression against the child's error output, and the line
    // holds no operator characters. Its two copies stand for the two captures.
    EXPECT_EXIT(captureWithMetricsLog(), testing::ExitedWithCode(0), line + line);
}

TEST(FrameCaptureTest, SoftFontCopiesReportTheGenerationTheyRetire)
{
    HeldRows held {"ab"};
    VT::SoftFont font;
    font.loaded = 1;
    Capture capture;
    // Each row is one capture: 5 replaces nothing, 6 retires 5, the same 6 again retires nothing,
    // dropping the font retires 6, and a second capture without a font retires nothing.
    const struct {
        int serial; // 0: no font
        std::uint32_t retired;
    } steps[] = {{5, 0}, {6, 5}, {6, 0}, {0, 6}, {0, 0}};
    for (const auto& step : steps) {
        font.serial = step.serial;
        // The glyph bits follow the serial, so a copy left over from a step with another serial
        // would show.
        font.glyphs[0][0] = std::uint16_t(step.serial);
        held.source.softFont = step.serial ? &font : nullptr;
        ASSERT_TRUE(capture.of(held.source));
        EXPECT_EQ(capture.in().retiredSoftFontGeneration, step.retired) << step.serial;
        if (step.serial) {
            ASSERT_NE(capture.in().softFont, nullptr);
            // The frame must hold a copy, since the same font object is rewritten in the next
            // step.
            EXPECT_NE(capture.in().softFont, &font);
            EXPECT_EQ(capture.in().softFont->glyphs[0][0], step.serial);
        } else {
            EXPECT_EQ(capture.in().softFont, nullptr);
        }
    }
}

TEST(FrameCaptureTest, FocusedMatchAgeCountsAcrossTheTickWrap)
{
    HeldRows held {"ab"};
    Capture capture;
    held.source.focusedMatchId = 7;
    // The first capture to see match 7 starts its age at 0. From 0xFFFFFFF0 to 0x10 is 32 ticks in
    // unsigned 32-bit arithmetic, and 32 / 60 is about 0.53. Widening the ticks before subtracting
    // would give a huge negative age.
    capture.options.nowTicks = 0xFFFFFFF0u;
    ASSERT_TRUE(capture.of(held.source));
    EXPECT_EQ(capture.in().focusedMatchAge, 0.0f);
    capture.options.nowTicks = 0x10;
    ASSERT_TRUE(capture.of(held.source));
    EXPECT_FLOAT_EQ(capture.in().focusedMatchAge, 32 / 60.0f);
    // An id of 0 means that no match has focus, which is reported as an age of -1.
    held.source.focusedMatchId = 0;
    ASSERT_TRUE(capture.of(held.source));
    EXPECT_EQ(capture.in().focusedMatchAge, -1.0f);
}

TEST(FrameCaptureTest, DecorationScaleAndUnderlineOverhangAdjustTheMetrics)
{
    HeldRows held {"ab"};
    Capture capture;
    capture.metrics.underlineThickness = 2;
    capture.metrics.strikeThickness = 1;
    capture.metrics.underlinePosition = 3;
    capture.metrics.alternateUnderlinePosition = 4;
    // A scale of 0 leaves the thicknesses alone, as 1 does, while 2 turns 2 and 1 into 4 and 2. An
    // overhang of 1 moves the positions from 3 and 4 to 4 and 5. The last row would fail if a
    // capture wrote its scaled values back into capture.metrics.
    const struct {
        float scale;
        float overhang;
        float underline;
        float strike;
        float position;
        float alternatePosition;
    } cases[] = {{0, 0, 2, 1, 3, 4}, {2, 0, 4, 2, 3, 4}, {1, 1, 2, 1, 4, 5}};
    for (const auto& c : cases) {
        capture.options.decorationScale = c.scale;
        capture.options.underlineOverhang = c.overhang;
        ASSERT_TRUE(capture.of(held.source));
        const CellMetrics& m = capture.in().cellMetrics;
        EXPECT_EQ(m.underlineThickness, c.underline) << c.scale << ' ' << c.overhang;
        EXPECT_EQ(m.strikeThickness, c.strike);
        EXPECT_EQ(m.underlinePosition, c.position);
        EXPECT_EQ(m.alternateUnderlinePosition, c.alternatePosition);
        EXPECT_EQ(m.underlineOverhang, c.overhang);
    }
}

// A 24 × 80 terminal showing "line 0" to "line 23", captured once; a plan for the next capture.
struct RefreshedPane {
    TestTerminal t {24, 80};
    Capture capture;
    std::vector<std::uint8_t> damage = std::vector<std::uint8_t>(24);
    // Once a capture has used this plan, 7 is the frame's last token. Each test fills in the
    // damage and the other fields it needs.
    CapturedRowRefresh plan {.incremental = true, .token = 7, .rows = 24};

    RefreshedPane()
    {
        for (int row = 0; row < 24; ++row)
            t.feed("line " + std::to_string(row) + (row < 23 ? "\r\n" : ""));
        // A borrowed pointer: damage must not be resized afterwards, and a copied pane would still
        // point at the original's flags.
        plan.damage = damage.data();
        // ASSERT_TRUE returns from the function it is in and so cannot be used in a constructor,
        // hence EXPECT_TRUE. Token 3 names this capture as the baseline.
        EXPECT_TRUE(capture.of(t, {.token = 3}));
        EXPECT_FALSE(capture.frame.incrementalCapture());
    }
};

TEST(FrameCaptureTest, RowRefreshRereadsOnlyDamagedRows)
{
    RefreshedPane pane;
    pane.t.feed("\x1b[4;1Hthree\x1b[6;1Hfive");
    pane.damage[3] = 1;
    pane.plan.baseToken = 3;
    ASSERT_TRUE(pane.capture.of(pane.t, pane.plan));
    EXPECT_TRUE(pane.capture.frame.incrementalCapture());
    EXPECT_EQ(rowText(pane.capture.frame, 3), "three3");
    EXPECT_EQ(rowText(pane.capture.frame, 5), "line 5");
    ASSERT_NE(pane.capture.in().damageRows, nullptr);
    EXPECT_EQ(pane.capture.in().damageRows[3], 1);
    EXPECT_EQ(pane.capture.in().damageRows[5], 0);

    // The frame's last token is now 7: a plan made against another baseline reads everything.
    pane.plan.baseToken = 3;
    // The flag of row 5 is still 0, so its new text can only arrive through a full reading. No
    // damage is reported then, as no row was kept.
    ASSERT_TRUE(pane.capture.of(pane.t, pane.plan));
    EXPECT_FALSE(pane.capture.frame.incrementalCapture());
    EXPECT_EQ(rowText(pane.capture.frame, 5), "five 5");
    EXPECT_EQ(pane.capture.in().damageRows, nullptr);
}

TEST(FrameCaptureTest, RowRefreshMovesScrolledRowsBeforeRereadingDamagedOnes)
{
    RefreshedPane pane;
    pane.t.feed("\r\nline 24");
    pane.damage[23] = 1;
    pane.plan.top = 0;
    pane.plan.bottom = 23;
    pane.plan.delta = 1;
    pane.plan.firstLine = 1; // one line went into history
    ASSERT_TRUE(pane.capture.of(pane.t, pane.plan));
    EXPECT_TRUE(pane.capture.frame.incrementalCapture());
    for (int row = 0; row < 24; ++row)
        EXPECT_EQ(rowText(pane.capture.frame, row), "line " + std::to_string(row + 1));
}

TEST(FrameCaptureTest, ClustersAreCopiedAndCutToTheLongestKept)
{
    TestTerminal t(2, 10);
    // An "e" with the three combining marks U+0301 to U+0303 in UTF-8, which share one cell, then
    // a plain "x".
    t.feed("e\xcc\x81\xcc\x82\xcc\x83x");
    Capture capture;
    ASSERT_TRUE(capture.of(t));
    ASSERT_NE(capture.in().clusterResolver, nullptr);
    std::vector<std::uint32_t> codePoints(8);
    // The resolver needs the context stored beside it, and its count includes the base letter: 1 +
    // 3 = 4.
    EXPECT_EQ(capture.in().clusterResolver(capture.in().cells[0], codePoints, capture.in().clusterResolverContext), 4);
    EXPECT_EQ(std::vector<std::uint32_t>(codePoints.begin(), codePoints.begin() + 4),
        (std::vector<std::uint32_t> {'e', 0x301, 0x302, 0x303}));
    // A cell outside the frame has no cluster.
    EXPECT_EQ(capture.in().clusterResolver(defaultBlankCell, codePoints, capture.in().clusterResolverContext), 0);

    HeldRows held {"ab"};
    // Gives cell 1 a cluster to look up. Cell 0 is left without one and so yields 0 below.
    held.cells[1].textRef = 2;
    held.source.clusterCodePoints = [](const Cell&, std::span<std::uint32_t> out, const void*) {
        std::fill(out.begin(), out.end(), 0x41u);
        // Claims 5000 code points whatever the size of the buffer it was given, and the frame
        // keeps 4096 of them.
        return 5000;
    };
    ASSERT_TRUE(capture.of(held.source));
    std::vector<std::uint32_t> all(5000);
    EXPECT_EQ(capture.in().clusterResolver(capture.in().cells[1], all, capture.in().clusterResolverContext), 4096);
    EXPECT_EQ(capture.in().clusterResolver(capture.in().cells[0], all, capture.in().clusterResolverContext), 0);
}

TEST(FrameCaptureTest, LinkRunTextDigest)
{
    // Ignores the row and the context, giving "a" in column 0 and "b" elsewhere.
    const auto codePointOf = [](std::int32_t, std::int32_t column, const void*) -> std::uint32_t {
        return column == 0 ? 'a' : 'b';
    };
    // The exact digests make a change in how the text is hashed fail here, while the last call
    // checks only that the lowest bit is set.
    EXPECT_EQ(linkRunTextDigest(0, 0, 0, 1, 0, -1, 80, codePointOf, nullptr), 0x089c4407b545986bull);
    EXPECT_EQ(linkRunTextDigest(2, 1, 0, 1, 0, -1, 80, codePointOf, nullptr), 0xcbf29ce484222325ull);
    EXPECT_EQ(linkRunTextDigest(0, 2, 5, 3, 0, -1, 10, codePointOf, nullptr) & 1, 1u);
}

// Presentation damage after a first capture under `before`, for a capture under `after`.
struct PresentationCase {
    const char* name;
    // Plain function pointers, so the lambdas given here cannot capture anything.
    void (*before)(TerminalSnapshotOptions&);
    void (*after)(TerminalSnapshotOptions&);
    bool statusRowBefore;
    // How many rows the content moved up between the two states.
    std::int32_t delta;
    std::vector<int> rows; // expected damaged rows; {-1}: the damage comes back as it was
};

// The options store only a pointer to the spans, so these live as long as the program, and the
// lambdas below can name them without a capture.
const SelectionRowSpan spanOnRow2 {.row = 2, .firstColumn = 1, .lastColumn = 4};
const SelectionRowSpan spanOnRow2Longer {.row = 2, .firstColumn = 1, .lastColumn = 5};
const SelectionRowSpan spanOnRow5 {.row = 5, .firstColumn = 0, .lastColumn = 3};
const SelectionRowSpan spansOnRows6And7[] = {{.row = 6, .lastColumn = 1}, {.row = 7, .lastColumn = 1}};

void opaqueSelection(TerminalSnapshotOptions& options, const SelectionRowSpan* spans, int count, RGBA color)
{
    options.themeSelectionColor = color;
    options.selectionSpans = spans;
    options.selectionSpanCount = count;
}

TEST(FrameCaptureTest, PresentationDamageAddsRowsWhoseLookChanged)
{
    const auto none = [](TerminalSnapshotOptions&) {};
    const auto hoverRows1To2 = [](TerminalSnapshotOptions& o) {
        o.hoverActive = true;
        o.hoverFirstRow = 1;
        o.hoverLastRow = 2;
        o.hoverLastColumn = 3;
    };
    // Both the rows of the old look and those of the new are marked. Hover going from rows 1 and 2
    // to row 8 marks all three, but none while link decoration is off. After a scroll by 2 the old
    // span's row 5 has moved to row 3, so row 3 is marked along with rows 5, 6 and 7, which the
    // old and new spans name.
    const PresentationCase cases[] = {
        {"unchanged", none, none, false, 0, {-1}},
        {"decoration toggled", none, [](TerminalSnapshotOptions& o) { o.linkDecoration = 1; }, false, 0,
            {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"hover moved with decoration",
            [](TerminalSnapshotOptions& o) {
                o.linkDecoration = 1;
                o.hoverActive = true;
                o.hoverFirstRow = 1;
                o.hoverLastRow = 2;
            },
            [](TerminalSnapshotOptions& o) {
                o.linkDecoration = 1;
                o.hoverActive = true;
                o.hoverFirstRow = 8;
                o.hoverLastRow = 8;
            },
            false, 0, {1, 2, 8}},
        {"hover moved without decoration", hoverRows1To2, none, false, 0, {-1}},
        {"status row gone", none, none, true, 0, {9}},
        {"span's last column changed",
            [](TerminalSnapshotOptions& o) { opaqueSelection(o, &spanOnRow2, 1, {0, 1, 0, 1}); },
            [](TerminalSnapshotOptions& o) { opaqueSelection(o, &spanOnRow2Longer, 1, {0, 1, 0, 1}); }, false, 0, {2}},
        {"selection unchanged", [](TerminalSnapshotOptions& o) { opaqueSelection(o, &spanOnRow2, 1, {0, 1, 0, 1}); },
            [](TerminalSnapshotOptions& o) { opaqueSelection(o, &spanOnRow2, 1, {0, 1, 0, 1}); }, false, 0, {-1}},
        {"selection gained and lost", [](TerminalSnapshotOptions& o) { opaqueSelection(o, &spanOnRow2, 1, {0, 1, 0, 1}); },
            [](TerminalSnapshotOptions& o) { opaqueSelection(o, &spanOnRow5, 1, {0, 1, 0, 1}); }, false, 0, {2, 5}},
        {"opaque fill recoloured",
            [](TerminalSnapshotOptions& o) { opaqueSelection(o, &spanOnRow2, 1, {0, 1, 0, 1}); },
            [](TerminalSnapshotOptions& o) { opaqueSelection(o, spansOnRows6And7, 2, {1, 0, 0, 1}); }, false, 0,
            {2, 6, 7}},
        {"scrolled by 2", [](TerminalSnapshotOptions& o) { opaqueSelection(o, &spanOnRow5, 1, {0, 1, 0, 1}); },
            [](TerminalSnapshotOptions& o) { opaqueSelection(o, spansOnRows6And7, 2, {0, 1, 0, 1}); }, false, 2,
            {3, 5, 6, 7}},
    };
    HeldRows held {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    // One cell, as wide as the held rows, since a status row of another width would be ignored.
    const std::vector<Cell> status(1, defaultBlankCell);
    for (const PresentationCase& c : cases) {
        Capture capture;
        c.before(capture.options);
        if (c.statusRowBefore) {
            capture.options.statusRowCells = status.data();
            capture.options.statusRowColumns = 1;
        }
        ASSERT_TRUE(capture.of(held.source)) << c.name;
        // These options are not captured, only compared with what the frame kept from the capture
        // above.
        TerminalSnapshotOptions after;
        c.after(after);
        const std::vector<std::uint8_t> damage(10, 0);
        const SelectionFill fill = selectionFillFor(held.source, after);
        const std::uint8_t* extended = capture.frame.damageIncludingPresentation(damage.data(), after, 10,
            TerminalFrameInputs::StatusRowPresence::absent, fill, c.delta);
        // No damage list in means none out, even where the look changed. This call must also leave
        // the list behind extended as it is, for that is read below.
        EXPECT_EQ(capture.frame.damageIncludingPresentation(nullptr, after, 10,
                      TerminalFrameInputs::StatusRowPresence::absent, fill, c.delta),
            nullptr)
            << c.name;
        if (c.rows == std::vector<int> {-1}) {
            // Getting the same pointer back, not just equal flags, shows that no row was added.
            EXPECT_EQ(extended, damage.data()) << c.name;
            continue;
        }
        // The caller's flags are const, so added rows have to be marked in another list.
        ASSERT_NE(extended, damage.data()) << c.name;
        std::vector<int> marked;
        for (int row = 0; row < 10; ++row)
            if (extended[row])
                marked.push_back(row);
        EXPECT_EQ(marked, c.rows) << c.name;
    }
}

TEST(FrameCaptureTest, ACaptureCopiesOnlyDamagedRowsOfHeldRows)
{
    HeldRows held {"aa", "bb", "cc"};
    Capture capture;
    std::vector<std::uint8_t> damage {0, 1, 0};
    capture.options.damageRows = damage.data();
    // With no earlier rows to keep, this capture reads all three despite the flags.
    ASSERT_TRUE(capture.of(held.source));
    // Rows are two cells wide, so cells 0 and 2 begin rows 0 and 1. Only row 1 is flagged: the x
    // goes unseen and the y arrives.
    held.cells[0].codePoint = 'x';
    held.cells[2].codePoint = 'y';
    ASSERT_TRUE(capture.of(held.source));
    EXPECT_EQ(rowText(capture.frame, 0), "aa");
    EXPECT_EQ(rowText(capture.frame, 1), "yb");
    // The inputs point at the frame's own cells, which is how row 0 can keep its old text.
    EXPECT_NE(capture.in().cells, held.cells.data());
    EXPECT_EQ(capture.in().damageRows[1], 1);
}

} // namespace
} // namespace Halcyrune::Rendering

namespace Halcyrune::Rendering {
namespace {

// Captures planned by the retained-frame planner re-read only what changed, yet always equal a capture
// made from scratch.
TEST(FrameCaptureTest, PlannedCapturesMatchFullCaptures)
{
    TestTerminal t(24, 80);
    // Carried from step to step like the planned frame, so that the planner can tell what changed
    // since the last plan.
    RetainedFrameBaseline baseline;
    std::vector<std::uint8_t> damage(24);
    // 24 rows of 3200 bytes make 76800, exactly the limit.
    const RetainedFrameRequest request {
        .rows = 24, .columns = 80, .cacheEnabled = true, .rowBytes = 3200, .limit = 76800, .trust = true};
    Capture planned;
    // The steps cover plain text, a scroll by two, a double-width line, a scroll by three inside
    // rows 5 to 20, an erased line, and a switch to the alternate screen and back. Each builds on
    // the state that the last one left.
    const char* steps[] = {
        "hello",
        "\r\nsecond line\x1b[5;10Hplaced",
        "\x1b[24;1H\r\n\r\nscrolled twice",
        "\x1b#6wide line",
        "\x1b[5;20r\x1b[20;1H\r\n\r\n\r\nin the region\x1b[r",
        "\x1b[3;1H\x1b[2K\x1b[10;5Hx",
        "\x1b[?1049hon the alternate screen",
        "\x1b[?1049lback",
    };
    int incremental = 0;
    for (const char* step : steps) {
        t.feed(step);
        // Has to run after the feed and before the capture, one plan for each capture, or the kept
        // rows would not match what the plan assumes.
        const RetainedFramePlan plan = planRetainedFrame(*t->grid, *t, baseline, request, damage);
        ASSERT_TRUE(planned.of(t, plan.refresh)) << step;
        incremental += planned.frame.incrementalCapture() ? 1 : 0;
        // A new frame has no earlier rows to keep, so it reads the whole screen and serves as the
        // reference.
        Capture full;
        ASSERT_TRUE(full.of(t)) << step;
        for (int row = 0; row < 24; ++row) {
            EXPECT_EQ(rowText(planned.frame, row), rowText(full.frame, row)) << step << " row " << row;
            EXPECT_EQ(planned.in().lineAttributes[row], full.in().lineAttributes[row]) << step << " row " << row;
        }
    }
    // Without this check a planner that asked for a full capture at each step would pass.
    EXPECT_GE(incremental, 3);
}

} // namespace
} // namespace Halcyrune::Rendering

namespace Halcyrune::Rendering {
namespace {

TEST(FrameCaptureTest, ChromeIsDrawnOverACopyAndGoesWithIt)
{
    TestTerminal t(3, 10);
    t.feed("0123456789\r\nabcdefghij");
    CellCanvas canvas;
    canvas.resizeAndBlank(1, 3);
    ASSERT_TRUE(drawText(canvas, 0, 0, "XYZ", defaultPen));
    // The canvas of one row and three cells goes to row 1, column 2, so XYZ covers the c, d and e.
    // The placement only points at the canvas.
    const ChromePlacement placement {&canvas, 1, 2};
    Capture capture;
    ASSERT_TRUE(capture.frame.capture(*t, capture.options, capture.metrics, capture.geometry, {&placement, 1}));
    EXPECT_EQ(capture.frame.captureMode(), TerminalFrameInputs::CaptureMode::staged);
    EXPECT_EQ(rowText(capture.frame, 0), "0123456789");
    EXPECT_EQ(rowText(capture.frame, 1), "abXYZfghij");

    // The terminal's cells were not written to: with no chrome the capture reads in place again
    // and the covered letters are back.
    ASSERT_TRUE(capture.of(t));
    EXPECT_EQ(capture.frame.captureMode(), TerminalFrameInputs::CaptureMode::inPlace);
    EXPECT_EQ(rowText(capture.frame, 1), "abcdefghij");
}

} // namespace
} // namespace Halcyrune::Rendering
