/*
 * Times copying a whole 10,000 by 200 grid to a string, and finding the bounds of a word that
 * wraps over 200 rows. The two copy grids are built on first use, before the timed loop starts,
 * and are then shared by later runs, so a benchmark must leave them as it found them. copyWhole
 * holds the timed loop for the three copy benchmarks, which differ in the grid and in the way it
 * is read.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "selection/SelectionGrid.h"

using namespace Halcyrune;
using namespace Halcyrune::Selection;
using Testing::SelectionGrid;

namespace {

constexpr int copyRows = 10000;
constexpr int copyColumns = 200;

// A full scrollback of printable ASCII, every cell written.
SelectionGrid& asciiGrid()
{
    static const std::unique_ptr<SelectionGrid> grid = [] {
        auto made = std::make_unique<SelectionGrid>(copyRows, copyColumns);
        std::u32string row(copyColumns, U' ');
        for (int r = 0; r < copyRows; ++r) {
            // The remainder stays within 0 to 93, so the characters run from '!' to '~' and no
            // cell is a space. The factor 7 shifts each row against the one before: row 0 starts
            // with '!', row 1 with '('.
            for (int c = 0; c < copyColumns; ++c)
                row[c] = static_cast<char32_t>(U'!' + (r * 7 + c) % 94);
            made->write(r, 0, row);
        }
        return made;
    }();
    return *grid;
}

// The same rows with every cell a cluster (a letter and a combining accent).
SelectionGrid& clusterGrid()
{
    static const std::unique_ptr<SelectionGrid> grid = [] {
        auto made = std::make_unique<SelectionGrid>(copyRows, copyColumns);
        // Each letter is registered once and its result reused, so two million cells share 26
        // clusters.
        int clusters[26];
        for (int i = 0; i < 26; ++i)
            clusters[i] = made->addCluster(std::u32string {static_cast<char32_t>(U'a' + i), U'\u0301'});
        for (int r = 0; r < copyRows; ++r)
            for (int c = 0; c < copyColumns; ++c)
                made->setCluster(r, c, clusters[(r + c) % 26]);
        return made;
    }();
    return *grid;
}

// With the grid's row read, or (cellByCell) reading every cell through textCellAt.
void copyWhole(benchmark::State& state, SelectionGrid& grid, bool cellByCell = false)
{
    // The end row and column name the last cell itself, not one past it.
    const SelectionBounds bounds {0, 0, grid.rows - 1, grid.columns - 1};
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Each pass makes and destroys its own string, so that cost is part of the time.
        std::string out = cellByCell ? grid.copyCellByCell(bounds, SelectionMode::character)
                                     : grid.copy(bounds, SelectionMode::character);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    // The grid does not change between passes, so the size of the last output stands for them all.
    // The rate counts bytes of text produced, not cells.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["bytes_out"] = static_cast<double>(bytes);
}

void BM_AppendSelectionTextASCII(benchmark::State& state)
{
    copyWhole(state, asciiGrid());
}
BENCHMARK(BM_AppendSelectionTextASCII)->Unit(benchmark::kMillisecond);

void BM_AppendSelectionTextASCIICellByCell(benchmark::State& state)
{
    copyWhole(state, asciiGrid(), true);
}
BENCHMARK(BM_AppendSelectionTextASCIICellByCell)->Unit(benchmark::kMillisecond);

void BM_AppendSelectionTextClusters(benchmark::State& state)
{
    copyWhole(state, clusterGrid());
}
BENCHMARK(BM_AppendSelectionTextClusters)->Unit(benchmark::kMillisecond);

// One word filling 200 wrapped rows; the press lies in its middle.
void BM_GetBoundsWideWrappedWord(benchmark::State& state)
{
    constexpr int rows = 200;
    constexpr int columns = 200;
    SelectionGrid grid(rows + 2, columns);
    grid.write(0, 0, U"before");
    const std::u32string letters(columns, U'w');
    for (int r = 1; r <= rows; ++r) {
        grid.write(r, 0, letters);
        // Rows 1 to 199 are marked as wrapped and row 200 is not, so the word runs on through row
        // 200 and stops before "after".
        grid.setWrapped(r, r < rows);
    }
    grid.write(rows + 1, 0, U"after");
    SelectionState selection;
    // The press is at row 100, column 100, so the word has to be followed both upwards and
    // downwards.
    begin(&selection, grid.rows, grid.columns, rows / 2, columns / 2, SelectionMode::word);
    SelectionBounds bounds;
    for (auto _ : state) {
        benchmark::DoNotOptimize(grid.bounds(selection, bounds));
        benchmark::DoNotOptimize(bounds);
    }
    // Checked once, on the bounds of the last pass: a search that stopped early would otherwise
    // show up as a faster time.
    if (bounds.startRow != 1 || bounds.endRow != rows || bounds.endColumn != columns - 1)
        state.SkipWithError("the word was not found whole");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rows * columns);
}
BENCHMARK(BM_GetBoundsWideWrappedWord)->Unit(benchmark::kMicrosecond);

} // namespace
