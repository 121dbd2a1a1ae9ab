/*
 * Drives the grid's writers for ASCII runs, translated runs, wide cells, spans, fills and erases,
 * and checks what a row then reads as. A row may be held as compact bytes, as full cells, or as a
 * slot whose blanking is still deferred after a scroll, and a write may move it from one form to
 * another. The cases therefore check the row's form and content width, and use writeCount to tell
 * a real change from a rewrite of equal content. The order of reads matters: logicalRowText leaves
 * a compact row compact, so form checks can follow it, while rowText is used where full cells are
 * wanted.
 */
#include <gtest/gtest.h>

#include "text/CellGrid.h"
#include "text/GridFixture.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Testing;

namespace {

// With the default code point 0 the result serves as the pen argument of a run writer, which takes
// its characters from the text; with a character it is the cell such a run should leave behind.
Cell bold(std::uint32_t codePoint = 0)
{
    Cell cell = defaultBlankCell;
    cell.codePoint = codePoint;
    cell.pen.flags.insert(VT::Attribute::bold);
    return cell;
}

// Code point 0 gives a coloured blank. It differs from defaultBlankCell by its background alone,
// which is enough to make it count as row content.
Cell colouredCell(std::uint32_t codePoint, std::uint16_t background)
{
    Cell cell = defaultBlankCell;
    cell.codePoint = codePoint;
    cell.pen.background = background;
    return cell;
}

// The cell is taken by value, so the caller's cell keeps its flags.
Cell withFlag(Cell cell, VT::Attribute flag)
{
    cell.pen.flags.insert(flag);
    return cell;
}

// The left half of a two-column character. It carries the code point, and the half to its right
// carries 0 and the continuation flag.
Cell wideLead(std::uint32_t codePoint)
{
    return withFlag(cellOf(codePoint), VT::Attribute::multicellLead);
}

// Apart from its flag this is a plain cell with the default pen, so comparing with it also shows
// that no colour or attribute leaked into the right half.
Cell wideContinuation()
{
    return withFlag(cellOf(0), VT::Attribute::multicellContinuation);
}

// Full screen scrolled up once with text in the bottom row's slot: that slot becomes the deferred blank.
void deferBottomRow(CellGrid& grid, const std::string& departing)
{
    grid.init(24, 80);
    // The text goes into screen row 0 because scrolling up by one hands the slot of row 0 to the
    // bottom row, 23. The old text is then still in that slot's memory.
    writeText(grid, 0, departing);
    grid.scrollFullViewportUpOneDefaultBlank();
}

bool hasRowFlag(const CellGrid& grid, int row, std::uint8_t flag)
{
    return (grid.rowMetaAt(row).flags & flag) != 0;
}

} // namespace

TEST(CellGridWrites, DefaultPenTextStaysCompactAndRewritingItChangesNothing)
{
    CellGrid grid;
    grid.init(24, 80);
    grid.writeASCIIRun(3, 0, defaultBlankCell, "hello");
    ASSERT_TRUE(grid.compactASCIIRow(3));
    // The stored length is that of the text, 5 bytes; the other 75 columns are implied blanks.
    EXPECT_EQ(grid.compactASCIIRow(3)->size(), 5u);
    EXPECT_EQ(logicalRowText(grid, 3).substr(0, 6), "hello ");
    EXPECT_EQ(grid.rowDirty[3], 1);

    // Three writes follow and one counts. The repeated "hello" and the 'e' at column 1 match what
    // is stored, while the tab at column 7 is new. The tab is a control byte below 0x80 and does
    // not push the row out of its compact form.
    const std::uint64_t writes = grid.writeCount;
    grid.writeASCIIRun(3, 0, defaultBlankCell, "hello");
    grid.setCell(RowIndex(3), ColumnIndex(1), cellOf('e'));
    grid.setCell(RowIndex(3), ColumnIndex(7), cellOf('\t'));
    EXPECT_EQ(grid.writeCount, writes + 1);
    EXPECT_TRUE(grid.compactASCIIRow(3));

    // A later run past the stored bytes leaves a gap of unwritten columns.
    grid.writeASCIIRun(3, 10, defaultBlankCell, "x");
    ASSERT_TRUE(grid.compactASCIIRow(3));
    // Columns 5 and 6 and columns 8 and 9 are the gaps: the tab sits at 7 and the "x" at 10. They
    // have to read as true default blanks, not as some other cell that merely looks empty.
    EXPECT_EQ(logicalRowText(grid, 3).substr(0, 12), "hello  \t  x ");
    EXPECT_EQ(grid.logicalCellValueAt(3, 5), defaultBlankCell);
    EXPECT_EQ(grid.writeCount, writes + 2);

    // The painter reads full cells; rewriting the same text afterwards leaves nothing to paint.
    paintAll(grid);
    // The comparison has to hold against the row as painting left it, otherwise an unchanged line
    // would be painted again after each rewrite.
    grid.writeASCIIRun(3, 0, defaultBlankCell, "hello");
    EXPECT_EQ(grid.writeCount, writes + 2);
    EXPECT_FALSE(grid.hasUnpaintedWork());
}

// A row read whole gives the cells read one by one give, in every form a row is stored in, and
// leaves a compact row compact.
TEST(CellGridWrites, LogicalCellsOfARowReadAsSingleCells)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the setups capture nothing.
        void (*setup)(CellGrid& grid);
        // The form expected of row 0 after the setup, and still expected after the row has been
        // read.
        bool compact;
    };
    const Case cases[] = {
        {"compact", [](CellGrid& grid) { grid.writeASCIIRun(0, 2, defaultBlankCell, "hello"); }, true},
        {"full", [](CellGrid& grid) { grid.writeASCIIRun(0, 2, bold(), "hello"); }, false},
        {"scrolled-in blank over an old row",
         [](CellGrid& grid) {
             // Every row gets bold text, so the slot that wraps round to row 3 holds old full
             // cells under its deferred blank. Row 0 then shows what was row 1, hence the expected
             // full form.
             for (int row = 0; row < 4; ++row)
                 grid.writeASCIIRun(row, 0, bold(), "abcdefgh");
             grid.scrollFullViewportUpOneDefaultBlank();
         },
         false},
    };
    for (const Case& c : cases) {
        CellGrid grid;
        grid.init(4, 10);
        c.setup(grid);
        for (int row = 0; row < 4; ++row) {
            // Taken before the read, so that the check after it can tell whether reading changed
            // the row's form.
            const bool compact = grid.compactASCIIRow(row).has_value();
            Cell cells[10];
            // The request runs past the right edge. In a grid ten columns wide, columns 1 to 9
            // remain, so 9 cells come back and cells[0] belongs to column 1.
            EXPECT_EQ(grid.readLogicalCells(row, 1, 12, cells), 9) << c.name;
            for (int column = 1; column < 10; ++column)
                EXPECT_EQ(cells[column - 1], grid.logicalCellValueAt(row, column)) << c.name << " " << row << "," << column;
            EXPECT_EQ(grid.compactASCIIRow(row).has_value(), compact) << c.name << " " << row;
        }
        EXPECT_EQ(grid.compactASCIIRow(0).has_value(), c.compact) << c.name;
        // Checked after the reads: the deferred blank must still be pending, because a logical
        // read works out the blanks without writing them into the slot. A negative value means
        // that no slot is deferred.
        EXPECT_EQ(grid.deferredSlot[0] >= 0, std::string_view(c.name).starts_with("scrolled")) << c.name;
        Cell cells[1];
        // Row 4 is the first row below a grid of four, and reading it yields no cells.
        EXPECT_EQ(grid.readLogicalCells(4, 0, 1, cells), 0) << c.name;
    }
}

TEST(CellGridWrites, AttributedTextExpandsACompactRowKeepingItsText)
{
    CellGrid grid;
    grid.init(24, 80);
    grid.writeASCIIRun(0, 0, defaultBlankCell, "plain");
    // Compact bytes have no room for a pen, so the bold run turns the row into full cells. Column
    // 5, which neither run wrote, has to come out as a blank, and the extent becomes 6 + 2 = 8.
    grid.writeASCIIRun(0, 6, bold(), "hi");
    EXPECT_FALSE(grid.compactASCIIRow(0));
    EXPECT_EQ(rowText(grid, 0).substr(0, 9), "plain hi ");
    EXPECT_EQ(*grid.cellAt(0, 6), bold('h'));
    EXPECT_EQ(*grid.cellAt(0, 0), cellOf('p'));
    EXPECT_EQ(grid.rowContentWidth(0), 8);

    // Cell writers: setCell compares, setCellKnownDiff does not.
    const std::uint64_t writes = grid.writeCount;
    grid.setCell(RowIndex(0), ColumnIndex(6), bold('h'));
    EXPECT_EQ(grid.writeCount, writes);
    // The caller vouches that the cell differs, so the count goes up even though the same cell is
    // already there.
    grid.setCellKnownDiff(RowIndex(0), ColumnIndex(6), bold('h'));
    EXPECT_EQ(grid.writeCount, writes + 1);
    grid.setCell(RowIndex(0), ColumnIndex(40), defaultBlankCell);
    EXPECT_EQ(grid.rowContentWidth(0), 8); // a template cell does not widen the row
    // One cell in the last column takes the extent from 8 to 79 + 1 = 80, and its blink flag has
    // to reach the grid's own hasBlink mark.
    grid.setCell(RowIndex(0), ColumnIndex(79), withFlag(cellOf('b'), VT::Attribute::blink));
    EXPECT_EQ(grid.rowContentWidth(0), 80);
    EXPECT_EQ(grid.hasBlink, 1);
    // Column 80 and row 24 are the first ones outside the grid, and writes there are dropped. The
    // total of two comes from the known-different write and the blinking cell; the blank at column
    // 40 added nothing.
    grid.setCell(RowIndex(0), ColumnIndex(80), bold('z'));
    grid.setCell(RowIndex(24), ColumnIndex(0), bold('z'));
    EXPECT_EQ(grid.writeCount, writes + 2);
}

TEST(CellGridWrites, RunsAreClippedToTheRow)
{
    CellGrid grid;
    grid.init(24, 80);
    // A negative column cuts the front of the text: from -3 the first three bytes fall away and
    // 'd' lands in column 0.
    grid.writeASCIIRun(1, -3, defaultBlankCell, "abcdef");
    EXPECT_EQ(logicalRowText(grid, 1).substr(0, 4), "def ");
    // Three runs that miss the grid: six bytes from -6 end just before column 0, column 80 lies
    // just past the right edge, and row -1 does not exist. Row 1 must keep its "def".
    grid.writeASCIIRun(1, -6, defaultBlankCell, "abcdef");
    grid.writeASCIIRun(1, 80, defaultBlankCell, "abc");
    grid.writeASCIIRun(-1, 0, defaultBlankCell, "abc");
    EXPECT_EQ(logicalRowText(grid, 1).substr(0, 4), "def ");

    // Columns 77, 78 and 79 take "abc" and the rest is cut off, without wrapping into row 3.
    grid.writeASCIIRun(2, 77, bold(), "abcdef");
    EXPECT_EQ(rowText(grid, 2).substr(76), " abc");
    EXPECT_EQ(grid.rowContentWidth(2), 80);

    // Bytes above 0x7F never enter a compact row.
    grid.writeASCIIRun(4, 0, defaultBlankCell, "\xe9t\xe9");
    EXPECT_FALSE(grid.compactASCIIRow(4));
    // The byte has to be widened as unsigned; with a signed char it would turn into a huge code
    // point.
    EXPECT_EQ(grid.cellAt(4, 0)->codePoint, 0xE9u);
}

TEST(CellGridWrites, TranslatedRunMapsThroughItsTable)
{
    // The table is indexed by byte minus 0x20 and starts out mapping each byte to itself, so 'q'
    // (0x71) is found at index 0x51.
    std::array<std::uint16_t, runTranslationEntries> table {};
    for (int i = 0; i < runTranslationEntries; ++i)
        table[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(0x20 + i);
    table['q' - 0x20] = 0x2500; // DEC line drawing
    table['x' - 0x20] = 0x2502;
    table['a' - 0x20] = 0x05D0; // a Hebrew letter needs shaping

    CellGrid grid;
    grid.init(24, 80);
    // The 'z' at column -1 is clipped, and the bytes after it must still pair with their own
    // columns: 'q' at 0, 'x' at 1 and the control byte at 2.
    grid.writeTranslatedRun(5, -1, defaultBlankCell, "zqx\x01", table.data());
    EXPECT_FALSE(grid.compactASCIIRow(5));
    EXPECT_EQ(grid.cellAt(5, 0)->codePoint, 0x2500u);
    EXPECT_EQ(grid.cellAt(5, 1)->codePoint, 0x2502u);
    EXPECT_EQ(grid.cellAt(5, 2)->codePoint, 1u); // outside the table: stored as it is
    EXPECT_FALSE(hasRowFlag(grid, 5, RowFlag::needsShaping));

    const std::uint64_t writes = grid.writeCount;
    // The comparison is made on translated code points. The cells hold 0x2500 and 0x2502, which is
    // what "qx" maps to, so nothing changes.
    grid.writeTranslatedRun(5, 0, defaultBlankCell, "qx", table.data());
    EXPECT_EQ(grid.writeCount, writes);
    // The shaping flag has to follow the code point that is stored, not the ASCII byte 'a' that
    // came in.
    grid.writeTranslatedRun(5, 0, defaultBlankCell, "qa", table.data());
    EXPECT_EQ(grid.cellAt(5, 1)->codePoint, 0x05D0u);
    EXPECT_TRUE(hasRowFlag(grid, 5, RowFlag::needsShaping));
}

TEST(CellGridWrites, WideRunIsWrittenWholeOrNotAtAll)
{
    CellGrid grid;
    grid.init(24, 80);
    const std::uint32_t three[] = {0x4E00, 0x4E01, 0x4E02};
    // Three wide characters need six columns, and 75 + 6 = 81 is one too many. The run is refused
    // outright instead of being cut, so the fresh row stays compact and nothing is counted.
    grid.writeWideCodePointRun(0, 75, defaultBlankCell, three);
    EXPECT_TRUE(grid.compactASCIIRow(0));
    EXPECT_EQ(grid.writeCount, 0u);

    // From column 74 the six columns end exactly at 80. The pen carries emojiPresentation to show
    // that the writer drops that flag from the cells it makes.
    grid.writeWideCodePointRun(0, 74, withFlag(cellOf(0), VT::Attribute::emojiPresentation), three);
    // Each character takes two columns, so the second one starts at 74 + 2 = 76.
    const Cell* lead = grid.cellAt(0, 76);
    EXPECT_EQ(lead->codePoint, 0x4E01u);
    EXPECT_TRUE(lead->pen.flags.contains(VT::Attribute::multicellLead));
    EXPECT_FALSE(lead->pen.flags.contains(VT::Attribute::emojiPresentation));
    EXPECT_EQ(*grid.cellAt(0, 77), wideContinuation());
    EXPECT_TRUE(hasRowFlag(grid, 0, RowFlag::hasMulticell));
    EXPECT_EQ(grid.rowContentWidth(0), 80);

    const std::uint64_t writes = grid.writeCount;
    grid.writeWideCodePointRun(0, 74, defaultBlankCell, three);
    EXPECT_EQ(grid.writeCount, writes);

    // A run over the whole row decides needsShaping anew.
    grid.rowMeta(1)->flags = RowFlag::needsShaping;
    const std::uint32_t forty[40] = {0x4E00};
    grid.writeWideCodePointRun(1, 0, defaultBlankCell, forty);
    EXPECT_FALSE(hasRowFlag(grid, 1, RowFlag::needsShaping));
}

TEST(CellGridWrites, WideCharacterCutByAWriteLosesItsOtherHalf)
{
    CellGrid grid;
    grid.init(24, 80);
    grid.writeWideCell(2, 10, wideLead(0x4E00), wideContinuation(), defaultBlankCell);
    grid.writeWideCell(2, 12, wideLead(0x4E01), wideContinuation(), defaultBlankCell);
    // The pairs fill columns 10 to 13, and the continuation counts towards the extent: 13 + 1 =
    // 14.
    EXPECT_EQ(grid.rowContentWidth(2), 14);

    // "x" over the right half of the first: the left half would be an orphan.
    grid.clearWideOverlapEdges(2, 11, 11, defaultBlankCell);
    grid.writeASCIIRun(2, 11, defaultBlankCell, "x");
    EXPECT_EQ(*grid.cellAt(2, 10), defaultBlankCell);
    EXPECT_EQ(grid.cellAt(2, 11)->codePoint, static_cast<std::uint32_t>('x'));
    EXPECT_EQ(grid.cellAt(2, 12)->codePoint, 0x4E01u);

    // A wide cell over the lead of another removes that one's continuation; a coloured repair blank
    // raises the row's extent over what it blanked.
    CellGrid other;
    other.init(24, 80);
    other.writeWideCell(0, 40, wideLead(0x4E00), wideContinuation(), defaultBlankCell);
    other.rowStateAt(0, 0).filled = 41; // narrower than the truth, to see the claim raise it
    // The range 39 to 40 takes the lead at 40 and leaves its continuation at 41 outside, so column
    // 41 gets the repair blank. Being coloured, that blank counts as content and moves the extent
    // from 41 to 42.
    other.clearWideOverlap(0, 39, 40, colouredCell(0, 4));
    EXPECT_EQ(*other.cellAt(0, 41), colouredCell(0, 4));
    EXPECT_EQ(other.rowContentWidth(0), 42);

    Cell lead = wideLead(0x4E02);
    // The bit is set on the lead alone, and the writer has to copy it to the continuation so that
    // both halves of the character agree.
    PenFields::foregroundIsNormalText.set(lead.pen.underline, 1);
    other.writeWideCell(0, 5, lead, wideContinuation(), defaultBlankCell);
    EXPECT_EQ(PenFields::foregroundIsNormalText.get(other.cellAt(0, 6)->pen.underline), 1u);
    const std::uint64_t writes = other.writeCount;
    // A wide cell at 79 would need column 80, and one at -1 would show just its right half. Both
    // are dropped whole, leaving no half character at an edge.
    other.writeWideCell(0, 79, lead, wideContinuation(), defaultBlankCell);
    other.writeWideCell(0, -1, lead, wideContinuation(), defaultBlankCell);
    EXPECT_EQ(other.writeCount, writes);
}

TEST(CellGridWrites, EraseTracksTheRowExtentAndShaping)
{
    CellGrid grid;
    grid.init(24, 80);
    grid.writeASCIIRun(0, 0, bold(), std::string(30, 'w'));
    grid.setCell(RowIndex(0), ColumnIndex(3), bold(0x05D0));
    ASSERT_TRUE(hasRowFlag(grid, 0, RowFlag::needsShaping));
    ASSERT_EQ(grid.rowContentWidth(0), 30);

    // The end column 200 is cut to the row. Blanking from column 10 to the edge takes the extent
    // from 30 down to 10, while the Hebrew letter at column 3 is untouched and keeps the shaping
    // flag justified.
    grid.eraseRowRange(0, 10, 200, defaultBlankCell);
    EXPECT_EQ(grid.rowContentWidth(0), 10);
    EXPECT_EQ(rowText(grid, 0).substr(8, 4), "ww  ");
    EXPECT_TRUE(hasRowFlag(grid, 0, RowFlag::needsShaping));

    paintAll(grid);
    const std::uint64_t writes = grid.writeCount;
    grid.eraseRowRange(0, 20, 79, defaultBlankCell); // beyond the extent: nothing to do
    // An end before its start is an empty range and counts as no change.
    grid.eraseRowRange(0, 5, 4, defaultBlankCell);
    EXPECT_EQ(grid.writeCount, writes);

    // Erasing the whole row removes the last cell that could need shaping, so here the flag is
    // dropped along with the extent.
    grid.eraseRow(0, defaultBlankCell);
    EXPECT_EQ(grid.rowContentWidth(0), 0);
    EXPECT_FALSE(hasRowFlag(grid, 0, RowFlag::needsShaping));

    // A coloured blank is content: it widens the row.
    grid.eraseRowRange(1, 2, 4, colouredCell(0, 3));
    EXPECT_EQ(grid.rowContentWidth(1), 5);
    EXPECT_EQ(*grid.cellAt(1, 4), colouredCell(0, 3));
    EXPECT_EQ(*grid.cellAt(1, 5), defaultBlankCell);
}

TEST(CellGridWrites, SpanFillAndInactiveWritesMarkOnlyRealChanges)
{
    CellGrid grid;
    grid.init(24, 80);
    const Cell span[] = {bold('a'), bold('b'), withFlag(bold('c'), VT::Attribute::blink)};
    // The extent becomes 10 + 3 = 13. The blinking cell is the last of the three, so the search
    // for blink has to go through the whole span.
    grid.setRowSpan(6, 10, span);
    EXPECT_EQ(grid.rowContentWidth(6), 13);
    EXPECT_EQ(grid.hasBlink, 1);
    paintAll(grid);

    const std::uint64_t writes = grid.writeCount;
    // Three calls that change nothing: the same span again, an empty span, and a fill of one cell
    // with the 'a' already there. None may count or leave paint work.
    grid.setRowSpan(6, 10, span);
    grid.setRowSpan(6, 8, std::span<const Cell>(span, 0));
    grid.fillCellRun(6, 10, bold('a'), 1);
    EXPECT_EQ(grid.writeCount, writes);
    EXPECT_FALSE(grid.hasUnpaintedWork());

    grid.setRowSpan(6, -2, span); // only 'c' lands, at column 0
    EXPECT_EQ(grid.cellAt(6, 0)->codePoint, static_cast<std::uint32_t>('c'));
    EXPECT_EQ(grid.writeCount, writes + 1);

    // Start -5 and length 1000 are both out of bounds, and the fill is cut to the 80 columns of
    // the row.
    grid.fillCellRun(7, -5, colouredCell('-', 2), 1000);
    EXPECT_EQ(rowText(grid, 7), std::string(80, '-'));
    EXPECT_EQ(grid.rowContentWidth(7), 80);
    // The Arabic letter sets the shaping flag. The dashes then replace all 80 columns, so the flag
    // can be cleared without looking at older cells.
    grid.fillCellRun(7, 0, colouredCell(0x0627, 2), 80);
    EXPECT_TRUE(hasRowFlag(grid, 7, RowFlag::needsShaping));
    grid.fillCellRun(7, 0, colouredCell('-', 2), 80);
    EXPECT_FALSE(hasRowFlag(grid, 7, RowFlag::needsShaping));

    // Writes on the inactive screen leave the painted screen's records alone.
    paintAll(grid);
    const std::uint64_t before = grid.writeCount;
    // The primary screen is the active one here. The alternate screen's cells and extents must
    // change, 0 + 3 = 3 and 5 + 1 = 6, while the change count and the pending paint work stay as
    // they were.
    grid.setRowSpan(ScreenMode::alternate, 2, 0, span);
    grid.eraseRowRangeInactive(3, 0, 5, colouredCell(0, 1));
    EXPECT_EQ(grid.writeCount, before);
    EXPECT_FALSE(grid.hasUnpaintedWork());
    EXPECT_EQ(grid.cellAt(ScreenMode::alternate, 2, 1)->codePoint, static_cast<std::uint32_t>('b'));
    EXPECT_EQ(grid.rowContentWidth(ScreenMode::alternate, 3), 6);
    EXPECT_EQ(grid.rowContentWidth(ScreenMode::alternate, 2), 3);

    // writeRunRow repairs the edges before copying.
    grid.writeWideCell(8, 4, wideLead(0x4E00), wideContinuation(), defaultBlankCell);
    const Cell pair[] = {bold('p'), bold('q')};
    // The pair occupies columns 4 and 5, so writing from column 5 replaces its right half and the
    // lead at 4 has to be blanked.
    grid.writeRunRow(8, 5, pair, defaultBlankCell);
    EXPECT_EQ(*grid.cellAt(8, 4), defaultBlankCell);
    EXPECT_EQ(*grid.cellAt(8, 5), bold('p'));
}

TEST(CellGridWrites, PrintingIntoAScrolledInRowWritesOnlyWhatItCovers)
{
    const std::string departing(40, 'o');
    CellGrid grid;
    deferBottomRow(grid, departing);
    const int slot = grid.physicalRowSlot(0, 23);
    ASSERT_EQ(grid.deferredSlot[0], slot);
    // The deferred range ends at the width of the departed text. Columns from 40 on were blank
    // already and need no clearing.
    ASSERT_EQ(grid.deferredEnd[0], 40);

    // Cell by cell from column 0: the blank range only moves its start.
    grid.setCellKnownDiff(RowIndex(23), ColumnIndex(0), bold('a'));
    grid.setCellKnownDiff(RowIndex(23), ColumnIndex(1), bold('b'));
    EXPECT_EQ(grid.deferredSlot[0], slot);
    // Columns 0 and 1 now hold real cells, so the pending range is 2 up to 40. This keeps printing
    // from the left cheap, as the rest of the row is not touched for each character.
    EXPECT_EQ(grid.deferredStart[0], 2);
    // The raw slot still holds the old 'o' here, so code that reads slots directly must take the
    // deferred range into account, as logicalRowText does.
    EXPECT_EQ(grid.rowSlots[0][slot][2].codePoint, static_cast<std::uint32_t>('o')); // still unwritten
    EXPECT_EQ(logicalRowText(grid, 23), "ab" + std::string(78, ' '));

    // A run inside the range blanks the rest of it and writes itself.
    grid.writeASCIIRun(23, 5, bold(), "xyz");
    EXPECT_EQ(grid.deferredSlot[0], -1);
    EXPECT_EQ(rowText(grid, 23), "ab   xyz" + std::string(72, ' '));
    EXPECT_EQ(grid.rowContentWidth(23), 8);
}

// A span written into a scrolled-in row that held 40 cells of text, wherever it starts and ends
// against that old text: the row reads blank but for the span.
TEST(CellGridWrites, SpansIntoAScrolledInRowLeaveNothingOfTheOldText)
{
    struct SpanCase {
        int column;
        int length;
    };
    // The old text fills columns 0 to 39. The spans start at its left edge, lie inside it, match
    // it, cross its end, cover it and more, begin on its last column, begin just after it, and lie
    // well past it.
    static constexpr SpanCase cases[] = {
        {0, 10}, {5, 20}, {0, 40}, {30, 20}, {0, 60}, {39, 2}, {40, 5}, {45, 10}, {70, 10},
    };
    for (const SpanCase& span : cases) {
        CellGrid grid;
        deferBottomRow(grid, std::string(40, 'o'));
        const std::vector<Cell> cells(static_cast<std::size_t>(span.length), bold('x'));
        grid.setRowSpan(23, span.column, RowView(cells.data(), cells.size()));
        std::string expected(80, ' ');
        expected.replace(static_cast<std::size_t>(span.column), static_cast<std::size_t>(span.length),
                         static_cast<std::size_t>(span.length), 'x');
        const std::string label = "span " + std::to_string(span.column) + "+" + std::to_string(span.length);
        EXPECT_EQ(rowText(grid, 23), expected) << label;
        // The extent has to come from the new span alone. For {5, 20} it is 25, although the slot
        // used to hold 40 cells.
        EXPECT_EQ(grid.rowContentWidth(23), span.column + span.length) << label;
        EXPECT_EQ(grid.deferredSlot[0], -1) << label;
    }

    // Blanks past the old text change nothing.
    CellGrid grid;
    deferBottomRow(grid, std::string(40, 'o'));
    const std::uint64_t writes = grid.writeCount;
    const std::vector<Cell> blanks(30, grid.blankTemplate);
    // The blanks cover columns 20 to 49, and the slot still holds 'o' in 20 to 39. Those columns
    // already read as blank, so the comparison must use the logical content and not the stale
    // cells.
    grid.setRowSpan(23, 20, RowView(blanks.data(), blanks.size()));
    EXPECT_EQ(grid.writeCount, writes);
    EXPECT_EQ(rowText(grid, 23), std::string(80, ' '));
}

TEST(CellGridWrites, DefaultTextIntoAScrolledInRowMakesItCompact)
{
    CellGrid grid;
    deferBottomRow(grid, std::string(80, 'o'));
    grid.writeASCIIRun(23, 3, defaultBlankCell, "ls");
    EXPECT_EQ(grid.deferredSlot[0], -1);
    // With the blanks implied by the compact form, the slot's old cells need no clearing at this
    // point; the stored bytes alone describe the row.
    ASSERT_TRUE(grid.compactASCIIRow(23));
    EXPECT_EQ(logicalRowText(grid, 23), "   ls" + std::string(75, ' '));
    EXPECT_EQ(rowText(grid, 23), "   ls" + std::string(75, ' '));

    // So does a row that held a shorter line: nothing of that line shows once its cells are needed.
    CellGrid shortLine;
    deferBottomRow(shortLine, std::string(40, 'o'));
    shortLine.writeASCIIRun(23, 1, defaultBlankCell, "ls");
    EXPECT_EQ(shortLine.deferredSlot[0], -1);
    ASSERT_TRUE(shortLine.compactASCIIRow(23));
    EXPECT_EQ(logicalRowText(shortLine, 23), " ls" + std::string(77, ' '));
    EXPECT_EQ(rowText(shortLine, 23), " ls" + std::string(77, ' '));
    EXPECT_EQ(shortLine.rowContentWidth(23), 3);

    CellGrid wide;
    deferBottomRow(wide, std::string(40, 'o'));
    // The pair lands in columns 6 and 7, inside the old 40 columns. The blanks on both sides, from
    // column 0 to 5 and from 8 on, have to be real cells afterwards, and the extent is 8.
    wide.writeWideCell(23, 6, wideLead(0x4E00), wideContinuation(), defaultBlankCell);
    EXPECT_EQ(wide.deferredSlot[0], -1);
    EXPECT_EQ(*wide.cellAt(23, 5), defaultBlankCell);
    EXPECT_EQ(*wide.cellAt(23, 6), wideLead(0x4E00));
    EXPECT_EQ(*wide.cellAt(23, 8), defaultBlankCell);
    EXPECT_EQ(*wide.cellAt(23, 0), defaultBlankCell);
    EXPECT_EQ(wide.rowContentWidth(23), 8);

    CellGrid filled;
    deferBottomRow(filled, std::string(40, 'o'));
    // Columns 30 to 34 are filled within the old text, so both the part before and the five old
    // columns after it must be blank.
    filled.fillCellRun(23, 30, bold('='), 5);
    EXPECT_EQ(rowText(filled, 23), std::string(30, ' ') + "=====" + std::string(45, ' '));

    CellGrid spanned;
    deferBottomRow(spanned, std::string(40, 'o'));
    const Cell blanks[3] = {defaultBlankCell, defaultBlankCell, defaultBlankCell};
    const std::uint64_t writes = spanned.writeCount;
    // Default blanks written into a row that already reads blank are no change, even over columns
    // whose memory still holds old text.
    spanned.setRowSpan(23, 2, blanks);
    EXPECT_EQ(spanned.writeCount, writes);
    EXPECT_EQ(rowText(spanned, 23), std::string(80, ' '));
}

// The short writer on a compact row: every outcome (direct copy past the row's end, the general
// compact writer, declining) must leave the row, its width and its change count as the general
// run writer does.
TEST(CellGridWrites, ShortRunsOnCompactRowsMatchTheGeneralWriter)
{
    struct Case {
        const char* name;
        // The text the row holds in compact form before the run is written.
        std::string held;
        int column;
        // A std::string, because some runs contain NUL bytes that a C string would end at.
        std::string text;
        bool boldPen;
    };
    // Seven ASCII bytes and one high byte, eight in all, so the high byte is the last of the run's
    // first eight.
    const std::string high8 = std::string("abcdefg") + '\xE9';
    const Case cases[] = {
        {"empty row", "", 0, "hello", false},
        {"run starts at the row's end", "ab", 2, "cdefghijkl", false},
        {"gap between the row's end and the run", "ab", 7, "xyz", false},
        {"run over held bytes", "abcdef", 2, "CD", false},
        {"unchanged rewrite", "abcdef", 1, "bcd", false},
        {"leading NUL", "", 3, std::string("\0xy", 3), false},
        {"only NULs", "a", 4, std::string("\0\0", 2), false},
        {"pen other than the blank's", "", 0, "bold", true},
        {"high byte in the last word", "", 0, "abcdefghij" + std::string(1, '\x80'), false},
        {"high byte in a full word", "", 5, high8 + "ijklmn", false},
        {"short text with a high byte", "", 0, std::string("ab") + '\xC0', false},
        {"run to the last column", "", 80 - 12, "twelve chars", false},
    };
    for (const Case& c : cases) {
        CellGrid shortGrid;
        CellGrid generalGrid;
        shortGrid.init(4, 80);
        generalGrid.init(4, 80);
        storeCompactRow(shortGrid, 1, c.held);
        storeCompactRow(generalGrid, 1, c.held);
        Cell runCell = c.boldPen ? bold() : defaultBlankCell;
        const std::uint64_t shortBefore = shortGrid.writeCount;
        const std::uint64_t generalBefore = generalGrid.writeCount;
        // A declined run must have changed nothing, because the caller then hands the same run to
        // the general writer. Anything already written or counted would show up twice.
        if (shortGrid.writeShortASCIIRun(1, c.column, runCell, c.text) == ShortRunWrite::declined) {
            EXPECT_EQ(shortGrid.writeCount, shortBefore) << c.name;
            shortGrid.writeASCIIRun(1, c.column, runCell, c.text);
        }
        generalGrid.writeASCIIRun(1, c.column, runCell, c.text);
        // The increases are compared, so whatever count the setup left does not matter.
        EXPECT_EQ(shortGrid.writeCount - shortBefore, generalGrid.writeCount - generalBefore) << c.name;
        EXPECT_EQ(shortGrid.rowContentWidth(1), generalGrid.rowContentWidth(1)) << c.name;
        // Readers of a compact row take its bytes as ASCII.
        if (const auto bytes = shortGrid.compactASCIIRow(1)) {
            for (const std::uint8_t byte : *bytes)
                EXPECT_LT(byte, 0x80) << c.name;
        }
        // All 80 columns are compared, which also catches stray bytes before the run, in the gap
        // or after its end.
        for (int column = 0; column < 80; ++column)
            EXPECT_EQ(shortGrid.logicalCellValueAt(1, column), generalGrid.logicalCellValueAt(1, column))
                << c.name << " column " << column;
    }
}
