// The palette's per-keystroke costs: re-ranking the settings list as the window fills it (every option
// list, the themes' included, searched as well), and the matcher's exact search at its size guard.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "linux/App.h"
#include "linux/Palette.h"
#include "palette/FuzzyMatcher.h"

namespace {

using namespace Halcyrune;

// One keystroke in the settings list: the query is re-ranked against every setting and every option.
void settingsReRank(benchmark::State& state)
{
    Linux::fillBeamScopes(nullptr);
    CommandPalette::BeamSession& palette = Linux::app().palette;
    palette.apply(CommandPalette::BeamEvent::Toggle);
    palette.apply(CommandPalette::BeamEvent::Text, '#');
    std::size_t rows = 0;
    for (auto _ : state) {
        palette.state.query = "cur";
        palette.reRank();
        rows = palette.state.rows.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["settings"] = double(palette.engine.commands.size());
    state.counters["optionSets"] = double(palette.optionSets.size());
    state.counters["rows"] = double(rows);
}
BENCHMARK(settingsReRank)->Unit(benchmark::kMicrosecond);

// The greedy pass fails on "a ab-c" and the exact search fills its whole table: 3 x 333,333 cells.
void exactSearchAtTheGuard(benchmark::State& state)
{
    const std::vector<char32_t> query = CommandPalette::decodeQuery("abc");
    std::vector<char32_t> candidate = CommandPalette::decodeCandidate("a ab-c");
    candidate.resize(333'333, U'x');
    bool matched = false;
    for (auto _ : state) {
        matched = CommandPalette::fuzzyMatchDecoded(query, candidate).matched;
        benchmark::DoNotOptimize(matched);
    }
    state.counters["matched"] = matched ? 1 : 0;
}
BENCHMARK(exactSearchAtTheGuard)->Unit(benchmark::kMillisecond);

} // namespace
