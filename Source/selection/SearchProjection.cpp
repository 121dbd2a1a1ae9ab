#include "selection/SearchProjection.h"

#include <algorithm>

#include "screen/RowViews.h"
#include "vt/Terminal.h"

namespace Halcyrune::Screen::ScrollSearch {

namespace {

// A cell that shows part of a character whose text another cell holds: covered along with it.
bool carriesNoText(const Cell& cell)
{
    return isMulticellContinuation(cell)
        || (PenFields::textSizeSlot.get(cell.pen.sizing) != 0 && PenFields::blockRow.get(cell.pen.face) != 0);
}

// Appends the segments of one hit; false when the table ran out and nothing of the hit was kept.
bool projectHit(const Terminal& terminal, const Search::Hit& hit, int history, int endRow, ResultProjection& projection)
{
    const LocationResult at = resolvePosition(terminal, hit.position, RevisionCheck::exact);
    if (!at)
        return true;
    int row = at->row;
    if (hit.position.buffer == Buffer::alternate)
        row += history;
    if (row < 0 || row >= endRow)
        return true;
    std::int64_t remaining = std::int64_t(hit.end) - std::int64_t(hit.position.offset);
    if (remaining <= 0)
        remaining = 1;
    const int firstSegment = projection.segmentCount;
    int column = at->column;
    for (;;) {
        const ResolvedRow cells = resolveAbsoluteRow(&terminal, row);
        const int width = row < history ? cells.length : terminal.columns;
        int end = column;
        while (end < width && remaining > 0) {
            const Cell& cell = cells.cells && end < cells.length ? cells.cells[end] : defaultBlankCell;
            ++end;
            if (!isUnwrittenCell(cell))
                --remaining;
        }
        if (remaining == 0)
            while (end < width && end < cells.length && cells.cells && carriesNoText(cells.cells[end]))
                ++end;
        if (end > column) {
            if (projection.segmentCount == ResultProjection::segmentLimit) {
                projection.segmentCount = firstSegment;
                return false;
            }
            projection.segments[std::size_t(projection.segmentCount++)]
                = {row, column, end - column, projection.projectedHits};
        }
        if (remaining > 0 && absoluteRowWrapped(&terminal, row) && row + 1 < endRow) {
            ++row;
            column = 0;
            continue;
        }
        return true;
    }
}

void project(const Terminal& terminal, ResultProjection& projection)
{
    projection.segmentCount = 0;
    projection.projectedHits = 0;
    projection.activeHit = -1;
    LogicalProjection& slice = projection.slice;
    const int history = historyRowCount(terminal);
    const int endRow = history + terminal.rows;
    int activeNumber = -1;
    for (int i = slice.count - 1; i >= 0 && projection.projectedHits < LogicalProjection::hitLimit; --i) {
        const int firstSegment = projection.segmentCount;
        if (!projectHit(terminal, slice.hits[std::size_t(i)], history, endRow, projection)
            || projection.segmentCount == firstSegment)
            continue;
        projection.firstSegment[std::size_t(projection.projectedHits)] = firstSegment;
        if (i == slice.active)
            activeNumber = projection.projectedHits;
        ++projection.projectedHits;
    }
    if (activeNumber >= 0)
        projection.activeHit = projection.projectedHits - 1 - activeNumber;
    projection.valid = 1;
    slice.layoutRevision = terminal.bufferRowEpoch;
    slice.outputSerial = terminal.processedGeneration;
    slice.scrollbackLines = history;
    slice.screenIndex = terminal.activeScreenIndex;
}

bool stale(const Terminal& terminal, const LogicalProjection& slice)
{
    return slice.layoutRevision != terminal.bufferRowEpoch || slice.outputSerial != terminal.processedGeneration
        || slice.scrollbackLines != historyRowCount(terminal) || slice.screenIndex != terminal.activeScreenIndex;
}

const ResultProjection* validState(const Terminal& terminal)
{
    const ResultProjection* projection = stateOf(&terminal);
    return projection && projection->valid ? projection : nullptr;
}

} // namespace

void publishLogicalHits(Terminal& terminal, std::span<const Search::Hit> hits, int active, std::uint32_t epoch)
{
    if (hits.empty()) {
        terminal.searchProjection.reset();
        return;
    }
    if (!terminal.searchProjection)
        terminal.searchProjection = std::make_unique<ResultProjection>();
    ResultProjection& projection = *terminal.searchProjection;
    const auto n = static_cast<std::int64_t>(hits.size());
    const std::int64_t limit = LogicalProjection::hitLimit;
    std::int64_t start = 0;
    if (active >= 0 && n > limit)
        start = std::min(n - limit, std::max<std::int64_t>(0, active - limit / 2));
    const std::int64_t count = std::min(n - start, limit);
    LogicalProjection& slice = projection.slice;
    std::copy_n(hits.begin() + start, count, slice.hits.begin());
    slice.count = std::int32_t(count);
    slice.active = active >= 0 && active - start < count ? std::int32_t(active - start) : -1;
    projection.activeMatchEpoch = epoch;
    project(terminal, projection);
}

const ResultProjection* stateOf(const Terminal* terminal)
{
    if (!terminal || !terminal->searchProjection)
        return nullptr;
    ResultProjection& projection = *terminal->searchProjection;
    if (stale(*terminal, projection.slice))
        project(*terminal, projection);
    return &projection;
}

int segmentCount(const Terminal& terminal)
{
    const ResultProjection* projection = validState(terminal);
    return projection ? projection->segmentCount : 0;
}

const Segment* segmentAt(const Terminal& terminal, int index)
{
    const ResultProjection* projection = validState(terminal);
    if (!projection || index < 0 || index >= projection->segmentCount)
        return nullptr;
    return &projection->segments[std::size_t(index)];
}

const Segment* activeMatch(const Terminal& terminal)
{
    const ResultProjection* projection = validState(terminal);
    if (!projection || projection->activeHit < 0 || projection->activeHit >= projection->projectedHits)
        return nullptr;
    const int number = projection->projectedHits - 1 - projection->activeHit;
    return &projection->segments[std::size_t(projection->firstSegment[std::size_t(number)])];
}

std::uint32_t activeMatchEpoch(const Terminal& terminal)
{
    return terminal.searchProjection ? terminal.searchProjection->activeMatchEpoch : 0;
}

void clear(Terminal* terminal)
{
    if (terminal)
        terminal->searchProjection.reset();
}

} // namespace Halcyrune::Screen::ScrollSearch
