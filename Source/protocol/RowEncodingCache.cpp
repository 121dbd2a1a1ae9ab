/*
 * Keeps an encoded record and a hash for the rows of one screen, redoing a row when its cells or
 * attributes differ from those last encoded. refresh compares the grid's cells with the kept
 * copies and has encodeRowRecord write new bytes where they differ, which may extend the
 * dictionaries. hashesOf then lists the hashes, which describe the screen once refresh has
 * returned true.
 */
#include "protocol/RowEncodingCache.h"

#include "protocol/ContentHashes.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune::Protocol::Sync {

namespace {

bool sameCells(std::span<const Cell> a, std::span<const Cell> b)
{
    // Cells are compared as raw bytes, so a difference in any bit counts as a change and forces a
    // new record.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

} // namespace

bool RowEncodingCache::refresh(const Terminal& terminal, ScreenMode screen, PaneDictionaries& dictionaries)
{
    const CellGrid* grid = terminal.grid.get();
    if (!grid || !grid->hasStorage())
        return false;
    const int C = std::max(terminal.columns, 0);
    const int R = std::max(terminal.rows, 0);
    if (epoch != dictionaries.epoch || columns != C || rows.size() != static_cast<std::size_t>(R)) {
        rows.assign(static_cast<std::size_t>(R), Row {});
        epoch = dictionaries.epoch;
        columns = C;
    }
    scratch.resize(static_cast<std::size_t>(C));
    const int s = screenIndex(screen);
    // With 80 terminal columns, a 100-column grid gives 80 and the row is compared in place; a
    // 60-column grid gives 60 and scratch ends in 20 blanks.
    const int copied = std::min(C, grid->columnCount);
    for (int r = 0; r < R; ++r) {
        Row& row = rows[static_cast<std::size_t>(r)];
        const bool held = s <= 1 && r < grid->rowCount && grid->rowSlots[s] && grid->rowStates[s];
        RowAttributes attributes;
        if (held)
            attributes = rowAttributesOf(grid->rowStates[s][grid->physicalRowSlot(s, r)].meta);
        // A row of the grid's own width is compared where it lies; any other is made up in scratch:
        // blanks, then as many of the grid's cells as fit.
        std::span<const Cell> cells;
        if (held && copied == C) {
            cells = {grid->rowPtrAt(s, r), static_cast<std::size_t>(C)};
        } else {
            std::fill(scratch.begin(), scratch.end(), defaultBlankCell);
            if (held)
                std::copy_n(grid->rowPtrAt(s, r), copied, scratch.begin());
            cells = scratch;
        }
        if (row.valid && row.attributes == attributes && sameCells(row.cells, cells))
            continue;
        row.bytes.clear();
        ++encodedRows;
        if (!encodeRowRecord(terminal, cells, attributes, dictionaries, RunTextDefinitions::carried, row.bytes)) {
            // The old bytes are gone but cells still holds the old row, so without this a later
            // refresh could match it and keep an empty record.
            row.valid = 0;
            return false;
        }
        row.cells.assign(cells.begin(), cells.end());
        row.attributes = attributes;
        row.hash = rowHash(row.bytes);
        row.valid = 1;
    }
    return true;
}

std::vector<std::uint64_t> hashesOf(const RowEncodingCache& cache)
{
    std::vector<std::uint64_t> hashes;
    hashes.reserve(cache.rows.size());
    for (const RowEncodingCache::Row& row : cache.rows)
        hashes.push_back(row.hash);
    return hashes;
}

} // namespace Halcyrune::Protocol::Sync
