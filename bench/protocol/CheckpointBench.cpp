/*
 * Each benchmark starts from a dense screen that its publisher has already captured, so the set-up
 * stays outside the timed loop. The allocation count is read just before the loop and again after
 * it, and the difference is reported per pass.
 */
#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "DenseScreen.h"
#include "protocol/ScreenPublisher.h"
#include "vt/Terminal.h"

// Screen checkpoints of the dense 200 x 50 screen: a capture that finds nothing changed, writing the
// checkpoint, and reading and applying it to a replica of the same size.

namespace {

using Halcyrune::Terminal;
using Halcyrune::Protocol::Sync::AttachmentBaseline;
using Halcyrune::Protocol::Sync::ScreenPublisher;

// The caller reads before once its set-up is done, or the set-up's allocations would be counted
// too. kAvgIterations divides the total by the passes: 500 allocations in 100 passes show as 5.
void countAllocations(benchmark::State& state, std::uint64_t before)
{
    state.counters["allocations"] = benchmark::Counter(
        static_cast<double>(Halcyrune::Bench::allocationCount() - before), benchmark::Counter::kAvgIterations);
}

struct Captured {
    // Declared ahead of the publisher, so the screen is filled before the constructor captures it.
    std::unique_ptr<Terminal> terminal = Halcyrune::Bench::denseScreen();
    ScreenPublisher publisher;
    Captured() { publisher.capture(*terminal); }
    std::vector<std::uint8_t> checkpoint()
    {
        std::vector<std::uint8_t> out;
        // A new baseline and a new buffer for each call, so no checkpoint builds on the one before
        // and the buffer's growth is part of the cost.
        AttachmentBaseline baseline;
        publisher.checkpoint(*terminal, 0, out, baseline);
        return out;
    }
};

void BM_CaptureUnchanged(benchmark::State& state)
{
    Captured screen;
    const std::uint64_t before = Halcyrune::Bench::allocationCount();
    // Nothing is fed to the terminal after the constructor's capture, so even the first pass finds
    // no change.
    for (auto _ : state)
        benchmark::DoNotOptimize(screen.publisher.capture(*screen.terminal));
    countAllocations(state, before);
}
BENCHMARK(BM_CaptureUnchanged)->Unit(benchmark::kMicrosecond);

void BM_Checkpoint(benchmark::State& state)
{
    Captured screen;
    std::size_t size = 0;
    const std::uint64_t before = Halcyrune::Bench::allocationCount();
    for (auto _ : state) {
        const std::vector<std::uint8_t> bytes = screen.checkpoint();
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    countAllocations(state, before);
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_Checkpoint)->Unit(benchmark::kMicrosecond);

void BM_ReadAndApply(benchmark::State& state)
{
    Captured screen;
    const std::vector<std::uint8_t> bytes = screen.checkpoint();
    // The generator's seed is fixed, so the replica starts with the same size and the same text as
    // the source.
    const std::unique_ptr<Terminal> replica = Halcyrune::Bench::denseScreen();
    bool applied = true;
    const std::uint64_t before = Halcyrune::Bench::allocationCount();
    // After one refusal the && skips the remaining applications, and the error is reported once
    // the loop is over.
    for (auto _ : state)
        applied = applied && Halcyrune::Protocol::Sync::applyCheckpoint(*replica, bytes);
    countAllocations(state, before);
    if (!applied)
        state.SkipWithError("the checkpoint was refused");
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ReadAndApply)->Unit(benchmark::kMicrosecond);

} // namespace
