/*
 * Scrolls grids in several ways (full screen, row region, rectangle, single-row segment and two
 * batched lanes) and checks both the text seen and the storage under it. Rows get distinct text
 * first, so a row that moved can be recognised by what it says. Storage checks follow the ring
 * origin, row slots, write count and deferred blank slot, as well as the pending scroll that the
 * painter consumes. Batched and compact-row paths are run beside a second grid that does the same
 * work the plain way, and both must end with equal cells. Where paintAll runs, shadow rows are
 * often compared with row memory byte for byte, so a changed row that was never repainted shows
 * up.
 */
#include <gtest/gtest.h>

#include "text/AllocationRefusal.h"
#include "text/CellGrid.h"
#include "text/GridFixture.h"

#include <set>
#include <string>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Testing;

namespace {

// Starting from the default blank keeps the remaining fields equal to it. coloured(0, 4) is
// therefore an empty cell that differs from the default in its background alone, which whole-cell
// comparisons can detect.
Cell coloured(std::uint32_t codePoint, std::uint16_t background)
{
    Cell cell = defaultBlankCell;
    cell.codePoint = codePoint;
    cell.pen.background = background;
    return cell;
}

std::string label(int row)
{
    return "row " + std::to_string(row) + " text";
}

// After this, row r reads label(r), so finding label(r + 1) there later means the content moved up
// by one.
void labelRows(CellGrid& grid)
{
    for (int row = 0; row < grid.rowCount; ++row)
        writeText(grid, row, label(row));
}

std::string padded(const std::string& text, int width = 80)
{
    // The text must not be longer than the width: the subtraction is unsigned and would wrap to a
    // huge count. label(1) has 10 characters, so it gets 70 spaces.
    return text + std::string(static_cast<std::size_t>(width) - text.size(), ' ');
}

Screen::PendingScroll pending(const CellGrid& grid)
{
    // A missing scroll is reported without stopping the test, and the fields are returned
    // regardless, so the caller's own comparisons still run and show what they held.
    EXPECT_EQ(grid.pendingScroll, 1);
    return {grid.pendingScrollTop, grid.pendingScrollBottom, grid.pendingScrollCount};
}

// Top and bottom are both inside the scrolled region. The count is signed: positive when content
// moved up, negative when it moved down.
void expectPending(const CellGrid& grid, int top, int bottom, int count)
{
    const Screen::PendingScroll scroll = pending(grid);
    EXPECT_EQ(scroll.top, top);
    EXPECT_EQ(scroll.bottom, bottom);
    EXPECT_EQ(scroll.count, count);
}

// Reads by value through the logical path, which works on compact rows without expanding them, so
// comparing does not alter the storage form under test. A failed ASSERT leaves only this helper;
// the calling test goes on. The width comes from the first grid, so both must be created with the
// same size.
void expectSameScreens(const CellGrid& a, const CellGrid& b)
{
    ASSERT_EQ(a.rowCount, b.rowCount);
    for (int row = 0; row < a.rowCount; ++row)
        for (int column = 0; column < a.columnCount; ++column)
            ASSERT_EQ(a.logicalCellValueAt(row, column), b.logicalCellValueAt(row, column)) << row << "," << column;
}

// Writes the line that arrives after each line feed of a band, inside its margins.
void writeBandLine(CellGrid& grid, int row, int left, int line)
{
    Cell pen = defaultBlankCell;
    pen.pen.foreground = static_cast<std::uint16_t>(line % 8);
    grid.writeASCIIRun(row, left, pen, "line " + std::to_string(line));
}

} // namespace

TEST(CellGridScroll, FullScreenScrollByOneTurnsTheRingWithoutWritingCells)
{
    CellGrid grid;
    grid.init(24, 80);
    labelRows(grid);
    paintAll(grid);
    // Remembers the memory of the row about to leave. With the origin at 1, screen row 23 falls on
    // slot (1 + 23) % 24 = 0, so this same memory becomes the new bottom row.
    Cell* departed = grid.rowPtrAt(0, 0);
    const std::uint64_t writes = grid.writeCount;

    grid.scrollFullViewportUpOneDefaultBlank();
    EXPECT_EQ(grid.ringOrigin[0], 1);
    EXPECT_EQ(grid.writeCount, writes);
    EXPECT_EQ(departed[0].codePoint, static_cast<std::uint32_t>('r')); // not written, only deferred
    EXPECT_EQ(grid.deferredSlot[0], 0);
    EXPECT_EQ(grid.rowMetaAt(23).flags, 0);
    EXPECT_EQ(logicalRowText(grid, 0), padded(label(1)));
    // The row must read as 80 spaces even though its memory was just seen to hold the old label;
    // the blank comes from the deferral and not from the cells.
    EXPECT_EQ(logicalRowText(grid, 23), std::string(80, ' '));
    expectPending(grid, 0, 23, 1);

    // The painter shifts its shadow and repaints only the row that came in.
    EXPECT_EQ(paintAll(grid), std::vector<int> {23});
    for (const Cell& cell : grid.rowCells(23))
        ASSERT_EQ(cell, defaultBlankCell);
    // Once the row has been painted and its cells read directly, the blank is really in memory and
    // no slot may stay marked as deferred. A leftover mark would hide text written there later.
    EXPECT_EQ(grid.deferredSlot[0], -1);

    // A compact row comes back as an empty compact row; a coloured blank is written out in full.
    CellGrid fresh;
    fresh.init(24, 80);
    fresh.writeASCIIRun(0, 0, defaultBlankCell, "compact");
    // The departing row is compact here, so there are no old cells to blank later. Emptying its
    // text is enough, which is why no deferred slot is expected.
    fresh.scrollFullViewportUpOne(defaultBlankCell);
    ASSERT_TRUE(fresh.compactASCIIRow(23));
    EXPECT_TRUE(fresh.compactASCIIRow(23)->empty());
    EXPECT_EQ(fresh.deferredSlot[0], -1);
    fresh.scrollFullViewportUpOne(coloured(0, 4));
    EXPECT_EQ(*fresh.cellAt(23, 79), coloured(0, 4));
    // Coloured blanks count as content over the whole row, so the width is 80 and not 0. A smaller
    // value would let code that stops at the content width miss the background.
    EXPECT_EQ(fresh.rowContentWidth(23), 80);
}

TEST(CellGridScroll, ConsecutiveScrollsMergeIntoOnePendingScroll)
{
    CellGrid grid;
    grid.init(24, 80);
    grid.scrollFullViewportUpOneDefaultBlank();
    // Goes through the general region call on purpose: covering rows 0 to 23, it must merge with
    // the full-screen call before it, giving 1 + 1 = 2.
    grid.scrollRegion(RowIndex(0), RowIndex(23), 1, defaultBlankCell);
    expectPending(grid, 0, 23, 2);
    // Opposite directions are not summed. After 2 lines up, one line down replaces the entry with
    // -1 instead of leaving 1, because the blanks brought in at each edge do not cancel out. The
    // next scroll by -3 has the same direction and adds up to -4.
    grid.scrollRegion(RowIndex(0), RowIndex(23), -1, defaultBlankCell);
    expectPending(grid, 0, 23, -1);
    grid.scrollRegion(RowIndex(0), RowIndex(23), -3, defaultBlankCell);
    expectPending(grid, 0, 23, -4);
    // A different top row also replaces the entry, since one entry can describe only one region.
    grid.scrollRegion(RowIndex(2), RowIndex(23), -1, defaultBlankCell);
    expectPending(grid, 2, 23, -1);

    // Thirty scrolls exceed the 24 rows of the screen. The count stops at 24, where nothing of the
    // old picture is left to shift.
    for (int i = 0; i < 30; ++i)
        grid.scrollFullViewportUpOneDefaultBlank();
    expectPending(grid, 0, 23, 24);

    // A scroll on the other screen does not merge with this one.
    grid.setAlternateActive(ScreenMode::alternate);
    grid.scrollFullViewportUpOneDefaultBlank();
    // Relabels the pending entry as belonging to the primary screen while the alternate one is
    // active. The next scroll then matches it in region and direction but not in screen, so the
    // count must restart at 1 instead of reaching 2.
    grid.pendingScrollScreen = 0;
    grid.scrollFullViewportUpOneDefaultBlank();
    expectPending(grid, 0, 23, 1);
    EXPECT_EQ(grid.pendingScrollScreen, 1);
}

TEST(CellGridScroll, ScrollingByTheRegionHeightOrMoreBlanksOnlyTheRegion)
{
    // Rows 5 to 10 are six rows high, so 6 is the exact height and 20 goes well beyond it. In
    // either direction no old row survives inside the region.
    for (const int n : {20, -20, 6, -6}) {
        CellGrid grid;
        grid.init(24, 80);
        labelRows(grid);
        // Gives one row inside the region a flag to lose, so the check on flags below proves that
        // metadata is cleared along with the cells.
        grid.rowMeta(7)->flags = RowFlag::wrapped;
        grid.scrollRegion(RowIndex(5), RowIndex(10), n, coloured(0, 2));
        for (int row = 0; row < 24; ++row) {
            if (row >= 5 && row <= 10) {
                EXPECT_EQ(*grid.cellAt(row, 0), coloured(0, 2)) << n;
                EXPECT_EQ(*grid.cellAt(row, 79), coloured(0, 2)) << n;
                EXPECT_EQ(grid.rowMetaAt(row).flags, 0) << n;
            } else {
                EXPECT_EQ(rowText(grid, row), padded(label(row))) << n << " row " << row;
            }
        }
        // The recorded count is cut to the region height with its sign kept: 20 becomes 6 and -20
        // becomes -6.
        expectPending(grid, 5, 10, n > 0 ? 6 : -6);
        paintAll(grid);
        for (int row = 0; row < 24; ++row)
            EXPECT_EQ(std::memcmp(grid.shadowRow(row), grid.rowPtrAt(0, row), 80 * sizeof(Cell)), 0) << row;
    }

    // Invalid regions and counts do nothing.
    CellGrid grid;
    grid.init(24, 80);
    labelRows(grid);
    // In order: a bottom above the top, a bottom one past the last row 23, a negative top, and a
    // count of zero. Recording any of these would make the painter shift its shadow for rows that
    // never moved.
    grid.scrollRegion(RowIndex(5), RowIndex(4), 1, defaultBlankCell);
    grid.scrollRegion(RowIndex(0), RowIndex(24), 1, defaultBlankCell);
    grid.scrollRegion(RowIndex(-1), RowIndex(3), 1, defaultBlankCell);
    grid.scrollRegion(RowIndex(0), RowIndex(3), 0, defaultBlankCell);
    EXPECT_EQ(grid.pendingScroll, 0);
    EXPECT_EQ(rowText(grid, 0), padded(label(0)));
}

// The region covers 20 of the 24 rows, so turning the ring and putting back the four outside rows
// changes fewer slots than moving the twenty inside.
TEST(CellGridScroll, TallRegionScrollMovesOnlyTheRowsOutsideIt)
{
    CellGrid grid;
    grid.init(24, 80);
    labelRows(grid);
    paintAll(grid);
    paintAll(grid); // painted rows stay flagged until a pass finds them equal
    std::vector<Cell*> rowsBefore;
    // Two views of the same pointers are kept: rowsBefore is indexed by screen row, slotsBefore by
    // ring position. The first shows which memory a row uses, the second which slots had to be
    // rewritten.
    std::vector<Cell*> slotsBefore(grid.rowSlots[0], grid.rowSlots[0] + 24);
    for (int row = 0; row < 24; ++row)
        rowsBefore.push_back(grid.rowPtrAt(0, row));

    grid.scrollRegion(RowIndex(2), RowIndex(21), 1, defaultBlankCell);

    // Rows outside keep their memory and text; rows inside are the next rows' memory; no cell moved.
    for (const int row : {0, 1, 22, 23}) {
        EXPECT_EQ(grid.rowPtrAt(0, row), rowsBefore[static_cast<std::size_t>(row)]) << row;
        EXPECT_EQ(rowText(grid, row), padded(label(row))) << row;
    }
    for (int row = 2; row <= 20; ++row)
        EXPECT_EQ(grid.rowPtrAt(0, row), rowsBefore[static_cast<std::size_t>(row) + 1]) << row;
    // The memory of the row that left at the top is reused for the row that comes in at the
    // bottom.
    EXPECT_EQ(grid.rowPtrAt(0, 21), rowsBefore[2]);
    EXPECT_EQ(rowText(grid, 21), std::string(80, ' '));
    EXPECT_EQ(rowText(grid, 20), padded(label(21)));

    // The four outside rows took new ring positions, and the recycled top row one more.
    std::set<Cell*> moved;
    for (int slot = 0; slot < 24; ++slot)
        if (grid.rowSlots[0][slot] != slotsBefore[static_cast<std::size_t>(slot)])
            moved.insert(grid.rowSlots[0][slot]);
    // With the origin turned from 0 to 1, row r sits in slot (r + 1) % 24. Old row 3 in slot 3
    // thus becomes row 2 with its slot untouched. Rows 0, 1, 22 and 23 must move to slots 1, 2, 23
    // and 0 to stay where they were on screen, and the recycled row 2 goes to slot 22 for row 21.
    EXPECT_EQ(moved, (std::set<Cell*> {rowsBefore[0], rowsBefore[1], rowsBefore[22], rowsBefore[23], rowsBefore[2]}));
    expectPending(grid, 2, 21, 1);
    // The pending scroll lets the painter shift the rows that merely moved, so the incoming row is
    // the only one left to repaint.
    EXPECT_EQ(paintAll(grid), std::vector<int> {21});
}

TEST(CellGridScroll, FullScreenScrollDownByOneDefersTheNewTopRow)
{
    CellGrid grid;
    grid.init(24, 80);
    labelRows(grid);
    Cell* bottom = grid.rowPtrAt(0, 23);
    const std::uint64_t writes = grid.writeCount;
    grid.scrollRegion(RowIndex(0), RowIndex(23), -1, defaultBlankCell);
    // Scrolling down turns the ring backwards: (0 - 1 + 24) % 24 = 23. Slot 23, the old bottom
    // row, becomes the top row, and slot 0 becomes row 1.
    EXPECT_EQ(grid.ringOrigin[0], 23);
    EXPECT_EQ(grid.deferredSlot[0], 23);
    EXPECT_EQ(grid.writeCount, writes);
    EXPECT_EQ(grid.rowPtrAt(0, 1), grid.rowSlots[0][0]);
    EXPECT_EQ(logicalRowText(grid, 0), std::string(80, ' '));
    EXPECT_EQ(logicalRowText(grid, 23), padded(label(22)));
    EXPECT_EQ(grid.rowPtrAt(0, 0), bottom);
    expectPending(grid, 0, 23, -1);
}

TEST(CellGridScroll, RectangleScrollMovesOnlyItsColumns)
{
    for (const auto direction : {RectangleScrollDirection::up, RectangleScrollDirection::down}) {
        CellGrid grid;
        grid.init(24, 80);
        for (int row = 0; row < 24; ++row)
            writeText(grid, row, std::string(80, static_cast<char>('A' + row)));
        // Rows 2 to 12 and columns 10 to 19 are all inclusive. Each row is filled with its own
        // letter, so the source of a segment can be read off: after scrolling up by 3, row 2 keeps
        // C outside the rectangle and shows F, from row 5, inside it.
        grid.scrollRectangleCells(2, 12, 10, 19, 3, coloured(0, 5), direction);
        const bool up = direction == RectangleScrollDirection::up;
        for (int row = 0; row < 24; ++row) {
            const std::string text = rowText(grid, row);
            EXPECT_EQ(text.substr(0, 10), std::string(10, static_cast<char>('A' + row))) << row;
            EXPECT_EQ(text.substr(20), std::string(60, static_cast<char>('A' + row))) << row;
            const bool inside = row >= 2 && row <= 12;
            // Three of the eleven rows are brought in: rows 10 to 12 when scrolling up, rows 2 to
            // 4 when scrolling down.
            const bool broughtIn = inside && (up ? row > 9 : row < 5);
            if (broughtIn)
                EXPECT_EQ(*grid.cellAt(row, 15), coloured(0, 5)) << row;
            else
                EXPECT_EQ(text.substr(10, 10), std::string(10, static_cast<char>('A' + (inside ? (up ? row + 3 : row - 3) : row))))
                    << row;
        }
        // A pending scroll stores rows and a count but no columns, so it cannot describe a
        // rectangle narrower than the screen. Recording one would shift whole rows in the
        // painter's shadow.
        EXPECT_EQ(grid.pendingScroll, 0);
    }

    // Source rows shorter than the rectangle leave blanks behind, not stale cells.
    CellGrid grid;
    grid.init(6, 40);
    writeText(grid, 0, std::string(40, 'x'));
    writeText(grid, 1, "ab");
    grid.scrollRectangleCells(0, 5, 0, 29, 1, defaultBlankCell, RectangleScrollDirection::up);
    // Row 1 supplies just two characters for the 30 columns of the rectangle. Columns 2 to 29 must
    // be blanked over the old x cells, while columns 30 to 39 lie outside and keep theirs, which
    // also holds the content width at 40.
    EXPECT_EQ(rowText(grid, 0), "ab" + std::string(28, ' ') + std::string(10, 'x'));
    EXPECT_EQ(grid.rowContentWidth(0), 40);
}

TEST(CellGridScroll, RectangleScrollOverCompactRowsEqualsOverFullRows)
{
    // Rows of several lengths: empty, ending left of the rectangle, inside it, past it.
    const std::vector<std::string> texts = {"", "abc", "abcdefghijklmn", std::string(30, 'q'), "ab  cd", std::string(12, 'z') + "x"};
    struct Case {
        RectangleScrollDirection direction;
        bool colouredBlank;
        bool everyOtherRowFull; // in the grid under test; the reference grid holds only full rows
        int count;
    };
    // The rectangle used below is ten rows high, so the last case, with a count of 20, blanks all
    // of it. The cases with alternating row kinds copy from compact to full rows and the other way
    // round.
    const Case cases[] = {
        {RectangleScrollDirection::up, false, false, 1},   {RectangleScrollDirection::up, false, false, 3},
        {RectangleScrollDirection::up, false, true, 1},    {RectangleScrollDirection::up, true, false, 2},
        {RectangleScrollDirection::down, false, false, 2}, {RectangleScrollDirection::down, false, true, 1},
        {RectangleScrollDirection::up, false, false, 20},
    };
    for (const Case& c : cases) {
        CellGrid compact;
        CellGrid full;
        for (CellGrid* grid : {&compact, &full})
            grid->init(12, 40);
        for (int row = 0; row < 12; ++row) {
            const std::string& text = texts[static_cast<std::size_t>(row) % texts.size()];
            if (c.everyOtherRowFull && row % 2 == 1) {
                // The returned pointer is dropped; the call is made so that the row has real cells
                // before they are written one by one.
                compact.rowPtrAt(0, row);
                for (std::size_t i = 0; i < text.size(); ++i)
                    writeCell(compact, row, static_cast<int>(i), cellOf(static_cast<unsigned char>(text[i])));
            } else {
                storeCompactRow(compact, row, text);
            }
            full.rowPtrAt(0, row);
            for (std::size_t i = 0; i < text.size(); ++i)
                writeCell(full, row, static_cast<int>(i), cellOf(static_cast<unsigned char>(text[i])));
        }
        const Cell blank = c.colouredBlank ? coloured(0, 4) : defaultBlankCell;
        compact.scrollRectangleCells(1, 10, 5, 19, c.count, blank, c.direction);
        full.scrollRectangleCells(1, 10, 5, 19, c.count, blank, c.direction);
        expectSameScreens(compact, full);
        // Equal cells do not prove equal content widths, because trailing blanks look the same
        // either way. The widths are therefore compared on their own.
        for (int row = 0; row < 12; ++row)
            EXPECT_EQ(compact.rowContentWidth(row), full.rowContentWidth(row)) << row;
    }
}

TEST(CellGridScroll, ShiftRowCellsMovesASegment)
{
    CellGrid grid;
    grid.init(4, 80);
    std::string digits;
    for (int i = 0; i < 80; ++i)
        digits.push_back(static_cast<char>('0' + i % 10));
    writeText(grid, 0, digits);
    // The column range is half-open, from 5 up to but not including 80. Columns 5 to 76 take what
    // was in 8 to 79, and the last three become blank.
    grid.shiftRowCells(0, 5, 80, 3, defaultBlankCell, RowShiftDirection::towardsLowerColumns);
    EXPECT_EQ(rowText(grid, 0), digits.substr(0, 5) + digits.substr(8) + "   ");

    writeText(grid, 1, digits);
    // Within columns 10 to 19, the digits of columns 10 to 15 move to 14 to 19 and the last four
    // drop out. Columns 10 to 13 receive the blank, and column 20 onwards must not move.
    grid.shiftRowCells(1, 10, 20, 4, coloured(0x05D0, 1), RowShiftDirection::towardsHigherColumns);
    EXPECT_EQ(rowText(grid, 1).substr(10, 10).substr(4), digits.substr(10, 6));
    EXPECT_EQ(*grid.cellAt(1, 13), coloured(0x05D0, 1));
    EXPECT_EQ(rowText(grid, 1).substr(20), digits.substr(20));
    // The blank carries a code point beyond ASCII, so bringing it in must mark the row for shaping
    // just as writing it as text would.
    EXPECT_TRUE(grid.rowMetaAt(1).flags & RowFlag::needsShaping);

    const std::uint64_t writes = grid.writeCount;
    // An empty range, an end one past column 80 and a shift by zero must each return before
    // writing; the unchanged write count is the proof.
    grid.shiftRowCells(2, 10, 10, 1, defaultBlankCell, RowShiftDirection::towardsLowerColumns);
    grid.shiftRowCells(2, 10, 81, 1, defaultBlankCell, RowShiftDirection::towardsLowerColumns);
    grid.shiftRowCells(2, 10, 20, 0, defaultBlankCell, RowShiftDirection::towardsLowerColumns);
    EXPECT_EQ(grid.writeCount, writes);
}

TEST(CellGridScroll, ScrollLaneEqualsFullScreenScrolls)
{
    for (const Cell& blank : {defaultBlankCell, coloured(0, 6)}) {
        CellGrid lane;
        CellGrid plain;
        for (CellGrid* grid : {&lane, &plain}) {
            grid->init(24, 80);
            labelRows(*grid);
            paintAll(*grid);
        }
        for (int i = 0; i < 5; ++i) {
            // This step moves the rows but records nothing for the painter; the commit after the
            // loop reports all five lines at once. Each line is written right after its own
            // scroll, so the next scroll carries it upwards.
            lane.scrollLaneRotateOnly(blank);
            lane.writeASCIIRun(23, 0, defaultBlankCell, "out " + std::to_string(i));
            plain.scrollFullViewportUpOne(blank);
            plain.writeASCIIRun(23, 0, defaultBlankCell, "out " + std::to_string(i));
        }
        EXPECT_EQ(lane.pendingScroll, 0);
        lane.scrollLaneCommit(5);
        // A commit of zero lines must leave the recorded scroll of 5 as it is.
        lane.scrollLaneCommit(0);
        expectSameScreens(lane, plain);
        expectPending(lane, 0, 23, 5);
        EXPECT_EQ(paintAll(lane), paintAll(plain));
        for (int row = 0; row < 24; ++row)
            EXPECT_EQ(std::memcmp(lane.shadowRow(row), plain.shadowRow(row), 80 * sizeof(Cell)), 0) << row;
    }
}

TEST(CellGridScroll, BandLaneCommitEqualsBandScrollsOneAtATime)
{
    constexpr int top = 3, bottom = 12, left = 5, right = 30;
    for (const Cell& blank : {defaultBlankCell, coloured(0, 3)}) {
        CellGrid lane;
        CellGrid plain;
        for (CellGrid* grid : {&lane, &plain}) {
            grid->init(24, 80);
            for (int row = 0; row < 24; ++row)
                writeText(*grid, row, std::string(60, static_cast<char>('a' + row)));
        }
        for (int line = 1; line <= 3; ++line) {
            // Deferring comes before writing: it sets the current bottom row aside and puts a
            // stand-by row in its slot, which then takes the new line. Writing first would change
            // the row that is about to be saved.
            ASSERT_TRUE(lane.bandLaneDefer(bottom, left, right, blank));
            writeBandLine(lane, bottom, left, line);
            plain.scrollRectangleCells(top, bottom, left, right, 1, blank, RectangleScrollDirection::up);
            writeBandLine(plain, bottom, left, line);
        }
        EXPECT_EQ(lane.bandCount, 3);
        // The commit must name the same bottom row, margins, blank and number of lines as the
        // deferrals. Only here do the rows above the bottom one receive their new content.
        lane.bandLaneCommit(top, bottom, left, right, 3, blank);
        EXPECT_EQ(lane.bandCount, 0);
        expectSameScreens(lane, plain);
        // Row 12 was filled with m. Its first five columns lie left of the margin and keep that
        // letter, and the newest line starts at column 5.
        EXPECT_EQ(rowText(lane, bottom).substr(0, 12), "mmmmmline 3 ");
        // Each slot must point at its own place in the cell store again. A pointer elsewhere would
        // mean that a stand-by row was still in use after the batch.
        for (int slot = 0; slot < 24; ++slot)
            EXPECT_EQ(lane.rowSlots[0][slot], lane.cellStore[0] + slot * lane.columnCapacity) << slot;
        // Every row whose cells changed is known to the painter.
        paintAll(lane);
        for (int row = 0; row < 24; ++row)
            EXPECT_EQ(std::memcmp(lane.shadowRow(row), lane.rowPtrAt(0, row), 80 * sizeof(Cell)), 0) << row;
    }

    // More lines than the band is high: the oldest ones leave the band.
    CellGrid lane;
    CellGrid plain;
    for (CellGrid* grid : {&lane, &plain})
        grid->init(10, 40);
    for (int line = 1; line <= 6; ++line) {
        ASSERT_TRUE(lane.bandLaneDefer(7, 2, 20, defaultBlankCell));
        writeBandLine(lane, 7, 2, line);
        plain.scrollRectangleCells(5, 7, 2, 20, 1, defaultBlankCell, RectangleScrollDirection::up);
        writeBandLine(plain, 7, 2, line);
    }
    // The band covers rows 5 to 7, so of six lines just 4, 5 and 6 remain, in that order from the
    // top.
    lane.bandLaneCommit(5, 7, 2, 20, 6, defaultBlankCell);
    expectSameScreens(lane, plain);
}

TEST(CellGridScroll, MismatchedBandCommitRestoresTheParkedRow)
{
    constexpr int top = 3, bottom = 12, left = 5, right = 30;
    CellGrid grid;
    grid.init(24, 80);
    for (int row = 0; row < 24; ++row)
        writeText(grid, row, std::string(60, static_cast<char>('a' + row)));
    Cell* parked = grid.rowPtrAt(0, bottom);
    const int filled = grid.rowContentWidth(bottom);
    // Two passes leave no row flagged: the first paints, the second finds the rows equal. Whatever
    // is repainted later is then due to the batch.
    paintAll(grid);
    paintAll(grid);

    for (int line = 1; line <= 3; ++line) {
        ASSERT_TRUE(grid.bandLaneDefer(bottom, left, right, defaultBlankCell));
        writeBandLine(grid, bottom, left, line);
    }
    // Three lines were deferred but two are committed, so the batch is dropped as a whole. The
    // bottom row gets its own memory, text and content width back, the three new lines are lost,
    // and the band above has not moved.
    grid.bandLaneCommit(top, bottom, left, right, 2, defaultBlankCell);
    EXPECT_EQ(grid.bandCount, 0);
    EXPECT_EQ(grid.rowPtrAt(0, bottom), parked);
    EXPECT_EQ(rowText(grid, bottom), padded(std::string(60, 'm')));
    EXPECT_EQ(grid.rowContentWidth(bottom), filled);
    EXPECT_EQ(rowText(grid, bottom - 1), padded(std::string(60, 'l')));
    paintAll(grid);
    for (int row = 0; row < 24; ++row)
        EXPECT_EQ(std::memcmp(grid.shadowRow(row), grid.rowPtrAt(0, row), 80 * sizeof(Cell)), 0) << row;

    // The next batch starts clean and commits normally.
    ASSERT_TRUE(grid.bandLaneDefer(bottom, left, right, defaultBlankCell));
    writeBandLine(grid, bottom, left, 9);
    grid.bandLaneCommit(top, bottom, left, right, 1, defaultBlankCell);
    EXPECT_EQ(rowText(grid, bottom).substr(0, 12), "mmmmmline 9 ");
    // Row 11 keeps its own l in the five columns left of the margin and takes m from row 12 inside
    // the band.
    EXPECT_EQ(rowText(grid, bottom - 1).substr(0, 8), "lllllmmm");

    // Other ways a batch can end without matching: a commit for another row, a commit with no
    // batch, a slot moved by a scroll, and a resize, which would otherwise carry a stand-by row.
    grid.bandLaneCommit(top, bottom, left, right, 4, defaultBlankCell);
    for (const int variant : {0, 1, 2, 3}) {
        ASSERT_TRUE(grid.bandLaneDefer(bottom, left, right, defaultBlankCell)) << variant;
        writeBandLine(grid, bottom, left, 20);
        // The first saved row is the memory the bottom row used before the batch, so its address
        // tells whether the right row was put back.
        Cell* original = grid.bandSavedRows[0];
        if (variant == 0) {
            grid.bandLaneCommit(top, bottom - 1, left, right, 1, defaultBlankCell);
            EXPECT_EQ(grid.rowPtrAt(0, bottom), original);
        } else if (variant == 1) {
            // The scroll moves the slot with the parked row from screen row 12 to row 11.
            // Restoring has to go by slot and not by row number, or the saved memory would end up
            // in a different row.
            grid.scrollRegion(RowIndex(0), RowIndex(23), 1, defaultBlankCell);
            grid.bandLaneCommit(top, bottom, left, right, 1, defaultBlankCell);
            EXPECT_EQ(grid.rowPtrAt(0, bottom - 1), original);
        } else if (variant == 2) {
            grid.resize(30, 90, Modes::ReflowMode::keepLines);
            grid.bandLaneCommit(top, bottom, left, right, 1, defaultBlankCell);
        } else {
            grid.init(24, 80);
        }
        EXPECT_EQ(grid.bandCount, 0) << variant;
        // Looks at both screens and at slots beyond the visible rows too. A pointer outside its
        // screen's cell store would be a stand-by row that the batch left behind.
        for (int s = 0; s < 2; ++s)
            for (int slot = 0; slot < grid.rowCapacity; ++slot) {
                const Cell* row = grid.rowSlots[s][slot];
                ASSERT_TRUE(row >= grid.cellStore[s] && row < grid.cellStore[s] + grid.rowCapacity * grid.columnCapacity)
                    << variant << " slot " << slot;
            }
    }

    // A batch still open when the grid goes away leaks nothing.
    CellGrid open;
    open.init(24, 80);
    ASSERT_TRUE(open.bandLaneDefer(5, 0, 10, defaultBlankCell));
}

TEST(CellGridScroll, BandDeferralIsRefusedRatherThanOverrun)
{
    CellGrid grid;
    grid.init(4, 20);
    // Four deferrals fit this four-row grid and the fifth is refused. The refusal must not disturb
    // the four lines already held, which are then committed normally.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(grid.bandLaneDefer(3, 0, 9, defaultBlankCell)) << i;
    EXPECT_FALSE(grid.bandLaneDefer(3, 0, 9, defaultBlankCell));
    EXPECT_EQ(grid.bandCount, 4);
    grid.bandLaneCommit(0, 3, 0, 9, 4, defaultBlankCell);

    // Another row in the middle of a batch, bad columns, or memory refused for the stand-by rows.
    ASSERT_TRUE(grid.bandLaneDefer(3, 0, 9, defaultBlankCell));
    // Margins are inclusive, so 5 to 4 is empty and 20 is one past the last column, 19. None of
    // the refused calls may end the batch that is open for row 3.
    EXPECT_FALSE(grid.bandLaneDefer(2, 0, 9, defaultBlankCell));
    EXPECT_FALSE(grid.bandLaneDefer(3, 5, 4, defaultBlankCell));
    EXPECT_FALSE(grid.bandLaneDefer(3, 0, 20, defaultBlankCell));
    grid.bandLaneCommit(0, 3, 0, 9, 1, defaultBlankCell);

    CellGrid starved;
    starved.init(4, 20);
    writeText(starved, 3, "keep");
    {
        AllocationRefusal refuse;
        EXPECT_FALSE(starved.bandLaneDefer(3, 0, 9, defaultBlankCell));
    }
    // A refused deferral leaves no batch open and the row's text as it was, so the caller has no
    // cleanup to do.
    EXPECT_EQ(starved.bandCount, 0);
    EXPECT_EQ(rowText(starved, 3).substr(0, 5), "keep ");
}
