#version 450
// Coverage glyph quads, from the mono atlas (copied texel for texel, or scaled: bilinear in 1/64 pixel
// fixed point, nearest with crisp edges) or from a coverage sheet while `sheetSampling` is set.

#include "vertex.glsl"

layout(location = 0) in vec2 position;
layout(location = 1) in vec2 size;
layout(location = 2) in vec4 inkColor;
layout(location = 3) in vec4 groundColor;
layout(location = 4) in vec2 atlasOrigin;
layout(location = 5) in vec2 atlasEnd;

// 0 one to one, 1 scaled bilinear, 2 scaled crisp, 3 sheet.
layout(location = 0) flat out int mode;
layout(location = 1) flat out vec4 quad;
layout(location = 2) flat out vec4 ink;
layout(location = 3) flat out vec4 ground;
layout(location = 4) flat out vec4 atlasRect;

void main()
{
    quad = vec4(position, size);
    ink = inkColor;
    ground = groundColor;
    atlasRect = vec4(atlasOrigin, atlasEnd);
    vec2 truncated = trunc(position);
    vec2 whole = truncated + trunc(size);
    if (!(atlasOrigin.x < atlasEnd.x)) {
        mode = 0;
        placeQuad(vec2(0.0), vec2(0.0));
    } else if (grid.sheetSampling > 0.5) {
        mode = 3;
        placeQuad(truncated, whole);
    } else if (abs((atlasEnd.x - atlasOrigin.x) - size.x) < 0.001 && abs((atlasEnd.y - atlasOrigin.y) - size.y) < 0.001) {
        mode = 0;
        placeQuad(truncated, whole);
    } else {
        mode = grid.crispEdges > 0.5 ? 2 : 1;
        if (size.x > 0.0 && size.y > 0.0)
            placeBounds(position, position + size);
        else
            placeQuad(vec2(0.0), vec2(0.0));
    }
}
