#version 450
// Cell backgrounds. Constant 0 is the paint: 0 the whole cell with its cut glyph, 1 the fill colour only,
// 2 only the cut glyph's ink, over what is there (the pipeline blends "over").

#include "pixels.glsl"

layout(constant_id = 0) const int paint = 0;
// Constant 1 set: every run drawn is a plain fill, so the cut glyph's arithmetic is left out.
layout(constant_id = 1) const bool plainRuns = false;

layout(set = 0, binding = 0) uniform sampler2D coverage;

layout(location = 0) flat in vec4 runBox;
layout(location = 1) flat in vec4 ink;
layout(location = 2) flat in vec4 base;
layout(location = 3) flat in vec4 atlasRect;

layout(location = 0) out vec4 result;

void main()
{
    uvec4 baseBytes = bytesOf(base);
    float u0 = atlasRect.x;
    float v0 = atlasRect.y;
    float u1 = atlasRect.z;
    float v1 = atlasRect.w;
    bool cut = !plainRuns && u1 > u0;
    if (paint == 2 && !cut)
        discard;
    if (paint == 1 || !cut) {
        result = fromBytes(baseBytes);
        return;
    }
    ivec2 size = textureSize(coverage, 0);
    ivec2 pixel = framePixel();
    float i = float(pixel.x) - runBox.x;
    float j = float(pixel.y) - runBox.y;
    precise float across = (i + 0.5) / runBox.z * (u1 - u0) + u0;
    precise float down = (j + 0.5) / runBox.w * (v1 - v0) + v0;
    ivec2 texel = ivec2(clampedIndex(across, size.x), clampedIndex(down, size.y));
    uint k = texelByte(texelFetch(coverage, texel, 0).r);
    uvec3 inkBytes = bytesOf(ink.rgb);
    if (paint == 0) {
        result = fromBytes(uvec4(mixBytes(baseBytes.rgb, inkBytes, k), mixByte(baseBytes.a, 255u, k)));
        return;
    }
    if (k == 0u)
        discard;
    result = fromBytes(uvec4(inkBytes, k));
}
