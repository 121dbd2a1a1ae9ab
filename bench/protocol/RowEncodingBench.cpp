#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "DenseScreen.h"
#include "protocol/PaneDictionaries.h"
#include "protocol/RowEncodingCache.h"
#include "vt/Terminal.h"

// The row encoding cache over a 200 x 50 screen where every cell has a pen of its own (a 256-colour
// foreground and background with bold, italic and underline): a refresh that encodes every row, one
// after a single row changed, and one that finds nothing changed.

namespace {

using namespace Halcyrune;
using Protocol::Sync::PaneDictionaries;
using Protocol::Sync::RowEncodingCache;

constexpr int screenRows = Bench::denseRows;
using Bench::denseScreen;

void countAllocations(benchmark::State& state, std::uint64_t before)
{
    state.counters["allocations"] = benchmark::Counter(
        static_cast<double>(Bench::allocationCount() - before), benchmark::Counter::kAvgIterations);
}

// The dense screen with its cache refreshed once.
struct Refreshed {
    std::unique_ptr<Terminal> terminal = denseScreen();
    PaneDictionaries dictionaries;
    RowEncodingCache cache;
    Refreshed() { refresh(); }
    bool refresh() { return cache.refresh(*terminal, ScreenMode::primary, dictionaries); }
};

// Every row encoded again against dictionaries that already hold the screen's pens.
void BM_RefreshEveryRow(benchmark::State& state)
{
    Refreshed screen;
    const std::uint64_t before = Bench::allocationCount();
    for (auto _ : state) {
        for (RowEncodingCache::Row& row : screen.cache.rows)
            row.valid = 0;
        benchmark::DoNotOptimize(screen.refresh());
    }
    countAllocations(state, before);
    state.SetItemsProcessed(state.iterations() * screenRows);
}
BENCHMARK(BM_RefreshEveryRow)->Unit(benchmark::kMicrosecond);

// A new epoch: every record thrown away and every pen numbered afresh.
void BM_RefreshAfterRoll(benchmark::State& state)
{
    Refreshed screen;
    for (auto _ : state) {
        screen.dictionaries.roll();
        benchmark::DoNotOptimize(screen.refresh());
    }
    state.SetItemsProcessed(state.iterations() * screenRows);
}
BENCHMARK(BM_RefreshAfterRoll)->Unit(benchmark::kMicrosecond);

void BM_RefreshAfterOneChangedRow(benchmark::State& state)
{
    Refreshed screen;
    int row = 0;
    const std::uint64_t before = Bench::allocationCount();
    for (auto _ : state) {
        Cell* cells = screen.terminal->grid->rowPtrAt(0, row);
        cells[row].codePoint = cells[row].codePoint == 'x' ? 'y' : 'x';
        benchmark::DoNotOptimize(screen.refresh());
        row = (row + 1) % screenRows;
    }
    countAllocations(state, before);
}
BENCHMARK(BM_RefreshAfterOneChangedRow)->Unit(benchmark::kMicrosecond);

void BM_RefreshUnchanged(benchmark::State& state)
{
    Refreshed screen;
    for (auto _ : state)
        benchmark::DoNotOptimize(screen.refresh());
}
BENCHMARK(BM_RefreshUnchanged)->Unit(benchmark::kMicrosecond);

} // namespace
