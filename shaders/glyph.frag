#version 450
// Coverage glyphs. Constant 0 is the ground: 0 the instance's ground colour (the pipeline writes the
// result), 1 the pixels already drawn (the pipeline blends "over").

#include "pixels.glsl"

layout(constant_id = 0) const int groundSource = 0;
// Constant 1, when not negative, is the mode of every quad drawn: a pipeline fed only quads of that mode
// carries none of the other modes' arithmetic, which the rasteriser would otherwise run for every pixel.
layout(constant_id = 1) const int fixedMode = -1;

layout(set = 0, binding = 0) uniform sampler2D coverage;

layout(location = 0) flat in int mode;
layout(location = 1) flat in vec4 quad;
layout(location = 2) flat in vec4 ink;
layout(location = 3) flat in vec4 ground;
layout(location = 4) flat in vec4 atlasRect;

layout(location = 0) out vec4 result;

ivec2 atlasSize;
ivec4 glyphTexels; // first column, first row, last column, last row

// A texel of the glyph's own rectangle; outside the atlas it reads as 0.
uint sampleGlyph(int column, int row)
{
    column = clamp(column, glyphTexels.x, glyphTexels.z);
    row = clamp(row, glyphTexels.y, glyphTexels.w);
    if (column < 0 || row < 0 || column >= atlasSize.x || row >= atlasSize.y)
        return 0u;
    return texelByte(texelFetch(coverage, ivec2(column, row), 0).r);
}

uint fetchByte(int column, int row) { return texelByte(texelFetch(coverage, ivec2(column, row), 0).r); }

int fixed64(float q)
{
    precise float scaled = q * 64.0 + 0.5;
    return int(floor(scaled));
}

// a × b / c truncated, for 0 <= a < c, without the product leaving 32 bits for glyph-sized quads.
int scaledIndex(int a, int b, int c)
{
    int magnitude = abs(b);
    int whole = magnitude / c;
    int rest = magnitude - whole * c;
    int value = a * whole + (a * rest) / c;
    return b < 0 ? -value : value;
}

uint coverageAt(ivec2 pixel)
{
    float x = quad.x;
    float y = quad.y;
    float w = quad.z;
    float h = quad.w;
    float u0 = atlasRect.x;
    float v0 = atlasRect.y;
    float u1 = atlasRect.z;
    float v1 = atlasRect.w;
    atlasSize = textureSize(coverage, 0);
    int quadMode = fixedMode >= 0 ? fixedMode : mode;
    if (quadMode == 0) {
        int column = clamp(int(u0 + 0.5) + (pixel.x - int(x)), 0, atlasSize.x - 1);
        int row = clamp(int(v0 + 0.5) + (pixel.y - int(y)), 0, atlasSize.y - 1);
        return fetchByte(column, row);
    }
    if (quadMode == 3) {
        int i = pixel.y - int(y);
        int j = pixel.x - int(x);
        float rowStep = h > 0.0 ? (v1 - v0) / h : 1.0;
        float columnStep = w > 0.0 ? (u1 - u0) / w : 1.0;
        int row;
        if (rowStep == 1.0) {
            row = clamp(int(v0 + 0.5) + i, 0, atlasSize.y - 1);
        } else {
            precise float down = (float(i) + 0.5) * rowStep + v0;
            row = clampedIndex(floor(down), atlasSize.y);
        }
        precise float across = float(int(u0 + 0.5)) + trunc((float(j) + 0.5) * columnStep);
        return fetchByte(clampedIndex(across, atlasSize.x), row);
    }
    glyphTexels = ivec4(int(floor(u0)), int(floor(v0)), int(ceil(u1)) - 1, int(ceil(v1)) - 1);
    if (quadMode == 2) {
        float cx = float(pixel.x) + 0.5;
        float cy = float(pixel.y) + 0.5;
        if (cx < x || cx >= x + w || cy < y || cy >= y + h)
            return 0u;
        precise float down = (cy - y) / h * (v1 - v0) + v0;
        precise float across = (cx - x) / w * (u1 - u0) + u0;
        return sampleGlyph(int(floor(across)), int(floor(down)));
    }
    int x64 = fixed64(x);
    int y64 = fixed64(y);
    int width64 = fixed64(w);
    int height64 = fixed64(h);
    if (width64 < 1 || height64 < 1)
        return 0u;
    int cx = pixel.x * 64 + 32;
    int cy = pixel.y * 64 + 32;
    if (cx < x64 || cx >= x64 + width64 || cy < y64 || cy >= y64 + height64)
        return 0u;
    int sx = scaledIndex(cx - x64, fixed64(u1 - u0), width64) + fixed64(u0) - 32;
    int sy = scaledIndex(cy - y64, fixed64(v1 - v0), height64) + fixed64(v0) - 32;
    int column = sx >> 6;
    int row = sy >> 6;
    uint fx = uint(sx & 63);
    uint fy = uint(sy & 63);
    uint top = sampleGlyph(column, row) * (64u - fx) + sampleGlyph(column + 1, row) * fx;
    uint bottom = sampleGlyph(column, row + 1) * (64u - fx) + sampleGlyph(column + 1, row + 1) * fx;
    return min(255u, (top * (64u - fy) + bottom * fy + 2048u) >> 12);
}

void main()
{
    uint k = coverageAt(framePixel());
    if (k == 0u)
        discard;
    uvec3 inkBytes = bytesOf(ink.rgb);
    if (groundSource == 1) {
        result = fromBytes(uvec4(inkBytes, k));
        return;
    }
    uvec4 groundBytes = bytesOf(ground);
    result = fromBytes(uvec4(mixBytes(groundBytes.rgb, inkBytes, k), mixByte(groundBytes.a, 255u, k)));
}
