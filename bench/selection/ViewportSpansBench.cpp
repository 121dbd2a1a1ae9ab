#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "screen/RowViews.h"
#include "selection/Session.h"
#include "selection/ViewportSpans.h"
#include "vt/TestTerminal.h"

using namespace Halcyrune;
using namespace Halcyrune::Selection;
using Testing::TestTerminal;

namespace {

constexpr int viewRows = 50;
constexpr int viewColumns = 200;

// A 200 × 50 view of full rows of ASCII under 1,000 rows of history, the whole view selected from the
// middle of its first row to the middle of its last.
struct SelectedFullView {
    TestTerminal terminal {viewRows, viewColumns};
    Session session;
    std::vector<Rendering::SelectionRowSpan> spans;
    ViewportEnds ends;

    SelectedFullView()
    {
        std::string line;
        for (int r = 0; r < 1000 + viewRows; ++r) {
            line.clear();
            for (int c = 0; c < viewColumns; ++c)
                line.push_back(static_cast<char>('!' + (r * 7 + c) % 94));
            terminal.feed(line);
            terminal.feed("\r\n");
        }
        init(session);
        const int history = Screen::historyRowCount(*terminal);
        selectRegion(&session.selection, history + viewRows, viewColumns,
            SelectionBounds {history, viewColumns / 2, history + viewRows - 1, viewColumns / 2, 0, 0, 0});
        spans.resize(static_cast<std::size_t>(viewportSpanCapacity(viewRows, viewColumns)));
        frame();
    }

    int frame() { return viewportSpansAndEnds(session, *terminal, 0, spans, ends); }
};

// Frames drawn while no output arrives.
void BM_ViewportSpansOverAFullView(benchmark::State& state)
{
    SelectedFullView view;
    int count = 0;
    const std::uint64_t before = Bench::allocationCount();
    for (auto _ : state) {
        count = view.frame();
        benchmark::DoNotOptimize(view.spans.data());
    }
    state.counters["spans"] = count;
    state.counters["allocations"] = benchmark::Counter(
        static_cast<double>(Bench::allocationCount() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ViewportSpansOverAFullView)->Unit(benchmark::kMicrosecond);

// The same view with a batch of output before each frame (not timed): one cell left of the selection
// rewritten, so the frame's synchronisation has to look at the screen again.
void BM_ViewportSpansAfterEachBatchOfOutput(benchmark::State& state)
{
    SelectedFullView view;
    int count = 0;
    bool flip = false;
    for (auto _ : state) {
        state.PauseTiming();
        view.terminal.feed((flip = !flip) ? "\x1b[1;1Hx" : "\x1b[1;1Hy");
        state.ResumeTiming();
        count = view.frame();
        benchmark::DoNotOptimize(view.spans.data());
    }
    state.counters["spans"] = count;
}
BENCHMARK(BM_ViewportSpansAfterEachBatchOfOutput)->Unit(benchmark::kMicrosecond);

} // namespace

namespace {

// The base spans alone over the same view (no tracking, no bounds resolution), through a grid that
// reports every cell written.
void BM_CollectViewportSpansOverAFullView(benchmark::State& state)
{
    const auto written = [](void*, int, int) -> std::uint32_t { return 'x'; };
    const SelectionBounds bounds {1000, viewColumns / 2, 1000 + viewRows - 1, viewColumns / 2, 0, 0, 0};
    std::vector<Rendering::SelectionRowSpan> spans(
        static_cast<std::size_t>(viewportSpanCapacity(viewRows, viewColumns)));
    const std::uint64_t before = Bench::allocationCount();
    int count = 0;
    for (auto _ : state) {
        count = collectViewportSpans(bounds, SelectionMode::character, Viewport {viewRows, viewColumns, 1000}, written,
            nullptr, nullptr, nullptr, spans, nullptr, nullptr);
        benchmark::DoNotOptimize(spans.data());
    }
    state.counters["spans"] = count;
    state.counters["allocations"] = benchmark::Counter(
        static_cast<double>(Bench::allocationCount() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CollectViewportSpansOverAFullView)->Unit(benchmark::kMicrosecond);

} // namespace
