#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "protocol/ClientConnection.h"
#include "vt/Terminal.h"

// The bytes a connection holds in images: 32 bound panes, each on a terminal of its own whose 32 image
// slots are full and animated (4 frames each), and 32 transfers in progress with their reservations.

namespace {

using Halcyrune::Protocol::Sync::ClientConnection;

void BM_InstalledImageBytesOf32Panes(benchmark::State& state)
{
    std::vector<std::unique_ptr<Halcyrune::Terminal>> terminals;
    ClientConnection connection({}, {});
    for (std::uint32_t channel = 1; channel <= 32; ++channel) {
        auto& terminal = terminals.emplace_back(std::make_unique<Halcyrune::Terminal>());
        for (Halcyrune::Image::TerminalImage& slot : terminal->imageSlots) {
            slot.used = 1;
            slot.byteCount = 4096;
            slot.frameCount = 4;
            for (int frame = 1; frame < 4; ++frame)
                slot.frames[frame] = {1, 0, 4096, nullptr, 40};
        }
        connection.panes.emplace_back();
        connection.panes.back().channel = channel;
        connection.panes.back().terminal = terminal.get();
    }
    for (auto& slot : connection.imageTransfers)
        slot = Halcyrune::Protocol::Sync::ImageTransferSlot {1, 1, {}, terminals[0].get(), 1000, std::nullopt};
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        bytes = connection.installedImageBytes();
        benchmark::DoNotOptimize(bytes);
    }
    if (bytes != 32ull * 32 * 4 * 4096 + 32 * 1000)
        state.SkipWithError("the bytes were miscounted");
}
BENCHMARK(BM_InstalledImageBytesOf32Panes)->Unit(benchmark::kNanosecond);

} // namespace
