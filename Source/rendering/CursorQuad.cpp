#include "rendering/CursorQuad.h"

#include <algorithm>
#include <cmath>

namespace Halcyrune::Rendering {

namespace {

// Below this the cursor is faded out.
constexpr float invisibleOpacity = 0.001f;
// Rounded ends of bars and underlines: the radius over the stroke.
constexpr float strokeRoundness = 0.52f;

// A stroke of about two pixels at scale 1, always an even number of pixels so it centres on a pixel edge.
float evenStroke(float ratio)
{
    float width = std::max(2.0f, std::round(2 * ratio));
    if (std::fmod(width, 2.0f) != 0)
        width += 1;
    return width;
}

// The cell box of the cursor in grid pixels, before the shape narrows it.
struct CursorBox {
    float left = 0;
    float top = 0;
    float bottom = 0;
    float ratio = 1; // cell height over the reference height
    float inset = 0;
    float scale = 1; // 2 on a double-width row
};

CursorBox cursorBox(const CursorQuadParameters& p)
{
    CursorBox box;
    box.scale = p.doubleWidth ? 2.0f : 1.0f;
    const float x = p.fractional ? p.fractionalColumn : float(p.column);
    const float y = p.fractional ? p.fractionalRow : float(p.row);
    box.ratio = p.referenceCellHeight > 0 ? float(p.cellHeight / p.referenceCellHeight) : 1.0f;
    box.top = y * p.cellHeight;
    box.bottom = box.top + p.cellHeight;
    box.left = x * p.cellWidth * box.scale;
    box.inset = float(p.insetBase * 0.5 * box.ratio);
    return box;
}

// The toolkit's caret: whole grid steps wide by its aspect ratio, centred on the cell's left edge.
OverlayQuad toolkitCaret(const CursorQuadParameters& p, const CursorBox& box)
{
    const double grid = p.caretPixelGrid;
    auto gx = std::int64_t(std::floor((p.originX + box.left) / grid));
    const auto gy0 = std::int64_t(std::floor((box.top + box.inset + p.originY) / grid));
    const auto gy1 = std::int64_t(std::ceil((box.bottom - box.inset + p.originY) / grid));
    const auto steps = std::int64_t(double(gy1 - gy0) * p.caretAspectRatio + 1);
    gx -= steps / 2;
    OverlayQuad quad;
    quad.x0 = float(grid * double(gx));
    quad.y0 = float(grid * double(gy0));
    quad.x1 = float(grid * double(gx + steps));
    quad.y1 = float(grid * double(gy1));
    quad.color = p.color;
    quad.color.alpha = p.color.alpha * p.opacity;
    return quad;
}

} // namespace

CursorQuadParameters cursorQuadParameters(const CursorRenderState& cursor, std::int32_t rows, std::int32_t columns,
    float cellWidth, float cellHeight, float originX, float originY)
{
    CursorQuadParameters p;
    p.column = cursor.column;
    p.row = cursor.row;
    p.rows = rows;
    p.columns = columns;
    p.doubleWidth = isDoubleSized(cursor.lineAttribute);
    p.widthInCells = cursor.widthCells;
    p.shape = cursor.shape;
    p.opacity = cursor.opacity;
    p.focused = cursor.focused;
    p.fractional = cursor.fractionalPosition;
    p.fractionalColumn = cursor.fractionalColumn;
    p.fractionalRow = cursor.fractionalRow;
    p.cellWidth = cellWidth;
    p.cellHeight = cellHeight;
    p.originX = cursor.columnOffset * cellWidth + originX;
    p.originY = originY;
    p.color = cursor.color;
    return p;
}

bool buildCursorQuad(const CursorQuadParameters& p, OverlayQuad& quad)
{
    if (p.opacity <= invisibleOpacity || p.row < 0 || p.row >= p.rows || p.column < 0 || p.column >= p.columns)
        return false;
    const CursorBox box = cursorBox(p);
    const CursorShape shape = p.focused ? p.shape : CursorShape::Block;
    if (shape == CursorShape::Bar && p.caretPixelGrid >= 1) {
        quad = toolkitCaret(p, box);
        return true;
    }

    float left = box.left;
    float right = 0;
    float top = box.top;
    float bottom = box.bottom;
    float radius = 0;
    const float spanWidth = box.scale * p.cellWidth * float(std::max(1, p.widthInCells));
    switch (shape) {
    case CursorShape::Bar: {
        const float width = evenStroke(box.ratio);
        top += box.inset;
        bottom -= box.inset;
        radius = std::min((bottom - top) / 2, strokeRoundness * width);
        right = left + width / 2;
        left -= width / 2;
        break;
    }
    case CursorShape::Underline: {
        const float height = evenStroke(box.ratio);
        bottom -= box.inset;
        top = bottom - height;
        right = left + spanWidth;
        radius = std::min((right - left) / 2, strokeRoundness * height);
        break;
    }
    default:
        // A focused block on a whole cell is painted into the cell by the walk.
        if (p.focused && !p.fractional)
            return false;
        right = left + spanWidth;
        break;
    }

    float ring = 0;
    float alpha = p.color.alpha;
    if (!p.focused)
        ring = std::max(1.0f, std::round(box.ratio));
    else if (!p.fractional)
        alpha *= p.opacity;

    left += p.originX;
    right += p.originX;
    top += p.originY;
    bottom += p.originY;
    if (!p.fractional && shape != CursorShape::Block) {
        top = std::round(top);
        bottom = std::round(bottom);
        if (shape == CursorShape::Bar) {
            left = std::ceil(left);
            right = std::ceil(right);
        } else {
            left = std::round(left);
            right = std::round(right);
        }
    }
    quad = {};
    quad.x0 = left;
    quad.y0 = top;
    quad.x1 = right;
    quad.y1 = bottom;
    quad.color = p.color;
    quad.color.alpha = alpha;
    quad.cornerRadius = radius;
    quad.ringWidth = ring;
    return true;
}

} // namespace Halcyrune::Rendering
