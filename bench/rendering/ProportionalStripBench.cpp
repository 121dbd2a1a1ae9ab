#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "rendering/LigatureSheet.h"
#include "rendering/UnifontRasterizer.h"
#include "vt/ProportionalLayout.h"

namespace {

using namespace Halcyrune;
using namespace Halcyrune::Rendering;

constexpr std::string_view latinRun = "The quick brown fox jumps over the lazy dog; Wavy AVATAR kerning, 0123456789 ok.";
static_assert(latinRun.size() == 80);

std::vector<std::uint32_t> latinCodePoints() { return {latinRun.begin(), latinRun.end()}; }

// Laying out 80 shaped glyphs, justified over a box wider than the text.
void LayoutEightyGlyphs(benchmark::State& state)
{
    UnifontRasterizer rasterizer(1, 0, 0);
    const auto codePoints = latinCodePoints();
    std::vector<ProportionalShapedGlyph> glyphs(codePoints.size());
    rasterizer.shapeProportionalRun(codePoints, FontFace::regular, glyphs);
    std::vector<ProportionalGlyphPlacement> placements(glyphs.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(layoutProportionalRun(glyphs, codePoints, 70, 3, 8.0, placements));
}
BENCHMARK(LayoutEightyGlyphs);

// The next frame's strip of a run already in the sheet.
void StripAlreadyInTheSheet(benchmark::State& state)
{
    UnifontRasterizer rasterizer(1, 0, 0);
    const CellMetrics cell = rasterizer.cellMetrics();
    LigatureSheet sheet(int(cell.cellWidth), int(cell.cellHeight), 1, 0, &rasterizer);
    const auto codePoints = latinCodePoints();
    const SizedTile tile = SizedTile::make(1, 0, 0, 0);
    sheet.proportionalStrip(codePoints, 60, 0, 0.5f, cell.cellWidth, FontFace::regular, 0, 1, tile);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            sheet.proportionalStrip(codePoints, 60, 0, 0.5f, cell.cellWidth, FontFace::regular, 0, 1, tile));
        sheet.endFrame();
    }
}
BENCHMARK(StripAlreadyInTheSheet);

// A strip the sheet has never drawn: each iteration moves the pen by a new fraction, so the run is shaped,
// laid out and drawn anew.
void FreshStripAtScaleOne(benchmark::State& state)
{
    UnifontRasterizer rasterizer(1, 0, 0);
    const CellMetrics cell = rasterizer.cellMetrics();
    LigatureSheet sheet(int(cell.cellWidth), int(cell.cellHeight), 1, 0, &rasterizer);
    const auto codePoints = latinCodePoints();
    const SizedTile tile = SizedTile::make(1, 0, 0, 0);
    std::uint32_t step = 0;
    for (auto _ : state) {
        const float pen = float(++step % 60000) / 65536.0f;
        benchmark::DoNotOptimize(
            sheet.proportionalStrip(codePoints, 60, 0, pen, cell.cellWidth, FontFace::regular, 0, 0, tile));
        sheet.endFrame();
    }
}
BENCHMARK(FreshStripAtScaleOne);

} // namespace
