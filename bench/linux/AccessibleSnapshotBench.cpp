// The accessible terminal's snapshot of a full screen, taken under the pane's model lock at most every
// 0.1 s, beside the projection it is built from.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "linux/AccessibleSnapshot.h"
#include "selection/TextProjection.h"
#include "vt/BytePipeline.h"
#include "vt/Resize.h"
#include "vt/Terminal.h"

namespace {

using namespace Halcyrune;

// Every row full: words, a wide character and an emoji in each, trailing blanks on every third row.
std::unique_ptr<Terminal> fullScreen(int rows, int columns)
{
    auto terminal = std::make_unique<Terminal>();
    resize(*terminal, rows, columns, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain,
        Modes::ResizeUrgency::complete);
    std::string text = "\x1b[?7l";
    for (int row = 0; row < rows; ++row) {
        text += "\x1b[" + std::to_string(row + 1) + ";1H";
        int column = 0;
        const int end = row % 3 == 0 ? columns * 2 / 3 : columns;
        while (column + 12 <= end) {
            text += "word \xE4\xB8\xAD \xF0\x9F\x98\x80 ok ";
            column += 14;
        }
    }
    for (std::size_t at = 0; at < text.size(); at += VT::maximumBytesPerCall)
        VT::processBytes(terminal.get(), std::string_view(text).substr(at, VT::maximumBytesPerCall));
    return terminal;
}

void BM_AccessibleSnapshot(benchmark::State& state)
{
    const auto terminal = fullScreen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    SelectionState selection;
    selection.active = 1;
    selection.anchorRow = 2;
    selection.anchorColumn = 3;
    selection.headRow = 5;
    selection.headColumn = 10;
    for (auto _ : state)
        benchmark::DoNotOptimize(Linux::Accessibility::snapshot(terminal.get(), 0, &selection));
}
BENCHMARK(BM_AccessibleSnapshot)->Args({24, 80})->Args({50, 200})->Unit(benchmark::kMicrosecond);

void BM_ProjectVisibleText(benchmark::State& state)
{
    const auto terminal = fullScreen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Accessibility::projectVisibleText(*terminal, 0));
}
BENCHMARK(BM_ProjectVisibleText)->Args({24, 80})->Args({50, 200})->Unit(benchmark::kMicrosecond);

} // namespace
