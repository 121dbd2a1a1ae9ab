/*
 * Times how a densely filled terminal becomes pixels through a RasterContext, once as a whole and
 * once for each half. Each benchmark builds its own DenseTerminal ahead of its loop, so filling
 * the screen is not timed. The halves meet in a TermFrame: captureTerm fills it from the terminal,
 * and renderTerm draws from it without being handed the terminal again.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gpu/RasterContext.h"
#include "gpu/RasterContextState.h"
#include "DenseScreen.h"
#include "rendering/UnifontRasterizer.h"
#include "screen/Resize.h"
#include "vt/BytePipeline.h"
#include "vt/Resize.h"
#include "vt/Terminal.h"

using namespace Halcyrune;

namespace {

struct DenseTerminal {
    Terminal terminal;
    Rendering::UnifontRasterizer unifont {1, 0, 0};
    Linux::RasterContext context;

    DenseTerminal()
    {
        DenseScreen::fill(terminal);
        // The context gets the address of a sibling member; unifont is declared before context and
        // so is destroyed after it.
        context.setGlyphRasterizer(&unifont);
        std::vector<Cell> cells;
        context.snapshotVisibleGrid(&terminal, 0, cells);
        written = 0;
        for (const Cell& cell : cells)
            written += cell.codePoint != 0 ? 1 : 0;
    }
    // Cells of the snapshot with a non-zero code point, counted once during construction.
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
            // SkipWithError does not leave the loop by itself, hence the break.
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
        // A new frame each iteration, so its allocation and destruction count in the measured
        // time.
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
    // Captured once before the timed loop, so every iteration draws the same frame.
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
