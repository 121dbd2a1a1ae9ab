#include <benchmark/benchmark.h>

#include "screen/Hyperlinks.h"
#include "vt/Terminal.h"

#include <string>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Attributes;

namespace {

// The same link opened again and again, as a program that links every line of a listing does.
void BM_InternRepeatedLink(benchmark::State& state)
{
    Terminal terminal;
    for (auto _ : state)
        benchmark::DoNotOptimize(Hyperlinks::intern(&terminal, "", "https://example.com/docs/index.html"));
}
BENCHMARK(BM_InternRepeatedLink);

// Links alternating among the 64 live ones: every opening misses the cache and searches the ring.
void BM_InternRingHit(benchmark::State& state)
{
    Terminal terminal;
    std::vector<std::string> uris;
    for (int i = 0; i < 64; ++i)
        uris.push_back("https://example.com/files/" + std::to_string(i));
    for (const std::string& uri : uris)
        Hyperlinks::intern(&terminal, "", uri);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Hyperlinks::intern(&terminal, "", uris[i]));
        i = (i + 7) % uris.size();
    }
}
BENCHMARK(BM_InternRingHit);

// One reclaim scan of a 200 x 300 grid with both screens full of linked cells.
void BM_ReclaimScan(benchmark::State& state)
{
    Terminal terminal;
    terminal.grid->resize(200, 300, Modes::ReflowMode::keepLines);
    for (int screen = 0; screen < 2; ++screen)
        for (int row = 0; row < 200; ++row)
            for (int column = 0; column < 300; ++column)
                terminal.grid->rowPtrAt(screen, row)[column].linkID = static_cast<std::uint16_t>(row * 300 + column);
    int i = 0;
    for (auto _ : state) {
        terminal.nextLinkID = 0;
        terminal.freeLinkIDs.clear();
        benchmark::DoNotOptimize(Hyperlinks::intern(&terminal, "", "https://x/" + std::to_string(i++)));
    }
}
BENCHMARK(BM_ReclaimScan);

void BM_URLMatch(benchmark::State& state)
{
    const std::u32string row = U"error: see https://example.com/issues/12345?tab=comments#c7). Then rebuild.  ";
    char output[256];
    for (auto _ : state)
        benchmark::DoNotOptimize(LinkRun::urlMatchSpanAtColumn(reinterpret_cast<const std::uint32_t*>(row.data()),
            static_cast<std::int32_t>(row.size()), 30, output));
}
BENCHMARK(BM_URLMatch);

} // namespace
