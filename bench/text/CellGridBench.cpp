/*
 * Times the main paths of a 1024 by 1024 CellGrid: writing cells, reading them singly and by row,
 * expanding compact rows, and painting. Two helpers prepare the screen, writeScreen with full
 * cells and fillCompactRows with one byte per cell. Both write straight into the grid's storage,
 * so they also have to set the row state that describes what they wrote. Where preparation has to
 * be repeated for each pass, it is done with the timer paused.
 */
#include <benchmark/benchmark.h>

#include "text/CellGrid.h"
#include "text/PaintSession.h"

#include <cstring>
#include <vector>

using namespace Halcyrune;

namespace {

constexpr int side = 1024;
// Widened before multiplying; the product is 1,048,576 and serves as the item count of a pass.
constexpr std::int64_t cellsPerScreen = std::int64_t {side} * side;

Cell printed(std::uint32_t codePoint)
{
    // Starting from the blank cell gives the fields not set here their default values.
    Cell cell = defaultBlankCell;
    cell.codePoint = codePoint;
    cell.pen.foreground = 2;
    return cell;
}

// Fills every row with full cells, as the writers leave them, damage included.
void writeScreen(CellGrid& grid, std::uint32_t seed)
{
    for (int row = 0; row < side; ++row) {
        Cell* cells = grid.rowPtrAt(grid.activeScreen, row);
        // The next seed moves each cell on by one of 94 characters, so two successive screens
        // differ everywhere: cell (0, 0) is 0x21 with seed 0 and 0x22 with seed 1.
        for (int column = 0; column < side; ++column)
            cells[column] = printed(0x21 + (seed + static_cast<std::uint32_t>(row + column)) % 94);
        // Writing through the raw pointer records nothing, so the row's damage and filled length
        // are reported here.
        grid.bumpRowRange(row, row);
        grid.noteFilled(row, side);
    }
    grid.changedSincePaint = 1;
}

void fillCompactRows(CellGrid& grid)
{
    for (int row = 0; row < side; ++row) {
        // A logical row can lie in any slot, so it is translated first; the same slot number then
        // indexes both the row's state and its storage.
        const int slot = grid.physicalRowSlot(grid.activeScreen, row);
        RowState& state = grid.rowStates[grid.activeScreen][slot];
        state.form = RowForm::compact;
        state.filled = side;
        // The compact form takes one byte per column, so side bytes cover the row, and filled must
        // give that same length.
        std::memset(grid.rowSlots[grid.activeScreen][slot], 'a' + row % 26, side);
    }
}

void BM_FullScreenCellWrites(benchmark::State& state)
{
    CellGrid grid;
    grid.init(side, side);
    std::uint32_t seed = 0;
    for (auto _ : state) {
        writeScreen(grid, seed++);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * cellsPerScreen);
}
BENCHMARK(BM_FullScreenCellWrites)->Unit(benchmark::kMillisecond);

void BM_FullScreenCellReads(benchmark::State& state)
{
    CellGrid grid;
    grid.init(side, side);
    writeScreen(grid, 1);
    for (auto _ : state) {
        std::uint64_t sum = 0;
        // These rows hold full cells, so the code point is read through the result's cell pointer;
        // the compact benchmark takes it from the result's value instead. The sum keeps the reads
        // from being optimised away.
        for (int row = 0; row < side; ++row)
            for (int column = 0; column < side; ++column)
                sum += grid.logicalCellReadAt(row, column).cell->codePoint;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * cellsPerScreen);
}
BENCHMARK(BM_FullScreenCellReads)->Unit(benchmark::kMillisecond);

void BM_FullScreenCompactCellReads(benchmark::State& state)
{
    CellGrid grid;
    grid.init(side, side);
    fillCompactRows(grid);
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (int row = 0; row < side; ++row)
            for (int column = 0; column < side; ++column)
                sum += grid.logicalCellReadAt(row, column).value.codePoint;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * cellsPerScreen);
}
BENCHMARK(BM_FullScreenCompactCellReads)->Unit(benchmark::kMillisecond);

void BM_FullScreenRowReads(benchmark::State& state)
{
    CellGrid grid;
    grid.init(side, side);
    writeScreen(grid, 1);
    std::vector<Cell> out(side);
    for (auto _ : state) {
        for (int row = 0; row < side; ++row)
            grid.readRow(row, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * cellsPerScreen);
}
BENCHMARK(BM_FullScreenRowReads)->Unit(benchmark::kMillisecond);

// Compact rows expanded into full cells by the first reader that needs them.
void BM_FullScreenCompactMaterialise(benchmark::State& state)
{
    CellGrid grid;
    grid.init(side, side);
    for (auto _ : state) {
        state.PauseTiming();
        // rowCells leaves the rows expanded, so they must be made compact again before each pass
        // or only the first would time the expansion.
        fillCompactRows(grid);
        state.ResumeTiming();
        for (int row = 0; row < side; ++row)
            benchmark::DoNotOptimize(grid.rowCells(row).data());
    }
    state.SetItemsProcessed(state.iterations() * cellsPerScreen);
}
BENCHMARK(BM_FullScreenCompactMaterialise)->Unit(benchmark::kMillisecond);

// A paint pass over a fully rewritten screen: every row compared with and copied to the shadow.
void BM_FullScreenPaintPass(benchmark::State& state)
{
    CellGrid grid;
    grid.init(side, side);
    std::uint32_t seed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new seed each time makes every row differ from what the last pass copied to the
        // shadow.
        writeScreen(grid, seed++);
        state.ResumeTiming();
        // The session lives for one pass, so its start and its end are both timed, and it is gone
        // before the next screen is written.
        PaintSession paint = grid.beginPaint();
        RowIndex row;
        // Each row is acknowledged before the next is asked for, and the loop ends when no dirty
        // row is left.
        while (paint.nextDirtyRow(row))
            paint.ackRow(row);
    }
    state.SetItemsProcessed(state.iterations() * cellsPerScreen);
}
BENCHMARK(BM_FullScreenPaintPass)->Unit(benchmark::kMillisecond);

} // namespace
