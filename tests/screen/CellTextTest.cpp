/*
 * Checks how a cell's text reference is turned into code points. The same id can name a run in the
 * terminal's runText or a cluster in its clusterPool, and the text-size slot in the cell's pen
 * decides which. The first test interns one of each, then frees a size slot and later sweeps the
 * runs, so its later steps depend on the state the earlier ones leave.
 */
#include "screen/CellText.h"
#include "vt/Terminal.h"

#include <gtest/gtest.h>

using namespace Halcyrune;

namespace {

// Slot 0 gives a cell without a text size, so its id is read as a cluster id.
Cell anchorCell(std::uint32_t slot, std::uint16_t id)
{
    Cell cell = defaultBlankCell;
    cell.codePoint = 'a';
    PenFields::textSizeSlot.set(cell.pen.sizing, slot);
    setTextRefID(cell, id);
    return cell;
}

} // namespace

TEST(CellText, RunAnchorsNameRunTextAndOtherCellsNamePoolClusters)
{
    Terminal terminal;
    TextSizeSpec run;
    run.textRun = 1;
    run.scale = 2;
    TextSizeSpec proportional;
    proportional.proportional = 1;
    proportional.cells = 10;
    ASSERT_EQ(terminal.textSizes.intern(run), 1u);
    ASSERT_EQ(terminal.textSizes.intern(proportional), 2u);
    EXPECT_FALSE(isProportionalTextSizeSpec(terminal, 1));
    EXPECT_TRUE(isProportionalTextSizeSpec(terminal, 2));
    EXPECT_FALSE(isProportionalTextSizeSpec(terminal, 16));

    const std::uint32_t runText[] = {'a', 'b', 'c', 'd'};
    const std::uint16_t runId = terminal.runText.intern(runText);
    const std::uint32_t cluster[] = {'e', 0x301, 0x302, 0x303, 0x304};
    const std::uint16_t clusterId = terminal.clusterPool.intern(cluster);
    // Both stores number from 1, so id 1 means "abcd" in one and 'e' with four marks in the other;
    // the checks below rely on this clash.
    ASSERT_EQ(runId, 1);
    ASSERT_EQ(clusterId, 1);

    Cell anchor = anchorCell(1, runId);
    EXPECT_TRUE(isRunTextAnchor(&terminal, anchor));
    EXPECT_FALSE(isRunTextAnchor(nullptr, anchor));
    EXPECT_EQ(runTextCodePoints(&terminal, anchor).size(), 4u);
    std::uint32_t out[8] = {};
    EXPECT_EQ(cellStoredClusterCodePoints(terminal, anchor, out, 8), 4);
    EXPECT_EQ(out[3], 'd');

    Cell continuation = anchor;
    continuation.pen.flags.insert(VT::Attribute::multicellContinuation);
    EXPECT_FALSE(isRunTextAnchor(&terminal, continuation));

    // The same id in a cell without a run slot is a pool id.
    Cell pooled = anchorCell(0, clusterId);
    EXPECT_FALSE(isRunTextAnchor(&terminal, pooled));
    EXPECT_TRUE(runTextCodePoints(&terminal, pooled).empty());
    EXPECT_EQ(cellStoredClusterCodePoints(terminal, pooled, out, 3), 3) << "capacity 3 of 5 code points";
    EXPECT_EQ(out[2], 0x302u);
    EXPECT_EQ(cellStoredClusterCodePoints(terminal, pooled, out, 0), 0);

    // A cell naming a freed slot is no anchor; its text reference is read as a pool id.
    terminal.textSizes.inUse[0] = 0;
    EXPECT_FALSE(isRunTextAnchor(&terminal, anchor));
    EXPECT_EQ(cellStoredClusterCodePoints(terminal, anchor, out, 8), 5);
    // The slot must be in use again here, or the next block would read id 1 from the pool and get
    // 5 instead of -1.
    terminal.textSizes.inUse[0] = 1;

    // A swept run gives nothing.
    terminal.runText.retainOnly({});
    EXPECT_TRUE(runTextCodePoints(&terminal, anchor).empty());
    EXPECT_EQ(cellStoredClusterCodePoints(terminal, anchor, out, 8), -1);

    Cell twoCodePoints = defaultBlankCell;
    twoCodePoints.codePoint = 'e';
    twoCodePoints.extraCodePoint = 0x301;
    // The value 1 sets just the extra-code-point bit and leaves the id at 0, so the cell has no
    // stored cluster.
    twoCodePoints.textRef = 1;
    EXPECT_EQ(cellStoredClusterCodePoints(terminal, twoCodePoints, out, 8), -1);
    EXPECT_EQ(cellStoredClusterCodePoints(terminal, anchorCell(0, 99), out, 8), -1);
}

TEST(CellText, NewTerminalStores)
{
    Terminal terminal;
    EXPECT_EQ(terminal.textSizes.slotsInUse(), 0);
    EXPECT_EQ(terminal.textSizes.entries[14].scale, 1);
    EXPECT_EQ(terminal.runText.sweepThreshold, 65536u);
    EXPECT_EQ(terminal.clusterPool.nextId, 1);
    EXPECT_EQ(terminal.textSizeReclaimBackoff, 0);
    EXPECT_EQ(terminal.runTextSweepBackoff, 0);
}
