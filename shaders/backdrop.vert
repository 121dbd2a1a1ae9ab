#version 450
// The background picture's rectangle, clipped to the frame, as two triangles over the whole pixels it
// touches; the fragment stage decides pixel by pixel.

#include "backdrop.glsl"

void main()
{
    const vec2 corners[6] = vec2[](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(0, 1), vec2(1, 0), vec2(1, 1));
    vec2 frame = backdrop.frameSize;
    vec2 lo = clamp(floor(backdrop.destinationMin), vec2(0.0), frame);
    vec2 hi = clamp(ceil(backdrop.destinationMax), vec2(0.0), frame);
    if (!(lo.x < hi.x && lo.y < hi.y)) {
        gl_Position = vec4(-2.0, -2.0, 0.0, 1.0);
        return;
    }
    vec2 p = mix(lo, hi, corners[gl_VertexIndex % 6]);
    gl_Position = vec4(p / frame * 2.0 - 1.0, 0.0, 1.0);
}
