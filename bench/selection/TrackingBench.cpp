/*
 * Times updateAfterOutput in three situations: with nothing selected, with a selection on an
 * unchanged screen, and with a selection whose rows have just been reflowed. A fourth benchmark
 * times the screen digest by itself. Each one fills its own terminal, and those that need a
 * selection make it with the same gesture. The caller reads the history facts first and hands them
 * in together with a mutex that it does not hold. The selection benchmarks check at the end that
 * the selection is still there, because without one they would be timing the first situation.
 */
#include <benchmark/benchmark.h>

#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "screen/HistoryClearing.h"
#include "selection/Session.h"
#include "selection/Tracking.h"
#include "vt/TestTerminal.h"

using namespace Halcyrune;
using namespace Halcyrune::Selection;
using Testing::TestTerminal;

namespace {

constexpr int screenRows = 50;
constexpr int screenColumns = 200;
constexpr double unknown = std::numeric_limits<double>::quiet_NaN();

// A 200 x 50 terminal whose screen and some history are filled with coloured text (full cells on
// every row, as a program's output leaves them).
std::unique_ptr<TestTerminal> filledScreen()
{
    auto made = std::make_unique<TestTerminal>(screenRows, screenColumns);
    std::string line;
    // Four times as many lines as the screen has rows, so 151 of them scroll off the top.
    for (int r = 0; r < 200; ++r) {
        line.clear();
        // One column is left free, so the text stops short of the right edge and only the line end
        // that follows moves to a new row.
        for (int c = 0; c < screenColumns - 1; ++c) {
            if (c % 8 == 0)
                line += "\x1b[3" + std::to_string(1 + (c / 8 + r) % 7) + "m";
            // Every ninth cell is a space, while the colour changes every eighth, so changes also
            // fall inside words: the word in cells 18 to 25 changes colour at cell 24.
            line.push_back(c % 9 == 8 ? ' ' : static_cast<char>('a' + (r + c) % 26));
        }
        made->feed(line);
        made->feed("\r\n");
    }
    return made;
}

// A character selection over three screen rows.
void selectOnScreen(Session& session, TestTerminal& terminal)
{
    beginGesture(session, *terminal, 10, 20, 1, 0, GestureStyle {}, unknown, unknown);
    dragGesture(session, *terminal, 12, 150, 0, unknown, unknown);
    endGesture(session);
}

// (a) Nothing to track: the view follows from the published facts alone.
void BM_UpdateAfterOutputWithoutSelection(benchmark::State& state)
{
    const std::unique_ptr<TestTerminal> terminal = filledScreen();
    Session session;
    init(session);
    std::mutex model;
    // Read once, since nothing is fed to the terminal inside the loop.
    const Screen::HistoryFacts facts = Screen::historyFacts(&**terminal);
    const std::int64_t offset = state.range(0);
    for (auto _ : state) {
        const OutputFollow follow = updateAfterOutput(session, **terminal, model, offset, facts);
        benchmark::DoNotOptimize(follow);
    }
}
BENCHMARK(BM_UpdateAfterOutputWithoutSelection)->Arg(0)->Arg(5);

// (b) A selection on an unchanged screen: the digest shows nothing moved.
void BM_UpdateAfterOutputUnchangedScreen(benchmark::State& state)
{
    const std::unique_ptr<TestTerminal> terminal = filledScreen();
    Session session;
    init(session);
    selectOnScreen(session, *terminal);
    std::mutex model;
    const Screen::HistoryFacts facts = Screen::historyFacts(&**terminal);
    // The first update after the selection is made runs outside the loop, so that each timed call
    // meets a screen the session has already seen.
    updateAfterOutput(session, **terminal, model, 0, facts);
    for (auto _ : state) {
        const OutputFollow follow = updateAfterOutput(session, **terminal, model, 0, facts);
        benchmark::DoNotOptimize(follow);
    }
    if (!hasSelection(&session.selection))
        state.SkipWithError("the selection was dropped");
}
BENCHMARK(BM_UpdateAfterOutputUnchangedScreen)->Unit(benchmark::kMicrosecond);

// (c) After each reflow (200 <-> 160 columns, not timed) the ends are found again by their names.
void BM_UpdateAfterOutputAfterReflow(benchmark::State& state)
{
    const std::unique_ptr<TestTerminal> terminal = filledScreen();
    Session session;
    init(session);
    selectOnScreen(session, *terminal);
    std::mutex model;
    // As above, one untimed update at 200 columns, before the first change of width.
    updateAfterOutput(session, **terminal, model, 0, Screen::historyFacts(&**terminal));
    int columns = screenColumns;
    for (auto _ : state) {
        state.PauseTiming();
        // The first pass goes to 160 columns and the next back to 200, so every timed update
        // follows a real change of width. At 160 columns a line of 199 cells needs two rows, which
        // moves the selected text to other rows.
        columns = columns == screenColumns ? 160 : screenColumns;
        resize(**terminal, screenRows, columns, Modes::ReflowMode::rewrap, Modes::AnchorMode::plain,
            Modes::ResizeUrgency::complete);
        // The facts have to be read again after each resize, because rewrapping changes how many
        // rows the text takes.
        const Screen::HistoryFacts facts = Screen::historyFacts(&**terminal);
        state.ResumeTiming();
        const OutputFollow follow = updateAfterOutput(session, **terminal, model, 0, facts);
        benchmark::DoNotOptimize(follow);
    }
    if (!hasSelection(&session.selection))
        state.SkipWithError("the selection was dropped");
}
BENCHMARK(BM_UpdateAfterOutputAfterReflow)->Unit(benchmark::kMicrosecond);

// The digest alone, for comparison with (b).
void BM_ScreenDigest(benchmark::State& state)
{
    const std::unique_ptr<TestTerminal> terminal = filledScreen();
    for (auto _ : state)
        benchmark::DoNotOptimize(screenDigest(**terminal));
    // Counted as 32 bytes for each of the 50 x 200 cells, so 320,000 bytes a pass. The 32 is
    // written out here and does not follow a change in the cell's size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * screenRows * screenColumns * 32);
}
BENCHMARK(BM_ScreenDigest)->Unit(benchmark::kMicrosecond);

} // namespace
