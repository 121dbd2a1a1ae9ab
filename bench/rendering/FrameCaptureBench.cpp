/*
 * Measures what it costs to turn a terminal's screen into a frame, and checks that the work
 * allocates nothing. DensePane sizes the terminal, fills it through the byte pipeline and captures
 * one frame, so each benchmark starts from a frame captured once already. The two capture
 * benchmarks read the allocation count before and after their timed loop and hand the difference
 * to reportAllocations; the row-reading one fills its own cell buffer and counts nothing.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "rendering/FrameCapture.h"
#include "screen/Resize.h"
#include "screen/RowViews.h"
#include "vt/BytePipeline.h"
#include "vt/Resize.h"
#include "vt/Terminal.h"

using namespace Halcyrune;
using namespace Halcyrune::Rendering;

// Capturing a dense 200 × 50 pane (every cell its own 256-colour pen) the way a renderer does on each
// tick: whole, and with one damaged row; beside it, reading the 50 rows alone as the baseline. Every
// allocation after the frame has its size is counted: a capture that allocated fails.

namespace {

constexpr int rows = 50;
constexpr int columns = 200;

struct DensePane {
    Terminal terminal;
    TerminalFrameInputs frame;
    TerminalSnapshotOptions options;
    CellMetrics metrics {.cellWidth = 8, .cellHeight = 16};
    GlyphSlotGeometry geometry;
    std::vector<std::uint8_t> damage = std::vector<std::uint8_t>(rows);

    DensePane()
    {
        resize(terminal, rows, columns, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain,
               Modes::ResizeUrgency::complete);
        std::string bytes;
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                const int seed = row * columns + column;
                // Row 1, column 0 has seed 200: foreground 200, background 1400 % 256 = 120,
                // character '!' + 12 = '-'. Steps of 1 and 7 modulo 256 change both colours from
                // each cell to the next.
                bytes += "\x1b[38;5;" + std::to_string(seed % 256) + ";48;5;" + std::to_string((seed * 7) % 256) + "m";
                bytes.push_back(char('!' + seed % 94));
            }
            // No line break follows the last row, since it would scroll the first row off the
            // screen.
            if (row + 1 < rows)
                bytes += "\r\n";
        }
        VT::processBytes(&terminal, bytes);
        options.showCursor = true;
        frame.capture(terminal, options, metrics, geometry, {});
    }
};

void reportAllocations(benchmark::State& state, std::uint64_t allocated)
{
    state.counters["allocations"] = double(allocated);
    if (allocated != 0)
        state.SkipWithError("capturing a frame allocated memory");
}

void BM_ReadRows(benchmark::State& state)
{
    DensePane pane;
    std::vector<Cell> cells(std::size_t(rows) * columns);
    for (auto _ : state) {
        for (int row = 0; row < rows; ++row)
            Screen::getDisplayRow(pane.terminal, 0, row, cells.data() + std::size_t(row) * columns, columns);
        benchmark::DoNotOptimize(cells.data());
    }
}
BENCHMARK(BM_ReadRows);

void BM_FullCapture(benchmark::State& state)
{
    DensePane pane;
    const std::uint64_t before = Bench::allocationCount();
    for (auto _ : state)
        benchmark::DoNotOptimize(pane.frame.capture(pane.terminal, pane.options, pane.metrics, pane.geometry, {}));
    reportAllocations(state, Bench::allocationCount() - before);
}
BENCHMARK(BM_FullCapture);

void BM_OneDamagedRow(benchmark::State& state)
{
    DensePane pane;
    // The plan holds a raw pointer into pane.damage, so the loop refills that vector in place and
    // must not resize it.
    CapturedRowRefresh plan {.incremental = true, .damage = pane.damage.data(), .rows = rows};
    pane.frame.capture(pane.terminal, pane.options, pane.metrics, pane.geometry, plan, {}); // sizes its damage
    int round = 0;
    const std::uint64_t before = Bench::allocationCount();
    for (auto _ : state) {
        std::fill(pane.damage.begin(), pane.damage.end(), 0);
        // The damaged row moves down by one each iteration and returns to row 0 after row 49.
        pane.damage[std::size_t(round++ % rows)] = 1;
        benchmark::DoNotOptimize(pane.frame.capture(pane.terminal, pane.options, pane.metrics, pane.geometry, plan, {}));
    }
    // Without this check a fall back to whole captures would be timed as one-row captures.
    if (!pane.frame.incrementalCapture())
        state.SkipWithError("the plan was not used");
    reportAllocations(state, Bench::allocationCount() - before);
}
BENCHMARK(BM_OneDamagedRow);

} // namespace
