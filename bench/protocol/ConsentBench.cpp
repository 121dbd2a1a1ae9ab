#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "AllocationCounter.h"
#include "codec/Wire.h"
#include "protocol/Consent.h"
#include "protocol/OperationRegistry.h"

// The registry lookup of the last Sync method in the table, which scans the most rows, and the decoding
// of a structure question of about 300 bytes with its parameters parsed and checked against the schema.

namespace {

using namespace Halcyrune;

void BM_FindLastSyncMethod(benchmark::State& state)
{
    const std::string name = "consent.revoke";
    const std::uint64_t before = Bench::allocationCount();
    for (auto _ : state)
        benchmark::DoNotOptimize(Protocol::Control::findSyncMethod(name));
    state.counters["allocations"] = benchmark::Counter(
        static_cast<double>(Bench::allocationCount() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FindLastSyncMethod);

std::vector<std::uint8_t> moveQuestion(std::string_view further)
{
    std::vector<std::uint8_t> body;
    body.reserve(512); // also keeps GCC 12 from a false stringop-overflow on the first insert
    Protocol::Sync::WireWriter writer {&body};
    writer.u32(41);
    writer.u32(7);
    writer.u32(3);
    writer.u64(0x0102030405060708);
    writer.utf8("An agent asks to move the build pane into the tab of the logs, before pane 4.");
    writer.utf8("pane.moveToTab");
    writer.utf8(R"({"window":1,"pane":2,"tab":3,"target":4,"orientation":"vertical","side":"before",)"
                R"("insertTarget":"root","expectedRevision":"18446744073709551"})");
    writer.utf8("build agent");
    writer.utf8(further);
    writer.u32(1);
    return body;
}

void BM_DecodeStructureConsent(benchmark::State& state)
{
    // The further text fills the body to 300 bytes.
    const std::size_t unpadded = moveQuestion("").size();
    const std::vector<std::uint8_t> body = moveQuestion(std::string(300 - unpadded, 'f'));
    for (auto _ : state) {
        auto question = Protocol::Sync::decodeStructureConsent(body);
        if (!question)
            state.SkipWithError("the question was refused");
        benchmark::DoNotOptimize(question);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_DecodeStructureConsent);

} // namespace
