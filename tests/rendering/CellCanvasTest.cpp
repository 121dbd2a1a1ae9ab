/*
 * Pins down how a grid of terminal cells is sized, filled, written with text, framed with boxes
 * and copied onto another grid, and what happens at and beyond its edges. The drawing checks use
 * one pen on a canvas of dots in another, so a cell written by mistake shows as clearly as one
 * left out. Results are compared as text, where a code point of zero reads as a space, and cell by
 * cell where pens, flags or second code points matter.
 */
#include <gtest/gtest.h>

#include "rendering/CanvasText.h"
#include "rendering/CellCanvas.h"

#include <string>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Rendering;
using namespace Halcyrune::Testing;

namespace {

const Pen inkPen = directPen(0xC0C0C0, 0x101014);
const Pen otherPen = directPen(0x112233, 0x445566);

// A canvas whose every cell is '.' in the other pen, so that untouched cells show.
CellCanvas dottedCanvas(int rows, int columns)
{
    CellCanvas canvas;
    canvas.resizeAndBlank(rows, columns);
    for (Cell& cell : canvas.cells) {
        cell.codePoint = '.';
        cell.pen = otherPen;
    }
    return canvas;
}

// Value-initialised first, so every field not named here is zero; equality with the result
// therefore also proves that no stray flag or extra code point was set.
Cell plainCell(std::uint32_t codePoint, const Pen& pen)
{
    Cell cell {};
    cell.codePoint = codePoint;
    cell.pen = pen;
    return cell;
}

} // namespace

TEST(CellCanvas, ResizeGivesZeroCellsAndAtAnswersNullOffTheCanvas)
{
    CellCanvas canvas;
    // A negative row count is stored as 0 while the 5 columns are kept, so a non-zero column count
    // does not mean there are cells.
    canvas.resizeAndBlank(-3, 5);
    EXPECT_EQ(canvas.rows, 0);
    EXPECT_EQ(canvas.columns, 5);
    EXPECT_TRUE(canvas.cells.empty());
    EXPECT_EQ(canvas.at(0, 0), nullptr);

    canvas = dottedCanvas(2, 3);
    canvas.resizeAndBlank(3, 4);
    ASSERT_EQ(canvas.cells.size(), 12u);
    for (const Cell& cell : canvas.cells)
        EXPECT_EQ(cell, Cell {}) << "every byte zero, not the default blank";

    struct Case {
        int row;
        int column;
        bool inside;
    };
    const Case cases[] = {{0, 0, true}, {2, 3, true}, {-1, 0, false}, {0, -1, false}, {3, 0, false}, {0, 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << ',' << c.column);
        const Cell* cell = canvas.at(c.row, c.column);
        EXPECT_EQ(cell != nullptr, c.inside);
        if (cell) {
            EXPECT_EQ(cell, &canvas.cells[std::size_t(c.row * 4 + c.column)]);
        }
    }
}

TEST(CellCanvas, FillCoversOnlyTheRectOnTheCanvas)
{
    CellCanvas canvas = dottedCanvas(3, 4);
    // A rect lists row, column, width and height. Of this one only row 0, columns 2 and 3 lie on
    // the canvas; a filled cell gets code point 0, which prints as a space.
    fill(canvas, {-1, 2, 5, 2}, inkPen); // rows -1..0, columns 2..6
    EXPECT_EQ(canvasText(canvas), "..  \n....\n....\n");
    EXPECT_EQ(*canvas.at(0, 3), plainCell(0, inkPen));

    const CellCanvas before = canvas;
    // None of these may touch a cell: no width, a negative height, a start below the last row, and
    // a column whose end, 2147483600 + 100, does not fit a 32-bit int.
    fill(canvas, {0, 0, 0, 3}, inkPen);
    fill(canvas, {0, 0, 3, -1}, inkPen);
    fill(canvas, {5, 0, 3, 3}, inkPen);
    fill(canvas, {0, 2147483600, 100, 1}, inkPen);
    EXPECT_EQ(canvas.cells, before.cells);
}

TEST(CellCanvas, DrawTextPlacesCharactersByTheirWidth)
{
    struct Case {
        const char* name;
        int row;
        int column;
        std::string text;
        bool placed;
        const char* shown; // row 0 of a 1 x 6 canvas of dots
    };
    // A character is placed whole or not at all: after 'a' in column 4 the wide one needs columns
    // 5 and 6, so drawing stops and the answer is false, with 'a' left in place. A start left of
    // the canvas draws nothing, not even the 'b' that would land in column 0. A broken sequence
    // becomes one U+FFFD, and the '(' after it is still read as itself.
    const Case cases[] = {
        {"narrow", 0, 1, "abc", true, ".abc.."},
        {"wide", 0, 0, "日本", true, "日本.."},
        {"wide in the last column", 0, 4, "a日", false, "....a."},
        {"stops at the edge", 0, 3, "abcdef", false, "...abc"},
        {"negative column", 0, -1, "ab", false, "......"},
        {"combining mark joins its letter", 0, 0, "e\u0301\u0323x", true, "e\u0301x...."},
        {"leading combining mark dropped", 0, 0, "\u0301a", true, "a....."},
        {"malformed byte", 0, 0, "a\xff!", true, "a\uFFFD!..."},
        {"sequence broken off", 0, 0, "\xe3(", true, "\uFFFD(...."},
        {"sequence cut by the end", 0, 0, "a\xe3\x81", true, "a\uFFFD...."},
        {"row off the canvas", 1, 0, "a", false, "......"},
        {"empty text off the canvas", -1, 0, "", true, "......"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellCanvas canvas = dottedCanvas(1, 6);
        EXPECT_EQ(drawText(canvas, c.row, c.column, c.text, inkPen), c.placed);
        EXPECT_EQ(canvasRowText(canvas, 0), c.shown);
    }
}

TEST(CellCanvas, DrawTextCellRecords)
{
    CellCanvas canvas = dottedCanvas(1, 5);
    EXPECT_TRUE(drawText(canvas, 0, 0, "e\u0301\u0323日", inkPen));

    Cell letter = plainCell('e', inkPen);
    letter.extraCodePoint = 0x0301;
    letter.textRef = textRefExtraCodePoint;
    EXPECT_EQ(*canvas.at(0, 0), letter) << "U+0301 kept as the second code point, U+0323 dropped";

    Cell lead = plainCell(0x65E5, inkPen);
    lead.pen.flags.insert(VT::Attribute::multicellLead);
    Cell continuation = plainCell(0, inkPen);
    continuation.pen.flags.insert(VT::Attribute::multicellContinuation);
    EXPECT_EQ(*canvas.at(0, 1), lead);
    EXPECT_EQ(*canvas.at(0, 2), continuation);
    EXPECT_EQ(*canvas.at(0, 3), plainCell('.', otherPen));
}

TEST(CellCanvas, TextColumnsIsWhatDrawTextAdvances)
{
    // Two stray bytes count as two columns, but the two bytes of one unfinished sequence count as
    // one. U+00A1, whose width Unicode calls ambiguous, counts as narrow.
    const std::pair<std::string, int> cases[] = {
        {"", 0},
        {"abc", 3},
        {"日本", 4},
        {"e\u0301", 1},
        {"\xff\xfe", 2},
        {"\xe3\x81", 1},
        {"é\u00A1", 2},
    };
    for (const auto& [text, columns] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(textColumns(text), columns);
        CellCanvas canvas;
        // Two spare columns leave room for the '|' appended below, which must land right after the
        // text: in column 4 for the two wide characters.
        canvas.resizeAndBlank(1, columns + 2);
        ASSERT_TRUE(drawText(canvas, 0, 0, text + "|", inkPen));
        EXPECT_EQ(canvas.at(0, columns)->codePoint, std::uint32_t('|'));
    }
}

TEST(CellCanvas, ColumnOfCodePointFollowsTheCells)
{
    struct Case {
        std::string text;
        int index;
        int column;
    };
    // The index counts code points, not bytes or columns. A combining mark answers with its
    // letter's column, or with -1 when no letter precedes it. Past the end each further index adds
    // one column: index 3 of one wide character gives 2 + (3 - 1) = 4.
    const Case cases[] = {
        {"abc", 2, 2},
        {"日本語", 1, 2},
        {"日本語", 2, 4},
        {"e\u0301x", 1, 0},
        {"e\u0301x", 2, 1},
        {"\u0301a", 0, -1},
        {"\u0301a", 1, 0},
        {"ab", 5, 5},
        {"日", 3, 4},
        {"ab", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " at " << c.index);
        EXPECT_EQ(columnOfCodePoint(c.text, c.index), c.column);
    }
}

TEST(CellCanvas, Boxes)
{
    struct Case {
        const char* name;
        int rows;
        int columns;
        GridRect rect;
        BoxStyle style;
        const char* shown;
    };
    // A box one row or one column thick has the top-left corner at both ends. Clipping drops cells
    // but does not move the corners: the 3 × 3 box at -1, -1 still has its bottom-right corner at
    // row 1, column 1.
    const Case cases[] = {
        {"one cell", 1, 1, {0, 0, 1, 1}, BoxStyle::light, "┌\n"},
        {"one row keeps the top-left corner at its ends", 1, 4, {0, 0, 4, 1}, BoxStyle::light, "┌──┌\n"},
        {"one column", 3, 1, {0, 0, 1, 3}, BoxStyle::heavy, "┏\n┃\n┏\n"},
        {"double", 3, 3, {0, 0, 3, 3}, BoxStyle::doubleLine, "╔═╗\n║.║\n╚═╝\n"},
        {"rounded inside a larger canvas", 4, 5, {1, 1, 3, 2}, BoxStyle::rounded, ".....\n.╭─╮.\n.╰─╯.\n.....\n"},
        {"heavy", 2, 2, {0, 0, 2, 2}, BoxStyle::heavy, "┏┓\n┗┛\n"},
        {"unknown style is light", 2, 3, {0, 0, 3, 2}, BoxStyle {9}, "┌─┐\n└─┘\n"},
        {"clipped at the top left", 3, 3, {-1, -1, 3, 3}, BoxStyle::light, ".│.\n─┘.\n...\n"},
        {"clipped at the bottom right", 3, 4, {1, 2, 4, 4}, BoxStyle::light, "....\n..┌─\n..│.\n"},
        {"empty rect", 2, 2, {0, 0, 0, 2}, BoxStyle::light, "..\n..\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellCanvas canvas = dottedCanvas(c.rows, c.columns);
        drawBox(canvas, c.rect, c.style, inkPen);
        EXPECT_EQ(canvasText(canvas), c.shown);
    }

    CellCanvas canvas = dottedCanvas(3, 3);
    drawBox(canvas, {0, 0, 3, 3}, BoxStyle::doubleLine, inkPen);
    EXPECT_EQ(*canvas.at(0, 1), plainCell(0x2550, inkPen));
    EXPECT_EQ(*canvas.at(1, 1), plainCell('.', otherPen)) << "the centre is untouched";
}

TEST(CellCanvas, CompositeCopiesOnlyWhatLandsInside)
{
    CellCanvas canvas;
    canvas.resizeAndBlank(3, 2);
    for (int row = 0; row < 3; ++row)
        drawText(canvas, row, 0, std::string(1, char('a' + row)), inkPen); // column 1 stays blank

    struct Case {
        int row;
        int column;
        const char* shown; // the 3 x 4 destination, dots where nothing was copied
    };
    // Parts of the source that fall off either side are skipped: at row -2 source row 2 lands in
    // row 0, and at column -1 only the blank second column arrives. The last origin lies near the
    // lowest int.
    const Case cases[] = {
        {0, 0, "a ..\nb ..\nc ..\n"},
        {-2, 0, "c ..\n....\n....\n"},
        {1, 3, "....\n...a\n...b\n"},
        {0, -1, " ...\n ...\n ...\n"},
        {3, 0, "....\n....\n....\n"},
        {-2147483647, -2147483647, "....\n....\n....\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << ',' << c.column);
        CellCanvas destination = dottedCanvas(3, 4);
        composite(destination.cells, 3, 4, canvas, c.row, c.column);
        EXPECT_EQ(canvasText(destination), c.shown);
    }

    CellCanvas destination = dottedCanvas(3, 4);
    composite(destination.cells, 3, 4, canvas, 0, 0);
    EXPECT_EQ(*destination.at(0, 1), Cell {}) << "blank cells are copied whole";

    // A destination with fewer cells than its stated size keeps to the cells it has.
    std::vector<Cell> shortRow(5, plainCell('.', otherPen));
    composite(shortRow, 3, 4, canvas, 0, 0);
    // Row 1, column 0 is index 1 × 4 + 0 = 4, the last of the five cells; the blank beside it has
    // no cell to go to.
    EXPECT_EQ(shortRow[4].codePoint, std::uint32_t('b'));
    std::vector<Cell> none;
    composite(none, 3, 4, canvas, 0, 0);
}

TEST(CellCanvas, HasDrawnChromeNeedsACanvasWithRows)
{
    CellCanvas empty;
    CellCanvas noRows;
    noRows.resizeAndBlank(0, 5);
    CellCanvas drawn;
    drawn.resizeAndBlank(1, 1);

    EXPECT_FALSE(hasDrawnChrome({}));
    const ChromePlacement nothing[] = {{nullptr, 0, 0}, {&empty, 1, 1}, {&noRows, 0, 0}};
    EXPECT_FALSE(hasDrawnChrome(nothing));
    // An origin off the screen does not count against the second canvas, and one canvas with rows
    // is enough.
    const ChromePlacement some[] = {{&empty, 0, 0}, {&drawn, -5, 200}};
    EXPECT_TRUE(hasDrawnChrome(some));
}
