/*
 * Checks how a grid sizes, grows, shrinks and reads its storage. Capacity can exceed the visible
 * size, and screen rows reach memory through a ring of slots, so several tests set the ring origin
 * or deferred fields by hand and expect a growth or resize to put the rows back in screen order.
 * Logical reads leave compact and deferred rows as they are, while cellAt and rowText can write
 * them out, so the order of checks within a test matters. Allocation failures are brought about by
 * AllocationRefusal, which acts while it is in scope; the grid must then keep its content or stay
 * empty but readable.
 */
#include <gtest/gtest.h>

#include "text/AllocationRefusal.h"
#include "text/CellGrid.h"
#include "text/GridFixture.h"
#include "text/PaintSession.h"

#include <string>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Testing;

TEST(CellGridStorage, InitClampsTheSize)
{
    struct Case {
        int rows, columns, expectRows, expectColumns;
    };
    // Both dimensions are held between 1 and 1024, each on its own: -7 rows become 1 while 2
    // columns stay 2.
    for (const Case& c : {Case {0, 0, 1, 1}, Case {5000, 5000, 1024, 1024}, Case {24, 80, 24, 80}, Case {-7, 2, 1, 2}}) {
        CellGrid grid;
        grid.init(c.rows, c.columns);
        EXPECT_EQ(grid.rowCount, c.expectRows) << c.rows;
        EXPECT_EQ(grid.columnCount, c.expectColumns) << c.columns;
        EXPECT_EQ(grid.shadowValid, 1);
        EXPECT_FALSE(grid.hasUnpaintedWork());
        // Checked before cellAt, which expands a compact row into cells and would make this fail.
        ASSERT_TRUE(grid.compactASCIIRow(grid.rowCount - 1));
        EXPECT_EQ(*grid.cellAt(grid.rowCount - 1, grid.columnCount - 1), defaultBlankCell);
    }
}

TEST(CellGridStorage, EnsureCapacityGrowsInStepsOrRefuses)
{
    CellGrid grid;
    grid.init(24, 80);
    ASSERT_EQ(grid.rowCapacity, 32);
    ASSERT_EQ(grid.columnCapacity, 80);
    writeText(grid, 0, "top");
    // The address is kept so that a refusal can be shown to leave the storage in place, beyond
    // merely keeping its text.
    const Cell* before = grid.cellAt(0, 0);

    EXPECT_EQ(grid.ensureCapacity(1025, 80), CapacityChange::refused);
    EXPECT_EQ(grid.ensureCapacity(24, 1025), CapacityChange::refused);
    EXPECT_EQ(grid.rowCapacity, 32);
    EXPECT_EQ(grid.cellAt(0, 0), before);
    // A request that equals the capacity already fits, so nothing is reallocated.
    EXPECT_EQ(grid.ensureCapacity(32, 80), CapacityChange::unchanged);

    // Thirty rows fit in the 32 held, so only the columns grow. 100 becomes 112, and 24 rows
    // became 32 earlier; both results fit rounding up to a multiple of 16.
    EXPECT_EQ(grid.ensureCapacity(30, 100), CapacityChange::grown);
    EXPECT_EQ(grid.rowCapacity, 32);
    EXPECT_EQ(grid.columnCapacity, 112);
    EXPECT_EQ(rowText(grid, 0).substr(0, 4), "top ");
    EXPECT_EQ(grid.rowContentWidth(0), 3);
}

TEST(CellGridStorage, RefusedGrowthKeepsEverything)
{
    CellGrid grid;
    grid.init(24, 80);
    writeText(grid, 5, "kept");
    grid.ringOrigin[0] = 3;
    const std::string row5 = rowText(grid, 5);
    // Refuses after 0, 1 and so on up to 8 granted allocations, which stops the growth at
    // different stages. A growth that got partway must give back what it took and leave the old
    // storage in use.
    for (int allowed = 0; allowed < 9; ++allowed) {
        AllocationRefusal refuse(allowed);
        EXPECT_EQ(grid.ensureCapacity(40, 80), CapacityChange::refused) << allowed;
    }
    EXPECT_EQ(grid.rowCapacity, 32);
    EXPECT_EQ(grid.ringOrigin[0], 3);
    EXPECT_EQ(rowText(grid, 5), row5);

    {
        AllocationRefusal refuse;
        grid.resize(40, 90, Modes::ReflowMode::keepLines);
    }
    EXPECT_EQ(grid.rowCount, 32); // clamped to what the capacity allows
    EXPECT_EQ(grid.columnCount, 80);
    // The resize could not get memory, yet it still returned the ring to origin 0. Row 5 must read
    // the same afterwards, so the reordering works without new storage.
    EXPECT_EQ(grid.ringOrigin[0], 0);
    EXPECT_EQ(rowText(grid, 5), row5);

    CellGrid empty;
    {
        AllocationRefusal refuse;
        empty.init(24, 80);
    }
    // A refused first allocation leaves a grid of zero rows. Readers must answer with null, empty
    // or zero, and a paint session must end at once instead of reaching for storage that does not
    // exist.
    EXPECT_EQ(empty.rowCount, 0);
    EXPECT_EQ(empty.cellAt(0, 0), nullptr);
    EXPECT_TRUE(empty.rowCells(0).empty());
    EXPECT_EQ(empty.rowContentWidth(0), 0);
    Screen::PendingScroll scroll {};
    RowIndex row;
    PaintSession paint = empty.beginPaint();
    EXPECT_FALSE(paint.nextPendingScroll(scroll));
    EXPECT_FALSE(paint.nextDirtyRow(row));
}

TEST(CellGridStorage, GrowthUnwindsTheRing)
{
    CellGrid grid;
    grid.init(24, 80);
    for (int row = 0; row < 24; ++row)
        writeText(grid, row, "row " + std::to_string(row));
    // A full-screen scroll up by one turns the ring: screen row r is now what row r + 1 was.
    grid.ringOrigin[0] = 1;
    grid.rowStates[0][0].meta.mark = RowMark::commandEnd; // slot 0 now shows screen row 23
    ASSERT_EQ(rowText(grid, 0).substr(0, 5), "row 1");

    // The rows already fit; the wider columns are what force new storage. Rows are copied in
    // screen order, so the old slot 0, shown as row 23, moves to slot 23 and its mark has to go
    // with it.
    EXPECT_EQ(grid.ensureCapacity(24, 120), CapacityChange::grown);
    EXPECT_EQ(grid.ringOrigin[0], 0);
    EXPECT_EQ(rowText(grid, 0).substr(0, 5), "row 1");
    EXPECT_EQ(rowText(grid, 23).substr(0, 5), "row 0");
    EXPECT_EQ(grid.rowMetaAt(23).mark, RowMark::commandEnd);
}

TEST(CellGridStorage, CompactRowsReadWithoutExpandingUntilCellsAreNeeded)
{
    CellGrid grid;
    grid.init(24, 80);
    // The length is passed explicitly because the text contains a NUL, at which the plain
    // constructor would stop. The NUL counts towards the width of 4 and shows as a blank in the
    // row text.
    storeCompactRow(grid, 2, std::string("ab\0d", 4));

    const CellRead read = grid.logicalCellReadAt(2, 1);
    EXPECT_TRUE(read.synthesised);
    // A compact row has no cell to point at, so the read hands back a value and a null pointer.
    // Callers must look at synthesised before using the pointer.
    EXPECT_EQ(read.cell, nullptr);
    EXPECT_EQ(read.value, cellOf('b'));
    EXPECT_EQ(grid.logicalCellReadAt(2, 60).value, defaultBlankCell);
    EXPECT_EQ(grid.logicalCellValueAt(2, 3), cellOf('d'));
    EXPECT_FALSE(grid.logicalCellValueAt(24, 0));
    EXPECT_FALSE(grid.logicalCellValueAt(0, 80));
    EXPECT_EQ(grid.rowContentWidth(2), 4);
    ASSERT_TRUE(grid.compactASCIIRow(2));
    EXPECT_EQ(grid.compactASCIIRow(2)->size(), 4u);

    // Asking for an address forces the row into real cells, after which it is no longer compact.
    // All checks of the compact form therefore have to come earlier.
    const Cell* cell = grid.cellAt(2, 1);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(*cell, cellOf('b'));
    EXPECT_FALSE(grid.compactASCIIRow(2));
    EXPECT_EQ(rowText(grid, 2), "ab d" + std::string(76, ' '));
    EXPECT_EQ(grid.rowContentWidth(2), 4);
}

TEST(CellGridStorage, LongCompactRowExpandsInPlace)
{
    CellGrid grid;
    grid.init(4, 1024);
    std::string text;
    // Fills every column with characters 33 to 122, none of them a space. A character lost,
    // doubled or overwritten during the expansion therefore shows in the comparison.
    for (int i = 0; i < 1024; ++i)
        text.push_back(static_cast<char>(33 + i % 90));
    storeCompactRow(grid, 3, text);
    EXPECT_EQ(rowText(grid, 3), text);
}

TEST(CellGridStorage, DeferredBlankSlotReadsBlankUntilResolved)
{
    CellGrid grid;
    grid.init(24, 80);
    writeText(grid, 23, "old text of the departed row");
    // What a full-screen scroll leaves: the bottom row's slot reads blank over its old extent.
    const int slot = grid.physicalRowSlot(0, 23);
    grid.deferredSlot[0] = slot;
    // The deferred range is half-open, from 4 up to but not including 28, the length of the text.
    // Columns 0 to 3 lie outside it and still show their old characters.
    grid.deferredStart[0] = 4;
    grid.deferredEnd[0] = 28;

    EXPECT_EQ(grid.logicalCellAt(23, 10), &grid.blankTemplate);
    EXPECT_EQ(grid.logicalCellAt(23, 0)->codePoint, 'o');
    EXPECT_EQ(grid.logicalCellReadAt(23, 5).cell, &grid.blankTemplate);
    EXPECT_EQ(grid.materializedLogicalCellAt(0, slot, 27), &grid.blankTemplate);
    // The reads above must not have settled the deferral: they return the shared blank cell and
    // leave the old text in memory.
    EXPECT_EQ(grid.deferredSlot[0], slot);

    // Reading the whole row writes the blanks into its cells and clears the deferral.
    EXPECT_EQ(rowText(grid, 23), "old " + std::string(76, ' '));
    EXPECT_EQ(grid.deferredSlot[0], -1);
    EXPECT_EQ(grid.deferredEnd[0], 0);
}

TEST(CellGridStorage, ReadersRejectOutOfRangePositions)
{
    CellGrid grid;
    grid.init(24, 80);
    // Bad positions report the full width and not zero, so a caller treats the whole row as
    // possible content and skips nothing.
    EXPECT_EQ(grid.rowContentWidth(-1), 80);
    EXPECT_EQ(grid.rowContentWidth(24), 80);
    EXPECT_EQ(grid.rowContentWidth(static_cast<ScreenMode>(5), 3), 80);
    EXPECT_EQ(grid.cellAt(-1, 0), nullptr);
    EXPECT_EQ(grid.cellAt(ScreenMode::alternate, 0, 80), nullptr);
    EXPECT_EQ(grid.logicalCellAt(0, -1), nullptr);
    // There are two screens, 0 and 1, so 2 is out of range. In the next check slot 32 is one past
    // the row capacity that 24 rows receive.
    EXPECT_EQ(grid.materializedLogicalCellAt(2, 0, 0), nullptr);
    EXPECT_EQ(grid.materializedLogicalCellAt(0, 32, 0), nullptr);
    EXPECT_FALSE(grid.logicalCellReadAt(24, 0).synthesised);
    EXPECT_TRUE(grid.rowCells(ScreenMode::primary, 24).empty());
    Cell out[80] = {};
    // A marker shows that neither a row past the end nor a null destination writes to the buffer.
    // The valid read that follows must replace it with a blank.
    out[0] = cellOf('z');
    grid.readRow(24, out);
    grid.readRow(0, nullptr);
    EXPECT_EQ(out[0].codePoint, 'z');
    grid.readRow(0, out);
    EXPECT_EQ(out[0], defaultBlankCell);
}

TEST(CellGridStorage, ScreensAreSeparate)
{
    CellGrid grid;
    grid.init(24, 80);
    writeText(grid, 0, "primary");
    grid.setAlternateActive(ScreenMode::alternate);
    writeText(grid, 0, "alt");
    EXPECT_EQ(grid.cellAt(ScreenMode::primary, 0, 0)->codePoint, 'p');
    EXPECT_EQ(grid.cellAt(ScreenMode::alternate, 0, 0)->codePoint, 'a');
    // An unknown screen value falls back to the primary screen here, whereas rowContentWidth
    // answers such a value with the full width.
    EXPECT_EQ(grid.cellAt(static_cast<ScreenMode>(7), 0, 0)->codePoint, 'p');
    EXPECT_EQ(grid.rowContentWidth(ScreenMode::primary, 0), 7);
    EXPECT_EQ(grid.rowContentWidth(0), 3);
    grid.rowMeta(0)->mark = RowMark::outputStart;
    EXPECT_EQ(grid.rowMetaOf(ScreenMode::primary, 0).mark, 0);
    grid.resetRowMeta(0);
    EXPECT_EQ(grid.rowMeta(0)->mark, 0);
    // Row 32 is past the capacity. The caller gets the address of a scratch entry instead of null,
    // so writing through it touches no real row.
    EXPECT_EQ(grid.rowMeta(32), &grid.scratchMeta);
}

TEST(CellGridStorage, ResizeKeepsRowsThatLeaveView)
{
    CellGrid grid;
    grid.init(40, 80);
    for (int row = 0; row < 40; ++row) {
        writeText(grid, row, "line " + std::to_string(row));
        grid.rowMeta(row)->flags = RowFlag::wrapped;
    }
    // Shrinking keeps the text of rows 24 to 39 in storage, but their metadata must be cleared.
    // Row 23 stays in view and keeps its flag.
    grid.resize(24, 80, Modes::ReflowMode::keepLines);
    EXPECT_EQ(grid.rowCount, 24);
    EXPECT_EQ(grid.shadowValid, 0);
    EXPECT_EQ(grid.fullRedraw, 1);
    grid.resize(40, 80, Modes::ReflowMode::keepLines);
    for (int row = 24; row < 40; ++row) {
        EXPECT_EQ(rowText(grid, row).substr(0, 7), "line " + std::to_string(row));
        EXPECT_EQ(grid.rowMetaAt(row), RowMeta {});
    }
    EXPECT_EQ(grid.rowMetaAt(23).flags, RowFlag::wrapped);

    grid.resize(40, 60, Modes::ReflowMode::rewrap);
    // After a change of width a row reports the full new width even though row 0 holds six
    // characters. The value is a bound on the content, not the exact length of the text.
    EXPECT_EQ(grid.rowContentWidth(0), 60);
    EXPECT_EQ(grid.rowContentWidth(ScreenMode::alternate, 39), 60);
}

// Rows a growth adds are left unwritten until used, yet read blank on both screens at every width the
// grid takes afterwards, including columns the storage held beyond the width of the moment; the grid
// is sized as a terminal resize sizes it (capacity first, then the new size).
TEST(CellGridStorage, RowsAGrowthAddsReadBlankAtEveryLaterWidth)
{
    struct Case {
        int rows, columns;
        int grownRows, grownColumns;
        std::vector<int> laterColumns;
    };
    // The third case grows to 100 columns, which takes storage for 112. Widening to 112 later
    // brings columns 100 to 111 into view for the first time, and they must read blank in the
    // added rows as well.
    const Case cases[] = {
        {24, 80, 300, 80, {80, 60, 80}},
        {24, 90, 200, 90, {96, 50, 96}},
        {24, 80, 200, 100, {112}},
        {24, 100, 300, 70, {112, 100}},
    };
    for (const Case& c : cases) {
        CellGrid grid;
        grid.init(c.rows, c.columns);
        writeText(grid, 0, "kept");
        grid.setAlternateActive(ScreenMode::alternate);
        // Text in the last old row of the alternate screen shows that growth carries both screens
        // over and that the blank rows begin exactly after it.
        writeText(grid, c.rows - 1, "alt");
        grid.setAlternateActive(ScreenMode::primary);
        ASSERT_NE(grid.ensureCapacity(c.grownRows, c.grownColumns), CapacityChange::refused);
        grid.resize(c.grownRows, c.grownColumns, Modes::ReflowMode::rewrap);
        std::vector<int> widths = {c.grownColumns};
        widths.insert(widths.end(), c.laterColumns.begin(), c.laterColumns.end());
        for (const int width : widths) {
            grid.resize(c.grownRows, width, Modes::ReflowMode::keepLines);
            ASSERT_EQ(grid.columnCount, width);
            EXPECT_EQ(rowText(grid, 0).substr(0, 4), "kept") << c.columns << " to " << width;
            for (const ScreenMode screen : {ScreenMode::primary, ScreenMode::alternate})
                for (int row = c.rows; row < grid.rowCount; ++row)
                    for (int column = 0; column < width; ++column)
                        ASSERT_EQ(*grid.cellAt(screen, row, column), defaultBlankCell)
                            << c.columns << " to " << width << ", row " << row << ", column " << column;
            EXPECT_EQ(grid.cellAt(ScreenMode::alternate, c.rows - 1, 0)->codePoint, 'a');
        }
    }
}

TEST(CellGridStorage, ResizeRotatesTheRingToItsOrigin)
{
    CellGrid grid;
    grid.init(10, 20);
    for (int row = 0; row < 10; ++row)
        writeText(grid, row, std::to_string(row));
    grid.ringOrigin[0] = 4;
    // The origin is set first because the slot depends on it: row 9 is now slot (4 + 9) % 10 = 3.
    // That slot holds the text 3, which must not come back after the resize.
    grid.deferredSlot[0] = grid.physicalRowSlot(0, 9);
    grid.deferredEnd[0] = 20;
    grid.resize(12, 20, Modes::ReflowMode::keepLines);
    EXPECT_EQ(grid.ringOrigin[0], 0);
    EXPECT_EQ(grid.deferredSlot[0], -1);
    EXPECT_EQ(rowText(grid, 0)[0], '4');
    EXPECT_EQ(rowText(grid, 5)[0], '9');
    EXPECT_EQ(rowText(grid, 9)[0], ' '); // the deferred row, now written out blank
}

// Storage many times what the size needs goes back: both screens' rows, their metadata and a
// rotated ring keep their content; init after a huge size starts small again.
TEST(CellGridStorage, ExcessCapacityIsGivenBack)
{
    CellGrid grid;
    grid.init(1024, 1024);
    ASSERT_EQ(grid.rowCapacity, 1024);
    grid.resize(24, 80, Modes::ReflowMode::keepLines);
    for (int row = 0; row < 24; ++row) {
        writeText(grid, row, "line " + std::to_string(row));
        grid.setAlternateActive(ScreenMode::alternate);
        writeText(grid, row, "alt " + std::to_string(row));
        grid.setAlternateActive(ScreenMode::primary);
    }
    grid.rowMeta(3)->flags = RowFlag::wrapped;
    // The ring is turned after writing, so the text of slot 5 now shows as row 0, and slot 3 with
    // its flag shows as row 3 - 5 + 24 = 22. Both must still be found there after the storage is
    // replaced.
    grid.ringOrigin[0] = 5;
    const std::string shifted = rowText(grid, 0);

    grid.releaseExcessCapacity();
    EXPECT_EQ(grid.rowCapacity, 32);
    EXPECT_EQ(grid.columnCapacity, 80);
    EXPECT_EQ(grid.ringOrigin[0], 0);
    EXPECT_EQ(rowText(grid, 0), shifted);
    EXPECT_EQ(grid.rowMetaAt(3 - 5 + 24).flags, RowFlag::wrapped);
    // The shadow no longer matches the new storage, so everything has to be painted again.
    EXPECT_EQ(grid.fullRedraw, 1);
    grid.setAlternateActive(ScreenMode::alternate);
    EXPECT_EQ(rowText(grid, 23).substr(0, 6), "alt 23");
    grid.setAlternateActive(ScreenMode::primary);

    // A moderate excess stays: shrinking by less than the factor moves nothing.
    grid.resize(20, 70, Modes::ReflowMode::keepLines);
    grid.releaseExcessCapacity();
    EXPECT_EQ(grid.rowCapacity, 32);

    grid.resize(1024, 1024, Modes::ReflowMode::keepLines);
    // Unlike resize, init chooses the capacity afresh from the requested size, so no separate
    // release is needed.
    grid.init(24, 80);
    EXPECT_EQ(grid.rowCapacity, 32);
    EXPECT_EQ(grid.columnCapacity, 80);
}

TEST(CellGridStorage, FillCellsCoversShortAndLongRuns)
{
    for (int count : {1, 128, 129, 1000}) {
        // One cell more than the run is allocated and left blank, so a fill that goes one past its
        // count changes the last cell and is caught.
        std::vector<Cell> cells(static_cast<std::size_t>(count) + 1, defaultBlankCell);
        const Cell mark = cellOf('m', 3);
        fillCells(cells.data(), count, mark);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(cells[static_cast<std::size_t>(i)], mark) << count << " at " << i;
        EXPECT_EQ(cells.back(), defaultBlankCell);
    }
}
