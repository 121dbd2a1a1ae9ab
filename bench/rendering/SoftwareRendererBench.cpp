#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "rendering/FrameCapture.h"
#include "rendering/SoftwareRenderer.h"
#include "screen/Resize.h"
#include "vt/BytePipeline.h"
#include "vt/Resize.h"
#include "vt/Terminal.h"

using namespace Halcyrune;
using namespace Halcyrune::Rendering;

// Rendering a captured 200 × 50 frame over the built-in face (1600 × 800 pixels) with warm atlases, every
// cell a glyph: once with its own 256-colour foreground and background, once plain ASCII; and encoding the
// frame as a PNG. A steady frame that allocated fails.

namespace {

constexpr int rows = 50;
constexpr int columns = 200;
constexpr std::uint8_t padColor[4] = {0, 0, 0, 255};

struct RenderedPane {
    Terminal terminal;
    TerminalFrameInputs frame;
    SoftwareRenderer renderer {8, 16};
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;

    explicit RenderedPane(bool coloured)
    {
        resize(terminal, rows, columns, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain,
               Modes::ResizeUrgency::complete);
        std::string bytes;
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                const int seed = row * columns + column;
                if (coloured)
                    bytes += "\x1b[38;5;" + std::to_string(seed % 256) + ";48;5;" + std::to_string((seed * 7) % 256)
                        + "m";
                bytes.push_back(char('!' + seed % 94));
            }
            if (row + 1 < rows)
                bytes += "\r\n";
        }
        VT::processBytes(&terminal, bytes);
        TerminalSnapshotOptions options;
        options.backgroundOpacity = 1;
        options.backgroundOpacityScale = 1;
        options.defaultColorAlpha = 255;
        options.subpixelPhases = 1;
        frame.capture(terminal, options, renderer.rasterizer->cellMetrics(), renderer.slotGeometry(), {});
        render();
        render();
    }
    bool render() { return renderer.render(frame.inputs(), pixels, width, height, padColor); }
};

void runRender(benchmark::State& state, bool coloured)
{
    RenderedPane pane(coloured);
    const std::uint64_t before = Bench::allocationCount();
    for (auto _ : state)
        benchmark::DoNotOptimize(pane.render());
    const std::uint64_t allocated = Bench::allocationCount() - before;
    state.counters["allocations"] = double(allocated);
    if (allocated != 0)
        state.SkipWithError("a steady frame allocated memory");
}

void BM_RenderColouredFrame(benchmark::State& state) { runRender(state, true); }
BENCHMARK(BM_RenderColouredFrame)->Unit(benchmark::kMillisecond);

void BM_RenderPlainFrame(benchmark::State& state) { runRender(state, false); }
BENCHMARK(BM_RenderPlainFrame)->Unit(benchmark::kMillisecond);

void BM_EncodePNG(benchmark::State& state)
{
    RenderedPane pane(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(encodePNG(pane.pixels, pane.width, pane.height));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(pane.pixels.size()));
}
BENCHMARK(BM_EncodePNG)->Unit(benchmark::kMillisecond);

} // namespace
