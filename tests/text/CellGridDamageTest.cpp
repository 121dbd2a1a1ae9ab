/*
 * Checks how a CellGrid decides which rows need painting, by editing a grid, running paint passes
 * and looking at the rows they hand out. Edits flag rows, and a pass compares flagged rows with a
 * shadow of what was last painted, so a flag alone doesn't get a row painted. Flagged columns, a
 * full redraw or an invalid shadow bring rows out even when their cells are equal. A pass takes a
 * row with nextDirtyRow and confirms it with ackRow; the end of the PaintSession then settles the
 * flags and the paint count. Further tests cover the shaped-row cache, which the same damage calls
 * retire.
 */
#include <gtest/gtest.h>

#include "text/CellGrid.h"
#include "text/GridFixture.h"
#include "text/PaintSession.h"

#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Testing;

TEST(CellGridDamage, WritingBackTheOldCellLeavesNothingToPaint)
{
    CellGrid grid;
    grid.init(24, 80);
    writeText(grid, 7, "hello");
    EXPECT_EQ(paintAll(grid), std::vector<int> {7});
    EXPECT_FALSE(grid.hasUnpaintedWork());

    const Cell original = *grid.cellAt(7, 1);
    writeCell(grid, 7, 1, cellOf('a', 2));
    writeCell(grid, 7, 1, original);
    // The flag records that the row was written, not that it differs. The comparison with the
    // shadow waits for the paint pass, which finds row 7 equal, paints nothing and clears the
    // flag.
    EXPECT_EQ(grid.rowDirty[7], 1);
    EXPECT_TRUE(grid.hasUnpaintedWork());
    EXPECT_TRUE(paintAll(grid).empty());
    EXPECT_EQ(grid.rowDirty[7], 0);
    EXPECT_FALSE(grid.hasUnpaintedWork());
}

TEST(CellGridDamage, ScreenSwitchThereAndBackLeavesNothingToPaint)
{
    CellGrid grid;
    grid.init(24, 80);
    writeText(grid, 0, "prompt$ vim");
    paintAll(grid);
    grid.setAlternateActive(ScreenMode::alternate);
    grid.setAlternateActive(ScreenMode::primary);
    // A switch that is undone still counts as work to look at; the pass then finds the rows equal
    // to the shadow.
    EXPECT_TRUE(grid.hasUnpaintedWork());
    EXPECT_TRUE(paintAll(grid).empty());

    // The alternate screen really differs on row 0 only.
    grid.setAlternateActive(ScreenMode::alternate);
    EXPECT_EQ(paintAll(grid), std::vector<int> {0});
    const std::uint64_t paints = grid.paintCount;
    // Choosing the screen that is already active is no change, so it raises no work, and the empty
    // pass leaves paintCount where it was.
    grid.setAlternateActive(ScreenMode::alternate);
    EXPECT_FALSE(grid.hasUnpaintedWork());
    EXPECT_TRUE(paintAll(grid).empty());
    EXPECT_EQ(grid.paintCount, paints);
}

TEST(CellGridDamage, FullRedrawAndInvalidShadowPaintEveryRow)
{
    CellGrid grid;
    grid.init(4, 10);
    grid.requestFullRedraw();
    EXPECT_EQ(paintAll(grid), (std::vector<int> {0, 1, 2, 3}));
    // The redraw request was used up by the pass above, so here the rows come out because the
    // shadow can't be compared against. A complete pass makes it valid again.
    grid.invalidateShadow();
    EXPECT_EQ(paintAll(grid), (std::vector<int> {0, 1, 2, 3}));
    EXPECT_EQ(grid.shadowValid, 1);

    // A pass that stops early after taking a full redraw hands it back.
    grid.requestFullRedraw();
    {
        // The inner scope matters: beginPaint clears the request, and the end of the session puts
        // it back when rows are left over, so the session must be gone before the check below.
        PaintSession paint = grid.beginPaint();
        EXPECT_EQ(grid.fullRedraw, 0);
        RowIndex row;
        ASSERT_TRUE(paint.nextDirtyRow(row));
        paint.ackRow(row);
    }
    EXPECT_EQ(grid.fullRedraw, 1);
    EXPECT_EQ(paintAll(grid).size(), 4u);
}

TEST(CellGridDamage, PendingRangeAndScrollReachThePainter)
{
    CellGrid grid;
    grid.init(6, 10);
    for (int row = 0; row < 6; ++row)
        writeText(grid, row, std::string(1, static_cast<char>('a' + row)));
    paintAll(grid);

    // Rows 1..5 moved up by one in storage; the shadow follows the pending scroll.
    for (int row = 1; row < 6; ++row)
        grid.rowPtrAt(0, row - 1)[0] = *grid.cellAt(row, 0);
    // Storage now reads b, c, d, e, f, blank from the top, while the shadow still holds a to f.
    grid.rowPtrAt(0, 5)[0] = defaultBlankCell;
    // The rows were moved through raw pointers, so the pending scroll, the dirty rows and the
    // needs-paint flag are set by hand.
    grid.pendingScroll = 1;
    grid.pendingScrollTop = 0;
    grid.pendingScrollBottom = 5;
    grid.pendingScrollCount = 1;
    grid.markDirtyRange(0, 5);
    grid.changedSincePaint = 1;

    PaintSession paint = grid.beginPaint();
    Screen::PendingScroll scroll {};
    ASSERT_TRUE(paint.nextPendingScroll(scroll));
    EXPECT_EQ(scroll.top, 0);
    EXPECT_EQ(scroll.bottom, 5);
    EXPECT_EQ(scroll.count, 1);
    // Acknowledging the scroll shifts the shadow up by one, so its row 0 becomes b. This has to
    // come before the rows are compared: against the unshifted shadow all six rows would differ.
    paint.ackScroll(scroll);
    EXPECT_EQ(grid.pendingScroll, 0);
    EXPECT_EQ(grid.shadowRow(0)[0].codePoint, 'b');
    RowIndex row;
    std::vector<int> painted;
    while (paint.nextDirtyRow(row)) {
        painted.push_back(row.get());
        paint.ackRow(row);
    }
    EXPECT_EQ(painted, std::vector<int> {5}); // only the row brought in differs from the shifted shadow
}

TEST(CellGridDamage, ShadowShiftIgnoresShiftsWiderThanTheBand)
{
    CellGrid grid;
    grid.init(24, 10);
    for (int row = 0; row < 24; ++row)
        grid.shadowRow(row)[0].codePoint = static_cast<std::uint32_t>('A' + row);
    // These three calls must leave the shadow alone: 24 is the full height of rows 0 to 23, the
    // band 5 to 4 is empty, and row 24 lies past the last row.
    grid.shadowShiftRows(0, 23, 24);
    grid.shadowShiftRows(5, 4, 1);
    grid.shadowShiftRows(0, 24, 1);
    EXPECT_EQ(grid.shadowRow(0)[0].codePoint, 'A');
    // A negative count moves rows down. Rows 2 to 6 hold CDEFG; shifted by two, CDE lands in rows
    // 4 to 6 while rows 2 and 3 keep their old C and D.
    grid.shadowShiftRows(2, 6, -2);
    std::string column;
    for (int row = 0; row < 8; ++row)
        column.push_back(static_cast<char>(grid.shadowRow(row)[0].codePoint));
    EXPECT_EQ(column, "ABCDCDEH");
}

TEST(CellGridDamage, ShapedRowCacheHitsOnlyTheSameRowKeyCountAndEpoch)
{
    CellGrid grid;
    grid.init(24, 80);
    std::vector<Cell> cells(80, cellOf(0x05D0));
    std::vector<Cell> out(80);
    EXPECT_FALSE(grid.lookupShapedRow(5, 7, out.data(), 80));
    grid.storeShapedRow(5, 7, cells.data(), 80);
    // The first store creates the cache, with 24 slots for the 24 rows.
    EXPECT_EQ(grid.shapedSlots, 24);
    EXPECT_TRUE(grid.lookupShapedRow(5, 7, out.data(), 80));
    EXPECT_EQ(out[79], cells[79]);
    EXPECT_FALSE(grid.lookupShapedRow(5, 8, out.data(), 80));
    EXPECT_FALSE(grid.lookupShapedRow(5, 7, out.data(), 79));
    EXPECT_FALSE(grid.lookupShapedRow(5, 7, nullptr, 80));

    // Row 29 shares a slot with row 5, since 29 modulo 24 is 5, so this store replaces the entry
    // for row 5.
    grid.storeShapedRow(29, 1, cells.data(), 80);
    EXPECT_FALSE(grid.lookupShapedRow(5, 7, out.data(), 80));
    EXPECT_TRUE(grid.lookupShapedRow(29, 1, out.data(), 80));

    // Whole-screen damage retires every entry by epoch; a partial range moves generations instead.
    const std::int32_t epoch = grid.cacheEpoch;
    const std::uint32_t generation4 = grid.rowGeneration(4);
    // The end is far past row 23, yet the range counts as the whole screen.
    grid.markDirtyRange(0, 100);
    EXPECT_EQ(grid.cacheEpoch, epoch + 1);
    EXPECT_EQ(grid.rowGeneration(4), generation4);
    EXPECT_FALSE(grid.lookupShapedRow(29, 1, out.data(), 80));
    grid.markDirtyRange(3, 5);
    EXPECT_EQ(grid.rowGeneration(3), generation4 + 1);
    EXPECT_EQ(grid.rowGeneration(5), generation4 + 1);
    EXPECT_EQ(grid.rowGeneration(6), generation4);
    // A row outside the grid reports generation 0.
    EXPECT_EQ(grid.rowGeneration(-1), 0u);

    grid.storeShapedRow(2, 9, cells.data(), 80);
    grid.setAlternateActive(ScreenMode::alternate);
    EXPECT_FALSE(grid.lookupShapedRow(2, 9, out.data(), 80));
    grid.storeShapedRow(2, 9, cells.data(), 80);
    grid.dropShapedRowCache();
    EXPECT_EQ(grid.shapedSlots, 0);
    EXPECT_FALSE(grid.lookupShapedRow(2, 9, out.data(), 80));
}

TEST(CellGridDamage, GenerationsMoveOnlyWhileTheCacheExists)
{
    CellGrid grid;
    grid.init(24, 80);
    // With nothing stored yet the generation stays at 0, but writeCount still counts the call.
    grid.bumpRowRange(2, 2);
    EXPECT_EQ(grid.rowGeneration(2), 0u);
    EXPECT_EQ(grid.writeCount, 1u);
    Cell cell = cellOf('x');
    grid.storeShapedRow(0, 0, &cell, 1);
    // The range is cut at row 23, and the call adds one to writeCount however many rows it covers.
    grid.bumpRowRange(2, 30);
    EXPECT_EQ(grid.rowGeneration(2), 1u);
    EXPECT_EQ(grid.rowGeneration(23), 1u);
    EXPECT_EQ(grid.writeCount, 2u);
}

TEST(CellGridDamage, FlaggedColumnsReportARowWhoseCellsAreUnchanged)
{
    CellGrid grid;
    grid.init(4, 10);
    writeText(grid, 1, "abc");
    paintAll(grid);
    EXPECT_EQ(grid.dirtyColumnsValid, 0);

    grid.markDirtyColumns(2, 9, 40); // clipped to the last column
    EXPECT_EQ(grid.dirtyColumnsValid, 1);
    EXPECT_TRUE(grid.hasUnpaintedWork());
    {
        PaintSession paint = grid.beginPaint();
        RowIndex row;
        ASSERT_TRUE(paint.nextDirtyRow(row));
        EXPECT_EQ(row.get(), 2);
        // The column flags alone brought row 2 out. ackRow clears them, so the next call doesn't
        // return the same row again.
        paint.ackRow(row);
        EXPECT_FALSE(grid.rowHasDirtyColumns(2));
        EXPECT_FALSE(paint.nextDirtyRow(row));
    }
    EXPECT_EQ(grid.dirtyColumnsValid, 0);
    EXPECT_TRUE(paintAll(grid).empty());

    // Bits past the last column in the row's last byte mean nothing.
    grid.markDirtyColumns(3, 0, 0);
    grid.dirtyColumns[static_cast<std::size_t>(3 * grid.dirtyColumnBytesPerRow)] = 0;
    // Ten columns need two bytes: columns 0 to 7 in the first, 8 and 9 in the low two bits of the
    // second. 0x04 is bit 2 there, and 8 + 2 is column 10, one past the end.
    grid.dirtyColumns[static_cast<std::size_t>(3 * grid.dirtyColumnBytesPerRow + 1)] = 0x04; // column 10
    EXPECT_FALSE(grid.rowHasDirtyColumns(3));
    EXPECT_TRUE(paintAll(grid).empty());
}

TEST(CellGridDamage, EndOfAPassRaisesTheEpochOnlyForWhatItAcknowledged)
{
    CellGrid grid;
    grid.init(4, 10);
    writeText(grid, 0, "x");
    writeText(grid, 3, "y");
    grid.markDirtyColumns(3, 0, 0);
    const std::uint64_t epoch = grid.paintCount;

    // Stopped after one row: the epoch moves, the shadow is not declared valid again and the column
    // bitmap is emptied all the same.
    grid.invalidateShadow();
    {
        PaintSession paint = grid.beginPaint();
        RowIndex row;
        ASSERT_TRUE(paint.nextDirtyRow(row));
        paint.ackRow(row);
    }
    // One acknowledged row is enough to raise the count by one, even with other rows left.
    EXPECT_EQ(grid.paintCount, epoch + 1);
    EXPECT_EQ(grid.shadowValid, 0);
    EXPECT_EQ(grid.changedSincePaint, 1);
    EXPECT_EQ(grid.dirtyColumnsValid, 0);
    // The shadow is still invalid, so the row painted a moment ago comes out again with the other
    // three.
    EXPECT_EQ(paintAll(grid), (std::vector<int> {0, 1, 2, 3}));
    EXPECT_EQ(grid.paintCount, epoch + 2);

    // Nothing to acknowledge: the epoch stays.
    EXPECT_TRUE(paintAll(grid).empty());
    EXPECT_EQ(grid.paintCount, epoch + 2);

    // A scroll arriving during the pass keeps the needs-paint flag up for the next one.
    writeText(grid, 2, "z");
    {
        PaintSession paint = grid.beginPaint();
        RowIndex row;
        while (paint.nextDirtyRow(row))
            paint.ackRow(row);
        // Recorded after the last row was handed out but before the session ends, so the closing
        // step must not clear the flag just because the rows ran out.
        grid.recordPendingScroll(0, 3, 1);
    }
    EXPECT_EQ(grid.changedSincePaint, 1);
    EXPECT_TRUE(grid.hasUnpaintedWork());
}
