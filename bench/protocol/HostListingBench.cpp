/*
 * Times two steps: turning one encoded structure record into a workspace, and rebuilding a host
 * tree with its session rows from what a connection already holds. For the second, records and
 * listed panes are put straight into the connection, and a JSON answer naming the same workspaces
 * is given to the listing before the first refresh. Results are checked along the way, so refused
 * input or a partial tree shows up as a benchmark error.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../tests/protocol/StructureRecords.h"
#include "protocol/HostListing.h"

// Decoding the structure record of a full workspace (16 windows of 4 tabs, 64 panes, with tags and
// attendees), and one refresh of a host listing over 32 workspaces whose every pane the connection
// lists with facts, flattened into session rows: workspaces of 64 panes (the most they may hold) and
// of 8.

namespace {

using namespace Halcyrune;

void BM_DecodeWorkspaceStructure(benchmark::State& state)
{
    const std::vector<std::uint8_t> record = ProtocolTest::structureBytes(ProtocolTest::largeStructureWorkspace(1));
    for (auto _ : state) {
        auto workspace = Session::decodeWorkspaceStructure(record);
        if (!workspace)
            state.SkipWithError("the record was refused");
        benchmark::DoNotOptimize(workspace);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record.size()));
}
BENCHMARK(BM_DecodeWorkspaceStructure)->Unit(benchmark::kMicrosecond);

void BM_RefreshAndRows(benchmark::State& state)
{
    const auto windows = static_cast<std::uint32_t>(state.range(0));
    Protocol::Sync::ClientConnection connection({}, {});
    std::string answer = R"({"jsonrpc":"2.0","id":"1","result":{"hostNowUnixMilliseconds":5,"workspaces":[)";
    std::string revisions;
    for (std::uint32_t number = 1; number <= 32; ++number) {
        // The 3 stored here has to agree with the "3" that the answer gives this workspace in
        // structureRevisions.
        connection.heldStructures[number] = {3, ProtocolTest::structureBytes(ProtocolTest::largeStructureWorkspace(number, windows))};
        answer += (number > 1 ? "," : "") + std::to_string(number);
        revisions += std::string(number > 1 ? "," : "") + "\"3\"";
        for (std::uint64_t pane = 1; pane <= 4 * windows; ++pane) {
            Protocol::Sync::ListedPane listed;
            // Steps of 64 keep the ids of different workspaces apart: workspace 1 has 65 to 128 at
            // most, workspace 2 starts at 129.
            listed.pane = {64 * number + pane, 0};
            listed.facts.emplace();
            listed.facts->revision = 1;
            listed.facts->title = "make -j8 in ~/src/project";
            listed.facts->directory = "/home/user/src/project";
            listed.facts->foreground.name = "make";
            connection.listedPanes.push_back(std::move(listed));
        }
    }
    answer += "],\"structureRevisions\":[" + revisions + "],\"paneRevisions\":[]}}";
    Session::HostListing listing;
    listing.requestID = "1";
    if (listing.noteAnswer(answer, 0) != 1)
        state.SkipWithError("the answer was refused");
    std::uint64_t stamp = 0;
    for (auto _ : state) {
        // Each refresh gets a stamp not used before, and any result but 1 is an error, so a
        // refresh that built nothing cannot pass as a fast one.
        if (listing.refresh(connection, ++stamp, 0) != 1)
            state.SkipWithError("nothing was built");
        benchmark::DoNotOptimize(Session::sessionRows(listing.tree));
    }
    // With 16 windows the tree must count 2,048 panes, with 2 windows 256.
    if (!listing.complete || listing.tree.summary.paneCount != 32 * 4 * windows)
        state.SkipWithError("the tree is not whole");
}
BENCHMARK(BM_RefreshAndRows)->Arg(16)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
