#version 450
// Terminal image pieces: each instance covers the whole pixels its destination rectangle touches. The
// level of detail of a filtered piece is the same for all its pixels and is found here once.

#include "vertex.glsl"

layout(location = 0) in vec2 destinationMin;
layout(location = 1) in vec2 destinationMax;
layout(location = 2) in vec2 sourceMin;
layout(location = 3) in vec2 sourceMax;
layout(location = 4) in vec2 imageSize;
layout(location = 5) in float visible;
layout(location = 6) in float smoothed;

layout(location = 0) flat out vec4 destination;
layout(location = 1) flat out vec4 source;
layout(location = 2) flat out float detail; // below 0 for pieces sampled texel by texel

void main()
{
    destination = vec4(destinationMin, destinationMax);
    source = vec4(sourceMin, sourceMax);
    vec2 drawn = destinationMax - destinationMin;
    detail = -1.0;
    if (smoothed > 0.5) {
        precise vec2 sampled = imageSize * (sourceMax - sourceMin);
        precise float ratio = max(sampled.x / drawn.x, sampled.y / drawn.y);
        detail = ratio > 1.0 ? log2(ratio) : 0.0;
    }
    if (!(visible > 0.5)) {
        placeQuad(vec2(0.0), vec2(0.0));
        return;
    }
    placeBounds(destinationMin, destinationMax);
}
