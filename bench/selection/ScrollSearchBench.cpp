// Scrollback search: the screen copy a search takes under the model lock, and matching a whole folded
// history off the lock, region by region as the search worker does.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>

#include "platform/SystemFacts.h"
#include "screen/LineStore.h"
#include "selection/HistoryScan.h"
#include "selection/ScreenScan.h"
#include "vt/TestTerminal.h"

using namespace Halcyrune;
using Testing::TestTerminal;

namespace {

Screen::ScrollSearch::CompiledRegex literal(const std::string& text)
{
    std::string error;
    return Screen::ScrollSearch::compileProgram(Screen::ScrollSearch::escapeLiteral(text),
        Screen::ScrollSearch::CaseSensitivity::insensitive, Unicode::NormalizationForm::None, error);
}

std::string printableLine(int row, int columns)
{
    std::string line;
    for (int c = 0; c < columns; ++c)
        line.push_back(static_cast<char>('!' + (row * 7 + c) % 94));
    return line;
}

// A full 200 × 50 screen of ASCII: the cells a search copies while it holds the model lock.
void BM_ScreenScanBegin(benchmark::State& state)
{
    TestTerminal terminal(50, 200);
    for (int r = 0; r < 50; ++r)
        terminal.feed(printableLine(r, 200) + (r + 1 < 50 ? "\r\n" : ""));
    Search::ScreenScan scan;
    for (auto _ : state) {
        scan.begin(*terminal, std::nullopt, std::nullopt);
        benchmark::DoNotOptimize(scan.stamp());
    }
}
BENCHMARK(BM_ScreenScanBegin)->Unit(benchmark::kMicrosecond);

constexpr int historyLines = 100000;
constexpr int historyColumns = 80;

// 100,000 lines of 80 ASCII columns, every block folded.
TestTerminal& foldedHistory()
{
    static std::unique_ptr<TestTerminal> made = [] {
        auto terminal = std::make_unique<TestTerminal>(24, historyColumns);
        (*terminal)->scrollbackLimit = historyLines;
        for (int r = 0; r < historyLines + 24; ++r)
            terminal->feed(printableLine(r, historyColumns) + "\r\n");
        while (Screen::foldColdScrollback(**terminal, 64)) {
        }
        return terminal;
    }();
    return *made;
}

// The calling thread's processor time: a step's own work, without the time the machine's load took from it.
double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

bool keepGoing(void*, const Search::HistoryHit&)
{
    return true;
}

// Matching a literal that is nowhere in the history: the whole text is read and matched. Reports the
// cell text's rate and the longest single step (one region), which bounds how long the worker is busy
// before it looks at its queue again.
void BM_HistoryScanLiteralWithoutHits(benchmark::State& state)
{
    TestTerminal& terminal = foldedHistory();
    const Screen::ScrollSearch::CompiledRegex program = literal("no such text here");
    Search::HistoryScan scan;
    double longestStep = 0;
    double longestStepProcessor = 0;
    for (auto _ : state) {
        Screen::LineStore::Snapshot snapshot;
        snapshot.lock = PAL::makePriorityInheritingLock();
        if (!terminal->lineStore->captureSnapshot(snapshot, 0)) {
            state.SkipWithError("no snapshot");
            return;
        }
        scan.begin(snapshot, program, Unicode::NormalizationForm::NFC);
        for (;;) {
            const auto start = std::chrono::steady_clock::now();
            const double startProcessor = threadSeconds();
            const Search::HistoryScan::StepResult result = scan.step(1, keepGoing, nullptr, nullptr);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            longestStep = std::max(longestStep, took.count());
            longestStepProcessor = std::max(longestStepProcessor, threadSeconds() - startProcessor);
            if (result == Search::HistoryScan::StepResult::needsFacts)
                terminal->lineStore->captureRegionFacts(snapshot, scan.regionsRemaining() - 1);
            else if (result != Search::HistoryScan::StepResult::budgetSpent)
                break;
        }
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(historyLines) * historyColumns);
    state.counters["longest_step_ms"] = longestStep * 1000;
    state.counters["longest_step_cpu_ms"] = longestStepProcessor * 1000;
}
BENCHMARK(BM_HistoryScanLiteralWithoutHits)->Unit(benchmark::kMillisecond);

} // namespace
