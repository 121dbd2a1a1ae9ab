#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DenseScreen.h"
#include "fonts/FreeTypeRasterizer.h"
#include "gpu/RasterContext.h"
#include "preferences/RenderConfiguration.h"
#include "rendering/GlyphSlotSize.h"
#include "rendering/LigatureSheet.h"

using Halcyrune::Linux::FreeTypeRasterizer;
using Halcyrune::Rendering::LigatureCell;
using Halcyrune::Rendering::LigatureRun;
using Halcyrune::Rendering::LigatureSheet;

namespace {

const std::string jetBrainsMono = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf";
constexpr std::size_t columns = 200;
constexpr int screenRows = 40;

// Lines of source text, each repeated to fill a row of 200 columns; row r starts r characters into its
// line, so that no two rows of a screen are alike.
const std::string_view sourceLines[] = {
    "    if (state->count >= limit && !queue.empty()) { return total / 2 + offset; } // then -> next ",
    "const auto value = table[index] != nullptr ? *table[index] : fallback; x += y * 3 - z; ",
    "for (std::size_t i = 0; i < items.size(); ++i) sum |= items[i] << 2; /* == done */ ",
    "    let result = parse(input)?.map(|x| x * 2).unwrap_or_default(); a => b; ",
};

std::vector<LigatureCell> rowOfSource(int row)
{
    const std::string_view line = sourceLines[std::size_t(row) % std::size(sourceLines)];
    std::vector<LigatureCell> cells(columns);
    for (std::size_t column = 0; column < columns; ++column)
        cells[column].codePoint = std::uint8_t(line[(column + std::size_t(row)) % line.size()]);
    return cells;
}

std::unique_ptr<FreeTypeRasterizer> openJetBrainsMono(
    Halcyrune::Rendering::Ligatures ligatures = Halcyrune::Rendering::Ligatures::on)
{
    FreeTypeRasterizer::Settings settings;
    settings.primaryFontPath = jetBrainsMono;
    settings.pixelSize = 16;
    settings.ligatures = ligatures;
    auto rasterizer = std::make_unique<FreeTypeRasterizer>(settings);
    return rasterizer->primaryFace() != nullptr ? std::move(rasterizer) : nullptr;
}

std::unique_ptr<LigatureSheet> sheetFor(FreeTypeRasterizer& rasterizer)
{
    const auto slot = Halcyrune::Rendering::computeGlyphSlot(rasterizer.glyphOverhang());
    return std::make_unique<LigatureSheet>(int(rasterizer.cellMetrics().cellWidth),
        int(rasterizer.cellMetrics().cellHeight), slot.horizontalPadding, slot.verticalPadding, &rasterizer);
}

// Shapes every row of a screen once and ends the frame, as a renderer does.
void shapeScreen(LigatureSheet& sheet, const std::vector<std::vector<LigatureCell>>& screen, float cellWidth,
    std::vector<LigatureRun>& runs)
{
    for (const auto& row : screen)
        sheet.shapeRow(row, cellWidth, runs);
    sheet.endFrame();
}

// A steady screen of source text: every run is a hit in the answer and slot caches.
void shapeRowWarm(benchmark::State& state)
{
    auto rasterizer = openJetBrainsMono();
    if (!rasterizer) {
        state.SkipWithError("cannot open JetBrains Mono");
        return;
    }
    auto sheet = sheetFor(*rasterizer);
    std::vector<std::vector<LigatureCell>> screen;
    for (int row = 0; row < screenRows; ++row)
        screen.push_back(rowOfSource(row));
    std::vector<LigatureRun> runs(columns);
    const float cellWidth = rasterizer->cellMetrics().cellWidth;
    shapeScreen(*sheet, screen, cellWidth, runs);
    shapeScreen(*sheet, screen, cellWidth, runs);
    for (auto _ : state) {
        shapeScreen(*sheet, screen, cellWidth, runs);
        benchmark::ClobberMemory();
    }
    state.counters["row"] = benchmark::Counter(
        double(screenRows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(shapeRowWarm)->Unit(benchmark::kMicrosecond);

// The first frame after the font is set: the sheet is built (participation probe and its pixels) and
// every run of the screen is shaped and drawn.
void shapeRowColdFirstFrame(benchmark::State& state)
{
    auto rasterizer = openJetBrainsMono();
    if (!rasterizer) {
        state.SkipWithError("cannot open JetBrains Mono");
        return;
    }
    std::vector<std::vector<LigatureCell>> screen;
    for (int row = 0; row < screenRows; ++row)
        screen.push_back(rowOfSource(row));
    std::vector<LigatureRun> runs(columns);
    const float cellWidth = rasterizer->cellMetrics().cellWidth;
    for (auto _ : state) {
        auto sheet = sheetFor(*rasterizer);
        shapeScreen(*sheet, screen, cellWidth, runs);
        benchmark::DoNotOptimize(sheet->pixels().data());
    }
    state.counters["row"] = benchmark::Counter(
        double(screenRows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(shapeRowColdFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

// Building the sheet alone, for the share of the first frame that is not shaping.
void buildSheet(benchmark::State& state)
{
    auto rasterizer = openJetBrainsMono();
    if (!rasterizer) {
        state.SkipWithError("cannot open JetBrains Mono");
        return;
    }
    for (auto _ : state) {
        auto sheet = sheetFor(*rasterizer);
        benchmark::DoNotOptimize(sheet->pixels().data());
    }
}
BENCHMARK(buildSheet)->Unit(benchmark::kMillisecond)->Iterations(5);

// A steady 200 x 50 frame of source text through the processor path (capture and drawing), with the
// ligature sheet in use or with ligatures off; the two are compared in one run.
void codeFrame(benchmark::State& state)
{
    using Halcyrune::Rendering::Ligatures;
    auto rasterizer = openJetBrainsMono(state.range(0) != 0 ? Ligatures::on : Ligatures::off);
    if (!rasterizer) {
        state.SkipWithError("cannot open JetBrains Mono");
        return;
    }
    Halcyrune::Terminal terminal;
    namespace Modes = Halcyrune::Modes;
    resize(terminal, DenseScreen::rows, DenseScreen::columns, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain,
        Modes::ResizeUrgency::complete);
    std::string text = "\x1b[?7l\x1b[?25l";
    for (int row = 0; row < DenseScreen::rows; ++row) {
        text += "\x1b[" + std::to_string(row + 1) + ";1H";
        for (const LigatureCell& cell : rowOfSource(row))
            text += char(cell.codePoint);
    }
    DenseScreen::feed(terminal, text);
    Halcyrune::Linux::RasterContext context;
    context.setGlyphRasterizer(rasterizer.get());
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
}
BENCHMARK(codeFrame)->ArgName("ligatures")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
