#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(label)
#endif

#include "AllocationCounter.h"
#include "DenseScreen.h"
#include "gpu/RasterContext.h"
#include "gpu/VulkanRenderer.h"
#include "rendering/UnifontRasterizer.h"
#include "screen/Resize.h"
#include "vt/BytePipeline.h"
#include "vt/Resize.h"
#include "vt/Terminal.h"

using namespace Halcyrune;

namespace {

// Processor time of every thread of the process, the rasterizer's included: unlike the wall time, it hardly
// moves with the load of the machine.
double processSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct DenseScene {
    Terminal terminal;
    Rendering::UnifontRasterizer unifont { 1, 0, 0 };
    Linux::RasterContext context;
    Linux::VulkanRenderer renderer;
    bool ready = false;

    DenseScene()
    {
        ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
        DenseScreen::fill(terminal);
        context.setGlyphRasterizer(&unifont);
        renderer.rasterizer = &unifont;
        ready = renderer.init();
    }
    ~DenseScene() { renderer.shutdown(); }
};

// One frame per iteration; `change` runs before each (outside the timing) and says what the frame redraws.
template <typename Change>
void drawFrames(benchmark::State& state, Change change, bool joinsCellRuns = true, bool drawsStraight = true,
    bool foldsUpperRecords = true)
{
    DenseScene scene;
    if (!scene.ready) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    scene.renderer.switches.joinsCellRuns = joinsCellRuns;
    scene.renderer.switches.drawsWholeRunsStraight = drawsStraight;
    scene.renderer.switches.foldsUpperRecords = foldsUpperRecords;
    std::vector<uint8_t> pixels;
    int width = 0;
    int height = 0;
    const auto frame = [&] {
        return scene.renderer.renderGrid(scene.context, &scene.terminal, pixels, width, height, 0, nullptr, nullptr,
            0, {});
    };
    // The first frames build the atlases, pipelines, target and retained images.
    for (int warm = 0; warm < 3; ++warm) {
        change(scene.terminal, warm);
        if (!frame()) {
            state.SkipWithError("no frame");
            return;
        }
    }
    double prepare = 0;
    double gpu = 0;
    double readback = 0;
    const uint64_t partialBefore = scene.renderer.statistics.partialFrameCount;
    const uint64_t straightBefore = scene.renderer.statistics.straightFrameCount;
    const uint64_t foldedBefore = scene.renderer.statistics.foldedFrameCount;
    uint64_t allocations = 0;
    double process = 0;
    int iteration = 3;
    // Under callgrind the timed frames alone, every thread's instructions, go to a dump of their own.
    CALLGRIND_ZERO_STATS;
    for (auto _ : state) {
        state.PauseTiming();
        change(scene.terminal, iteration++);
        const uint64_t allocationsBefore = Bench::allocationCount();
        const double processBefore = processSeconds();
        state.ResumeTiming();
        if (!frame()) {
            state.SkipWithError("no frame");
            break;
        }
        state.PauseTiming();
        process += processSeconds() - processBefore;
        state.ResumeTiming();
        allocations += Bench::allocationCount() - allocationsBefore;
        prepare += scene.renderer.statistics.prepareSeconds;
        gpu += scene.renderer.statistics.gpuSeconds;
        readback += scene.renderer.statistics.readbackSeconds;
    }
    CALLGRIND_DUMP_STATS_AT("timed frames");
    const double frames = double(state.iterations());
    if (frames > 0) {
        state.counters["prepareMs"] = prepare / frames * 1000;
        state.counters["gpuMs"] = gpu / frames * 1000;
        state.counters["readbackMs"] = readback / frames * 1000;
        state.counters["processCpuMs"] = process / frames * 1000;
        state.counters["allocationsPerFrame"] = double(allocations) / frames;
        state.counters["partialFrames"] = double(scene.renderer.statistics.partialFrameCount - partialBefore) / frames;
        state.counters["straightFrames"]
            = double(scene.renderer.statistics.straightFrameCount - straightBefore) / frames;
        state.counters["foldedFrames"] = double(scene.renderer.statistics.foldedFrameCount - foldedBefore) / frames;
        // The last frame's instances, which the graphics processor's time follows.
        const Rendering::InstanceCounts& counts = scene.renderer.lastFrame.frameCounts;
        state.counters["cells"] = double(counts.cells);
        state.counters["cellRecordsDrawn"] = double(scene.renderer.statistics.lastCellRecordsDrawn);
        state.counters["glyphs"] = double(counts.primaryGlyphs + counts.secondAtlasGlyphs);
        state.counters["decorations"] = double(counts.decorations);
        state.counters["boxFills"] = double(counts.boxFills);
    }
}

// Every frame drawn whole: reverse video alternates, which rules out reusing the previous frame's pixels.
void renderGridDenseFull(benchmark::State& state)
{
    drawFrames(state, [](Terminal& terminal, int iteration) {
        DenseScreen::feed(terminal, iteration % 2 ? "\x1b[?5h" : "\x1b[?5l");
    });
}

// Every row changed, drawn as a partial frame over the retained pixels: the cost of the instances alone.
void renderGridDenseAllRows(benchmark::State& state)
{
    drawFrames(state, [](Terminal& terminal, int iteration) {
        std::string bytes;
        for (int row = 1; row <= DenseScreen::rows; ++row)
            bytes += "\x1b[" + std::to_string(row) + ";1H" + char('A' + iteration % 26);
        DenseScreen::feed(terminal, bytes);
    });
}

// The same dense screen again: a steady frame with nothing changed.
void renderGridDenseSteady(benchmark::State& state)
{
    drawFrames(state, [](Terminal&, int) {});
}

// One row rewritten before every frame, drawn over the retained pixels.
void renderGridDenseOneRow(benchmark::State& state)
{
    drawFrames(state, [](Terminal& terminal, int iteration) {
        char bytes[64];
        std::snprintf(bytes, sizeof bytes, "\x1b[25;1H\x1b[0mrow %08d", iteration);
        DenseScreen::feed(terminal, bytes);
    });
}

// Typing: a letter written where the cursor is before every frame, so that the cursor moves one cell a
// frame over a dense screen, as a shell's echo moves it. Argument 1 draws the cursor's cell into the
// retained image with the grid, 0 on the target in a pass of its own.
void renderGridTyping(benchmark::State& state)
{
    drawFrames(state, [](Terminal& terminal, int iteration) {
        const int column = 1 + iteration % (DenseScreen::columns - 1);
        char bytes[64];
        std::snprintf(bytes, sizeof bytes, "\x1b[0m\x1b[%d;%dH%c", DenseScreen::rows / 2, column, 'a' + iteration % 26);
        DenseScreen::feed(terminal, bytes);
    }, true, true, state.range(0) == 1);
}

// A screen and a half of plain text in the default colours before every frame, as a `cat` of a large file
// brings: every row scrolls, so each frame is drawn whole. `joined:0` draws the cell records one by one, as
// the walk wrote them; `straight:0` draws every whole frame into the retained image and copies it over.
void renderGridScrolledText(benchmark::State& state)
{
    static const char* const words[] = { "alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel",
        "0123456789", "{[()]}", "--", "quebec", "romeo", "sierra", "tango", "uniform" };
    drawFrames(state, [](Terminal& terminal, int iteration) {
        std::string bytes = "\x1b[0m\x1b[" + std::to_string(DenseScreen::rows) + ";1H";
        uint32_t seed = uint32_t(iteration) * 2654435761u + 1;
        const auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
        for (int line = 0; line < DenseScreen::rows * 3 / 2; ++line) {
            bytes += "\r\n";
            const size_t length = next() % DenseScreen::columns;
            for (size_t start = bytes.size(); bytes.size() - start < length;)
                bytes += std::string(words[next() % std::size(words)]) + ' ';
        }
        DenseScreen::feed(terminal, bytes);
    }, state.range(0) == 1, state.range(1) == 1);
}

BENCHMARK(renderGridDenseFull)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(renderGridDenseAllRows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(renderGridDenseSteady)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(renderGridDenseOneRow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(renderGridTyping)->ArgName("fold")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(renderGridScrolledText)
    ->ArgNames({ "joined", "straight" })
    ->Args({ 1, 1 })
    ->Args({ 1, 0 })
    ->Args({ 0, 1 })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
