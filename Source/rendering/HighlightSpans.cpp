/*
 * Turns highlights stored by absolute row or as a 1-based region into visible-row spans, and
 * single spans into coloured quads. Search matches and trigger highlights pass through a
 * RowMapping built once per call, which drops rows outside the view; the hilite region shifts and
 * clips its own rows while writing to a plain buffer. Separately, markBakedSelectionRows compares
 * a selection with the one stored by the previous call, so it relies on being called for each
 * repaint in order.
 */
#include "rendering/HighlightSpans.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "screen/RowViews.h"
#include "selection/SearchProjection.h"
#include "vt/Terminal.h"

namespace Halcyrune::Rendering {

namespace {

// A span as the collectors write it: no sub-column or code-point cuts.
constexpr SelectionRowSpan wholeColumns(int row, int first, int last)
{
    return {row, first, last, 0, 0, -1, -1};
}

// Absolute rows (0 the oldest history row) in view as visible rows.
struct RowMapping {
    int history = 0;
    int offset = 0; // rows scrolled back; 0 on the alternate screen
    int rows = 0;

    // The requested offset is resolved against the terminal once here, so all rows mapped by one
    // collector share the same view.
    RowMapping(const Terminal& terminal, int viewOffset)
        : history(Screen::historyRowCount(terminal))
        , offset(Screen::resolvedViewOffset(&terminal, std::max(viewOffset, 0)))
        , rows(terminal.rows)
    {
    }

    std::optional<int> visibleRow(int absoluteRow) const
    {
        // With 100 history rows and the view scrolled back 10, absolute row 95 lands on visible
        // row 95 - 100 + 10 = 5. The arithmetic is done in long long so that extreme row numbers
        // cannot overflow before the range check.
        const long long row = (long long)absoluteRow - history + offset;
        if (row < 0 || row >= rows)
            return std::nullopt;
        return int(row);
    }
};

// The active match's hit number, when the search's projection holds one.
std::optional<std::int32_t> activeMatchId(const Terminal& terminal)
{
    const Screen::ScrollSearch::Segment* active = Screen::ScrollSearch::activeMatch(terminal);
    if (!active)
        return std::nullopt;
    return active->hit;
}

// Every match piece the search's projection holds, each on one absolute row.
std::span<const Screen::ScrollSearch::Segment> projectedSegments(const Terminal& terminal)
{
    const int count = Screen::ScrollSearch::segmentCount(terminal);
    if (count <= 0)
        return {};
    // The span starts at the first segment's address, so this depends on the projection keeping
    // its segments contiguous and in place while the span is in use.
    return {Screen::ScrollSearch::segmentAt(terminal, 0), std::size_t(count)};
}

// The segments in view whose match is (focused true) or is not the active one; without an active match
// every segment is another match.
void collectSegments(const Terminal& terminal, int viewOffset, bool focused, RowSpanList& spans)
{
    spans.clear();
    if (!terminal.searchProjection || terminal.rows <= 0)
        return;
    const std::optional<std::int32_t> active = activeMatchId(terminal);
    if (focused && !active)
        return;
    const RowMapping mapping(terminal, viewOffset);
    for (const Screen::ScrollSearch::Segment& segment : projectedSegments(terminal)) {
        // Without an active match the bracketed test is false, which equals focused, so segments
        // of any hit pass. With hit 3 active, focused true keeps only hit 3 and focused false
        // keeps the rest. Segments without width cover no column and are skipped.
        if ((active && segment.hit == *active) != focused || segment.width <= 0)
            continue;
        // The last column is inclusive: column 10 with width 4 ends at 13. The sum is formed in 64
        // bits and capped, so a huge width cannot wrap to a negative column.
        const auto last = std::int32_t(std::min<std::int64_t>(
            std::int64_t(segment.column) + segment.width - 1, std::numeric_limits<std::int32_t>::max()));
        if (const std::optional<int> row = mapping.visibleRow(segment.row))
            static_cast<void>(spans.tryPushBack(wholeColumns(*row, segment.column, last)));
    }
}

bool spanQuad(int row, int first, int last, float cellWidth, float cellHeight, float originX, float originY,
    const OverlayColor& color, OverlayQuad& quad)
{
    if (last < first)
        return false;
    quad = cellSpanQuad(first, last, row, cellWidth, cellHeight, originX, originY, color);
    return true;
}

bool scrolled(const FrameDamage& damage)
{
    // A range whose bottom lies above its top is empty, so its delta counts for nothing.
    return damage.bottom >= damage.top && damage.delta != 0;
}

// Takes a wide row because a scroll shift can push it above the first row or past the last; such
// rows are ignored.
void markRow(std::span<std::uint8_t> damageRows, long long row)
{
    if (row >= 0 && std::size_t(row) < damageRows.size())
        damageRows[std::size_t(row)] = 1;
}

} // namespace

void collectSearchMatchRowSpans(const Terminal& terminal, int viewOffset, RowSpanList& spans)
{
    collectSegments(terminal, viewOffset, true, spans);
}

void collectOtherSearchMatchRowSpans(const Terminal& terminal, int viewOffset, RowSpanList& spans)
{
    collectSegments(terminal, viewOffset, false, spans);
}

void collectTriggerHighlightRowSpans(const Terminal& terminal, int viewOffset, RowSpanList& spans)
{
    spans.clear();
    const VT::TriggerHighlightRing& ring = terminal.triggerHighlights;
    const int count = std::clamp(ring.count, 0, VT::TriggerHighlightRing::capacity);
    if (count == 0 || terminal.rows <= 0)
        return;
    const RowMapping mapping(terminal, viewOffset);
    for (int i = 0; i < count; ++i) {
        // Entries are read from head onwards and wrap at the capacity: with head two short of it,
        // the third entry read is at index 0.
        const VT::TriggerHighlightRing::Span& span
            = ring.spans[std::size_t((ring.head + i) % VT::TriggerHighlightRing::capacity)];
        if (const std::optional<int> row = mapping.visibleRow(span.absoluteRow))
            static_cast<void>(spans.tryPushBack(wholeColumns(*row, span.first, span.last)));
    }
}

void collectHiliteRegionRowSpans(const Terminal& terminal, int viewOffset, RowSpanList& spans)
{
    spans.clear();
    const int rows = terminal.rows;
    // The list is sized to one span per row before the call below, which writes through a raw
    // pointer and cannot grow it.
    if (!terminal.pointer.mouseHilite || rows < 1 || !spans.tryResize(std::uint64_t(rows)))
        return;
    const int* region = terminal.pointer.hiliteRegion;
    const int written = hiliteRegionRowSpans(region[0], region[1], region[2], region[3], rows, terminal.columns,
        std::max(viewOffset, 0), spans.begin(), rows);
    // Cuts off the entries that were not written, which would otherwise be taken for spans.
    static_cast<void>(spans.tryResize(std::uint64_t(written)));
}

// For start column 5, start row 3 and rows 1 to 4 on an 80-column screen with no offset, this
// writes row 2 from column 4 to 79 and row 3 from 0 to 79, both 0-based.
int hiliteRegionRowSpans(int startColumn, int startRow, int firstRow, int lastRow, int rows, int columns, int rowOffset,
    SelectionRowSpan* output, int capacity)
{
    if (columns <= 0 || rows <= 0 || !output || capacity <= 0)
        return 0;
    const int low = std::max(firstRow, 1);
    const int high = std::min(lastRow, rows);
    if (high < low)
        return 0;
    // A start row outside the region moves to its nearest row but keeps the start column. The
    // clamp needs low to be no greater than high, which the check above ensures.
    const int start = std::clamp(startRow, low, high);
    const int column = std::min(std::max(startColumn, 1), columns) - 1;
    int written = 0;
    const auto write = [&](int row, int first) {
        // Region rows count from 1 and visible rows from 0, hence the subtraction. Rows scrolled
        // out of view are skipped without using up capacity.
        const long long visible = (long long)row + rowOffset - 1;
        if (visible >= 0 && visible < rows && written < capacity)
            output[written++] = wholeColumns(int(visible), first, columns - 1);
    };
    write(start, column);
    for (int row = start + 1; row <= high && written < capacity; ++row)
        write(row, 0);
    return written;
}

bool triggerHighlightQuadAtVisibleRow(
    int row, int first, int last, float cellWidth, float cellHeight, float originX, float originY, OverlayQuad& quad)
{
    return spanQuad(row, first, last, cellWidth, cellHeight, originX, originY, triggerHighlightColor, quad);
}

bool hiliteRegionQuadAtVisibleRow(
    int row, int first, int last, float cellWidth, float cellHeight, float originX, float originY, OverlayQuad& quad)
{
    return spanQuad(row, first, last, cellWidth, cellHeight, originX, originY, hiliteRegionColor, quad);
}

void markBakedSelectionRows(BakedSelection& baked, std::span<const SelectionRowSpan> spans, const RGBA& color,
    const FrameDamage& damage, std::span<std::uint8_t> damageRows)
{
    // The four-iterator form also compares lengths, so a selection that gained or lost a row
    // counts as changed.
    const bool sameSpans = std::equal(spans.begin(), spans.end(), baked.spans.begin(), baked.spans.end());
    const bool unchanged = sameSpans && color == baked.color;
    // A scroll matters even for an unchanged selection, because rows moved with the image carry
    // the painted highlight along.
    if (!unchanged || scrolled(damage)) {
        for (const SelectionRowSpan& span : spans)
            markRow(damageRows, span.row);
        for (const SelectionRowSpan& span : baked.spans) {
            markRow(damageRows, span.row);
            // A row painted at 10 and scrolled by a delta of 3 now shows its old highlight at row
            // 7, so that row is marked besides row 10. Only rows inside the scrolled range have
            // moved.
            if (scrolled(damage) && span.row >= damage.top && span.row <= damage.bottom)
                markRow(damageRows, (long long)span.row - damage.delta);
        }
    }
    // A copy that cannot be stored keeps the old spans: they differ, so the next frame repaints again.
    if (!sameSpans)
        static_cast<void>(baked.spans.tryAssign(spans.begin(), spans.end()));
    baked.color = color;
}

} // namespace Halcyrune::Rendering
