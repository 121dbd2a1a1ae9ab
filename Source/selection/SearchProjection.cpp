/*
 * Turns the hits a search publishes into highlight segments, each a run of columns in one absolute
 * row, with history rows numbered before screen rows. A publication replaces the slice kept in the
 * terminal and places just the active hit plus hits whose earlier segments still hold. A reader
 * that goes through stateOf first rebuilds everything if the terminal changed, or places the hits
 * left out if the projection is partial. The slice runs newest first, while the segments are built
 * topmost first, so hit numbers are reversed between the two.
 */
#include "selection/SearchProjection.h"

#include <algorithm>
#include <memory>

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
    // A position that does not resolve still returns true: the hit adds no segments and project
    // records it as settled with zero. False is kept for a full segment table.
    const LocationResult at = resolvePosition(terminal, hit.position, RevisionCheck::exact);
    if (!at)
        return true;
    int row = at->row;
    // From here on rows are absolute, so a position on the alternate screen moves down by the
    // history rows. With 500 rows of history, its row 3 becomes 503.
    if (hit.position.buffer == Buffer::alternate)
        row += history;
    if (row < 0 || row >= endRow)
        return true;
    // The number of written cells still to cover. An empty or reversed range counts as 1, so that
    // such a hit still shows.
    std::int64_t remaining = std::int64_t(hit.end) - std::int64_t(hit.position.offset);
    if (remaining <= 0)
        remaining = 1;
    const int firstSegment = projection.segmentCount;
    int column = at->column;
    for (;;) {
        const ResolvedRow cells = resolveAbsoluteRow(&terminal, row);
        // A history row ends at its own stored length, while a screen row always spans the
        // terminal's columns, even past the cells it resolved to.
        const int width = row < history ? cells.length : terminal.columns;
        int end = column;
        while (end < width && remaining > 0) {
            const Cell& cell = cells.cells && end < cells.length ? cells.cells[end] : defaultBlankCell;
            ++end;
            // Unwritten cells are covered by the segment but use up nothing of the hit's length.
            if (!isUnwrittenCell(cell))
                --remaining;
        }
        // The last counted cell may be the lead of a wider character, so the cells that show the
        // rest of it join the segment. A hit of 3 starting at column 5 whose last character also
        // fills column 8 gives column 5, length 4.
        if (remaining == 0)
            while (end < width && end < cells.length && cells.cells && carriesNoText(cells.cells[end]))
                ++end;
        if (end > column) {
            if (projection.segmentCount == ResultProjection::segmentLimit) {
                // Takes back the segments that earlier rows of this hit added, so a hit is never
                // left highlighted in part.
                projection.segmentCount = firstSegment;
                return false;
            }
            projection.segments[std::size_t(projection.segmentCount++)]
                = {row, column, end - column, projection.projectedHits};
        }
        // The hit goes on at column 0 of the next row only across a soft wrap. Otherwise it ends
        // here, even with cells still uncounted.
        if (remaining > 0 && absoluteRowWrapped(&terminal, row) && row + 1 < endRow) {
            ++row;
            column = 0;
            continue;
        }
        return true;
    }
}

// What an earlier projection found, kept while a new one is built over it: a hit it resolved on rows
// that have not moved since is copied rather than resolved again (resolving a history hit decodes its
// rows).
struct EarlierProjection {
    // Allocated without initialisation, so only the first count entries of the hit arrays, and the
    // segments those entries refer to, may be read.
    std::array<Search::Hit, LogicalProjection::hitLimit> hits;
    std::array<std::int32_t, LogicalProjection::hitLimit> firstSegment;
    std::array<std::int32_t, LogicalProjection::hitLimit> segmentCount;
    std::array<Segment, ResultProjection::segmentLimit> segments;
    int count = 0;
    int shift = 0; // the earlier index of the new slice's hit i is i + shift
};

enum class HitsToPlace : std::uint8_t { all = 0, activeOnly = 1 };

bool stale(const Terminal& terminal, const LogicalProjection& slice);

// Keeps what the projection found, when it was made on the rows as they are now.
bool keepEarlierProjection(const Terminal& terminal, const ResultProjection& projection, EarlierProjection& earlier)
{
    // Must run before the slice is overwritten, because both the hits and the stamps that stale
    // compares live in it.
    const LogicalProjection& slice = projection.slice;
    if (!projection.valid || stale(terminal, slice))
        return false;
    earlier.count = slice.count;
    std::copy_n(slice.hits.begin(), slice.count, earlier.hits.begin());
    std::copy_n(projection.hitFirstSegment.begin(), slice.count, earlier.firstSegment.begin());
    std::copy_n(projection.hitSegments.begin(), slice.count, earlier.segmentCount.begin());
    std::copy_n(projection.segments.begin(), projection.segmentCount, earlier.segments.begin());
    return true;
}

// Lines up the new slice with the earlier one: slices are runs of one window order, so one shift
// relates them; false when they share no hit at either end.
bool alignEarlierProjection(const LogicalProjection& slice, EarlierProjection& earlier)
{
    if (slice.count == 0 || earlier.count == 0)
        return false;
    // The new slice starts inside the earlier one: with A B C D earlier and C D E now, the shift
    // is 2, so new hit 0 is earlier hit 2.
    const auto first = std::find(earlier.hits.begin(), earlier.hits.begin() + earlier.count, slice.hits[0]);
    if (first != earlier.hits.begin() + earlier.count) {
        earlier.shift = int(first - earlier.hits.begin());
        return true;
    }
    // The new slice starts before the earlier one: with A B earlier and X Y A B now, the shift is
    // -2, so new hit 2 is earlier hit 0.
    const auto at = std::find(slice.hits.begin(), slice.hits.begin() + slice.count, earlier.hits[0]);
    if (at == slice.hits.begin() + slice.count)
        return false;
    earlier.shift = -int(at - slice.hits.begin());
    return true;
}

// Copies the earlier segments of the slice's hit i; false when it has none known.
bool copyEarlierSegments(const EarlierProjection* earlier, const LogicalProjection& slice, int i,
    ResultProjection& projection)
{
    if (!earlier)
        return false;
    const int j = i + earlier->shift;
    // A count of -1 marks a hit the earlier projection left unplaced, whereas 0 is a settled
    // result and is copied as such. Comparing the hits themselves means that a shift which does
    // not fit at this index only costs a new resolve.
    if (j < 0 || j >= earlier->count || earlier->segmentCount[std::size_t(j)] < 0
        || !(earlier->hits[std::size_t(j)] == slice.hits[std::size_t(i)]))
        return false;
    const int count = earlier->segmentCount[std::size_t(j)];
    if (projection.segmentCount + count > ResultProjection::segmentLimit)
        return true; // the table ran out: nothing of the hit kept, as when resolving it
    const int from = earlier->firstSegment[std::size_t(j)];
    for (int k = 0; k < count; ++k) {
        Segment segment = earlier->segments[std::size_t(from + k)];
        // The row and columns still hold, but the number depends on how many hits were placed
        // above this one in the new slice.
        segment.hit = projection.projectedHits;
        projection.segments[std::size_t(projection.segmentCount++)] = segment;
    }
    return true;
}

// Projects the slice's hits, topmost first. With HitsToPlace::activeOnly only the active hit and hits the
// earlier projection knows are placed; the rest wait for a reader (the projection is partial).
void project(const Terminal& terminal, ResultProjection& projection, EarlierProjection* earlier, HitsToPlace resolve)
{
    projection.segmentCount = 0;
    projection.projectedHits = 0;
    projection.activeHit = -1;
    projection.partial = 0;
    LogicalProjection& slice = projection.slice;
    // Without a common hit there is nothing to reuse, so each hit is treated as unknown.
    if (earlier && !alignEarlierProjection(slice, *earlier))
        earlier = nullptr;
    const int history = historyRowCount(terminal);
    const int endRow = history + terminal.rows;
    int activeNumber = -1;
    // The slice is newest first, so walking it backwards numbers the hits from the top down.
    for (int i = slice.count - 1; i >= 0; --i) {
        const int firstSegment = projection.segmentCount;
        projection.hitFirstSegment[std::size_t(i)] = firstSegment;
        projection.hitSegments[std::size_t(i)] = 0;
        if (projection.projectedHits >= LogicalProjection::hitLimit)
            continue;
        if (!copyEarlierSegments(earlier, slice, i, projection)) {
            if (resolve == HitsToPlace::activeOnly && i != slice.active) {
                // Keeps the hit apart from one that resolved to nothing, so completeProjection
                // knows it still has to be resolved.
                projection.hitSegments[std::size_t(i)] = -1;
                projection.partial = 1;
                continue;
            }
            if (!projectHit(terminal, slice.hits[std::size_t(i)], history, endRow, projection))
                continue;
        }
        projection.hitSegments[std::size_t(i)] = projection.segmentCount - firstSegment;
        // A hit without segments takes no number, which keeps the numbers dense: every number
        // below projectedHits has a first segment.
        if (projection.segmentCount == firstSegment)
            continue;
        projection.firstSegment[std::size_t(projection.projectedHits)] = firstSegment;
        if (i == slice.active)
            activeNumber = projection.projectedHits;
        ++projection.projectedHits;
    }
    // Stored counting from the bottom, while segments count from the top. With 5 hits placed and
    // the active one numbered 1, activeHit is 5 - 1 - 1 = 3.
    if (activeNumber >= 0)
        projection.activeHit = projection.projectedHits - 1 - activeNumber;
    projection.valid = 1;
    // The stamps describe the rows these segments were built on. A later difference in just one of
    // them makes stale true and the segments unusable.
    slice.layoutRevision = terminal.bufferRowEpoch;
    slice.outputSerial = terminal.processedGeneration;
    slice.scrollbackLines = historyRowCount(terminal);
    slice.screenIndex = terminal.activeScreenIndex;
}

// Places the hits a partial projection left out, reusing the ones it placed.
void completeProjection(const Terminal& terminal, ResultProjection& projection)
{
    // The copy is needed because project resets and refills the very tables it would be reading
    // from.
    const auto earlier = std::make_unique_for_overwrite<EarlierProjection>();
    const bool kept = keepEarlierProjection(terminal, projection, *earlier);
    project(terminal, projection, kept ? earlier.get() : nullptr, HitsToPlace::all);
}

bool stale(const Terminal& terminal, const LogicalProjection& slice)
{
    return slice.layoutRevision != terminal.bufferRowEpoch || slice.outputSerial != terminal.processedGeneration
        || slice.scrollbackLines != historyRowCount(terminal) || slice.screenIndex != terminal.activeScreenIndex;
}

const ResultProjection* validState(const Terminal& terminal)
{
    // Going through stateOf means that any of the readers built on this may rebuild the projection
    // before it answers.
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
    // Taken before the slice changes. A projection made just above is not valid yet, so nothing is
    // kept from it.
    const auto earlier = std::make_unique_for_overwrite<EarlierProjection>();
    const bool kept = keepEarlierProjection(terminal, projection, *earlier);
    const auto n = static_cast<std::int64_t>(hits.size());
    const std::int64_t limit = LogicalProjection::hitLimit;
    std::int64_t start = 0;
    // Centres the window on the active hit and holds it inside the list. With 1000 hits and a
    // limit of 256, active 300 gives start 172 and slice index 128, while active 990 gives start
    // 744 and index 246. Without an active hit the window is the newest hits.
    if (active >= 0 && n > limit)
        start = std::min(n - limit, std::max<std::int64_t>(0, active - limit / 2));
    const std::int64_t count = std::min(n - start, limit);
    LogicalProjection& slice = projection.slice;
    std::copy_n(hits.begin() + start, count, slice.hits.begin());
    slice.count = std::int32_t(count);
    slice.active = active >= 0 && active - start < count ? std::int32_t(active - start) : -1;
    projection.activeMatchEpoch = epoch;
    project(terminal, projection, kept ? earlier.get() : nullptr, HitsToPlace::activeOnly);
}

const ResultProjection* stateOf(const Terminal* terminal)
{
    if (!terminal || !terminal->searchProjection)
        return nullptr;
    // The terminal is const but the projection it points to is not, so this read can write.
    // Callers need the same lock as for publishing.
    ResultProjection& projection = *terminal->searchProjection;
    // Once the rows have changed no earlier segment can be trusted, so nothing is passed for
    // reuse. A merely partial projection keeps what it has.
    if (stale(*terminal, projection.slice))
        project(*terminal, projection, nullptr, HitsToPlace::all);
    else if (projection.partial)
        completeProjection(*terminal, projection);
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
    // Points into the projection's own table, so the pointer holds only until the next rebuild,
    // publication or clear.
    return &projection->segments[std::size_t(index)];
}

const Segment* activeMatch(const Terminal& terminal)
{
    const ResultProjection* projection = validState(terminal);
    if (!projection || projection->activeHit < 0 || projection->activeHit >= projection->projectedHits)
        return nullptr;
    // Turns the number counted from the bottom back into the one counted from the top: with 5 hits
    // placed, activeHit 3 is number 5 - 1 - 3 = 1.
    const int number = projection->projectedHits - 1 - projection->activeHit;
    return &projection->segments[std::size_t(projection->firstSegment[std::size_t(number)])];
}

const Segment* publishedActiveMatch(const Terminal& terminal)
{
    // Read directly rather than through stateOf, so nothing is checked for staleness or resolved.
    // The segment's row is the one found by the last projection.
    const ResultProjection* projection = terminal.searchProjection.get();
    if (!projection || !projection->valid || projection->activeHit < 0
        || projection->activeHit >= projection->projectedHits)
        return nullptr;
    const int number = projection->projectedHits - 1 - projection->activeHit;
    return &projection->segments[std::size_t(projection->firstSegment[std::size_t(number)])];
}

std::uint32_t activeMatchEpoch(const Terminal& terminal)
{
    // Needs no projection work, since the epoch is stored as published. It is 0 when there is no
    // projection.
    return terminal.searchProjection ? terminal.searchProjection->activeMatchEpoch : 0;
}

void clear(Terminal* terminal)
{
    if (terminal)
        terminal->searchProjection.reset();
}

} // namespace Halcyrune::Screen::ScrollSearch
