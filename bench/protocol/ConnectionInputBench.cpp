#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "protocol/ClientConnection.h"

// A client connection's input paths: a burst of small numbered raw inputs framed one by one, and a
// whole 16 MiB paste drained piece by piece as the pump takes the stream.

namespace {

using namespace Halcyrune;
using Protocol::Sync::ClientConnection;

std::unique_ptr<ClientConnection> openConnection()
{
    auto connection = std::make_unique<ClientConnection>(Protocol::Sync::ConnectionSettings {},
                                                         Protocol::Sync::ClientIdentity {});
    connection->state = Protocol::Sync::ConnectionState::open;
    Protocol::Sync::HostParameters host;
    host.acceptsPastes = true;
    host.pastePieceLimit = 8192;
    host.pasteByteLimit = 0x1000000;
    connection->hostParameters = host;
    for (std::uint32_t channel = 1; channel <= 4; ++channel) {
        connection->panes.emplace_back();
        connection->panes.back().channel = channel;
    }
    return connection;
}

// 1,000 raw inputs of 16 bytes each, then the stream taken.
void BM_SendNumberedRaw(benchmark::State& state)
{
    auto connection = openConnection();
    const Protocol::Sync::NumberedInput input = Protocol::Sync::RawInput {std::vector<std::uint8_t>(16, 0x61)};
    std::uint64_t number = 1;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(connection->sendNumbered(3, number++, input));
        benchmark::DoNotOptimize(connection->takeStreamOutput().size());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SendNumberedRaw);

void BM_DrainSixteenMebibytePaste(benchmark::State& state)
{
    auto connection = openConnection();
    const Protocol::Sync::NumberedInput paste = Protocol::Sync::PasteInput {std::string(0x1000000, 'p'), 0, true};
    std::uint64_t number = 1;
    for (auto _ : state) {
        connection->sendNumbered(2, number++, paste);
        std::size_t bytes = 0;
        while (!connection->outgoingPastes.empty())
            bytes += connection->takeStreamOutput().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(state.iterations() * 0x1000000);
}
BENCHMARK(BM_DrainSixteenMebibytePaste)->Unit(benchmark::kMillisecond);

} // namespace
