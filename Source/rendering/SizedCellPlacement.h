#pragma once

// What the window and quad functions of sized cells share: the slot values they place windows with, the
// padding a window gets where it borders the glyph's outside, and the cutting of a quad (with its atlas
// rectangle) to the current row and the grid's right edge.

#include <algorithm>

#include "rendering/CellWalk.h"
#include "rendering/GlyphEmission.h"

namespace Halcyrune::Rendering::SizedPlacement {

// A count of windows or tiles computed from floats, never quite an integer.
inline constexpr double windowCountSlack = 0.000001;

// Padding added to a window on each side, in atlas texels.
struct Extensions {
    float left = 0;
    float right = 0;
    float top = 0;
    float bottom = 0;
};

// The frame's slot geometry values as the windows use them, with their fallbacks.
struct SlotValues {
    float padX = 0;
    float padY = 0;
    float windowWidth = 0; // of one window, falling back to the glyph width and then the slot width
    bool windowWidthSet = false; // the atlas gives a window width of its own
    float heightLimit = 0; // of a window; 0 none
    float wideSlotWidth = 0;
    float wideSlotHeight = 0;
    float doubleSlotWidth = 0;
    float doubleSlotHeight = 0;
    float rasterScale = 1; // atlas texels to frame pixels across
    float verticalScale = 1; // and down

    float limitedHeight(float height) const { return heightLimit > 0 ? std::min(height, heightLimit) : height; }
    // Window (row, column) of a rows × columns grid is padded where it lies on the grid's edge.
    Extensions extensions(int row, int column, int rows, int columns) const
    {
        return {
            column == 0 ? padX : 0, column == columns - 1 ? padX : 0, row == 0 ? padY : 0, row == rows - 1 ? padY : 0};
    }
};

inline SlotValues slotValuesOf(const FrameContext& frame)
{
    const SlotGeometryValues& values = frame.inputs.slotGeometry;
    SlotValues slot;
    slot.padX = values.padX;
    slot.padY = values.padY;
    slot.windowWidthSet = values.windowWidth > 0;
    slot.windowWidth = values.windowWidth > 0 ? values.windowWidth
        : values.fallbackWindowWidth > 0      ? values.fallbackWindowWidth
                                              : float(frame.mono.geometry.slotWidth);
    slot.heightLimit = values.windowHeightLimit;
    slot.wideSlotWidth = values.wideSlotWidth;
    slot.wideSlotHeight = values.wideSlotHeight;
    slot.doubleSlotWidth = values.doubleSlotWidth;
    slot.doubleSlotHeight = values.doubleSlotHeight;
    const float rasterScale = frame.inputs.cellMetrics.glyphRasterScale;
    slot.rasterScale = rasterScale > 0 ? rasterScale : 1;
    slot.verticalScale = frame.derived.heightRatio;
    return slot;
}

// The cell's left edge and row top in frame pixels.
inline float cellLeftOf(const FrameContext& frame, const GlyphCell& cell)
{
    return float(cell.column * cell.rowScale) * frame.inputs.cellMetrics.cellWidth + frame.inputs.gridOrigin.x;
}

inline float rowTopOf(const FrameContext& frame, const GlyphCell& cell)
{
    return float(cell.row) * frame.inputs.cellMetrics.cellHeight + frame.inputs.gridOrigin.y;
}

// A glyph quad with the atlas rectangle it shows.
struct Placed {
    GlyphQuad quad;
    AtlasRect atlas;
};

// Cuts the quad to the current row and to the grid's right edge, its atlas rectangle in proportion; false
// when nothing is left.
inline bool clipToRowAndGrid(const FrameContext& frame, const GlyphCell& cell, Placed& placed)
{
    GlyphQuad& quad = placed.quad;
    AtlasRect& atlas = placed.atlas;
    const CellMetrics& metrics = frame.inputs.cellMetrics;
    const float gridRight = float(frame.inputs.columns) * metrics.cellWidth + frame.inputs.gridOrigin.x;
    if (!(quad.width > 0 && quad.height > 0) || quad.x >= gridRight)
        return false;
    if (quad.x + quad.width > gridRight) {
        atlas.x1 = atlas.x0 + (atlas.x1 - atlas.x0) * (gridRight - quad.x) / quad.width;
        quad.width = gridRight - quad.x;
    }
    const float rowTop = rowTopOf(frame, cell);
    const float top = std::max(quad.y, rowTop);
    const float bottom = std::min(quad.y + quad.height, rowTop + metrics.cellHeight);
    if (!(top < bottom))
        return false;
    const float down = (atlas.y1 - atlas.y0) / quad.height;
    atlas.y1 = atlas.y0 + (bottom - quad.y) * down;
    atlas.y0 += (top - quad.y) * down;
    quad.y = top;
    quad.height = bottom - top;
    return true;
}

inline void appendPlaced(
    const InstanceList<GlyphInstance>& list, std::uint64_t& count, const GlyphCell& cell, const Placed& placed)
{
    GlyphInstance record;
    record.position = {placed.quad.x, placed.quad.y};
    record.size = {placed.quad.width, placed.quad.height};
    record.inkColor = cell.ink;
    record.groundColor = cell.ground;
    record.atlasOrigin = {placed.atlas.x0, placed.atlas.y0};
    record.atlasEnd = {placed.atlas.x1, placed.atlas.y1};
    appendInstance(list, count, record);
}

} // namespace Halcyrune::Rendering::SizedPlacement
