/*
 * Writes runs of text that share one pen into a row, picking the cheapest form the row allows.
 * writeRun clips the run and tries to store it as bytes in a compact row; failing that it expands
 * the row to cells, treats a deferred blank range specially, or compares and stores cell by cell.
 * A run that changes nothing leaves the row unmarked, except over a deferred range, where the old
 * cells can't be compared. Input that lies inside the row being written is copied or refused
 * first. Wide characters take their own path, as pairs of lead and continuation cells.
 */
#include "text/CellGrid.h"

#include "text/CellGridInternal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Halcyrune {

namespace {

// Tells whether the two half-open ranges share a byte: 190 with length 20 overlaps 100..199, while
// 200 does not. The addresses are compared as integers since the pointers may belong to unrelated
// objects.
bool insideMemory(const void* memory, std::size_t size, const void* pointer, std::size_t length)
{
    const auto begin = reinterpret_cast<std::uintptr_t>(memory);
    const auto first = reinterpret_cast<std::uintptr_t>(pointer);
    return first < begin + size && first + length > begin;
}

bool insideRow(const CellGrid& grid, int screen, int slot, const void* pointer, std::size_t length)
{
    return insideMemory(grid.rowSlots[screen][slot], static_cast<std::size_t>(grid.columnCapacity) * sizeof(Cell), pointer,
                        length);
}

std::uint32_t translated(unsigned char byte, const std::uint16_t* table)
{
    // Bytes outside the table's range are stored as they are rather than read past it.
    if (byte < 0x20 || byte >= 0x20 + runTranslationEntries)
        return byte;
    // The table starts at byte 0x20, so 0x41 reads entry 33.
    return table[byte - 0x20];
}

// Stores the run's cells from cells[0]. Comparing first keeps an unchanged rewrite from counting as
// a change; once the first cell differs the rest is written blindly. Returns whether anything changed.
// Each cell is stored whole and then given its code point: patching a copy and storing that would
// read back a half-written record on every cell.
template <bool Translated>
bool storeRun(Cell* cells, const Cell& runCell, std::string_view bytes, const std::uint16_t* table, bool compare,
              bool& shaping)
{
    const auto count = static_cast<int>(bytes.size());
    auto codePoint = [&](int i) -> std::uint32_t {
        const auto byte = static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
        if constexpr (Translated)
            return translated(byte, table);
        else
            return byte;
    };
    auto store = [&](int i) {
        cells[i] = runCell;
        cells[i].codePoint = codePoint(i);
    };
    auto matches = [&](int i) { return cells[i].codePoint == codePoint(i) && sameBesidesCodePoint(cells[i], runCell); };
    bool changed = false;
    // If the first cell matches, only the cells that differ are stored, and the result is false
    // when none did.
    if (compare && matches(0)) {
        for (int i = 1; i < count; ++i) {
            if (!matches(i)) {
                store(i);
                changed = true;
            }
        }
    } else {
        for (int i = 0; i < count; ++i)
            store(i);
        changed = true;
    }
    // Looks at the whole run, not just the cells stored. An untranslated run leaves shaping as it
    // was.
    if constexpr (Translated) {
        if (changed)
            for (int j = 0; j < count; ++j)
                shaping |= isShapingCodePoint(codePoint(j));
    }
    return changed;
}

bool storeAnyRun(Cell* cells, const Cell& runCell, std::string_view bytes, const std::uint16_t* table, bool compare,
                 bool& shaping)
{
    return table ? storeRun<true>(cells, runCell, bytes, table, compare, shaping)
                 : storeRun<false>(cells, runCell, bytes, table, compare, shaping);
}

// Cuts off the part left of the grid: column -3 with "abcdef" becomes column 0 with "def". If
// nothing remains the result is empty, which writeRun ignores.
std::string_view droppingNegativeColumns(int& column, std::string_view bytes)
{
    if (column >= 0)
        return bytes;
    // Widened before the sign change, because negating the smallest int would overflow.
    const auto dropped = static_cast<std::size_t>(-static_cast<long long>(column));
    column = 0;
    return dropped >= bytes.size() ? std::string_view() : bytes.substr(dropped);
}

} // namespace

void CellGrid::writeASCIIRun(int row, int column, const Cell& runCell, std::string_view bytes)
{
    bytes = droppingNegativeColumns(column, bytes);
    writeRun(row, column, runCell, bytes, nullptr);
}

void CellGrid::writeTranslatedRun(int row, int column, const Cell& runCell, std::string_view bytes,
                                  const std::uint16_t* table)
{
    bytes = droppingNegativeColumns(column, bytes);
    writeRun(row, column, runCell, bytes, table);
}

void CellGrid::writeRun(int row, int column, const Cell& runCell, std::string_view bytes, const std::uint16_t* table)
{
    if (bytes.empty() || !detail::gridRowInRange(*this, row) || column < 0 || column >= columnCount)
        return;
    // Text past the right edge is cut, not wrapped: at 80 columns, ten bytes from column 75 become
    // five and end is 80.
    bytes = bytes.substr(0, std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(columnCount - column)));
    const int end = column + static_cast<int>(bytes.size());
    const int s = activeScreen;
    const int slot = physicalRowSlot(s, row);
    // Text read out of this very row would be overwritten while it is being stored.
    if (insideRow(*this, s, slot, bytes.data(), bytes.size())) {
        writeRunFromCompactBytes(row, column, runCell, bytes, table);
        return;
    }
    // A copy, because runCell may refer to a cell of the very row that is converted or overwritten
    // below.
    const Cell value = runCell;
    // Only a compact row, or a scrolled-in one that may become one, can take the run as bytes: the
    // rows of a coloured full-screen redraw skip the call.
    const bool compact = rowStates[s][slot].form == RowForm::compact;
    // A false result means nothing was touched, so the cell paths below can still start from the
    // same row.
    if (!table && (compact || detail::isBlankDeferredRow(*this, s, slot))
        && writeCompactASCIIRun(slot, row, column, end - 1, value, bytes))
        return;
    if (compact)
        materializeCompactRow(s, slot);
    if (detail::isDeferredSlot(*this, s, slot)) {
        // Here the run replaces blanks, so only the rest of the range needs blanking. A run that
        // crosses the start, such as columns 5..14 on a range from 10, has the whole range blanked
        // first and is then compared as usual.
        if (deferredStart[s] == 0 || (column >= deferredStart[s] && end <= detail::deferredEndOf(*this, s))) {
            writeRunToDeferredBlank(slot, row, column, end - 1, value, bytes, table);
            return;
        }
        resolveDeferredBlankSlot(s);
    }
    bool shaping = false;
    // An unchanged run ends here, before the row is marked dirty or its generation moves.
    if (!storeAnyRun(rowSlots[s][slot] + column, value, bytes, table, true, shaping))
        return;
    markRowChanged(row);
    noteWrittenCell(value);
    RowState& state = rowStates[s][slot];
    if (shaping)
        state.meta.flags |= RowFlag::needsShaping;
    detail::raiseFilled(state, end);
}

// The second writeRun gets text from the stack, which can't lie in the row, so it does not come
// back here.
void CellGrid::writeRunFromCompactBytes(int row, int column, const Cell& runCell, std::string_view bytes,
                                        const std::uint16_t* table)
{
    char local[maximumGridColumns];
    const std::size_t count = std::min<std::size_t>(bytes.size(), sizeof local);
    std::memcpy(local, bytes.data(), count);
    const Cell value = runCell;
    writeRun(row, column, value, std::string_view(local, count), table);
}

void CellGrid::writeRunToDeferredBlank(int slot, int row, int first, int last, const Cell& runCell,
                                       std::string_view bytes, const std::uint16_t* table)
{
    if (!detail::gridRowInRange(*this, row) || first < 0 || first > last || last >= columnCount
        || bytes.size() < static_cast<std::size_t>(last - first + 1))
        return;
    bytes = bytes.substr(0, static_cast<std::size_t>(last - first + 1));
    const int s = activeScreen;
    // If the slot is no longer the deferred one, the general path takes over. That can't loop,
    // since writeRun comes here only for a slot that is deferred.
    if (slot != physicalRowSlot(s, row) || !detail::isDeferredSlot(*this, s, slot)) {
        writeRun(row, first, runCell, bytes, table);
        return;
    }
    const Cell value = runCell;
    materializeCompactRow(s, slot);
    Cell* cells = rowSlots[s][slot];
    // For a range of 0..79 and a run over 10..14 this blanks 0..9 and 15..79, so each cell is
    // written once.
    detail::settleDeferredAround(*this, s, cells, first, last + 1);
    bool shaping = false;
    // Stored without comparing: the cells under the range are stale, and a chance match would
    // leave the row unmarked though it read blank before.
    storeAnyRun(cells + first, value, bytes, table, false, shaping);
    markRowChanged(row);
    noteWrittenCell(value);
    RowState& state = rowStates[s][slot];
    if (shaping)
        state.meta.flags |= RowFlag::needsShaping;
    detail::raiseFilled(state, std::min(last + 1, columnCount));
}

// Returns true if the run is dealt with, also when the row already held it. Every false comes
// before the first write, so the caller can fall back to cells.
bool CellGrid::writeCompactASCIIRun(int slot, int row, int first, int last, const Cell& runCell,
                                    std::string_view bytes, bool knownDifferent)
{
    if (!detail::gridRowInRange(*this, row) || first < 0 || first > last || last >= columnCount
        || bytes.size() < static_cast<std::size_t>(last - first + 1))
        return false;
    const int s = activeScreen;
    if (slot != physicalRowSlot(s, row))
        return false;
    const int count = last - first + 1;
    bytes = bytes.substr(0, static_cast<std::size_t>(count));
    RowState& state = rowStates[s][slot];
    const bool compact = state.form == RowForm::compact;
    if (!compact && !detail::isBlankDeferredRow(*this, s, slot))
        return false;
    // A compact row has room for one byte per column and no pen, so the run must look like
    // blankTemplate apart from its code points and be pure ASCII. A cell or text lying in the row
    // would be overwritten while in use.
    if (!sameBesidesCodePoint(runCell, blankTemplate) || insideRow(*this, s, slot, &runCell, sizeof(Cell))
        || insideRow(*this, s, slot, bytes.data(), bytes.size()) || !detail::isASCIIText(bytes))
        return false;

    Cell* cells = rowSlots[s][slot];
    auto* stored = reinterpret_cast<std::uint8_t*>(cells);
    if (!compact) {
        // The blank row a scroll left behind becomes an empty compact row.
        fillCells(cells + columnCount, detail::deferredEndOf(*this, s) - columnCount, blankTemplate);
        // The visible columns need no blanking, because filled 0 already makes them read blank.
        detail::dropDeferredSlot(*this, s);
        state.form = RowForm::compact;
        state.filled = 0;
    } else if (!knownDifferent) {
        // Columns at or beyond filled hold no byte and read as 0.
        const int held = std::clamp(state.filled - first, 0, count);
        if ((held == 0 || std::memcmp(stored + first, bytes.data(), static_cast<std::size_t>(held)) == 0)
            && std::all_of(bytes.begin() + held, bytes.end(), [](char byte) { return byte == 0; }))
            return true;
    }
    // Raising filled brings the gap into view, so it must not keep old bytes: filled 3 and first 6
    // zero columns 3..5.
    if (state.filled < first)
        std::memset(stored + state.filled, 0, static_cast<std::size_t>(first - state.filled));
    std::memcpy(stored + first, bytes.data(), bytes.size());
    detail::raiseFilled(state, last + 1);
    markRowChanged(row);
    return true;
}

// Writes each code point over two columns. A run that does not fit is refused whole, not clipped:
// at column 77 of 80 there is room for one pair.
void CellGrid::writeWideCodePointRun(int row, int column, const Cell& runCell, std::span<const std::uint32_t> codePoints)
{
    if (!detail::gridRowInRange(*this, row) || column < 0 || column >= columnCount || codePoints.empty()
        || codePoints.size() > static_cast<std::size_t>((columnCount - column) / 2))
        return;
    const int pairs = static_cast<int>(codePoints.size());
    const int end = column + 2 * pairs;
    Cell lead = runCell;
    lead.pen.flags.remove(VT::Attribute::emojiPresentation);
    lead.pen.flags.remove(VT::Attribute::multicellContinuation);
    lead.pen.flags.insert(VT::Attribute::multicellLead);
    // The second column keeps the pen but carries no text of its own, so only the lead holds the
    // character.
    Cell continuation = lead;
    continuation.codePoint = 0;
    continuation.extraCodePoint = 0;
    continuation.textRef = 0;
    continuation.pen.flags.remove(VT::Attribute::multicellLead);
    continuation.pen.flags.insert(VT::Attribute::multicellContinuation);

    const int s = activeScreen;
    const int slot = physicalRowSlot(s, row);
    materializeCompactRow(s, slot);
    Cell* cells = rowSlots[s][slot];
    bool compare = true;
    if (detail::isDeferredSlot(*this, s, slot)) {
        if (column >= deferredStart[s] && end <= detail::deferredEndOf(*this, s)) {
            detail::settleDeferredAround(*this, s, cells, column, end);
            // What lies under a deferred range is stale, so there is nothing meaningful to compare
            // with.
            compare = false;
        } else {
            resolveDeferredBlankSlot(s);
        }
    }
    // One differing pair causes the whole run to be stored again; only a full match skips the
    // write.
    if (compare) {
        bool same = true;
        for (int i = 0; i < pairs && same; ++i) {
            const Cell& stored = cells[column + 2 * i];
            same = stored.codePoint == codePoints[static_cast<std::size_t>(i)] && sameBesidesCodePoint(stored, lead)
                && cells[column + 2 * i + 1] == continuation;
        }
        if (same)
            return;
    }
    bool shaping = false;
    for (int i = 0; i < pairs; ++i) {
        const std::uint32_t codePoint = codePoints[static_cast<std::size_t>(i)];
        shaping |= isShapingCodePoint(codePoint);
        cells[column + 2 * i] = lead;
        cells[column + 2 * i].codePoint = codePoint;
        cells[column + 2 * i + 1] = continuation;
    }
    markRowChanged(row);
    detail::CellNotes notes;
    // The lead supplies blink and text size. Its code point is still that of runCell, so the
    // shaping note is replaced by the one gathered over the run.
    notes.add(lead);
    notes.shaping = shaping;
    notes.multicell = true;
    RowState& state = rowStates[s][slot];
    // Only a run covering columns 0 to columnCount may clear needsShaping; a shorter one can't
    // speak for the other cells.
    detail::applyNotes(*this, state.meta, notes, column == 0 && end == columnCount);
    detail::raiseFilled(state, end);
}

} // namespace Halcyrune
