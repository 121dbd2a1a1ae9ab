#version 450
// Box fills: shades (a 4-pixel dither), cell masks, and the analytic shapes (triangle, polyline, ellipse,
// ellipse ring, wedge, line band, elliptical arc) by their signed distance; kinds 0 and -2 without a shade
// are plain overlays. The pipeline blends "over, keep alpha" with the coverage as the source alpha.

#include "pixels.glsl"
#include "overlays.glsl"

layout(location = 0) flat in vec4 rect;
layout(location = 1) flat in vec4 fillColor;
layout(location = 2) flat in vec4 shapeParams;
layout(location = 3) flat in vec4 points0;
layout(location = 4) flat in vec4 points1;
layout(location = 5) flat in float shade;
layout(location = 6) flat in int crisp;

layout(location = 0) out vec4 result;

float cross2(vec2 a, vec2 b) { return a.x * b.y - a.y * b.x; }

float segmentDistance(vec2 p, vec2 a, vec2 b)
{
    vec2 pa = p - a;
    vec2 ba = b - a;
    precise float lengthSquared = ba.x * ba.x + ba.y * ba.y;
    precise float along = pa.x * ba.x + pa.y * ba.y;
    float t = lengthSquared > 0.0 ? clamp(along / lengthSquared, 0.0, 1.0) : 0.0;
    precise float ox = pa.x - ba.x * t;
    precise float oy = pa.y - ba.y * t;
    precise float d = sqrt(ox * ox + oy * oy);
    return d;
}

float triangleDistance(vec2 p, vec2 a, vec2 b, vec2 c)
{
    float distance = min(min(segmentDistance(p, a, b), segmentDistance(p, b, c)), segmentDistance(p, c, a));
    precise float s1 = cross2(b - a, p - a);
    precise float s2 = cross2(c - b, p - b);
    precise float s3 = cross2(a - c, p - c);
    bool inside = (s1 >= 0.0 && s2 >= 0.0 && s3 >= 0.0) || (s1 <= 0.0 && s2 <= 0.0 && s3 <= 0.0);
    return inside ? -distance : distance;
}

float lineDistance(vec2 p, vec2 a, vec2 b, vec2 inside)
{
    vec2 direction = b - a;
    precise float span = max(sqrt(direction.x * direction.x + direction.y * direction.y), 0.000001);
    precise float insideCross = cross2(direction, inside - a);
    float side = insideCross > 0.0 ? -1.0 : 1.0;
    precise float d = side * cross2(direction, p - a) / span;
    return d;
}

float radialDistance(float dx, float dy, float rx, float ry)
{
    float u = dx / rx;
    float v = dy / ry;
    precise float s = max(sqrt(u * u + v * v), 0.0001);
    precise float g = max(sqrt(u * u / (rx * rx) + v * v / (ry * ry)), 0.000001);
    precise float d = (s - 1.0) * s / g;
    return d;
}

float ellipticalArcDistance(vec2 p, vec2 c, vec2 r, vec2 w, vec2 s)
{
    float dx = max((p.x - c.x) * s.x, 0.0);
    float dy = max((p.y - c.y) * s.y, 0.0);
    float outer = radialDistance(dx, dy, max(r.x + w.x, 0.001), max(r.y + w.y, 0.001));
    if (!(r.x > w.x && r.y > w.y))
        return outer;
    float inner = -radialDistance(dx, dy, max(r.x - w.x, 0.001), max(r.y - w.y, 0.001));
    if (isnan(outer))
        return inner;
    return max(outer, inner);
}

float shapeDistance(float kind, vec2 p, float w, float h)
{
    vec2 p1 = vec2(points0.x * w, points0.y * h);
    vec2 p2 = vec2(points0.z * w, points0.w * h);
    vec2 p3 = vec2(points1.x * w, points1.y * h);
    float k = points1.z * h;
    if (kind >= 6.5)
        return ellipticalArcDistance(p, p1, p2, p3, points1.zw);
    if (kind < 1.5)
        return triangleDistance(p, p1, p2, p3);
    if (kind < 2.5)
        return min(segmentDistance(p, p1, p2), segmentDistance(p, p2, p3)) - k;
    if (kind < 4.5) {
        float rx = max(0.001, p2.x);
        float ry = max(0.001, p2.y);
        float x = p.x - p1.x;
        float y = p.y - p1.y;
        float ex = x / rx;
        float ey = y / ry;
        float gx = x / (rx * rx);
        float gy = y / (ry * ry);
        precise float k0 = max(sqrt(ex * ex + ey * ey), 0.0001);
        precise float k1 = max(sqrt(gx * gx + gy * gy), 0.000001);
        precise float u = (k0 - 1.0) * k0 / k1;
        if (kind >= 3.5)
            u = abs(u + p3.y) - p3.y;
        return max(-(p.x - p1.x) * points1.x, u);
    }
    float r = lineDistance(p, p1, p2, p3);
    if (kind < 5.5)
        r = max(r, lineDistance(p, p2, p3, p1));
    return abs(r + k) - k;
}

int parameter(float value) { return int(clamp(value + 0.5, -65536.0, 65536.0)); }

void main()
{
    ivec2 pixel = framePixel();
    float kind = shapeParams.w;
    uvec3 color = bytesOf(fillColor.rgb);
    bool crispEdges = crisp != 0;
    if ((kind == 0.0 || kind == -2.0) && !(shade > 0.0)) {
        uint a = plainOverlayAlpha(pixel, rect, fillColor.a, shapeParams.x, shapeParams.y, shapeParams.z, kind,
            points0, crispEdges);
        if (a == 0u)
            discard;
        result = fromBytes(uvec4(color, a));
        return;
    }
    float x0 = rect.x;
    float y0 = rect.y;
    float w = rect.z - x0;
    float h = rect.w - y0;
    float opacity = fillColor.a;
    if (!(w > 0.0 && h > 0.0 && opacity > 0.0))
        discard;
    int stipple = shade > 0.0 ? parameter(shade * 4.0) : 0;
    if (shade > 0.0 && stipple < 1)
        discard;
    float v = float(pixel.y) + 0.5 - y0;
    float along = float(pixel.x) + 0.5 - x0;
    if (!(v >= 0.0 && v < h) || !(along >= 0.0 && along < w))
        discard;
    float coverage = 1.0;
    if (stipple >= 1) {
        uint phase = uint(parameter(points0.x));
        if (int((uint(pixel.x) + 2u * uint(pixel.y) + phase) & 3u) >= stipple)
            discard;
    } else if (kind < -0.5) {
        uint maskBits = uint(parameter(points0.x));
        int maskColumns = max(1, parameter(points0.y));
        int maskRows = parameter(points0.z);
        int column = min(along >= roundAway(w / 2.0) ? 1 : 0, maskColumns - 1);
        int row;
        if (maskRows == 2)
            row = v >= roundAway(h / 2.0) ? 1 : 0;
        else
            row = v < roundAway(h / 3.0) ? 0 : (v < roundAway(2.0 * h / 3.0) ? 1 : 2);
        row = max(0, min(row, maskRows - 1));
        int bit = column + maskColumns * row;
        if (bit < 0 || bit >= 32 || ((maskBits >> uint(bit)) & 1u) == 0u)
            discard;
    } else if (kind >= 0.5) {
        coverage = clamp01(0.5 - shapeDistance(kind, vec2(along, v), w, h));
        if (!(coverage > 0.0))
            discard;
    }
    coverage = crisped(coverage, crispEdges);
    precise float scaled = coverage * opacity * 255.0 + 0.5;
    int a = min(255, int(scaled));
    if (a <= 0)
        discard;
    result = fromBytes(uvec4(color, uint(a)));
}
