#include "text/CellGrid.h"

#include "text/CellGridInternal.h"

#include <cstdint>
#include <cstring>

namespace Halcyrune {

namespace {

bool overlapsRow(const Cell* cells, int columnCapacity, const void* pointer, std::size_t length)
{
    const auto begin = reinterpret_cast<std::uintptr_t>(cells);
    const auto first = reinterpret_cast<std::uintptr_t>(pointer);
    return first < begin + static_cast<std::size_t>(columnCapacity) * sizeof(Cell) && first + length > begin;
}

// Cell i of the run: the run's template with byte i as its code point.
bool holdsRunCell(const Cell& stored, const Cell& runCell, unsigned char byte)
{
    return stored.codePoint == byte && sameBesidesCodePoint(stored, runCell);
}

// Stores the run over full cells; an unchanged rewrite is told apart by its first cell, as the
// general run writer does, so that both count the same changes.
bool storeShortRun(Cell* cells, const Cell& templateCell, std::string_view bytes)
{
    // A local copy stays in registers: the stores below could alias the caller's cell as far as the
    // compiler knows.
    const Cell runCell = templateCell;
    const auto count = static_cast<int>(bytes.size());
    const auto* text = reinterpret_cast<const unsigned char*>(bytes.data());
    if (!holdsRunCell(cells[0], runCell, text[0])) {
        for (int i = 0; i < count; ++i) {
            cells[i] = runCell;
            cells[i].codePoint = text[i];
        }
        return true;
    }
    bool changed = false;
    for (int i = 1; i < count; ++i) {
        if (!holdsRunCell(cells[i], runCell, text[i])) {
            cells[i] = runCell;
            cells[i].codePoint = text[i];
            changed = true;
        }
    }
    return changed;
}

// Compact rows keep a byte a column; columns at or beyond filled hold none and read as 0.
void extendCompactRow(RowState& state, std::uint8_t* stored, int column, std::string_view bytes)
{
    if (state.filled < column)
        std::memset(stored + state.filled, 0, static_cast<std::size_t>(column - state.filled));
    std::memcpy(stored + column, bytes.data(), bytes.size());
    state.filled = column + static_cast<int>(bytes.size());
}

} // namespace

ShortRunWrite CellGrid::writeShortASCIIRun(int row, int column, const Cell& runCell, std::string_view bytes)
{
    const auto count = static_cast<int>(bytes.size());
    if (count < 1 || !detail::gridRowInRange(*this, row) || column < 0 || column > columnCount - count)
        return ShortRunWrite::declined;
    const int s = activeScreen;
    const int slot = physicalRowSlot(s, row);
    RowState& state = rowStates[s][slot];
    // Rows of double width keep their own column limits; a scrolled-in blank settles its range
    // through the general writer.
    if (state.meta.lineAttribute != LineAttribute::single || detail::isDeferredSlot(*this, s, slot))
        return ShortRunWrite::declined;
    Cell* cells = rowSlots[s][slot];
    if (overlapsRow(cells, columnCapacity, bytes.data(), bytes.size())
        || overlapsRow(cells, columnCapacity, &runCell, sizeof(Cell)))
        return ShortRunWrite::declined;
    const int last = column + count - 1;
    if (state.form == RowForm::compact) { // compact rows hold no wide characters
        // A run past the row's end changes the row unless its bytes are NUL (which read as blank
        // there): a blank row brought in by a scroll takes a printed line with one copy.
        if (state.filled <= column && bytes.front() != 0 && sameBesidesCodePoint(runCell, blankTemplate)
            && detail::isASCIIText(bytes)) {
            extendCompactRow(state, reinterpret_cast<std::uint8_t*>(cells), column, bytes);
            markRowChanged(row);
            return ShortRunWrite::written;
        }
        return writeCompactASCIIRun(slot, row, column, last, runCell, bytes) ? ShortRunWrite::written
                                                                            : ShortRunWrite::declined;
    }
    // A continuation under the first column or a wide cell under the last one leaves parts of a
    // wide character outside the run, which the caller repairs first.
    if ((column > 0 && cells[column].pen.flags.contains(VT::Attribute::multicellContinuation))
        || isMulticellCell(cells[last]))
        return ShortRunWrite::declined;
    if (!storeShortRun(cells + column, runCell, bytes))
        return ShortRunWrite::written;
    detail::recordRowChange(*this, row);
    detail::recordWrittenCell(*this, runCell);
    detail::raiseFilled(state, last + 1);
    return ShortRunWrite::written;
}

} // namespace Halcyrune
