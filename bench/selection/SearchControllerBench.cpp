// A pane's search end to end on 100,000 history lines of 80 ASCII columns: searchAndWait for a literal
// with 1,000 matches, the longest slice and the longest hold of the model lock by a slice (what output
// and drawing may wait for), and what the main thread pays for step and status while the results are in.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "selection/SearchController.h"
#include "selection/SearchProjection.h"
#include "vt/TestTerminal.h"

namespace {

constexpr int controllerLines = 100000;
constexpr int controllerColumns = 80;

Halcyrune::Search::Request needle()
{
    Halcyrune::Search::Request request;
    request.text = "needle";
    request.caseRule = 1;
    return request;
}

// Every 100th line carries the needle once: 1,000 matches.
Halcyrune::Testing::TestTerminal& needleHistory()
{
    static std::unique_ptr<Halcyrune::Testing::TestTerminal> made = [] {
        auto terminal = std::make_unique<Halcyrune::Testing::TestTerminal>(24, controllerColumns);
        (*terminal)->scrollbackLimit = controllerLines;
        for (int r = 0; r < controllerLines; ++r) {
            std::string line(controllerColumns, char('a' + r % 26));
            if (r % 100 == 0)
                line.replace(10, 6, "needle");
            terminal->feed(line + "\r\n");
        }
        terminal->feed("\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
        // A search and a few steps first: the buffers that decoding history allocates once (its cache of
        // decoded blocks) are there for the measured ones.
        std::mutex model;
        const auto warming = Halcyrune::Search::SearchController::make(**terminal, model);
        warming->searchAndWait(needle(), 30000);
        for (int i = 0; i < 4; ++i) {
            std::lock_guard lock(model);
            warming->step(Halcyrune::Search::StepDirection::next);
        }
        Halcyrune::Screen::ScrollSearch::clear(&**terminal); // its highlights are no help to the next
        return terminal;
    }();
    return *made;
}

using Seconds = std::chrono::duration<double>;

void BM_SearchAndWaitLiteral(benchmark::State& state)
{
    Halcyrune::Testing::TestTerminal& terminal = needleHistory();
    std::mutex model;
    double longestSlice = 0;
    double longestHold = 0;
    std::int64_t matches = 0;
    for (auto _ : state) {
        auto controller = Halcyrune::Search::SearchController::make(*terminal, model);
        controller->setQuery(needle());
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            const auto sliceStart = std::chrono::steady_clock::now();
            const bool more = controller->runSlice();
            longestSlice = std::max(longestSlice, Seconds(std::chrono::steady_clock::now() - sliceStart).count());
            if (!more)
                break;
        }
        state.SetIterationTime(Seconds(std::chrono::steady_clock::now() - start).count());
        matches = controller->status().matchCount;
        longestHold = std::max(longestHold, Seconds(controller->longestModelLockHold()).count());
    }
    state.counters["matches"] = double(matches);
    state.counters["longest_slice_ms"] = longestSlice * 1000;
    state.counters["longest_lock_ms"] = longestHold * 1000;
}
BENCHMARK(BM_SearchAndWaitLiteral)->UseManualTime()->Unit(benchmark::kMillisecond);

// The calling thread's processor time: on a shared machine the wall clock also counts the time the
// thread waited for a processor, which no code of ours can bound.
double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Stepping inside the window and reading the status: the main thread's share, never waiting for a slice.
// Longest of each by wall clock and by processor time.
void BM_StepAndStatus(benchmark::State& state)
{
    Halcyrune::Testing::TestTerminal& terminal = needleHistory();
    std::mutex model;
    auto controller = Halcyrune::Search::SearchController::make(*terminal, model);
    controller->searchAndWait(needle(), 30000);
    double longestStep = 0;
    double longestStepProcessor = 0;
    double longestStatus = 0;
    double longestStatusProcessor = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        double processor = threadSeconds();
        {
            std::lock_guard lock(model);
            controller->step(Halcyrune::Search::StepDirection::next);
        }
        longestStepProcessor = std::max(longestStepProcessor, threadSeconds() - processor);
        longestStep = std::max(longestStep, Seconds(std::chrono::steady_clock::now() - start).count());
        start = std::chrono::steady_clock::now();
        processor = threadSeconds();
        benchmark::DoNotOptimize(controller->status());
        longestStatusProcessor = std::max(longestStatusProcessor, threadSeconds() - processor);
        longestStatus = std::max(longestStatus, Seconds(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["longest_step_us"] = longestStep * 1e6;
    state.counters["longest_step_cpu_us"] = longestStepProcessor * 1e6;
    state.counters["longest_status_us"] = longestStatus * 1e6;
    state.counters["longest_status_cpu_us"] = longestStatusProcessor * 1e6;
}
BENCHMARK(BM_StepAndStatus)->Unit(benchmark::kMicrosecond)->Iterations(990);

} // namespace
