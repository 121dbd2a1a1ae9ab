#include "rendering/InkCrossings.h"

#include <algorithm>
#include <cmath>

namespace Halcyrune::Rendering {

namespace {

// The rows and their edges.
struct RowEdges {
    float originY = 0;
    float rowHeight = 0;
    float perPixel = 0; // 1 / rowHeight
    std::int32_t rows = 0;
    std::span<std::uint8_t> flags;

    RowEdges(float originY, float rowHeight, std::int32_t rows, std::span<std::uint8_t> flags)
        : originY(originY)
        , rowHeight(rowHeight)
        , perPixel(1 / rowHeight)
        , rows(rows)
        , flags(flags)
    {
    }

    float edge(std::int32_t row) const { return float(row) * rowHeight + originY; }

    // Marks every edge strictly inside [top, bottom]. Most records lie inside one row and leave after
    // one comparison.
    void mark(float top, float bottom, std::uint8_t bit) const
    {
        if (!(bottom > top))
            return;
        const float rowOfTop = (top - originY) * perPixel;
        if (!(rowOfTop < float(rows)))
            return;
        auto row = rowOfTop > 0 ? std::int32_t(rowOfTop) : 0;
        if (row > 0 && edge(row) > top) // the product may land a row too far
            --row;
        for (++row; row < rows; ++row) {
            const float at = edge(row);
            if (at >= bottom)
                break;
            if (top < at)
                flags[std::size_t(row)] |= bit;
        }
    }
};

// The records of a list below its upper band, as far as they were written.
template <typename Record>
std::span<const Record> lowerBand(const InstanceList<Record>& list, std::uint64_t count, std::uint64_t tail)
{
    if (!list.records)
        return {};
    const std::uint64_t lower = count - std::min(tail, count);
    return {list.records, std::size_t(std::min<std::uint64_t>(lower, list.capacity))};
}

void markQuads(const RowEdges& edges, std::span<const GlyphInstance> glyphs)
{
    for (const GlyphInstance& glyph : glyphs)
        edges.mark(glyph.position.y, glyph.position.y + glyph.size.y, RowInk::crossed);
}

void markRectangles(const RowEdges& edges, std::span<const OverlayInstance> rectangles)
{
    for (const OverlayInstance& rectangle : rectangles)
        edges.mark(rectangle.rectMin.y, rectangle.rectMax.y, RowInk::crossed);
}

// Where a primary-atlas glyph's ink lies vertically in frame pixels, from the ink its slot measured: one
// texel wider than the ink wherever the ink stops inside the slot, for the glyph's anti-aliased edge.
// Leaves the extent as it is (the quad) when the quad's slot cannot be told or its ink is unknown; a slot
// without ink gives an empty extent.
// The mono atlas's slots as the ink pass looks them up.
struct SlotLookup {
    const MonoAtlasBinding& mono;
    float slotHeight = 0;
    float perSlotWidth = 0;
    float perSlotHeight = 0;

    explicit SlotLookup(const MonoAtlasBinding& binding)
        : mono(binding)
        , slotHeight(float(binding.geometry.slotHeight))
        , perSlotWidth(1 / float(binding.geometry.slotWidth))
        , perSlotHeight(1 / slotHeight)
    {
    }

    // The glyph's ink extent in frame pixels from the ink its slot measured; left as it is (the quad) when
    // the quad's slot cannot be told or its ink is unknown. A slot without ink gives an empty extent.
    void inkExtent(const GlyphInstance& glyph, float& top, float& bottom) const
    {
        const float v0 = glyph.atlasOrigin.y;
        const float v1 = glyph.atlasEnd.y;
        const float column = (glyph.atlasOrigin.x + glyph.atlasEnd.x) / 2 * perSlotWidth;
        const float row = (v0 + v1) / 2 * perSlotHeight;
        const GlyphSlotGeometry& geometry = mono.geometry;
        if (!(v1 > v0 && column >= 0 && column < float(geometry.columns) && row >= 0 && row < float(mono.slotCount)))
            return;
        const auto slotRow = std::int32_t(row);
        const std::int64_t index = std::int64_t(slotRow) * geometry.columns + std::int32_t(column);
        const float slotTop = float(slotRow) * slotHeight;
        if (index >= mono.slotCount || v0 < slotTop || v1 > slotTop + slotHeight)
            return;
        const AtlasRect& ink = mono.slotInk[index];
        if (ink.x0 > ink.x1)
            return; // never measured
        if (!(ink.y1 > ink.y0)) {
            top = bottom = 0;
            return;
        }
        // A texel more wherever the ink stops inside the slot, for the glyph's anti-aliased edge.
        const float inkTop = ink.y0 > 0 ? ink.y0 - 1 : ink.y0;
        const float inkBottom = ink.y1 < slotHeight ? ink.y1 + 1 : ink.y1;
        const float scale = glyph.size.y / (v1 - v0);
        top = glyph.position.y + (slotTop + inkTop - v0) * scale;
        bottom = glyph.position.y + (slotTop + inkBottom - v0) * scale;
    }
};

} // namespace

void markRowInkCrossingsOver(float originY, float rowHeight, std::int32_t rows, const MonoAtlasBinding& mono,
    const InstanceBuffers& buffers, const InstanceCounts& counts, std::span<std::uint8_t> rowFlags, bool slotInkCurrent)
{
    if (!(rowHeight > 0) || rows <= 0)
        return;
    const RowEdges edges(originY, rowHeight, std::min<std::int32_t>(rows, std::int32_t(rowFlags.size())), rowFlags);
    for (std::uint8_t& flags : rowFlags)
        flags &= std::uint8_t(~RowInk::glyphInkCrossed);

    const UpperBandTails& tails = counts.tails;
    const GlyphSlotGeometry& geometry = mono.geometry;
    const bool slotInk
        = slotInkCurrent && mono.slotInk && geometry.columns > 0 && geometry.slotWidth > 0 && geometry.slotHeight > 0;
    const SlotLookup slots(mono);
    for (const GlyphInstance& glyph : lowerBand(buffers.primaryGlyphs, counts.primaryGlyphs, tails.primaryGlyphs)) {
        float top = glyph.position.y;
        float bottom = top + glyph.size.y;
        if (slotInk)
            slots.inkExtent(glyph, top, bottom);
        edges.mark(top, bottom, RowInk::glyphInkCrossed);
    }

    markQuads(edges, lowerBand(buffers.secondAtlasGlyphs, counts.secondAtlasGlyphs, tails.secondAtlasGlyphs));
    markQuads(edges, lowerBand(buffers.proportionalGlyphs, counts.proportionalGlyphs, tails.proportionalGlyphs));
    markQuads(edges, lowerBand(buffers.firstLigatureGlyphs, counts.firstLigatureGlyphs, tails.firstLigatureGlyphs));
    markQuads(edges, lowerBand(buffers.secondLigatureGlyphs, counts.secondLigatureGlyphs, tails.secondLigatureGlyphs));
    markQuads(edges, lowerBand(buffers.colorGlyphs, counts.colorGlyphs, tails.colorGlyphs));
    for (const DecorationInstance& band : lowerBand(buffers.decorations, counts.decorations, tails.decorations))
        edges.mark(band.bandMin.y, band.bandMax.y, RowInk::crossed);
    markRectangles(edges, lowerBand(buffers.boxFills, counts.boxFills, tails.boxFills));
}

} // namespace Halcyrune::Rendering
