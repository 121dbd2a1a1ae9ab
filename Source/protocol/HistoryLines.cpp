/*
 * Copies scrollback rows out of one terminal and into another. Reading takes a row's cells from
 * the line store, then rewrites their link and cluster references against tables held by the line
 * itself, so the result no longer depends on the source terminal. Appending clears both references
 * and hands the cells to the scrollback.
 */
#include "protocol/HistoryLines.h"

#include "protocol/PaneDictionaries.h"
#include "screen/LineStore.h"
#include "screen/Scrolling.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <vector>

namespace Halcyrune::Protocol::Sync {

namespace {

// Finds or adds an entry and gives its 1-based position, which leaves 0 to mean no reference. A
// row's first link gets 1, a second, different one gets 2, and a repeat of the first gets 1 again.
template<typename Entry>
std::uint16_t indexIn(std::vector<Entry>& table, Entry entry)
{
    auto found = std::ranges::find(table, entry);
    if (found == table.end())
        found = table.insert(table.end(), std::move(entry));
    return static_cast<std::uint16_t>(found - table.begin() + 1);
}

// Cell references into the terminal's tables become 1-based references into the line's own.
void carryReferences(const Terminal& terminal, DecodedLine& line)
{
    const ClusterPool& pool = terminal.clusterPool;
    for (Cell& cell : line.cells) {
        const std::optional<LinkDefinition> link = linkDefinition(terminal, cell.linkID);
        cell.linkID = link ? indexIn(line.links, HistoryLink {link->idParameter, link->uri}) : 0;
        const std::uint16_t cluster = textRefID(cell);
        // A reference past the pool's count, or one on a run text anchor, is not read as a cluster
        // and is cleared below.
        const bool pooled = cluster != 0 && cluster <= pool.count && !isRunTextAnchor(terminal.textSizes, cell);
        if (pooled) {
            const ClusterPoolEntry& entry = pool.entries[cluster - 1];
            setTextRefID(cell, indexIn(line.clusters, std::vector<std::uint32_t>(entry.codePoints,
                                                                               entry.codePoints + entry.length)));
        } else {
            setTextRefID(cell, 0);
        }
    }
}

} // namespace

std::optional<HistoryRow> historyRowAt(const Terminal& terminal, std::uint64_t index)
{
    const Screen::LineStore* store = terminal.lineStore.get();
    // Checked before the subtraction, which would wrap for an index below the oldest row. With
    // rows 100 to 149 held, index 120 gives position 20.
    if (!store || index < store->oldestIndex() || index >= store->endIndex)
        return std::nullopt;
    const int position = static_cast<int>(index - store->oldestIndex());
    const Screen::ScrollLine& slot = store->slotAt(position);
    std::vector<Cell> scratch(Screen::LineStore::maxRowCells);
    const Cell* cells = store->rowCellsForReading(position, scratch);
    HistoryRow row;
    row.wrapped = slot.wrapped != 0;
    if (cells)
        row.line.cells.assign(cells, cells + std::clamp(slot.length, 0, Screen::LineStore::maxRowCells));
    carryReferences(terminal, row.line);
    return row;
}

void appendHistoryLine(Terminal& terminal, const DecodedLine& line, bool wrapped)
{
    std::vector<Cell> cells(line.cells.begin(),
                            line.cells.begin() + std::min<std::size_t>(line.cells.size(), Screen::LineStore::maxRowCells));
    for (Cell& cell : cells) {
        cell.linkID = 0;
        setTextRefID(cell, 0);
    }
    // A line without cells still passes a valid pointer, with a count of 0.
    Screen::scrollbackAppend(&terminal, cells.empty() ? &defaultBlankCell : cells.data(), static_cast<int>(cells.size()),
                             LineAttribute::single, 0, wrapped, false);
    ++terminal.processedGeneration;
}

} // namespace Halcyrune::Protocol::Sync
