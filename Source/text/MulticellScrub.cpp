/*
 * Blanks what remains of wide and sized characters after an edit has cut through them. Along a
 * row, each chain's length is compared with the width its lead calls for; between rows, each band
 * is compared with the band directly above or below. The functions change one row, only read the
 * neighbour, and do all their blanking through one helper that also widens the caller's lo..hi.
 */
#include "text/MulticellScrub.h"

#include "text/Cell.h"
#include "text/TextStores.h"

#include <algorithm>

namespace Halcyrune::Screen {

namespace {

// The length includes the lead. Slot 0 means no size was named, and blockRow counts a character's
// bands from 0 at the top.
struct Chain {
    std::int32_t column;
    std::int32_t length;
    std::int32_t slot;
    std::int32_t blockRow;
};

bool isLead(const Cell& cell)
{
    return cell.pen.flags.contains(VT::Attribute::multicellLead);
}

bool isContinuation(const Cell& cell)
{
    return cell.pen.flags.contains(VT::Attribute::multicellContinuation);
}

// The first chain at or after start.
bool chainAt(const Cell* cells, int count, int start, Chain& chain)
{
    int column = std::max(start, 0);
    // Continuation cells without a lead are passed over here; only the orphan functions deal with
    // them.
    while (column < count && !isLead(cells[column]))
        ++column;
    if (column >= count)
        return false;
    int end = column + 1;
    while (end < count && isContinuation(cells[end]))
        ++end;
    chain = Chain {column, end - column, static_cast<std::int32_t>(PenFields::textSizeSlot.get(cells[column].pen.sizing)),
                   static_cast<std::int32_t>(PenFields::blockRow.get(cells[column].pen.face))};
    return true;
}

// Whether the other row has a chain starting exactly at chain's column with the same length and slot
// and the given block row.
bool matchingBand(const Cell* row, int count, const Chain& chain, int blockRow)
{
    // The lead test comes first because chainAt searches onward and could otherwise return a chain
    // further right. The other row must have at least count cells too.
    if (!row || !isLead(row[chain.column]))
        return false;
    Chain other;
    return chainAt(row, count, chain.column, other) && other.length == chain.length && other.slot == chain.slot
        && other.blockRow == blockRow;
}

void blankCells(Cell* cells, int first, int end, const Cell& blank, int& lo, int& hi)
{
    // An empty range must not widen lo..hi. Since hi is inclusive, blanking from 3 up to end 5
    // gives 3..4.
    if (end <= first)
        return;
    std::fill(cells + first, cells + end, blank);
    lo = std::min(lo, first);
    hi = std::max(hi, end - 1);
}

int expectedChainLength(const Cell& lead, const TextSizeTable* table, Unicode::Width::AmbiguousWidth ambiguous)
{
    // Most leads name no size: the table need not be asked.
    const std::uint32_t slot = PenFields::textSizeSlot.get(lead.pen.sizing);
    const TextSizeSpec* sizeSpec = table && slot != 0 ? table->specOf(slot) : nullptr;
    if (!sizeSpec)
        return 2;
    const int scale = std::max<int>(sizeSpec->scale, 1);
    if (sizeSpec->proportional)
        return scale * std::max<int>(sizeSpec->cells, 1);
    // Width 0 means the code point's own width: at scale 2 a narrow character expects 2 cells and
    // a wide one 4, while an explicit width of 2 at scale 3 expects 6.
    int width = sizeSpec->width;
    if (width == 0)
        width = Unicode::Width::forCodePoint(lead.codePoint, ambiguous) < 2 ? 1 : 2;
    return width * scale;
}

} // namespace

// Has to apply the same tests as scrubMulticellOrphans, or the two will disagree about which rows
// need repair.
bool hasMulticellOrphans(const Cell* cells, int count, const TextSizeTable* table,
                         Unicode::Width::AmbiguousWidth ambiguous)
{
    int column = 0;
    while (column < count) {
        if (!isLead(cells[column])) {
            if (isContinuation(cells[column]))
                return true;
            ++column;
            continue;
        }
        int end = column + 1;
        while (end < count && isContinuation(cells[end]))
            ++end;
        if (end - column != expectedChainLength(cells[column], table, ambiguous))
            return true;
        column = end;
    }
    return false;
}

void scrubMulticellOrphans(Cell* cells, int count, const Cell& blank, const TextSizeTable* table,
                           Unicode::Width::AmbiguousWidth ambiguous, int& lo, int& hi)
{
    int column = 0;
    while (column < count) {
        if (!isLead(cells[column])) {
            if (isContinuation(cells[column]))
                blankCells(cells, column, column + 1, blank, lo, hi);
            ++column;
            continue;
        }
        int end = column + 1;
        while (end < count && isContinuation(cells[end]))
            ++end;
        const int expected = expectedChainLength(cells[column], table, ambiguous);
        const int length = end - column;
        // With surplus cells the character itself is whole, so only the surplus goes: a chain of 4
        // where 2 are expected loses its last two cells. A chain that is too short goes entirely,
        // lead included.
        if (length > expected)
            blankCells(cells, column + expected, end, blank, lo, hi);
        else if (length < expected)
            blankCells(cells, column, end, blank, lo, hi);
        column = end;
    }
}

// Only the adjacent row is consulted, so several rows need to be handled from top to bottom: a
// band blanked in one row leaves the band under it unbacked in turn.
void scrubUnbackedBands(const Cell* above, Cell* cells, int count, const Cell& blank, int& lo, int& hi)
{
    Chain chain;
    for (int start = 0; chainAt(cells, count, start, chain); start = chain.column + chain.length) {
        if (chain.blockRow > 0 && !matchingBand(above, count, chain, chain.blockRow - 1))
            blankCells(cells, chain.column, chain.column + chain.length, blank, lo, hi);
    }
}

// Works upward, the reverse of scrubUnbackedBands: a band blanked here can leave the one above it
// without support, so several rows need to be handled from bottom to top.
void scrubShortenedBlocks(Cell* cells, const Cell* below, int count, const TextSizeTable* table, const Cell& blank,
                          int& lo, int& hi)
{
    Chain chain;
    for (int start = 0; chainAt(cells, count, start, chain); start = chain.column + chain.length) {
        const TextSizeSpec* sizeSpec = table ? table->specOf(static_cast<std::uint32_t>(chain.slot)) : nullptr;
        if (!sizeSpec)
            continue;
        const int scale = std::max<int>(sizeSpec->scale, 1);
        bool keep;
        // At scale 3, bands 0 and 1 need the next band below them, band 2 is the last and stands
        // without one, and band 3 or higher is blanked.
        if (chain.blockRow < scale - 1)
            keep = matchingBand(below, count, chain, chain.blockRow + 1);
        else
            keep = chain.blockRow == scale - 1;
        if (!keep)
            blankCells(cells, chain.column, chain.column + chain.length, blank, lo, hi);
    }
}

} // namespace Halcyrune::Screen
