// The rich-text blocks a captured frame draws over its grid: where each visible block lands in pixels,
// the colours it takes from the cells under it, its selection highlights, the shared drawing the painter
// works from, and the caret that a block may put in place of the terminal's cursor.

#include "rendering/FrameCapture.h"

#include "media/RichTextTerminal.h"
#include "screen/RowViews.h"
#include "vt/CellPalette.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace Halcyrune::Rendering {

namespace {

struct RichTextHash {
    std::uint64_t value = 0xcbf29ce484222325ull;
    // FNV-1a's xor and multiply, taken over whole 64-bit parts instead of bytes. The result
    // depends on the order of the calls, so the same values added in another order give another
    // hash.
    void add(std::uint64_t part)
    {
        value ^= part;
        value *= 0x100000001b3ull;
    }
    // Hashes the float's exact bit pattern, so the smallest change of a size or scale changes the
    // hash; 0 and -0 also count as different.
    void addBits(float part) { add(std::bit_cast<std::uint32_t>(part)); }
};

// The cell whose colours the block takes: its top-left visible cell.
struct SampleCell {
    std::int32_t row = 0;
    std::int32_t column = 0;
};

// Picks the first visible rectangle, in list order, with at least one row on the viewport. With
// visibleRow -3, a rectangle at y 1 of height 2 covers rows -2 and -1 and is passed over; one at y
// 2 of height 4 starts at row -1 and gives row 0. Without such a rectangle the block's own first
// column is used, on its top row or on row 0 when that is scrolled off.
SampleCell sampleCellOf(const RichText::Block& block, std::int32_t visibleRow, std::int32_t rows)
{
    SampleCell sample {std::max(visibleRow, 0), block.column};
    for (const RichText::VisibleRect& rect : block.visibleRects) {
        const std::int32_t top = visibleRow + rect.y;
        if (top + rect.height > 0 && top < rows) {
            sample = {std::max(top, 0), block.column + rect.x};
            break;
        }
    }
    return sample;
}

// Clips a highlight to one rectangle and keeps its other fields. A highlight from x 10 of width
// 20, clipped to 15 to 40, becomes x 15 with width 15. Pieces that merely touch an edge have no
// area and are dropped.
void intersectAppend(const RichText::HighlightQuad& highlight, double left, double top, double right, double bottom,
    std::vector<RichText::HighlightQuad>& out)
{
    const double x0 = std::max(highlight.x, left);
    const double y0 = std::max(highlight.y, top);
    const double x1 = std::min(highlight.x + highlight.width, right);
    const double y1 = std::min(highlight.y + highlight.height, bottom);
    if (x1 <= x0 || y1 <= y0)
        return;
    RichText::HighlightQuad piece = highlight;
    piece.x = x0;
    piece.y = y0;
    piece.width = x1 - x0;
    piece.height = y1 - y0;
    out.push_back(piece);
}

} // namespace

void TerminalFrameInputs::collectRichTextQuads(const Terminal& terminal, const TerminalSnapshotOptions& options)
{
    const CellMetrics& metrics = m_inputs.cellMetrics;
    const float cellWidth = metrics.cellWidth;
    const float cellHeight = metrics.cellHeight;
    // Written as a negated test so that a NaN cell size is turned away as well as zero or a
    // negative one.
    if (!(cellWidth > 0 && cellHeight > 0) || !RichText::hasBlocks(terminal))
        return;
    // Layouts and drawings are made on demand in the terminal's cache, under the caller's model lock.
    Terminal& live = const_cast<Terminal&>(terminal);
    RichText::TerminalRecord* const record = RichText::existingRecord(live);
    if (!record)
        return;
    // A strong fill is opaque: drawn under the blocks' text, as the grid paints it into the cells.
    richTextHighlightsUnderText = m_inputs.selectionFillOpaque;
    const CellPalette palette = CellPalette::fromTerminalPalette(terminal.palette);
    const std::int32_t view = Screen::resolvedViewOffset(&terminal, options.scrollOffset);
    const std::int32_t rows = terminal.rows;
    // The count may be negative or larger than the array, so it is held between 0 and the
    // capacity: a count of 7 with room for 4 reads 4. A null array reads as no selections.
    const std::span<const RichText::BlockSelection> selections(options.blockSelections,
        options.blockSelections ? std::size_t(std::min<std::uint64_t>(options.blockSelectionCapacity,
                                      std::uint64_t(std::max(options.blockSelectionCount, 0))))
                                : 0);
    const FallibleVector<RichText::Block>& blocks = record->blocks.blocksOf(RichText::activeScreen(terminal));
    FallibleVector<RichText::HighlightQuad> scratch;

    for (const RichText::Block& block : blocks) {
        // Blocks are stored in rows that do not depend on the scroll position; adding the view
        // offset gives the viewport row, which is negative when the block's top is scrolled off.
        const std::int32_t visibleRow = block.row + view;
        if (visibleRow + block.height <= 0 || visibleRow >= rows)
            continue;
        // A block without a layout is left out whole, before anything is pushed, so the quad and
        // drawing lists stay in step.
        const RichText::Layout* const layout = record->layouts.layoutOf(block, record->typography);
        if (!layout)
            continue;
        const float layoutCellWidth = float(layout->cellWidth);
        const float layoutCellHeight = float(layout->cellHeight);

        // A caret on the cursor's cell draws the cursor as a bar at the caret.
        if (block.caret != RichText::noCaret && m_cursorPresent && block.covers(m_cursor.row - view, m_cursor.column)
            && layout->lineCount > 0 && layoutCellWidth > 0) {
            // Both ends of a line's range count, so a caret on the offset where one line ends and
            // the next starts is placed on the earlier line, where the loop stops.
            for (std::uint32_t n = 0; n < layout->lineCount; ++n) {
                const RichText::LineLayout line = layout->line(n);
                if (line.start > block.caret || block.caret > line.end)
                    continue;
                // The caret's distance from the cursor's own column, in cells. With the block at
                // column 10, a caret at x 24 in a layout whose cells are 8 wide and the cursor in
                // column 12, the offset is 10 + 3 - 12 = 1.
                m_cursor.columnOffset = float(block.column) + float(layout->caretX(n, block.caret)) / layoutCellWidth
                    - float(m_cursor.column);
                m_cursor.shape = CursorShape::Bar;
                // The inputs hold their own copy of the cursor, so a change to m_cursor alone
                // would not reach them.
                if (m_cursorIntoInputs) {
                    m_inputs.cursor = m_cursor;
                    richTextMovedCursor = true;
                }
                break;
            }
        }

        RichText::BlockQuad quad;
        quad.blockId = block.serial;
        // The position may lie above the grid: a block at visible row -2 with cells 20 high and
        // the origin at 4 starts at y -36. The quad keeps its full size; cutting to the visible
        // part is done separately for the highlights below.
        quad.position[0] = float(block.column) * cellWidth + m_inputs.gridOrigin.x;
        quad.position[1] = float(visibleRow) * cellHeight + m_inputs.gridOrigin.y;
        quad.size[0] = float(block.width) * cellWidth;
        quad.size[1] = float(block.height) * cellHeight;
        // The layout has its own cell size, so its coordinates are stretched to the frame's cells:
        // 10 pixel cells over a layout made for 8 give 1.25. A layout size of zero gives scale 0
        // instead of a division by zero.
        quad.scale[0] = layoutCellWidth > 0 ? cellWidth / layoutCellWidth : 0;
        quad.scale[1] = layoutCellHeight > 0 ? cellHeight / layoutCellHeight : 0;
        quad.deviceScale = metrics.deviceScale;
        quad.decorationScale = options.decorationScale;
        quad.underlineOverhang = options.underlineOverhang;
        quad.skipInkRadius = metrics.skipInkRadius;
        quad.skipInkEnabled = options.skipInkEnabled ? 1 : 0;

        const SampleCell sample = sampleCellOf(block, visibleRow, rows);
        std::uint8_t foreground[3] = {};
        std::uint8_t background[3] = {};
        // With no cell at the sample position both colours stay black, as initialised.
        if (const Cell* cell = Screen::visibleCell(&terminal, view, sample.row, sample.column))
            palette.resolve(cell->pen, ReverseMode::normal, foreground, background);
        std::memcpy(quad.foreground, foreground, sizeof foreground);
        const RGBA fill = m_inputs.selectionFill;
        // An opaque fill is mixed here with the sampled background and gets alpha 1. A background
        // channel of 51 is 0.2; with a fill of 0.6 at alpha 0.5 the result is 0.2 + 0.4 × 0.5 =
        // 0.4. One sampled cell stands for the whole block. Otherwise the fill keeps its own alpha
        // and the mixing is left to drawing.
        if (m_inputs.selectionFillOpaque) {
            const float channels[3] = {fill.red, fill.green, fill.blue};
            for (int c = 0; c < 3; ++c) {
                const float under = float(background[c]) / 255.0f;
                quad.selectionColor[c] = under + (channels[c] - under) * fill.alpha;
            }
            quad.selectionColor[3] = 1;
        } else {
            quad.selectionColor[0] = fill.red;
            quad.selectionColor[1] = fill.green;
            quad.selectionColor[2] = fill.blue;
            quad.selectionColor[3] = fill.alpha;
        }

        // Position, size, background and selection colour are left out, so moving or selecting a
        // block does not by itself change its hash. A field that alters the drawing has to be
        // added here too.
        RichTextHash hash;
        hash.add(quad.blockId);
        hash.add(std::uint32_t(record->typography.generation));
        hash.add(std::uint32_t(foreground[0]) << 16 | std::uint32_t(foreground[1]) << 8 | foreground[2]);
        hash.addBits(cellWidth);
        hash.addBits(cellHeight);
        hash.addBits(quad.deviceScale);
        hash.addBits(quad.decorationScale);
        hash.addBits(quad.underlineOverhang);
        hash.addBits(quad.skipInkRadius);
        hash.add(quad.skipInkEnabled);
        quad.drawingHash = hash.value;

        // There is no early exit after a match, because one block may have several selections.
        for (const RichText::BlockSelection& selection : selections) {
            if (selection.block != quad.blockId)
                continue;
            scratch.clear();
            RichText::appendHighlights(*layout, selection, quad, scratch);
            for (const RichText::HighlightQuad& highlight : scratch) {
                // An empty list of visible rectangles means the block is not cut, so its
                // highlights pass through whole.
                if (block.visibleRects.empty()) {
                    richTextHighlights.push_back(highlight);
                    continue;
                }
                // The rectangles are in cells from the block's top left and become pixels here. A
                // highlight that spans two of them is split into one piece for each.
                for (const RichText::VisibleRect& rect : block.visibleRects)
                    intersectAppend(highlight, quad.position[0] + float(rect.x) * cellWidth,
                        quad.position[1] + float(rect.y) * cellHeight,
                        quad.position[0] + float(rect.x + rect.width) * cellWidth,
                        quad.position[1] + float(rect.y + rect.height) * cellHeight, richTextHighlights);
            }
        }

        // The drawing and its quad are pushed together, so both lists gain one entry per drawn
        // block in the same order.
        richTextDrawings.push_back(record->layouts.drawingOf(block, record->typography));
        richTextQuads.push_back(quad);
    }
}

} // namespace Halcyrune::Rendering
