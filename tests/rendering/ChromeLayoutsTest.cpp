/*
 * Checks where the beam palette and the hint toast land on a grid of cells, and what they draw
 * there. The tests pass a state, a style and the grid size to a layout function, then compare the
 * returned position and canvas with expected numbers and pictures. Characters and pens are
 * compared separately: canvasText gives the glyphs, while the helpers here turn the pens into
 * letters. Those letters depend on testStyle, so a layout has to be built with that same style
 * before its pens can be read back.
 */
#include <gtest/gtest.h>

#include "rendering/CanvasText.h"
#include "rendering/ChromeLayouts.h"

#include <string>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Rendering;
using namespace Halcyrune::Testing;
using CommandPalette::BeamRow;
using CommandPalette::BeamState;

namespace {

// The colours all differ, so two pens built from different roles cannot compare equal and penRow
// can name the role from the colours alone.
ChromeStyle testStyle()
{
    ChromeStyle style;
    style.surface = 0x101010;
    style.border = 0x202020;
    style.text = 0x303030;
    style.dimText = 0x404040;
    style.accent = 0x505050;
    style.accentFill = 0x606060;
    style.textOnAccent = 0x707070;
    style.dark = true;
    return style;
}

// One letter per cell for the pen it was drawn with: b border, t text, d dim, a accent, s selected,
// S selected accent, ? anything else. The continuation halves of wide characters are left out, as in
// canvasRowText.
std::string penRow(const CellCanvas& canvas, int row)
{
    const ChromeStyle style = testStyle();
    const std::pair<char, Pen> pens[] = {
        {'b', directPen(style.border, style.surface)},
        {'t', directPen(style.text, style.surface)},
        {'d', directPen(style.dimText, style.surface)},
        {'a', directPen(style.accent, style.surface)},
        {'s', directPen(style.textOnAccent, style.accentFill)},
        {'S', directPen(style.accent, style.accentFill)},
    };
    std::string letters;
    for (int column = 0; column < canvas.columns; ++column) {
        const Cell& cell = *canvas.at(row, column);
        // A wide character yields one letter for its two cells, so a letter's index falls behind
        // its column after wide text.
        if (cell.pen.flags.contains(VT::Attribute::multicellContinuation))
            continue;
        Pen pen = cell.pen;
        // The candidate pens carry no flags, so the lead mark has to go first, or the first half
        // of a wide character would come out as '?'.
        pen.flags.remove(VT::Attribute::multicellLead);
        char letter = '?';
        for (const auto& [name, candidate] : pens)
            if (samePens(pen, candidate))
                letter = name;
        letters += letter;
    }
    return letters;
}

std::string penText(const CellCanvas& canvas)
{
    std::string text;
    for (int row = 0; row < canvas.rows; ++row)
        text += penRow(canvas, row) + "\n";
    return text;
}

// The rows have no detail and no matched positions and are not current; selection and scrolling
// keep BeamState's defaults. A non-empty message adds the footer row.
BeamState openBeam(int items, std::string message = {})
{
    BeamState state;
    state.open = true;
    for (int i = 0; i < items; ++i)
        state.rows.push_back({"item " + std::to_string(i), {}, {}, false});
    state.message = std::move(message);
    return state;
}

// A layout that does not fit is reported as a canvas of size zero rather than as an error, and its
// placement must count as nothing drawn.
void expectEmpty(const ChromeLayout& layout)
{
    EXPECT_EQ(layout.canvas.rows, 0);
    EXPECT_EQ(layout.canvas.columns, 0);
    EXPECT_TRUE(layout.canvas.cells.empty());
    EXPECT_EQ(layout.listRows, 0);
    const ChromePlacement placement[] = {placementOf(layout)};
    EXPECT_FALSE(hasDrawnChrome(placement));
}

} // namespace

TEST(ChromeLayouts, BeamSizeAndPlacement)
{
    struct Case {
        const char* name;
        int rows;
        int columns;
        int items;
        bool footer;
        int canvasRows; // 0: no palette
        int canvasColumns;
        int row;
        int column;
    };
    // The width is the grid's columns less 4, capped at 64, and centred: 28 gives 24 at column 2,
    // 200 gives 64 at (200 - 64) / 2 = 68. The list gets the smallest of the item count, half the
    // grid's rows and the rows left beside the chrome: for 10 rows and 20 items that is 5, so the
    // canvas has 5 + 4 = 9 rows. An empty list still shows the palette if there are no items, but
    // not if there is no room for a row.
    const Case cases[] = {
        {"27 columns are too few", 24, 27, 3, false, 0, 0, 0, 0},
        {"28 columns", 24, 28, 3, false, 7, 24, 4, 2},
        {"200 columns", 24, 200, 3, false, 7, 64, 4, 68},
        {"half the rows at most", 10, 80, 20, false, 9, 64, 1, 8},
        {"no items", 24, 80, 0, false, 4, 64, 4, 8},
        {"no items with a footer", 24, 80, 0, true, 5, 64, 4, 8},
        {"the rows left under the chrome", 5, 80, 3, false, 5, 64, 0, 8},
        {"no room under the chrome", 4, 80, 3, false, 0, 0, 0, 0},
        {"no room under the chrome and footer", 5, 80, 3, true, 0, 0, 0, 0},
        {"no rows", 0, 80, 3, false, 0, 0, 0, 0},
        {"no columns", 24, 0, 3, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChromeLayout layout
            = layoutBeam(openBeam(c.items, c.footer ? "footer" : ""), testStyle(), c.rows, c.columns);
        if (c.canvasRows == 0) {
            expectEmpty(layout);
            continue;
        }
        EXPECT_EQ(layout.canvas.rows, c.canvasRows);
        EXPECT_EQ(layout.canvas.columns, c.canvasColumns);
        EXPECT_EQ(layout.row, c.row);
        EXPECT_EQ(layout.column, c.column);
        // The chrome takes 4 rows: two borders, the query and the divider. A footer makes it 5.
        EXPECT_EQ(layout.listRows, c.canvasRows - (c.footer ? 5 : 4));
        const ChromePlacement placement = placementOf(layout);
        // The placement points at the layout's own canvas instead of holding a copy, so the layout
        // has to outlive it.
        EXPECT_EQ(placement.canvas, &layout.canvas);
        EXPECT_EQ(placement.row, c.row);
        EXPECT_EQ(placement.column, c.column);
    }

    // The grid has ample room and there are items to show, so the closed flag alone must suppress
    // the canvas.
    BeamState closed = openBeam(3);
    closed.open = false;
    expectEmpty(layoutBeam(closed, testStyle(), 24, 80));
}

TEST(ChromeLayouts, BeamPicture)
{
    BeamState state;
    state.open = true;
    state.drillTitle = "Theme";
    state.query = "no";
    state.rows = {
        {.label = "Noir", .detail = "dark", .matched = {0, 1}, .current = true},
        {.label = "Noir Clair", .detail = "light", .matched = {0, 1}},
        {.label = "Dracula"},
        {.label = "not shown"},
    };
    // The selection is an index into rows and is separate from the current mark: the tick stays on
    // Noir while Noir Clair is highlighted.
    state.selected = 1;
    state.message = "3 of 35";

    // Half of 8 rows would allow 4 items, but 8 less the 5 chrome rows leaves 3, so the fourth
    // item drops out and the canvas fills the grid from row 0.
    const ChromeLayout layout = layoutBeam(state, testStyle(), 8, 28);
    EXPECT_EQ(layout.listRows, 3);
    EXPECT_EQ(layout.row, 0);
    EXPECT_EQ(layout.column, 2);
    EXPECT_EQ(canvasText(layout.canvas),
        "╭──────────────────────╮\n"
        "│ Theme › no           │\n"
        "├──────────────────────┤\n"
        "│ ✓ Noir          dark │\n"
        "│   Noir Clair   light │\n"
        "│   Dracula            │\n"
        "│ 3 of 35              │\n"
        "╰──────────────────────╯\n");
    // In the query row the accent covers the title and, after the query, the one cell of the
    // caret. The selected row uses its own pens from border to border, so its detail is not dim
    // there, while the matched letters keep an accent on the fill.
    EXPECT_EQ(penText(layout.canvas),
        "bbbbbbbbbbbbbbbbbbbbbbbb\n"
        "btaaaaadddttattttttttttb\n"
        "bbbbbbbbbbbbbbbbbbbbbbbb\n"
        "btataattttttttttttddddtb\n"
        "bsssSSsssssssssssssssssb\n"
        "bttttttttttttttttttttttb\n"
        "btdddddddttttttttttttttb\n"
        "bbbbbbbbbbbbbbbbbbbbbbbb\n");
}

// Every string here has more bytes than cells, so a column worked out from byte lengths would show
// up as a shift. The title is 6 bytes but 4 cells, which puts the separator at columns 6 to 8 and
// the query at 9.
TEST(ChromeLayouts, BeamPlacesTextByCells)
{
    BeamState state = openBeam(0);
    state.drillTitle = "日本";
    state.query = "éé";
    state.rows = {{"日本語", "詳細", {1, 2}, false}};
    const ChromeLayout layout = layoutBeam(state, testStyle(), 24, 80);
    const CellCanvas& canvas = layout.canvas;
    // The checks below read fixed columns up to 63, so a narrower canvas has to stop the test
    // here.
    ASSERT_EQ(canvas.columns, 64);

    EXPECT_EQ(canvas.at(1, 2)->codePoint, 0x65E5u);
    EXPECT_EQ(canvas.at(1, 4)->codePoint, 0x672Cu);
    EXPECT_EQ(canvas.at(1, 6)->codePoint, std::uint32_t(' ')) << "no gap after the wide title";
    EXPECT_EQ(canvas.at(1, 7)->codePoint, 0x203Au);
    EXPECT_EQ(canvas.at(1, 8)->codePoint, std::uint32_t(' '));
    EXPECT_EQ(canvas.at(1, 9)->codePoint, 0xE9u) << "the query right after the separator";
    EXPECT_EQ(canvas.at(1, 10)->codePoint, 0xE9u);
    // The caret is letter 9 but column 11, because the title's two continuation halves have no
    // letter. It is a pen on an empty cell, hence code point 0 below.
    EXPECT_EQ(penRow(canvas, 1).substr(0, 13), "btaadddttattt") << "the caret right after the query";
    EXPECT_EQ(canvas.at(1, 11)->codePoint, 0u);

    // Row 3: indent 4 after a drill title; the matched second and third characters take the accent in
    // both their cells; the detail ends at the box's inner edge.
    EXPECT_EQ(canvasRowText(canvas, 3).substr(0, 16), "│   日本語 ");
    EXPECT_EQ(penRow(canvas, 3).substr(0, 8), "bttttaat");
    EXPECT_TRUE(canvas.at(3, 6)->pen.flags.contains(VT::Attribute::multicellLead));
    EXPECT_TRUE(canvas.at(3, 7)->pen.flags.contains(VT::Attribute::multicellContinuation));
    // Read from the cell itself, since penRow skips this half and could not show a wrong colour in
    // it.
    EXPECT_EQ(canvas.at(3, 7)->pen.foregroundRGB, (RGB {0x50, 0x50, 0x50}));
    // The detail is 4 cells wide and ends before the padding at column 62, so it starts at 62 - 4
    // = 58.
    EXPECT_EQ(canvas.at(3, 58)->codePoint, 0x8A73u);
    EXPECT_EQ(canvas.at(3, 60)->codePoint, 0x7D30u);
    EXPECT_EQ(canvas.at(3, 62)->codePoint, 0u);
    EXPECT_EQ(canvas.at(3, 63)->codePoint, 0x2502u);
}

TEST(ChromeLayouts, BeamLimitsAndScrolling)
{
    // 28 columns: a 24-column canvas, inner 22, labels from column 2 with 20 bytes of room, details of
    // at most 10 bytes.
    BeamState state = openBeam(0);
    state.query = std::string(30, 'q');
    // Matched positions 20 and -1 lie outside the 20 characters drawn and must be ignored. In the
    // second row the detail is cut to 10 bytes and would start at column 12, which the label's 11
    // cells from column 2 still cover, so the detail is dropped. "short" ends well before that
    // column and keeps its detail.
    state.rows = {
        {"abcdefghijklmnopqrstuvwxyz", {}, {0, 19, 20, -1}, false},
        {std::string(9, 'x') + "éé", "0123456789ab", {}, false},
        {"short", "0123456789", {}, false},
        {"aéééééééééééé", {}, {}, false},
    };
    state.message = std::string(25, 'm');
    // Past the last item on purpose: no row may take the selected pens, as the plain letters of
    // the first item confirm.
    state.selected = 7;

    ChromeLayout layout = layoutBeam(state, testStyle(), 40, 28);
    ASSERT_EQ(layout.listRows, 4);
    const CellCanvas& canvas = layout.canvas;
    EXPECT_EQ(canvasRowText(canvas, 1), "│ qqqqqqqqqqqqqqqqqqqq │") << "20 bytes of query, then the caret";
    EXPECT_EQ(penRow(canvas, 1), "btttttttttttttttttttttab");
    EXPECT_EQ(canvasRowText(canvas, 3), "│ abcdefghijklmnopqrst │");
    EXPECT_EQ(penRow(canvas, 3), "btattttttttttttttttttatb") << "positions past the room are not drawn";
    EXPECT_EQ(canvasRowText(canvas, 4), "│ xxxxxxxxxéé          │") << "the detail would run into the label";
    EXPECT_EQ(canvasRowText(canvas, 5), "│ short     0123456789 │");
    EXPECT_EQ(canvasRowText(canvas, 6), "│ aééééééééé           │") << "cut at 19 bytes, not inside a character";
    EXPECT_EQ(canvasRowText(canvas, 7), "│ mmmmmmmmmmmmmmmmmmmm │");

    // The first row shown is clamped to the items; fewer rows than room leave blank rows.
    struct Case {
        int scrollTop;
        const char* firstShown;
        const char* lastShown;
    };
    // With four items, 99 becomes 3 and leaves three blank rows, and -5 becomes 0. List rows
    // occupy canvas rows 3 to 6, so those two show the first and last slot.
    const Case cases[] = {{2, "│ short     0123456789 │", "│                      │"},
        {99, "│ aééééééééé           │", "│                      │"},
        {-5, "│ abcdefghijklmnopqrst │", "│ aééééééééé           │"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scrollTop);
        state.scrollTop = c.scrollTop;
        layout = layoutBeam(state, testStyle(), 40, 28);
        EXPECT_EQ(canvasRowText(layout.canvas, 3), c.firstShown);
        EXPECT_EQ(canvasRowText(layout.canvas, 6), c.lastShown);
    }
}

TEST(ChromeLayouts, HintToast)
{
    struct Case {
        const char* name;
        std::string text;
        int rows;
        int columns;
        int canvasColumns; // 0: no toast
        int row;
        int column;
    };
    // The toast is the text's cells plus 4 wide and 3 high, one cell in from the right and bottom
    // edges: "abc" gives 7, at column 80 - 7 - 1 = 72 and row 24 - 3 - 1 = 20. Where that cell of
    // margin does not fit, the position stops at 0, as with 7 columns or 3 rows. A combining mark
    // adds no cell.
    const Case cases[] = {
        {"ascii", "abc", 24, 80, 7, 20, 72},
        {"wide", "日本", 24, 80, 8, 20, 71},
        {"combining", "e\u0301", 24, 80, 5, 20, 74},
        {"undecodable bytes count one each", "\xe3\x81", 24, 80, 6, 20, 73},
        {"exactly as wide as the grid", "abc", 24, 7, 7, 20, 0},
        {"three rows", "abc", 3, 80, 7, 0, 72},
        {"wider than the grid less 4", "abcd", 24, 7, 0, 0, 0},
        {"two rows", "abc", 2, 80, 0, 0, 0},
        {"empty text", "", 24, 80, 0, 0, 0},
        {"no columns", "abc", 24, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChromeLayout layout = layoutHintToast(c.text, testStyle(), c.rows, c.columns);
        if (c.canvasColumns == 0) {
            expectEmpty(layout);
            continue;
        }
        EXPECT_EQ(layout.canvas.rows, 3);
        EXPECT_EQ(layout.canvas.columns, c.canvasColumns);
        EXPECT_EQ(layout.row, c.row);
        EXPECT_EQ(layout.column, c.column);
    }

    // The middle row has 8 cells but 6 pen letters, one for each wide character.
    const ChromeLayout layout = layoutHintToast("日本", testStyle(), 24, 80);
    EXPECT_EQ(canvasText(layout.canvas), "╭──────╮\n│ 日本 │\n╰──────╯\n");
    EXPECT_EQ(penText(layout.canvas), "bbbbbbbb\nbttttb\nbbbbbbbb\n");
}
