#pragma once

// Helpers shared by the grid's writers and scrolls; not for use outside the grid.

#include "text/CellGrid.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace Halcyrune::detail {

inline bool gridRowInRange(const CellGrid& grid, int row)
{
    return row >= 0 && row < grid.rowCount && grid.hasStorage();
}

inline int deferredEndOf(const CellGrid& grid, int screen)
{
    return std::min(grid.deferredEnd[screen], grid.columnCapacity);
}

inline bool isDeferredSlot(const CellGrid& grid, int screen, int slot)
{
    return grid.deferredSlot[screen] == slot;
}

// The deferred range starts at column 0. Columns beyond it hold the template (the row's old filled
// width bounds the range), so the whole row reads blank: a run may turn the slot into a compact row,
// however far the old row reached.
inline bool isBlankDeferredRow(const CellGrid& grid, int screen, int slot)
{
    return grid.deferredSlot[screen] == slot && grid.deferredStart[screen] == 0;
}

// Forgets the deferred slot without writing its range: the caller has written or blanked it.
inline void dropDeferredSlot(const CellGrid& grid, int screen)
{
    grid.deferredSlot[screen] = -1;
    grid.deferredStart[screen] = 0;
    grid.deferredEnd[screen] = 0;
}

// Blanks the parts of the screen's deferred range outside first..end-1 and drops the slot, so that
// a write covering first..end-1 leaves the row exactly as the deferred range read.
inline void settleDeferredAround(const CellGrid& grid, int screen, Cell* cells, int first, int end)
{
    const int start = grid.deferredStart[screen];
    const int stop = deferredEndOf(grid, screen);
    fillCells(cells + start, std::min(first, stop) - start, grid.blankTemplate);
    const int after = std::max(start, end);
    fillCells(cells + after, stop - after, grid.blankTemplate);
    dropDeferredSlot(grid, screen);
}

// CellGrid::markRowChanged and noteWrittenCell, inline for the short runs of a redraw.
inline void recordRowChange(CellGrid& grid, int row)
{
    grid.changedSincePaint = 1;
    grid.rowDirty[row] = 1;
    ++grid.writeCount;
    if (grid.shapedEntries)
        ++grid.rowGenerations[row];
}

inline void recordWrittenCell(CellGrid& grid, const Cell& cell)
{
    if (cell.pen.flags.contains(VT::Attribute::blink)) {
        grid.hasBlink = 1;
        grid.blinkPaintMark = grid.paintCount;
    }
    if (PenFields::textSizeSlot.get(cell.pen.sizing) != 0)
        grid.hasSizedText = 1;
}

// What the cells written into a row hold, for the row's flags and the grid-wide flags.
struct CellNotes {
    bool shaping = false;
    bool multicell = false;
    bool blink = false;
    bool sized = false;

    void add(const Cell& cell)
    {
        shaping |= isShapingCodePoint(cell.codePoint);
        multicell |= isMulticellCell(cell);
        blink |= cell.pen.flags.contains(VT::Attribute::blink);
        sized |= PenFields::textSizeSlot.get(cell.pen.sizing) != 0;
    }

    void addAll(const Cell* cells, int count)
    {
        for (int i = 0; i < count; ++i)
            add(cells[i]);
    }
};

// The notes cells copied from a row of `from` flags into a row of `to` flags call for. Only what the
// source row or the grid says may be there and what is not recorded already is looked for (a sized
// cell would only raise the grid's flag, which is what says one may be there), and the scan stops
// once everything looked for is found. A blinking cell is always looked for: it moves the blink mark.
inline CellNotes notesOfCopiedCells(const CellGrid& grid, const RowMeta& from, const RowMeta& to, const Cell* cells,
                                    int count)
{
    const bool shaping = (from.flags & RowFlag::needsShaping) != 0 && (to.flags & RowFlag::needsShaping) == 0;
    const bool multicell = (from.flags & RowFlag::hasMulticell) != 0 && (to.flags & RowFlag::hasMulticell) == 0;
    const bool blink = grid.hasBlink != 0;
    CellNotes notes;
    if (!shaping && !multicell && !blink)
        return notes;
    for (int i = 0; i < count; ++i) {
        const Cell& cell = cells[i];
        notes.shaping |= shaping && isShapingCodePoint(cell.codePoint);
        notes.multicell |= multicell && isMulticellCell(cell);
        notes.blink |= blink && cell.pen.flags.contains(VT::Attribute::blink);
        if (notes.shaping == shaping && notes.multicell == multicell && notes.blink == blink)
            break;
    }
    return notes;
}

// Sets the flags the notes call for; a write over the whole row decides needsShaping anew.
inline void applyNotes(CellGrid& grid, RowMeta& meta, const CellNotes& notes, bool wholeRow)
{
    if (wholeRow)
        meta.flags = static_cast<std::uint8_t>((meta.flags & ~RowFlag::needsShaping) | (notes.shaping ? RowFlag::needsShaping : 0));
    else if (notes.shaping)
        meta.flags |= RowFlag::needsShaping;
    if (notes.multicell)
        meta.flags |= RowFlag::hasMulticell;
    if (notes.blink) {
        grid.hasBlink = 1;
        grid.blinkPaintMark = grid.paintCount;
    }
    if (notes.sized)
        grid.hasSizedText = 1;
}

inline void raiseFilled(RowState& state, int width)
{
    state.filled = std::max(state.filled, width);
}

// Eight bytes a step (a byte loop was ~3 instructions a byte on every printed line); the last
// step overlaps the one before it rather than finishing byte by byte.
inline bool isASCIIText(std::string_view bytes)
{
    const std::size_t size = bytes.size();
    const char* data = bytes.data();
    if (size < 8) {
        unsigned char high = 0;
        for (const char byte : bytes)
            high |= static_cast<unsigned char>(byte);
        return high < 0x80;
    }
    std::uint64_t high = 0;
    std::uint64_t word = 0;
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
        std::memcpy(&word, data + at, 8);
        high |= word;
    }
    std::memcpy(&word, data + size - 8, 8);
    high |= word;
    return (high & 0x8080808080808080ull) == 0;
}

} // namespace Halcyrune::detail
