/*
 * Exercises three stores that hand out small ids for data kept outside the cells: size records,
 * run texts and grapheme clusters. Each uses 0 for "nothing stored", so real ids start at 1. The
 * size table and the cluster pool return the existing id for equal content, while the run store
 * gives each text a new one and frees ids in a sweep. The tests also fill the stores to their
 * limits and refuse memory to see that a failed call changes nothing.
 */
#include <gtest/gtest.h>

#include "text/AllocationRefusal.h"
#include "text/TextStores.h"

#include <numeric>
#include <vector>

using namespace Halcyrune;

namespace {

TextSizeSpec specOfScale(std::uint8_t scale, std::uint8_t width = 1)
{
    TextSizeSpec sizeSpec;
    sizeSpec.scale = scale;
    sizeSpec.width = width;
    return sizeSpec;
}

} // namespace

TEST(TextSizeTable, EqualSpecsShareASlotAndNewSpecsTakeTheLowestFreeSlot)
{
    TextSizeTable table;
    EXPECT_EQ(table.slotsInUse(), 0);
    // Entry 0 stands for normal size and is not counted as a slot in use.
    EXPECT_EQ(table.entries[0], TextSizeSpec {}); // scale 1, the rest 0
    EXPECT_EQ(table.specOf(1), nullptr);

    // i % 8 and i / 8 make fifteen different records: slot 3 gets scale 3, width 0 and slot 9 gets
    // scale 1, width 1. The lookups below rely on these pairs.
    for (std::uint8_t i = 1; i <= 15; ++i)
        ASSERT_EQ(table.intern(specOfScale(i % 8, i / 8)), i);
    EXPECT_EQ(table.intern(specOfScale(2, 4)), 0u) << "all fifteen in use, no match";
    EXPECT_EQ(table.intern(specOfScale(3, 0)), 3u);

    // inUse is indexed from 0 but slots count from 1, so slot n is inUse[n - 1].
    table.inUse[1] = 0; // slot 2 freed
    EXPECT_EQ(table.intern(specOfScale(1, 1)), 9u) << "an equal size record wins over the free slot";
    EXPECT_EQ(table.intern(specOfScale(6, 6)), 2u);
    EXPECT_EQ(*table.specOf(2), specOfScale(6, 6));

    TextSizeSpec placed = specOfScale(1, 1);
    placed.placedCells = 30;
    // This frees slot 4. If placedCells were left out of the comparison, the record would match
    // slot 9 instead.
    table.inUse[3] = 0;
    EXPECT_EQ(table.intern(placed), 4u) << "size records differing only in placedCells are different";
}

TEST(RunTextStore, LimitsRefusalsAndReuseOfFreedIds)
{
    RunTextStore store;
    EXPECT_EQ(store.intern({}), 0);

    std::vector<std::uint32_t> all(RunTextStore::maximumCodePoints, 'x');
    EXPECT_EQ(store.intern(all), 1);
    EXPECT_EQ(store.totalCodePoints, RunTextStore::maximumCodePoints);
    const std::uint32_t one = 'y';
    EXPECT_EQ(store.intern({&one, 1}), 0) << "the store is full";

    std::uint64_t keepFirst[RunTextStore::keepSetWords] = {};
    // The keep set holds one bit per id, so bit 1 of word 0 keeps run 1.
    keepFirst[0] = 1u << 1;
    store.retainOnly(keepFirst);
    EXPECT_EQ(store.codePointsOf(1).size(), RunTextStore::maximumCodePoints);
    // After a sweep the threshold is twice the code points that survived; once nothing survives,
    // it is back at its initial value.
    EXPECT_EQ(store.sweepThreshold, 2 * RunTextStore::maximumCodePoints);

    store.retainOnly({});
    EXPECT_TRUE(store.codePointsOf(1).empty());
    EXPECT_EQ(store.totalCodePoints, 0u);
    EXPECT_EQ(store.sweepThreshold, RunTextStore::initialSweepThreshold);

    const std::uint32_t text[] = {'a', 'b', 'c'};
    // Equal texts still get separate ids, and id 1 is in use again after the sweep above freed it.
    ASSERT_EQ(store.intern(text), 1);
    ASSERT_EQ(store.intern(text), 2);
    ASSERT_EQ(store.intern(text), 3);
    store.retainOnly({});
    EXPECT_EQ(store.freeIds.size(), 3u);
    EXPECT_EQ(store.intern({&one, 1}), 3) << "the highest freed id comes back first";
    EXPECT_EQ(store.codePointsOf(3)[0], 'y');
    store.retainOnly({});
    // Ids 1 and 2 were already on the stack and this sweep adds only 3. A duplicate would let two
    // later runs share one id.
    EXPECT_EQ(store.freeIds.size(), 3u) << "an id is never on the stack twice";
}

TEST(RunTextStore, RefusedMemoryLeavesTheStoreUnchanged)
{
    RunTextStore store;
    const std::uint32_t text[] = {'a', 'b'};
    {
        // Allocations are refused only while this object lives, so the intern after the block
        // succeeds and receives the first id.
        Testing::AllocationRefusal refusal;
        EXPECT_EQ(store.intern(text), 0);
    }
    EXPECT_TRUE(store.runs.empty());
    EXPECT_EQ(store.totalCodePoints, 0u);
    EXPECT_EQ(store.intern(text), 1);
}

TEST(RunTextStore, RefusesThe32768thRun)
{
    RunTextStore store;
    const std::uint32_t one = 'z';
    for (std::uint32_t i = 1; i <= RunTextStore::maximumRuns; ++i)
        ASSERT_EQ(store.intern({&one, 1}), i);
    EXPECT_EQ(store.intern({&one, 1}), 0);
}

TEST(ClusterPool, InterningFindsEqualClustersByTheirFirstSixteenCodePoints)
{
    ClusterPool pool;
    const std::uint32_t family[] = {0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467};
    // Id 1 is stored in entries[0], so id n is found at entries[n - 1].
    const std::uint16_t id = pool.intern(family);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(pool.capacity, 16u);
    EXPECT_EQ(pool.bucketCount, 32u);
    EXPECT_EQ(pool.intern(family), id);
    EXPECT_EQ(pool.count, 1u);

    std::vector<std::uint32_t> long20(20);
    std::iota(long20.begin(), long20.end(), 0x300);
    // Equal to long20 in the first 16 code points and different after them. Only those 16 are
    // stored and compared, so both get the same id.
    std::vector<std::uint32_t> other(long20.begin(), long20.begin() + 16);
    other.push_back(0x41);
    const std::uint16_t longId = pool.intern(long20);
    EXPECT_EQ(pool.intern(other), longId);
    ASSERT_EQ(pool.sequence(longId).size(), 16u);
    EXPECT_EQ(pool.sequence(longId)[15], 0x30Fu);
    EXPECT_EQ(pool.entries[1].codePoints[15], 0x30Fu);

    EXPECT_TRUE(pool.sequence(0).empty());
    EXPECT_TRUE(pool.sequence(77).empty());
    EXPECT_TRUE(pool.intern({}) == 0);
}

TEST(ClusterPool, GrowsToItsLimitAndRefusesThe32768thCluster)
{
    ClusterPool pool;
    std::vector<std::uint64_t> capacities;
    for (std::uint32_t i = 0; i < ClusterPool::maximumEntries; ++i) {
        // The third code point makes each cluster unique and ties it to its id: value i belongs to
        // id i + 1.
        const std::uint32_t cluster[] = {'a', 0x301, i};
        ASSERT_EQ(pool.intern(cluster), i + 1);
        if (capacities.empty() || capacities.back() != pool.capacity)
            capacities.push_back(pool.capacity);
    }
    // Capacity doubles from 16, but the last step stops at 32767 instead of 32768 to respect the
    // entry limit.
    const std::vector<std::uint64_t> expected {16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32767};
    EXPECT_EQ(capacities, expected);
    // The buckets stay at most 70 percent full, even with the pool at its limit.
    EXPECT_LE(pool.count * 10, pool.bucketCount * 7);

    const std::uint32_t extra[] = {'b', 0x301, 0x302};
    EXPECT_EQ(pool.intern(extra), 0);
    EXPECT_EQ(pool.count, ClusterPool::maximumEntries);
    const std::uint32_t known[] = {'a', 0x301, 5};
    EXPECT_EQ(pool.intern(known), 6) << "existing clusters are still found";
    EXPECT_EQ(pool.sequence(32767)[2], 32766u);
}

TEST(ClusterPool, ReserveLimitsRefusalAndMove)
{
    ClusterPool pool;
    EXPECT_EQ(pool.reserve(32768).error(), StorageError::sizeLimit);
    {
        Testing::AllocationRefusal refusal(1);
        EXPECT_EQ(pool.reserve(100).error(), StorageError::allocationRefused);
    }
    // A refused reserve leaves the capacity as it was.
    EXPECT_EQ(pool.capacity, 0u);
    const std::uint32_t cluster[] = {'e', 0x301, 0x302};
    {
        Testing::AllocationRefusal refusal;
        EXPECT_EQ(pool.intern(cluster), 0);
    }
    EXPECT_EQ(pool.count, 0u);
    ASSERT_EQ(pool.intern(cluster), 1);
    ASSERT_TRUE(pool.reserve(100));
    // 128 buckets at 70 percent hold only 89 entries, so room for 100 takes 256.
    EXPECT_EQ(pool.bucketCount, 256u);
    EXPECT_EQ(pool.intern(cluster), 1) << "chains survive a rebuild";

    ClusterPool moved;
    moved = std::move(pool);
    EXPECT_EQ(moved.sequence(1).size(), 3u);
    // The source must be reset to an empty pool that can be used again, not merely robbed of its
    // memory; the last intern starts over at id 1.
    EXPECT_EQ(pool.count, 0u);
    EXPECT_EQ(pool.nextId, 1);
    EXPECT_EQ(pool.entries, nullptr);
    EXPECT_EQ(pool.intern(cluster), 1);
}
