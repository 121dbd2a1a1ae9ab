/*
 * Places scaled glyphs, clusters, text runs and proportional runs, then reads the grid back to
 * check which cells were written, where the cursor ended and what a refusal leaves alone. A
 * TextSizeSpec is first interned to a slot number, which goes along with the spec to the calls
 * that store a block, so that the written cells can name it. Longer text sits outside the cells,
 * in clusterPool or runText, and cells refer to it by ID. Slots and run text are freed by looking
 * for cells that still name them, so some tests fill, erase and scroll rows to decide what
 * survives.
 */
#include "screen/CellText.h"
#include "screen/Editing.h"
#include "screen/ScreenState.h"
#include "screen/Scrolling.h"
#include "screen/SizedText.h"
#include "screen/TerminalFixture.h"
#include "vt/SizedText.h"

#include <vector>

using namespace Halcyrune;

namespace {

// Autowrap is on from the start; tests that check pinning at the right bound clear autowrapMode
// themselves.
class SizedText : public Testing::TerminalTest {
protected:
    SizedText() { terminal.autowrapMode = 1; }

    // The block covers scale rows and scale * width columns: sized(2, 3) is two rows high and six
    // columns wide.
    static TextSizeSpec sized(std::uint8_t scale, std::uint8_t width)
    {
        TextSizeSpec sizeSpec;
        sizeSpec.scale = scale;
        sizeSpec.width = width;
        return sizeSpec;
    }

    // A proportional block is one row high and `cells` columns wide, whatever the length of its
    // text. An align of 2 centres the text and 1 moves it to the right.
    static TextSizeSpec proportional(std::uint16_t cells, std::uint8_t align = 0)
    {
        TextSizeSpec sizeSpec;
        sizeSpec.proportional = 1;
        sizeSpec.cells = cells;
        sizeSpec.horizontalAlign = align;
        return sizeSpec;
    }

    // Returns a copy, so a cell read before a later placement keeps its old values. The pointer is
    // dereferenced unchecked: row and column must lie inside the grid.
    Cell cell(int row, int column) { return *grid().cellAt(row, column); }

    // The slot is packed into pen.sizing and the band into pen.face, so both travel with the pen
    // of each cell of a block.
    static int slotOf(const Cell& cell) { return static_cast<int>(PenFields::textSizeSlot.get(cell.pen.sizing)); }
    // Counts rows from the top of the block: 0 is the row the cursor was on when the block was
    // placed.
    static int bandOf(const Cell& cell) { return static_cast<int>(PenFields::blockRow.get(cell.pen.face)); }
    static bool isLead(const Cell& cell) { return cell.pen.flags.contains(VT::Attribute::multicellLead); }
    static bool isContinuation(const Cell& cell)
    {
        return cell.pen.flags.contains(VT::Attribute::multicellContinuation);
    }
};

} // namespace

TEST_F(SizedText, ASizedGlyphNeedsItsRowsBelowTheCursor)
{
    const TextSizeSpec sizeSpec = sized(2, 1);
    // Slot 0 means that interning failed, so the test stops here rather than go on with a number
    // no cell may name.
    const std::uint32_t slot = Screen::internTextSizeSpec(terminal, sizeSpec);
    ASSERT_NE(slot, 0u);

    // On the last row there is no room below and the screen does not scroll.
    cursorAt(23, 5);
    EXPECT_FALSE(VT::placeSizedGlyph(terminal, 'A', sizeSpec, slot));
    // A refusal has to come before the first write: the row, the history and the cursor are all as
    // they were.
    EXPECT_EQ(rowText(23), std::string(80, '.'));
    EXPECT_EQ(terminal.scrollbackCount, 0);
    EXPECT_EQ(state().cursorColumn, 5);

    // Rows 22 and 23 are just enough for two bands, so this is the lowest row that works on a
    // 24-row screen.
    cursorAt(22, 5);
    ASSERT_TRUE(VT::placeSizedGlyph(terminal, 'A', sizeSpec, slot));
    for (int band = 0; band < 2; ++band) {
        const Cell lead = cell(22 + band, 5);
        const Cell continuation = cell(22 + band, 6);
        EXPECT_EQ(lead.codePoint, static_cast<std::uint32_t>('A')) << "every band repeats the code point";
        EXPECT_TRUE(isLead(lead));
        EXPECT_TRUE(isContinuation(continuation));
        EXPECT_EQ(continuation.codePoint, 0u);
        EXPECT_EQ(slotOf(lead), static_cast<int>(slot));
        EXPECT_EQ(slotOf(continuation), static_cast<int>(slot));
        EXPECT_EQ(bandOf(lead), band);
        EXPECT_EQ(bandOf(continuation), band);
    }
    EXPECT_EQ(state().cursorRow, 22) << "the cursor stays on the first band's row";
    // Scale 2 times width 1 is two columns, so the cursor moves from 5 to 7.
    EXPECT_EQ(state().cursorColumn, 7);
    EXPECT_EQ(state().pendingWrap, 0);
    // A sized glyph also becomes the last graphic character, with its code point in element 1.
    EXPECT_EQ(terminal.lastGraphicKind, RepeatKind::character);
    EXPECT_EQ(terminal.lastGraphicCharacter[1], static_cast<std::uint32_t>('A'));

    // Inside a scroll region the limit is its bottom margin.
    state().marginBottom = 10;
    cursorAt(10, 0);
    EXPECT_FALSE(VT::placeSizedGlyph(terminal, 'B', sizeSpec, slot));
    EXPECT_FALSE(VT::placeSizedGlyph(terminal, 'B', sizeSpec, 0)) << "slot 0 is refused";
    // Eight bands from row 0 would end on row 7, above the margin at 10, so lack of room cannot
    // explain this refusal; the band number can.
    cursorAt(0, 0);
    EXPECT_FALSE(VT::placeSizedGlyph(terminal, 'B', sized(8, 1), slot)) << "more bands than a cell can number";
}

// Starts with a cancellation both valid and armed and expects the placement to clear the two
// flags, so that no earlier state can be applied to the sized block.
TEST_F(SizedText, APlacementCannotBeCancelledByCCH)
{
    terminal.graphicCancellation = std::make_unique<Terminal::GraphicCancellation>();
    terminal.graphicCancellation->valid = 1;
    terminal.graphicCancellation->armed = 1;
    const TextSizeSpec sizeSpec = sized(1, 2);
    ASSERT_TRUE(VT::placeSizedGlyph(terminal, 'A', sizeSpec, Screen::internTextSizeSpec(terminal, sizeSpec)));
    EXPECT_EQ(terminal.graphicCancellation->valid, 0);
    EXPECT_EQ(terminal.graphicCancellation->armed, 0);
}

// Uses a block of three by three cells, so the three outcomes at the right bound (wrap, pin,
// refuse) differ by clear column numbers.
TEST_F(SizedText, ABlockCrossingTheRightBoundWrapsOrIsPinned)
{
    const TextSizeSpec sizeSpec = sized(3, 1);
    const std::uint32_t slot = Screen::internTextSizeSpec(terminal, sizeSpec);
    // The block would need columns 78 to 80 and the last one is 79, so it moves whole to row 3;
    // the cells it skipped stay unwritten.
    cursorAt(2, 78);
    ASSERT_TRUE(VT::placeSizedGlyph(terminal, 'W', sizeSpec, slot));
    EXPECT_TRUE(isLead(cell(3, 0))) << "autowrap starts the block at the next row's left bound";
    EXPECT_EQ(cell(2, 78).codePoint, 0u);
    EXPECT_EQ(state().cursorRow, 3);
    EXPECT_EQ(state().cursorColumn, 3);

    terminal.autowrapMode = 0;
    cursorAt(10, 79);
    ASSERT_TRUE(VT::placeSizedGlyph(terminal, 'P', sizeSpec, slot));
    // The lead column is 79 - 3 + 1 = 77, and the bands take rows 10 to 12.
    EXPECT_TRUE(isLead(cell(10, 77))) << "pinned so that it ends on the right bound";
    EXPECT_TRUE(isContinuation(cell(12, 79)));
    EXPECT_EQ(state().cursorRow, 10);
    // There is no column after the block, so the cursor rests on the last one and pendingWrap
    // records that the line is full.
    EXPECT_EQ(state().cursorColumn, 79);
    EXPECT_EQ(state().pendingWrap, 1);

    // Left/right margins are the bounds; a block wider than them is refused.
    terminal.leftRightMarginMode = 1;
    state().marginLeft = 20;
    // Columns 20 and 21 leave two cells for a block of three. Neither wrapping nor pinning could
    // make it fit.
    state().marginRight = 21;
    cursorAt(15, 20);
    EXPECT_FALSE(VT::placeSizedGlyph(terminal, 'X', sizeSpec, slot));
}

// Covers both ways a cell holds a cluster: one additional code point is kept in the cell itself,
// longer sequences go to clusterPool.
TEST_F(SizedText, ClustersKeepTheirOtherCodePointsInEveryBand)
{
    TextSizeSpec sizeSpec = sized(2, 1);
    const std::uint32_t slot = Screen::internTextSizeSpec(terminal, sizeSpec);
    const std::vector<std::uint32_t> accented {'e', 0x0301};
    cursorAt(0, 0);
    ASSERT_TRUE(VT::placeSizedCluster(terminal, accented, sizeSpec, slot));
    for (int band = 0; band < 2; ++band) {
        EXPECT_EQ(cell(band, 0).extraCodePoint, 0x0301u);
        // A textRef of 1 marks the inline form, where extraCodePoint holds the second code point
        // and no pool entry is needed.
        EXPECT_EQ(cell(band, 0).textRef, 1);
    }
    // The placement leaves the state of the last cluster behind: its lead cell in the top band,
    // its length, its last code point and the column after the block (0 + 2 * 1 = 2).
    EXPECT_EQ(terminal.lastCellKnown, 1);
    EXPECT_EQ(terminal.lastCellRow, 0);
    EXPECT_EQ(terminal.lastCellColumn, 0);
    EXPECT_EQ(terminal.clusterLength, 2);
    EXPECT_EQ(terminal.lastCodePoint, 0x0301u);
    EXPECT_EQ(terminal.lastCursor[0], 2);

    sizeSpec = sized(2, 2);
    const std::uint32_t wide = Screen::internTextSizeSpec(terminal, sizeSpec);
    const std::vector<std::uint32_t> family {0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467};
    cursorAt(5, 10);
    ASSERT_TRUE(VT::placeSizedCluster(terminal, family, sizeSpec, wide));
    // Read from the second band on purpose: row 6 must name the pooled text just as row 5 does.
    const Cell lead = cell(6, 10);
    EXPECT_GE(lead.textRef, 2);
    // Pooled clusters have an even textRef of at least 2, which keeps them apart from the inline
    // value 1.
    EXPECT_EQ(lead.textRef & 1, 0);
    EXPECT_EQ(terminal.clusterPool.sequence(textRefID(lead)).size(), 5u);
    EXPECT_TRUE(lead.pen.flags.contains(VT::Attribute::emojiPresentation));
    // Scale 2 times width 2 gives four columns, so a block that starts at 10 ends at 13.
    EXPECT_TRUE(isContinuation(cell(6, 13)));

    // A heart with the emoji selector is emoji presented; alone it is not.
    const std::vector<std::uint32_t> heart {0x2764};
    const std::vector<std::uint32_t> emojiHeart {0x2764, 0xFE0F};
    cursorAt(10, 0);
    ASSERT_TRUE(VT::placeSizedCluster(terminal, heart, sizeSpec, wide));
    EXPECT_FALSE(cell(10, 0).pen.flags.contains(VT::Attribute::emojiPresentation));
    // No cursorAt is needed here: the first heart moved the cursor from column 0 to 4, which is
    // why the second is looked up at column 4.
    ASSERT_TRUE(VT::placeSizedCluster(terminal, emojiHeart, sizeSpec, wide));
    EXPECT_TRUE(cell(10, 4).pen.flags.contains(VT::Attribute::emojiPresentation));
    EXPECT_TRUE(cell(11, 4).pen.flags.contains(VT::Attribute::emojiPresentation));
}

// A run is one block whose text is stored once as a whole; the lead cell of either band leads back
// to all five code points.
TEST_F(SizedText, TextRunsAreStoredAndNamedFromTheirLeads)
{
    TextSizeSpec sizeSpec = sized(2, 3);
    sizeSpec.textRun = 1;
    const std::uint32_t slot = Screen::internTextSizeSpec(terminal, sizeSpec);
    const std::vector<std::uint32_t> text {'a', 'b', 'c', 'e', 0x0301};
    cursorAt(1, 1);
    ASSERT_TRUE(VT::placeSizedTextRun(terminal, text, sizeSpec, slot));
    for (int band = 0; band < 2; ++band) {
        const std::span<const std::uint32_t> stored = runTextCodePoints(&terminal, cell(1 + band, 1));
        EXPECT_EQ(std::vector<std::uint32_t>(stored.begin(), stored.end()), text);
    }
    // Scale 2 times width 3 is six columns, from 1 to 7, though the text has four clusters.
    EXPECT_EQ(state().cursorColumn, 7);
    EXPECT_EQ(terminal.clusterLength, 2) << "the last cluster can still be extended";
    EXPECT_EQ(terminal.clusterCodePoints[0], static_cast<std::uint32_t>('e'));

    // The text and the slot are still good, so the refusal comes from the cleared textRun flag
    // alone.
    sizeSpec.textRun = 0;
    EXPECT_FALSE(VT::placeSizedTextRun(terminal, text, sizeSpec, slot));
}

// Run text ends at 4096 code points: 4090 + 7 is refused with ID 0, while 4090 + 6 fits exactly.
// Appending makes a new run under a new ID and leaves the old one as it was, so whoever holds the
// old ID still reads the shorter text.
TEST_F(SizedText, AppendedRunTextHasALimit)
{
    std::vector<std::uint32_t> text(4090, 'x');
    const std::uint16_t id = terminal.runText.intern(text);
    ASSERT_NE(id, 0);
    const std::vector<std::uint32_t> seven(7, 'y');
    EXPECT_EQ(Screen::appendRunText(terminal, id, seven), 0);
    const std::uint16_t longer = Screen::appendRunText(terminal, id, std::span(seven).first(6));
    ASSERT_NE(longer, 0);
    EXPECT_EQ(terminal.runText.codePointsOf(longer).size(), 4096u);
    EXPECT_EQ(terminal.runText.codePointsOf(longer).back(), static_cast<std::uint32_t>('y'));
    EXPECT_EQ(terminal.runText.codePointsOf(id).size(), 4090u) << "the old run waits for the sweep";
    // ID 0 names no run and 999 was not handed out here; both give 0 instead of starting a new
    // run.
    EXPECT_EQ(Screen::appendRunText(terminal, 0, seven), 0);
    EXPECT_EQ(Screen::appendRunText(terminal, 999, seven), 0);
}

// The table holds 15 slots. When it is full, interning scans for slots no cell names; after a scan
// that frees nothing, the next 64 calls fail at once, which spares a busy terminal the cost of
// repeated scans.
TEST_F(SizedText, AFullTableBacksOffBeforeReclaimingAgain)
{
    for (int i = 0; i < 15; ++i) {
        TextSizeSpec sizeSpec = sized(1, 1);
        // Different numerators make the specs unequal, so each gets a slot of its own instead of
        // sharing one.
        sizeSpec.numerator = static_cast<std::uint8_t>(i);
        const std::uint32_t slot = Screen::internTextSizeSpec(terminal, sizeSpec);
        ASSERT_NE(slot, 0u);
        cursorAt(0, i);
        // The written cell is what keeps the slot in use. Without it the reclaim below would find
        // free slots and the table would not count as full.
        ASSERT_TRUE(VT::placeSizedGlyph(terminal, 'a', sizeSpec, slot));
    }
    TextSizeSpec fresh = sized(3, 1);
    EXPECT_EQ(Screen::internTextSizeSpec(terminal, fresh), 0u) << "every slot is named by a cell";
    EXPECT_EQ(terminal.textSizeReclaimBackoff, 64);

    cursorAt(0, 0);
    // From here no cell names the 15 slots, yet the table does not know it until the next scan.
    Screen::eraseInLine(terminal, 2);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(Screen::internTextSizeSpec(terminal, fresh), 0u) << "refused without a scan, call " << i;
    // Still 15, although all could be freed: proof that none of the 64 calls scanned.
    EXPECT_EQ(terminal.textSizes.slotsInUse(), 15);
    // The scan frees all 15 slots, and the new spec takes the lowest one.
    EXPECT_EQ(Screen::internTextSizeSpec(terminal, fresh), 1u) << "the 65th call reclaims";
    EXPECT_EQ(terminal.textSizes.slotsInUse(), 1);
}

// Moves the cells that name a slot or a run from place to place, and checks after each move that
// reclaiming and sweeping still find them.
TEST_F(SizedText, ReclaimAndSweepLookAtBothScreensTheStatusRowAndHistory)
{
    const TextSizeSpec sizeSpec = sized(1, 2);
    TextSizeSpec runSpec = sized(1, 2);
    // The flag is part of the spec, so the two otherwise equal specs take two slots.
    runSpec.textRun = 1;
    const std::uint32_t slot = Screen::internTextSizeSpec(terminal, sizeSpec);
    const std::uint32_t runSlot = Screen::internTextSizeSpec(terminal, runSpec);
    cursorAt(0, 0);
    ASSERT_TRUE(VT::placeSizedGlyph(terminal, 'h', sizeSpec, slot));
    const std::vector<std::uint32_t> text {'r', 'u', 'n'};
    ASSERT_TRUE(VT::placeSizedTextRun(terminal, text, runSpec, runSlot));
    const std::uint16_t runID = textRefID(cell(0, 2));
    // Interning the same text again gives another ID. No cell names it, so the sweep must drop it
    // and keep runID.
    const std::uint16_t orphanRun = terminal.runText.intern(text);
    Screen::scrollRegionUp(terminal, 1); // row 0 goes into history

    Screen::reclaimTextSizeSpecs(terminal);
    EXPECT_EQ(terminal.textSizes.slotsInUse(), 2) << "history rows still name both slots";
    Screen::sweepRunText(terminal);
    EXPECT_FALSE(terminal.runText.codePointsOf(runID).empty());
    EXPECT_TRUE(terminal.runText.codePointsOf(orphanRun).empty());

    // Erasing history removes the last cells that name the run. The slots stay in the table until
    // something reclaims them, so both can be used again below.
    Screen::eraseInDisplay(terminal, 3);
    EXPECT_TRUE(terminal.runText.codePointsOf(runID).empty()) << "clearing history sweeps its runs";

    // The status row counts for slots; the alternate screen for both.
    std::vector<Cell> status(1024, defaultBlankCell);
    PenFields::textSizeSlot.set(status[3].pen.sizing, slot);
    // The terminal borrows this storage. The pointer is set back to null below, before the vector
    // goes away, since the terminal outlives it.
    terminal.statusRowCells = status.data();
    Screen::applyAlternateScreenChange(terminal, Modes::ScreenChoice::alternate);
    cursorAt(4, 4);
    ASSERT_TRUE(VT::placeSizedTextRun(terminal, text, runSpec, runSlot));
    Screen::reclaimTextSizeSpecs(terminal);
    // One slot is held by the status row cell, the other by the run on the alternate screen.
    EXPECT_EQ(terminal.textSizes.slotsInUse(), 2);
    terminal.statusRowCells = nullptr;
    Screen::reclaimTextSizeSpecs(terminal);
    EXPECT_EQ(terminal.textSizes.slotsInUse(), 1);
    // Shows which slot survived: the run's, not the one the status row had named.
    EXPECT_EQ(terminal.textSizes.specOf(runSlot)->textRun, 1);
}

// Draws the text with ordinary grid cells inside the reserved width instead of storing a block.
// fitProportionalRun picks the place and the drawing call takes it as an argument.
TEST_F(SizedText, ProportionalRunsInTheGridFaceAreAligned)
{
    setSize(24, 40);
    terminal.autowrapMode = 1;
    const TextSizeSpec sizeSpec = proportional(10, 2);
    cursorAt(3, 5);
    const VT::ProportionalRunPlacement placement = VT::fitProportionalRun(terminal, sizeSpec);
    ASSERT_TRUE(placement.found);
    EXPECT_EQ(placement.row, 3);
    EXPECT_EQ(placement.column, 5);
    const std::vector<std::uint32_t> text {'a', 'b', 0x4E2D, 'c', 'd'}; // six columns
    VT::setProportionalRunInGridFace(terminal, text, sizeSpec, placement);
    // Ten cells less six columns of text leave four, and centring puts two on each side. The
    // cursor still moves by the full ten, from 5 to 15.
    EXPECT_EQ(rowShape(3).substr(5, 10), "..ab-+cd..") << "U+4E2D shows as its low byte";
    EXPECT_EQ(state().cursorColumn, 15);
    EXPECT_EQ(terminal.lastCellKnown, 0);

    // Clusters that do not fit are dropped; right alignment.
    const TextSizeSpec narrow = proportional(3, 1);
    cursorAt(5, 0);
    const std::vector<std::uint32_t> longer {'w', 'x', 'y', 'z'};
    VT::setProportionalRunInGridFace(terminal, longer, narrow, VT::fitProportionalRun(terminal, narrow));
    EXPECT_EQ(rowShape(5).substr(0, 4), "wxy.");
}

// Checks a proportional run kept as a block of cells with its text in runText, and where it goes
// when the row has too little room.
TEST_F(SizedText, ProportionalRunsAreStoredBlocks)
{
    setSize(24, 40);
    terminal.autowrapMode = 1;
    const TextSizeSpec sizeSpec = proportional(4);
    const std::uint32_t slot = Screen::internTextSizeSpec(terminal, sizeSpec);
    const std::vector<std::uint32_t> text {'p', 'r', 'o', 'p', 'o', 'r', 't'};
    // Columns 38 to 41 would be needed on a row of 40, so the block starts at column 0 of row 3.
    cursorAt(2, 38);
    ASSERT_TRUE(VT::placeProportionalRun(terminal, text, sizeSpec, slot)) << "wraps to the next row";
    const Cell lead = cell(3, 0);
    EXPECT_TRUE(isLead(lead));
    EXPECT_TRUE(isContinuation(cell(3, 3)));
    EXPECT_FALSE(isMulticellCell(cell(3, 4)));
    // All seven code points are kept although the block has four cells; the width limits the
    // cells, not the text.
    EXPECT_EQ(runTextCodePoints(&terminal, lead).size(), text.size());
    EXPECT_NE(grid().rowMetaOf(ScreenMode::primary, 3).flags & RowFlag::holdsFlowedRun, 0);
    EXPECT_EQ(state().cursorRow, 3);
    EXPECT_EQ(state().cursorColumn, 4);

    // Not fitting on the bottom margin row: the region scrolls one line first.
    writeText(23, "bottom");
    cursorAt(23, 37);
    // Fitting reports that a scroll is needed but does not do it. If it did, the placement below
    // would scroll a second time, and "bottom" would end on row 21.
    const VT::ProportionalRunPlacement placement = VT::fitProportionalRun(terminal, sizeSpec);
    ASSERT_TRUE(placement.found);
    EXPECT_TRUE(placement.scrollFirst);
    EXPECT_EQ(placement.row, 23);
    EXPECT_EQ(placement.column, 0);
    ASSERT_TRUE(VT::placeProportionalRun(terminal, text, sizeSpec, slot));
    EXPECT_EQ(rowText(22).substr(0, 6), "bottom");
    EXPECT_TRUE(isLead(cell(23, 0)));
    EXPECT_EQ(terminal.scrollbackCount, 1);

    // Without autowrap it is pinned at the right bound; on a double-width row the bound halves.
    terminal.autowrapMode = 0;
    cursorAt(10, 38);
    // The last start that fits is 40 - 4 = 36.
    EXPECT_EQ(VT::fitProportionalRun(terminal, sizeSpec).column, 36);
    state().lineAttributeView[11] = LineAttribute::doubleWidth;
    cursorAt(11, 0);
    // A double-width row shows 40 / 2 = 20 cells, so a width of 20 just fits and 21 does not.
    EXPECT_EQ(VT::fitProportionalRun(terminal, proportional(20)).found, 1);
    EXPECT_EQ(VT::fitProportionalRun(terminal, proportional(21)).found, 0);
}
