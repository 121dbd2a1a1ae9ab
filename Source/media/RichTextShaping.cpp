/*
 * Turns a rich-text document and a block size in cells into a Layout. The shaper's answer is
 * checked line by line and span by span, then copied into the layout's words; with ellipsis
 * overflow, shortened copies are shaped to find the longest that fits. A refusal, a failed check
 * or a failed allocation on that path makes lay fall back to LayoutBuilder, so only the builder's
 * failure reaches the caller as an error.
 */
#include "media/RichTextLayout.h"

#include "text/GraphemeBreak.h"

#include <algorithm>

// The document form of Layout::lay: the front end's shaper first when one is published and its answer
// passes the checks, else the builder; and the scrolled grid form that shows a given line first.

namespace Halcyrune::RichText {

namespace {

constexpr std::uint32_t shapedEllipsis = 0x2026;
constexpr std::int64_t shapedInsetUnits = 4096;
constexpr std::uint32_t scrolledRows = 5120;

// True when the runs start at 0, follow each other without gap or overlap, and end with the text:
// runs 0+3 and 3+2 cover five characters. An empty text passes only with no runs.
bool runsCoverText(const Document& document)
{
    std::uint64_t at = 0;
    for (const Run& run : document.runs) {
        if (run.start != at || run.length == 0)
            return false;
        at += run.length;
    }
    return at == document.text.size();
}

std::int64_t totalHeight(const ShapedText& shape)
{
    std::int64_t total = 0;
    for (const ShapedLine& line : shape.lines)
        total += line.height;
    return total;
}

// The box a layout's lines are placed in: the block less its insets.
struct ContentBox {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t cellWidth = 0;
    std::int64_t cellHeight = 0;
    std::int64_t baseline = 0;
};

// Metrics are scaled by 64 and insets by 4096 to bring both to the same units. Cells 640 wide
// become 40960, so 10 columns give 409600, and insets of 1 on each side leave 401408. Insets
// larger than the block give 0, not a negative size.
ContentBox contentBox(const TypographyFacts& facts, std::uint32_t columns, std::uint32_t rows, Insets insets)
{
    ContentBox box;
    box.cellWidth = std::int64_t {facts.cellWidth} * 64;
    box.cellHeight = std::int64_t {facts.cellHeight} * 64;
    // Without a baseline in the facts, four fifths of the cell height is used: 81920 gives 65536.
    // In grid mode a shaped line must match this value exactly.
    box.baseline = facts.baseline ? std::int64_t {facts.baseline} * 64 : box.cellHeight * 4 / 5;
    box.width = std::max<std::int64_t>(0, columns * box.cellWidth - (insets.left + insets.right) * shapedInsetUnits);
    box.height = std::max<std::int64_t>(0, rows * box.cellHeight - (insets.top + insets.bottom) * shapedInsetUnits);
    return box;
}

// What stays the same across the shaping attempts of one lay call. The document and facts are held
// by reference and must outlive it.
struct ShapeCall {
    const Document& document;
    const TypographyFacts& facts;
    ShaperBinding shaper;
    ShapeRequest request;
    ContentBox box;

    // Shapes a document; false when the shaper refused or its answer fails a check.
    bool shape(const Document& text, Overflow overflow, ShapedText& out) const
    {
        ShapeRequest asked = request;
        asked.overflow = overflow;
        return shaper.function(shaper.context, text, asked, facts, out)
            && isAdoptableShape(out, static_cast<std::uint32_t>(text.text.size()), box.width, box.cellHeight,
                box.baseline, request.lineMode);
    }
};

// The longest cut, at a cluster start, whose elided copy fits the box: its length, or -1 when none fits or
// a copy could not be built.
std::int64_t searchEllipsisCut(const ShapeCall& call, ShapedText& best)
{
    const auto& text = call.document.text;
    // Cuts are tried only where a cluster starts, index 0 included, so the ellipsis never splits a
    // cluster.
    FallibleVector<std::uint32_t> starts;
    Unicode::GraphemeState state;
    for (std::uint32_t i = 0; i < text.size(); ++i) {
        const bool continues = i > 0 && Unicode::graphemeExtends(state, text[i - 1], text[i]);
        if (i == 0)
            Unicode::graphemeStateReset(state, text[i]);
        if (!continues && !starts.tryPushBack(i))
            return -1;
    }
    // Halving relies on no longer cut fitting once one does not. With starts 0 to 4 and 2 the
    // longest that fits, it tries 2, which fits, then 4 and 3, which do not, and returns 2.
    std::int64_t found = -1;
    std::uint64_t low = 0;
    std::uint64_t high = starts.size();
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        auto copy = elidedDocument(call.document, starts[middle]);
        if (!copy)
            return -1;
        ShapedText candidate;
        // A refused or rejected shape counts as not fitting. best changes only together with
        // found, so the two belong to the same cut.
        if (call.shape(*copy, Overflow::wrap, candidate) && totalHeight(candidate) <= call.box.height) {
            found = starts[middle];
            best = std::move(candidate);
            low = middle + 1;
        } else
            high = middle;
    }
    return found;
}

// Fills the layout from a shape that passed isAdoptableShape, which is why span.line can index the
// lines unchecked. elided is the cut's length, or -1 for the whole text. With a cut, the shape
// covers one character more than kept, the ellipsis, while textLength stays that of the full
// document.
bool adoptShape(Layout& layout, const ShapeCall& call, const ShapedText& shape, std::int64_t elided)
{
    const auto& text = call.document.text;
    const std::uint32_t length = static_cast<std::uint32_t>(text.size());
    const std::uint32_t kept = elided >= 0 ? static_cast<std::uint32_t>(elided) : length;
    layout = Layout {};
    layout.textLength = length;
    layout.lineCount = static_cast<std::uint32_t>(shape.lines.size());
    if (!layout.words.tryResize(std::uint64_t {length} + layout.lineCount * 9ull))
        return false;
    for (const ShapedSpan& span : shape.spans) {
        if (span.start >= kept)
            continue;
        if (!layout.spans.tryPushBack(span))
            return false;
        const std::int64_t lineX = shape.lines[span.line].x;
        // Every character of a cluster stores the cluster's right edge, measured from its line's
        // x; those after the first are flagged. With x at 4096 and x1 at 45056, characters 3 and 4
        // both hold 40960 and only 4 has the flag.
        for (std::uint32_t i = span.start; i < span.end && i < kept; ++i)
            layout.words[i] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(span.x1 - lineX, 0, largestStored))
                | (i > span.start ? clusterContinues : 0);
    }
    std::uint32_t first = 0;
    const ShapeRequest& request = call.request;
    if (request.lineMode == LineMode::grid && request.topIndex > 0 && layout.lineCount > 0) {
        // The last line is shown first when topIndex is at or past the end of the text.
        first = layout.lineCount - 1;
        for (std::uint32_t n = 0; n < layout.lineCount; ++n)
            if (shape.lines[n].end > request.topIndex) {
                first = n;
                break;
            }
    }
    const std::int64_t scroll = layout.lineCount ? shape.lines[first].top : 0;
    std::int64_t widest = 0;
    bool visible = true;
    for (std::uint32_t n = 0; n < layout.lineCount; ++n) {
        const ShapedLine& shaped = shape.lines[n];
        LineLayout line {shaped.start, std::min(shaped.end, kept), shaped.top, shaped.height, shaped.baseline,
            shaped.x, shaped.width, 0, 0};
        // The emptiness test must come first: a line holding only the ellipsis ends at its own
        // start here, and with kept at 0, end - 1 would wrap.
        line.hardBreak = line.end > line.start && line.end == shaped.end
                && (text[line.end - 1] == 0x000A || text[line.end - 1] == 0x2028)
            ? 1
            : 0;
        if (shaped.end > kept)
            for (const ShapedSpan& span : shape.spans)
                if (span.start == kept)
                    line.ellipsisWidth = span.x1 - span.x0;
        layout.setLine(n, line);
        visible = visible && (n == 0 || shaped.top + std::int64_t {shaped.height} - scroll <= call.box.height);
        if (visible)
            layout.visibleLines = n + 1;
        widest = std::max<std::int64_t>(widest, shaped.width);
    }
    layout.firstLine = first;
    layout.scrollY = static_cast<std::int32_t>(scroll);
    layout.visibleLength = elided >= 0 ? kept : layout.visibleLines ? layout.line(layout.visibleLines - 1).end : 0;
    layout.contentHeight = static_cast<std::int32_t>(std::min(totalHeight(shape), largestStored));
    layout.widest = static_cast<std::int32_t>(widest);
    layout.complete = layout.visibleLines == layout.lineCount && elided < 0 ? 1 : 0;
    layout.exact = 1;
    layout.shaped = 1;
    layout.elidedLength = elided >= 0 ? kept : 0;
    layout.cellWidth = static_cast<std::int32_t>(call.box.cellWidth);
    layout.cellHeight = static_cast<std::int32_t>(call.box.cellHeight);
    layout.boxWidth = static_cast<std::int32_t>(std::min(request.width * call.box.cellWidth, largestStored));
    layout.boxHeight = static_cast<std::int32_t>(std::min(request.height * call.box.cellHeight, largestStored));
    layout.insets = request.insets;
    layout.topInset = request.insets.top * static_cast<std::int32_t>(shapedInsetUnits);
    LayoutBuilder(call.document, request.width, request.height, request.overflow, request.alignment, &call.facts,
        request.lineMode, request.insets)
        .styleCapacity(layout);
    // The shape's positions are relative to the content box, so the left and top insets are
    // applied only once all lines are set.
    layout.shift(request.insets.left * shapedInsetUnits, layout.topInset);
    return true;
}

// Lays the document out with the front end's shaper; false when the builder is to lay it out instead.
bool layShaped(Layout& layout, const ShapeCall& call)
{
    ShapedText shape;
    if (!call.shape(call.document, call.request.overflow, shape))
        return false;
    std::int64_t elided = -1;
    // On success the search has replaced shape with that of the elided copy, which is what
    // adoptShape then expects.
    if (call.request.overflow == Overflow::ellipsis && totalHeight(shape) > call.box.height
        && !call.document.text.empty()) {
        elided = searchEllipsisCut(call, shape);
        if (elided < 0)
            return false;
    }
    return adoptShape(layout, call, shape, elided);
}

} // namespace

// Copies the first length characters, adds an ellipsis and keeps the runs that start before the
// cut. A length past the end of the text is clamped.
Expected<Document, StorageError> elidedDocument(const Document& document, std::uint32_t length)
{
    Document copy;
    length = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(document.text.size()));
    if (auto reserved = copy.text.tryReserve(std::uint64_t {length} + 1); !reserved)
        return Unexpected(reserved.error());
    if (auto assigned = copy.text.tryAssign(document.text.begin(), document.text.begin() + length); !assigned)
        return Unexpected(assigned.error());
    if (auto pushed = copy.text.tryPushBack(shapedEllipsis); !pushed)
        return Unexpected(pushed.error());
    // At least 1, so that a cut at 0 still keeps the first run and the ellipsis takes its style.
    const std::uint32_t keepBefore = std::max<std::uint32_t>(length, 1);
    for (const Run& run : document.runs) {
        if (run.start >= keepBefore)
            break;
        if (auto pushed = copy.runs.tryPushBack(run); !pushed)
            return Unexpected(pushed.error());
    }
    if (copy.runs.empty()) {
        if (auto pushed = copy.runs.tryPushBack(Run {}); !pushed)
            return Unexpected(pushed.error());
    }
    // The last kept run is resized to end just after the ellipsis: a run starting at 4 with a cut
    // at 6 gets length 6 + 1 - 4 = 3.
    copy.runs.back().length = length + 1 - copy.runs.back().start;
    if (auto assigned = copy.fonts.tryAssign(document.fonts.begin(), document.fonts.end()); !assigned)
        return Unexpected(assigned.error());
    std::copy(std::begin(document.colors), std::end(document.colors), copy.colors);
    copy.colorCount = document.colorCount;
    return copy;
}

// Accepts a shape only if its lines and its spans each cover the text in order without gaps, lines
// stack from 0 with no space between, and everything stays within the box's width. Empty lines and
// spans are refused, so an empty text passes only with none of either. Height is not tested here;
// the callers compare it with the box.
bool isAdoptableShape(const ShapedText& shape, std::uint32_t textLength, std::int64_t boxWidth, std::int64_t cellHeight,
    std::int64_t baseline, LineMode mode)
{
    std::uint64_t at = 0;
    std::int64_t top = 0;
    for (const ShapedLine& line : shape.lines) {
        if (line.start != at || line.end <= line.start || line.top != top || line.height <= 0 || line.baseline < 0
            || line.baseline > line.height || line.x < 0 || line.width < 0
            || std::int64_t {line.x} + line.width > boxWidth)
            return false;
        if (mode == LineMode::grid && (line.height != cellHeight || line.baseline != baseline))
            return false;
        at = line.end;
        top += line.height;
    }
    if (at != textLength)
        return false;
    at = 0;
    for (const ShapedSpan& span : shape.spans) {
        if (span.start != at || span.end <= span.start || span.line >= shape.lines.size())
            return false;
        const ShapedLine& line = shape.lines[span.line];
        if (span.start < line.start || span.end > line.end || span.x0 < 0 || span.x1 < 0 || span.x0 > boxWidth
            || span.x1 > boxWidth)
            return false;
        at = span.end;
    }
    return at == textLength;
}

Expected<Layout, StorageError> Layout::lay(const Document& document, std::uint16_t columns, std::uint16_t rows,
    Overflow overflow, Alignment alignment, const TypographyFacts* facts, LineMode mode, ShaperBinding shaper,
    Insets insets, std::uint32_t topIndex)
{
    // A document whose runs do not cover its text is laid out as an empty one.
    static const Document nothing;
    const Document& laid = runsCoverText(document) ? document : nothing;
    Layout layout;
    if (facts && facts->faceCount > 0 && shaper.function) {
        const ShapeRequest request {columns, rows, overflow, alignment, mode, insets, topIndex};
        const ShapeCall call {laid, *facts, shaper, request, contentBox(*facts, columns, rows, insets)};
        if (layShaped(layout, call))
            return layout;
    }
    if (mode != LineMode::grid || topIndex == 0) {
        if (!LayoutBuilder(laid, columns, rows, overflow, alignment, facts, mode, insets).build(layout))
            return Unexpected(StorageError::allocationRefused);
        return layout;
    }
    // Find the line that holds topIndex in a box tall enough for every line, then lay out again with that
    // many more rows so that it shows as the block's first row.
    Layout probe;
    if (!LayoutBuilder(laid, columns, scrolledRows, overflow, alignment, facts, mode, insets).build(probe))
        return Unexpected(StorageError::allocationRefused);
    std::uint32_t above = probe.lineCount ? probe.lineCount - 1 : 0;
    for (std::uint32_t n = 0; n < probe.lineCount; ++n)
        if (probe.line(n).end > topIndex) {
            above = n;
            break;
        }
    const std::uint32_t taller = std::uint32_t {rows} + above;
    if (!LayoutBuilder(laid, columns, taller, overflow, alignment, facts, mode, insets).build(layout))
        return Unexpected(StorageError::allocationRefused);
    layout.firstLine = std::min(layout.lineCount, above);
    layout.scrollY
        = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t {above} * layout.cellHeight, largestStored));
    return layout;
}

} // namespace Halcyrune::RichText
