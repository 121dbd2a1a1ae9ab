#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "rendering/UnifontData.h"
#include "rendering/UnifontRasterizer.h"

namespace {

using namespace Halcyrune::Rendering;

// Draws every code point of [first, last] once per iteration into a cell of cellsWide cells at the scale;
// the per-glyph time is the reported time per item.
void drawRange(benchmark::State& state, std::uint32_t first, std::uint32_t last, int cellsWide)
{
    const int scale = int(state.range(0));
    UnifontRasterizer rasterizer(scale, 0, 0);
    const int width = 8 * scale * cellsWide;
    const int height = 16 * scale;
    std::vector<std::uint8_t> mask(std::size_t(width) * height);
    rasterizer.rasterizeGlyph('A', FontFace::regular, 0, width, height, mask.data()); // the face is loaded
    for (auto _ : state) {
        for (std::uint32_t c = first; c <= last; ++c) {
            benchmark::DoNotOptimize(rasterizer.rasterizeGlyph(c, FontFace::regular, 0, width, height, mask.data()));
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * (last - first + 1));
}

void RasterizePrintableAscii(benchmark::State& state) { drawRange(state, 0x20, 0x7E, 1); }
BENCHMARK(RasterizePrintableAscii)->Arg(1)->Arg(2);

// The first 256 ideographs of the CJK Unified Ideographs block, wide glyphs in two-cell canvases.
void RasterizeCjkIdeographs(benchmark::State& state) { drawRange(state, 0x4E00, 0x4EFF, 2); }
BENCHMARK(RasterizeCjkIdeographs)->Arg(1)->Arg(2);

// The first lookup of a process: inflating the stream and indexing its records.
void FirstLookup(benchmark::State& state)
{
    for (auto _ : state) {
        const Unifont::Face face(unifontCompressed(), UnifontData::inflatedLength);
        benchmark::DoNotOptimize(face.lookup('A'));
    }
}
BENCHMARK(FirstLookup)->Unit(benchmark::kMillisecond);

} // namespace
