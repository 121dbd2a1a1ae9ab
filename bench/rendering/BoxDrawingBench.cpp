#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "AllocationCount.h"
#include "rendering/BoxDrawSink.h"

namespace {

using namespace Halcyrune::Rendering;

constexpr std::uint32_t first = 0x2500;
constexpr std::uint32_t last = 0x259F;

// A profile as a font with 2-pixel light strokes in a 10 × 20 cell measures it.
BoxDrawing::BoxStrokeProfile measuredProfile()
{
    BoxDrawing::BoxStrokeProfile profile;
    profile.lightHorizontal = {true, 0.5f, 0.1f};
    profile.lightVertical = {true, 0.5f, 0.2f};
    profile.heavyHorizontal = {true, 0.5f, 0.2f};
    profile.heavyVertical = {true, 0.5f, 0.4f};
    profile.doubleHorizontal = {true, 0.5f, 0.1f, 0.1f};
    profile.doubleVertical = {true, 0.5f, 0.2f, 0.2f};
    return profile;
}

void finish(benchmark::State& state, std::uint64_t before)
{
    const std::uint64_t allocated = Halcyrune::Bench::allocationCount() - before;
    state.counters["allocations"] = double(allocated);
    if (allocated != 0)
        state.SkipWithError("procedural drawing allocated memory");
    state.SetItemsProcessed(std::int64_t(state.iterations()) * (last - first + 1));
}

// Coverage bitmaps of U+2500 to U+259F in a 10 × 20 cell; the time per item is the time per glyph.
void RasterizeBoxGlyph(benchmark::State& state)
{
    const BoxDrawing::BoxStrokeProfile profile = measuredProfile();
    const BoxDrawing::BoxStrokeProfile* withProfile = state.range(0) != 0 ? &profile : nullptr;
    std::vector<std::uint8_t> mask(10 * 20);
    const std::uint64_t before = Halcyrune::Bench::allocationCount();
    for (auto _ : state) {
        for (std::uint32_t c = first; c <= last; ++c) {
            benchmark::DoNotOptimize(
                rasterizeBoxGlyph(c, {10, 20}, {10, 20}, 0, mask, withProfile, ShadeStyle::pattern));
            benchmark::ClobberMemory();
        }
    }
    finish(state, before);
}
BENCHMARK(RasterizeBoxGlyph)->ArgName("profile")->Arg(0)->Arg(1);

// Overlay records of the same glyphs, one cell each; the time per item is the time per cell.
void EmitBoxFill(benchmark::State& state)
{
    const BoxDrawing::BoxStrokeProfile profile = measuredProfile();
    const BoxDrawing::BoxStrokeProfile* withProfile = state.range(0) != 0 ? &profile : nullptr;
    std::vector<OverlayInstance> out(64);
    BoxFillStats stats;
    const RGBA color {0.9f, 0.9f, 0.9f, 1};
    const std::uint64_t before = Halcyrune::Bench::allocationCount();
    for (auto _ : state) {
        for (std::uint32_t c = first; c <= last; ++c) {
            benchmark::DoNotOptimize(emitBoxFill(c, 40, 60, 50, 80, color, out.data(), 64, nullptr, &stats, 0,
                withProfile, std::nullopt, ShadeField {}));
            benchmark::ClobberMemory();
        }
    }
    finish(state, before);
}
BENCHMARK(EmitBoxFill)->ArgName("profile")->Arg(0)->Arg(1);

} // namespace
