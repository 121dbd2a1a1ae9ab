// A row of 200 columns filled by one proportional run of prose, drawn through the processor path: the run
// is shaped in the proportional face and placed glyph by glyph from the proportional glyph sheet.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DenseScreen.h"
#include "fonts/FreeTypeRasterizer.h"
#include "gpu/RasterContext.h"
#include "osc/Dispatch.h"
#include "preferences/RenderConfiguration.h"
#include "rendering/ProportionalGlyphSheet.h"
#include "vt/BytePipeline.h"

namespace {

constexpr int rowColumns = 200;

// Prose enough to measure just under 200 cells in the proportional face.
std::string proseFilling(Halcyrune::Rendering::GlyphRasterizer& rasterizer)
{
    const std::string sentence = "The quick brown fox jumps over the lazy dog, then naps in the warm afternoon sun. ";
    std::string text;
    std::string longer = sentence;
    const auto cells = [&](const std::string& candidate) {
        const std::vector<std::uint32_t> codePoints(candidate.begin(), candidate.end());
        return Halcyrune::Rendering::proportionalRunCellsInFace(
            &rasterizer, codePoints, rasterizer.cellMetrics().cellWidth);
    };
    while (cells(longer) < rowColumns) {
        text = longer;
        longer += sentence[longer.size() % sentence.size()];
    }
    return text;
}

// A steady frame of one such row: after the first frames every glyph is a hit in the sheet. Against it,
// the same frame with the prose printed a letter a cell, cut at the row's end.
void proportionalRowFrame(benchmark::State& state)
{
    Halcyrune::Linux::FreeTypeRasterizer::Settings settings;
    settings.family = "JetBrains Mono";
    settings.pixelSize = 16;
    Halcyrune::Linux::FreeTypeRasterizer rasterizer(settings);
    if (!rasterizer.hasProportionalFace()) {
        state.SkipWithError("no proportional face");
        return;
    }
    const std::string prose = proseFilling(rasterizer);
    const std::vector<std::uint32_t> codePoints(prose.begin(), prose.end());
    const int cells = Halcyrune::Rendering::proportionalRunCellsInFace(
        &rasterizer, codePoints, rasterizer.cellMetrics().cellWidth);

    Halcyrune::Terminal terminal;
    Halcyrune::VT::useServices(terminal, Halcyrune::OSC::services());
    namespace Modes = Halcyrune::Modes;
    resize(terminal, 1, rowColumns, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain,
        Modes::ResizeUrgency::complete);
    const bool proportional = state.range(0) != 0;
    DenseScreen::feed(terminal, proportional
            ? "\x1b[?25l\x1b]66;p=1:c=" + std::to_string(cells) + ";" + prose + "\x07"
            : "\x1b[?25l\x1b[?7l" + prose.substr(0, rowColumns));

    Halcyrune::Linux::RasterContext context;
    context.setGlyphRasterizer(&rasterizer);
    context.setRenderConfiguration(Halcyrune::Preferences::Effective::renderConfiguration({}));
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
    const auto draw = [&] {
        return context.rasterizeTerm(&terminal, pixels, width, height, 0, nullptr, nullptr, 0, nullptr);
    };
    if (!draw() || !draw()) {
        state.SkipWithError("no frame");
        return;
    }
    for (auto _ : state) {
        draw();
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["cells"] = double(cells);
    state.counters["letters"] = double(prose.size());
}
BENCHMARK(proportionalRowFrame)->ArgName("proportional")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
