/*
 * Tests how one frame's damage is drained from a painted CellGrid and how its scroll becomes byte
 * copies between images. The grid tests follow one path: initLettered paints the grid so nothing
 * is pending, the test scrolls, writes or flags cells, and drainFrameDamage fills the row map and
 * answers with the scroll and its reusability. Eligibility has to be taken after painting, because
 * it copies the grid's paintCount at that moment. The blink tests run on a terminal instead, and
 * the blit tests need only numbers.
 */
#include <gtest/gtest.h>

#include "rendering/FrameDamagePlanning.h"
#include "text/CellGrid.h"
#include "text/GridFixture.h"
#include "vt/BlinkScan.h"
#include "vt/TestTerminal.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Rendering;
using namespace Halcyrune::Testing;

namespace {

// Any nonzero byte counts as marked, so {0, 1, 0, 1} becomes {1, 3} and a failed comparison prints
// row numbers.
std::vector<int> markedRows(const std::vector<std::uint8_t>& damage)
{
    std::vector<int> rows;
    for (std::size_t row = 0; row < damage.size(); ++row)
        if (damage[row])
            rows.push_back(int(row));
    return rows;
}

// Both ends are included: (0, 23) gives 24 rows, and a last below the first gives none.
std::vector<int> rowRange(int first, int last)
{
    std::vector<int> rows;
    for (int row = first; row <= last; ++row)
        rows.push_back(row);
    return rows;
}

// Everything the same as the frame before, on the grid it was made from.
CaptureEligibility reusableEligibility(const CellGrid& grid)
{
    CaptureEligibility e;
    e.trust = e.initialised = e.sameGrid = true;
    // Both epochs come from the paintCount of this moment, so an eligibility belongs to the next
    // drain only; tests that drain again build a new one.
    e.baselineEpoch = e.currentEpoch = grid.paintCount;
    e.baselineRows = e.currentRows = grid.rowCount;
    e.baselineColumns = e.currentColumns = grid.columnCount;
    return e;
}

// A painted grid with a letter at the start of every row.
void initLettered(CellGrid& grid, int rows, int columns)
{
    grid.init(rows, columns);
    // Neighbouring rows must differ, or a shifted row could not be told from an unshifted one.
    // Letters repeat from row 26 on, past the 24 rows used here.
    for (int row = 0; row < rows; ++row)
        writeText(grid, row, std::string(1, char('A' + row % 26)));
    // Clears the work left by init and the writes, so that the next drain sees only what the test
    // itself does.
    paintAll(grid);
}

} // namespace

TEST(FrameDamage, OneRowScrollUpMarksOnlyTheRowBroughtIn)
{
    CellGrid grid;
    initLettered(grid, 24, 10);
    grid.scrollFullViewportUpOne(defaultBlankCell);
    const std::uint64_t epoch = grid.paintCount;

    // The map starts fully marked to show that the drain also clears the rows it finds unchanged,
    // not just sets the changed ones.
    std::vector<std::uint8_t> damage(24, 1);
    const FrameDamage frame = drainFrameDamage(grid, reusableEligibility(grid), damage);
    // After the shift, rows 0 to 22 hold what rows 1 to 23 held in the last frame, so the recorded
    // delta accounts for them and only the new blank row is left.
    EXPECT_EQ(markedRows(damage), std::vector<int> {23});
    EXPECT_TRUE(frame.reusable);
    EXPECT_EQ(frame.top, 0);
    EXPECT_EQ(frame.bottom, 23);
    EXPECT_EQ(frame.delta, 1);
    EXPECT_EQ(frame.epoch, epoch + 1);
    EXPECT_FALSE(grid.hasUnpaintedWork());

    // At 3200 bytes a row, 24 rows make 76800. Moving up one row copies the last 23 of them, 23 ×
    // 3200 = 73600 bytes, from offset 3200 to 0.
    const ScrollBlitPlan plan = scrollBlitPlan(frame, 24, 3200, 0, 76800);
    ASSERT_EQ(plan.count, 1);
    EXPECT_EQ(plan.copies[0].source, 3200);
    EXPECT_EQ(plan.copies[0].destination, 0);
    EXPECT_EQ(plan.copies[0].length, 73600);
}

TEST(FrameDamage, ScrollsMarkTheRowsTheyUncover)
{
    struct Case {
        int top, bottom, count;
        int recordedDelta; // a scroll is never recorded as longer than its region
        std::vector<int> marked;
    };
    // A positive count moves the text up and uncovers rows at the bottom, a negative one moves it
    // down and uncovers them at the top. Over rows 5 to 19, 3 marks 17 to 19 and -2 marks 5 and 6.
    // Rows 3 to 4 are two rows long, so -5 is recorded as -2 and both are marked.
    const Case cases[] = {
        {5, 19, -2, -2, {5, 6}},
        {5, 19, 3, 3, {17, 18, 19}},
        {0, 23, -1, -1, {0}},
        {0, 23, 30, 24, rowRange(0, 23)},
        {3, 4, -5, -2, {3, 4}},
    };
    for (const Case& c : cases) {
        // A new grid for each case keeps one case's scroll from joining the next one's.
        CellGrid grid;
        initLettered(grid, 24, 10);
        grid.scrollRegion(RowIndex(c.top), RowIndex(c.bottom), c.count, defaultBlankCell);
        std::vector<std::uint8_t> damage(24);
        const FrameDamage frame = drainFrameDamage(grid, reusableEligibility(grid), damage);
        EXPECT_EQ(markedRows(damage), c.marked) << c.top << ".." << c.bottom << " by " << c.count;
        EXPECT_EQ(frame.top, c.top);
        EXPECT_EQ(frame.bottom, c.bottom);
        EXPECT_EQ(frame.delta, c.recordedDelta);
        // An empty answer shows that the drain brought the grid's painted state up to date and did
        // not merely read it.
        EXPECT_TRUE(paintAll(grid).empty()) << "the pass left rows unpainted";
    }
}

TEST(FrameDamage, ScrollBeyondTheDamageMapIsAcknowledgedButNotRecorded)
{
    CellGrid grid;
    initLettered(grid, 24, 10);
    grid.scrollFullViewportUpOne(defaultBlankCell);
    // Ten entries cannot hold the scrolled region, rows 0 to 23, so the frame reports the empty
    // scroll checked below: bottom -1 and delta 0.
    std::vector<std::uint8_t> damage(10, 1);
    const FrameDamage frame = drainFrameDamage(grid, reusableEligibility(grid), damage);
    EXPECT_EQ(frame.bottom, -1);
    EXPECT_EQ(frame.delta, 0);
    EXPECT_EQ(grid.pendingScroll, 0);
    // The shadow followed the scroll all the same: the rows in the map are unchanged.
    EXPECT_TRUE(markedRows(damage).empty());
}

TEST(FrameDamage, RowsAreMarkedOnlyWhenTheyReallyChanged)
{
    CellGrid grid;
    initLettered(grid, 12, 10);
    // Copied by value, since the next line overwrites the cell in the grid.
    const Cell original = *grid.cellAt(4, 0);
    writeCell(grid, 4, 0, cellOf('z'));
    writeCell(grid, 4, 0, original);   // rewritten with the cells it had
    grid.markDirtyColumns(6, 2, 3);     // unchanged cells, flagged columns
    writeCell(grid, 8, 1, cellOf('q')); // really changed

    std::vector<std::uint8_t> damage(12);
    drainFrameDamage(grid, reusableEligibility(grid), damage);
    // Row 4 was written twice but ends up equal to what was last painted, so it is left out. Row 6
    // is equal as well, yet its flagged columns are enough to mark it.
    EXPECT_EQ(markedRows(damage), (std::vector<int> {6, 8}));
    // The dirty flag goes even for a row that was not marked, so the next drain does not compare
    // it again for the same writes.
    EXPECT_EQ(grid.rowDirty[4], 0);
    EXPECT_EQ(grid.dirtyColumnsValid, 0);
    EXPECT_FALSE(grid.hasUnpaintedWork());
}

TEST(FrameDamage, PreviousImageIsReusableOnlyWhenNothingAroundTheCellsChanged)
{
    // Every change starts from an eligibility that would be accepted, so its condition must be
    // enough to refuse the frame. Images refuse it even when both frames have them; matching sides
    // do not help there.
    struct Case {
        const char* name;
        std::function<void(CaptureEligibility&)> change;
    };
    const Case cases[] = {
        {"no trust", [](CaptureEligibility& e) { e.trust = false; }},
        {"no previous frame", [](CaptureEligibility& e) { e.initialised = false; }},
        {"another grid", [](CaptureEligibility& e) { e.sameGrid = false; }},
        {"painted by someone else", [](CaptureEligibility& e) { e.baselineEpoch -= 1; }},
        {"scrolled back now", [](CaptureEligibility& e) { e.currentViewOffset = 3; }},
        {"scrolled back before", [](CaptureEligibility& e) { e.baselineViewOffset = 3; }},
        {"rows", [](CaptureEligibility& e) { e.currentRows += 1; }},
        {"columns", [](CaptureEligibility& e) { e.baselineColumns += 1; }},
        {"reverse video", [](CaptureEligibility& e) { e.currentReverseVideo = true; }},
        {"palette", [](CaptureEligibility& e) { e.currentPaletteGeneration = 9; }},
        {"images now", [](CaptureEligibility& e) { e.currentImages = true; }},
        {"images before", [](CaptureEligibility& e) { e.baselineImages = true; }},
        {"images both times", [](CaptureEligibility& e) { e.baselineImages = e.currentImages = true; }},
    };
    CellGrid grid;
    initLettered(grid, 4, 10);
    std::vector<std::uint8_t> damage(4);
    // The control: without a change the same setup is reusable, so the refusals below come from
    // the changes.
    EXPECT_TRUE(drainFrameDamage(grid, reusableEligibility(grid), damage).reusable);
    for (const Case& c : cases) {
        CaptureEligibility eligibility = reusableEligibility(grid);
        c.change(eligibility);
        EXPECT_FALSE(isReusable(eligibility)) << c.name;
        // Asked through the drain as well, so that its answer cannot drift from that of
        // isReusable.
        EXPECT_FALSE(drainFrameDamage(grid, eligibility, damage).reusable) << c.name;
    }
}

TEST(FrameDamage, BlinkPhaseFlipReachesOneFrame)
{
    CellGrid grid;
    initLettered(grid, 4, 10);
    std::vector<std::uint8_t> damage(4);
    grid.blinkPhaseChanged = 1;
    // The first drain takes the flag with it and the second finds it gone.
    EXPECT_TRUE(drainFrameDamage(grid, reusableEligibility(grid), damage).blinkPhaseChanged);
    EXPECT_FALSE(drainFrameDamage(grid, reusableEligibility(grid), damage).blinkPhaseChanged);
}

namespace {

// In a fresh process (HZY_REUSEWHY is read once): a reusable frame, then a refused one.
[[noreturn]] void drainWithReasonsShown()
{
    // The last argument replaces a value inherited from the environment.
    setenv("HZY_REUSEWHY", "1", 1);
    CellGrid grid;
    initLettered(grid, 24, 10);
    std::vector<std::uint8_t> damage(24);
    // This drain must stay silent: the expected pattern is anchored at both ends and holds just
    // the refused frame's line.
    drainFrameDamage(grid, reusableEligibility(grid), damage);
    CaptureEligibility refused = reusableEligibility(grid);
    // Where the two sides differ, the printed pair shows its order, current before baseline:
    // epochs 3 and 2 must read gen=3/2.
    refused.trust = false;
    refused.baselineEpoch = 2;
    refused.currentEpoch = 3;
    refused.currentViewOffset = 1;
    refused.currentReverseVideo = true;
    refused.baselinePaletteGeneration = 6;
    refused.currentPaletteGeneration = 7;
    refused.baselineImages = true;
    drainFrameDamage(grid, refused, damage);
    // _Exit runs no destructors or exit handlers and need not flush streams, so the output is
    // flushed by hand.
    std::fflush(stderr);
    std::_Exit(0);
}

} // namespace

TEST(FrameDamageDeathTest, EveryRefusedFrameSaysWhyWhenAsked)
{
    // This style starts the test binary anew for the child. A plain fork would inherit a setting
    // that earlier tests had already caused to be read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(drainWithReasonsShown(), testing::ExitedWithCode(0),
                "^\\[reusewhy\\] trust=false init=true gen=3/2 view=1/0 rows=24/24 cols=10/10 rev=1/0 pal=7/6 img=0/1\n$");
}

TEST(BlinkRows, MarksExactlyTheRowsHoldingBlinkingCells)
{
    TestTerminal t(12, 20);
    // Cursor rows count from one, so the blinking text lands in rows 4 and 8 of the map. Row 8
    // holds just a space, which counts as blinking too.
    t.feed("\x1b[3;1Hplain\x1b[5;4H\x1b[5mblink\x1b[m\x1b[9;1H\x1b[5m \x1b[m");
    const CellGrid& grid = *t->grid;

    // A map shorter than the screen: what it covers is marked, nothing is remembered.
    std::vector<std::uint8_t> shortDamage(6);
    // The blinking row 8 lies past these six entries, so a scan this short cannot speak for the
    // whole screen.
    markBlinkRowsDirty(*t, shortDamage);
    EXPECT_EQ(markedRows(shortDamage), std::vector<int> {4});
    EXPECT_EQ(grid.blinkScanResult, BlinkScanState::unknown);

    std::vector<std::uint8_t> damage(12);
    markBlinkRowsDirty(*t, damage);
    EXPECT_EQ(markedRows(damage), (std::vector<int> {4, 8}));
    EXPECT_EQ(grid.blinkScanResult, BlinkScanState::some);
    // The kept answer is tied to this write count and holds for as long as the count stays the
    // same.
    EXPECT_EQ(grid.blinkScanWriteCount, grid.writeCount);

    // Once the screen is known to hold no blinking cell, nothing is scanned until it changes.
    t.feed("\x1b[2J");
    std::fill(damage.begin(), damage.end(), 0);
    markBlinkRowsDirty(*t, damage);
    EXPECT_TRUE(markedRows(damage).empty());
    EXPECT_EQ(grid.blinkScanResult, BlinkScanState::none);
    t.feed("\x1b[1;1H\x1b[5mx\x1b[m");
    grid.blinkScanWriteCount = grid.writeCount; // pretend the write did not change the generation
    // Row 0 does blink now, so an empty map proves that the kept answer was used and the cells
    // were not read.
    markBlinkRowsDirty(*t, damage);
    EXPECT_TRUE(markedRows(damage).empty());
    grid.blinkScanResult = BlinkScanState::unknown;
    markBlinkRowsDirty(*t, damage);
    EXPECT_EQ(markedRows(damage), std::vector<int> {0});

    // A full-screen scroll writes no cell, so the kept answer may outlive the blinking row it pushed
    // into history; the next scan of the rows puts it right.
    t.feed("\x1b[12;1H" + std::string(12, '\n'));
    std::fill(damage.begin(), damage.end(), 0);
    // Twelve line feeds from the last of twelve rows scroll the whole screen away, blinking row 0
    // included.
    markBlinkRowsDirty(*t, damage);
    EXPECT_TRUE(markedRows(damage).empty());
    EXPECT_FALSE(anyCellBlinks(*t));
}

TEST(ScrollBlit, CopiesTheRowsAboveInsideAndBelowTheRegion)
{
    struct Case {
        const char* name;
        int top, bottom, delta;
        int rows, rowBytes, base, limit;
        std::vector<ScrollBlitCopy> copies;
    };
    // With 100-byte rows from offset 1000, moving rows 5 to 19 down two leaves rows 0 to 4 in
    // place (500 bytes), takes rows 5 to 17 from 1500 to 1700 (1300 bytes) and leaves rows 20 to
    // 23 at 3000 (400 bytes). Uncovered rows 5 and 6 get no copy. The limit ends the source too:
    // 40000 - 3200 = 36800.
    const Case cases[] = {
        {"screen up one", 0, 23, 1, 24, 3200, 0, 76800, {{3200, 0, 73600}}},
        {"region down two", 5, 19, -2, 24, 100, 1000, 3400, {{1000, 1000, 500}, {1500, 1700, 1300}, {3000, 3000, 400}}},
        {"limit cuts the rows below", 5, 19, -2, 24, 100, 1000, 3300, {{1000, 1000, 500}, {1500, 1700, 1300}, {3000, 3000, 300}}},
        {"region up three", 5, 19, 3, 24, 100, 1000, 3400, {{1000, 1000, 500}, {1800, 1500, 1200}, {3000, 3000, 400}}},
        {"limit cuts the moved rows", 0, 23, 1, 24, 3200, 0, 40000, {{3200, 0, 36800}}},
        {"limit drops what lies past it", 5, 19, -2, 24, 100, 1000, 1400, {{1000, 1000, 400}}},
        {"whole region scrolled away", 0, 23, 30, 24, 3200, 0, 76800, {}},
        {"region scrolled away, rows below kept", 0, 9, -10, 24, 10, 0, 240, {{100, 100, 140}}},
        {"offset before the image", 0, 23, 1, 24, 3200, -3200, 76800, {}},
        {"no scroll", 0, 23, 0, 24, 3200, 0, 76800, {}},
        {"no rows", 0, 23, 1, 0, 3200, 0, 76800, {}},
        {"no row bytes", 0, 23, 1, 24, 0, 0, 76800, {}},
        {"top above the grid", -1, 23, 1, 24, 3200, 0, 76800, {}},
        {"empty region", 5, 4, 1, 24, 3200, 0, 76800, {}},
        {"bottom below the grid", 0, 24, 1, 24, 3200, 0, 76800, {}},
    };
    for (const Case& c : cases) {
        FrameDamage damage;
        damage.top = c.top;
        damage.bottom = c.bottom;
        damage.delta = c.delta;
        const ScrollBlitPlan plan = scrollBlitPlan(damage, c.rows, c.rowBytes, c.base, c.limit);
        // Stops the test on a mismatch, since the loop below would otherwise index past the
        // expected copies.
        ASSERT_EQ(plan.count, int(c.copies.size())) << c.name;
        for (int i = 0; i < plan.count; ++i) {
            EXPECT_EQ(plan.copies[i].source, c.copies[i].source) << c.name << " copy " << i;
            EXPECT_EQ(plan.copies[i].destination, c.copies[i].destination) << c.name << " copy " << i;
            EXPECT_EQ(plan.copies[i].length, c.copies[i].length) << c.name << " copy " << i;
        }
    }
}
