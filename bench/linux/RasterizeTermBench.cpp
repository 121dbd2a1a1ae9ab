#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "linux/RasterContext.h"
#include "linux/RasterContextState.h"
#include "rendering/UnifontRasterizer.h"
#include "screen/Resize.h"
#include "vt/BytePipeline.h"
#include "vt/Resize.h"
#include "vt/Terminal.h"

using namespace Halcyrune;

namespace {

constexpr int benchRows = 50;
constexpr int benchColumns = 200;

// Every cell a printable glyph with its own foreground and background, every fifth underlined.
std::string denseScreen()
{
    std::string bytes = "\x1b[H";
    char buffer[64];
    for (int row = 0; row < benchRows; ++row) {
        bytes += "\x1b[" + std::to_string(row + 1) + ";1H";
        for (int column = 0; column < benchColumns; ++column) {
            const int n = row * benchColumns + column;
            std::snprintf(buffer, sizeof buffer, "\x1b[%sm\x1b[38;2;%d;%d;%dm\x1b[48;2;%d;%d;%dm%c",
                n % 5 == 0 ? "4" : "24", 128 + n % 127, 40 + n * 7 % 200, 255 - n % 200, n % 40, n * 3 % 50,
                20 + n % 30, char('!' + n % 94));
            bytes += buffer;
        }
    }
    return bytes;
}

struct DenseTerminal {
    Terminal terminal;
    Rendering::UnifontRasterizer unifont {1, 0, 0};
    Linux::RasterContext context;

    DenseTerminal()
    {
        resize(terminal, benchRows, benchColumns, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain,
            Modes::ResizeUrgency::complete);
        VT::processBytes(&terminal, "\x1b[?7l");
        const std::string bytes = denseScreen();
        for (std::size_t at = 0; at < bytes.size(); at += VT::maximumBytesPerCall)
            VT::processBytes(&terminal,
                std::string_view(bytes).substr(at, std::min<std::size_t>(VT::maximumBytesPerCall, bytes.size() - at)));
        context.setGlyphRasterizer(&unifont);
        std::vector<Cell> cells;
        context.snapshotVisibleGrid(&terminal, 0, cells);
        written = 0;
        for (const Cell& cell : cells)
            written += cell.codePoint != 0 ? 1 : 0;
    }
    int written = 0;
};

// A steady frame of the whole processor path: capture and drawing.
void rasterizeTermDense(benchmark::State& state)
{
    DenseTerminal dense;
    state.counters["cells"] = dense.written;
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
    for (auto _ : state) {
        if (!dense.context.rasterizeTerm(&dense.terminal, pixels, width, height, 0, nullptr, nullptr, 0, nullptr)) {
            state.SkipWithError("no frame");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}

// The capture half alone: snapshot, spans, row facts and the frame inputs.
void rasterizeTermCaptureDense(benchmark::State& state)
{
    DenseTerminal dense;
    for (auto _ : state) {
        auto frame = std::make_unique<Linux::TermFrame>();
        if (!dense.context.captureTerm(&dense.terminal, 0, nullptr, nullptr, 0, nullptr, *frame)) {
            state.SkipWithError("no capture");
            break;
        }
        benchmark::DoNotOptimize(frame.get());
    }
}

// The drawing half alone, over one captured frame.
void rasterizeTermRenderDense(benchmark::State& state)
{
    DenseTerminal dense;
    auto frame = std::make_unique<Linux::TermFrame>();
    if (!dense.context.captureTerm(&dense.terminal, 0, nullptr, nullptr, 0, nullptr, *frame)) {
        state.SkipWithError("no capture");
        return;
    }
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
    for (auto _ : state) {
        if (!dense.context.renderTerm(*frame, pixels, width, height)) {
            state.SkipWithError("no frame");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}

BENCHMARK(rasterizeTermDense)->Unit(benchmark::kMillisecond);
BENCHMARK(rasterizeTermCaptureDense)->Unit(benchmark::kMillisecond);
BENCHMARK(rasterizeTermRenderDense)->Unit(benchmark::kMillisecond);

} // namespace
