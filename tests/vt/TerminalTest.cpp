#include <gtest/gtest.h>

#include "vt/Terminal.h"

using namespace Halcyrune;

TEST(Terminal, NewTerminalHasAnEightyByTwentyFourGrid)
{
    Terminal terminal;
    ASSERT_NE(terminal.grid, nullptr);
    EXPECT_EQ(terminal.grid->rowCount, 24);
    EXPECT_EQ(terminal.grid->columnCount, 80);
    EXPECT_EQ(terminal.grid->activeScreen, 0);
    EXPECT_EQ(*terminal.grid->cellAt(23, 79), defaultBlankCell);
    EXPECT_EQ(terminal.columns, 80);
    EXPECT_EQ(terminal.rows, 24);
    EXPECT_EQ(terminal.statusRowCells, nullptr);

    EXPECT_EQ(terminal.scrollbackLimit, 800);
    EXPECT_EQ(terminal.historyEpoch, 1u);
    EXPECT_EQ(terminal.bufferRowEpoch, 1);
    EXPECT_EQ(terminal.promptMarkRow, -1);
    EXPECT_EQ(terminal.nextLinkID, 1);
    EXPECT_EQ(terminal.marginBellColumn, 70);
    EXPECT_EQ(terminal.ambiguousWidth, 1);
    EXPECT_EQ(terminal.scrollLaneEnabled | terminal.bandLaneEnabled, 0);
    EXPECT_EQ(terminal.scrollLaneBlank, Cell {});

    EXPECT_FALSE(terminal.tabStops.test(0));
    for (int column = 1; column < 80; ++column)
        EXPECT_EQ(terminal.tabStops.test(static_cast<std::size_t>(column)), column % 8 == 0) << column;
    EXPECT_TRUE(terminal.verticalTabStops.none());
}
