#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fonts/FreeTypeRasterizer.h"

using Halcyrune::Linux::FreeTypeRasterizer;
using Halcyrune::Rendering::FontFace;

namespace {

// One glyph an iteration, cycling through printable ASCII into a mask of the face's cell: the cost an
// atlas miss pays to draw a letter. The faces are opened from their files so that the figure does not
// depend on the machine's fontconfig setup.
void rasterizeAscii(benchmark::State& state, const std::string& path)
{
    FreeTypeRasterizer::Settings settings;
    settings.primaryFontPath = path;
    settings.pixelSize = 16;
    FreeTypeRasterizer rasterizer(settings);
    if (rasterizer.primaryFace() == nullptr) {
        state.SkipWithError(("cannot open " + path).c_str());
        return;
    }
    const int width = int(rasterizer.cellMetrics().cellWidth);
    const int height = int(rasterizer.cellMetrics().cellHeight);
    std::vector<std::uint8_t> mask(std::size_t(width * height));
    std::uint32_t codePoint = 0x21;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            rasterizer.rasterizeGlyph(codePoint, FontFace::regular, 0, width, height, mask.data()));
        benchmark::ClobberMemory();
        codePoint = codePoint == 0x7E ? 0x20 : codePoint + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(rasterizeAscii, DejaVuSansMono16, std::string("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"));
BENCHMARK_CAPTURE(
    rasterizeAscii, JetBrainsMono16, std::string("/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf"));

} // namespace
