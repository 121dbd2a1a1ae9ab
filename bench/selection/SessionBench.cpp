/*
 * Times selecting and copying everything a terminal holds, and a mouse drag from one corner of the
 * screen to the other. Each benchmark builds its own terminal and session before the loop, and no
 * output is fed while the loop runs. The text goes in as a byte stream, so colour changes arrive
 * as escape sequences between the characters.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "selection/Session.h"
#include "vt/TestTerminal.h"

using namespace Halcyrune;
using namespace Halcyrune::Selection;
using Testing::TestTerminal;

namespace {

constexpr int historyLines = 10000;
constexpr int lineColumns = 200;

// A terminal of 200 columns holding 10,000 history rows of ASCII, with an SGR colour change every 8
// cells when asked.
std::unique_ptr<TestTerminal> filledTerminal(bool colours)
{
    auto made = std::make_unique<TestTerminal>(24, lineColumns);
    (*made)->scrollbackLimit = historyLines;
    std::string line;
    // The 24 lines beyond the history size fill the screen, so the history reaches its limit.
    for (int r = 0; r < historyLines + 24; ++r) {
        line.clear();
        for (int c = 0; c < lineColumns; ++c) {
            // The digit stays within 1 to 7, giving SGR 31 to 37: row 0, column 16 gets 1 + 2 = 3,
            // so 33. A coloured row has 25 such changes, and they take up no cells.
            if (colours && c % 8 == 0)
                line += "\x1b[3" + std::to_string(1 + (c / 8 + r) % 7) + "m";
            line.push_back(static_cast<char>('!' + (r * 7 + c) % 94));
        }
        made->feed(line);
        made->feed("\r\n");
    }
    return made;
}

void copyAll(benchmark::State& state, bool colours)
{
    const std::unique_ptr<TestTerminal> terminal = filledTerminal(colours);
    Session session;
    init(session);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Selecting is inside the loop, so the time covers both steps.
        selectAllText(session, **terminal);
        const std::string text = copiedText(session, **terminal);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_CopyAllASCII(benchmark::State& state)
{
    copyAll(state, false);
}
BENCHMARK(BM_CopyAllASCII)->Unit(benchmark::kMillisecond);

void BM_CopyAllColouredASCII(benchmark::State& state)
{
    copyAll(state, true);
}
BENCHMARK(BM_CopyAllColouredASCII)->Unit(benchmark::kMillisecond);

// A press and a drag to the far corner of the screen.
void BM_PressAndDragOverScreen(benchmark::State& state)
{
    const std::unique_ptr<TestTerminal> terminal = filledTerminal(false);
    Session session;
    init(session);
    // NaN equals no number, so it cannot be taken for a real value of the last two gesture
    // arguments.
    const double unknown = std::numeric_limits<double>::quiet_NaN();
    for (auto _ : state) {
        // Each pass is a whole gesture in the order begin, drag, end, so the next one starts with
        // none in progress.
        beginGesture(session, **terminal, 0, 0, 1, 0, GestureStyle {}, unknown, unknown);
        dragGesture(session, **terminal, 23, lineColumns - 1, 0, unknown, unknown);
        endGesture(session);
        benchmark::DoNotOptimize(session.selection.headRow);
    }
}
BENCHMARK(BM_PressAndDragOverScreen)->Unit(benchmark::kMicrosecond);

} // namespace
