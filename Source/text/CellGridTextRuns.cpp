/*
 * Stores a run of cells whose multicell and shaping marks the caller already knows, which spares a
 * scan of the cells; runs that would need clipping go to setRowSpan.
 */
#include "text/CellGrid.h"

#include "text/CellGridInternal.h"

namespace Halcyrune {

void CellGrid::writeTextRunSpan(int row, int column, RowView view, bool anyMulticell, bool anyShaping)
{
    if (!detail::gridRowInRange(*this, row) || view.empty() || column < 0
        || static_cast<long long>(column) + static_cast<long long>(view.size()) > columnCount) {
        setRowSpan(row, column, view);
        return;
    }
    Cell* const cells = storeRowSpan(row, column, view);
    if (!cells)
        return;
    const int end = column + static_cast<int>(view.size());
    detail::CellNotes notes;
    // The first cell stands for the run's other attributes, so all cells must share them.
    notes.add(view[0]);
    notes.shaping = anyShaping;
    notes.multicell = anyMulticell;
    RowState& state = rowStates[activeScreen][physicalRowSlot(activeScreen, row)];
    detail::applyNotes(*this, state.meta, notes, column == 0 && end == columnCount);
    detail::raiseFilled(state, end);
}

} // namespace Halcyrune
