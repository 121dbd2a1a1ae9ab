#include "text/CellGrid.h"

#include "text/CellGridInternal.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune {

void CellGrid::writeTextRunSpan(int row, int column, RowView view, bool anyMulticell, bool anyShaping)
{
    if (!detail::gridRowInRange(*this, row) || view.empty() || column < 0
        || static_cast<long long>(column) + static_cast<long long>(view.size()) > columnCount) {
        setRowSpan(row, column, view);
        return;
    }
    const int count = static_cast<int>(view.size());
    const int end = column + count;
    const int s = activeScreen;
    const int slot = physicalRowSlot(s, row);
    materializeCompactRow(s, slot);
    Cell* cells = rowSlots[s][slot];
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(Cell);
    if (detail::isDeferredSlot(*this, s, slot) && column >= deferredStart[s] && end <= detail::deferredEndOf(*this, s)) {
        detail::settleDeferredAround(*this, s, cells, column, end);
        std::memmove(static_cast<void*>(cells + column), view.data(), bytes);
        // The row read blank before and still does if only blanks were copied.
        if (std::all_of(cells + column, cells + end, [this](const Cell& c) { return isTemplateEqual(c); }))
            return;
    } else {
        if (detail::isDeferredSlot(*this, s, slot))
            resolveDeferredBlankSlot(s);
        if (std::memcmp(cells + column, view.data(), bytes) == 0)
            return;
        std::memmove(static_cast<void*>(cells + column), view.data(), bytes);
    }
    markRowChanged(row);
    detail::CellNotes notes;
    notes.add(view[0]);
    notes.shaping = anyShaping;
    notes.multicell = anyMulticell;
    RowState& state = rowStates[s][slot];
    detail::applyNotes(*this, state.meta, notes, column == 0 && end == columnCount);
    detail::raiseFilled(state, end);
}

} // namespace Halcyrune
