/*
 * Tests reading a LineStore's rows through a Snapshot while the store goes on appending, evicting,
 * folding or clearing. A test fills a store with rows, captures a snapshot split into regions, and
 * reads a region inside a RegionRead, which reports whether that region may still be read. Folded
 * regions are decoded from row forms; the others are read straight from the cells, using row
 * lengths held in the snapshot's facts. Store and snapshot share a gate, whose lock, reader count
 * and deferred storage the tests inspect. A capture needs a lock in the snapshot or in the gate,
 * and an unfolded region needs its facts before it can be read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "screen/LineStore.h"
#include "screen/ScreenTestSupport.h"

using namespace Halcyrune;
using namespace Halcyrune::Screen;
using namespace Halcyrune::ScreenTest;

namespace {

using Snapshot = LineStore::Snapshot;
using Region = LineStore::SnapshotRegion;

// Row i holds its number spelled out, so any row read back names itself.
std::vector<Cell> numberedRow(int i, int columns)
{
    const std::string digits = "row " + std::to_string(i);
    return textRow(std::u32string(digits.begin(), digits.end()), columns);
}

void appendNumbered(LineStore& store, int from, int to, int columns, bool wrapped = false)
{
    for (int i = from; i < to; ++i) {
        // The buffer is at least one cell wide even for columns 0, so append gets a pointer to a
        // real cell together with a length of 0.
        const std::vector<Cell> row = numberedRow(i, std::max(columns, 1));
        store.append(row.data(), columns, LineAttribute::single, 0, wrapped, false);
    }
}

// Stops at the first cell without a code point, so the padding behind the text drops out: "row 12"
// in a 1,024-cell row comes back as "row 12". The cast to char limits this to single-byte text,
// which is enough for the numbered rows.
std::string textOf(const Cell* cells, int length)
{
    std::string text;
    for (int i = 0; i < length && cells[i].codePoint != 0; ++i)
        text += static_cast<char>(cells[i].codePoint);
    return text;
}

// gtest's ASSERT macros need a function returning void, so a failure is recorded with EXPECT_NE
// and the null lock still reaches the caller.
std::unique_ptr<PAL::PriorityInheritingLock> newLock()
{
    std::unique_ptr<PAL::PriorityInheritingLock> lock = PAL::makePriorityInheritingLock();
    EXPECT_NE(lock, nullptr);
    return lock;
}

// Reads one region's rows as a search worker does; empty when the region is not valid or its
// facts are missing.
std::optional<std::vector<std::string>> readRegion(const Snapshot& snapshot, const Region& region)
{
    // Has to stay in scope until the rows are copied out: while it lives, storage of a block
    // evicted meanwhile is kept instead of freed.
    LineStore::RegionRead read(snapshot, region);
    if (!read.valid)
        return std::nullopt;
    std::vector<std::string> rows;
    if (region.folded) {
        std::vector<Cell> buffer;
        for (std::uint64_t index = region.firstIndex; index < region.endIndex; ++index) {
            // Form entries are counted from the block's first row, not from the region's. If the
            // block starts at index 3 and the region at 5, the first row read is entry 2.
            const std::uint64_t k = index - region.blockFirstIndex;
            if (k >= region.formEntryCount)
                return std::nullopt;
            const LineStore::FormEntry entry = region.formEntries[k];
            // An entry gives only where its row starts in the byte buffer. The row ends where the
            // next entry starts, or at formBytesSize for the last entry.
            const std::size_t from = formEntryOffset(entry);
            const std::size_t to = k + 1 < region.formEntryCount ? formEntryOffset(region.formEntries[k + 1])
                                                                 : region.formBytesSize;
            // The buffer must have the row's length before decoding, because decodeRowForm fills
            // the cells it is handed. It is reset for each row so that nothing of the previous one
            // remains.
            buffer.assign(static_cast<std::size_t>(formEntryLength(entry)), defaultBlankCell);
            if (!LineStore::decodeRowForm({region.formBytes + from, to - from}, {region.pens, region.penCount},
                                          buffer))
                return std::nullopt;
            rows.push_back(textOf(buffer.data(), static_cast<int>(buffer.size())));
        }
        return rows;
    }
    // Without the facts the row lengths are unknown, and the run of cells cannot be cut into rows.
    if (!region.factsCaptured)
        return std::nullopt;
    // Rows lie back to back without padding, so each one starts where the previous length ended:
    // with two rows of 80 cells, the third starts at cell 160. An empty row yields an empty string
    // and moves the pointer by nothing.
    const Cell* cells = region.cells;
    for (std::uint64_t k = 0; k < region.endIndex - region.firstIndex; ++k) {
        const int length = snapshot.facts[region.factsIndex + k].length();
        rows.push_back(length > 0 ? textOf(cells, length) : std::string());
        cells += length;
    }
    return rows;
}

// Every row of the snapshot in index order, fetching missing facts from the store first.
std::optional<std::vector<std::string>> readAll(LineStore& store, Snapshot& snapshot)
{
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < snapshot.regions.size(); ++i) {
        // The facts are fetched before the region is read, and the region is then looked up again
        // by index, since the fetch can move its first row forward past evicted ones.
        if (!snapshot.regions[i].folded && !snapshot.regions[i].factsCaptured
            && !store.captureRegionFacts(snapshot, i))
            return std::nullopt;
        const std::optional<std::vector<std::string>> region = readRegion(snapshot, snapshot.regions[i]);
        if (!region)
            return std::nullopt;
        rows.insert(rows.end(), region->begin(), region->end());
    }
    return rows;
}

// Covers from up to but not including to, matching the range that appendNumbered writes.
std::vector<std::string> expectedRows(int from, int to)
{
    std::vector<std::string> rows;
    for (int i = from; i < to; ++i)
        rows.push_back("row " + std::to_string(i));
    return rows;
}

} // namespace

TEST(HistorySnapshots, CaptureNeedsAnInitialisedStoreAndALock)
{
    LineStore never;
    Snapshot snapshot;
    snapshot.lock = newLock();
    // The failed capture registers nothing and leaves the lock in the snapshot, which is why the
    // same snapshot can be used for the successful capture further down.
    EXPECT_FALSE(never.captureSnapshot(snapshot, 100));
    EXPECT_EQ(snapshot.registered, 0);

    LineStore store;
    store.init(10);
    Snapshot lockless;
    // Neither this snapshot nor the store's gate holds a lock yet, so the capture is refused.
    EXPECT_FALSE(store.captureSnapshot(lockless, 100));

    EXPECT_TRUE(store.captureSnapshot(snapshot, 100));
    EXPECT_EQ(snapshot.lock, nullptr); // moved into the gate
    EXPECT_NE(store.gate->lock, nullptr);
    EXPECT_EQ(store.gate->readers.load(), 1);
    EXPECT_TRUE(store.captureSnapshot(lockless, 100)); // the gate's lock serves every snapshot
    EXPECT_EQ(store.gate->readers.load(), 2);
    EXPECT_TRUE(snapshot.regions.empty());

    // Releasing takes one reader off the count and detaches the snapshot from the gate; the other
    // snapshot stays registered.
    LineStore::releaseSnapshot(lockless);
    EXPECT_EQ(store.gate->readers.load(), 1);
    EXPECT_EQ(lockless.gate, nullptr);
}

TEST(HistorySnapshots, RegionsCoverFoldedAndUnfoldedBlocks)
{
    LineStore store;
    store.init(200);
    appendNumbered(store, 0, 3, 0);         // empty rows before any block
    // 37 rows at eight to a block make four full blocks and a fifth with five rows.
    appendNumbered(store, 3, 40, 1024);     // five blocks of eight rows
    ASSERT_EQ(store.directory.count, 5u);
    EXPECT_FALSE(store.foldColdBlocks(8));  // folds the three oldest
    ASSERT_TRUE(store.directory[0].folded);

    Snapshot snapshot;
    snapshot.lock = newLock();
    ASSERT_TRUE(store.captureSnapshot(snapshot, 1000));
    EXPECT_EQ(snapshot.firstIndex, 0u);
    EXPECT_EQ(snapshot.endIndex, 40u);
    EXPECT_EQ(snapshot.frontNumber, 0u);
    EXPECT_EQ(snapshot.endNumber, 40u);
    // One region for the three empty rows, which belong to no block, then one for each of the five
    // blocks: regions 1 to 3 are folded, 4 and 5 are not.
    ASSERT_EQ(snapshot.regions.size(), 6u);
    EXPECT_EQ(snapshot.regions[0].blockSequence, 0u);
    EXPECT_EQ(snapshot.regions[0].endIndex, 3u);
    EXPECT_EQ(snapshot.regions[1].folded, 1);
    EXPECT_EQ(snapshot.regions[5].folded, 0);
    EXPECT_EQ(snapshot.regions[5].factsCaptured, 1);

    // The empty rows were appended with length 0, so they read back as empty strings and not as
    // "row 0" to "row 2".
    std::vector<std::string> expected(3, std::string());
    for (const std::string& row : expectedRows(3, 40))
        expected.push_back(row);
    EXPECT_EQ(readAll(store, snapshot), expected);

    // Registered readers stop folding: unfolded regions address block storage directly.
    appendNumbered(store, 40, 48, 1024);
    EXPECT_TRUE(store.foldColdBlocks(8));
    // Block 3 holds rows 27 to 34 and backs region 4 of the snapshot. Folding it would take away
    // the cells that region points to.
    EXPECT_FALSE(store.directory[3].folded);
}

TEST(HistorySnapshots, FactsBeyondTheBudgetAreFetchedOnDemand)
{
    LineStore store;
    store.init(100);
    appendNumbered(store, 0, 20, 80); // one block
    Snapshot snapshot;
    snapshot.lock = newLock();
    // The budget of 5 is smaller than the region's 20 rows. Facts are not captured for part of a
    // region, so the facts list stays empty.
    ASSERT_TRUE(store.captureSnapshot(snapshot, 5));
    ASSERT_EQ(snapshot.regions.size(), 1u);
    EXPECT_EQ(snapshot.regions[0].factsCaptured, 0);
    EXPECT_TRUE(snapshot.facts.empty());
    EXPECT_EQ(readRegion(snapshot, snapshot.regions[0]), std::nullopt);

    // Rows evicted before the facts arrive shrink the region and the snapshot's front.
    store.dropOldest(4);
    ASSERT_TRUE(store.captureRegionFacts(snapshot, 0));
    EXPECT_EQ(snapshot.regions[0].firstIndex, 4u);
    EXPECT_EQ(snapshot.firstIndex, 4u);
    EXPECT_EQ(snapshot.frontNumber, 4u);
    // Only the surviving rows 4 to 19 get facts: 20 - 4 = 16.
    EXPECT_EQ(snapshot.facts.size(), 16u);
    EXPECT_EQ(snapshot.facts[0].length(), 80);
    EXPECT_EQ(readRegion(snapshot, snapshot.regions[0]), expectedRows(4, 20));

    // Asks for more than the 16 rows left, which empties the store, so the next capture succeeds
    // but has no regions.
    store.dropOldest(20);
    Snapshot late;
    late.lock = newLock();
    ASSERT_TRUE(store.captureSnapshot(late, 0));
    appendNumbered(store, 20, 21, 80);
    EXPECT_FALSE(store.captureRegionFacts(late, 0)); // no regions
    // The snapshot has a single region, so index 5 is out of range and is refused.
    EXPECT_FALSE(store.captureRegionFacts(snapshot, 5));
}

TEST(HistorySnapshots, RangesSelectWholeLogicalLines)
{
    LineStore store;
    store.init(100);
    appendNumbered(store, 0, 4, 80);
    // Rows 4 and 5 are marked as wrapped and row 6 is not, so the three form one line. Ten rows
    // therefore make eight lines, numbered 0 to 7.
    appendNumbered(store, 4, 6, 80, true); // line 4 spans rows 4..6
    appendNumbered(store, 6, 10, 80);
    ASSERT_EQ(store.nextNumber, 8u);

    Snapshot snapshot;
    snapshot.lock = newLock();
    ASSERT_TRUE(store.captureSnapshot(snapshot, 100, LineStore::SnapshotRange{3, 6}));
    EXPECT_EQ(snapshot.firstIndex, 3u);
    EXPECT_EQ(snapshot.endIndex, 8u); // lines 3, 4 (three rows) and 5
    EXPECT_EQ(snapshot.frontNumber, 3u);
    EXPECT_EQ(snapshot.endNumber, 6u);
    EXPECT_EQ(readAll(store, snapshot), expectedRows(3, 8));

    store.dropOldest(5); // line 4 lost its first row: it is no longer held whole
    ASSERT_TRUE(store.captureSnapshot(snapshot, 100, LineStore::SnapshotRange{0, 6}));
    EXPECT_EQ(snapshot.frontNumber, 5u);
    EXPECT_EQ(readAll(store, snapshot), expectedRows(7, 8));
    ASSERT_TRUE(store.captureSnapshot(snapshot, 100, LineStore::SnapshotRange{0, 3}));
    EXPECT_EQ(snapshot.firstIndex, store.endIndex);
    EXPECT_EQ(snapshot.endIndex, store.endIndex);
    EXPECT_EQ(snapshot.frontNumber, store.frontLineNumber());
    EXPECT_TRUE(snapshot.regions.empty());
}

TEST(HistorySnapshots, EvictingAnAnnouncedBlockDefersItsRelease)
{
    LineStore store;
    // The limit equals two full blocks, so eight more rows push out exactly the oldest block.
    store.init(16);
    appendNumbered(store, 0, 16, 1024); // two blocks of eight rows
    Snapshot snapshot;
    snapshot.lock = newLock();
    ASSERT_TRUE(store.captureSnapshot(snapshot, 100));
    ASSERT_EQ(snapshot.regions.size(), 2u);
    const Region front = snapshot.regions[0];
    const Region second = snapshot.regions[1];
    {
        LineStore::RegionRead read(snapshot, front);
        ASSERT_TRUE(read.valid);
        appendNumbered(store, 16, 24, 1024); // evicts the whole front block
        EXPECT_NE(store.gate->deferredStorage.load(), nullptr);
        EXPECT_EQ(textOf(front.cells, 1024), "row 0"); // still readable
    }
    // Leaving the scope ended the read, and with it the deferred block was released.
    EXPECT_EQ(store.gate->deferredStorage.load(), nullptr);
    EXPECT_EQ(readRegion(snapshot, front), std::nullopt); // below the floor now

    appendNumbered(store, 24, 32, 1024); // evicts a block nobody is reading: freed at once
    EXPECT_EQ(store.gate->deferredStorage.load(), nullptr);
    EXPECT_EQ(readRegion(snapshot, second), std::nullopt);
}

TEST(HistorySnapshots, InPlaceChangesInvalidateEverySnapshot)
{
    for (const char* change : {"clear", "dropNewest", "prepend", "dispose"}) {
        LineStore store;
        store.init(40);
        appendNumbered(store, 0, 10, 80);
        Snapshot snapshot;
        snapshot.lock = newLock();
        ASSERT_TRUE(store.captureSnapshot(snapshot, 100));
        // Shows that the rows were readable before the change, so the refusals below must come
        // from the change itself.
        ASSERT_TRUE(readAll(store, snapshot)) << change;
        const std::string name = change;
        if (name == "clear")
            store.clear();
        else if (name == "dropNewest")
            store.dropNewest(1);
        else if (name == "prepend") {
            const ScrollLine empty;
            ASSERT_TRUE(store.prepend({&empty, 1}, {}, 0));
        }
        else
            store.dispose();
        EXPECT_EQ(readRegion(snapshot, snapshot.regions[0]), std::nullopt) << change;
        EXPECT_FALSE(store.captureRegionFacts(snapshot, 0)) << change;
    }
}

TEST(HistorySnapshots, SnapshotsOutliveTheirStore)
{
    Snapshot snapshot;
    snapshot.lock = newLock();
    // A weak pointer watches the gate without keeping it alive, so expired() shows when the last
    // owner lets go.
    std::weak_ptr<LineStore::ReaderGate> gate;
    {
        LineStore store;
        store.init(10);
        appendNumbered(store, 0, 5, 80);
        ASSERT_TRUE(store.captureSnapshot(snapshot, 100));
        gate = store.gate;
    }
    EXPECT_FALSE(gate.expired());
    // The snapshot still owns the gate, but the store's cells went with the store, so the region
    // must be refused rather than read.
    EXPECT_EQ(readRegion(snapshot, snapshot.regions[0]), std::nullopt);
    LineStore::releaseSnapshot(snapshot);
    EXPECT_TRUE(gate.expired());
    EXPECT_TRUE(snapshot.regions.empty());
}

// A clear waits for the read in progress, and reads after it are invalid.
TEST(HistorySnapshots, ClearWaitsForTheReadInProgress)
{
    LineStore store;
    store.init(40);
    appendNumbered(store, 0, 10, 80);
    Snapshot snapshot;
    snapshot.lock = newLock();
    ASSERT_TRUE(store.captureSnapshot(snapshot, 100));

    std::atomic<bool> reading{false}, finish{false}, cleared{false};
    std::thread reader([&] {
        LineStore::RegionRead read(snapshot, snapshot.regions[0]);
        EXPECT_TRUE(read.valid);
        reading = true;
        while (!finish)
            std::this_thread::yield();
        EXPECT_EQ(textOf(snapshot.regions[0].cells, 80), "row 0");
    });
    // The writer may start only once the read is open. Otherwise the clear could come first, and
    // the reader would find its region invalid.
    while (!reading)
        std::this_thread::yield();
    std::thread writer([&] {
        store.clear();
        cleared = true;
    });
    // Gives a clear that fails to wait time to finish and be noticed. A slow machine cannot make
    // the check below fail wrongly, because the reader holds its region until finish is set.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(cleared.load());
    // Must be set before the joins: the reader spins on it, and the writer waits for the reader.
    finish = true;
    reader.join();
    writer.join();
    EXPECT_TRUE(cleared.load());
    EXPECT_EQ(readRegion(snapshot, snapshot.regions[0]), std::nullopt);
}

// A reader thread scans the history over and over while the writer appends, evicting block after
// block, and lingers in each region until the writer has moved on. Every row it reads must be the
// row the snapshot promised; AddressSanitizer catches any read of freed storage.
TEST(HistorySnapshots, ReaderThreadScansWhileTheWriterEvicts)
{
    LineStore store;
    store.init(64);
    int next = 0;
    // Keeps the row number equal to the row's index in the store, which the reader relies on when
    // it checks the text.
    auto append = [&](int n) {
        appendNumbered(store, next, next + n, 512); // sixteen rows per block
        next += n;
    };
    // Fills the store to its limit, so every later append evicts rows.
    append(64);

    std::mutex modelLock;
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0}, validReads{0}, badRows{0}, deferrals{0};
    std::thread reader([&] {
        Snapshot snapshot;
        snapshot.lock = PAL::makePriorityInheritingLock();
        while (!stop) {
            {
                // The mutex keeps captures and appends apart, since both use the store itself.
                // Regions are read outside it, so that reading overlaps with eviction.
                std::lock_guard<std::mutex> model(modelLock);
                if (!store.captureSnapshot(snapshot, 1 << 20))
                    continue;
            }
            for (std::size_t i = 0; i < snapshot.regions.size() && !stop; ++i) {
                const Region& region = snapshot.regions[i];
                LineStore::RegionRead read(snapshot, region);
                if (!read.valid)
                    continue;
                ++validReads;
                // Four rounds append about twenty rows, more than the sixteen in a block, so the
                // block being read is likely to be evicted meanwhile. Checking stop keeps the
                // reader from waiting for rounds that will not come.
                const int start = rounds;
                while (rounds < start + 4 && !stop)
                    std::this_thread::yield();
                const Cell* cells = region.cells;
                for (std::uint64_t k = 0; k < region.endIndex - region.firstIndex; ++k) {
                    const int length = snapshot.facts[region.factsIndex + k].length();
                    // Row index i was appended as row i.
                    if (textOf(cells, length) != "row " + std::to_string(region.firstIndex + k))
                        ++badRows;
                    cells += length;
                }
            }
        }
    });

    // Ends after 50 valid reads; the limit on rounds keeps the test finite if the reader makes no
    // progress.
    while (validReads < 50 && rounds < 200000) {
        {
            std::lock_guard<std::mutex> model(modelLock);
            append(5);
            // Adds one when the append left storage waiting for the reader. The check at the end
            // needs at least one such case, or the run would not have exercised deferral.
            deferrals += store.gate->deferredStorage.load() != nullptr;
        }
        ++rounds;
        std::this_thread::yield();
    }
    stop = true;
    reader.join();
    EXPECT_EQ(badRows.load(), 0);
    EXPECT_GE(validReads.load(), 50);
    EXPECT_GT(deferrals.load(), 0);
    // With the reader joined, no block may remain announced as being read.
    EXPECT_EQ(store.gate->readingBlock.load(), 0u);
}
