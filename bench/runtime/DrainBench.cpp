/*
 * Times two corpora through a runtime's drain pass and through the byte pipeline alone, and
 * reports both as bytes per second. drainPasses hands the runtime an in-memory stream and rewinds
 * it before each pass, while pipelineAlone cuts the same string into slices for a terminal of the
 * same size. Both keep their terminal state across iterations, so setup stays outside the timed
 * loops.
 */
#include <benchmark/benchmark.h>

#include "Corpora.h"

#include "platform/Stream.h"
#include "runtime/PacedDrainHost.h"
#include "runtime/TerminalAccess.h"
#include "runtime/TerminalRuntime.h"
#include "vt/BytePipeline.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

using namespace Halcyrune;

// A drain pass over 1 MiB of child output held in memory, on a 200 x 50 pane with scroll lanes,
// beside the byte pipeline fed the same bytes in the runtime's 4096-byte bites: the difference is
// what the pass adds (reads, locking per bite, the after-work).

namespace {

constexpr int benchRows = 50;
constexpr int benchColumns = 200;
// 1,048,576 bytes, which makes 256 bites of 4096 bytes.
constexpr std::size_t chunkBytes = 1 << 20;

const std::string& plainASCIILines()
{
    // Built on the first call, before the caller's timed loop, and kept until exit. Both
    // benchmarks of this corpus therefore see identical bytes, and a stream may hold a reference
    // to them.
    static const std::string text = Halcyrune::Benchmarks::plainASCIILines(chunkBytes);
    return text;
}

const std::string& denseSGRCells()
{
    static const std::string text = Halcyrune::Benchmarks::denseSGRCells(chunkBytes, benchColumns);
    return text;
}

// Hands out its bytes in reads as large as asked for, then would block until rewound.
class MemoryStream final : public PAL::Stream {
public:
    explicit MemoryStream(const std::string& bytes) : m_bytes(bytes) {}

    void rewind() { m_at = 0; }

    std::int32_t read(std::span<std::uint8_t> buffer) override
    {
        // Running out is reported as would-block, so the same stream can serve the next pass after
        // a rewind.
        if (m_at == m_bytes.size())
            return PAL::streamWouldBlock;
        // The last read may be short: with 1,000,000 of 1,048,576 bytes taken, a 65,536-byte
        // buffer gets the remaining 48,576.
        const std::size_t count = std::min(buffer.size(), m_bytes.size() - m_at);
        std::memcpy(buffer.data(), m_bytes.data() + m_at, count);
        m_at += count;
        return static_cast<std::int32_t>(count);
    }
    // Claims to have taken everything and drops it, so nothing is ever pending and replies cost no
    // I/O.
    std::int32_t write(std::span<const std::uint8_t> bytes) override { return static_cast<std::int32_t>(bytes.size()); }
    std::int32_t writeAll(std::span<const std::uint8_t>) override { return 0; }
    bool drainPendingWrite() override { return false; }
    bool hasPendingWrite() override { return false; }
    std::uint64_t pendingWriteBytes() override { return 0; }
    std::int32_t lastError() const override { return 0; }

private:
    // Not a copy: the string must outlive the stream.
    const std::string& m_bytes;
    std::size_t m_at = 0;
};

void drainPasses(benchmark::State& state, const std::string& chunk)
{
    Runtime::TerminalRuntime runtime;
    Runtime::RuntimeInitParameters parameters;
    parameters.columns = benchColumns;
    parameters.rows = benchRows;
    parameters.scrollLanes = true;
    runtime.init(parameters);
    auto stream = std::make_unique<MemoryStream>(chunk);
    // Taken before the move below. Moving the pointer leaves the object where it is, so the loop
    // can still rewind it once the runtime holds it.
    MemoryStream& memory = *stream;
    runtime.adoptStream(std::move(stream));
    // No other thread here takes this mutex, so the measured locking is without contention.
    std::mutex modelMutex;
    Runtime::PacedDrainHost host(modelMutex);
    for (auto _ : state) {
        memory.rewind();
        const Runtime::DrainOutcome outcome = runtime.drainAvailable(host);
        // One call has to take all 1,048,576 bytes; a pass that stopped early would make the byte
        // rate below too high.
        if (outcome.bytes != static_cast<std::int32_t>(chunk.size()))
            state.SkipWithError("the pass did not take the whole chunk");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(chunk.size()));
}

void pipelineAlone(benchmark::State& state, const std::string& chunk)
{
    const std::unique_ptr<Terminal> terminal =
        Runtime::TerminalAccess::makeTerminal(benchColumns, benchRows, Modes::ReflowMode::keepLines, true);
    for (auto _ : state) {
        for (std::size_t at = 0; at < chunk.size(); at += VT::maximumBytesPerCall) {
            // The last slice is shortened to what is left when the chunk is no multiple of the
            // limit.
            const std::size_t length = std::min<std::size_t>(VT::maximumBytesPerCall, chunk.size() - at);
            VT::processBytes(terminal.get(), std::string_view(chunk).substr(at, length));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(chunk.size()));
}

void BM_DrainPlainASCIILines(benchmark::State& state)
{
    drainPasses(state, plainASCIILines());
}
BENCHMARK(BM_DrainPlainASCIILines);

void BM_ProcessBytesPlainASCIILines(benchmark::State& state)
{
    pipelineAlone(state, plainASCIILines());
}
BENCHMARK(BM_ProcessBytesPlainASCIILines);

void BM_DrainDenseSGRCells(benchmark::State& state)
{
    drainPasses(state, denseSGRCells());
}
BENCHMARK(BM_DrainDenseSGRCells);

void BM_ProcessBytesDenseSGRCells(benchmark::State& state)
{
    pipelineAlone(state, denseSGRCells());
}
BENCHMARK(BM_ProcessBytesDenseSGRCells);

} // namespace
