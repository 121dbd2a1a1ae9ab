#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "rendering/RetainedFrame.h"
#include "screen/Resize.h"
#include "vt/BytePipeline.h"
#include "vt/Resize.h"
#include "vt/Terminal.h"

using namespace Halcyrune;
using namespace Halcyrune::Rendering;

// Planning one retained frame of a 200 × 50 pane whose every row holds text, the way a renderer
// does it on each tick. Only the planning call is timed (the host output that damages the grid
// between frames is not), and every allocation inside it is counted: a benchmark whose plans
// allocated fails.

namespace {

constexpr int rows = 50;
constexpr int columns = 200;

struct BenchPane {
    Terminal terminal;
    RetainedFrameBaseline baseline;
    std::vector<std::uint8_t> damage = std::vector<std::uint8_t>(rows);
    RetainedFrameRequest request {.rows = rows,
        .columns = columns,
        .cacheEnabled = true,
        .rowBytes = columns * 8 * 4 * 16,
        .limit = rows * columns * 8 * 4 * 16,
        .trust = true};

    BenchPane()
    {
        resize(terminal, rows, columns, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain,
               Modes::ResizeUrgency::complete);
        for (int row = 0; row < rows; ++row)
            feed(line(row) + (row + 1 < rows ? "\r\n" : ""));
        plan();
        plan();
    }

    static std::string line(int seed)
    {
        std::string text;
        for (int column = 0; column < columns; ++column)
            text.push_back(char('!' + (seed * 7 + column) % 94));
        return text;
    }
    void feed(const std::string& bytes) { VT::processBytes(&terminal, bytes); }
    RetainedFramePlan plan() { return planRetainedFrame(*terminal.grid, terminal, baseline, request, damage); }
};

// Times the plans after `damage` changed the pane, checking that each one could reuse the old image.
template <typename Damage>
void runPlans(benchmark::State& state, BenchPane& pane, Damage damage)
{
    std::uint64_t allocated = 0;
    std::uint64_t fullFrames = 0;
    int round = 0;
    for (auto _ : state) {
        damage(pane, round++);
        const std::uint64_t before = Bench::allocationCount();
        const auto start = std::chrono::steady_clock::now();
        const RetainedFramePlan plan = pane.plan();
        const auto end = std::chrono::steady_clock::now();
        allocated += Bench::allocationCount() - before;
        fullFrames += plan.partialEncode ? 0 : 1;
        benchmark::DoNotOptimize(plan);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["allocations"] = double(allocated);
    state.counters["fullFrames"] = double(fullFrames);
    if (allocated != 0)
        state.SkipWithError("planning a frame allocated memory");
    else if (fullFrames != 0)
        state.SkipWithError("a frame could not reuse the previous image");
}

void BM_PlanRetainedFrameNothingDirty(benchmark::State& state)
{
    BenchPane pane;
    runPlans(state, pane, [](BenchPane&, int) {});
}
BENCHMARK(BM_PlanRetainedFrameNothingDirty)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One cell of a middle row changes between frames.
void BM_PlanRetainedFrameOneDirtyRow(benchmark::State& state)
{
    BenchPane pane;
    runPlans(state, pane, [](BenchPane& p, int round) {
        p.feed(std::string("\x1b[25;100H") + char('a' + round % 26));
    });
}
BENCHMARK(BM_PlanRetainedFrameOneDirtyRow)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A new line arrives at the bottom and the screen scrolls up one row.
void BM_PlanRetainedFrameOneRowScroll(benchmark::State& state)
{
    BenchPane pane;
    runPlans(state, pane, [](BenchPane& p, int round) { p.feed("\r\n" + BenchPane::line(round)); });
}
BENCHMARK(BM_PlanRetainedFrameOneRowScroll)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
