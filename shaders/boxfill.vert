#version 450
// Procedural box-drawing, block, shade and Powerline shapes.

#include "vertex.glsl"

layout(location = 0) in vec2 rectMin;
layout(location = 1) in vec2 rectMax;
layout(location = 2) in vec4 color;
layout(location = 3) in float cornerRadius;
layout(location = 4) in float ringWidth;
layout(location = 5) in float shadeLevel;
layout(location = 6) in float shape;
layout(location = 7) in vec4 params0;
layout(location = 8) in vec4 params1;
layout(location = 9) in float squircle;

layout(location = 0) flat out vec4 rect;
layout(location = 1) flat out vec4 fillColor;
layout(location = 2) flat out vec4 shapeParams; // radius, ring width, squircle, kind
layout(location = 3) flat out vec4 points0;
layout(location = 4) flat out vec4 points1;
layout(location = 5) flat out float shade;
layout(location = 6) flat out int crisp;

void main()
{
    rect = vec4(rectMin, rectMax);
    fillColor = color;
    shapeParams = vec4(cornerRadius, ringWidth, squircle, shape);
    points0 = params0;
    points1 = params1;
    shade = shadeLevel;
    crisp = grid.crispEdges > 0.5 ? 1 : 0;
    placeBounds(rectMin, rectMax);
}
