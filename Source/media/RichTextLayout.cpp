/*
 * Breaks a document's text into lines inside a box of cells, then answers which character or caret
 * position lies at a point. LayoutBuilder::build runs breakLine over the text twice: once to count
 * lines, so that storage is allocated in one step, and once to record edges and line records. Both
 * end up in Layout's single words array, edges first and lines after them. The last visible line
 * may then be shortened for an ellipsis, and the insets are added as the final step. The queries
 * on Layout read only that stored result, so they depend on a build that returned true.
 */
#include "media/RichTextLayout.h"

#include "text/GraphemeBreak.h"
#include "text/Width.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune::RichText {

namespace {

constexpr std::uint32_t lineFeed = 0x000A;
constexpr std::uint32_t lineSeparator = 0x2028;
constexpr std::uint32_t ellipsisCharacter = 0x2026;
constexpr std::int64_t plainCell = 4096;
// Per half-point of font size, like the face advances: a wide character is as wide as the font
// size. At size 24 it takes 24 * 2048 = 49152 units, which is 12 points of 4096 units.
constexpr std::int64_t wideAdvance = 2048;
constexpr std::int64_t tabCells = 8;
constexpr std::int64_t insetUnits = 4096;
// Size of a LineLayout in 32-bit words. line() and setLine() copy sizeof(LineLayout) bytes at this
// stride, so a field added to the struct must be matched here or neighbouring records overlap.
constexpr std::uint32_t lineWords = 9;

// Saturates instead of wrapping, so an extreme size or a very long document pins at the limit and
// keeps its sign.
std::int32_t held(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, -largestStored, largestStored));
}

// Edges are unsigned and share their word with the clusterContinues flag; a negative value
// converted directly would fill the high bits, hence the lower bound of 0.
std::uint32_t heldEdge(std::int64_t value)
{
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, largestStored));
}

bool breaksLine(std::uint32_t c)
{
    return c == lineFeed || c == lineSeparator;
}

// Cells of a character without typography: 0, 1 or 2, ambiguous and unassigned counting 1.
std::int64_t cellsOf(std::uint32_t c)
{
    return Unicode::Width::forCodePoint(c, Unicode::Width::AmbiguousWidth::Narrow);
}

// A baseline of 0 counts as not given and falls back to four fifths of the cell height.
std::int64_t typographyBaseline(const TypographyFacts& facts, std::int64_t cellHeight)
{
    return facts.baseline ? std::int64_t {facts.baseline} * 64 : cellHeight * 4 / 5;
}

} // namespace

// A twip is 1024/5 = 204.8 units, so 20 twips make exactly 4096. Adding 2 with the sign of the
// value rounds to nearest on both sides of zero: 1 gives 1026/5 = 205 and -1 gives -205.
std::int64_t twipsToUnits(std::int64_t twips)
{
    return (1024 * twips + (twips < 0 ? -2 : 2)) / 5;
}

LineBox lineBox(const Paragraph& paragraph, std::int64_t naturalHeight, std::int64_t naturalBaseline,
    std::uint16_t place, LineMode mode)
{
    // Grid lines keep the cell height whatever the paragraph asks for: line rule and space before
    // and after are all ignored.
    if (mode == LineMode::grid)
        return {held(naturalHeight), held(std::min(naturalHeight, naturalBaseline))};
    const std::int64_t spacing = twipsToUnits(paragraph.lineSpacing);
    std::int64_t height = naturalHeight;
    switch (paragraph.lineRule) {
    case LineRule::natural:
        break;
    case LineRule::atLeast:
        height = std::max(naturalHeight, spacing);
        break;
    case LineRule::exactly:
        height = spacing;
        break;
    case LineRule::multiple:
        // 240 means single spacing, and 120 rounds to nearest. A natural height of 4096 with
        // lineSpacing 360 gives (1474560 + 120) / 240 = 6144.
        height = (naturalHeight * paragraph.lineSpacing + 120) / 240;
        break;
    }
    height = std::max<std::int64_t>(height, 1);
    // The baseline moves in proportion to the height, before paragraph space is added. With
    // heights 4096 and 6144, a natural baseline of 3276 becomes 4914.
    std::int64_t baseline = naturalHeight > 0
        ? (std::min(naturalHeight, naturalBaseline) * height + naturalHeight / 2) / naturalHeight
        : 0;
    // Space before pushes the text down, so it moves the baseline too; space after below only
    // extends the height.
    if (place & paragraphStartPlace) {
        height += twipsToUnits(paragraph.spaceBefore);
        baseline += twipsToUnits(paragraph.spaceBefore);
    }
    if (place & paragraphEndPlace)
        height += twipsToUnits(paragraph.spaceAfter);
    // Paragraph space may be negative, so the height is bounded again. A line of at least 1 unit
    // keeps the tops rising, which the binary search in lineAt needs.
    height = std::max<std::int64_t>(height, 1);
    baseline = std::clamp<std::int64_t>(baseline, 0, height);
    return {held(height), held(baseline)};
}

// Height goes in the low 32 bits and baseline in the high 32. The casts through uint32_t keep a
// sign from spreading into the other half.
std::uint64_t packedLineBox(const Paragraph& paragraph, std::int64_t naturalHeight, std::int64_t naturalBaseline,
    std::uint16_t place, LineMode mode)
{
    const LineBox box = lineBox(paragraph, naturalHeight, naturalBaseline, place, mode);
    return std::uint64_t(std::uint32_t(box.height)) | std::uint64_t(std::uint32_t(box.baseline)) << 32;
}

// Returns a copy, so a change to it has no effect until it is passed to setLine. The memcpy reads
// the record out of plain words without aliasing them as a struct.
LineLayout Layout::line(std::uint32_t n) const
{
    LineLayout out;
    std::memcpy(static_cast<void*>(&out), words.data() + textLength + std::uint64_t {n} * lineWords, sizeof out);
    return out;
}

void Layout::setLine(std::uint32_t n, const LineLayout& line)
{
    std::memcpy(words.data() + textLength + std::uint64_t {n} * lineWords, &line, sizeof line);
}

std::uint32_t Layout::graphemeEnd(std::uint32_t index) const
{
    std::uint32_t next = index + 1;
    while (next < textLength && continuesCluster(next))
        ++next;
    return std::min(next, textLength);
}

// Needs at least one line and firstLine below lineCount; characterAt and caretAt check both first.
// A point above the first line gives firstLine, one below the text gives the last visible line.
std::uint32_t Layout::lineAt(std::int64_t y) const
{
    // The last visible line whose top is at or above the point.
    const std::uint32_t last = std::max(visibleLines, firstLine + 1) - 1;
    std::uint32_t low = firstLine;
    std::uint32_t high = std::min(last, lineCount - 1);
    const std::int64_t target = y + scrollY;
    while (low < high) {
        // Rounds the middle up. With low = 3 and high = 4 it tests 4; rounding down would test 3
        // and, on a match, leave low unchanged forever.
        const std::uint32_t middle = low + (high - low + 1) / 2;
        if (line(middle).top <= target)
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

std::uint32_t Layout::characterAt(std::int64_t x, std::int64_t y) const
{
    if (lineCount == 0 || firstLine >= lineCount)
        return 0;
    const std::uint32_t n = lineAt(y);
    const LineLayout found = line(n);
    if (shaped) {
        const ShapedSpan* nearest = nullptr;
        std::int64_t distance = INT64_MAX;
        for (const ShapedSpan& span : spans) {
            if (span.line != n)
                continue;
            if (x >= span.x0 && x < span.x1)
                return span.start;
            // Outside the spans, the nearest end on this line wins, so a point in a margin or gap
            // still finds a character. A line without spans falls back to its start.
            const std::int64_t away = std::min(std::abs(x - span.x0), std::abs(x - span.x1));
            if (away < distance) {
                distance = away;
                nearest = &span;
            }
        }
        return nearest ? nearest->start : found.start;
    }
    const std::int64_t within = x - found.x;
    if (within < 0)
        return found.start;
    // The hard break belongs to the line's range but is not a target, except on a line that holds
    // nothing else.
    const std::uint32_t limit = found.hardBreak && found.end > found.start ? found.end - 1 : found.end;
    if (limit == found.start)
        return found.start;
    std::uint32_t index = limit - 1;
    // Edges are right edges measured from the line's x. With edges 4096 and 8192, a distance of
    // 4096 picks the second character, and a distance past both keeps the last one.
    for (std::uint32_t i = found.start; i < limit; ++i)
        if (edge(i) > within) {
            index = i;
            break;
        }
    // The last character may be a combining mark, so step back to the start of its cluster.
    while (index > found.start && continuesCluster(index))
        --index;
    return index;
}

std::uint32_t Layout::caretAt(std::int64_t x, std::int64_t y) const
{
    if (lineCount == 0 || firstLine >= lineCount)
        return 0;
    const std::uint32_t c = characterAt(x, y);
    const LineLayout found = line(lineAt(y));
    if (shaped) {
        for (const ShapedSpan& span : spans)
            if (span.start <= c && c < span.end)
                return std::abs(x - span.x0) <= std::abs(x - span.x1) ? span.start : span.end;
        return c;
    }
    // A caret is never placed after the line's own break, since that position belongs to the next
    // line.
    if (c >= textLength || (found.hardBreak && c + 1 == found.end))
        return c;
    const std::uint32_t after = graphemeEnd(c);
    const std::int64_t left = c > found.start ? edge(c - 1) : 0;
    const std::int64_t right = edge(after - 1);
    // Compares against the middle of the cluster without halving. For edges 0 and 4096 a distance
    // of 2047 gives the near side, and 2048 already the far side.
    return (x - found.x) * 2 < left + right ? c : after;
}

// An index outside the line is clamped to it, so the caret lands on the line's start or end.
std::int64_t Layout::caretX(std::uint32_t n, std::uint32_t index) const
{
    const LineLayout found = line(n);
    index = std::clamp(index, found.start, found.end);
    return found.x + (index > found.start ? edge(index - 1) : 0);
}

// Character edges stay untouched because they are relative to their line's x; moving the line
// moves them along.
void Layout::shift(std::int64_t dx, std::int64_t dy)
{
    for (std::uint32_t n = 0; n < lineCount; ++n) {
        LineLayout moved = line(n);
        moved.x = held(moved.x + dx);
        moved.top = held(moved.top + dy);
        setLine(n, moved);
    }
    for (ShapedSpan& span : spans) {
        span.x0 = held(span.x0 + dx);
        span.x1 = held(span.x1 + dx);
    }
}

// Members initialise in declaration order, so m_faces must be declared before m_insets, which
// reads it. Without faces the insets are dropped and the whole box is text area.
LayoutBuilder::LayoutBuilder(const Document& document, std::uint32_t columns, std::uint32_t rows, Overflow overflow,
    Alignment alignment, const TypographyFacts* facts, LineMode mode, Insets insets)
    : m_document(document)
    , m_facts(facts)
    , m_faces(facts && facts->faceCount > 0)
    , m_overflow(overflow)
    , m_alignment(alignment)
    , m_mode(mode)
    , m_insets(m_faces ? insets : Insets {})
    , m_cellWidth(facts ? std::int64_t {facts->cellWidth} * 64 : plainCell)
    , m_cellHeight(facts ? std::int64_t {facts->cellHeight} * 64 : plainCell)
{
    // A cell of size 0 would make the tab stop in breakLine a division by zero.
    m_cellWidth = std::max<std::int64_t>(m_cellWidth, 1);
    m_cellHeight = std::max<std::int64_t>(m_cellHeight, 1);
    // Insets larger than the box leave a width of 0, not a negative one; breakLine still advances
    // then, because it puts at least one character on a line.
    m_width = std::max<std::int64_t>(0, columns * m_cellWidth - (m_insets.left + m_insets.right) * insetUnits);
    m_height = std::max<std::int64_t>(0, rows * m_cellHeight - (m_insets.top + m_insets.bottom) * insetUnits);
    m_leftInset = m_insets.left * insetUnits;
    m_topInset = m_insets.top * insetUnits;
    // Resolves each run's face once, so measuring needs only an array lookup. The index is capped
    // at the last face, and m_faces guarantees there is one.
    if (m_faces)
        for (std::uint64_t r = 0; r < document.runs.size() && r < maximumRuns; ++r)
            m_faceOfRun[r] = std::min<std::uint8_t>(resolveFace(*facts, document, document.runs[r]),
                static_cast<std::uint8_t>(facts->faceCount - 1));
}

// Remembers the last run because callers mostly walk forward: it tries that run, then the next,
// and searches only after a jump, such as the return to the start for the second pass. Comparing
// index - start with length avoids overflow in start + length.
std::uint32_t LayoutBuilder::runAt(std::uint32_t index)
{
    const auto& runs = m_document.runs;
    if (runs.empty())
        return 0;
    const Run& last = runs[m_lastRun];
    if (index >= last.start && index - last.start < last.length)
        return m_lastRun;
    if (m_lastRun + 1 < runs.size() && index >= runs[m_lastRun + 1].start
        && index - runs[m_lastRun + 1].start < runs[m_lastRun + 1].length)
        return ++m_lastRun;
    m_lastRun = runIndexOf(m_document, index);
    return m_lastRun;
}

const FaceMetrics* LayoutBuilder::faceOf(std::uint32_t run) const
{
    return m_faces ? &m_facts->faces[m_faceOfRun[std::min(run, maximumRuns - 1)]] : nullptr;
}

std::int64_t LayoutBuilder::gridScaled(std::int64_t advance, std::uint32_t run) const
{
    if (m_mode != LineMode::grid || !m_faces)
        return advance;
    const FaceMetrics* face = faceOf(run);
    // Factors are in 768ths, with separate ones for monospace and other faces; 768 changes
    // nothing, and 0 means no scaling. An advance of 1000 with factor 384 becomes 384384 / 768 =
    // 500.
    const std::int64_t factor = m_facts->gridFactors[face->family == FontFamily::monospace ? 1 : 0];
    return factor ? (advance * factor + 384) / 768 : advance;
}

// Clears m_exact whenever the width is an estimate: all widths without faces, and non-zero ones
// outside the face's table.
std::int64_t LayoutBuilder::advance(std::uint32_t c, std::uint32_t run)
{
    if (!m_faces) {
        m_exact = false;
        return cellsOf(c) * m_cellWidth;
    }
    const FaceMetrics* face = faceOf(run);
    const std::int64_t size = m_document.runs.empty() ? 24 : m_document.runs[run].fontSize;
    std::int64_t perHalfPoint = 0;
    if (c >= firstTableCharacter && c < firstTableCharacter + advanceTableSize)
        perHalfPoint = face->advances[c - firstTableCharacter];
    else {
        const std::int64_t cells = cellsOf(c);
        perHalfPoint = cells == 2 ? wideAdvance : cells == 0 ? 0 : face->defaultAdvance;
        if (cells != 0)
            m_exact = false;
    }
    return gridScaled(size * perHalfPoint, run);
}

// Only a line feed ends a paragraph; a line separator starts a new line within the same one.
std::uint32_t LayoutBuilder::paragraphOf(std::uint32_t index) const
{
    while (index > 0 && m_document.text[index - 1] != lineFeed)
        --index;
    return index;
}

// Finds where the line starting at s ends, and writes its character edges if edges is given.
// Breaks must not depend on edges, or the count from the first pass would not fit the second.
// Needs s inside the text and runs that cover it.
LayoutBuilder::Break LayoutBuilder::breakLine(std::uint32_t s, std::uint32_t paragraphStart, std::uint32_t* edges)
{
    const auto& text = m_document.text;
    const std::uint32_t length = static_cast<std::uint32_t>(text.size());
    const Paragraph& paragraph = m_document.runs[runAt(paragraphStart)].paragraph;
    const bool first = s == paragraphStart;
    const std::int64_t left = twipsToUnits(paragraph.leftIndent);
    const std::int64_t right = twipsToUnits(paragraph.rightIndent);
    const std::int64_t firstIndent = twipsToUnits(paragraph.firstIndent);
    Break out;
    out.start = first ? std::max<std::int64_t>(0, left + firstIndent) : left;
    out.room = m_width - out.start - right;
    // On the first line of a hanging paragraph the left indent acts as a tab stop, so text after a
    // bullet or number lines up with the lines below; -1 disables it.
    const std::int64_t hangingStop = first && paragraph.firstIndent < 0 ? left - out.start : -1;
    const std::int64_t tabStop = tabCells * m_cellWidth;
    std::int64_t x = 0;
    std::int64_t inkWidth = 0;
    std::int64_t widthAtSpace = 0;
    std::int64_t lastSpace = -1;
    Unicode::GraphemeState state;
    for (std::uint32_t i = s; i < length; ++i) {
        const std::uint32_t c = text[i];
        bool continues = false;
        if (i == s)
            Unicode::graphemeStateReset(state, c);
        else
            continues = Unicode::graphemeExtends(state, text[i - 1], c);
        const std::uint32_t flag = continues ? clusterContinues : 0;
        if (breaksLine(c)) {
            if (edges)
                edges[i] = heldEdge(x) | flag;
            out.end = i + 1;
            out.width = inkWidth;
            out.hard = true;
            return out;
        }
        const std::uint32_t run = runAt(i);
        std::int64_t step = 0;
        if (continues)
            step = 0;
        else if (c == '\t')
            step = (hangingStop > x ? hangingStop : (x / tabStop + 1) * tabStop) - x;
        else
            step = advance(c, run);
        // Spaces may run past the room, and a cluster is never split. The i != s test keeps one
        // character on the line however narrow it is; without it build would loop forever.
        if (m_overflow != Overflow::clip && !continues && c != ' ' && i != s && x + step > out.room) {
            // In a room of five cells "ab cdef" overflows at e, so the line ends after the space
            // with a width of two cells. The edges already written for c and d are overwritten
            // when the next line is broken.
            if (lastSpace >= 0) {
                out.end = static_cast<std::uint32_t>(lastSpace) + 1;
                out.width = widthAtSpace;
            } else {
                out.end = i;
                out.width = inkWidth;
            }
            return out;
        }
        x += step;
        if (edges)
            edges[i] = heldEdge(x) | flag;
        if (c == ' ') {
            lastSpace = i;
            widthAtSpace = inkWidth;
        } else
            inkWidth = x;
    }
    out.end = length;
    out.width = inkWidth;
    return out;
}

void LayoutBuilder::naturalMetrics(const Layout& layout, const LineLayout& line, std::int64_t& height,
    std::int64_t& baseline)
{
    if (m_facts && m_mode == LineMode::grid) {
        height = m_cellHeight;
        baseline = typographyBaseline(*m_facts, m_cellHeight);
        return;
    }
    if (!m_faces) {
        height = m_cellHeight;
        baseline = m_cellHeight * 4 / 5;
        return;
    }
    // Ascent and the part below the baseline are maximised separately, so mixed faces share one
    // baseline and none is cut. A face's extra line height goes below the baseline. The break
    // character counts, which gives an empty paragraph its height.
    std::int64_t ascent = 0;
    std::int64_t below = 0;
    for (std::uint32_t i = line.start; i < line.end && i < layout.textLength; ++i) {
        const std::uint32_t run = runAt(i);
        const FaceMetrics* face = faceOf(run);
        const std::int64_t size = m_document.runs[run].fontSize;
        const std::int64_t faceAscent = size * face->ascent;
        const std::int64_t faceHeight = size * std::max<std::int64_t>(face->ascent + face->descent, face->lineHeight);
        ascent = std::max(ascent, faceAscent);
        below = std::max(below, faceHeight - faceAscent);
    }
    height = ascent + below;
    baseline = ascent;
}

void LayoutBuilder::align(LineLayout& line, std::int64_t start, std::int64_t room)
{
    std::int64_t x = start;
    if (line.width < room && line.end > line.start) {
        const Run& run = m_document.runs[runAt(line.start)];
        // A run alignment of 0 falls back to the request's. The cast relies on Alignment using the
        // same numbers as Run::alignment.
        const Alignment alignment = run.alignment ? static_cast<Alignment>(run.alignment) : m_alignment;
        if (alignment == Alignment::centre)
            x += (room - line.width) / 2;
        else if (alignment == Alignment::right)
            x += room - line.width;
    }
    line.x = held(x);
}

// On false the counts are already set but have no storage behind them, so the layout must not be
// queried. Empty text succeeds with no lines, and a final line break adds no empty line after it.
bool LayoutBuilder::build(Layout& layout)
{
    const std::uint32_t length = static_cast<std::uint32_t>(m_document.text.size());
    std::uint32_t count = 0;
    for (std::uint32_t s = 0, paragraph = 0; s < length; ++count) {
        const Break next = breakLine(s, paragraph, nullptr);
        if (next.hard && m_document.text[next.end - 1] == lineFeed)
            paragraph = next.end;
        s = next.end;
    }
    layout = Layout {};
    layout.textLength = length;
    layout.lineCount = count;
    if (!layout.words.tryResize(std::uint64_t {length} + std::uint64_t {count} * lineWords))
        return false;
    layout.cellWidth = held(m_cellWidth);
    layout.cellHeight = held(m_cellHeight);
    layout.boxWidth = held(m_width + (m_insets.left + m_insets.right) * insetUnits);
    layout.boxHeight = held(m_height + (m_insets.top + m_insets.bottom) * insetUnits);
    layout.insets = m_insets;
    layout.topInset = held(m_topInset);
    m_exact = true;
    std::int64_t y = 0;
    std::int64_t widest = 0;
    bool visible = true;
    std::uint32_t paragraph = 0;
    for (std::uint32_t n = 0, s = 0; n < count; ++n) {
        const Break next = breakLine(s, paragraph, layout.words.data());
        LineLayout line;
        line.start = s;
        line.end = next.end;
        line.width = held(next.width);
        line.hardBreak = next.hard ? 1 : 0;
        std::uint16_t place = 0;
        if (s == paragraph)
            place |= paragraphStartPlace;
        if (next.end == length || m_document.text[next.end - 1] == lineFeed)
            place |= paragraphEndPlace;
        std::int64_t natural = 0;
        std::int64_t naturalBaseline = 0;
        naturalMetrics(layout, line, natural, naturalBaseline);
        const Paragraph& style = m_document.runs[runAt(paragraph)].paragraph;
        const LineBox box = lineBox(style, natural, naturalBaseline, place, m_mode);
        line.top = held(y);
        line.height = box.height;
        line.baseline = box.baseline;
        y += box.height;
        // The first line counts as visible even if it is taller than the box.
        visible = visible && (n == 0 || y <= m_height);
        if (visible)
            layout.visibleLines = n + 1;
        if (m_overflow == Overflow::clip && next.width > next.room)
            layout.complete = 0;
        widest = std::max(widest, next.width);
        align(line, next.start, next.room);
        layout.setLine(n, line);
        if (next.hard && m_document.text[next.end - 1] == lineFeed)
            paragraph = next.end;
        s = next.end;
    }
    if (layout.visibleLines < count)
        layout.complete = 0;
    layout.contentHeight = held(y);
    layout.widest = held(widest);
    layout.exact = m_faces && m_exact ? 1 : 0;
    // Must come before visibleLength, which reads the shortened end, and before shift, because the
    // cut aligns the line again without the insets.
    if (m_overflow == Overflow::ellipsis && layout.visibleLines < count && layout.visibleLines > 0)
        cutForEllipsis(layout, layout.visibleLines - 1);
    layout.visibleLength = layout.visibleLines ? layout.line(layout.visibleLines - 1).end : 0;
    styleCapacity(layout);
    layout.shift(m_leftInset, m_topInset);
    return true;
}

std::int64_t LayoutBuilder::ellipsisAdvance(std::uint32_t run) const
{
    if (!m_faces)
        return m_cellWidth;
    const std::int64_t size = m_document.runs.empty() ? 24 : m_document.runs[run].fontSize;
    return size * faceOf(run)->defaultAdvance;
}

void LayoutBuilder::cutForEllipsis(Layout& layout, std::uint32_t lineIndex)
{
    LineLayout line = layout.line(lineIndex);
    const auto& text = m_document.text;
    std::uint32_t end = line.end;
    while (end > line.start && (text[end - 1] == ' ' || breaksLine(text[end - 1])))
        --end;
    const std::uint32_t paragraph = paragraphOf(line.start);
    const Paragraph& style = m_document.runs[runAt(paragraph)].paragraph;
    const std::int64_t left = twipsToUnits(style.leftIndent);
    // Start and room are not stored with the line, so they are worked out again and must match
    // breakLine.
    const std::int64_t start
        = line.start == paragraph ? std::max<std::int64_t>(0, left + twipsToUnits(style.firstIndent)) : left;
    const std::int64_t room = m_width - start - twipsToUnits(style.rightIndent);
    auto widthTo = [&](std::uint32_t to) { return to > line.start ? layout.edge(to - 1) : 0; };
    std::int64_t mark = ellipsisAdvance(runAt(end > line.start ? end - 1 : line.start));
    // Drops whole clusters until the mark fits: five one-cell characters in five cells lose one,
    // as 4 + 1 = 5. The mark is measured again after each cut because the run before it may
    // differ. If nothing is left, the mark stays even when too wide.
    while (end > line.start && widthTo(end) + mark > room) {
        --end;
        while (end > line.start && layout.continuesCluster(end))
            --end;
        mark = ellipsisAdvance(runAt(end > line.start ? end - 1 : line.start));
    }
    line.end = end;
    line.width = held(widthTo(end) + mark);
    line.ellipsisWidth = held(mark);
    // The break is no longer in the range; left set, characterAt would take the last kept
    // character for it.
    line.hardBreak = 0;
    align(line, start, room);
    layout.setLine(lineIndex, line);
}

// Estimates how many default-width characters and whole lines of the first run's style fit,
// whatever the text is. An empty document uses a default Run, so it still gets a capacity.
void LayoutBuilder::styleCapacity(Layout& layout) const
{
    const Run plain;
    const Run& run = m_document.runs.empty() ? plain : m_document.runs[0];
    const std::int64_t left = twipsToUnits(run.paragraph.leftIndent);
    const std::int64_t room = m_width - std::max<std::int64_t>(0, left + twipsToUnits(run.paragraph.firstIndent))
        - twipsToUnits(run.paragraph.rightIndent);
    std::int64_t advance = m_cellWidth;
    std::int64_t natural = m_cellHeight;
    std::int64_t baseline = m_cellHeight * 4 / 5;
    if (m_faces) {
        const FaceMetrics& face = m_facts->faces[m_document.runs.empty() ? 0 : m_faceOfRun[0]];
        advance = gridScaled(std::int64_t {run.fontSize} * face.defaultAdvance, 0);
        if (m_mode != LineMode::grid) {
            natural = std::int64_t {run.fontSize} * std::max<std::int64_t>(face.ascent + face.descent, face.lineHeight);
            baseline = std::int64_t {run.fontSize} * face.ascent;
        }
    }
    if (m_facts && m_mode == LineMode::grid)
        baseline = typographyBaseline(*m_facts, m_cellHeight);
    // Place 0 leaves out paragraph space, so the count is for lines inside a paragraph.
    const LineBox box = lineBox(run.paragraph, natural, baseline, 0, m_mode);
    auto count = [](std::int64_t value) { return static_cast<std::uint32_t>(std::min<std::int64_t>(value, largestStored)); };
    layout.capacityColumns = advance > 0 && room > 0 ? count(room / advance) : 0;
    layout.capacityLines = box.height > 0 ? count(m_height / box.height) : 0;
}

} // namespace Halcyrune::RichText
