#version 450
// Terminal image pieces composited over the frame they read back through the input attachment, with the
// processor's arithmetic: whole-scale pieces take the nearest texel (transparent leaves the pixel, opaque
// replaces it, anything between is a rounded blend); filtered pieces mix two levels of the mip chain,
// each sampled bilinearly. Every pixel drawn gets alpha 255.

#include "pixels.glsl"

layout(set = 0, binding = 0) uniform sampler2D picture;
layout(input_attachment_index = 0, set = 1, binding = 0) uniform subpassInput frame;

layout(location = 0) flat in vec4 destination;
layout(location = 1) flat in vec4 source;
layout(location = 2) flat in float detail;

layout(location = 0) out vec4 result;

// Where a source position lands across the piece at this pixel's centre, as a fraction of the image.
vec2 sourceAt(vec2 centre)
{
    precise vec2 across = (centre - destination.xy) / (destination.zw - destination.xy);
    precise vec2 position = (source.zw - source.xy) * across + source.xy;
    return position;
}

// The two texels and the weight of the second along one axis of a level `size` texels long.
struct Tap {
    int first;
    int second;
    float weight;
};

Tap tapAt(float position, int size)
{
    precise float at = position * float(size) - 0.5;
    float low = floor(at);
    Tap tap;
    tap.first = int(clamp(clamp(low, -1.0, float(size)), 0.0, float(size - 1)));
    tap.second = int(clamp(clamp(low + 1.0, -1.0, float(size)), 0.0, float(size - 1)));
    tap.weight = at - low;
    return tap;
}

vec4 texelAt(int x, int y, int level) { return vec4(texelBytes(texelFetch(picture, ivec2(x, y), level))); }

vec4 bilinearAt(vec2 position, int level)
{
    ivec2 size = textureSize(picture, level);
    Tap x = tapAt(position.x, size.x);
    Tap y = tapAt(position.y, size.y);
    vec4 a = texelAt(x.first, y.first, level);
    vec4 b = texelAt(x.second, y.first, level);
    vec4 c = texelAt(x.first, y.second, level);
    vec4 d = texelAt(x.second, y.second, level);
    precise vec4 upper = a + (b - a) * x.weight;
    precise vec4 lower = c + (d - c) * x.weight;
    precise vec4 mixed = upper + (lower - upper) * y.weight;
    return mixed;
}

void main()
{
    uvec3 under = texelBytes(subpassLoad(frame)).rgb;
    vec2 position = sourceAt(gl_FragCoord.xy);
    if (detail < 0.0) {
        ivec2 size = textureSize(picture, 0);
        precise vec2 scaled = vec2(size) * position;
        ivec2 texel = ivec2(clampedIndex(scaled.x, size.x), clampedIndex(scaled.y, size.y));
        uvec4 color = texelBytes(texelFetch(picture, texel, 0));
        if (color.a == 0u)
            discard;
        uvec3 drawn = color.a == 255u ? color.rgb : mixBytes(under, color.rgb, color.a);
        result = fromBytes(uvec4(drawn, 255u));
        return;
    }
    int last = textureQueryLevels(picture) - 1;
    float chosen = min(detail, float(last));
    int level = int(floor(chosen));
    int next = min(level + 1, last);
    float t = chosen - float(level);
    precise vec4 color = bilinearAt(position, level);
    if (t > 0.0) {
        vec4 coarser = bilinearAt(position, next);
        color += (coarser - color) * t;
    }
    float alpha = roundAway(color.a);
    if (!(alpha > 0.0))
        discard;
    uvec3 value = uvec3(clamp(vec3(roundAway(color.r), roundAway(color.g), roundAway(color.b)), 0.0, 255.0));
    uint a = uint(min(alpha, 255.0));
    uvec3 drawn = a < 255u ? mixBytes(under, value, a) : value;
    result = fromBytes(uvec4(drawn, 255u));
}
