#include <benchmark/benchmark.h>

#include "screen/Scrolling.h"
#include "vt/Terminal.h"

#include <string>

using namespace Halcyrune;

namespace {

// One line of shell-like output printed on the bottom row, as the print path's ASCII writer does.
void printLine(Terminal& terminal)
{
    static const std::string text = "drwxr-xr-x  2 user user  4096 May 17 12:00 some-directory-name";
    terminal.grid->writeASCIIRun(terminal.rows - 1, 0, defaultBlankCell, text);
}

// Full-screen line feeds at the bottom row, each scrolling the region into history.
void BM_LineFeedsScrollingTheRegion(benchmark::State& state)
{
    Terminal terminal;
    terminal.scrollbackLimit = 10000;
    terminal.activeScreen()->cursorRow = terminal.rows - 1;
    for (auto _ : state) {
        printLine(terminal);
        Screen::scrollRegionUp(terminal, 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LineFeedsScrollingTheRegion);

// The same line feeds through the scroll lane, committed every 4096 lines as a stretch of fast
// printing would.
void BM_LineFeedsThroughTheScrollLane(benchmark::State& state)
{
    Terminal terminal;
    terminal.scrollbackLimit = 10000;
    terminal.scrollLaneEnabled = 1;
    terminal.activeScreen()->cursorRow = terminal.rows - 1;
    int i = 0;
    for (auto _ : state) {
        printLine(terminal);
        Screen::scrollLaneLinefeed(terminal);
        if ((++i & 4095) == 0)
            termFlushScrollLane(terminal);
    }
    termFlushScrollLane(terminal);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LineFeedsThroughTheScrollLane);

// One-row scrolls of a band between left and right margins, with and without the band lane.
void bandScrolls(benchmark::State& state, bool lane)
{
    Terminal terminal;
    Screen::State& screen = *terminal.activeScreen();
    terminal.leftRightMarginMode = 1;
    terminal.bandLaneEnabled = lane ? 1 : 0;
    screen.marginLeft = 10;
    screen.marginRight = 69;
    screen.cursorRow = screen.marginBottom;
    screen.cursorColumn = 10;
    for (auto _ : state) {
        terminal.grid->writeASCIIRun(screen.marginBottom, 10, defaultBlankCell, "band text of the line");
        Screen::scrollRegionUp(terminal, 1);
    }
    termFlushScrollLane(terminal);
    state.SetItemsProcessed(state.iterations());
}

void BM_BandScrolls(benchmark::State& state)
{
    bandScrolls(state, false);
}
BENCHMARK(BM_BandScrolls);

void BM_BandScrollsThroughTheBandLane(benchmark::State& state)
{
    bandScrolls(state, true);
}
BENCHMARK(BM_BandScrollsThroughTheBandLane);

} // namespace
