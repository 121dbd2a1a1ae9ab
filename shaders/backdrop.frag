#version 450
// The background picture beneath the finished frame, with the processor's arithmetic: the picture is
// sampled bilinearly in premultiplied linear light, and the frame's pixel goes over it through its alpha;
// channels are encoded back with the same threshold table. A pixel the picture does not reach, an opaque
// one, or one under a fully transparent part of the picture is left as it is.

#include "backdrop.glsl"
#include "pixels.glsl"

layout(set = 0, binding = 0) uniform sampler2D picture;
layout(input_attachment_index = 0, set = 1, binding = 0) uniform subpassInput frame;
// Entries 0 to 255 decode a code to linear light, 256 to 510 are the thresholds between codes, 511 to
// 766 are code / 255.
layout(std430, set = 2, binding = 0) readonly buffer SrgbTables { float transfer[767]; } tables;

layout(location = 0) out vec4 result;

int wrapped(int i, int size)
{
    if (i >= 0)
        return i % size;
    return size - 1 - ((-i - 1) % size);
}

vec4 texelAt(int x, int y)
{
    ivec2 size = ivec2(backdrop.imageSize);
    if (backdrop.repeats > 0.5) {
        x = wrapped(x, size.x);
        y = wrapped(y, size.y);
    } else if (x < 0 || y < 0 || x >= size.x || y >= size.y) {
        return vec4(0.0);
    }
    uvec4 b = texelBytes(texelFetch(picture, ivec2(x, y), 0));
    float alpha = tables.transfer[511u + b.a];
    precise vec4 linear = vec4(tables.transfer[b.r] * alpha, tables.transfer[b.g] * alpha,
        tables.transfer[b.b] * alpha, alpha);
    return linear;
}

vec4 mixed(vec4 a, vec4 b, float f)
{
    precise vec4 m = a + (b - a) * f;
    return m;
}

// The code whose threshold interval holds a linear value: the count of thresholds not above it.
uint encoded(float value)
{
    int low = 0;
    int high = 255;
    while (low < high) {
        int middle = (low + high) / 2;
        if (tables.transfer[256 + middle] <= value)
            low = middle + 1;
        else
            high = middle;
    }
    return uint(low);
}

void main()
{
    vec2 centre = gl_FragCoord.xy;
    vec4 d = vec4(backdrop.destinationMin, backdrop.destinationMax);
    if (centre.x < d.x || centre.x >= d.z || centre.y < d.y || centre.y >= d.w)
        discard;
    uvec4 under = texelBytes(subpassLoad(frame));
    float A = tables.transfer[511u + under.a];
    precise float remaining = 1.0 - A;
    if (remaining <= 0.0)
        discard;
    precise vec2 offset = centre - d.xy;
    precise vec2 uv = offset * backdrop.step + backdrop.origin;
    precise vec2 t = backdrop.imageSize * uv - 0.5;
    vec2 t0 = floor(t);
    precise vec2 f = t - t0;
    ivec2 i = ivec2(t0);
    vec4 upper = mixed(texelAt(i.x, i.y), texelAt(i.x + 1, i.y), f.x);
    vec4 lower = mixed(texelAt(i.x, i.y + 1), texelAt(i.x + 1, i.y + 1), f.x);
    vec4 texel = mixed(upper, lower, f.y);
    float opacity = min(1.0, backdrop.opacity);
    precise float shown = texel.a * opacity;
    if (!(shown > 0.0))
        discard;
    precise float weight = opacity * remaining;
    precise float covered = texel.a * weight;
    float alpha = min(1.0, A + covered);
    uvec3 channels;
    for (int c = 0; c < 3; ++c) {
        precise float value = (tables.transfer[under[c]] * A + texel[c] * weight) / alpha;
        channels[c] = encoded(value);
    }
    precise float alphaCode = alpha * 255.0 + 0.5;
    result = fromBytes(uvec4(channels, uint(floor(alphaCode))));
}
