#include <gtest/gtest.h>

#include "vt/BlinkScan.h"
#include "vt/TestTerminal.h"

using namespace Halcyrune;
using namespace Halcyrune::Testing;

TEST(BlinkScan, FindsBlinkingCellsOnTheScreenAndRemembersTheAnswer)
{
    TestTerminal t(10, 20);
    EXPECT_FALSE(Rendering::anyCellBlinks(*t));
    EXPECT_EQ(t->grid->blinkScanResult, BlinkScanState::none);

    t.feed("\x1b[10;20H\x1b[5mz\x1b[m"); // the very last cell
    EXPECT_TRUE(Rendering::anyCellBlinks(*t));
    EXPECT_EQ(t->grid->blinkScanWriteCount, t->grid->writeCount);

    // At the same content generation the remembered answer is given without a scan.
    t->grid->blinkScanResult = BlinkScanState::none;
    EXPECT_FALSE(Rendering::anyCellBlinks(*t));

    t.feed("\x1b[10;20H\x1b[25mz"); // blink off (SGR 25), same character
    EXPECT_FALSE(Rendering::anyCellBlinks(*t));
}
