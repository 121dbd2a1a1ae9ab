/*
 * Builds a frame's inputs from rows of text, holds the lists a build writes into, and turns the
 * written records into text lines for comparison. FrameFixture fills its own cells and points the
 * inputs at them, so those are good only while the fixture lives. Its with-methods edit the cells
 * in place; longer clusters and run texts share one store, which resolveCluster reads by id.
 * Dumping takes the lists together with the counts a build returned. WalkFrame readies a context
 * over the same inputs and lists for tests that call single steps.
 */
#include "rendering/FrameFixture.h"

#include <algorithm>
#include <cstdio>

#include "rendering/UnifontRasterizer.h"

namespace Halcyrune::Rendering::Testing {

namespace {

// %g drops trailing zeros and keeps six significant digits: 10.0 prints as 10, 0.5 as 0.5 and a
// third as 0.333333. Expected lines must be written that way.
std::string number(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(value));
    return text;
}

std::string pair(float a, float b)
{
    char text[64];
    std::snprintf(text, sizeof text, "(%g,%g)", double(a), double(b));
    return text;
}
std::string pair(const Vec2& v) { return pair(v.x, v.y); }
std::string quad(float a, float b, float c, float d)
{
    char text[128];
    std::snprintf(text, sizeof text, "(%g,%g,%g,%g)", double(a), double(b), double(c), double(d));
    return text;
}
std::string quad(const Vec4& v) { return quad(v.x, v.y, v.z, v.w); }
std::string quad(const RGBA& c) { return quad(c.red, c.green, c.blue, c.alpha); }

template <typename Record>
void dumpList(std::vector<std::string>& lines, std::string_view name, const InstanceList<Record>& list,
              std::uint64_t count)
{
    // The count may exceed what the list could hold, so reading stops at the capacity. A count of
    // 300 over 256 records gives 256 lines and then "+44 unwritten"; a list without storage gives
    // "+300 unwritten" alone.
    const std::uint64_t written = list.records ? std::min<std::uint64_t>(count, list.capacity) : 0;
    for (std::uint64_t i = 0; i < written; ++i)
        lines.push_back(std::string(name) + " " + describe(list.records[i]));
    if (count > written)
        lines.push_back(std::string(name) + " +" + std::to_string(count - written) + " unwritten");
}

// Counts code points, not display columns, so a wide character adds one. No rows give 0.
int longestRow(std::initializer_list<std::u32string_view> rows)
{
    std::size_t longest = 0;
    for (std::u32string_view row : rows)
        longest = std::max(longest, row.size());
    return int(longest);
}

} // namespace

Pen penWith(std::uint16_t foreground, std::uint16_t background, std::initializer_list<VT::Attribute> attributes)
{
    // Starts from the default pen, so whatever is not passed in keeps its default.
    Pen pen = defaultPen;
    pen.foreground = foreground;
    pen.background = background;
    for (VT::Attribute attribute : attributes)
        pen.flags.insert(attribute);
    return pen;
}

// The lists are sized, not just reserved, because a build writes through plain pointers into them.
// Of the scratch, rowInk has one entry more than there are rows and letterExtents one for each
// cell: 2 rows of 5 columns need 3 and 10.
FrameLists::FrameLists(std::size_t capacity, int rows, int columns)
    : cells(capacity), decorations(capacity), overlays(capacity), primaryGlyphs(capacity),
      secondAtlasGlyphs(capacity), proportionalGlyphs(capacity), firstLigatureGlyphs(capacity),
      colorGlyphs(capacity), secondLigatureGlyphs(capacity), sizedGlyphs(capacity), boxFills(capacity),
      backdropFills(capacity), rowInk(std::size_t(rows) + 1), letterExtents(std::size_t(rows) * std::size_t(columns)),
      letterRowFlags(std::size_t(rows))
{
}

// The spans point into the vectors, so resizing a list makes earlier buffers stale; ask again
// afterwards.
InstanceBuffers FrameLists::buffers()
{
    const auto span = [](auto& list) {
        using Record = typename std::remove_reference_t<decltype(list)>::value_type;
        // An empty vector may still answer a non-null data(), for instance after resize(0), so
        // null is passed explicitly to mean that the list is not supplied.
        return InstanceList<Record> {list.empty() ? nullptr : list.data(), list.size()};
    };
    InstanceBuffers buffers;
    buffers.cells = span(cells);
    buffers.decorations = span(decorations);
    buffers.overlays = span(overlays);
    buffers.primaryGlyphs = span(primaryGlyphs);
    buffers.secondAtlasGlyphs = span(secondAtlasGlyphs);
    buffers.proportionalGlyphs = span(proportionalGlyphs);
    buffers.firstLigatureGlyphs = span(firstLigatureGlyphs);
    buffers.colorGlyphs = span(colorGlyphs);
    buffers.secondLigatureGlyphs = span(secondLigatureGlyphs);
    buffers.sizedGlyphs = span(sizedGlyphs);
    buffers.boxFills = span(boxFills);
    buffers.backdropFills = span(backdropFills);
    buffers.rowInk = span(rowInk);
    buffers.letterExtents = span(letterExtents);
    buffers.letterRowFlags = span(letterRowFlags);
    return buffers;
}

std::string describe(const CellInstance& record)
{
    std::string text = "column " + number(record.column) + " row " + number(record.row) + " width "
        + number(record.widthInCells) + " bg " + quad(record.backgroundColor);
    // Coverage is printed only when it has some width, so a cell without any keeps a short line.
    if (record.coverageOrigin.x < record.coverageEnd.x)
        text += " coverage " + quad(record.coverageColor) + " " + pair(record.coverageOrigin) + "-"
            + pair(record.coverageEnd);
    return text;
}

std::string describe(const GlyphInstance& record)
{
    return "at " + pair(record.position) + " size " + pair(record.size) + " ink " + quad(record.inkColor)
        + " ground " + quad(record.groundColor) + " uv " + pair(record.atlasOrigin) + "-" + pair(record.atlasEnd);
}

std::string describe(const DecorationInstance& record)
{
    std::string text = "band " + pair(record.bandMin) + "-" + pair(record.bandMax) + " color " + quad(record.color)
        + " style " + number(record.style) + " period " + number(record.period) + " thickness "
        + number(record.thickness);
    // The switch is a number, set when above one half. The ink fields are left out otherwise, so
    // plain bands need not spell them out.
    if (record.skipInk > 0.5f)
        text += " skipInk ink " + quad(record.inkRect) + " clip " + quad(record.inkClip) + " step "
            + pair(record.tapStep) + " radius " + number(record.tapRadius) + " sheets " + number(record.inkSheets)
            + " left " + quad(record.leftInkRect) + " " + quad(record.leftInkClip) + " right "
            + quad(record.rightInkRect) + " " + quad(record.rightInkClip);
    return text;
}

std::string describe(const OverlayInstance& record)
{
    std::string text = "rect " + pair(record.rectMin) + "-" + pair(record.rectMax) + " color " + quad(record.color)
        + " shape " + number(record.shape);
    // A zero value is left out, which keeps the lines of plain rectangles short; in the dump, zero
    // and never set look the same.
    const auto optional = [&](const char* name, float value) {
        if (value != 0)
            text += std::string(" ") + name + " " + number(value);
    };
    optional("radius", record.cornerRadius);
    optional("squircle", record.squircle);
    optional("ring", record.ringWidth);
    optional("shade", record.shadeLevel);
    // Both vectors are printed as soon as one is not at its default, so the first group is always
    // params0.
    if (record.params0 != Vec4 {} || record.params1 != Vec4 {})
        text += " params " + quad(record.params0) + " " + quad(record.params1);
    if (record.shapeOpacity != 0)
        text += " as ground " + quad(record.shapeGround) + " text alpha " + number(record.shapeTextAlpha);
    return text;
}

std::vector<std::string> dumpInstances(const InstanceBuffers& buffers, const InstanceCounts& counts)
{
    std::vector<std::string> lines;
    dumpList(lines, "cells", buffers.cells, counts.cells);
    dumpList(lines, "boxFills", buffers.boxFills, counts.boxFills);
    dumpList(lines, "primaryGlyphs", buffers.primaryGlyphs, counts.primaryGlyphs);
    dumpList(lines, "secondAtlasGlyphs", buffers.secondAtlasGlyphs, counts.secondAtlasGlyphs);
    dumpList(lines, "proportionalGlyphs", buffers.proportionalGlyphs, counts.proportionalGlyphs);
    dumpList(lines, "firstLigatureGlyphs", buffers.firstLigatureGlyphs, counts.firstLigatureGlyphs);
    dumpList(lines, "secondLigatureGlyphs", buffers.secondLigatureGlyphs, counts.secondLigatureGlyphs);
    dumpList(lines, "colorGlyphs", buffers.colorGlyphs, counts.colorGlyphs);
    dumpList(lines, "sizedGlyphs", buffers.sizedGlyphs, counts.sizedGlyphs);
    dumpList(lines, "decorations", buffers.decorations, counts.decorations);
    dumpList(lines, "overlays", buffers.overlays, counts.overlays);
    dumpList(lines, "backdropFills", buffers.backdropFills, counts.backdropFills);
    // The set is printed as raw bits in hexadecimal, and an empty set gives no line.
    if (!counts.decorationSites.isEmpty()) {
        char text[32];
        std::snprintf(text, sizeof text, "sites 0x%x", unsigned(counts.decorationSites.raw()));
        lines.push_back(text);
    }
    const UpperBandTails& tails = counts.tails;
    // This order differs from that of the records above: boxFills comes last and colorGlyphs
    // before secondLigatureGlyphs. Expected tail lines must follow it, and zero tails are skipped.
    const std::pair<const char*, std::uint64_t> tailCounts[] = {
        {"cells", tails.cells},
        {"primaryGlyphs", tails.primaryGlyphs},
        {"secondAtlasGlyphs", tails.secondAtlasGlyphs},
        {"proportionalGlyphs", tails.proportionalGlyphs},
        {"firstLigatureGlyphs", tails.firstLigatureGlyphs},
        {"colorGlyphs", tails.colorGlyphs},
        {"secondLigatureGlyphs", tails.secondLigatureGlyphs},
        {"sizedGlyphs", tails.sizedGlyphs},
        {"decorations", tails.decorations},
        {"boxFills", tails.boxFills},
    };
    for (const auto& [name, tail] : tailCounts)
        if (tail != 0)
            lines.push_back(std::string("tail ") + name + " " + std::to_string(tail));
    return lines;
}

FrameFixture::FrameFixture(std::initializer_list<std::u32string_view> rows, int columns, std::size_t listCapacity)
    : lists(listCapacity, int(rows.size()), columns > 0 ? columns : longestRow(rows))
{
    // Worked out a second time because the lists are built before this body runs, when
    // inputs.columns is not yet set.
    const int width = columns > 0 ? columns : longestRow(rows);
    const int height = int(rows.size());
    palette.seedDefaults();
    // Must be set before the first call of cell(), which finds a cell by multiplying the row by
    // inputs.columns.
    inputs.rows = height;
    inputs.columns = width;
    m_cells.assign(std::size_t(height) * std::size_t(width), defaultBlankCell);
    m_lineAttributes.assign(std::size_t(height), LineAttribute::single);
    int row = 0;
    for (std::u32string_view text : rows) {
        // Text past the given width is cut off, and a shorter row keeps its blank cells: "abc" in
        // 2 columns shows "ab", in 5 it leaves two blanks.
        for (std::size_t column = 0; column < text.size() && int(column) < width; ++column)
            cell(row, int(column)).codePoint = text[column];
        ++row;
    }

    // The pointer stays good because m_cells is never resized after the assign above; the line
    // attributes rely on the same rule.
    inputs.cells = m_cells.data();
    inputs.clusterResolver = &FrameFixture::resolveCluster;
    // The resolver is a plain function, so it reaches the stored clusters through this pointer. It
    // would point at the wrong object in a copy, and the class cannot be copied.
    inputs.clusterResolverContext = this;
    inputs.palette = &palette;
    // The frame background is the palette's default background, as a capture sets it.
    inputs.backgroundColor = {cursorChannel(palette.defaultBackground.red),
        cursorChannel(palette.defaultBackground.green), cursorChannel(palette.defaultBackground.blue), 1};
    inputs.lineAttributes = m_lineAttributes.data();
    // The built-in bitmap face's metrics at this cell: 2 pixels of tracking, 4 of line spacing.
    inputs.cellMetrics = UnifontRasterizer(1, 4, 2).cellMetrics();
    inputs.cellMetrics.glyphRasterScale = 1;
    inputs.cellMetrics.deviceScale = 1;
    inputs.cellMetrics.stripRasterScale = 1;
    inputs.slotGeometry = slotGeometryValues(FakeGlyphBackend::monoGeometry);
}

std::vector<std::string> FrameFixture::overlayLines(const InstanceCounts& counts)
{
    constexpr std::string_view prefix = "overlays ";
    std::vector<std::string> lines;
    // The space at the end of the prefix belongs to the match. An "overlays +N unwritten" line
    // matches too and arrives as "+N unwritten", while tail lines do not.
    for (const std::string& line : dump(counts))
        if (line.starts_with(prefix))
            lines.push_back(line.substr(prefix.size()));
    return lines;
}

// Replaces the whole pen, with any flags and sizing set earlier, so call it before withTextSize on
// the same cells. The cells must lie within the row: the store is flat, and in a grid 5 wide (0,
// 5) is the cell (1, 0).
FrameFixture& FrameFixture::withPen(int row, int column, int count, const Pen& pen)
{
    for (int i = 0; i < count; ++i)
        cell(row, column + i).pen = pen;
    return *this;
}

FrameFixture& FrameFixture::withLineAttribute(int row, LineAttribute attribute)
{
    // A row outside the grid throws here instead of writing past the store.
    m_lineAttributes.at(std::size_t(row)) = attribute;
    return *this;
}

FrameFixture& FrameFixture::withCluster(int row, int column, std::vector<std::uint32_t> codePoints)
{
    Cell& target = cell(row, column);
    // An empty list leaves the cell without a code point.
    target.codePoint = codePoints.empty() ? 0 : codePoints[0];
    target.extraCodePoint = codePoints.size() > 1 ? codePoints[1] : 0;
    target.textRef = codePoints.size() > 1 ? textRefExtraCodePoint : 0;
    // Two code points fit in the cell itself; from three on the whole list is stored, the first
    // two included. The move has to come after the reads above, since it empties the parameter.
    if (codePoints.size() > 2) {
        m_clusters.push_back(std::move(codePoints));
        // The id is the size after the push, so the first stored cluster gets 1 and 0 stays free
        // to mean none.
        setTextRefID(target, std::uint16_t(m_clusters.size()));
    }
    return *this;
}

unsigned FrameFixture::withTextSize(int row, int column, int width, int height, const TextSizeSpec& sizeRecord)
{
    const unsigned slot = textSizes.intern(sizeRecord);
    inputs.textSizes = &textSizes;
    // Read once before the loop because the lead cell of every row in the block shows it. A block
    // 3 wide and 2 high gets two leads with this code point and four continuation cells with 0.
    const std::uint32_t codePoint = cell(row, column).codePoint;
    for (int band = 0; band < height; ++band)
        for (int i = 0; i < width; ++i) {
            Cell& target = cell(row + band, column + i);
            target.codePoint = i == 0 ? codePoint : 0;
            // Flags are added to the pen the cell already has, so colours given by an earlier
            // withPen remain.
            target.pen.flags.insert(i == 0 ? VT::Attribute::multicellLead : VT::Attribute::multicellContinuation);
            PenFields::textSizeSlot.set(target.pen.sizing, slot);
            PenFields::blockRow.set(target.pen.face, unsigned(band));
        }
    return slot;
}

// Unlike withCluster, this stores even a single code point and leaves the cell's own code point as
// it was. Ids come from the same store, so runs and clusters share one numbering.
FrameFixture& FrameFixture::withRunText(int row, int column, std::vector<std::uint32_t> codePoints)
{
    m_clusters.push_back(std::move(codePoints));
    Cell& anchor = cell(row, column);
    // Clears the old reference first, so that nothing of it is left beside the new id.
    anchor.textRef = 0;
    setTextRefID(anchor, std::uint16_t(m_clusters.size()));
    return *this;
}

int FrameFixture::resolveCluster(const Cell& cell, std::span<std::uint32_t> codePoints, const void* context)
{
    const auto& fixture = *static_cast<const FrameFixture*>(context);
    const std::uint16_t id = textRefID(cell);
    // Answers 0 both for a cell without an id and for an id the store does not hold, which also
    // keeps the index below in range.
    if (id == 0 || id > fixture.m_clusters.size())
        return 0;
    const std::vector<std::uint32_t>& cluster = fixture.m_clusters[id - 1u];
    // The caller's span sets the upper bound, and the answer is the number copied, not the full
    // length: a cluster of 5 into room for 3 answers 3.
    const std::size_t count = std::min(cluster.size(), codePoints.size());
    std::copy_n(cluster.begin(), count, codePoints.begin());
    return int(count);
}

// The buffers are taken once, so the fixture must outlive this object and its lists must not be
// resized meanwhile. The context is the last member declared, so the members it is made from are
// ready before it.
WalkFrame::WalkFrame(FrameFixture& fixture, const GlyphBackend& backend)
    : m_backend(backend)
    , m_buffers(fixture.buffers())
    , m_context {.inputs = fixture.inputs,
          .backend = m_backend,
          .buffers = m_buffers,
          .counts = counts,
          .scratch = builderScratch()}
{
    // The first build goes through the same steps as any later one.
    nextBuild();
}

void WalkFrame::nextBuild()
{
    // Only the counts are reset. Records of an earlier build stay in the lists until overwritten,
    // so a dump has to use the current counts to leave them out.
    counts = {};
    m_backend.beginFrame(m_backend.context);
    prepareWalk(m_context);
}

} // namespace Halcyrune::Rendering::Testing
