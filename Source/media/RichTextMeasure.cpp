/*
 * Works out how many cells a document fills by laying it out and reading the result back.
 * measure() turns the published facts into cell sizes and insets, then lays out through a
 * Measurer: once when both sides are given, and again in the size just found when a side is free.
 * The narrowest width comes from the widest word of that layout if its lines end only at hard
 * breaks, otherwise from an extra layout at the widest block. When a layout or an allocation
 * fails, the fields not yet reached keep their defaults.
 */
#include "media/RichTextMeasure.h"

#include "text/Width.h"

#include <algorithm>

namespace Halcyrune::RichText {

namespace {

constexpr std::int64_t measuredInset = 4096;

bool isWordBreak(std::uint32_t c)
{
    return c == ' ' || c == '\t' || c == 0x000A || c == 0x2028;
}

// Rounds up to whole cells: with cells of 4096 units, 4096 units take 1 cell and 4097 take 2. Zero
// or negative lengths take none, and a count too large for 32 bits is held at the maximum. The
// cell must be positive, which measure() sees to.
std::uint32_t cellsToHold(std::int64_t units, std::int64_t cell)
{
    const std::int64_t cells = units <= 0 ? 0 : (units + cell - 1) / cell;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(cells, UINT32_MAX));
}

// What one rectangle's layout reports, with the layout kept for the widest word.
struct Rectangle {
    Measurement measured;
    bool laid = false;
};

struct Measurer {
    const Document& document;
    const ShapeRequest& request;
    const PublishedTypography& published;
    const TypographyFacts* facts;
    bool faces;
    std::int64_t cellWidth;
    std::int64_t cellHeight;
    std::int64_t across; // left and right insets
    std::int64_t down;   // top and bottom insets

    Expected<Layout, StorageError> layOut(std::uint32_t columns, std::uint32_t rows, Overflow overflow) const
    {
        // The caps of 1024 and 5120 also keep the casts to 16 bits lossless.
        return Layout::lay(document, static_cast<std::uint16_t>(std::min(columns, freeColumns)),
            static_cast<std::uint16_t>(std::min(rows, freeRows)), overflow, request.alignment, facts, request.lineMode,
            published.shaper, request.insets, request.topIndex);
    }

    // True when no line was wrapped and none is hidden, so each word lies whole on one line and
    // this layout can serve for the widest word.
    bool hardBreaksOnly(const Layout& layout) const
    {
        if (layout.visibleLines < layout.lineCount)
            return false;
        // The last line ends with the text and needs no break; comparing n + 1 also keeps a layout
        // without lines from underflowing.
        for (std::uint32_t n = 0; n + 1 < layout.lineCount; ++n)
            if (!layout.line(n).hardBreak)
                return false;
        return true;
    }

    std::uint32_t wordCells(const Layout& layout) const
    {
        // A word wider than the widest block asks for the widest block.
        return std::min(cellsToHold(widestWord(layout, document) + across, cellWidth), freeColumns);
    }

    // Every early return leaves laid false and the remaining fields at their defaults, so a
    // refused layout measures 1 by 1 cell.
    Rectangle rectangle(std::uint32_t columns, std::uint32_t rows) const
    {
        Rectangle out;
        auto laid = layOut(columns, rows, request.overflow);
        if (!laid)
            return out;
        const Layout& layout = *laid;
        Measurement& m = out.measured;
        m.width = cellsToHold(std::int64_t {layout.widest} + across, cellWidth);
        m.height = cellsToHold(std::int64_t {layout.contentHeight} + down, cellHeight);
        m.visibleLines = layout.visibleLines;
        m.visibleLength = layout.visibleLength;
        m.capacityColumns = layout.capacityColumns;
        m.capacityLines = layout.capacityLines;
        m.complete = layout.complete;
        m.exact = faces ? layout.exact : 0;
        m.shaped = layout.shaped;
        if (!m.lineEnds.tryReserve(layout.lineCount))
            return out;
        // Room for every line was reserved above, so the result of each push is ignored.
        for (std::uint32_t n = 0; n < layout.lineCount; ++n)
            (void)m.lineEnds.tryPushBack(layout.line(n).end);
        if (layout.shaped) {
            auto geometry = geometryOf(layout);
            if (!geometry)
                return out;
            m.geometry = std::move(*geometry);
        }
        // Wrapped lines may have split a word, so the minimum is left unset then and measure()
        // finds it from a wider layout.
        if (hardBreaksOnly(layout) && !document.text.empty())
            m.minimumWidth = wordCells(layout);
        out.laid = true;
        return out;
    }
};

} // namespace

std::int64_t widestWord(const Layout& layout, const Document& document)
{
    std::int64_t widest = 0;
    for (std::uint32_t n = 0; n < layout.lineCount; ++n) {
        const LineLayout line = layout.line(n);
        std::int64_t wordStart = 0; // x before the word's first character
        bool inWord = false;
        for (std::uint32_t i = line.start; i < line.end && i < document.text.size(); ++i) {
            // Edges count from the line's x, so a character's left side is the right edge of the
            // one before it, or 0 at the start of the line.
            const std::int64_t before = i > line.start ? layout.edge(i - 1) : 0;
            const std::uint32_t c = document.text[i];
            if (layout.continuesCluster(i)) {
                if (inWord)
                    widest = std::max(widest, layout.edge(i) - wordStart);
                continue;
            }
            if (isWordBreak(c)) {
                inWord = false;
                continue;
            }
            // Wide characters allow a break on both sides: in a narrow "a", a wide character and a
            // narrow "b", the three are measured as separate words. Nothing below U+00A1 is looked
            // up.
            const bool wide = c >= 0xA1 && Unicode::Width::forCodePoint(c, Unicode::Width::AmbiguousWidth::Narrow) == 2;
            if (!inWord || wide)
                wordStart = before;
            inWord = !wide;
            widest = std::max(widest, layout.edge(i) - wordStart);
            if (wide) {
                // The cluster of a wide character is a word of its own.
                const std::uint32_t end = std::min(layout.graphemeEnd(i), line.end);
                widest = std::max(widest, layout.edge(end - 1) - before);
                // The loop's own increment then steps to the first character after the cluster.
                i = end - 1;
            }
        }
    }
    return widest;
}

Expected<ShapedText, StorageError> geometryOf(const Layout& layout)
{
    ShapedText out;
    if (auto reserved = out.lines.tryReserve(layout.lineCount); !reserved)
        return Unexpected(reserved.error());
    for (std::uint32_t n = 0; n < layout.lineCount; ++n) {
        const LineLayout line = layout.line(n);
        (void)out.lines.tryPushBack(ShapedLine {line.start, line.end, line.top, line.height, line.baseline, line.x,
            line.width});
        // A shaped layout already has its spans, which are copied whole after the loop.
        if (layout.shaped)
            continue;
        for (std::uint32_t i = line.start; i < line.end;) {
            const std::uint32_t end = std::min(layout.graphemeEnd(i), line.end);
            // The line's x is added here because spans hold positions in the block, while edges
            // are relative to the line.
            const std::int64_t x0 = line.x + (i > line.start ? layout.edge(i - 1) : 0);
            const std::int64_t x1 = line.x + layout.edge(end - 1);
            const ShapedSpan span {i, end, n, static_cast<std::int32_t>(std::min(x0, largestStored)),
                static_cast<std::int32_t>(std::min(x1, largestStored))};
            if (auto pushed = out.spans.tryPushBack(span); !pushed)
                return Unexpected(pushed.error());
            i = end;
        }
    }
    if (layout.shaped)
        if (auto assigned = out.spans.tryAssign(layout.spans.begin(), layout.spans.end()); !assigned)
            return Unexpected(assigned.error());
    out.elidedLength = layout.elidedLength;
    return out;
}

Measurement measure(const Document& document, const ShapeRequest& request, const PublishedTypography& published)
{
    const TypographyFacts* facts = published.facts.get();
    const bool faces = facts && facts->faceCount > 0;
    // Insets count towards the size only when there are faces to measure with.
    const Insets insets = faces ? request.insets : Insets {};
    // Cells are held to at least 1 unit, since cellsToHold divides by them.
    const Measurer measurer {document, request, published, facts, faces,
        facts ? std::max<std::int64_t>(std::int64_t {facts->cellWidth} * 64, 1) : 4096,
        facts ? std::max<std::int64_t>(std::int64_t {facts->cellHeight} * 64, 1) : 4096,
        (insets.left + insets.right) * measuredInset, (insets.top + insets.bottom) * measuredInset};
    const bool freeWidth = request.width == 0;
    const bool freeHeight = request.height == 0;
    std::uint32_t columns = freeWidth ? freeColumns : request.width;
    std::uint32_t rows = freeHeight ? freeRows : request.height;
    Rectangle result = measurer.rectangle(columns, rows);
    if (freeWidth || freeHeight) {
        if (freeWidth)
            columns = std::clamp<std::uint32_t>(result.measured.width, 1, freeColumns);
        if (freeHeight)
            rows = std::clamp<std::uint32_t>(result.measured.height, 1, freeRows);
        // The second pass lays the text out in the size it will really have. With both sides free,
        // a text that takes 10 by 2 cells in the first pass is laid out again in 10 by 2.
        result = measurer.rectangle(columns, rows);
    }
    Measurement m = std::move(result.measured);
    // A free side is never reported as 0, even for an empty document, while a given side may be.
    m.width = std::clamp<std::uint32_t>(m.width, freeWidth ? 1 : 0, freeColumns);
    m.height = std::clamp<std::uint32_t>(m.height, freeHeight ? 1 : 0, freeRows);
    // Clipping at the widest block wraps as little as possible, so words stay whole unless they
    // are wider than that block.
    if (!m.minimumWidth && !document.text.empty()) {
        if (auto unwrapped = measurer.layOut(freeColumns, freeRows, Overflow::clip))
            m.minimumWidth = measurer.wordCells(*unwrapped);
    }
    m.fontSize = document.runs.empty() ? 24 : document.runs[0].fontSize;
    if (facts) {
        m.cellWidth = facts->cellWidth;
        m.cellHeight = facts->cellHeight;
        m.baseline = facts->baseline;
        m.gridFactor = facts->gridFactors[0];
        m.flags[0] = facts->flags[0];
        m.flags[1] = facts->flags[1];
        m.catalogKind = facts->catalogKind;
    }
    m.typographyGeneration = published.generation;
    return m;
}

} // namespace Halcyrune::RichText
