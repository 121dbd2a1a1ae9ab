#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "runtime/FrameCoherence.h"
#include "runtime/TerminalRuntime.h"
#include "vt/BytePipeline.h"
#include "vt/Terminal.h"

#include <string>

using namespace Halcyrune;

// Publishing the runtime snapshot at the end of a drain pass, in its full and its light form, on a
// 200 x 50 pane full of styled text; and frame admission, which reads counters only, so its cost does
// not grow with the screen.

namespace {

void fillScreen(Terminal& terminal)
{
    std::string text;
    for (int row = 0; row < terminal.rows; ++row) {
        text += "\x1b[" + std::to_string(31 + row % 7) + "m";
        for (int column = 0; column < terminal.columns; ++column)
            text += static_cast<char>('a' + (row + column) % 26);
        if (row + 1 < terminal.rows)
            text += "\r\n";
    }
    VT::processBytes(&terminal, text);
}

void initPane(Runtime::TerminalRuntime& runtime, std::uint32_t columns, std::uint32_t rows)
{
    Runtime::RuntimeInitParameters parameters;
    parameters.columns = columns;
    parameters.rows = rows;
    runtime.init(parameters);
    fillScreen(*runtime.borrowTermForRender());
}

void reportAllocations(benchmark::State& state, std::uint64_t before)
{
    state.counters["allocations"] = benchmark::Counter(
        static_cast<double>(Bench::allocationCount() - before), benchmark::Counter::kAvgIterations);
}

void BM_FullSnapshotCaptureAndPublish(benchmark::State& state)
{
    Runtime::TerminalRuntime runtime;
    initPane(runtime, 200, 50);
    runtime.publishFullSnapshot();
    const std::uint64_t before = Bench::allocationCount();
    for (auto _ : state) {
        runtime.publishFullSnapshot();
        benchmark::ClobberMemory();
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_FullSnapshotCaptureAndPublish);

void BM_LightSnapshotCaptureAndPublish(benchmark::State& state)
{
    Runtime::TerminalRuntime runtime;
    initPane(runtime, 200, 50);
    // A DECUDK table, so that the light form has its one publication to make.
    runtime.borrowTermForRender()->userDefinedKeys = std::make_unique<VT::UserDefinedKeys>();
    runtime.borrowTermForRender()->userDefinedKeys->count = 12;
    runtime.publishLightSnapshot();
    const std::uint64_t before = Bench::allocationCount();
    for (auto _ : state)
        benchmark::DoNotOptimize(runtime.publishLightSnapshot());
    reportAllocations(state, before);
}
BENCHMARK(BM_LightSnapshotCaptureAndPublish);

void BM_SnapshotRead(benchmark::State& state)
{
    Runtime::TerminalRuntime runtime;
    initPane(runtime, 200, 50);
    const std::uint64_t before = Bench::allocationCount();
    for (auto _ : state)
        benchmark::DoNotOptimize(runtime.readSnapshot());
    reportAllocations(state, before);
}
BENCHMARK(BM_SnapshotRead);

// A pending change asked about over and over, on screens from 80 x 24 to 1024 x 1024.
void BM_FrameAdmission(benchmark::State& state)
{
    Runtime::TerminalRuntime runtime;
    initPane(runtime, static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)));
    Terminal& terminal = *runtime.borrowTermForRender();
    Runtime::FrameCoherence coherence;
    std::uint64_t now = 1'000'000;
    const std::uint64_t before = Bench::allocationCount();
    for (auto _ : state) {
        coherence.noteDrainPass(terminal, now, Runtime::PassEnd::drainedOrClosed);
        benchmark::DoNotOptimize(coherence.admit(terminal, now + 1000, 100, Runtime::ReadReadiness::nothingReady));
        now += 16667;
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_FrameAdmission)->Args({80, 24})->Args({200, 50})->Args({1024, 1024});

} // namespace
