#include <benchmark/benchmark.h>

#include "screen/Resize.h"
#include "screen/Scrolling.h"
#include "vt/Terminal.h"

#include <memory>
#include <random>
#include <vector>

using namespace Halcyrune;

namespace {

constexpr int historyLines = 10000;

// 10,000 lines of history at 80 columns, written as the screen would have scrolled them off (a line
// longer than 80 cells takes a wrapped row and a second one), under a full screen of short lines with
// the cursor on its last row.
std::unique_ptr<Terminal> terminalWithHistory(int longestLine)
{
    auto terminal = std::make_unique<Terminal>();
    terminal->scrollbackLimit = historyLines * 2;
    std::mt19937 random(80120);
    std::vector<Cell> cells(160, defaultBlankCell);
    for (int line = 0; line < historyLines; ++line) {
        const int length = std::uniform_int_distribution<int>(0, longestLine)(random);
        for (int i = 0; i < length; ++i)
            cells[static_cast<std::size_t>(i)].codePoint = static_cast<std::uint32_t>(U'a' + (line + i) % 26);
        const int first = std::min(length, 80);
        Screen::scrollbackAppend(terminal.get(), cells.data(), first, LineAttribute::single, 0, length > 80, false);
        if (length > 80)
            Screen::scrollbackAppend(terminal.get(), cells.data() + 80, length - 80, LineAttribute::single, 0, false, false);
    }
    for (int row = 0; row < terminal->rows; ++row)
        terminal->grid->writeASCIIRun(row, 0, defaultBlankCell, "drwxr-xr-x  2 user user  4096 May 17 12:00 name");
    terminal->activeScreen()->cursorRow = terminal->rows - 1;
    terminal->activeScreen()->cursorColumn = 46;
    return terminal;
}

// Widens a terminal holding 10,000 history lines from 80 to 120 columns with reflow, timing only the
// resize.
void widenWithReflow(benchmark::State& state, int longestLine, Modes::ResizeUrgency urgency)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Terminal> terminal = terminalWithHistory(longestLine);
        state.ResumeTiming();
        const Screen::ResizeResult result =
            Screen::resizeGrid(terminal.get(), 24, 120, Modes::ReflowMode::rewrap, Modes::AnchorMode::plain, urgency);
        benchmark::DoNotOptimize(result);
        state.PauseTiming();
        terminal.reset();
        state.ResumeTiming();
    }
}

// The argument is the longest line: up to 80 every line stays one row (the history is kept as it is);
// up to 160 about half the lines join their two rows and the history is rewritten.
void BM_ReflowHistoryFrom80To120(benchmark::State& state)
{
    widenWithReflow(state, static_cast<int>(state.range(0)), Modes::ResizeUrgency::complete);
    state.SetItemsProcessed(state.iterations() * historyLines);
}
BENCHMARK(BM_ReflowHistoryFrom80To120)->Arg(80)->Arg(160)->Unit(benchmark::kMillisecond);

// The live form of the same resize: only the screen and the newest history lines are rewrapped.
void BM_LiveReflowHistoryFrom80To120(benchmark::State& state)
{
    widenWithReflow(state, 160, Modes::ResizeUrgency::live);
}
BENCHMARK(BM_LiveReflowHistoryFrom80To120)->Unit(benchmark::kMicrosecond);

} // namespace
