#version 450
// Overlays (selection and search highlights, cursor shapes, chrome), drawn in the image render pass over
// the frame they read back through the input attachment. The float at byte 44 is not read here.

#include "vertex.glsl"

layout(location = 0) in vec2 rectMin;
layout(location = 1) in vec2 rectMax;
layout(location = 2) in vec4 color;
layout(location = 3) in float cornerRadius;
layout(location = 4) in float ringWidth;
layout(location = 5) in float squircle;
layout(location = 6) in float shape;
layout(location = 7) in vec4 params0;
layout(location = 8) in vec4 params1;

layout(location = 0) flat out vec4 rect;
layout(location = 1) flat out vec4 overlayColor;
layout(location = 2) flat out vec4 shapeParams; // radius, ring width, squircle, kind
layout(location = 3) flat out vec4 inner;
layout(location = 4) flat out vec4 extra;
layout(location = 5) flat out int crisp;

void main()
{
    rect = vec4(rectMin, rectMax);
    overlayColor = color;
    shapeParams = vec4(cornerRadius, ringWidth, squircle, shape);
    inner = params0;
    extra = params1;
    crisp = grid.crispEdges > 0.5 ? 1 : 0;
    placeBounds(rectMin, rectMax);
}
