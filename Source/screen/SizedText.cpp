#include "screen/SizedText.h"

#include "screen/Model.h"
#include "text/Cell.h"
#include "text/CellGrid.h"

#include <algorithm>
#include <memory>
#include <new>

namespace Halcyrune::Screen {

namespace {

constexpr std::int32_t specReclaimBackoff = 64;
constexpr std::int32_t runTextSweepBackoff = 63;
constexpr std::size_t appendedRunLimit = 4096;
constexpr std::size_t clusterLimit = 16;

enum class CellWalk : std::uint8_t {
    complete,
    stopped,    // the visitor had seen enough
    unreadable, // a history row could not be read: what it holds is unknown
};

// Visits the cells of every row of both screens, optionally the status row, then every history
// row. visit(cells, count) returns false to stop.
template <typename Visit>
CellWalk visitStoredCells(Model& terminal, bool withStatusRow, Visit&& visit)
{
    const CellGrid& grid = *terminal.grid;
    if (grid.hasStorage()) {
        for (int screen = 0; screen < 2; ++screen) {
            for (int row = 0; row < grid.rowCount; ++row) {
                // A compact row holds ASCII in the template's pen.
                const bool compact = grid.rowStateAt(screen, row).form == RowForm::compact;
                const Cell* cells = compact ? &grid.blankTemplate : grid.rowPtrAt(screen, row);
                if (!visit(cells, compact ? 1 : grid.columnCount))
                    return CellWalk::stopped;
            }
        }
    }
    if (withStatusRow && terminal.statusRowCells && !visit(terminal.statusRowCells, maximumGridColumns))
        return CellWalk::stopped;
    if (LineStore* history = terminal.lineStore.get()) {
        for (int p = 0; p < history->count; ++p) {
            const ScrollLine* line = history->at(p); // decodes a folded block when needed
            if (!line || line->length <= 0)
                continue;
            if (!line->cells)
                return CellWalk::unreadable;
            if (!visit(line->cells, line->length))
                return CellWalk::stopped;
        }
    }
    return CellWalk::complete;
}

} // namespace

std::uint16_t internRunText(Model& terminal, std::span<const std::uint32_t> text)
{
    RunTextStore& store = terminal.runText;
    if (terminal.runTextSweepBackoff > 0) {
        --terminal.runTextSweepBackoff;
        return store.intern(text);
    }
    if ((!store.freeIds.empty() || store.runs.size() < RunTextStore::maximumRuns)
        && store.totalCodePoints < store.sweepThreshold)
        if (const std::uint16_t id = store.intern(text))
            return id;
    sweepRunText(terminal);
    const std::uint16_t id = store.intern(text);
    if (id == 0)
        terminal.runTextSweepBackoff = runTextSweepBackoff;
    return id;
}

// The cluster text of a lead cell: pooled for three or more code points, else (or when the pool is
// full) the first two in the cell itself.
void storeClusterText(Model& terminal, Cell& cell, std::span<const std::uint32_t> cluster)
{
    const std::size_t n = cluster.size();
    cell.extraCodePoint = 0;
    cell.textRef = 0;
    if (n < 2)
        return;
    if (n >= 3)
        if (const std::uint16_t id = terminal.clusterPool.intern(cluster.first(std::min(n, clusterLimit)))) {
            setTextRefID(cell, id);
            return;
        }
    cell.extraCodePoint = cluster[1];
    cell.textRef = textRefExtraCodePoint;
}

std::uint16_t appendRunText(Model& terminal, std::uint16_t id, std::span<const std::uint32_t> extra)
{
    const std::span<const std::uint32_t> old = terminal.runText.codePointsOf(id);
    if (old.empty() || old.size() + extra.size() > appendedRunLimit)
        return 0;
    std::uint32_t joined[appendedRunLimit];
    std::copy(old.begin(), old.end(), joined);
    std::copy(extra.begin(), extra.end(), joined + old.size());
    return internRunText(terminal, std::span<const std::uint32_t>(joined, old.size() + extra.size()));
}

std::uint32_t internTextSizeSpec(Model& terminal, const TextSizeSpec& sizeSpec)
{
    if (const std::uint32_t slot = terminal.textSizes.intern(sizeSpec))
        return slot;
    if (terminal.textSizeReclaimBackoff > 0) {
        --terminal.textSizeReclaimBackoff;
        return 0;
    }
    const int before = terminal.textSizes.slotsInUse();
    reclaimTextSizeSpecs(terminal);
    if (terminal.textSizes.slotsInUse() < before)
        return terminal.textSizes.intern(sizeSpec);
    terminal.textSizeReclaimBackoff = specReclaimBackoff;
    return 0;
}

void reclaimTextSizeSpecs(Model& terminal)
{
    terminal.textSizeReclaimBackoff = 0;
    TextSizeTable& table = terminal.textSizes;
    if (!terminal.grid || table.slotsInUse() == 0)
        return;
    std::uint32_t inUse = 0;
    for (int slot = 1; slot <= TextSizeTable::slotCount; ++slot)
        if (table.inUse[slot - 1])
            inUse |= 1u << slot;
    std::uint32_t seen = 0;
    const CellWalk walk = visitStoredCells(terminal, true, [&](const Cell* cells, int count) {
        for (int i = 0; i < count; ++i)
            seen |= 1u << PenFields::textSizeSlot.get(cells[i].pen.sizing);
        return (seen & inUse) != inUse;
    });
    // A row that cannot be read may name any slot: free none rather than one still shown.
    if (walk == CellWalk::unreadable)
        return;
    for (int slot = 1; slot <= TextSizeTable::slotCount; ++slot)
        if ((inUse & ~seen) & (1u << slot))
            table.inUse[slot - 1] = 0;
}

void sweepRunText(Model& terminal)
{
    if (!terminal.grid)
        return;
    std::unique_ptr<std::uint64_t[]> keep(new (std::nothrow) std::uint64_t[RunTextStore::keepSetWords]());
    if (!keep)
        return;
    const CellWalk walk = visitStoredCells(terminal, false, [&](const Cell* cells, int count) {
        for (int i = 0; i < count; ++i) {
            const Cell& cell = cells[i];
            if (cell.textRef >= 2 && PenFields::textSizeSlot.get(cell.pen.sizing) != 0
                && !cell.pen.flags.contains(VT::Attribute::multicellContinuation)) {
                const unsigned id = textRefID(cell);
                keep[id / 64] |= std::uint64_t(1) << (id % 64);
            }
        }
        return true;
    });
    // A row that cannot be read may name any run: free none rather than one still shown.
    if (walk == CellWalk::unreadable)
        return;
    terminal.runText.retainOnly(std::span<const std::uint64_t>(keep.get(), RunTextStore::keepSetWords));
}

} // namespace Halcyrune::Screen
