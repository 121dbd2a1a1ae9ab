/*
 * Times per-code-point lookups, each over the same 4096 pseudo-random code points, so that their
 * items-per-second rates can be compared. The first call to codePoints() builds the list, and each
 * benchmark makes that call before its timed loop. Inside the loop a pass adds up its results and
 * hands the sum to DoNotOptimize, without which the compiler could drop the work.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "text/GraphemeBreak.h"
#include "text/Width.h"

using namespace Halcyrune::Unicode;

namespace {

// A spread of code points like terminal output: mostly ASCII and Latin, some CJK, box drawing and emoji.
const std::vector<std::uint32_t>& codePoints()
{
    static const std::vector<std::uint32_t> points = [] {
        // The fixed seed gives the same sequence on every run, so separate runs measure the same
        // input.
        std::mt19937 random(5);
        const std::uint32_t pool[] = {0x41, 0x7A, 0x20, 0xE9, 0x0301, 0x4E2D, 0x65E5, 0x3042, 0x2500, 0x2502,
                                      0x1F600, 0x1F44D, 0x1F3FD, 0xFE0F, 0x200D, 0x0915, 0xAC00, 0x00A1, 0x0431};
        std::vector<std::uint32_t> v(4096);
        for (std::uint32_t& cp : v)
            cp = pool[random() % std::size(pool)];
        return v;
    }();
    return points;
}

void BM_WidthForCodePoint(benchmark::State& state)
{
    const auto& points = codePoints();
    for (auto _ : state) {
        unsigned total = 0;
        for (std::uint32_t cp : points)
            total += Width::forCodePoint(cp, Width::AmbiguousWidth::Narrow);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * points.size()));
}
BENCHMARK(BM_WidthForCodePoint);

void BM_WidthBySearchOnly(benchmark::State& state)
{
    const auto& points = codePoints();
    for (auto _ : state) {
        unsigned total = 0;
        for (std::uint32_t cp : points)
            total += detail::widthByteBySearch(cp) & 3;
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * points.size()));
}
BENCHMARK(BM_WidthBySearchOnly);

void BM_UnicodeProps(benchmark::State& state)
{
    const auto& points = codePoints();
    for (auto _ : state) {
        unsigned total = 0;
        for (std::uint32_t cp : points)
            total += unicodePropsOf(cp) & 3;
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * points.size()));
}
BENCHMARK(BM_UnicodeProps);

void BM_GraphemeExtends(benchmark::State& state)
{
    const auto& points = codePoints();
    for (auto _ : state) {
        GraphemeState grapheme;
        // Reset on every pass, so no state carries over from the end of the list to its start.
        graphemeStateReset(grapheme, points[0]);
        // The first point opens cluster one, and each later point that does not extend adds
        // another: 4096 points take 4095 calls, though the rate counts 4096 items.
        unsigned clusters = 1;
        for (std::size_t i = 1; i < points.size(); ++i)
            clusters += graphemeExtends(grapheme, points[i - 1], points[i]) ? 0 : 1;
        benchmark::DoNotOptimize(clusters);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * points.size()));
}
BENCHMARK(BM_GraphemeExtends);

} // namespace
