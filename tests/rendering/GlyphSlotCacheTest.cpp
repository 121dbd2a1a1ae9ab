#include <gtest/gtest.h>

#include "rendering/GlyphSlotCache.h"
#include "rendering/GlyphSlotGeometry.h"
#include "text/AllocationRefusal.h"

#include <algorithm>
#include <climits>
#include <map>
#include <random>
#include <set>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Rendering;

namespace {

// Keys far from one another, so that a test's keys never collide by accident.
std::uint64_t key(int n)
{
    return 0x1000'0000'0000ull * std::uint64_t(n + 1) + 0x51;
}

struct Lookup {
    int slot = -2;
    bool fresh = false;
};

Lookup look(GlyphSlotCache& cache, std::uint64_t k)
{
    Lookup result;
    result.fresh = !result.fresh;
    result.slot = cache.slotForKey(k, &result.fresh);
    return result;
}

// Fills slots 0..count-1 with key(0)..key(count-1) before the first frame end.
void fill(GlyphSlotCache& cache, int count)
{
    for (int n = 0; n < count; ++n)
        ASSERT_EQ(cache.slotForKey(key(n)), n);
}

// `count` keys whose home position is `home` in a table of the given capacity.
std::vector<std::uint64_t> keysWithHome(std::uint32_t home, std::uint32_t capacity, int count)
{
    std::vector<std::uint64_t> keys;
    for (std::uint64_t k = 1; int(keys.size()) < count; ++k)
        if ((GlyphSlotCache::keyHash(k) & (capacity - 1)) == home)
            keys.push_back(k);
    return keys;
}

// The table holds exactly the keys of the non-empty slots, and every entry is reachable from its home
// without crossing an empty entry (a hole left by a removal would cut such an entry off).
void expectConsistentTable(const GlyphSlotCache& cache)
{
    auto table = cache.hashKeys();
    std::uint32_t mask = std::uint32_t(table.size()) - 1;
    std::multiset<std::uint64_t> inTable;
    for (std::uint32_t position = 0; position < table.size(); ++position) {
        std::uint64_t held = table[position];
        if (held == GlyphSlotCache::emptyKey)
            continue;
        inTable.insert(held);
        for (std::uint32_t at = GlyphSlotCache::keyHash(held) & mask; at != position; at = (at + 1) & mask)
            ASSERT_NE(table[at], GlyphSlotCache::emptyKey) << "entry at " << position << " is cut off";
    }
    std::multiset<std::uint64_t> inSlots;
    for (int slot = 0; slot < cache.slotCount(); ++slot)
        if (cache.keyAtSlot(slot) != GlyphSlotCache::emptyKey)
            inSlots.insert(cache.keyAtSlot(slot));
    EXPECT_EQ(inTable, inSlots);
}

} // namespace

TEST(GlyphSlotCache, HandsOutSlotsInOrderThenEvictsByRandomProbe)
{
    GlyphSlotCache cache(8, 16, 4);
    for (int n = 0; n < 8; ++n) {
        Lookup first = look(cache, key(n));
        EXPECT_EQ(first.slot, n);
        EXPECT_TRUE(first.fresh);
    }
    cache.endFrame();
    // The probe generator, seeded 0x9E3779B9, draws slots 7, 0, 1, 3 first; none is in use this frame.
    const int expected[] = {7, 0, 1, 3};
    for (int n = 0; n < 4; ++n) {
        Lookup next = look(cache, key(8 + n));
        EXPECT_EQ(next.slot, expected[n]) << "key " << 8 + n;
        EXPECT_TRUE(next.fresh);
        EXPECT_EQ(cache.keyAtSlot(expected[n]), key(8 + n));
    }
    for (int survivor : {2, 4, 5, 6})
        EXPECT_EQ(look(cache, key(survivor)).slot, survivor);
    EXPECT_EQ(cache.counters().frameFullRefusals, 0u);
    expectConsistentTable(cache);
}

TEST(GlyphSlotCache, SlotsUsedThisFrameAreNeverEvictedAndAFullFrameRefuses)
{
    GlyphSlotCache cache(8, 16, 1);
    fill(cache, 8);
    cache.endFrame();
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(look(cache, key(n)).slot, n);

    const int expected[] = {7, 5, 4, 6};
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(look(cache, key(10 + n)).slot, expected[n]) << "key " << 10 + n;
    Lookup refused = look(cache, key(20));
    EXPECT_EQ(refused.slot, -1);
    EXPECT_FALSE(refused.fresh);
    EXPECT_EQ(cache.counters().frameFullRefusals, 1u);
    EXPECT_EQ(cache.counters().pinnedRefusals, 0u);
    for (int n = 0; n < 4; ++n) {
        Lookup kept = look(cache, key(n));
        EXPECT_EQ(kept.slot, n);
        EXPECT_FALSE(kept.fresh);
    }

    cache.endFrame();
    EXPECT_TRUE(look(cache, key(20)).fresh);
    expectConsistentTable(cache);
}

TEST(GlyphSlotCache, TwoSlotCacheEvictsTheTailBeforeTheFirstFrameEndAndRefusesAThirdKeyAfter)
{
    GlyphSlotCache cache(2, 4, 1);
    const int expected[] = {0, 1, 0, 1, 0};
    for (int n = 0; n < 5; ++n) {
        Lookup next = look(cache, key(n));
        EXPECT_EQ(next.slot, expected[n]) << "key " << n;
        EXPECT_TRUE(next.fresh);
    }

    cache.endFrame();
    EXPECT_FALSE(look(cache, key(4)).fresh);
    EXPECT_TRUE(look(cache, key(5)).fresh);
    EXPECT_EQ(look(cache, key(6)).slot, -1);
    EXPECT_EQ(cache.counters().frameFullRefusals, 1u);

    cache.endFrame();
    Lookup later = look(cache, key(6));
    EXPECT_GE(later.slot, 0);
    EXPECT_TRUE(later.fresh);
}

TEST(GlyphSlotCache, ARepeatedLookupInOneFrameReturnsTheSameSlotAndStampsOnce)
{
    GlyphSlotCache cache(4, 8, 1);
    fill(cache, 3);
    cache.endFrame();
    std::uint64_t stamped = cache.counters().slotsStamped;
    EXPECT_EQ(look(cache, key(1)).slot, 1);
    EXPECT_EQ(look(cache, key(2)).slot, 2);
    EXPECT_EQ(cache.counters().slotsStamped, stamped + 2);
    Lookup again = look(cache, key(1));
    EXPECT_EQ(again.slot, 1);
    EXPECT_FALSE(again.fresh);
    EXPECT_EQ(cache.counters().slotsStamped, stamped + 2);

    // The never-used slot goes first, then the one slot this frame has not touched.
    EXPECT_EQ(look(cache, key(7)).slot, 3);
    EXPECT_EQ(look(cache, key(8)).slot, 0);
    EXPECT_EQ(look(cache, key(9)).slot, -1);
}

TEST(GlyphSlotCache, PinnedSlotsAreSkippedAndAllPinnedRefuses)
{
    GlyphSlotCache cache(8, 16, 1);
    fill(cache, 8);
    cache.endFrame();
    for (int n = 3; n < 8; ++n)
        look(cache, key(n));
    // Free this frame: 0 (the tail), 1 and 2. The first eight probes draw 7 0 1 3 5 7 3 0, all in use
    // or pinned, so the walk from the pinned tail finds slot 2.
    cache.pinSlot(0);
    cache.pinSlot(1);
    EXPECT_EQ(look(cache, key(20)).slot, 2);
    EXPECT_EQ(cache.keyAtSlot(0), key(0));
    EXPECT_EQ(cache.keyAtSlot(1), key(1));

    // Every slot pinned and used in the previous frame: nothing is stale, nothing can be evicted.
    cache.endFrame();
    for (int slot = 0; slot < 8; ++slot)
        if (slot > 1)
            cache.pinSlot(slot);
    for (int n : {0, 1, 20, 3, 4, 5, 6, 7})
        look(cache, key(n));
    cache.endFrame();
    Lookup refused = look(cache, key(30));
    EXPECT_EQ(refused.slot, -1);
    EXPECT_FALSE(refused.fresh);
    EXPECT_EQ(cache.counters().pinnedRefusals, 1u);
    EXPECT_EQ(cache.counters().frameFullRefusals, 0u);

    // A frame later those pins are stale: the allocator releases them and takes a slot.
    cache.endFrame();
    Lookup taken = look(cache, key(30));
    EXPECT_GE(taken.slot, 0);
    EXPECT_TRUE(taken.fresh);
    EXPECT_EQ(cache.counters().pinnedRefusals, 1u);
}

TEST(GlyphSlotCache, LeasePinsAreCountedAndReclaimedOnlyWhenStale)
{
    GlyphSlotCache cache(4, 8, 1);
    fill(cache, 4);
    cache.pinSlot(2);
    cache.pinSlot(2);
    cache.unpinSlot(2);
    cache.pinSlot(-1);
    cache.pinSlot(4);
    cache.unpinSlot(3); // not pinned: stays at 0
    cache.endFrame();
    look(cache, key(2));
    EXPECT_EQ(cache.reclaimStaleLeasePins(), 0); // used this frame
    cache.endFrame();
    EXPECT_EQ(cache.reclaimStaleLeasePins(), 0); // used in the previous frame
    cache.endFrame();
    EXPECT_EQ(cache.reclaimStaleLeasePins(), 1);
    EXPECT_EQ(cache.reclaimStaleLeasePins(), 0);
}

TEST(GlyphSlotCache, APinnedTailIsNotEvictedBeforeTheFirstFrameEnd)
{
    GlyphSlotCache cache(2, 4, 1);
    fill(cache, 2);
    cache.pinSlot(0);
    EXPECT_EQ(look(cache, key(2)).slot, 1);
    EXPECT_EQ(cache.keyAtSlot(0), key(0));
    cache.pinSlot(1);
    Lookup refused = look(cache, key(3));
    EXPECT_EQ(refused.slot, -1);
    EXPECT_FALSE(refused.fresh);
    EXPECT_EQ(cache.counters().pinnedRefusals, 1u);
    cache.unpinSlot(0);
    EXPECT_EQ(look(cache, key(3)).slot, 0);
}

TEST(GlyphSlotCache, ForgettingAKeyInTheMiddleOfAProbeChainShiftsTheRestBack)
{
    // Home 14 of 16 makes the chain wrap round the end of the table.
    for (std::uint32_t home : {3u, 14u}) {
        SCOPED_TRACE(home);
        GlyphSlotCache cache(8, 16, 1);
        std::vector<std::uint64_t> keys = keysWithHome(home, 16, 5);
        for (int n = 0; n < 5; ++n)
            ASSERT_EQ(cache.slotForKey(keys[n]), n);
        cache.forgetKey(keys[2]);
        EXPECT_EQ(cache.keyAtSlot(2), GlyphSlotCache::emptyKey);

        auto table = cache.hashKeys();
        int occupied = 0;
        for (std::uint64_t held : table)
            occupied += held != GlyphSlotCache::emptyKey;
        EXPECT_EQ(occupied, 4);
        for (std::uint32_t step = 0; step < 4; ++step)
            EXPECT_NE(table[(home + step) & 15], GlyphSlotCache::emptyKey) << "hole at step " << step;
        for (int n : {0, 1, 3, 4}) {
            Lookup found = look(cache, keys[n]);
            EXPECT_EQ(found.slot, n);
            EXPECT_FALSE(found.fresh);
        }
        // A freed slot is the first to be reused.
        EXPECT_EQ(look(cache, key(40)).slot, 2);
        expectConsistentTable(cache);
    }
}

TEST(GlyphSlotCache, ForgetIgnoresWhatItDoesNotHold)
{
    GlyphSlotCache cache(4, 8, 1);
    fill(cache, 2);
    cache.forgetKeyAtSlot(key(0), 1); // slot 1 holds another key
    cache.forgetKeyAtSlot(key(0), 9);
    cache.forgetKeyAtSlot(key(0), -1);
    cache.forgetKeyAtSlot(GlyphSlotCache::emptyKey, 3);
    cache.forgetKey(key(7));
    cache.forgetKey(GlyphSlotCache::emptyKey);
    EXPECT_EQ(cache.keyAtSlot(0), key(0));
    EXPECT_EQ(cache.keyAtSlot(1), key(1));
    expectConsistentTable(cache);
    cache.forgetKeyAtSlot(key(1), 1);
    EXPECT_EQ(cache.keyAtSlot(1), GlyphSlotCache::emptyKey);
    expectConsistentTable(cache);
}

TEST(GlyphSlotCache, RollbackFreesExactlyTheSlotsAssignedAfterTheMark)
{
    GlyphSlotCache cache(8, 16, 1);
    fill(cache, 4);
    cache.endFrame();
    EXPECT_EQ(cache.assignmentLogLength(), 0);
    look(cache, key(0));
    int first = cache.assignmentLogLength();
    int slot4 = look(cache, key(4)).slot;
    int slot5 = look(cache, key(5)).slot;
    look(cache, key(1)); // a hit after the mark
    int second = cache.assignmentLogLength();
    EXPECT_EQ(second, first + 2);
    int slot6 = look(cache, key(6)).slot;

    cache.forgetSlotsAssignedSince(-1);
    cache.forgetSlotsAssignedSince(second + 5);
    EXPECT_EQ(cache.keyAtSlot(slot6), key(6));

    cache.forgetSlotsAssignedSince(second);
    EXPECT_EQ(cache.keyAtSlot(slot6), GlyphSlotCache::emptyKey);
    EXPECT_EQ(cache.keyAtSlot(slot5), key(5));
    cache.forgetSlotsAssignedSince(first);
    EXPECT_EQ(cache.keyAtSlot(slot5), GlyphSlotCache::emptyKey);
    EXPECT_EQ(cache.keyAtSlot(slot4), GlyphSlotCache::emptyKey);
    EXPECT_EQ(cache.assignmentLogLength(), first);
    for (int n : {0, 1, 2, 3})
        EXPECT_FALSE(look(cache, key(n)).fresh) << "key " << n;
    expectConsistentTable(cache);
}

TEST(GlyphSlotCache, RollbackSkipsASlotFreedSinceAndNeverReachesAnEndedFrame)
{
    GlyphSlotCache cache(4, 8, 1);
    fill(cache, 4);
    cache.endFrame();
    int mark = cache.assignmentLogLength();
    int taken = look(cache, key(10)).slot;
    cache.forgetKey(key(10));
    // The freed slot is reused at once, so the log names it twice.
    EXPECT_EQ(look(cache, key(11)).slot, taken);
    cache.forgetSlotsAssignedSince(mark);
    EXPECT_EQ(cache.keyAtSlot(taken), GlyphSlotCache::emptyKey);
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(cache.keyAtSlot(n), n == taken ? GlyphSlotCache::emptyKey : key(n));
    expectConsistentTable(cache);

    look(cache, key(12));
    cache.endFrame();
    cache.forgetSlotsAssignedSince(0);
    EXPECT_FALSE(look(cache, key(12)).fresh);
}

TEST(GlyphSlotCache, CollidingClustersGetASlotEachThroughVerifiedLookups)
{
    GlyphSlotCache cache(8, 16, 1);
    const std::uint64_t shared = key(3);
    const std::vector<std::vector<std::uint32_t>> clusters = {
        {0x65, 0x301}, {0x65, 0x308}, {0x65, 0x301, 0x302}, {}, {0x1F469, 0x200D, 0x1F4BB}};
    std::vector<int> slots;
    for (const auto& cluster : clusters) {
        bool fresh = false;
        slots.push_back(cache.slotForKeyVerified(shared, cluster, &fresh));
        EXPECT_TRUE(fresh);
    }
    EXPECT_EQ(std::set<int>(slots.begin(), slots.end()).size(), clusters.size());
    for (std::size_t n = 0; n < clusters.size(); ++n) {
        bool fresh = true;
        EXPECT_EQ(cache.slotForKeyVerified(shared, clusters[n], &fresh), slots[n]);
        EXPECT_FALSE(fresh);
    }
    // The plain lookup takes the first entry; forgetting it leaves the others findable.
    EXPECT_EQ(cache.slotForKey(shared), slots[0]);
    cache.forgetKey(shared);
    for (std::size_t n = 1; n < clusters.size(); ++n)
        EXPECT_EQ(cache.slotForKeyVerified(shared, clusters[n]), slots[n]);
    expectConsistentTable(cache);
}

TEST(GlyphSlotCache, AVerifiedSlotWhoseCodePointsCannotBeStoredIsGivenBack)
{
    GlyphSlotCache cache(4, 8, 1);
    const std::uint32_t cluster[] = {0x61, 0x300};
    {
        Halcyrune::Testing::AllocationRefusal refuse;
        bool fresh = true;
        EXPECT_EQ(cache.slotForKeyVerified(key(1), cluster, &fresh), -1);
        EXPECT_FALSE(fresh);
    }
    EXPECT_EQ(cache.keyAtSlot(0), GlyphSlotCache::emptyKey);
    expectConsistentTable(cache);
    EXPECT_EQ(cache.slotForKeyVerified(key(1), cluster), 0);
    // A slot reused for another cluster keeps its list's storage: no allocation needed.
    Halcyrune::Testing::AllocationRefusal refuse;
    cache.forgetKey(key(1));
    const std::uint32_t other[] = {0x62, 0x301};
    EXPECT_EQ(cache.slotForKeyVerified(key(2), other), 0);
}

// A cache of a few hundred slots or fewer has every array from the start.
TEST(GlyphSlotCache, NothingAllocatesAfterConstruction)
{
    GlyphSlotCache cache(64, 128, 8);
    Halcyrune::Testing::AllocationRefusal refuse;
    for (int frame = 0; frame < 20; ++frame) {
        int mark = cache.assignmentLogLength();
        for (int n = 0; n < 40; ++n)
            EXPECT_GE(cache.slotForKey(key(frame * 7 + n)), 0);
        cache.forgetSlotsAssignedSince(mark + 30);
        cache.forgetKey(key(frame * 7 + 3));
        cache.endFrame();
    }
    expectConsistentTable(cache);
}

// A large atlas's cache grows its arrays as slots are handed out: what it holds (keys, verified code
// points, ink records, pins) survives each growth, and a full cache evicts across all its slots.
TEST(GlyphSlotCache, ALargeCacheKeepsWhatItHoldsAsItGrows)
{
    for (bool verified : {false, true}) {
        SCOPED_TRACE(verified);
        constexpr int slots = 5000;
        GlyphSlotCache cache(slots, 2 * slots, 64);
        cache.enableOwnedInkRecords(2, 16);
        auto lookUp = [&](int n, bool* fresh) {
            const std::uint32_t cluster[] = {std::uint32_t(n), 0x301};
            return verified ? cache.slotForKeyVerified(key(n), cluster, fresh) : cache.slotForKey(key(n), fresh);
        };
        bool fresh = false;
        ASSERT_EQ(lookUp(0, &fresh), 0);
        cache.beginOwnedInkRecord(0);
        cache.recordShapedGlyphInk(0, 1, 0, 2, 3, 9, 1);
        const std::uint8_t mask[] = {0, 0, 0, 7, 0, 0};
        cache.recordInkRows(0, mask, 2, 3);
        const OwnedInk ink = cache.ownedInkForSlot(0, 1);
        cache.pinSlot(1);
        for (int n = 1; n < slots; ++n) {
            ASSERT_EQ(lookUp(n, &fresh), n);
            ASSERT_TRUE(fresh);
        }
        expectConsistentTable(cache);
        EXPECT_GE(cache.hashCapacity(), 2 * slots);
        for (int n = 0; n < slots; ++n) {
            ASSERT_EQ(lookUp(n, &fresh), n);
            ASSERT_FALSE(fresh);
        }
        EXPECT_EQ(cache.ownedInkForSlot(0, 1), ink);
        EXPECT_EQ(cache.inkRowsForSlot(0), (InkRows {true, 1, 2}));

        // Full: new keys evict slots of earlier frames, anywhere in the cache, but never the pinned one.
        cache.endFrame();
        std::set<int> evicted;
        for (int n = slots; n < slots + 200; ++n) {
            int slot = lookUp(n, &fresh);
            ASSERT_GE(slot, 0);
            ASSERT_TRUE(fresh);
            EXPECT_NE(slot, 1);
            evicted.insert(slot);
        }
        EXPECT_TRUE(std::any_of(evicted.begin(), evicted.end(), [](int slot) { return slot >= 2 * 256; }));
        expectConsistentTable(cache);
    }
}

TEST(GlyphSlotCache, ACacheWhoseArraysCannotGrowEvictsAmongTheSlotsItHas)
{
    GlyphSlotCache cache(1000, 2000, 8);
    int handedOut = 0;
    {
        Halcyrune::Testing::AllocationRefusal refuse;
        for (;;) {
            int slot = cache.slotForKey(key(handedOut));
            ASSERT_GE(slot, 0);
            if (slot != handedOut) {
                // Before the first frame end the least recently used slot goes: the first handed out.
                EXPECT_EQ(slot, 0);
                break;
            }
            ++handedOut;
            ASSERT_LT(handedOut, 1000) << "the arrays held every slot from the start";
        }
    }
    EXPECT_GT(handedOut, 0);
    EXPECT_EQ(cache.keyAtSlot(0), key(handedOut));
    EXPECT_EQ(cache.keyAtSlot(handedOut), GlyphSlotCache::emptyKey);
    expectConsistentTable(cache);
    // Given memory, the arrays grow again.
    EXPECT_EQ(cache.slotForKey(key(5000)), handedOut);
    expectConsistentTable(cache);
}

TEST(GlyphSlotCache, AConstructionWithoutMemoryGivesACacheThatRefusesEveryKey)
{
    Halcyrune::Testing::AllocationRefusal refuse;
    GlyphSlotCache cache(16, 32, 4);
    EXPECT_EQ(cache.slotCount(), 0);
    EXPECT_EQ(cache.columns(), 4);
    Lookup refused = look(cache, key(1));
    EXPECT_EQ(refused.slot, -1);
    EXPECT_FALSE(refused.fresh);
    cache.forgetKey(key(1));
    cache.forgetSlotsAssignedSince(0);
    cache.endFrame();
    cache.reset();
}

TEST(GlyphSlotCache, ConstructionArgumentsAreMadeSafe)
{
    struct Case {
        int slots;
        int capacity;
        int columns;
        int wantSlots;
        int wantCapacity;
        int wantColumns;
    };
    const Case cases[] = {
        {8, 16, 4, 8, 16, 4},          // as owners build it
        {8, 8, 0, 8, 16, 1},           // capacity below twice the slots; no columns
        {8, 20, -3, 8, 32, 1},         // not a power of two
        {0, 0, 1, 0, 2, 1},            // no slots at all
        {-5, -1, 2, 0, 2, 2},          // negative counts
        {70000, 0, 1, 65535, 131072, 1}, // slot numbers are 16-bit
        {8, INT_MAX, 1, 8, 131072, 1},   // no larger than the largest atlas needs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.slots << " slots, capacity " << c.capacity);
        GlyphSlotCache cache(c.slots, c.capacity, c.columns);
        EXPECT_EQ(cache.slotCount(), c.wantSlots);
        EXPECT_EQ(cache.hashCapacity(), c.wantCapacity);
        EXPECT_EQ(cache.columns(), c.wantColumns);
        EXPECT_EQ(cache.slotForKey(GlyphSlotCache::emptyKey), -1);
        EXPECT_EQ(cache.slotForKey(key(1)), c.wantSlots > 0 ? 0 : -1);
    }
}

TEST(GlyphSlotCache, ResetEmptiesEverythingButKeepsTheProbeGenerator)
{
    GlyphSlotCache used(8, 16, 1);
    used.enableOwnedInkRecords(2, 16);
    fill(used, 8);
    used.beginOwnedInkRecord(3);
    used.pinSlot(0);
    used.endFrame();
    EXPECT_EQ(used.slotForKey(key(20)), 7); // draws the generator's first state
    used.reset();
    EXPECT_EQ(used.generation(), 0u);
    EXPECT_EQ(used.counters(), GlyphSlotCounters {});
    EXPECT_FALSE(used.slotHasOwnedInk(3));
    EXPECT_FALSE(used.inkRowsForSlot(3).valid);
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_EQ(used.keyAtSlot(slot), GlyphSlotCache::emptyKey);
    for (std::uint64_t held : used.hashKeys())
        EXPECT_EQ(held, GlyphSlotCache::emptyKey);

    fill(used, 8); // from slot 0 again; the pin on slot 0 is gone with the rest
    used.endFrame();
    // A new cache would draw 7; this one continues with the generator's second state.
    EXPECT_EQ(used.slotForKey(key(21)), 0);
    EXPECT_TRUE(used.slotForKey(key(22)) >= 0);
}

TEST(GlyphSlotCache, RandomOperationsKeepTheTableConsistentAndFrameSlotsSafe)
{
    for (int capacity : {32, 64}) {
        SCOPED_TRACE(capacity);
        GlyphSlotCache cache(16, capacity, 1);
        std::mt19937 random(7 + capacity);
        std::map<std::uint64_t, int> held; // what the cache told us it holds
        std::set<int> usedThisFrame;
        std::vector<int> pins(16, 0);
        auto resync = [&] {
            for (auto it = held.begin(); it != held.end();)
                it = cache.keyAtSlot(it->second) == it->first ? std::next(it) : held.erase(it);
            for (auto it = usedThisFrame.begin(); it != usedThisFrame.end();)
                it = cache.keyAtSlot(*it) == GlyphSlotCache::emptyKey ? usedThisFrame.erase(it) : std::next(it);
        };
        for (int step = 0; step < 4000; ++step) {
            int choice = int(random() % 100);
            std::uint64_t k = key(int(random() % 40));
            if (choice < 75) {
                bool fresh = false;
                int slot = cache.slotForKey(k, &fresh);
                if (slot < 0) {
                    ASSERT_NE(cache.generation(), 0u) << "refused before the first frame end";
                    for (int s = 0; s < 16; ++s)
                        ASSERT_TRUE(usedThisFrame.count(s) || pins[s] > 0) << "slot " << s << " was free";
                    continue;
                }
                if (held.count(k)) {
                    ASSERT_FALSE(fresh);
                    ASSERT_EQ(slot, held[k]);
                } else {
                    ASSERT_TRUE(fresh);
                    if (cache.generation() != 0) {
                        ASSERT_FALSE(usedThisFrame.count(slot)) << "evicted a slot of this frame";
                    }
                    for (auto it = held.begin(); it != held.end(); ++it) {
                        if (it->second == slot) {
                            held.erase(it);
                            break;
                        }
                    }
                    held[k] = slot;
                }
                if (cache.generation() != 0)
                    usedThisFrame.insert(slot);
            } else if (choice < 83) {
                cache.forgetKey(k);
                resync();
            } else if (choice < 87) {
                cache.forgetSlotsAssignedSince(int(random() % (cache.assignmentLogLength() + 1)));
                resync();
            } else if (choice < 92) {
                cache.endFrame();
                usedThisFrame.clear();
            } else if (choice < 96) {
                int slot = int(random() % 16);
                cache.pinSlot(slot);
                ++pins[slot];
            } else {
                int slot = int(random() % 16);
                cache.unpinSlot(slot);
                pins[slot] = std::max(pins[slot] - 1, 0);
            }
            expectConsistentTable(cache);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST(GlyphSlotCache, OwnedInkSpansMergeAndNeighboursMeetAtTheirMidpoint)
{
    GlyphSlotCache cache(4, 8, 1);
    cache.enableOwnedInkRecords(4, 32);
    int slot = cache.slotForKey(key(1));
    EXPECT_FALSE(cache.slotHasOwnedInk(slot));
    cache.recordShapedGlyphInk(slot, 5, 5, 4, 2, 9, 3); // no record begun: ignored
    EXPECT_EQ(cache.ownedInkForSlot(slot, 0), OwnedInk {});

    // A run of cells 5..8 drawn into a 32-pixel slot; spans are in slot pixels.
    cache.beginOwnedInkRecord(slot);
    EXPECT_TRUE(cache.slotHasOwnedInk(slot));
    struct Glyph {
        int cell, left, right, pad;
    };
    const Glyph glyphs[] = {
        {5, 2, 9, 3},
        {6, 11, 19, -2}, // a negative pad counts as none
        {6, 13, 21, 1},  // a second glyph of the same cell widens its spans
        {7, 24, 29, 3},  // padded span cut at the slot's edge
        {8, 40, 50, 2},  // beyond the slot: both spans empty, nothing recorded
        {9, 0, 10, 0},   // past the run
        {4, 0, 10, 0},   // before it
    };
    for (const Glyph& g : glyphs)
        cache.recordShapedGlyphInk(slot, g.cell, 5, 4, g.left, g.right, g.pad);
    EXPECT_EQ(cache.ownedInkForSlot(slot, 0), (OwnedInk {0, 12, 2, 9}));
    EXPECT_EQ(cache.ownedInkForSlot(slot, 1), (OwnedInk {11, 22, 11, 21}));
    EXPECT_EQ(cache.ownedInkForSlot(slot, 2), (OwnedInk {21, 32, 24, 29}));
    EXPECT_EQ(cache.ownedInkForSlot(slot, 3), (OwnedInk {0, 0, 0, 0}));

    cache.finalizeOwnedInkRecord(slot);
    // Padded spans that overlap ([11, 12) and [21, 22)) are split at the middle of the two edges.
    EXPECT_EQ(cache.ownedInkForSlot(slot, 0), (OwnedInk {0, 11, 2, 9}));
    EXPECT_EQ(cache.ownedInkForSlot(slot, 1), (OwnedInk {11, 21, 11, 21}));
    EXPECT_EQ(cache.ownedInkForSlot(slot, 2), (OwnedInk {21, 32, 24, 29}));
    EXPECT_EQ(cache.ownedInkForSlot(slot, 9), OwnedInk {});
    EXPECT_EQ(cache.ownedInkForSlot(-1, 0), OwnedInk {});

    // A new key in the slot starts without a record.
    cache.forgetKey(key(1));
    EXPECT_EQ(cache.slotForKey(key(2)), slot);
    EXPECT_FALSE(cache.slotHasOwnedInk(slot));
    EXPECT_EQ(cache.ownedInkForSlot(slot, 0), OwnedInk {});
}

TEST(GlyphSlotCache, OwnedInkIsIgnoredUntilEnabled)
{
    GlyphSlotCache cache(4, 8, 1);
    const std::vector<std::uint8_t> mask(16, 255);
    cache.beginOwnedInkRecord(0);
    cache.recordShapedGlyphInk(0, 0, 0, 1, 0, 4, 0);
    cache.recordInkRows(0, mask, 4, 4);
    EXPECT_FALSE(cache.slotHasOwnedInk(0));
    EXPECT_EQ(cache.ownedInkForSlot(0, 0), OwnedInk {});
    EXPECT_FALSE(cache.inkRowsForSlot(0).valid);
    cache.enableOwnedInkRecords(0, 16);
    cache.enableOwnedInkRecords(2, 0);
    cache.beginOwnedInkRecord(0);
    EXPECT_FALSE(cache.slotHasOwnedInk(0));
}

TEST(GlyphSlotCache, InkRowsAreValidOnlyOnceMeasured)
{
    GlyphSlotCache cache(4, 8, 1);
    cache.enableOwnedInkRecords(1, 4);
    std::vector<std::uint8_t> inked(4 * 8, 0);
    inked[3 * 4 + 1] = 40;
    inked[5 * 4 + 3] = 255;
    const std::vector<std::uint8_t> blank(4 * 8, 0);

    EXPECT_FALSE(cache.inkRowsForSlot(0).valid);
    cache.recordInkRows(0, inked, 4, 8);
    EXPECT_EQ(cache.inkRowsForSlot(0), (InkRows {true, 3, 6}));
    cache.recordInkRows(1, blank, 4, 8);
    EXPECT_EQ(cache.inkRowsForSlot(1), (InkRows {true, 0, 0}));

    // A mask smaller than its size, a bad size or a bad slot is ignored.
    cache.recordInkRows(2, std::span(inked).first(31), 4, 8);
    cache.recordInkRows(2, inked, 0, 8);
    cache.recordInkRows(9, inked, 4, 8);
    EXPECT_FALSE(cache.inkRowsForSlot(2).valid);
    EXPECT_FALSE(cache.inkRowsForSlot(9).valid);

    // Assigning the slot to a key clears what was measured for the old one.
    EXPECT_EQ(cache.slotForKey(key(1)), 0);
    EXPECT_FALSE(cache.inkRowsForSlot(0).valid);
}

TEST(GlyphSlotGeometry, SlotsMapToAtlasRectangles)
{
    const GlyphSlotGeometry sheet {10, 8, 16, 5, 1, 2};
    const GlyphSlotGeometry noColumns {0, 8, 16, 6, 1, 2};
    struct Case {
        const char* what;
        AtlasRect got;
        AtlasRect want;
    };
    const Case cases[] = {
        {"full, span 2", sheet.atlasRectForSlotFull(13, 99, 2), {24, 16, 40, 32}},
        {"full, span 0 is one slot", sheet.atlasRectForSlotFull(13, 0, 0), {24, 16, 32, 32}},
        {"full, slot 0", sheet.atlasRectForSlotFull(0, 0, 1), {0, 0, 8, 16}},
        {"full, no columns", noColumns.atlasRectForSlotFull(13, 0, 3), {0, 0, 24, 16}},
        {"glyph box", sheet.atlasRectForSlot(13), {25, 18, 30, 30}},
        {"builder box", sheet.atlasRectForBuilder(13), {25, 18, 31, 30}},
        {"builder, slot 21", sheet.atlasRectForBuilder(21), {9, 34, 15, 46}},
        {"negative slot", sheet.atlasRectForSlotFull(-1, 0, 1), {}},
        {"wide slot 5 of 4×2", WideAtlasBinding {nullptr, 4, 2, 16, 16}.atlasRectForSlot(5), {16, 16, 32, 32}},
        {"wide slot past the atlas", WideAtlasBinding {nullptr, 4, 2, 16, 16}.atlasRectForSlot(8), {}},
        {"wide atlas without rows", WideAtlasBinding {nullptr, 4, 0, 16, 16}.atlasRectForSlot(1), {}},
        {"wide atlas without width", WideAtlasBinding {nullptr, 4, 2, 0, 16}.atlasRectForSlot(1), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what << ": got (" << c.got.x0 << ", " << c.got.y0 << ", " << c.got.x1
                                 << ", " << c.got.y1 << ")";
    }
}
