/*
 * Builds one fixed byte stream up front, then times a single header read per iteration. The loop
 * steps from a header over its payload to the next and starts again at the end of the stream. The
 * allocation count is first read once the stream exists, which keeps the setup out of the reported
 * average.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "AllocationCounter.h"
#include "protocol/Frame.h"

// The frame header reader walking a stream of mixed frames as the session's writer does: connection
// frames and pane frames on small and large channels, payloads from empty to long.

namespace {

using namespace Halcyrune;
using Protocol::Sync::FrameKind;

std::vector<std::uint8_t> mixedStream()
{
    static constexpr FrameKind connection[] = {FrameKind::Facts, FrameKind::Ack, FrameKind::Probe, FrameKind::Bye,
                                               FrameKind::Call};
    static constexpr FrameKind pane[] = {FrameKind::Keys, FrameKind::Pointer, FrameKind::Raw, FrameKind::View,
                                         FrameKind::Focus, FrameKind::Paste};
    // The fixed seed and fixed order of draws give the same stream on every run, so results can be
    // compared.
    std::mt19937 random(7);
    std::vector<std::uint8_t> stream;
    for (int frame = 0; frame < 4096; ++frame) {
        const bool onPane = random() % 3 != 0;
        const FrameKind kind = onPane ? pane[random() % std::size(pane)] : connection[random() % std::size(connection)];
        const std::uint32_t channel = onPane ? (random() % 4 == 0 ? 70000 + random() % 1000 : 1 + random() % 100) : 0;
        // About one frame in eight carries 200 to 3,199 bytes, the rest 0 to 23.
        const std::size_t length = random() % 8 == 0 ? 200 + random() % 3000 : random() % 24;
        Protocol::Sync::appendFrame(stream, kind, channel, std::vector<std::uint8_t>(length, 0x20));
    }
    return stream;
}

void BM_ParseHeader(benchmark::State& state)
{
    const std::vector<std::uint8_t> stream = mixedStream();
    const std::span<const std::uint8_t> bytes(stream);
    std::size_t at = 0;
    std::int64_t headers = 0;
    const std::uint64_t before = Bench::allocationCount();
    for (auto _ : state) {
        Protocol::Sync::SizedFrameHeader header;
        Protocol::Sync::EnvelopeError error {};
        const auto read = Protocol::Sync::readSizedFrameHeader(bytes.subspan(at), header, error);
        benchmark::DoNotOptimize(header);
        // If a header read at 100 takes 6 bytes and announces 20 of payload, the next read starts
        // at 126. A read that is not complete sends the walk back to 0.
        at = read == Protocol::Sync::FrameRead::complete ? at + header.headerSize + header.header.payloadLength : 0;
        // After the last frame at equals the stream's size, where the next read would get an empty
        // span.
        if (at >= bytes.size())
            at = 0;
        ++headers;
    }
    state.counters["allocations"] = benchmark::Counter(
        static_cast<double>(Bench::allocationCount() - before), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(headers);
}
BENCHMARK(BM_ParseHeader);

} // namespace
