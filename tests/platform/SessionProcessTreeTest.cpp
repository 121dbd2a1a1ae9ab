/*
 * Feeds hand-built process tables to `gatherSubtree` and checks which nodes it copies into the
 * caller's records, in what order and with which fields set. The call returns how many records it
 * filled, and entries past that count carry no result. Cyclic and very deep tables show that the
 * walk up through the parents is bounded.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/SessionProcessTree.h"

using namespace Halcyrune;
using Session::Process::RawNode;

namespace {

// Reads just the first `count` entries, because the vector keeps its full size however few were
// filled.
std::vector<std::int32_t> pidsOf(const std::vector<PAL::Process::Record>& records, int count)
{
    std::vector<std::int32_t> pids;
    for (int i = 0; i < count; ++i)
        pids.push_back(records[static_cast<std::size_t>(i)].pid);
    return pids;
}

} // namespace

TEST(SessionProcessTree, SelectsTheRootAndItsDescendantsInNodeOrder)
{
    // Pid, parent and group come first in a node. Node 600 is kept through 400 and 300 up to root
    // 100; 200 and 500 lead to 1 instead, and pid 0 is left out although it names 100 as its
    // parent.
    const std::vector<RawNode> nodes = {
        {1, 0, 1, 0},       {300, 100, 300, 1000}, {100, 1, 100, 1000}, {0, 100, 0, 0},
        {200, 1, 200, 0},   {400, 300, 300, 1000}, {500, 200, 200, 0},  {600, 400, 300, 1000},
    };
    std::vector<PAL::Process::Record> records(8);
    // Leftover values show that a filled record is reset: the name must come back empty and the
    // state unknown.
    records[0].name = "stale";
    records[0].state = PAL::Process::runStateZombie;
    const int count = Session::Process::gatherSubtree(nodes.data(), static_cast<int>(nodes.size()), 100, 300, "7",
                                                      records);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(pidsOf(records, count), (std::vector<std::int32_t>{300, 100, 400, 600}));
    EXPECT_TRUE(records[0].name.empty());
    EXPECT_EQ(records[0].state, PAL::Process::runStateUnknown);
    EXPECT_EQ(records[0].parentPid, 100);
    EXPECT_EQ(records[0].processGroup, 300);
    EXPECT_TRUE(records[0].inForegroundGroup);
    // Leading a group is not enough: pid 300 leads group 300 and is not flagged, while pid 100,
    // the root passed in, is.
    EXPECT_FALSE(records[0].isSessionLeader);
    EXPECT_TRUE(records[1].isSessionLeader);
    EXPECT_FALSE(records[1].inForegroundGroup);
    EXPECT_EQ(records[3].terminal, "7");

    // An unknown foreground group marks nothing; a full span stops the walk.
    std::vector<PAL::Process::Record> two(2);
    EXPECT_EQ(Session::Process::gatherSubtree(nodes.data(), static_cast<int>(nodes.size()), 100, 0, "7", two), 2);
    EXPECT_FALSE(two[0].inForegroundGroup);
}

TEST(SessionProcessTree, RefusesEmptyInputAndSurvivesCyclesAndDeepChains)
{
    const std::vector<RawNode> nodes = {{10, 1, 10, 0}};
    std::vector<PAL::Process::Record> records(4);
    // A null table, a count of 0, a root pid of 0 and an empty output span each give 0.
    EXPECT_EQ(Session::Process::gatherSubtree(nullptr, 1, 10, 0, "", records), 0);
    EXPECT_EQ(Session::Process::gatherSubtree(nodes.data(), 0, 10, 0, "", records), 0);
    EXPECT_EQ(Session::Process::gatherSubtree(nodes.data(), 1, 0, 0, "", records), 0);
    EXPECT_EQ(Session::Process::gatherSubtree(nodes.data(), 1, 10, 0, "", {}), 0);

    // 20 and 21 are each other's parents: the walk gives up instead of looping.
    const std::vector<RawNode> cycle = {{10, 1, 10, 0}, {20, 21, 20, 0}, {21, 20, 20, 0}, {30, 10, 30, 0}};
    EXPECT_EQ(pidsOf(records, Session::Process::gatherSubtree(cycle.data(), 4, 10, 0, "", records)),
              (std::vector<std::int32_t>{10, 30}));

    // Ancestors are followed 64 steps at most.
    std::vector<RawNode> chain = {{1000, 1, 1000, 0}};
    for (std::int32_t pid = 1001; pid <= 1070; ++pid)
        chain.push_back({pid, pid - 1, 1000, 0});
    std::vector<PAL::Process::Record> many(100);
    const int count = Session::Process::gatherSubtree(chain.data(), static_cast<int>(chain.size()), 1000, 0, "", many);
    // The chain runs from 1000 to 1070. Pid 1064 is 64 steps from the root and still found, at
    // index 64; 1065 would need 65 steps, so 65 records come back.
    EXPECT_EQ(count, 65);
    EXPECT_EQ(many[64].pid, 1064);
}
