#include <benchmark/benchmark.h>

#include <vector>

#include "protocol/ClientConnection.h"

// The connection's tick draining 1,000 queued host effects of one pane into a sink, in batches of 250
// (a packet tells of at most 255 effects still to come in its batch).

namespace {

using Halcyrune::Protocol::Sync::ClientConnection;

class CountingSink final : public Halcyrune::Protocol::Sync::EffectSink {
public:
    void deliver(std::uint32_t, const Halcyrune::Protocol::Sync::EffectPacket&, const Halcyrune::Protocol::Sync::EffectBody&,
                 std::uint8_t) override
    {
        ++count;
    }
    std::uint64_t count = 0;
};

// A packet with a kind-0 effect: picture 0, the batch end, the effects left, then the effect's header.
std::vector<std::uint8_t> effectPacket(std::uint64_t batchEnd, std::uint64_t number)
{
    std::vector<std::uint8_t> out(55, 0);
    const auto put = [&](std::size_t at, std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(8, batchEnd, 8);
    put(16, batchEnd - number, 2);
    put(26, number, 8);
    put(51, 1, 4);
    return out;
}

void BM_DrainThousandEffectsOfOnePane(benchmark::State& state)
{
    const Halcyrune::Protocol::Sync::ID128 hostPane {7, 7};
    CountingSink sink;
    std::uint64_t base = 0;
    ClientConnection connection({}, {});
    connection.state = Halcyrune::Protocol::Sync::ConnectionState::open;
    connection.effectSink = &sink;
    connection.panes.emplace_back();
    connection.panes.back().channel = 1;
    connection.panes.back().hostPane = hostPane;
    connection.panes.back().effectCursor = Halcyrune::Protocol::Sync::EffectReceiveCursor {hostPane};
    for (auto _ : state) {
        state.PauseTiming();
        for (std::uint64_t number = base + 1; number <= base + 1000; ++number) {
            const std::uint64_t batchEnd = base + ((number - base - 1) / 250 + 1) * 250;
            connection.queueEffect({1, hostPane, effectPacket(batchEnd, number), {}, 0, false});
        }
        base += 1000;
        state.ResumeTiming();
        connection.tick(0);
    }
    if (sink.count != static_cast<std::uint64_t>(state.iterations()) * 1000)
        state.SkipWithError(connection.byeReason ? "the connection closed" : "effects went undelivered");
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_DrainThousandEffectsOfOnePane)->Unit(benchmark::kMicrosecond);

} // namespace
