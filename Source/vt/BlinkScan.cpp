/*
 * Scans the visible rows for a blinking cell and caches the yes or no in the grid, stamped with
 * the grid's write count so that a later write makes it stale.
 */
#include "vt/BlinkScan.h"

#include "screen/RowViews.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::Rendering {

bool anyCellBlinks(const Terminal& terminal)
{
    const CellGrid* grid = terminal.grid.get();
    if (grid && grid->blinkScanResult != BlinkScanState::unknown && grid->blinkScanWriteCount == grid->writeCount)
        return grid->blinkScanResult == BlinkScanState::some;
    const int history = Screen::historyRowCount(terminal);
    bool found = false;
    for (int row = 0; row < terminal.rows && !found; ++row) {
        int length = 0;
        const Cell* cells = Screen::absoluteRowCells(&terminal, history + row, &length);
        // A row without cells counts as not blinking, and a negative length is taken as zero so
        // the range stays valid.
        found = cells && std::any_of(cells, cells + std::max(length, 0), cellBlinks);
    }
    if (grid) {
        grid->blinkScanResult = found ? BlinkScanState::some : BlinkScanState::none;
        grid->blinkScanWriteCount = grid->writeCount;
    }
    return found;
}

} // namespace Halcyrune::Rendering
