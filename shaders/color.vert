#version 450
// Colour glyph quads from the colour atlas.

#include "vertex.glsl"

layout(location = 0) in vec2 position;
layout(location = 1) in vec2 size;
layout(location = 2) in vec4 inkColor;
layout(location = 3) in vec4 groundColor;
layout(location = 4) in vec2 atlasOrigin;
layout(location = 5) in vec2 atlasEnd;

layout(location = 0) flat out vec4 quad;
layout(location = 1) flat out vec4 atlasRect;

void main()
{
    quad = vec4(position, size);
    atlasRect = vec4(atlasOrigin, atlasEnd);
    vec2 whole = trunc(size);
    if (atlasOrigin.x < atlasEnd.x && whole.x > 0.0 && whole.y > 0.0)
        placeQuad(trunc(position), trunc(position) + whole);
    else
        placeQuad(vec2(0.0), vec2(0.0));
}
