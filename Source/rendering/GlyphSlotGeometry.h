#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "rendering/BoxStrokeProfile.h"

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

// Which characters make a row worth offering to ligature shaping.
enum class LigatureTrigger : std::uint8_t {
    operators = 0,      // the 21 ASCII operator and punctuation characters that start ligatures
    printableAscii = 1, // any of U+0021 to U+007E
};

// A uniform atlas of equal slots, each holding one glyph drawn at an inset from the slot's corner.
// A negative slot (the caches' "no slot") maps to an all-zero rectangle rather than off the atlas.
// The fields after the insets describe the windows of sized text and the stretched glyphs of double-size
// lines; both atlases leave them zero.
struct GlyphSlotGeometry {
    int columns = 0;
    int slotWidth = 0;
    int slotHeight = 0;
    int glyphWidth = 0; // the cell's width inside a slot
    int insetX = 0;     // the room for ink overhanging the cell
    int insetY = 0;
    float cellWidth = 0;  // the cell in atlas pixels: the width of a sized-text window
    float cellHeight = 0; // and the limit of its height
    int wideSlotWidth = 0; // the slot box a whole sized window is drawn with
    int wideSlotHeight = 0;
    int doubleSlotWidth = 0; // the slot box of stretched glyphs on double-width and double-height lines
    int doubleSlotHeight = 0;
    std::uint32_t reserved[2] = {};
    LigatureTrigger ligatureTrigger = LigatureTrigger::operators;
    BoxDrawing::BoxStrokeProfile boxStrokeProfile; // the font's measured box-drawing strokes, for procedural glyphs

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

// The eleven slot values a frame carries from its atlas's geometry, as floats, after the ligature trigger
// and the box stroke profile. The walk reads them by name; they are the geometry's fields in this order:
// inset x, inset y, slot width, slot height, cell width, cell height, wide slot width and height, glyph
// width, double slot width and height.
struct SlotGeometryValues {
    LigatureTrigger ligatureTrigger = LigatureTrigger::operators;
    BoxDrawing::BoxStrokeProfile boxStrokeProfile;
    float padX = 0;                // ink padding of a slot, across
    float padY = 0;                // and down
    float slotWidth = 0;
    float slotHeight = 0;
    float windowWidth = 0;         // of sized-text windows
    float windowHeightLimit = 0;   // upper limit of a sized-text window's height
    float wideSlotWidth = 0;
    float wideSlotHeight = 0;
    float fallbackWindowWidth = 0; // the window width when the one above is 0; above 0 allows proportional glyphs
    float doubleSlotWidth = 0;
    float doubleSlotHeight = 0;
};

constexpr SlotGeometryValues slotGeometryValues(const GlyphSlotGeometry& geometry)
{
    return {geometry.ligatureTrigger,
            geometry.boxStrokeProfile,
            float(geometry.insetX),
            float(geometry.insetY),
            float(geometry.slotWidth),
            float(geometry.slotHeight),
            geometry.cellWidth,
            geometry.cellHeight,
            float(geometry.wideSlotWidth),
            float(geometry.wideSlotHeight),
            float(geometry.glyphWidth),
            float(geometry.doubleSlotWidth),
            float(geometry.doubleSlotHeight)};
}

class GlyphSlotCache;

// The atlas of double-width glyphs as the cell walk sees it: whole slots, no insets. Without a slot
// cache the walk allocates no wide slots itself.
struct WideAtlasBinding {
    GlyphSlotCache* cache = nullptr;
    int columns = 0;
    int rows = 0;
    int slotWidth = 0;
    int slotHeight = 0;
    int reserved = 0;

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

static_assert(std::is_standard_layout_v<GlyphSlotGeometry>);
static_assert(offsetof(GlyphSlotGeometry, insetY) == 20 && offsetof(GlyphSlotGeometry, cellWidth) == 24
              && offsetof(GlyphSlotGeometry, wideSlotWidth) == 32 && offsetof(GlyphSlotGeometry, doubleSlotHeight) == 44
              && offsetof(GlyphSlotGeometry, reserved) == 48 && offsetof(GlyphSlotGeometry, ligatureTrigger) == 56
              && offsetof(GlyphSlotGeometry, boxStrokeProfile) == 60);

} // namespace Halcyrune::Rendering
