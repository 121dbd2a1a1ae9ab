#include <benchmark/benchmark.h>

#include <cstdint>

#include "AllocationCounter.h"
#include "LiveRemoteSession.h"

// One pump of a live remote session with nothing queued: no notices, no answers, no bytes, nothing due.
// The front end pumps after every change it makes, so this is the floor of each of those calls.

namespace RemoteSessionPumpBench {

void BM_PumpWithNothingQueued(benchmark::State& state)
{
    LiveRemoteSession::LiveCore live;
    Halcyrune::Session::RemoteSessionCore& core = *live.core;

    const std::uint64_t before = Halcyrune::Bench::allocationCount();
    for (auto _ : state)
        core.flushScreen();
    state.counters["allocations"] = benchmark::Counter(
        static_cast<double>(Halcyrune::Bench::allocationCount() - before), benchmark::Counter::kAvgIterations);
    if (live.channel().writes != 0)
        state.SkipWithError("an empty pump wrote to the channel");
}
BENCHMARK(BM_PumpWithNothingQueued);

} // namespace RemoteSessionPumpBench
