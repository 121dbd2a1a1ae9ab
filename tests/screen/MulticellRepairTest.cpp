/*
 * Checks that a sized character is erased whole once part of it is lost, while intact ones stay.
 * The fixture writes blocks straight into the grid, band by band; the tests then break them,
 * either with a rectangle scroll that repairs as it goes or by blanking a band and calling a scrub
 * directly. Cells still flagged as multicell afterwards are the evidence. Other tests separate the
 * scrubs that act only on sized text from the rectangle scrub, which also clears orphans of
 * ordinary wide characters.
 */
#include "screen/MulticellRepair.h"
#include "screen/Scrolling.h"
#include "screen/TerminalFixture.h"

#include <vector>

using namespace Halcyrune;

namespace {

class MulticellRepair : public Testing::TerminalTest {
protected:
    // A sized character of `scale` bands, each a chain of `width` cells, top band on row top.
    void placeBlock(int top, int column, std::uint32_t slot, int scale, int width)
    {
        for (int band = 0; band < scale; ++band) {
            std::vector<Cell> cells(static_cast<std::size_t>(width), defaultBlankCell);
            for (int i = 0; i < width; ++i) {
                Cell& cell = cells[static_cast<std::size_t>(i)];
                cell.codePoint = i == 0 && band == 0 ? 'S' : 0;
                // Every band has its own lead cell, but only the top band's lead carries the code
                // point; blockRow tells the bands apart.
                cell.pen.flags.insert(i == 0 ? VT::Attribute::multicellLead : VT::Attribute::multicellContinuation);
                PenFields::textSizeSlot.set(cell.pen.sizing, slot);
                PenFields::blockRow.set(cell.pen.face, static_cast<unsigned>(band));
            }
            grid().setRowSpan(top + band, column, RowView(cells));
        }
    }

    std::uint32_t sizedSlot(std::uint8_t scale, std::uint8_t width)
    {
        TextSizeSpec sizeSpec;
        sizeSpec.scale = scale;
        sizeSpec.width = width;
        return terminal.textSizes.intern(sizeSpec);
    }

    bool rowHasMulticell(int row)
    {
        for (const Cell& cell : grid().rowCells(row))
            if (isMulticellCell(cell))
                return true;
        return false;
    }
};

} // namespace

TEST_F(MulticellRepair, ABlockWhoseTopBandScrolledAwayIsErased)
{
    const std::uint32_t slot = sizedSlot(2, 1);
    // Rows 5 and 6 move up by 6: the top band would land on row -1 and is lost, the bottom one
    // reaches row 0. The block at column 20 lies outside columns 0 to 9.
    placeBlock(5, 0, slot, 2, 2);
    placeBlock(5, 20, slot, 2, 2);
    // Scroll a band of columns so that only the first block's bottom band stays on screen.
    Screen::scrollRectUp(terminal, 0, 23, 0, 9, 6);
    EXPECT_FALSE(rowHasMulticell(0)) << "the lone bottom band is erased";
    EXPECT_TRUE(rowHasMulticell(5)) << "the other block is whole";
    EXPECT_TRUE(rowHasMulticell(6));
}

TEST_F(MulticellRepair, ABlockWhoseLowerBandLeftTheScreenIsErasedUpwards)
{
    const std::uint32_t slot = sizedSlot(3, 2);
    // The bands on rows 19 to 21 move down by 3, to rows 22 and 23; the third would need row 24.
    placeBlock(19, 0, slot, 3, 6);
    Screen::scrollRectDown(terminal, 0, 23, 0, 9, 3);
    for (int r = 20; r < 24; ++r)
        EXPECT_FALSE(rowHasMulticell(r)) << r;
}

TEST_F(MulticellRepair, NothingHappensWithoutSizedText)
{
    Cell orphan = defaultBlankCell;
    orphan.pen.flags.insert(VT::Attribute::multicellContinuation);
    grid().setCell(RowIndex(3), ColumnIndex(4), orphan);
    // An unchanged write count proves more than equal cells: the scrubs wrote nothing at all.
    const std::uint64_t writes = grid().writeCount;
    Screen::scrubScreenRange(terminal, ScreenMode::primary, 0, 23);
    Screen::scrubRearrangedScreens(terminal);
    EXPECT_EQ(grid().writeCount, writes);
    EXPECT_EQ(*grid().cellAt(3, 4), orphan) << "wide characters are left to the row repairs";

    Screen::scrubRectangleOrphans(terminal, 0, 23);
    EXPECT_EQ(*grid().cellAt(3, 4), defaultBlankCell);
}

TEST_F(MulticellRepair, RectangleRepairUsesTheEraseColours)
{
    Cell orphan = defaultBlankCell;
    orphan.pen.flags.insert(VT::Attribute::multicellContinuation);
    grid().setCell(RowIndex(2), ColumnIndex(0), orphan);
    grid().setCell(RowIndex(7), ColumnIndex(0), orphan);
    state().pen.background = 6;
    Screen::scrubRectangleOrphans(terminal, 2, 2);
    EXPECT_EQ(grid().cellAt(2, 0)->pen.background, 6);
    EXPECT_EQ(*grid().cellAt(7, 0), orphan) << "rows outside the range stay";
    // The pen still has background 6, so a default blank can only come from the changed mode.
    terminal.eraseColorMode = 1;
    Screen::scrubRectangleOrphans(terminal, 7, 7);
    EXPECT_EQ(*grid().cellAt(7, 0), defaultBlankCell);
}

TEST_F(MulticellRepair, RearrangedScreensAreRepairedOnBothScreens)
{
    const std::uint32_t slot = sizedSlot(2, 1);
    placeBlock(0, 0, slot, 2, 2);
    grid().setRowSpan(0, 0, RowView(std::vector<Cell>(2, defaultBlankCell))); // the top band is gone
    grid().setAlternateActive(ScreenMode::alternate);
    placeBlock(22, 0, slot, 2, 2);
    grid().setRowSpan(23, 0, RowView(std::vector<Cell>(2, defaultBlankCell))); // the bottom band is gone
    grid().setAlternateActive(ScreenMode::primary);

    Screen::scrubRearrangedScreens(terminal);
    EXPECT_FALSE(rowHasMulticell(1));
    EXPECT_FALSE(isMulticellCell(*grid().cellAt(ScreenMode::alternate, 22, 0)));
}
