/*
 * Connects rich text blocks, which cover a rectangle of terminal cells, to selection, copying and
 * the accessibility projection. A block stands in the buffer as its anchor cell, and positions
 * inside it are character indices carried in the selection's start and end letters.
 * selectBlockWord() sets those letters from a pointer position, while blockCellText() and
 * blockSelections() read them back for copying and for reporting what is selected. Both pass their
 * range through visibleBlockCut(), so text before the first visible line is left out. Layouts come
 * from blockLayout(), which may fill a cache and so needs the model lock.
 */
#include "selection/RichTextSeam.h"

#include "media/RichTextBlocks.h"
#include "media/RichTextTerminal.h"
#include "selection/BoundContext.h"
#include "selection/BufferRows.h"
#include "selection/Session.h"
#include "selection/TextProjection.h"
#include "selection/Tracking.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace Halcyrune::Selection {

namespace {

// A block's anchor as a buffer row.
int anchorBufferRow(const Terminal& terminal, const RichText::Block& block)
{
    return historyOf(terminal) + block.row;
}

// The first character of the cluster before the one starting at index.
std::uint32_t previousClusterStart(const RichText::Layout& layout, std::uint32_t index)
{
    // The index must be above 0, or the subtraction wraps around.
    std::uint32_t start = index - 1;
    while (start > 0 && layout.continuesCluster(start))
        --start;
    return start;
}

// The characters around the one under the pointer that a double click takes: a word, a run of spaces,
// or the one cluster.
std::pair<std::uint32_t, std::uint32_t> wordAround(const RichText::Layout& layout, std::span<const std::uint32_t> text,
    std::uint32_t character, const Engine& engine)
{
    // Layout and document may differ in length; the shorter one bounds every index below.
    const std::uint32_t length = std::min<std::uint32_t>(layout.textLength, static_cast<std::uint32_t>(text.size()));
    const std::uint32_t pressed = text[character];
    auto alike = [&](std::uint32_t c) {
        return pressed == U' ' ? c == U' ' : engineIsWordByte(&engine, c);
    };
    std::uint32_t first = character;
    std::uint32_t end = std::min(layout.graphemeEnd(character), length);
    // Neither a space nor a word character: just the pressed cluster is taken.
    if (!alike(pressed))
        return {first, end};
    // Steps by cluster and tests only its first character, so a combining mark does not end a
    // word. In "go up", pressing the u at 3 stops at the space at 2 and runs on to 5, giving 3 to
    // 5.
    while (first > 0 && alike(text[previousClusterStart(layout, first)]))
        first = previousClusterStart(layout, first);
    while (end < length && alike(text[end]))
        end = std::min(layout.graphemeEnd(end), length);
    return {first, end};
}

// The characters of the block a covered rectangle shows on one of its rows.
struct RangeSink {
    Accessibility::RichTextProjection& projection;
    const RichText::Block& block;

    // The rectangle (block cells) holding the cell, or none.
    std::optional<RichText::VisibleRect> rectangleAt(int row, int column) const
    {
        // No rectangles means that the whole block shows; a cell outside every listed rectangle is
        // hidden, and add() drops its characters.
        if (block.visibleRects.empty())
            return RichText::VisibleRect {0, 0, block.width, block.height};
        for (const RichText::VisibleRect& rect : block.visibleRects)
            if (column >= rect.x && column < rect.x + rect.width && row >= rect.y && row < rect.y + rect.height)
                return rect;
        return std::nullopt;
    }

    void add(std::uint32_t first, std::uint32_t end, int visibleRow, int blockRow, int blockColumn)
    {
        const std::optional<RichText::VisibleRect> rect = rectangleAt(blockRow, blockColumn);
        if (!rect || first >= end)
            return;
        // Ranges are keyed by the left edge of their rectangle, not by the cell. Clusters 0-1, 1-2
        // and 2-3 on one row of one rectangle thus merge into a single range 0-3, while a gap or
        // another rectangle starts a new one.
        const int column = block.column + rect->x;
        if (!projection.ranges.empty()) {
            Accessibility::RichTextRange& last = projection.ranges.back();
            if (last.row == visibleRow && last.column == column && last.end == first) {
                last.end = end;
                return;
            }
        }
        projection.ranges.push_back({first, end, visibleRow, column, 0});
    }
};

// A block's characters placed on the rows of the view: each visible line on the row its top falls in,
// each cluster (or shaped span) in the rectangle its left edge falls in.
void projectLines(RangeSink& sink, const RichText::Layout& layout, int viewOffset, int viewRows)
{
    const RichText::Block& block = sink.block;
    // At least 1, since both are divisors below.
    const std::int64_t cellWidth = std::max(layout.cellWidth, 1);
    const std::int64_t cellHeight = std::max(layout.cellHeight, 1);
    const std::uint32_t lastVisible = std::min(layout.visibleLines, layout.lineCount);
    for (std::uint32_t n = layout.firstLine; n < lastVisible; ++n) {
        const RichText::LineLayout line = layout.line(n);
        // A line partly scrolled off the top is clamped to the block's first row. With cells 20
        // high, a top of 50 and no scrolling, the line falls in row 2; in a block at row 3 with a
        // view offset of 5 that is view row 10.
        const std::int64_t blockRow = std::max<std::int64_t>(std::int64_t {line.top} - layout.scrollY, 0) / cellHeight;
        const std::int64_t visibleRow = blockRow + block.row + viewOffset;
        if (blockRow >= block.height || visibleRow < 0 || visibleRow >= viewRows)
            continue;
        auto place = [&](std::uint32_t first, std::uint32_t end, std::int64_t x) {
            const std::int64_t column = std::max<std::int64_t>(x, 0) / cellWidth;
            if (column < block.width)
                sink.add(first, end, static_cast<int>(visibleRow), static_cast<int>(blockRow), static_cast<int>(column));
        };
        // Shaped text is placed by whole spans at their left edge. The spans of all lines share
        // one list, hence the test on the line.
        if (layout.shaped) {
            for (const RichText::ShapedSpan& span : layout.spans)
                if (span.line == n)
                    place(span.start, span.end, span.x0);
            continue;
        }
        // The walk ends only because graphemeEnd(i) lies beyond i; the cut at line.end keeps a
        // cluster from reaching into the next line.
        for (std::uint32_t i = line.start; i < line.end;) {
            const std::uint32_t end = std::min(layout.graphemeEnd(i), line.end);
            place(i, end, layout.caretX(n, i));
            i = end;
        }
    }
}

} // namespace

const RichText::Layout* blockLayout(const Terminal& terminal, const RichText::Block& block)
{
    // The layout cache is a memo kept under the same model lock as the blocks: reading a layout
    // through a terminal seen as const only fills it.
    return RichText::layoutOf(const_cast<Terminal&>(terminal), block);
}

// Maps a pointer position to layout units relative to the block. Only the fraction of y counts, as
// the row comes from screenRow; a coordinate that is not finite falls back to the middle of the
// cell. With a block at row 4, column 10 and cells of 8 by 16, row 5 with x 12.25 and y 7.75 gives
// 2.25 * 8 = 18 across and 1.75 * 16 = 28 down.
BlockPoint blockLayoutPoint(const RichText::Layout& layout, const RichText::Block& block, int screenRow, int column,
    double x, double y)
{
    const double across = (std::isfinite(x) ? x : column + 0.5) - block.column;
    const double down = screenRow - block.row + (std::isfinite(y) ? y - std::floor(y) : 0.5);
    return {std::llround(across * layout.cellWidth), std::llround(down * layout.cellHeight)};
}

// True also guarantees that the terminal has a record, which blockSelections() and
// projectedBlocks() rely on when they dereference it.
bool screenHoldsRichTextBlocks(const Terminal& terminal)
{
    const RichText::TerminalRecord* record = RichText::existingRecord(terminal);
    return record && !record->blocks.blocksOf(RichText::activeScreen(terminal)).empty();
}

const RichText::Block* blockCovering(const Terminal& terminal, int bufferRow, int column)
{
    if (!screenHoldsRichTextBlocks(terminal))
        return nullptr;
    // Blocks are placed by screen row, so the history rows are taken off first.
    return RichText::blockCovering(terminal, RichText::activeScreen(terminal), bufferRow - historyOf(terminal), column);
}

// False means no block with text lies there, and the selection is left untouched.
bool selectBlockWord(Session& session, const Terminal& terminal, int bufferRow, int column, double x, double y)
{
    const RichText::Block* block = blockCovering(terminal, bufferRow, column);
    if (!block)
        return false;
    const RichText::Layout* layout = blockLayout(terminal, *block);
    const std::span<const std::uint32_t> text(block->document.text.data(), block->document.text.size());
    if (!layout || layout->textLength == 0 || text.empty())
        return false;
    const BlockPoint point = blockLayoutPoint(*layout, *block, bufferRow - historyOf(terminal), column, x, y);
    // A point past the text picks the last character that both layout and document have, so
    // wordAround() gets a valid index.
    const std::uint32_t character
        = std::min({layout->characterAt(point.x, point.y), layout->textLength - 1, static_cast<std::uint32_t>(text.size() - 1)});
    const auto [first, end] = wordAround(*layout, text, character, session.engine);
    SelectionState& s = session.selection;
    // The cell span is just the anchor cell, wherever in the block the click fell; the letters set
    // afterwards say which characters are meant.
    setCharacterSpan(&s, totalRows(terminal), terminal.columns, anchorBufferRow(terminal, *block), block->column,
        block->column);
    s.startLetter = static_cast<std::int32_t>(first);
    s.endLetter = static_cast<std::int32_t>(end);
    return true;
}

// True means that a block covers the cell, even if the cell yields no text. Only the anchor cell
// carries the characters, so a copy across the rectangle takes them once.
bool blockCellText(BoundContext& bound, int row, int column, TextCell& out)
{
    const Terminal& terminal = *bound.terminal;
    const RichText::Block* block = blockCovering(terminal, row, column);
    if (!block)
        return false;
    // Set first, so that covered cells other than the anchor and an empty cut both leave the cell
    // skipped.
    out.skip = 1;
    if (row != anchorBufferRow(terminal, *block) || column != block->column)
        return true;
    std::uint32_t first = 0;
    std::uint32_t end = RichText::copyableLength(const_cast<Terminal&>(terminal), *block);
    // Letters narrow the text only in character mode and only at a selection end on this anchor.
    // With 20 characters, start letter 4 and end letter 9 give 4 to 9; a letter of 0 leaves that
    // side at the block's own limit.
    if (bound.bounds && bound.mode == SelectionMode::character) {
        const SelectionBounds& b = *bound.bounds;
        if (row == b.startRow && column == b.startColumn && b.startLetter > 0)
            first = static_cast<std::uint32_t>(b.startLetter);
        if (row == b.endRow && column == b.endColumn && b.endLetter > 0)
            end = std::min(end, static_cast<std::uint32_t>(b.endLetter));
    }
    end = std::min<std::uint32_t>(end, static_cast<std::uint32_t>(block->document.text.size()));
    const PackedCellCut cut = visibleBlockCut(terminal, *block, PackedCellCut::of(std::min(first, end), end));
    if (cut.first() >= cut.end())
        return true;
    // Points into the block's document rather than copying it, so it is valid only as long as that
    // text stays unchanged.
    out.text = std::span<const std::uint32_t>(block->document.text.data() + cut.first(), cut.end() - cut.first());
    out.useText = 1;
    out.selectionCut = 1;
    out.skip = 0;
    return true;
}

// Writes one entry per selected block and returns how many. Once out is full, further blocks are
// left out without notice.
int blockSelections(Session& session, Terminal& terminal, std::span<RichText::BlockSelection> out)
{
    synchronizeBufferRows(session, terminal);
    if (out.empty() || !screenHoldsRichTextBlocks(terminal) || !session.selection.active)
        return 0;
    const std::optional<SelectionBounds> bounds = resolveBounds(session, terminal);
    if (!bounds)
        return 0;
    const SelectionMode mode = session.selection.mode;
    const bool linear = mode == SelectionMode::character;
    BoundContext bound;
    bound.session = &session;
    bound.terminal = &terminal;
    const RichText::TerminalRecord* record = RichText::existingRecord(terminal);
    std::size_t written = 0;
    for (const RichText::Block& block : record->blocks.blocksOf(RichText::activeScreen(terminal))) {
        if (written == out.size())
            break;
        // Only the anchor counts: a selection that crosses other rows of the block but not its
        // anchor cell does not include it.
        const int row = anchorBufferRow(terminal, block);
        if (row < bounds->startRow || row > bounds->endRow)
            continue;
        const std::optional<ColumnSpan> span
            = rowSpan(&*bounds, mode, row, terminal.columns, cellAt, &bound, attributesAt, &bound);
        if (!span || block.column < span->first || block.column > span->last)
            continue;
        const bool startsHere = row == bounds->startRow && bounds->startColumn == block.column;
        const bool endsHere = row == bounds->endRow && bounds->endColumn == block.column;
        const std::uint32_t length = RichText::copyableLength(terminal, block);
        std::uint32_t first = 0;
        std::uint32_t end = length;
        // The letter applies only if the row's span still begins at the anchor; otherwise the
        // block is taken from its start. The end below follows the same rule and also ignores a
        // letter beyond the length.
        if (linear && startsHere && span->first == block.column)
            first = static_cast<std::uint32_t>(std::max(bounds->startLetter, 0));
        if (linear && endsHere && span->last == block.column && bounds->endLetter > 0
            && length >= static_cast<std::uint32_t>(bounds->endLetter))
            end = static_cast<std::uint32_t>(bounds->endLetter);
        const PackedCellCut cut = visibleBlockCut(terminal, block, PackedCellCut::of(std::min(first, end), end));
        if (cut.first() >= cut.end())
            continue;
        // The two trailing flags are 0 where a character selection starts or ends at this block's
        // anchor, and 1 otherwise.
        out[written++] = RichText::BlockSelection {block.serial, static_cast<std::int32_t>(cut.first()),
            static_cast<std::int32_t>(cut.end()), static_cast<std::uint8_t>(linear && startsHere ? 0 : 1),
            static_cast<std::uint8_t>(linear && endsHere ? 0 : 1)};
    }
    return static_cast<int>(written);
}

// Moves the start of the cut up to the first visible line and leaves its end alone. If that line
// starts at 40, 10-60 becomes 40-60, and 10-30 becomes the empty 30-30, which callers drop. With a
// layout but no visible line, the whole text length counts as hidden; without a layout nothing is
// cut.
PackedCellCut visibleBlockCut(const Terminal& terminal, const RichText::Block& block, PackedCellCut cut)
{
    const RichText::Layout* layout = blockLayout(terminal, block);
    std::uint32_t shown = layout ? layout->textLength : 0;
    if (layout && layout->firstLine < std::min(layout->visibleLines, layout->lineCount))
        shown = layout->line(layout->firstLine).start;
    return PackedCellCut::of(std::min(std::max(cut.first(), shown), cut.end()), cut.end());
}

std::vector<Accessibility::RichTextProjection> projectedBlocks(const Terminal& terminal, int viewOffset)
{
    if (!screenHoldsRichTextBlocks(terminal))
        return {};
    std::vector<Accessibility::RichTextProjection> out;
    const RichText::TerminalRecord* record = RichText::existingRecord(terminal);
    for (const RichText::Block& block : record->blocks.blocksOf(RichText::activeScreen(terminal))) {
        const std::int64_t top = std::int64_t {block.row} + viewOffset;
        // Skips blocks wholly outside the view. At row -5 with height 3 and offset 2 the top is
        // -3, and -3 + 3 = 0 means that the last row is just above it.
        if (top + block.height <= 0 || top >= terminal.rows)
            continue;
        Accessibility::RichTextProjection projection;
        projection.serial = block.serial;
        projection.row = anchorBufferRow(terminal, block);
        projection.column = block.column;
        projection.width = block.width;
        projection.height = block.height;
        if (block.visibleRects.empty())
            projection.visibleRects.push_back({0, 0, block.width, block.height});
        // The projection's rectangles take the row before the column, so y and x change places.
        for (const RichText::VisibleRect& rect : block.visibleRects)
            projection.visibleRects.push_back({rect.y, rect.x, rect.width, rect.height});
        projection.characters.assign(block.document.text.begin(), block.document.text.end());
        projection.caret = block.caret;
        // The projection carries all characters, and the ranges index into them to say which ones
        // show where. Without a layout the block is still listed, but with no ranges.
        if (const RichText::Layout* layout = blockLayout(terminal, block)) {
            RangeSink sink {projection, block};
            projectLines(sink, *layout, viewOffset, terminal.rows);
        }
        out.push_back(std::move(projection));
    }
    return out;
}

} // namespace Halcyrune::Selection
