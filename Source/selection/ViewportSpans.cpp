/*
 * Turns a selection into column spans for the visible rows, written into the caller's array with a
 * running count that each pass takes and returns. The first pass writes at most one span per row
 * and copies spans across double-height pairs. The ends of the selection are read from that sorted
 * result. Later passes cut out rich-text blocks, widen the highlight over sized characters and
 * replace the spans over scaled runs. They append at the end and leave emptied spans in place, so
 * order is lost on the way. Dropping the empties and sorting into reading order must therefore
 * come last.
 */
#include "selection/ViewportSpans.h"

#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <vector>

#include "screen/RowViews.h"
#include "selection/BoundContext.h"
#include "selection/BufferRows.h"
#include "selection/RichTextSeam.h"
#include "selection/SelectedText.h"
#include "selection/Session.h"
#include "selection/Tracking.h"
#include "text/Pen.h"
#include "text/TextStores.h"
#include "vt/Terminal.h"

namespace Halcyrune::Selection {

using Rendering::SelectionRowSpan;

namespace {

// Sized characters and scaled runs reach at most this many rows above or below a selected row (the
// tallest scale, 7, less the row itself).
constexpr int sizedTextReach = 6;

// Both columns are inclusive, so 4..4 is one cell and 4..3 is none.
bool spanEmpty(const SelectionRowSpan& span)
{
    return span.lastColumn < span.firstColumn;
}

// Counts of spans are int throughout, so a larger array is used only up to INT_MAX entries.
int spanRoom(std::span<SelectionRowSpan> out)
{
    return static_cast<int>(std::min<std::size_t>(out.size(), INT_MAX));
}

// Stable, in place and without allocating: the spans come nearly sorted.
template <typename Less> void sortSpansStably(std::span<SelectionRowSpan> spans, Less less)
{
    // Insertion sort: everything before i is already in order. The shift stops at the first span
    // that is not greater, so equal spans keep their order.
    for (std::size_t i = 1; i < spans.size(); ++i) {
        // A copy, because the first shift overwrites spans[i].
        const SelectionRowSpan moving = spans[i];
        std::size_t j = i;
        for (; j > 0 && less(moving, spans[j - 1]); --j)
            spans[j] = spans[j - 1];
        spans[j] = moving;
    }
}

// Compares rows only; spans of the same row count as equal and keep the order they had.
bool aboveRow(const SelectionRowSpan& a, const SelectionRowSpan& b)
{
    return a.row < b.row;
}

// Orders by row, then by first column, for rows that hold several spans after the cuts.
bool beforeInReadingOrder(const SelectionRowSpan& a, const SelectionRowSpan& b)
{
    return a.row != b.row ? a.row < b.row : a.firstColumn < b.firstColumn;
}

// Cuts span `index` around the columns first..last of its row; the new count.
int cutSpanAroundColumns(std::span<SelectionRowSpan> out, int count, int index, int first, int last)
{
    // The reference stays good while a part is appended below: the array is fixed and the part
    // goes to an index past this one.
    SelectionRowSpan& span = out[static_cast<std::size_t>(index)];
    if (spanEmpty(span) || span.lastColumn < first || span.firstColumn > last)
        return count;
    // Cutting 5..9 out of 2..20 appends 10..20 and shortens this span to 2..4. The right part is
    // written first, since it needs the old last column and end letter. With no room left the
    // right part is dropped.
    if (span.firstColumn < first) {
        if (span.lastColumn > last && count < spanRoom(out))
            out[static_cast<std::size_t>(count++)]
                = SelectionRowSpan {span.row, last + 1, span.lastColumn, 0, span.endSubColumn, -1, -1};
        span.lastColumn = first - 1;
        // The span now ends at a whole cell, so a letter position that belonged to the old end no
        // longer applies.
        span.endSubColumn = 0;
    } else if (span.lastColumn <= last) {
        // Nothing is left outside the cut: 6..8 cut by 5..9 becomes 6..5, which counts as empty.
        // Removing the entry here would shift the indexes the callers are walking.
        span.lastColumn = span.firstColumn - 1;
    } else {
        // Only the right side is left: 6..12 cut by 5..9 becomes 10..12 and starts at a whole
        // cell.
        span.firstColumn = last + 1;
        span.startSubColumn = 0;
    }
    return count;
}

// Both halves of a double-height line show the same columns: a top half's span is copied onto the
// bottom half (over any span it has), a bottom half's onto a top half that has none.
int mirrorSpansAcrossDoubleHeightPairs(std::span<SelectionRowSpan> out, int count, const Viewport& view,
    LineAttributeCallback lineAttribute, void* context)
{
    // Fixed before the loop, so that mirrored spans appended below are not mirrored in turn.
    const int based = count;
    for (int i = 0; i < based; ++i) {
        const SelectionRowSpan span = out[static_cast<std::size_t>(i)];
        // Spans hold visible rows while the callback takes buffer rows, hence the added topRow.
        const LineAttribute attribute = lineAttribute(context, view.topRow + span.row);
        int partner = -1;
        bool fromTop = false;
        // A pair counts only when both halves lie in the view and carry matching attributes; a
        // lone half keeps its own span.
        if (attribute == LineAttribute::doubleHeightTop && span.row + 1 < view.rows
            && lineAttribute(context, view.topRow + span.row + 1) == LineAttribute::doubleHeightBottom) {
            partner = span.row + 1;
            fromTop = true;
        } else if (attribute == LineAttribute::doubleHeightBottom && span.row > 0
                   && lineAttribute(context, view.topRow + span.row - 1) == LineAttribute::doubleHeightTop) {
            partner = span.row - 1;
        }
        if (partner < 0)
            continue;
        SelectionRowSpan mirrored = span;
        mirrored.row = partner;
        const auto end = out.begin() + count;
        const auto existing = std::find_if(out.begin(), end, [&](const SelectionRowSpan& s) { return s.row == partner; });
        // With both halves selected, the top's span replaces the bottom's, and the bottom's turn
        // then finds the top present and changes nothing. This keeps the result the same whichever
        // half is met first.
        if (existing != end) {
            if (fromTop)
                *existing = mirrored;
        } else if (count < spanRoom(out)) {
            out[static_cast<std::size_t>(count++)] = mirrored;
        }
    }
    // A bottom half at row 5 selected alone appends a span for row 4 behind it, so the rows have
    // to be put in order again.
    sortSpansStably(out.first(static_cast<std::size_t>(count)), aboveRow);
    return count;
}

// The rich-text blocks on the rows of the spans, found cell by cell among the cells the blocks cover,
// cut out of the spans a batch of rectangles at a time. Blocks live on the screen, never in history.
int cutAroundRichTextBlocks(const Terminal& terminal, const Viewport& view, std::span<SelectionRowSpan> out, int count)
{
    if (!screenHoldsRichTextBlocks(terminal))
        return count;
    // Rectangles gather here and are cut out when the array is full, which keeps the scan free of
    // allocation.
    std::array<CellRectangle, 32> blocks;
    std::size_t found = 0;
    const int history = historyOf(terminal);
    // Parts split off by a cut inside the loop lie on rows already scanned over their full width,
    // so they need no scan of their own.
    const int based = count;
    int scannedRow = -1;
    for (int i = 0; i < based; ++i) {
        const int row = out[static_cast<std::size_t>(i)].row;
        const int bufferRow = view.topRow + row;
        // Buffer rows count history first, so a row below the history count is not on the screen
        // and holds no block.
        if (row == scannedRow || bufferRow < history)
            continue;
        scannedRow = row;
        const Screen::ResolvedRow resolved = resolveBufferRow(terminal, bufferRow);
        if (!resolved.cells)
            continue;
        const int length = std::min(resolved.length, view.columns);
        for (int column = 0; column < length; ++column) {
            if (!PenFields::richTextCovered.get(resolved.cells[column].pen.face))
                continue;
            const RichText::Block* block = blockCovering(terminal, bufferRow, column);
            if (!block)
                continue;
            // Neighbouring cells of the same block become one rectangle; another block starting
            // right after it gets its own.
            int end = column + 1;
            while (end < length && blockCovering(terminal, bufferRow, end) == block)
                ++end;
            blocks[found++] = CellRectangle {row, column, 1, end - column};
            // The loop's own increment then moves to the cell after the run.
            column = end - 1;
            if (found == blocks.size()) {
                count = cutSpansAroundRectangles(out, count, blocks);
                found = 0;
            }
        }
    }
    // Cuts the last, partly filled batch; the span limits it to the entries written since the last
    // flush.
    return found > 0 ? cutSpansAroundRectangles(out, count, std::span(blocks.data(), found)) : count;
}

bool textSizesInUse(const Terminal& terminal)
{
    const auto& inUse = terminal.textSizes.inUse;
    return std::any_of(std::begin(inUse), std::end(inUse), [](std::uint8_t used) { return used != 0; });
}

// The columns first..last of a visible row highlighted: the parts no span of the row covers yet are
// added, each joined to a span ending right before it.
int fillRowColumns(std::span<SelectionRowSpan> out, int count, int row, int first, int last)
{
    // With 3..5 present, filling 1..8 adds 1..2, steps over 3..5, then finds 6..8 open and widens
    // 3..5 to 3..8. The row ends up as 1..2 and 3..8 without overlap.
    int column = first;
    while (column <= last) {
        const auto spans = out.first(static_cast<std::size_t>(count));
        const auto covering = std::find_if(spans.begin(), spans.end(), [&](const SelectionRowSpan& s) {
            return s.row == row && !spanEmpty(s) && s.firstColumn <= column && s.lastColumn >= column;
        });
        if (covering != spans.end()) {
            column = covering->lastColumn + 1;
            continue;
        }
        // Shrinks to the column before the nearest span that starts further right, so the gap
        // never runs into an existing span.
        int gapEnd = last;
        for (const SelectionRowSpan& s : spans)
            if (s.row == row && !spanEmpty(s) && s.firstColumn > column && s.firstColumn <= gapEnd)
                gapEnd = s.firstColumn - 1;
        const auto before = std::find_if(spans.begin(), spans.end(),
            [&](const SelectionRowSpan& s) { return s.row == row && !spanEmpty(s) && s.lastColumn == column - 1; });
        if (before != spans.end()) {
            before->lastColumn = gapEnd;
            // The widened span takes in its last cell whole, so an end inside a cell is cleared.
            before->endSubColumn = 0;
        } else if (count < spanRoom(out)) {
            out[static_cast<std::size_t>(count++)] = SelectionRowSpan {row, column, gapEnd, 0, 0, -1, -1};
        }
        // Moves on even when there was no room to add the gap, so the loop ends with a full array
        // too.
        column = gapEnd + 1;
    }
    return count;
}

unsigned sizeSlotOf(const Cell& cell)
{
    return PenFields::textSizeSlot.get(cell.pen.sizing);
}

// A sized character drawn over several rows as one block, without letters placed in its cells.
struct SizedBlock {
    // Slot 0 stands for a cell without a text size.
    unsigned slot = 0;
    // A buffer row; it can lie above the first visible row when the block is scrolled partly out.
    int originRow = 0;
    int scale = 1;
    int column = 0;
    int width = 1;
};

// Whether the selection takes in any column of the block on any of its rows.
bool sizedBlockSelected(BoundContext& bound, const SelectionBounds& bounds, SelectionMode mode, const SizedBlock& block)
{
    // Only rows shared by the block and the selection can decide: a block on rows 10..12 and a
    // selection from row 12 leave row 12 alone to test.
    const int lastRow = std::min(block.originRow + block.scale - 1, bounds.endRow);
    for (int row = std::max(block.originRow, bounds.startRow); row <= lastRow; ++row) {
        // A row counts only while its cell still leads the same block at the right height. For a
        // block starting at row 10, row 12 must hold the same slot and block row 2; a row
        // overwritten since then is passed over.
        const Cell& lead = bound.cell(row, block.column);
        if (sizeSlotOf(lead) != block.slot || (lead.pen.flags.raw() & continuationFlag)
            || static_cast<int>(PenFields::blockRow.get(lead.pen.face)) != row - block.originRow)
            continue;
        const std::optional<ColumnSpan> span = rowSpan(
            &bounds, mode, row, bound.terminal->columns, cellAt, &bound, attributesAt, &bound);
        // Two inclusive ranges overlap when each starts no later than the other ends.
        if (span && span->first <= block.column + block.width - 1 && span->last >= block.column)
            return true;
    }
    return false;
}

// Visits each row of a block by itself and asks sizedBlockSelected about the whole block each
// time. All its visible rows therefore get the same answer, including rows the selection itself
// does not reach.
int fillSizedCharacters(BoundContext& bound, const SelectionBounds& bounds, SelectionMode mode, const Viewport& view,
    int firstRow, int lastRow, std::span<SelectionRowSpan> out, int count)
{
    const Terminal& terminal = *bound.terminal;
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = 0; column < view.columns; ++column) {
            SizedBlock block;
            {
                const Cell& cell = bound.cell(row, column);
                block.slot = sizeSlotOf(cell);
                // Continuation cells are counted with the cell that leads them, so they start no
                // block.
                if (block.slot == 0 || (cell.pen.flags.raw() & continuationFlag))
                    continue;
                const TextSizeSpec* spec = terminal.textSizes.specOf(block.slot);
                // A block of scale 1 has no other rows that would have to share its highlight.
                if (!spec || spec->scale < 2 || spec->proportional)
                    continue;
                block.scale = spec->scale;
                // The cell knows which row of the block it is on: buffer row 12 with block row 2
                // puts the origin at row 10.
                block.originRow = row - PenFields::blockRow.get(cell.pen.face);
            }
            block.column = column;
            while (column + block.width < view.columns) {
                const Cell& next = bound.cell(row, column + block.width);
                // A cell with the same slot that is not a continuation starts the next character,
                // so equal sizes side by side stay separate blocks.
                if (sizeSlotOf(next) != block.slot || !(next.pen.flags.raw() & continuationFlag))
                    break;
                ++block.width;
            }
            if (sizedBlockSelected(bound, bounds, mode, block))
                count = fillRowColumns(out, count, row - view.topRow, block.column, block.column + block.width - 1);
            column += block.width - 1;
        }
    }
    return count;
}

// A run drawn over several rows with its letters placed column by column: the spans of its selected
// letters, the same on each of its rows.
struct ScaledRunPass {
    BoundContext& bound;
    const SelectionBounds& bounds;
    SelectionMode mode;
    const Viewport& view;
    std::vector<std::uint16_t> offsets; // each letter's first column from the origin
    // The first and last column of each letter, inclusive and counted from the origin.
    std::vector<std::pair<int, int>> letterColumns;
    // One entry per letter, nonzero when the letter is selected.
    std::vector<std::uint8_t> marked;
    // The spans of one row of the run, kept with row 0 until place copies them onto the visible
    // rows.
    std::vector<SelectionRowSpan> templates;

    // The letters before the letter that share its cell.
    int indexInCell(int letter) const
    {
        // With offsets 0, 0, 0, 1 the letter 2 gives 2 and the letter 3 gives 0. It relies on
        // letters of one cell being next to each other.
        int index = 0;
        while (letter - index - 1 >= 0
            && offsets[static_cast<std::size_t>(letter - index - 1)] == offsets[static_cast<std::size_t>(letter)])
            ++index;
        return index;
    }

    // The run's cells before its first letter's and after its last letter's that the selected columns of
    // any of its rows reach, as offsets from the origin; last < first when none.
    std::pair<ColumnSpan, ColumnSpan> selectedBlankCells(ScaledRunCell origin, int scale, int width, int lettersEnd)
    {
        // Starts as an empty range that the min and max below can grow from the first hit on.
        ColumnSpan leading {INT_MAX, -1};
        ColumnSpan trailing {INT_MAX, -1};
        // A run without letters has no leading part; its lettersEnd is 0, so all its cells count
        // as trailing.
        const int leadEnd = offsets.empty() ? 0 : offsets.front();
        for (int row = std::max(origin.row, bounds.startRow); row < origin.row + scale && row <= bounds.endRow; ++row) {
            const std::optional<ColumnSpan> span
                = rowSpan(&bounds, mode, row, bound.terminal->columns, cellAt, &bound, nullptr, nullptr);
            if (!span)
                continue;
            const int low = span->first - origin.column;
            const int high = span->last - origin.column;
            // In a run at column 10 whose first letter is at offset 2, a selected range 5..10
            // gives low -5 and high 0, so the leading part is 0..0.
            if (leadEnd > 0 && low < leadEnd && high >= 0) {
                leading.first = std::min(leading.first, std::max(low, 0));
                leading.last = std::max(leading.last, std::min(high, leadEnd - 1));
            }
            // With letters ending before offset 6 in a run 8 wide, a range reaching offset 20 is
            // held to 6..7.
            if (lettersEnd < width && high >= lettersEnd && low < width) {
                trailing.first = std::min(trailing.first, std::max(low, lettersEnd));
                trailing.last = std::max(trailing.last, std::min(high, width - 1));
            }
        }
        return {leading, trailing};
    }

    // Builds the spans of one run row as templates, then swaps them in on each visible row of the
    // run. Every early return comes before the first cut, so a run that can't be resolved keeps
    // the spans it had.
    int place(ScaledRunCell origin, std::span<SelectionRowSpan> out, int count)
    {
        // Must come before the reads of bound below, which take the width, scale and letter
        // columns of the run at this cell.
        if (origin.row < 0 || !scaledRunSpec(bound, origin.row, origin.column))
            return count;
        const int width = bound.runWidth;
        const int scale = bound.runScale;
        offsets.assign(bound.letterColumns.begin(), bound.letterColumns.end());
        const int letters = static_cast<int>(offsets.size());
        letterColumns.clear();
        // The largest end over all letters, which does not depend on the last letter reaching
        // furthest.
        int lettersEnd = 0;
        for (int i = 0; i < letters; ++i) {
            letterColumns.push_back(scaledRunLetterColumns(bound, i));
            lettersEnd = std::max(lettersEnd, letterColumns.back().second + 1);
        }
        scaledRunLettersAt(bound, origin, marked);
        // The marks are indexed by letter below, so a differing size would read past the end.
        if (static_cast<int>(marked.size()) != letters)
            return count;

        templates.clear();
        const auto [leading, trailing] = selectedBlankCells(origin, scale, width, lettersEnd);
        // The equal pair 0, 0 is an empty letter range: these cells are highlighted but hold no
        // letter.
        if (leading.last >= leading.first)
            templates.push_back({0, origin.column + leading.first, origin.column + leading.last, 0, 0, 0, 0});
        // Each unbroken stretch of marked letters becomes one span with an exclusive end: marks 0,
        // 1, 1, 0, 1 give the letters 1 up to 3 and 4 up to 5.
        for (int first = 0; first < letters;) {
            if (!marked[static_cast<std::size_t>(first)]) {
                ++first;
                continue;
            }
            int end = first;
            while (end < letters && marked[static_cast<std::size_t>(end)])
                ++end;
            // When the next letter shares the cell of the last selected one, the span ends inside
            // that cell. With offsets 0, 0, 0, 1 and letters 0 and 1 marked, the end letter
            // position is 2; with letter 2 marked as well it is 0, the whole cell.
            const bool endsCell
                = end == letters || offsets[static_cast<std::size_t>(end)] != offsets[static_cast<std::size_t>(end - 1)];
            templates.push_back({0, origin.column + letterColumns[static_cast<std::size_t>(first)].first,
                origin.column + letterColumns[static_cast<std::size_t>(end - 1)].second, indexInCell(first),
                endsCell ? 0 : indexInCell(end - 1) + 1, first, end});
            first = end;
        }
        if (trailing.last >= trailing.first) {
            const int first = origin.column + trailing.first;
            const int last = origin.column + trailing.last;
            // Blank cells right after the last selected letter widen its span instead of adding
            // one, which leaves the letter range as it was.
            if (!templates.empty() && templates.back().lastColumn + 1 == first) {
                templates.back().lastColumn = last;
                templates.back().endSubColumn = 0;
            } else {
                templates.push_back({0, first, last, 0, 0, 0, 0});
            }
        }

        const int lastRow = std::min(origin.row + scale - 1, view.topRow + view.rows - 1);
        for (int row = std::max(origin.row, view.topRow); row <= lastRow; ++row) {
            const CellRectangle run {row - view.topRow, origin.column, 1, width};
            // Clears the run's columns on this row first; otherwise the templates would overlap
            // the spans from the earlier passes.
            count = cutSpansAroundRectangles(out, count, std::span(&run, 1));
            // Taken by value, so the template keeps row 0 for the next row.
            for (SelectionRowSpan span : templates) {
                if (count >= spanRoom(out))
                    break;
                span.row = row - view.topRow;
                out[static_cast<std::size_t>(count++)] = span;
            }
        }
        return count;
    }
};

// Looks for scaled runs cell by cell and has each one placed once. ScaledRunPass::place covers all
// visible rows of a run at a time, so meeting it again on a lower row must not repeat the work.
int placeScaledRuns(BoundContext& bound, const SelectionBounds& bounds, SelectionMode mode, const Viewport& view,
    int firstRow, int lastRow, std::span<SelectionRowSpan> out, int count)
{
    ScaledRunPass pass {bound, bounds, mode, view, {}, {}, {}, {}};
    std::vector<ScaledRunCell> placed;
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = 0; column < view.columns; ++column) {
            if (!scaledRunSpec(bound, row, column))
                continue;
            const ScaledRunCell origin = scaledRunOrigin(bound, row, column);
            // Jumps to the run's last column, read before place resolves the run again through the
            // same context. The max keeps the column from stepping back, which could repeat the
            // scan without end.
            column = std::max(column, bound.runOrigin + bound.runWidth - 1);
            const bool seen = std::any_of(placed.begin(), placed.end(),
                [&](const ScaledRunCell& c) { return c.row == origin.row && c.column == origin.column; });
            if (seen)
                continue;
            placed.push_back(origin);
            count = pass.place(origin, out, count);
        }
    }
    return count;
}

} // namespace

int viewportSpanCapacity(int rows, int columns)
{
    if (rows <= 0 || columns <= 0)
        return 0;
    // For 24 rows of 80 columns this is 24 * 42 = 1008. Separate spans need a gap between them, so
    // about half the columns bounds a row. The product is formed in 64 bits and then capped.
    const std::int64_t capacity = static_cast<std::int64_t>(rows) * (columns / 2 + 2);
    return static_cast<int>(std::min<std::int64_t>(capacity, INT_MAX));
}

int cutSpansAroundRectangles(std::span<SelectionRowSpan> out, int count, std::span<const CellRectangle> rectangles)
{
    count = std::clamp(count, 0, spanRoom(out));
    // The count grows while the loop runs, so split-off parts are cut too: 0..20 around 3..4 and
    // 10..11 first leaves 0..2 and 5..20, and the appended part later becomes 5..9 and 12..20.
    for (int i = 0; i < count; ++i) {
        for (const CellRectangle& rectangle : rectangles) {
            const int row = out[static_cast<std::size_t>(i)].row;
            // Rectangles without area are ignored, and the row test subtracts rather than forming
            // row plus height, a sum that could overflow.
            if (rectangle.height > 0 && rectangle.width > 0 && row >= rectangle.row
                && row - rectangle.row < rectangle.height)
                count = cutSpanAroundColumns(
                    out, count, i, rectangle.column, rectangle.column + rectangle.width - 1);
        }
    }
    return count;
}

int collectViewportSpans(const SelectionBounds& bounds, SelectionMode mode, const Viewport& view, CellCallback cell,
    void* cellContext, FlagsCallback flags, void* flagsContext, std::span<SelectionRowSpan> out,
    LineAttributeCallback lineAttribute, void* lineContext)
{
    const int room = spanRoom(out);
    if (view.rows <= 0 || view.columns <= 0 || room == 0)
        return 0;
    const bool character = mode == SelectionMode::character;
    const int firstRow = std::max(view.topRow, bounds.startRow);
    // The view's last row is summed in 64 bits, so a large topRow can't overflow before the
    // smaller end is taken.
    const int lastRow = static_cast<int>(
        std::min<std::int64_t>(bounds.endRow, static_cast<std::int64_t>(view.topRow) + view.rows - 1));
    int count = 0;
    for (int row = firstRow; row <= lastRow && count < room; ++row) {
        const std::optional<ColumnSpan> columns
            = rowSpan(&bounds, mode, row, view.columns, cell, cellContext, flags, flagsContext);
        if (!columns)
            continue;
        SelectionRowSpan span {row - view.topRow, std::max(columns->first, 0),
            std::min(columns->last, view.columns - 1), 0, 0, -1, -1};
        if (spanEmpty(span))
            continue;
        // The letter position belongs to the exact start cell. If rowSpan moved the start to
        // another column, the span begins at a whole cell instead.
        if (character && row == bounds.startRow && columns->first == bounds.startColumn)
            span.startSubColumn = bounds.startLetter;
        // The same holds for the end: the letter counts only when the row's last column is still
        // the one the bounds name.
        if (character && row == bounds.endRow && columns->last == bounds.endColumn)
            span.endSubColumn = bounds.endLetter;
        out[static_cast<std::size_t>(count++)] = span;
    }
    if (lineAttribute)
        count = mirrorSpansAcrossDoubleHeightPairs(out, count, view, lineAttribute, lineContext);
    return count;
}

int viewportSpansAndEnds(
    Session& session, const Terminal& terminal, int viewOffset, std::span<SelectionRowSpan> out, ViewportEnds& ends)
{
    // Cleared first, so each early return leaves the ends marked as not valid.
    ends = {};
    // Comes before the selection is read, since the bounds are resolved in buffer rows.
    synchronizeBufferRows(session, terminal);
    if (!session.selection.active)
        return 0;
    const std::optional<SelectionBounds> bounds = resolveBounds(session, terminal);
    if (!bounds)
        return 0;
    const int history = historyOf(terminal);
    // With 100 history rows an offset of 0 shows from row 100, 30 from row 70, and 500 is held to
    // row 0.
    const Viewport view {terminal.rows, terminal.columns, history - std::clamp(viewOffset, 0, history)};
    const SelectionMode mode = session.selection.mode;
    BoundContext bound;
    bound.session = &session;
    bound.terminal = &terminal;
    int count = collectViewportSpans(
        *bounds, mode, view, cellAt, &bound, attributesAt, &bound, out, rowLineAttributeAt, &bound);
    if (count <= 0)
        return 0;
    // Read before the cuts, while the spans are sorted by row with one per row. Afterwards the
    // first or last entry may be emptied or be a split-off part.
    const SelectionRowSpan& top = out.front();
    const SelectionRowSpan& bottom = out[static_cast<std::size_t>(count - 1)];
    ends = ViewportEnds {1, top.row, top.firstColumn, bottom.row, bottom.lastColumn};

    count = cutAroundRichTextBlocks(terminal, view, out, count);
    if (textSizesInUse(terminal)) {
        // A character of scale 7 starting at row 10 reaches row 16, so a selection on row 10 alone
        // still changes the highlight down there. The range is widened by that reach and then held
        // to the view.
        const int firstRow = std::max(bounds->startRow - sizedTextReach, view.topRow);
        const int lastRow = std::min(bounds->endRow + sizedTextReach, view.topRow + view.rows - 1);
        count = fillSizedCharacters(bound, *bounds, mode, view, firstRow, lastRow, out, count);
        // The scaled-run helpers are not passed the selection, so this context carries the bounds
        // and the mode. It points at the local bounds and must not outlive this call.
        BoundContext runs;
        runs.session = &session;
        runs.terminal = &terminal;
        runs.bounds = &*bounds;
        runs.mode = mode;
        count = placeScaledRuns(runs, *bounds, mode, view, firstRow, lastRow, out, count);
    }
    // Emptied spans could stay until now because the passes skip them; the caller gets only spans
    // with at least one column.
    const auto kept = std::remove_if(out.begin(), out.begin() + count, spanEmpty);
    count = static_cast<int>(kept - out.begin());
    sortSpansStably(out.first(static_cast<std::size_t>(count)), beforeInReadingOrder);
    return count;
}

int viewportSpans(Session& session, const Terminal& terminal, int viewOffset, std::span<SelectionRowSpan> out)
{
    ViewportEnds ends;
    return viewportSpansAndEnds(session, terminal, viewOffset, out, ends);
}

SelectionState characterSelectionOverVisibleRows(const Terminal& terminal, const SelectionBounds& onScreenRows)
{
    const int history = historyOf(terminal);
    SelectionState state;
    state.active = 1;
    // Buffer rows count the history first: with 100 history rows, screen row 3 is buffer row 103.
    state.anchorRow = onScreenRows.startRow + history;
    state.anchorColumn = onScreenRows.startColumn;
    state.headRow = onScreenRows.endRow + history;
    state.headColumn = onScreenRows.endColumn;
    state.mode = SelectionMode::character;
    return state;
}

} // namespace Halcyrune::Selection
