#version 450
// Colour glyphs: the nearest texel of the colour atlas, laid over the frame through its alpha (the pipeline
// blends "over, keep alpha").

#include "pixels.glsl"

layout(set = 0, binding = 1) uniform sampler2D colorAtlas;

layout(location = 0) flat in vec4 quad;
layout(location = 1) flat in vec4 atlasRect;

layout(location = 0) out vec4 result;

void main()
{
    ivec2 size = textureSize(colorAtlas, 0);
    ivec2 pixel = framePixel();
    float u0 = atlasRect.x;
    float v0 = atlasRect.y;
    float u1 = atlasRect.z;
    float v1 = atlasRect.w;
    precise float across = (float(pixel.x) + 0.5 - quad.x) * (u1 - u0) / quad.z + u0;
    precise float down = (float(pixel.y) + 0.5 - quad.y) * (v1 - v0) / quad.w + v0;
    uvec4 texel = texelBytes(texelFetch(colorAtlas, ivec2(clampedIndex(across, size.x), clampedIndex(down, size.y)), 0));
    if (texel.a == 0u)
        discard;
    result = fromBytes(texel);
}
