/*
 * Turns placed blocks into layouts and layouts into drawings, and keeps both until the typography
 * changes or the block goes away. Entries are found by block serial and stamped with the
 * typography's generation: entryOf lays a block afresh when the stamp differs, and drawingOf
 * builds a drawing from that layout on first demand. retainOnly gives up entries whose blocks have
 * left the store. Selection quads are worked out from a layout on each call and not kept. A
 * refused allocation comes back as an error or null, except while highlighting, which stops early.
 */
#include "media/RichTextCache.h"

#include "media/RichTextTerminal.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune::RichText {

namespace {

constexpr std::uint32_t ellipsisMark = 0x2026;
// Insets times this are in the layout's own units, so an inset of 3 takes 12288 from the box.
constexpr std::int64_t insetPixels = 4096;
constexpr std::uint64_t reservedEntries = 512;

bool isLineBreak(std::uint32_t c)
{
    return c == 0x000A || c == 0x2028;
}

// Sums are formed in 64 bits and narrowed here, so an extreme position sticks at the limit instead
// of wrapping to the other side.
std::int32_t clampedUnits(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, -largestStored, largestStored));
}

// The style's face name, family and size, as the painter will ask its font system for them.
void describeFace(DrawnStyle& style, const Document& document, const Run& run, const Layout& layout,
    const TypographyFacts* facts, LineMode mode)
{
    // A run whose font index is outside the document's table has no entry; its family stays
    // unspecified unless a published face supplies one below.
    const FontEntry* entry = run.font < document.fonts.size() ? &document.fonts[run.font] : nullptr;
    std::string_view name;
    style.family = entry ? entry->family : FontFamily::unspecified;
    if (facts && facts->faceCount > 0) {
        // The resolved index is capped at the last face, so it stays inside the published ones;
        // the enclosing test on faceCount keeps the subtraction from going below zero.
        const FaceMetrics& face = facts->faces[std::min<std::uint8_t>(resolveFace(*facts, document, run),
            static_cast<std::uint8_t>(facts->faceCount - 1))];
        // A shaped layout keeps the name the document gave. Otherwise the resolved face replaces
        // both name and family, so that the painter asks for the face the facts describe.
        if (layout.shaped && entry)
            name = entry->nameView();
        else {
            name = face.nameView();
            style.family = face.family;
        }
        if (mode == LineMode::grid) {
            // The factor is a fraction of 768: a size of 12 with a factor of 384 becomes 6. Zero
            // leaves the size alone.
            const std::uint16_t factor = facts->gridFactors[face.family == FontFamily::monospace ? 1 : 0];
            if (factor)
                style.fontSize = style.fontSize * static_cast<float>(factor) / 768.0f;
        }
    }
    // The name is cut to what the fixed array holds, and its length travels beside it. With no
    // name the length is 0 and the copy is skipped.
    style.faceNameLength = static_cast<std::uint8_t>(std::min<std::size_t>(name.size(), sizeof style.faceName));
    if (style.faceNameLength)
        std::memcpy(style.faceName, name.data(), style.faceNameLength);
}

// Extends the last rule when the cluster has the same style and baseline and touches or overlaps
// it, so neighbouring clusters share one unbroken line: a rule at 0 of width 100 and a cluster at
// 100 of width 50 give 0 to 150. False means the allocation was refused; a cluster that needs no
// rule returns true.
bool appendRule(FallibleVector<DrawnRule>& rules, const DrawnCluster& cluster, std::uint8_t bits)
{
    if (!(bits & (underlineStyle | strikeStyle)) || cluster.width <= 0)
        return true;
    if (!rules.empty()) {
        DrawnRule& last = rules.back();
        if (last.style == cluster.style && last.baseline == cluster.baseline && last.x <= cluster.x + cluster.width
            && cluster.x <= last.x + last.width) {
            const std::int32_t left = std::min(last.x, cluster.x);
            const std::int32_t right = std::max(last.x + last.width, cluster.x + cluster.width);
            last.x = left;
            last.width = right - left;
            return true;
        }
    }
    return static_cast<bool>(rules.tryPushBack(DrawnRule {cluster.x, cluster.width, cluster.baseline, cluster.style}));
}

} // namespace

// Lays the block from its top, then moves the content down for centre or bottom alignment. A block
// that starts from a later text index keeps its place, as that index already decides what shows
// first.
Expected<Layout, StorageError> Layout::lay(const Block& block, const TypographyFacts* facts, ShaperBinding shaper)
{
    auto laid = lay(block.document, block.width, block.height, block.overflow, block.alignment, facts,
        block.lineMode, shaper, block.insets, block.topIndex);
    if (!laid || block.topIndex != 0 || block.verticalAlignment == VerticalAlignment::top)
        return laid;
    Layout& layout = *laid;
    const std::int64_t room = std::int64_t {layout.boxHeight} - (layout.insets.top + layout.insets.bottom) * insetPixels;
    // With a room of 32768 and content of 20480 the spare is 12288: bottom moves by all of it,
    // centre by 6144. Content taller than the room stays at the top.
    const std::int64_t spare = room - layout.contentHeight;
    if (spare > 0)
        layout.shift(0, block.verticalAlignment == VerticalAlignment::bottom ? spare : spare / 2);
    return laid;
}

Expected<BlockDrawing, StorageError> BlockDrawing::draw(const Block& block, const Layout& layout,
    const TypographyFacts* facts)
{
    BlockDrawing out;
    const Document& document = block.document;
    // Only a shaped layout puts the ellipsis into the text itself, as one extra element after the
    // visible part. An unshaped one keeps the full text and gets a separate mark cluster for each
    // shortened line.
    const bool elided = layout.shaped && layout.elidedLength != 0;
    const std::uint64_t shown = elided ? std::min<std::uint64_t>(layout.visibleLength, document.text.size())
                                       : document.text.size();
    if (!out.text.tryAssign(document.text.begin(), document.text.begin() + shown)
        || (elided && !out.text.tryPushBack(ellipsisMark)))
        return Unexpected(StorageError::allocationRefused);
    const std::uint32_t textEnd = static_cast<std::uint32_t>(out.text.size());

    for (const Run& run : document.runs) {
        // Runs wholly in the hidden part are left out, but the first run is kept even then, so
        // that the ellipsis has a style to be drawn with.
        if (elided && run.start >= layout.visibleLength && !out.styles.empty())
            break;
        DrawnStyle style;
        style.paragraph = run.paragraph;
        style.alignment = run.alignment;
        style.start = std::min(run.start, textEnd);
        style.end = std::min<std::uint32_t>(run.start + run.length, textEnd);
        style.style = run.style;
        style.fontSize = static_cast<float>(run.fontSize);
        describeFace(style, document, run, layout, facts, block.lineMode);
        if (run.foreground < maximumColors) {
            const ColorEntry& color = document.colors[run.foreground];
            style.foreground[0] = color.red;
            style.foreground[1] = color.green;
            style.foreground[2] = color.blue;
        }
        // Index 0 means the default colour for the foreground and no highlight at all for the
        // background. Indexes past the table leave the style's initial colours.
        style.defaultForeground = run.foreground == 0 ? 1 : 0;
        if (run.highlight != 0 && run.highlight < maximumColors) {
            const ColorEntry& color = document.colors[run.highlight];
            style.highlight[0] = color.red;
            style.highlight[1] = color.green;
            style.highlight[2] = color.blue;
            style.highlighted = 1;
        }
        if (!out.styles.tryPushBack(style))
            return Unexpected(StorageError::allocationRefused);
    }
    // The last style must reach over the ellipsis. If 10 elements are visible and a run ends at
    // 10, its end becomes 11.
    if (elided && !out.styles.empty())
        out.styles.back().end = textEnd;

    // Searches from the back for the last style starting at or before the index, which relies on
    // runs being in text order. It answers 0 when none does, and bitsOf copes with an empty list.
    auto styleOf = [&](std::uint32_t index) -> std::uint32_t {
        for (std::uint64_t s = out.styles.size(); s-- > 0;)
            if (out.styles[s].start <= index)
                return static_cast<std::uint32_t>(s);
        return 0;
    };
    auto bitsOf = [&](std::uint32_t style) -> std::uint8_t {
        return style < out.styles.size() ? out.styles[style].style : 0;
    };

    // Only the lines the layout counts as visible are drawn: a line cut by the block's bottom edge would
    // show text that selection and copying leave out.
    const std::uint32_t lastVisible = std::min(layout.visibleLines, layout.lineCount);
    if (layout.shaped) {
        for (std::uint32_t n = layout.firstLine; n < lastVisible; ++n) {
            const LineLayout line = layout.line(n);
            if (!out.lines.tryPushBack(ShapedLine {line.start, line.end, clampedUnits(line.top - layout.scrollY),
                    line.height, line.baseline, line.x, line.width}))
                return Unexpected(StorageError::allocationRefused);
        }
        // As with the styles, the last line drawn takes in the appended ellipsis.
        if (elided && !out.lines.empty())
            out.lines.back().end = textEnd;
        for (const ShapedSpan& span : layout.spans) {
            if (span.line < layout.firstLine || span.line >= lastVisible)
                continue;
            const LineLayout line = layout.line(span.line);
            const std::int32_t top = clampedUnits(std::int64_t {line.top} - layout.scrollY);
            // The line's baseline is measured from its top, while a cluster carries it from the
            // top of the box, after scrolling.
            const DrawnCluster cluster {span.start, span.end, span.x0, clampedUnits(std::int64_t {top} + line.baseline),
                span.x1 - span.x0, top, line.height, styleOf(span.start), 0};
            if (!out.clusters.tryPushBack(cluster) || !appendRule(out.rules, cluster, bitsOf(cluster.style)))
                return Unexpected(StorageError::allocationRefused);
        }
    } else {
        for (std::uint32_t n = layout.firstLine; n < lastVisible; ++n) {
            const LineLayout line = layout.line(n);
            const std::int32_t top = clampedUnits(std::int64_t {line.top} - layout.scrollY);
            const std::int32_t baseline = clampedUnits(std::int64_t {top} + line.baseline);
            for (std::uint32_t i = line.start; i < line.end && i < document.text.size();) {
                const std::uint32_t end = std::min(layout.graphemeEnd(i), line.end);
                // Edges are right-hand edges measured from the start of the line, so a cluster
                // begins where the element before it ends: for 7 to 9 on a line starting at 5,
                // left is edge(6) and the width is edge(8) less that.
                const std::int64_t left = i > line.start ? layout.edge(i - 1) : 0;
                if (left >= layout.boxWidth)
                    break;
                // A break character takes up a text index but draws nothing, so it is stepped over
                // without a cluster.
                if (!isLineBreak(document.text[i])) {
                    const DrawnCluster cluster {i, end, clampedUnits(line.x + left), baseline,
                        clampedUnits(layout.edge(end - 1) - left), top, line.height, styleOf(i), 0};
                    if (!out.clusters.tryPushBack(cluster) || !appendRule(out.rules, cluster, bitsOf(cluster.style)))
                        return Unexpected(StorageError::allocationRefused);
                }
                i = end;
            }
            // The mark sits flush with the line's right end: x 0, width 9000 and ellipsis width
            // 1000 put it at 8000. Its text range is empty, since it stands for no stored
            // character, and it borrows the style of the line's last character.
            if (line.ellipsisWidth > 0) {
                const std::int32_t x = clampedUnits(std::int64_t {line.x} + line.width - line.ellipsisWidth);
                const DrawnCluster mark {line.end, line.end, x, baseline, line.ellipsisWidth, top, line.height,
                    styleOf(line.end > line.start ? line.end - 1 : line.start), 1};
                if (!out.clusters.tryPushBack(mark))
                    return Unexpected(StorageError::allocationRefused);
            }
        }
    }
    if (!block.visibleRects.empty()
        && !out.visibleRects.tryAssign(block.visibleRects.begin(), block.visibleRects.end()))
        return Unexpected(StorageError::allocationRefused);
    out.overflow = block.overflow;
    out.insets = layout.insets;
    out.cellWidth = layout.cellWidth;
    out.cellHeight = layout.cellHeight;
    out.boxWidth = layout.boxWidth;
    out.boxHeight = layout.boxHeight;
    out.contentHeight = layout.contentHeight;
    return out;
}

// The match looks at serial and generation alone, so a block whose document, size or alignment
// changes under the same serial would keep its old layout. Its row may change freely, as neither
// layout nor drawing uses it.
LayoutCache::Entry* LayoutCache::entryOf(const Block& block, const PublishedTypography& published)
{
    Entry* found = nullptr;
    for (Entry& entry : m_entries)
        if (entry.serial == block.serial) {
            found = &entry;
            break;
        }
    if (found && found->generation == published.generation)
        return found;
    // On failure an outdated entry stays as it was with its old generation, so the next call tries
    // again rather than taking it for current.
    auto laid = Layout::lay(block, published.facts.get(), published.shaper);
    if (!laid)
        return nullptr;
    ++m_layoutsBuilt;
    if (found) {
        found->layout = std::move(*laid);
        // The drawing was made from the layout just replaced, so it must go with it.
        found->drawing.reset();
        found->generation = published.generation;
        return found;
    }
    // Reserving once keeps early additions from moving the entries. A refusal here is ignored
    // because the push below reports its own.
    if (m_entries.capacity() == 0)
        (void)m_entries.tryReserve(reservedEntries);
    Entry entry;
    entry.serial = block.serial;
    entry.generation = published.generation;
    entry.layout = std::move(*laid);
    if (!m_entries.tryPushBack(std::move(entry)))
        return nullptr;
    return &m_entries.back();
}

// The pointer leads into the cache's own vector: use it before another block is looked up or
// entries are dropped, since either may move or replace what it points to.
const Layout* LayoutCache::layoutOf(const Block& block, const PublishedTypography& published)
{
    Entry* entry = entryOf(block, published);
    return entry ? &entry->layout : nullptr;
}

// The drawing is shared, so a holder keeps a complete one even after the cache has replaced or
// dropped its entry. A failed build stores nothing and is tried again next time.
std::shared_ptr<const BlockDrawing> LayoutCache::drawingOf(const Block& block, const PublishedTypography& published)
{
    Entry* entry = entryOf(block, published);
    if (!entry)
        return nullptr;
    if (!entry->drawing) {
        auto drawn = BlockDrawing::draw(block, entry->layout, published.facts.get());
        if (!drawn)
            return nullptr;
        entry->drawing = std::make_shared<const BlockDrawing>(std::move(*drawn));
        ++m_drawingsBuilt;
    }
    return entry->drawing;
}

// Blocks of both screens count as stored, so the screen out of view keeps its layouts.
void LayoutCache::retainOnly(const BlockStore& store)
{
    auto stored = [&](std::uint32_t serial) {
        for (ScreenMode screen : {ScreenMode::primary, ScreenMode::alternate})
            for (const Block& block : store.blocksOf(screen))
                if (block.serial == serial)
                    return true;
        return false;
    };
    std::uint64_t kept = 0;
    for (std::uint64_t i = 0; i < m_entries.size(); ++i)
        if (stored(m_entries[i].serial)) {
            // Survivors slide down in order and the tail is popped: with serials 3, 5, 9 and 5
            // gone, 9 moves to slot 1 and one entry is popped. An entry already in place is not
            // moved onto itself.
            if (kept != i)
                m_entries[kept] = std::move(m_entries[i]);
            ++kept;
        }
    while (m_entries.size() > kept)
        m_entries.pop_back();
}

// Adds one quad per visible line the selection touches, in the colour and scale of the block's
// quad. If an allocation is refused, the quads already added stay and the rest are left out.
void appendHighlights(const Layout& layout, const BlockSelection& selection, const BlockQuad& quad,
    FallibleVector<HighlightQuad>& out)
{
    if (selection.end <= selection.first && !selection.continuesAfter)
        return;
    const std::int64_t first = std::max(selection.first, 0);
    const std::int64_t end = std::max(selection.end, 0);
    const std::int64_t clipTop = layout.topInset;
    const std::int64_t clipBottom = layout.boxHeight;
    const std::uint32_t lastVisible = std::min(layout.visibleLines, layout.lineCount);
    for (std::uint32_t n = layout.firstLine; n < lastVisible; ++n) {
        const LineLayout line = layout.line(n);
        // A hard break is the line's last element and has no width worth showing. On a line from 0
        // to 6 ending in a break, selecting 3 to 6 stops at 5 and counts as running past, which
        // stretches the quad to the line's right end.
        const std::int64_t lineEnd = line.hardBreak && line.end > line.start ? line.end - 1 : line.end;
        const std::int64_t from = std::max<std::int64_t>(first, line.start);
        const std::int64_t to = std::min<std::int64_t>(end, lineEnd);
        // A selection that goes on after the block runs past the layout's last line, not the last
        // visible one.
        const bool runsPast = end > lineEnd || (n + 1 == layout.lineCount && selection.continuesAfter);
        if (from > to || (from == to && !runsPast) || from > lineEnd)
            continue;
        const std::int64_t x0 = layout.caretX(n, static_cast<std::uint32_t>(from));
        std::int64_t x1 = layout.caretX(n, static_cast<std::uint32_t>(to));
        if (runsPast)
            x1 = std::max<std::int64_t>(x1, std::int64_t {line.x} + line.width);
        // A line partly scrolled out is trimmed to the box: top 100, height 200 and scroll 150
        // give -50 to 150, which becomes 0 to 150 without a top inset.
        const std::int64_t y0 = std::max<std::int64_t>(std::int64_t {line.top} - layout.scrollY, clipTop);
        const std::int64_t y1
            = std::min<std::int64_t>(std::int64_t {line.top} + line.height - layout.scrollY, clipBottom);
        if (y1 <= y0 || x1 <= x0)
            continue;
        const double scaleX = quad.scale[0];
        const double scaleY = quad.scale[1];
        const HighlightQuad rect {quad.position[0] + static_cast<double>(x0) * scaleX,
            quad.position[1] + static_cast<double>(y0) * scaleY, static_cast<double>(x1 - x0) * scaleX,
            static_cast<double>(y1 - y0) * scaleY, quad.selectionColor[0], quad.selectionColor[1],
            quad.selectionColor[2], quad.selectionColor[3]};
        if (!out.tryPushBack(rect))
            return;
    }
}

// Null when the terminal has no record, or when the layout or drawing could not be made.
std::shared_ptr<const BlockDrawing> drawingOf(Terminal& terminal, const Block& block)
{
    TerminalRecord* record = recordOf(terminal);
    return record ? record->layouts.drawingOf(block, record->typography) : nullptr;
}

} // namespace Halcyrune::RichText
