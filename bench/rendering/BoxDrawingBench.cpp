#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "AllocationCounter.h"
#include "rendering/BoxDrawSink.h"
#include "rendering/BoxRasterizer.h"
#include "rendering/Braille.h"
#include "rendering/UnifontRasterizer.h"

namespace {

using namespace Halcyrune::Rendering;
using Halcyrune::Bench::allocationCount;
using Halcyrune::Bench::allocations;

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
    const std::uint64_t allocated = allocationCount() - before;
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
    const std::uint64_t before = allocationCount();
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
    const std::uint64_t before = allocationCount();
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

// The procedural layer over the built-in face (an 8 × 16 cell) for U+2500 to U+259F, the profile and centre
// shift measured before the timing starts: box lines are the face's glyphs centred and stretched, the rest
// procedural. The canvas is the cell grown by `pad` pixels on each side, as atlas slots are.
void RasterizeThroughBoxDrawingRasterizer(benchmark::State& state)
{
    UnifontRasterizer face(1, 0, 0);
    BoxDrawingRasterizer rasterizer(face);
    const int pad = int(state.range(0));
    const int width = 8 + 2 * pad;
    const int height = 16 + 2 * pad;
    std::vector<std::uint8_t> mask(std::size_t(width * height));
    for (std::uint32_t c = first; c <= last; ++c) // warm: the profile, the shift and the face's bitmaps
        rasterizer.rasterizeGlyph(c, FontFace::regular, 0, width, height, mask.data());
    const std::uint64_t before = allocations.load();
    for (auto _ : state) {
        for (std::uint32_t c = first; c <= last; ++c) {
            benchmark::DoNotOptimize(rasterizer.rasterizeGlyph(c, FontFace::regular, 0, width, height, mask.data()));
            benchmark::ClobberMemory();
        }
    }
    finish(state, before);
}
BENCHMARK(RasterizeThroughBoxDrawingRasterizer)->ArgName("pad")->Arg(0)->Arg(2);

// Dot records of every braille pattern in one style; the time per item is the time per cell.
void EmitBrailleDots(benchmark::State& state)
{
    BrailleLattice lattice;
    lattice.originX = 3;
    lattice.originY = 5;
    lattice.cellWidth = 10;
    lattice.cellHeight = 20;
    lattice.style = BrailleStyle(state.range(0));
    lattice.subpixelSteps = 3;
    std::vector<OverlayInstance> out(8);
    const RGBA color {0.9f, 0.9f, 0.9f, 1};
    const std::uint64_t before = allocations.load();
    for (auto _ : state) {
        for (std::uint32_t c = 0x2800; c <= 0x28FF; ++c) {
            benchmark::DoNotOptimize(emitBrailleDots(c, lattice, int(c & 127), int(c >> 7 & 31), color, out.data(), 8));
            benchmark::ClobberMemory();
        }
    }
    const std::uint64_t allocated = allocations.load() - before;
    if (allocated != 0)
        state.SkipWithError("braille dots allocated memory");
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 256);
}
BENCHMARK(EmitBrailleDots)->ArgName("style")->DenseRange(0, 6);

} // namespace
