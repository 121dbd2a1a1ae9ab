#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "ColorFontBuilder.h"
#include "ColorPaintReader.h"
#include "fonts/FreeTypeRasterizer.h"

using Halcyrune::Linux::ColorGlyphFormat;
using Halcyrune::Linux::FreeTypeRasterizer;

namespace {

// Reports the allocations a loop made per iteration once it ran.
void countAllocations(benchmark::State& state, std::uint64_t before)
{
    state.counters["allocations"] = benchmark::Counter(double(Halcyrune::Bench::allocationCount() - before),
        benchmark::Counter::kAvgIterations);
}

// One emoji a cluster from Noto Color Emoji's 136 × 128 bitmaps, boxed down to 32 × 32: what a colour
// atlas miss costs. The face is opened from its file beside a font directory so that fontconfig is not
// asked.
void colourClusterFromBitmaps(benchmark::State& state)
{
    FreeTypeRasterizer::Settings settings;
    settings.primaryFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    settings.symbolFontPath = "/usr/share/fonts/truetype/noto/absent";
    settings.pixelSize = 16;
    FreeTypeRasterizer rasterizer(settings);
    if (rasterizer.colorGlyphFormat() != ColorGlyphFormat::cbdt) {
        state.SkipWithError("Noto Color Emoji is not installed");
        return;
    }
    std::vector<std::uint8_t> rgba(32 * 32 * 4);
    std::uint32_t codePoint = 0x1F600;
    const std::uint64_t before = Halcyrune::Bench::allocationCount();
    for (auto _ : state) {
        benchmark::DoNotOptimize(rasterizer.rasterizeColorCluster(&codePoint, 1, 32, rgba.data()));
        benchmark::ClobberMemory();
        codePoint = codePoint == 0x1F64F ? 0x1F600 : codePoint + 1;
    }
    countAllocations(state, before);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(colourClusterFromBitmaps);

// A paint graph of the usual emoji kind at 64 × 64: a radial face clipped to its outline, two linear
// gradients in glyph clips and a composite, painted by the rasterizer's own painter.
void colourClusterFromPaintGraph(benchmark::State& state)
{
    using namespace ColorFontBuilder;
    std::string pattern = (std::filesystem::temp_directory_path() / "halcyrune-bench-XXXXXX").string();
    const std::string directory = ::mkdtemp(pattern.data());
    Font font;
    font.palette = {{250, 200, 40, 255}, {230, 120, 20, 255}, {60, 30, 10, 255}, {255, 255, 255, 200}};
    const unsigned disc = font.add({{{100, 100, 900, 900}}});
    const unsigned eyes = font.add({{{300, 550, 400, 750}, {600, 550, 700, 750}}});
    const unsigned mouth = font.add({{{280, 250, 720, 350}}});
    const unsigned emoji = font.add({}, 0x1F600);
    font.layerList = {
        glyph(disc, radial({0, {{0, 0}, {1, 1}}}, 500, 600, 0, 500, 500, 450)),
        glyph(eyes, linear({0, {{0, 2}, {1, 2, 0.6}}}, 0, 550, 0, 750, 1000, 550)),
        composite(glyph(mouth, solid(2)), 3, glyph(mouth, solid(3))),
    };
    font.colourGlyphs[emoji] = layers(0, 3);
    font.clipBoxes[emoji] = {100, 100, 900, 900};
    font.writeTo(directory + "/NotoColorEmoji.ttf");

    FreeTypeRasterizer::Settings settings;
    settings.primaryFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    settings.symbolFontPath = directory + "/absent";
    settings.pixelSize = 16;
    settings.paintGraphs = ColorPaintReader::source();
    FreeTypeRasterizer rasterizer(settings);
    if (rasterizer.colorGlyphFormat() != ColorGlyphFormat::colrPaintGraph) {
        state.SkipWithError("the paint-graph face was not taken");
        std::filesystem::remove_all(directory);
        return;
    }
    std::vector<std::uint8_t> rgba(64 * 64 * 4);
    const std::uint32_t codePoint = 0x1F600;
    rasterizer.rasterizeColorCluster(&codePoint, 1, 64, rgba.data());
    const std::uint64_t before = Halcyrune::Bench::allocationCount();
    for (auto _ : state) {
        benchmark::DoNotOptimize(rasterizer.rasterizeColorCluster(&codePoint, 1, 64, rgba.data()));
        benchmark::ClobberMemory();
    }
    countAllocations(state, before);
    state.SetItemsProcessed(state.iterations());
    std::filesystem::remove_all(directory);
}
BENCHMARK(colourClusterFromPaintGraph);

} // namespace
