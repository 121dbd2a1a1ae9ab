/*
 * Times the output queue when its writes go straight through, when they drain in small steps and
 * when nothing can leave. The same sink type serves all three: it reaches the queue's write
 * callback as the context pointer, and its share alone sets which case is measured.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/OutputQueue.h"

using namespace Halcyrune::PAL;

namespace {

// A descriptor that takes a fixed share of every write, like a terminal that is read slowly.
struct ThrottledSink {
    // The most bytes one call accepts: SIZE_MAX takes everything, 4096 forces partial writes, and
    // 0 leaves everything queued.
    std::size_t perCall;
    static std::int32_t write(void* context, std::span<const std::uint8_t> bytes)
    {
        const auto& sink = *static_cast<ThrottledSink*>(context);
        return static_cast<std::int32_t>(std::min(bytes.size(), sink.perCall));
    }
};

void keystrokesThroughAnIdleQueue(benchmark::State& state)
{
    OutputQueue queue;
    ThrottledSink sink{SIZE_MAX};
    const std::uint8_t key[] = {0x1b, '[', 'A'};
    for (auto _ : state)
        benchmark::DoNotOptimize(queue.submit(key, &ThrottledSink::write, &sink));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 3);
}
BENCHMARK(keystrokesThroughAnIdleQueue);

void pasteBehindASlowReader(benchmark::State& state)
{
    const std::vector<std::uint8_t> paste(static_cast<std::size_t>(state.range(0)), 'p');
    ThrottledSink sink{4096};
    for (auto _ : state) {
        OutputQueue queue;
        queue.submitOwned(1, paste, &ThrottledSink::write, &sink);
        // This ends only because the sink accepts something on each call; with a share of 0 the
        // count would never fall. A 64 KiB paste needs at least 16 writes.
        while (queue.unwrittenBytes() > 0)
            queue.flush(&ThrottledSink::write, &sink);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(pasteBehindASlowReader)->Arg(64 << 10)->Arg(4 << 20);

void discardAmongAlternatingOwners(benchmark::State& state)
{
    const std::vector<std::uint8_t> chunk(256, 'x');
    ThrottledSink blocked{0};
    for (auto _ : state) {
        state.PauseTiming();
        OutputQueue queue;
        // Owners go 1, 2, 1, 2, so no two neighbouring chunks share an owner and the discard of
        // owner 2 has to pick its chunks from between those of owner 1. Filling is left out of the
        // timing.
        for (std::uint64_t i = 0; i < OutputQueue::maximumRuns; ++i)
            queue.submitOwned(1 + i % 2, chunk, &ThrottledSink::write, &blocked);
        state.ResumeTiming();
        benchmark::DoNotOptimize(queue.discardPending(2));
    }
}
BENCHMARK(discardAmongAlternatingOwners);

} // namespace
