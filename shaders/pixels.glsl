// The byte arithmetic of the processor's compositors, on integers held in floats and uints: colours become
// bytes once, blends are rounded weighted means, and results leave as byte / 255 so that the 8-bit target
// stores exactly that byte.

// A float channel as a byte: 0 at or below 0, 255 at or above 1, else (int)(c * 255 + 0.5).
uint toByte(float c)
{
    if (!(c > 0.0))
        return 0u;
    if (c >= 1.0)
        return 255u;
    precise float scaled = c * 255.0 + 0.5;
    return uint(int(scaled));
}

uvec4 bytesOf(vec4 c) { return uvec4(toByte(c.r), toByte(c.g), toByte(c.b), toByte(c.a)); }
uvec3 bytesOf(vec3 c) { return uvec3(toByte(c.r), toByte(c.g), toByte(c.b)); }

// A normalised texel back to the byte it was stored as.
uint texelByte(float t) { return uint(t * 255.0 + 0.5); }
uvec4 texelBytes(vec4 t) { return uvec4(t * 255.0 + 0.5); }

// The rounded weighted mean of a and b, b's weight k of 255.
uint mixByte(uint a, uint b, uint k) { return (a * (255u - k) + b * k + 127u) / 255u; }
uvec3 mixBytes(uvec3 a, uvec3 b, uint k) { return (a * (255u - k) + b * k + 127u) / 255u; }

vec4 fromBytes(uvec4 b) { return vec4(b) / 255.0; }

// lroundf: halves away from zero.
float roundAway(float v)
{
    float t = trunc(v);
    if (abs(v - t) >= 0.5)
        t += sign(v);
    return t;
}

// An index into `limit` texels along one axis from a position that may lie anywhere.
int clampedIndex(float position, int limit)
{
    if (!(position >= 0.0))
        return 0;
    return position < float(limit - 1) ? int(position) : limit - 1;
}

float clamp01(float v)
{
    if (!(v > 0.0))
        return 0.0;
    return v < 1.0 ? v : 1.0;
}

// Coverage rounded to the 1/51 steps of crisp frames.
float crisped(float coverage, bool crisp)
{
    if (!crisp)
        return coverage;
    precise float steps = coverage * 51.0 + 0.5;
    return floor(steps) / 51.0;
}

// The frame pixel a fragment is (a macro, so that vertex stages may include this file).
#define framePixel() ivec2(floor(gl_FragCoord.xy))
