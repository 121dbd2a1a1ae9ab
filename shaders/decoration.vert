#version 450
// Decoration bands: underlines, strike-throughs, overlines and link underlines.

#include "vertex.glsl"

layout(location = 0) in vec2 bandMin;
layout(location = 1) in vec2 bandMax;
layout(location = 2) in vec4 color;
layout(location = 3) in vec4 pattern;     // style, period, stroke, skip ink
layout(location = 4) in vec4 inkRect;     // own source: u0, v0, u1, v1
layout(location = 5) in vec4 probe;       // reach x, reach y, samples, source kinds
layout(location = 6) in vec4 inkClip;     // own source bounds
layout(location = 7) in vec4 leftRect;    // x0, x1, y0, y1
layout(location = 8) in vec4 leftClip;
layout(location = 9) in vec4 rightRect;
layout(location = 10) in vec4 rightClip;

layout(location = 0) flat out vec4 band;
layout(location = 1) flat out vec4 bandColor;
layout(location = 2) flat out vec4 bandPattern;
layout(location = 3) flat out vec4 sourceRect0;
layout(location = 4) flat out vec4 bandProbe;
layout(location = 5) flat out vec4 sourceClip0;
layout(location = 6) flat out vec4 sourceRect1;
layout(location = 7) flat out vec4 sourceClip1;
layout(location = 8) flat out vec4 sourceRect2;
layout(location = 9) flat out vec4 sourceClip2;
layout(location = 10) flat out int crisp;

void main()
{
    band = vec4(bandMin, bandMax);
    bandColor = color;
    bandPattern = pattern;
    sourceRect0 = inkRect;
    bandProbe = probe;
    sourceClip0 = inkClip;
    sourceRect1 = leftRect;
    sourceClip1 = leftClip;
    sourceRect2 = rightRect;
    sourceClip2 = rightClip;
    crisp = grid.crispEdges > 0.5 ? 1 : 0;
    if (bandMax.x > bandMin.x && bandMax.y > bandMin.y && color.a > 0.0)
        placeBounds(bandMin, bandMax);
    else
        placeQuad(vec2(0.0), vec2(0.0));
}
