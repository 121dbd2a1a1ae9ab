#pragma once

#include <cstdint>

namespace Halcyrune::Rendering {

// A rectangle in atlas pixels from (x0, y0) to (x1, y1).
struct AtlasRect {
    float x0 = 0;
    float y0 = 0;
    float x1 = 0;
    float y1 = 0;
    friend bool operator==(const AtlasRect&, const AtlasRect&) = default;
};

namespace GlyphSlotGeometryDetail {

inline AtlasRect rect(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1)
{
    return {static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1), static_cast<float>(y1)};
}

struct Cell {
    std::int64_t column = 0;
    std::int64_t row = 0;
};

// Slots fill an atlas row by row; an atlas without columns puts every slot at the origin.
inline Cell cellOfSlot(int slot, int columns)
{
    if (columns < 1)
        return {};
    return {slot % columns, slot / columns};
}

} // namespace GlyphSlotGeometryDetail

// A uniform atlas of equal slots, each holding one glyph drawn at an inset from the slot's corner.
// A negative slot (the caches' "no slot") maps to an all-zero rectangle rather than off the atlas.
struct GlyphSlotGeometry {
    int columns = 0;
    int slotWidth = 0;
    int slotHeight = 0;
    int glyphWidth = 0;
    int insetX = 0;
    int insetY = 0;

    // The glyph's own box: glyph width wide, the slot height less the insets above and below.
    AtlasRect atlasRectForSlot(int slot, int /*unused*/ = 0) const
    {
        if (slot < 0)
            return {};
        auto [column, row] = GlyphSlotGeometryDetail::cellOfSlot(slot, columns);
        std::int64_t x0 = column * slotWidth + insetX;
        std::int64_t y0 = row * slotHeight + insetY;
        return GlyphSlotGeometryDetail::rect(x0, y0, x0 + glyphWidth, y0 + slotHeight - 2 * std::int64_t(insetY));
    }

    // The whole slot shrunk by the insets on every side: what a glyph builder may draw into.
    AtlasRect atlasRectForBuilder(int slot, int /*unused*/ = 0) const
    {
        if (slot < 0)
            return {};
        auto [column, row] = GlyphSlotGeometryDetail::cellOfSlot(slot, columns);
        return GlyphSlotGeometryDetail::rect(column * slotWidth + insetX, row * slotHeight + insetY,
                                             (column + 1) * slotWidth - insetX, (row + 1) * slotHeight - insetY);
    }

    // The uninset slot widened to `span` slots of its row (at least one), for glyphs wider than a slot.
    AtlasRect atlasRectForSlotFull(int slot, int /*unused*/, int span) const
    {
        if (slot < 0)
            return {};
        auto [column, row] = GlyphSlotGeometryDetail::cellOfSlot(slot, columns);
        std::int64_t slots = span < 1 ? 1 : span;
        return GlyphSlotGeometryDetail::rect(column * slotWidth, row * slotHeight, (column + slots) * slotWidth,
                                             (row + 1) * slotHeight);
    }
};

// The atlas of double-width glyphs as the cell walk sees it: whole slots, no insets.
struct WideAtlasBinding {
    int columns = 0;
    int rows = 0;
    int slotWidth = 0;
    int slotHeight = 0;

    // All zero for an atlas without size and for a slot outside it.
    AtlasRect atlasRectForSlot(int slot) const
    {
        if (columns <= 0 || rows <= 0 || slotWidth <= 0 || slotHeight <= 0)
            return {};
        if (slot < 0 || std::int64_t(slot) >= std::int64_t(columns) * rows)
            return {};
        auto [column, row] = GlyphSlotGeometryDetail::cellOfSlot(slot, columns);
        return GlyphSlotGeometryDetail::rect(column * slotWidth, row * slotHeight, (column + 1) * slotWidth,
                                             (row + 1) * slotHeight);
    }
};

} // namespace Halcyrune::Rendering
