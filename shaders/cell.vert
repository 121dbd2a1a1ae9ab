#version 450
// Cell background runs: positions in cells, mapped to pixels with the cell size.

#include "vertex.glsl"
#include "pixels.glsl"

layout(location = 0) in vec2 cellPosition;  // column, row
layout(location = 1) in float widthInCells;
layout(location = 3) in vec4 inkColor;
layout(location = 4) in vec4 baseColor;
layout(location = 5) in vec2 atlasOrigin;
layout(location = 6) in vec2 atlasEnd;

layout(location = 0) flat out vec4 runBox;  // x0, y0, run width, cell height in pixels
layout(location = 1) flat out vec4 ink;
layout(location = 2) flat out vec4 base;
layout(location = 3) flat out vec4 atlasRect;

void main()
{
    precise float left = grid.cellWidth * cellPosition.x;
    precise float right = grid.cellWidth * (cellPosition.x + widthInCells);
    float x0 = roundAway(left);
    float x1 = roundAway(right);
    float y0 = trunc(cellPosition.y) * grid.cellHeight;
    placeQuad(vec2(x0, y0), vec2(x1, y0 + grid.cellHeight));
    runBox = vec4(x0, y0, x1 - x0, grid.cellHeight);
    ink = inkColor;
    base = baseColor;
    atlasRect = vec4(atlasOrigin, atlasEnd);
}
