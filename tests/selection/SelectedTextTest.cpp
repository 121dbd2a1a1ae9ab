/*
 * Checks what a selection copies, from the columns taken on one row up to plain text, styled runs
 * and reversed lines. The tests fill a SelectionGrid, describe the selection with span and
 * letters, and compare the result of rowSpan, copy or styled with a table. The grid serves its
 * cells through callbacks, and several tests call the selection functions directly to pass null
 * callbacks, null bounds or zero columns. Styled output carries two parallel forms, UTF-8 text and
 * code points, and the run offsets count in the code points.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "selection/SelectedText.h"
#include "selection/SelectionGrid.h"
#include "text/UTF8.h"

using namespace Halcyrune;
using namespace Halcyrune::Selection;
using Testing::CellStyle;
using Testing::SelectionGrid;

namespace {

// The region flag matters for an empty start row: without it that row has no span, with it the row
// is taken whole.
SelectionBounds span(int startRow, int startColumn, int endRow, int endColumn, bool explicitRegion = false)
{
    SelectionBounds bounds {startRow, startColumn, endRow, endColumn};
    bounds.explicitRegion = explicitRegion;
    return bounds;
}

// Adds offsets into the code points of the start and end cells. The start letter is the first one
// kept and the end letter the first one left out, so 1 and 4 on "hello" copy "ell". An end letter
// of 0 leaves the end cell whole, and a start letter of 1 on a plain cell skips its character.
SelectionBounds letters(SelectionBounds bounds, int startLetter, int endLetter)
{
    bounds.startLetter = startLetter;
    bounds.endLetter = endLetter;
    return bounds;
}

// Gives a missing span a printable form, so that the table can hold "none" beside column ranges.
std::string spanText(const std::optional<ColumnSpan>& columns)
{
    return columns ? std::to_string(columns->first) + ".." + std::to_string(columns->last) : "none";
}

constexpr RGB red {205, 0, 0};
constexpr RGB blue {0, 0, 238};

} // namespace

TEST(SelectionRowSpan, ColumnsOfStartEndAndMiddleRows)
{
    // Row 1 holds text in columns 0-9; row 0 is empty; row 2 ends with a wide character in 8-9.
    SelectionGrid grid(4, 40);
    grid.write(1, 0, U"0123456789");
    grid.write(2, 0, U"abcdefgh");
    grid.writeWide(2, 8, U'\u4e2d');

    struct Case {
        const char* name;
        SelectionMode mode;
        SelectionBounds bounds;
        int row;
        const char* expected;
        bool withFlags = true;
    };
    // The text of row 1 ends in column 9. In character mode an end up to 5 columns past it stops
    // at the text (14 - 9 = 5 gives 0..9), while 6 or more takes the row (15 - 9 = 6 gives 0..39).
    // A start follows the same limit: column 14 gives the blank columns 10..39, column 15 no span.
    // Word mode has no such limit in these cases, and a rectangle keeps its own columns even on an
    // empty row.
    const Case cases[] = {
        {"end 3 past the text stops at it", SelectionMode::character, span(0, 0, 1, 12), 1, "0..9"},
        {"end 5 past the text stops at it", SelectionMode::character, span(0, 0, 1, 14), 1, "0..9"},
        {"end 6 past takes the row", SelectionMode::character, span(0, 0, 1, 15), 1, "0..39"},
        {"end 8 past takes the row", SelectionMode::character, span(0, 0, 1, 17), 1, "0..39"},
        {"word end 3 past takes the row", SelectionMode::word, span(0, 0, 1, 12), 1, "0..39"},
        {"word end 8 past takes the row", SelectionMode::word, span(0, 0, 1, 17), 1, "0..39"},
        {"end inside the text", SelectionMode::character, span(0, 0, 1, 4), 1, "0..4"},
        {"start 2 past the text copies nothing", SelectionMode::character, span(1, 11, 2, 3), 1, "10..39"},
        {"start 5 past the text", SelectionMode::character, span(1, 14, 2, 3), 1, "10..39"},
        {"start 6 past the text has no span", SelectionMode::character, span(1, 15, 2, 3), 1, "none"},
        {"start 11 past the text has no span", SelectionMode::character, span(1, 20, 2, 3), 1, "none"},
        {"word start far past the text", SelectionMode::word, span(1, 20, 2, 3), 1, "10..39"},
        {"empty start row has no span", SelectionMode::character, span(0, 5, 1, 3), 0, "none"},
        {"empty start row of a region", SelectionMode::character, span(0, 5, 1, 3, true), 0, "0..39"},
        {"empty single row", SelectionMode::character, span(0, 5, 0, 8), 0, "0..39"},
        {"both ends past the text of one row", SelectionMode::character, span(1, 12, 1, 14), 1, "none"},
        {"a middle row is whole", SelectionMode::character, span(0, 30, 2, 1), 1, "0..39"},
        {"rectangle columns on every row", SelectionMode::rectangular, span(0, 3, 2, 30), 1, "3..30"},
        {"rectangle on an empty row", SelectionMode::rectangular, span(0, 3, 2, 30), 0, "3..30"},
        {"line end row", SelectionMode::line, span(0, 0, 2, 39), 2, "0..39"},
        {"row above the bounds", SelectionMode::character, span(1, 0, 2, 5), 0, "none"},
        {"row below the bounds", SelectionMode::character, span(0, 0, 1, 5), 2, "none"},
        {"a continuation cell is text", SelectionMode::character, span(0, 0, 2, 14), 2, "0..9"},
        {"without flags the text ends at the lead", SelectionMode::character, span(0, 0, 2, 14), 2, "0..39", false},
    };
    for (const Case& c : cases) {
        // The flags tell that column 9 of row 2 is the second half of a wide character. With them
        // the text ends at 9 and an end at 14 is 5 past it, giving 0..9. Without them it ends at
        // the lead in 8, so 14 is 6 past and the whole row is taken.
        const FlagsCallback flags = c.withFlags ? SelectionGrid::flagsAt : nullptr;
        EXPECT_EQ(spanText(rowSpan(&c.bounds, c.mode, c.row, grid.columns, SelectionGrid::cellAt, grid.context(), flags,
                      grid.context())),
            c.expected)
            << c.name;
    }
    const SelectionBounds whole = span(0, 0, 3, 39);
    // Null bounds and a width of zero both give no span, here without a cell callback to read
    // from.
    EXPECT_FALSE(rowSpan(nullptr, SelectionMode::character, 0, 40, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(rowSpan(&whole, SelectionMode::character, 0, 0, nullptr, nullptr, nullptr, nullptr));
}

TEST(SelectionRowSpan, EndsPastTheTextCopyTheSameText)
{
    SelectionGrid grid(2, 40);
    grid.write(0, 0, U"first");
    grid.write(1, 0, U"0123456789");
    // Ends 12 and 17 lie on either side of the limit for character mode, so the spans differ (0..9
    // and 0..39). The copies are still equal, because blanks after the text of an unwrapped row
    // are dropped.
    for (const int end : {12, 17})
        for (const SelectionMode mode : {SelectionMode::character, SelectionMode::word})
            EXPECT_EQ(grid.copy(span(0, 0, 1, end), mode), "first\n0123456789") << end;
}

TEST(SelectionCopy, PlainText)
{
    struct Case {
        const char* name;
        int rows, columns;
        std::function<void(SelectionGrid&)> fill;
        SelectionBounds bounds;
        SelectionMode mode;
        std::string expected;
    };
    // The wrap flag on row 0 says that its text continues on row 1, so a copy in character mode
    // puts no newline between them.
    auto wrappedPair = [](SelectionGrid& grid) {
        grid.write(0, 0, U"ab");
        grid.setWrapped(0);
        grid.write(1, 0, U"cd");
    };
    auto twoRows = [](SelectionGrid& grid) {
        grid.write(0, 0, U"ab");
        grid.write(1, 0, U"cd");
    };
    // A rectangle puts a newline between rows even where they wrap, hence "ab\ncd" from the same
    // cells that give "abcd" in character mode. A start past the text of row 0 copies nothing from
    // that row but keeps its newline, hence "\ncd". Letter offsets have no effect in word mode,
    // nor on a cell whose text is marked as already cut.
    const Case cases[] = {
        {"wrapped rows join", 2, 2, wrappedPair, span(0, 0, 1, 1), SelectionMode::character, "abcd"},
        {"a rectangle ends every row", 2, 2, wrappedPair, span(0, 0, 1, 1), SelectionMode::rectangular, "ab\ncd"},
        {"unwrapped rows", 2, 6, twoRows, span(0, 0, 1, 5), SelectionMode::character, "ab\ncd"},
        {"line mode", 2, 6, twoRows, span(0, 0, 1, 5), SelectionMode::line, "ab\ncd"},
        {"start past the first row's text", 2, 20, twoRows, span(0, 5, 1, 1), SelectionMode::character, "\ncd"},
        {"start far past the first row's text", 2, 20, twoRows, span(0, 15, 1, 1), SelectionMode::character, "\ncd"},
        {"empty first row", 2, 10, [](SelectionGrid& grid) { grid.write(1, 0, U"cd"); }, span(0, 3, 1, 1),
            SelectionMode::character, "\ncd"},
        {"empty first row of a region", 2, 10, [](SelectionGrid& grid) { grid.write(1, 0, U"cd"); },
            span(0, 3, 1, 1, true), SelectionMode::character, "\ncd"},
        {"trailing spaces and a row of spaces", 3, 6,
            [](SelectionGrid& grid) {
                grid.write(0, 0, U"ab   ");
                // Written spaces at the end of a row are dropped like cells never written, so this
                // row leaves just its newline.
                grid.write(1, 0, U"      ");
                grid.write(2, 0, U"cd");
            },
            span(0, 0, 2, 5), SelectionMode::character, "ab\n\ncd"},
        {"empty rows in the middle", 4, 6,
            [](SelectionGrid& grid) {
                grid.write(0, 0, U"ab");
                // Rows 1 and 2 stay empty and still count as lines, which gives three newlines
                // between "ab" and "cd".
                grid.write(3, 0, U"cd");
            },
            span(0, 0, 3, 5), SelectionMode::character, "ab\n\n\ncd"},
        {"never-written cell inside the text", 1, 10, [](SelectionGrid& grid) { grid.write(0, 0, U"a b"); },
            span(0, 0, 0, 9), SelectionMode::character, "a b"},
        {"never-written cell inside", 1, 10,
            [](SelectionGrid& grid) {
                grid.write(0, 0, U"a");
                // Column 1 is skipped on purpose: a gap before later text is copied as a space.
                grid.write(0, 2, U"b");
            },
            span(0, 0, 0, 9), SelectionMode::character, "a b"},
        {"line separator among a run's letters", 1, 10,
            [](SelectionGrid& grid) {
                grid.write(0, 0, U"a");
                // One cell can hold several code points. The line separator U+2028 among them
                // comes out as a newline, so the row copies as "ax\nyb".
                grid.setLetters(0, 1, U"x\u2028y");
                grid.write(0, 2, U"b");
            },
            span(0, 0, 0, 9), SelectionMode::character, "ax\nyb"},
        {"surrogates and values past U+10FFFF are dropped", 1, 10,
            [](SelectionGrid& grid) {
                // The literal is split because "b" is a hexadecimal digit: written in one piece,
                // the escape \xDFFF would swallow it. Joining the two pieces happens after the
                // escapes are read, so the cells hold a, three values that UTF-8 cannot carry, and
                // b.
                grid.write(0, 0,
                    U"a\xD800\x110000\xDFFF"
                    "b");
            },
            span(0, 0, 0, 9), SelectionMode::character, "ab"},
        {"clusters and wide characters once", 1, 10,
            [](SelectionGrid& grid) {
                grid.setCluster(0, 0, grid.addCluster(U"e\u0301"));
                // The wide character fills columns 1 and 2, so the next text starts in column 3.
                // Its second half must not add a space or a second copy.
                grid.writeWide(0, 1, U'\u4e2d');
                grid.write(0, 3, U"\u00e9!");
            },
            span(0, 0, 0, 9), SelectionMode::character, "e\u0301\u4e2d\u00e9!"},
        {"a wide character at the row end", 1, 4, [](SelectionGrid& grid) { grid.writeWide(0, 2, U'\u4e2d'); },
            span(0, 0, 0, 3), SelectionMode::character, "  \u4e2d"},
        {"a shorter stored row", 1, 10,
            [](SelectionGrid& grid) {
                grid.write(0, 0, U"abcdef");
                // The stored row now ends after three cells, so d, e and f are no longer copied
                // although they were written and lie within the bounds.
                grid.setExtent(0, 3);
            },
            span(0, 0, 0, 9), SelectionMode::character, "abc"},
        {"a rectangle", 3, 10,
            [](SelectionGrid& grid) {
                grid.write(0, 0, U"abcdef");
                grid.write(1, 0, U"ghijkl");
                // Columns 1 to 3 of this row hold "n" and two blanks; the blanks are dropped at
                // the end of the row in a rectangle too.
                grid.write(2, 0, U"mn");
            },
            span(0, 1, 2, 3), SelectionMode::rectangular, "bcd\nhij\nn"},
        {"start and end letters inside one cell's run", 1, 10,
            [](SelectionGrid& grid) { grid.setLetters(0, 2, U"hello"); }, letters(span(0, 2, 0, 2), 1, 4),
            SelectionMode::character, "ell"},
        {"letters only apply to character selections", 1, 10,
            [](SelectionGrid& grid) { grid.setLetters(0, 2, U"hello"); }, letters(span(0, 2, 0, 2), 1, 4),
            SelectionMode::word, "hello"},
        {"text already cut keeps its letters", 1, 10,
            [](SelectionGrid& grid) { grid.setLetters(0, 2, U"hello", true); }, letters(span(0, 2, 0, 2), 1, 4),
            SelectionMode::character, "hello"},
        {"a start letter past the run", 1, 10,
            [](SelectionGrid& grid) {
                // Start letter 5 lies past the two letters here, so this cell adds nothing and the
                // copy begins with the next one.
                grid.setLetters(0, 0, U"xy");
                grid.write(0, 1, U"b");
            },
            letters(span(0, 0, 0, 1), 5, 0), SelectionMode::character, "b"},
        {"an end letter past the run takes it whole", 1, 10,
            [](SelectionGrid& grid) {
                grid.write(0, 0, U"a");
                // End letter 5 is more than the three letters of the run, so the cut falls away
                // and the run is copied whole.
                grid.setLetters(0, 1, U"xyz");
            },
            letters(span(0, 0, 0, 1), 0, 5), SelectionMode::character, "axyz"},
        {"spaces of a run count as text on a wrapped row", 2, 6,
            [](SelectionGrid& grid) {
                grid.write(0, 0, U"ab");
                // On a wrapped row, spaces in such a run count as text and keep what lies before
                // them. The never-written column 2 gives one space and the run two, so three
                // spaces stand before "cd"; columns 4 and 5 add nothing.
                grid.setLetters(0, 3, U"  ");
                grid.setWrapped(0);
                grid.write(1, 0, U"cd");
            },
            span(0, 0, 1, 5), SelectionMode::character, "ab   cd"},
        {"spaces of a run are blank on an unwrapped row", 2, 6,
            [](SelectionGrid& grid) {
                grid.write(0, 0, U"ab");
                // The same cells without the wrap flag: the run is now trailing blank and is
                // dropped with the rest.
                grid.setLetters(0, 3, U"  ");
                grid.write(1, 0, U"cd");
            },
            span(0, 0, 1, 5), SelectionMode::character, "ab\ncd"},
        {"start and end letters of plain cells", 1, 10, [](SelectionGrid& grid) { grid.write(0, 0, U"abcd"); },
            letters(span(0, 0, 0, 3), 1, 1), SelectionMode::character, "bcd"},
        {"a start letter of a plain cell inside a row", 2, 10, twoRows, letters(span(0, 1, 1, 1), 1, 0),
            SelectionMode::character, "\ncd"},
        {"plain cells around clusters, letters and wide characters", 1, 12,
            [](SelectionGrid& grid) {
                grid.write(0, 0, U"ab");
                grid.setCluster(0, 2, grid.addCluster(U"e\u0301"));
                grid.write(0, 3, U"c");
                grid.setLetters(0, 4, U"xy");
                grid.writeWide(0, 5, U'\u4e2d');
                grid.write(0, 8, U"d\u00e9");
            },
            span(0, 0, 0, 11), SelectionMode::character, "abe\u0301cxy\u4e2d d\u00e9"},
        {"a long run of clusters between plain cells", 1, 60,
            [](SelectionGrid& grid) {
                grid.write(0, 0, U"ab");
                const int cluster = grid.addCluster(U"e\u0301");
                // Columns 2 to 51 make fifty cells that share one cluster, matching the fifty
                // repeats in the expected text; the plain text resumes in column 52.
                for (int column = 2; column < 52; ++column)
                    grid.setCluster(0, column, cluster);
                grid.write(0, 52, U"xyz");
            },
            span(0, 0, 0, 59), SelectionMode::character,
            [] {
                std::string text = "ab";
                for (int i = 0; i < 50; ++i)
                    text += "e\u0301";
                return text + "xyz";
            }()},
        {"end row before the start row", 2, 6, twoRows, span(1, 0, 0, 5), SelectionMode::character, ""},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh grid, so cells, clusters and wrap flags of one case cannot reach
        // the next.
        SelectionGrid grid(c.rows, c.columns);
        c.fill(grid);
        // Reading plain cells a row slice at a time copies what reading them one by one does.
        EXPECT_EQ(grid.copy(c.bounds, c.mode), c.expected) << c.name;
        EXPECT_EQ(grid.copyCellByCell(c.bounds, c.mode), c.expected) << c.name << ", cell by cell";
    }
}

TEST(SelectionCopy, AppendsAndRefusesEmptyInput)
{
    SelectionGrid grid(1, 10);
    grid.write(0, 0, U"ab");
    const SelectionBounds bounds = span(0, 0, 0, 9);
    // The text already in the string shows that copying appends. The two calls that follow the
    // first, with null bounds and with zero columns, must leave the string as it is.
    std::string out = "kept:";
    appendSelectionText(out, &bounds, SelectionMode::character, 10, SelectionGrid::cellAt, grid.context(),
        SelectionGrid::textCellAt, grid.context(), SoftWrapNewline::off, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(out, "kept:ab");
    appendSelectionText(out, nullptr, SelectionMode::character, 10, SelectionGrid::cellAt, grid.context(),
        SelectionGrid::textCellAt, grid.context(), SoftWrapNewline::off, nullptr, nullptr, nullptr, nullptr);
    appendSelectionText(out, &bounds, SelectionMode::character, 0, SelectionGrid::cellAt, grid.context(),
        SelectionGrid::textCellAt, grid.context(), SoftWrapNewline::off, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(out, "kept:ab");
}

TEST(SelectionCopy, LongSelectionsCrossTheStagingArea)
{
    // Characters of every UTF-8 length, and plain ASCII, land across the 512-byte flushes; rows are
    // longer than one slice of the row read.
    for (const std::u32string pattern : {U"a\u00e9\u4e2d\U0001F600", U"abc"}) {
        // The first pattern takes 1 + 2 + 3 + 4 = 10 bytes for four characters, so a row of 301
        // comes to at least 751 bytes and passes the 512-byte mark by itself. The ASCII rows have
        // 301 bytes each and pass it during the second row.
        SelectionGrid grid(5, 301);
        std::string expected;
        for (int row = 0; row < grid.rows; ++row) {
            std::u32string text;
            // Adding the row number shifts the pattern by one character per row, so characters of
            // different lengths meet the flush points.
            for (int column = 0; column < grid.columns; ++column)
                text += pattern[(row + column) % pattern.size()];
            grid.write(row, 0, text);
            for (const char32_t c : text)
                Unicode::appendUTF8(expected, c);
            // Newlines stand between rows, not after the last one.
            if (row + 1 < grid.rows)
                expected += '\n';
        }
        EXPECT_EQ(grid.copy(span(0, 0, 4, 300), SelectionMode::character), expected);
        EXPECT_EQ(grid.copyCellByCell(span(0, 0, 4, 300), SelectionMode::character), expected);
    }
}

TEST(SelectionStyledRuns, ColoursFollowTheColourMode)
{
    struct Case {
        const char* name;
        StyleColorMode mode;
        RGB background;
        bool hasForeground, hasBackground;
    };
    // Black is the grid's default background, so full colour leaves it off the run, while blue is
    // recorded. Foreground-only mode drops even the blue one.
    const Case cases[] = {
        {"full colours on the default background", StyleColorMode::fullColor, Testing::black, true, false},
        {"full colours on blue", StyleColorMode::fullColor, blue, true, true},
        {"foregrounds only on blue", StyleColorMode::foregroundOnly, blue, true, false},
        {"no colours", StyleColorMode::noColor, blue, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionGrid grid(1, 20);
        grid.write(0, 0, U"say ");
        grid.write(0, 4, U"red", CellStyle {red, c.background});
        // The selection starts at column 4, past "say ", yet the run below starts at 0: offsets
        // count from the beginning of the copied text, not of the row.
        const StyledRuns runs = grid.styled(span(0, 4, 0, 6), SelectionMode::character, c.mode);
        ASSERT_EQ(runs.runs.size(), 1u);
        const StyledRun& run = runs.runs[0];
        EXPECT_EQ(run.hasForeground, c.hasForeground);
        EXPECT_EQ(run.hasBackground, c.hasBackground);
        // A colour that is not recorded keeps the default value of RGB, whatever the cell had.
        EXPECT_EQ(run.foreground, c.hasForeground ? red : RGB {});
        EXPECT_EQ(run.background, c.hasBackground ? blue : RGB {});
        EXPECT_EQ(run.start, 0u);
        EXPECT_EQ(run.length, 3u);
        EXPECT_EQ(runs.text, "red");
        EXPECT_EQ(runs.codePoints, U"red");
        EXPECT_EQ(runs.colorMode, c.mode);
    }
}

TEST(SelectionStyledRuns, AttributesSplitRunsAndRowsBecomeNewlineRuns)
{
    SelectionGrid grid(2, 10);
    CellStyle bold;
    bold.bold = true;
    grid.write(0, 0, U"ab", bold);
    grid.write(0, 2, U"cd");
    CellStyle italicUnderline;
    italicUnderline.italic = italicUnderline.underline = true;
    grid.write(1, 0, U"ef", italicUnderline);
    const StyledRuns runs
        = grid.styled(span(0, 0, 1, 9), SelectionMode::character, StyleColorMode::noColor, StyledFont {"Fira", 10.5});

    EXPECT_EQ(runs.text, "abcd\nef");
    EXPECT_EQ(runs.codePoints, U"abcdef");
    EXPECT_EQ(runs.fontFamily, "Fira");
    EXPECT_EQ(runs.fontSize, 10.5);
    EXPECT_EQ(runs.defaultForeground, Testing::white);
    EXPECT_EQ(runs.defaultBackground, Testing::black);
    ASSERT_EQ(runs.runs.size(), 4u);
    struct Expected {
        bool bold, italic, underline, newline;
        std::uint64_t start, length;
    };
    // The newline run has length 0 and starts at 4, and the run after it starts at 4 as well. The
    // line break is in the text but not in the code points, so "ef" follows "abcd" there directly.
    const Expected expected[] = {
        {true, false, false, false, 0, 2},
        {false, false, false, false, 2, 2},
        {false, false, false, true, 4, 0},
        {false, true, true, false, 4, 2},
    };
    for (std::size_t i = 0; i < runs.runs.size(); ++i) {
        SCOPED_TRACE(i);
        const StyledRun& run = runs.runs[i];
        EXPECT_EQ(run.bold, expected[i].bold);
        EXPECT_EQ(run.italic, expected[i].italic);
        EXPECT_EQ(run.underline, expected[i].underline);
        EXPECT_EQ(run.newline, expected[i].newline);
        EXPECT_EQ(run.start, expected[i].start);
        EXPECT_EQ(run.length, expected[i].length);
        EXPECT_FALSE(run.hasForeground);
    }
    EXPECT_TRUE(sameStyle(runs.runs[2], StyledRun {})); // a newline run has no style
}

TEST(SelectionStyledRuns, TextDropsWhatUTF8CannotHoldButCodePointsKeepIt)
{
    SelectionGrid grid(1, 10);
    // The literal is split before "b" for the same reason as above: the hexadecimal escape would
    // take the letter as another digit.
    grid.write(0, 0,
        U"a\xD800\x110000"
        "b");
    grid.setLetters(0, 4, U"x\u2028y");
    const StyledRuns runs = grid.styled(span(0, 0, 0, 9), SelectionMode::character, StyleColorMode::noColor);
    EXPECT_EQ(runs.text, "abx\ny");
    EXPECT_EQ(runs.codePoints,
        std::u32string(U"a\xD800\x110000"
                       "bxy"));
    ASSERT_EQ(runs.runs.size(), 3u);
    // The first run counts code points: a, the two values missing from the text, b and x make 5,
    // although the text before the newline is just "abx". The separator in the letters becomes a
    // newline run at 5, and y starts at 5 too.
    EXPECT_EQ(runs.runs[0].length, 5u);
    EXPECT_EQ(runs.runs[1].newline, 1);
    EXPECT_EQ(runs.runs[1].start, 5u);
    EXPECT_EQ(runs.runs[2].start, 5u);

    // Defaults of the font; no bounds gives no text.
    const StyledRuns empty = buildStyledRuns(nullptr, SelectionMode::character, 10, SelectionGrid::cellAt,
        grid.context(), nullptr, nullptr, nullptr, nullptr, SoftWrapNewline::off, nullptr, nullptr,
        StyleColorMode::fullColor, StyledFont {"", -3}, red, blue, nullptr, nullptr);
    EXPECT_EQ(empty.fontFamily, "Menlo");
    // The size passed in was -3, which is not kept; 12 takes its place.
    EXPECT_EQ(empty.fontSize, 12);
    // The default colours are filled in even when there are no bounds and so no runs.
    EXPECT_EQ(empty.defaultForeground, red);
    EXPECT_EQ(empty.defaultBackground, blue);
    EXPECT_TRUE(empty.runs.empty());
    EXPECT_TRUE(empty.text.empty());
}

namespace {

// One unstyled run per line, newline runs between.
StyledRuns plainRuns(std::u32string_view text)
{
    StyledRuns runs;
    for (const char32_t c : text) {
        if (c == U'\n') {
            StyledRun newline;
            // A newline takes no place in the code points, so its run marks the position where the
            // next line starts. Blank lines therefore give several newline runs with the same
            // start.
            newline.start = runs.codePoints.size();
            newline.newline = 1;
            runs.runs.push_back(newline);
            runs.text += '\n';
            continue;
        }
        // A new run is opened at the first character and after each newline run. Opening it here
        // and not at the newline means that a trailing newline leaves no empty run behind.
        if (runs.runs.empty() || runs.runs.back().newline) {
            StyledRun run;
            run.start = runs.codePoints.size();
            runs.runs.push_back(run);
        }
        ++runs.runs.back().length;
        runs.codePoints += c;
        Unicode::appendUTF8(runs.text, c);
    }
    return runs;
}

} // namespace

TEST(SelectionReverseCopy, ClustersReverseWithinLines)
{
    struct Case {
        std::u32string text;
        std::u32string reversed;
    };
    // Newlines keep their places while the clusters between them swap order. An accent stays
    // behind its letter, and the four regional indicators move as two pairs: reversed one by one,
    // they would form other flags.
    const Case cases[] = {
        {U"abc", U"cba"},
        {U"e\u0301x", U"xe\u0301"},
        {U"ab\ncd", U"ba\ndc"},
        {U"\n\nab\n", U"\n\nba\n"},
        {U"\U0001F1EF\U0001F1F5\U0001F1FA\U0001F1F8!", U"!\U0001F1FA\U0001F1F8\U0001F1EF\U0001F1F5"},
        {U"", U""},
    };
    for (const Case& c : cases) {
        StyledRuns runs = plainRuns(c.text);
        reverseCopyLines(runs);
        // The expected value has one run per line, so reversed pieces of equal style must also be
        // joined again, not left as one run per cluster.
        const StyledRuns expected = plainRuns(c.reversed);
        std::string expectedText;
        for (const char32_t ch : c.reversed)
            Unicode::appendUTF8(expectedText, ch);
        EXPECT_EQ(runs.text, expectedText);
        EXPECT_EQ(runs.codePoints, expected.codePoints);
        ASSERT_EQ(runs.runs.size(), expected.runs.size()) << expectedText;
        for (std::size_t i = 0; i < runs.runs.size(); ++i) {
            EXPECT_EQ(runs.runs[i].start, expected.runs[i].start);
            EXPECT_EQ(runs.runs[i].length, expected.runs[i].length);
            EXPECT_EQ(runs.runs[i].newline, expected.runs[i].newline);
        }
    }
}

TEST(SelectionReverseCopy, EachPieceKeepsItsStyle)
{
    // Bold "e", plain combining accent and "x", then bold "yz": the cluster e + accent spans two runs.
    SelectionGrid grid(1, 10);
    CellStyle bold;
    bold.bold = true;
    grid.write(0, 0, U"e", bold);
    // The accent shares a cell, and a plain style, with x, but belongs to the cluster begun by the
    // bold e in the cell before.
    grid.setLetters(0, 1, U"\u0301x");
    grid.write(0, 2, U"yz", bold);
    StyledRuns runs = grid.styled(span(0, 0, 0, 9), SelectionMode::character, StyleColorMode::noColor);
    ASSERT_EQ(runs.runs.size(), 3u);
    reverseCopyLines(runs);
    EXPECT_EQ(runs.text, "zyxe\u0301");
    struct Expected {
        bool bold;
        std::uint64_t start, length;
    };
    // Reversing gives z, y, x and then e with its accent. Bold z and y join into 0-1, plain x
    // takes 2, bold e 3 and the plain accent 4. The three runs become four because x and the
    // accent, one run before, are now parted by e.
    const Expected expected[] = {{true, 0, 2}, {false, 2, 1}, {true, 3, 1}, {false, 4, 1}};
    ASSERT_EQ(runs.runs.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(runs.runs[i].bold, expected[i].bold) << i;
        EXPECT_EQ(runs.runs[i].start, expected[i].start) << i;
        EXPECT_EQ(runs.runs[i].length, expected[i].length) << i;
    }
}
