#include <benchmark/benchmark.h>

#include "text/CellGrid.h"

#include <string>

using namespace Halcyrune;

namespace {

Cell colouredPen()
{
    Cell cell = defaultBlankCell;
    cell.pen.foreground = 3;
    return cell;
}

// Every row holds a full line of coloured text in full cells, the worst case for moving rows.
void fillScreen(CellGrid& grid)
{
    const std::string line(static_cast<std::size_t>(grid.columnCount), 'x');
    for (int row = 0; row < grid.rowCount; ++row)
        grid.writeASCIIRun(row, 0, colouredPen(), line);
}

void setUp(CellGrid& grid, benchmark::State& state)
{
    grid.init(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    fillScreen(grid);
}

void BM_FullScreenScroll(benchmark::State& state)
{
    CellGrid grid;
    setUp(grid, state);
    for (auto _ : state)
        grid.scrollFullViewportUpOneDefaultBlank();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullScreenScroll)->Args({24, 80})->Args({60, 240});

void BM_FullScreenScrollColouredBlank(benchmark::State& state)
{
    CellGrid grid;
    setUp(grid, state);
    Cell blank = defaultBlankCell;
    blank.pen.background = 4;
    for (auto _ : state)
        grid.scrollFullViewportUpOne(blank);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullScreenScrollColouredBlank)->Args({24, 80})->Args({60, 240});

// Output streaming past the bottom: one scroll and one full line of text per line feed.
void BM_FullScreenScrollWithLine(benchmark::State& state)
{
    CellGrid grid;
    setUp(grid, state);
    const std::string line(static_cast<std::size_t>(grid.columnCount), 'y');
    const int bottom = grid.rowCount - 1;
    for (auto _ : state) {
        grid.scrollFullViewportUpOneDefaultBlank();
        grid.writeASCIIRun(bottom, 0, colouredPen(), line);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullScreenScrollWithLine)->Args({24, 80})->Args({60, 240});

void BM_ScrollLane(benchmark::State& state)
{
    CellGrid grid;
    setUp(grid, state);
    int rotations = 0;
    for (auto _ : state) {
        grid.scrollLaneRotateOnly(defaultBlankCell);
        if (++rotations == 64) {
            grid.scrollLaneCommit(rotations);
            rotations = 0;
        }
    }
    grid.scrollLaneCommit(rotations);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScrollLane)->Args({24, 80})->Args({60, 240});

// A region leaving two rows above and below (a status line layout): the rows outside move.
void BM_TallRegionScroll(benchmark::State& state)
{
    CellGrid grid;
    setUp(grid, state);
    const RowIndex top(2);
    const RowIndex bottom(grid.rowCount - 3);
    for (auto _ : state)
        grid.scrollRegion(top, bottom, 1, defaultBlankCell);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TallRegionScroll)->Args({24, 80})->Args({60, 240});

// A region of the middle third: its slots rotate.
void BM_MiddleRegionScroll(benchmark::State& state)
{
    CellGrid grid;
    setUp(grid, state);
    const RowIndex top(grid.rowCount / 3);
    const RowIndex bottom(2 * grid.rowCount / 3);
    for (auto _ : state)
        grid.scrollRegion(top, bottom, 1, defaultBlankCell);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MiddleRegionScroll)->Args({24, 80})->Args({60, 240});

// A region bounded by left and right margins: cells are copied row by row.
void BM_RectangleScroll(benchmark::State& state)
{
    CellGrid grid;
    setUp(grid, state);
    const int right = grid.columnCount / 2;
    for (auto _ : state)
        grid.scrollRectangleCells(0, grid.rowCount - 1, 0, right, 1, defaultBlankCell, RectangleScrollDirection::up);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RectangleScroll)->Args({24, 80})->Args({60, 240});

// The same margins through the band lane: one deferral per line feed and one commit per batch.
void BM_BandLaneScroll(benchmark::State& state)
{
    CellGrid grid;
    setUp(grid, state);
    const int right = grid.columnCount / 2;
    const int bottom = grid.rowCount - 1;
    const std::string line(static_cast<std::size_t>(right + 1), 'z');
    int deferred = 0;
    for (auto _ : state) {
        grid.bandLaneDefer(bottom, 0, right, defaultBlankCell);
        grid.writeASCIIRun(bottom, 0, colouredPen(), line);
        if (++deferred == grid.rowCount - 1) {
            grid.bandLaneCommit(0, bottom, 0, right, deferred, defaultBlankCell);
            deferred = 0;
        }
    }
    grid.bandLaneCommit(0, bottom, 0, right, deferred, defaultBlankCell);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BandLaneScroll)->Args({24, 80})->Args({60, 240});

// The band lane's reference: one rectangle scroll and one line per line feed.
void BM_RectangleScrollWithLine(benchmark::State& state)
{
    CellGrid grid;
    setUp(grid, state);
    const int right = grid.columnCount / 2;
    const int bottom = grid.rowCount - 1;
    const std::string line(static_cast<std::size_t>(right + 1), 'z');
    for (auto _ : state) {
        grid.scrollRectangleCells(0, bottom, 0, right, 1, defaultBlankCell, RectangleScrollDirection::up);
        grid.writeASCIIRun(bottom, 0, colouredPen(), line);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RectangleScrollWithLine)->Args({24, 80})->Args({60, 240});

} // namespace
