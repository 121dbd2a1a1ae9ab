#version 450
// Overlays composited over the frame's own pixels: kind -4 the toolkit caret, other kinds below -2.5 the
// focused pill ring (whose opacity float carries its fill colour as 0xRRGGBB, and whose shade comes in the
// ring width's place below the pill), everything else the plain shapes. Every pixel written gets alpha 255.

#include "pixels.glsl"
#include "overlays.glsl"

layout(input_attachment_index = 0, set = 0, binding = 0) uniform subpassInput frame;

layout(location = 0) flat in vec4 rect;
layout(location = 1) flat in vec4 overlayColor;
layout(location = 2) flat in vec4 shapeParams;
layout(location = 3) flat in vec4 inner;
layout(location = 4) flat in vec4 extra;
layout(location = 5) flat in int crisp;

layout(location = 0) out vec4 result;

int caretEdge(float value, float limit) { return int(clamp(ceil(value - 0.5), 0.0, limit)); }

// Each product divided by 255 and rounded on its own, as the toolkit draws its caret.
uint share(uint t) { return (t + 128u + ((t + 128u) >> 8)) >> 8; }

uvec3 beneath() { return texelBytes(subpassLoad(frame)).rgb; }

// An opaque caret covers what is beneath it without reading it, so that it may be drawn in the pass that
// drew the grid without a barrier between them (see `VulkanRenderer::overlaysReadBeneath`).
void caret(ivec2 pixel)
{
    float opacity = overlayColor.a;
    if (!(opacity > 0.0))
        discard;
    int a = int(min(255.0, roundAway(min(opacity, 2.0) * 255.0)));
    if (a < 1)
        discard;
    float big = 1.0e9;
    if (pixel.x < caretEdge(rect.x, big) || pixel.x >= caretEdge(rect.z, big) || pixel.y < caretEdge(rect.y, big)
        || pixel.y >= caretEdge(rect.w, big))
        discard;
    uvec3 color = bytesOf(overlayColor.rgb);
    if (a == 255) {
        result = fromBytes(uvec4(color, 255u));
        return;
    }
    uvec3 under = beneath();
    uvec3 mixed = min(uvec3(255u), uvec3(share(under.r * uint(255 - a)) + share(color.r * uint(a)),
        share(under.g * uint(255 - a)) + share(color.g * uint(a)), share(under.b * uint(255 - a)) + share(color.b * uint(a))));
    result = fromBytes(uvec4(mixed, 255u));
}

void pillRing(ivec2 pixel, uvec3 under)
{
    float stroke = shapeParams.y;
    float shade = 0.0; // the shade float is not among this program's inputs
    float radius = shapeParams.x;
    float haloWidth = extra.x;
    float haloStrength = extra.y;
    float cutLeft = extra.z;
    float cutRight = extra.w;
    uint packed = uint(clamp(overlayColor.a, 0.0, 16777215.0));
    uvec3 fillColor = uvec3((packed >> 16) & 255u, (packed >> 8) & 255u, packed & 255u);
    uvec3 ring = bytesOf(overlayColor.rgb);
    float cx = float(pixel.x) + 0.5;
    float cy = float(pixel.y) + 0.5;
    bool above = stroke > 0.0 && inner.y - stroke <= cy && cy < inner.y;
    bool below = shade > 0.0 && inner.w <= cy && cy < inner.w + shade;
    bool pillRow = cy >= inner.y && cy < inner.w;
    bool inCut = cutLeft <= cx && cx < cutRight;
    if (inCut && !above && !below && pillRow)
        discard;
    float d = roundedBoxDistance(cx - inner.x, cy - inner.y, inner.z - inner.x, inner.w - inner.y, radius, false);
    float c = clamp01(0.5 - d);
    float halo = haloWidth > 0.0 ? 1.0 - clamp01(d / haloWidth) : 0.0;
    float s = haloStrength * halo * halo;
    c = crisped(c, crisp != 0);
    s = crisped(s, crisp != 0);
    precise float scaledC = c * 255.0 + 0.5;
    precise float scaledS = s * 255.0 + 0.5;
    int a = clamp(int(scaledC), 0, 255);
    int b = clamp(int(scaledS), 0, 255);
    bool fill = inCut && (above || below);
    if (!fill && a <= 0 && b <= 0)
        discard;
    uvec3 base = fill ? fillColor : under;
    if (b > 0)
        base = (base * uint(255 - b) + 127u) / 255u;
    if (a > 0)
        base = mixBytes(base, ring, uint(a));
    result = fromBytes(uvec4(base, 255u));
}

void main()
{
    ivec2 pixel = framePixel();
    float kind = shapeParams.w;
    if (kind == -4.0) {
        caret(pixel);
        return;
    }
    uvec3 under = beneath();
    if (kind < -2.5) {
        pillRing(pixel, under);
        return;
    }
    uint a = plainOverlayAlpha(pixel, rect, overlayColor.a, shapeParams.x, shapeParams.y, shapeParams.z, kind,
        inner, crisp != 0);
    if (a == 0u)
        discard;
    result = fromBytes(uvec4(mixBytes(under, bytesOf(overlayColor.rgb), a), 255u));
}
