#version 450
// Decorations in four styles (0 solid, 1 dotted, 2 dashed, 3 curly; others solid), cut where the ink of up
// to three glyphs crosses them (skip ink). The pipeline blends "over, raise alpha" with the coverage as the
// source alpha: the colour over what is there, the alpha summed.

#include "pixels.glsl"

layout(set = 0, binding = 0) uniform sampler2D monoAtlas;
layout(set = 0, binding = 2) uniform sampler2D proportionalStrips;
layout(set = 0, binding = 3) uniform sampler2D ligatureStrips;
layout(set = 0, binding = 4) uniform sampler2D proportionalGlyphs;

// Constant 0 set: every source of ink is the mono atlas, so the probes read it alone.
layout(constant_id = 0) const bool monoSources = false;

layout(location = 0) flat in vec4 band;
layout(location = 1) flat in vec4 bandColor;
layout(location = 2) flat in vec4 bandPattern;
layout(location = 3) flat in vec4 sourceRect0;
layout(location = 4) flat in vec4 bandProbe;
layout(location = 5) flat in vec4 sourceClip0;
layout(location = 6) flat in vec4 sourceRect1;
layout(location = 7) flat in vec4 sourceClip1;
layout(location = 8) flat in vec4 sourceRect2;
layout(location = 9) flat in vec4 sourceClip2;
layout(location = 10) flat in int crisp;

layout(location = 0) out vec4 result;

// The ink byte of source kind `kind` at a texel position, clamped into its image, as a fraction.
float inkAt(uint kind, float x, float y)
{
    if (monoSources)
        kind = 0u;
    ivec2 size;
    if (kind == 1u)
        size = textureSize(proportionalStrips, 0);
    else if (kind == 2u)
        size = textureSize(ligatureStrips, 0);
    else if (kind == 3u)
        size = textureSize(proportionalGlyphs, 0);
    else
        size = textureSize(monoAtlas, 0);
    ivec2 texel = ivec2(clamp(int(x), 0, size.x - 1), clamp(int(y), 0, size.y - 1));
    float t;
    if (kind == 1u)
        t = texelFetch(proportionalStrips, texel, 0).r;
    else if (kind == 2u)
        t = texelFetch(ligatureStrips, texel, 0).r;
    else if (kind == 3u)
        t = texelFetch(proportionalGlyphs, texel, 0).r;
    else
        t = texelFetch(monoAtlas, texel, 0).r;
    return float(texelByte(t)) / 255.0;
}

// The most ink the disc of probes around a centre finds inside the source's bounds.
float probeInk(uint kind, vec2 centre, vec4 bounds, int taps, vec2 step)
{
    float ink = 0.0;
    for (int k = -taps; k <= taps; ++k) {
        for (int m = -taps; m <= taps; ++m) {
            if (k * k + m * m > taps * taps)
                continue;
            precise float x = centre.x + float(m) * step.x + 1.0 / 128.0;
            precise float y = centre.y + float(k) * step.y + 1.0 / 128.0;
            if (!(x >= bounds.x && x < bounds.z && y >= bounds.y && y < bounds.w))
                continue;
            ink = max(ink, inkAt(kind, x, y));
            if (ink >= 1.0)
                return ink;
        }
    }
    return ink;
}

void main()
{
    ivec2 pixel = framePixel();
    float x0 = band.x;
    float y0 = band.y;
    float bandWidth = band.z - x0;
    float thickness = band.w - y0;
    float opacity = bandColor.a;
    float e = float(pixel.y) + 0.5 - y0;
    float f = float(pixel.x) + 0.5 - x0;
    if (!(e >= 0.0 && e < thickness) || !(f >= 0.0 && f < bandWidth))
        discard;
    float half_ = thickness / 2.0;
    float style = bandPattern.x;
    float period = bandPattern.y;
    float stroke = bandPattern.z;
    float g;
    if (style == 1.0) {
        float radius = max(half_, 1.0);
        float p = max(period / 2.0, 3.0 * radius);
        precise float dx = f - (floor(f / p) + 0.5) * p;
        float dy = e - half_;
        precise float reach = radius + 0.5 - sqrt(dx * dx + dy * dy);
        g = clamp01(reach) * opacity;
    } else if (style == 2.0) {
        float rowCoverage = min(e + 0.5, thickness) - max(e - 0.5, 0.0);
        float q = f / max(period, 6.0 * stroke);
        g = q - floor(q) >= 0.65 ? 0.0 : opacity * rowCoverage;
    } else if (style == 3.0) {
        float w = 0.8 * stroke;
        float amplitude = max(0.5, half_ - w);
        precise float centre = sin(f / max(period, 2.0) * 6.2831855) * amplitude + half_;
        g = clamp01(w + 0.5 - abs(e - centre)) * opacity;
    } else {
        g = opacity;
    }
    if (g > 0.0 && bandPattern.w > 0.5) {
        int taps = max(1, int(clamp(bandProbe.z + 0.5, 0.0, 64.0)));
        vec2 step = bandProbe.xy / float(taps);
        uint kinds = uint(clamp(bandProbe.w + 0.5, 0.0, 511.0));
        bool present0 = sourceClip0.x < sourceClip0.z;
        bool present1 = sourceClip1.x < sourceClip1.z;
        bool present2 = sourceClip2.x < sourceClip2.z;
        if (present0 || present1 || present2) {
            float fx = f / bandWidth;
            float fy = e / thickness;
            precise vec2 centre0 = vec2(sourceRect0.x + (sourceRect0.z - sourceRect0.x) * fx,
                sourceRect0.y + (sourceRect0.w - sourceRect0.y) * fy);
            precise vec2 centre1 = vec2(sourceRect1.x + (sourceRect1.y - sourceRect1.x) * (fx + 1.0),
                sourceRect1.z + (sourceRect1.w - sourceRect1.z) * fy);
            precise vec2 centre2 = vec2(sourceRect2.x + (sourceRect2.y - sourceRect2.x) * (fx - 1.0),
                sourceRect2.z + (sourceRect2.w - sourceRect2.z) * fy);
            float ink = 0.0;
            if (present0)
                ink = max(ink, probeInk(kinds & 7u, centre0, sourceClip0, taps, step));
            if (present1 && ink < 1.0)
                ink = max(ink, probeInk((kinds >> 3) & 7u, centre1, sourceClip1, taps, step));
            if (present2 && ink < 1.0)
                ink = max(ink, probeInk((kinds >> 6) & 7u, centre2, sourceClip2, taps, step));
            g *= clamp01(1.0 - ink);
        }
    }
    g = crisped(g, crisp != 0);
    if (!(g > 0.0))
        discard;
    result = vec4(bandColor.rgb, g);
}
