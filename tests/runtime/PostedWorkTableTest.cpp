/*
 * Checks how a table holds posted steps behind 64-bit handles, and when each step runs and is
 * destroyed. Steps built by one helper share a counter with the test: its value tells how often
 * they ran, its use count how many still exist. Handles from admit go back through runAndRelease
 * or release, and the expected values depend on the order of those calls.
 */
#include <gtest/gtest.h>

#include "runtime/PostedWorkTable.h"

#include <memory>

using namespace Halcyrune;
using Runtime::PostedWorkTable;
using Session::PostedWork;

namespace {

// A step that counts its runs; the shared count also tells whether the step itself still exists.
PostedWork counting(const std::shared_ptr<int>& runs)
{
    // Captured by value, so each live step adds one to the use count.
    return PostedWork([runs] { ++*runs; });
}

constexpr std::uint32_t slotOf(std::uint64_t handle)
{
    return static_cast<std::uint32_t>(handle);
}

constexpr std::uint32_t generationOf(std::uint64_t handle)
{
    return static_cast<std::uint32_t>(handle >> 32);
}

} // namespace

TEST(PostedWork, AnItemMovesItsStepAndDestroysItOnce)
{
    auto runs = std::make_shared<int>(0);
    PostedWork first = counting(runs);
    EXPECT_FALSE(first.empty());
    PostedWork second(std::move(first));
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(runs.use_count(), 2);
    second.run();
    first.run(); // an empty item runs nothing
    EXPECT_EQ(*runs, 1);
    second.reset();
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(runs.use_count(), 1);
}

TEST(PostedWorkTable, AnEmptyItemIsRefused)
{
    PostedWorkTable table;
    EXPECT_EQ(table.admit(PostedWork {}), 0u);
    EXPECT_EQ(table.heldCount(), 0u);
}

TEST(PostedWorkTable, AFreedSlotIsReusedUnderItsNextGeneration)
{
    auto runs = std::make_shared<int>(0);
    PostedWorkTable table;
    const std::uint64_t a = table.admit(counting(runs));
    const std::uint64_t b = table.admit(counting(runs));
    // The first generation is 1, so even slot 0 gets a nonzero handle, distinct from the 0 that
    // refuses an empty item.
    EXPECT_EQ(a, std::uint64_t {1} << 32 | 0);
    EXPECT_EQ(b, std::uint64_t {1} << 32 | 1);
    EXPECT_EQ(table.heldCount(), 2u);

    EXPECT_TRUE(table.runAndRelease(a));
    EXPECT_EQ(*runs, 1);
    EXPECT_FALSE(table.runAndRelease(a)); // run once only
    EXPECT_EQ(*runs, 1);

    const std::uint64_t c = table.admit(counting(runs));
    EXPECT_EQ(slotOf(c), 0u);
    EXPECT_EQ(generationOf(c), 2u);
    // The old handle names the slot's former work: nothing.
    EXPECT_FALSE(table.release(a));
    EXPECT_TRUE(table.release(c));
    EXPECT_EQ(*runs, 1);

    // Freed slots are taken back last freed first.
    EXPECT_TRUE(table.release(b));
    // Slot 1 was freed last and returns at generation 2; slot 0, already used by a and c, follows
    // at 3; with none left free, slot 2 starts at 1.
    EXPECT_EQ(table.admit(counting(runs)), std::uint64_t {2} << 32 | 1);
    EXPECT_EQ(table.admit(counting(runs)), std::uint64_t {3} << 32 | 0);
    EXPECT_EQ(table.admit(counting(runs)), std::uint64_t {1} << 32 | 2);
    EXPECT_FALSE(table.release(std::uint64_t {1} << 32 | 9)); // no such slot
}

TEST(PostedWorkTable, TheTableDestroysWhatItStillHolds)
{
    auto runs = std::make_shared<int>(0);
    {
        PostedWorkTable table;
        table.admit(counting(runs));
        table.admit(counting(runs));
        EXPECT_EQ(runs.use_count(), 3);
    }
    EXPECT_EQ(runs.use_count(), 1);
    // Destroying the table drops its steps without running them.
    EXPECT_EQ(*runs, 0);
}
