// The plain overlay shapes shared by the overlay and box-fill programs: rectangles and outlines, rounded and
// superelliptic rectangles and rings, and the inner shapes of kind -2 (a disc or an exact box).

float roundedBoxDistance(float dx, float dy, float w, float h, float radius, bool superellipse)
{
    precise float qx = max(0.0, radius - w / 2.0 + abs(dx - w / 2.0));
    precise float qy = max(0.0, radius - h / 2.0 + abs(dy - h / 2.0));
    precise float distance = superellipse ? sqrt(sqrt(qx * qx * qx * qx + qy * qy * qy * qy)) : sqrt(qx * qx + qy * qy);
    return distance - radius;
}

// The weight (0 to 255) with which a plain overlay lays its colour over the pixel; 0 leaves it alone.
uint plainOverlayAlpha(ivec2 pixel, vec4 rect, float opacity, float radius, float stroke, float superellipse,
    float kind, vec4 inner, bool crisp)
{
    float x0 = rect.x;
    float y0 = rect.y;
    float w = rect.z - x0;
    float h = rect.w - y0;
    precise float scaledOpacity = opacity * 255.0 + 0.5;
    int a0 = clamp(int(scaledOpacity), 0, 255);
    if (!(w > 0.0 && h > 0.0) || a0 <= 0)
        return 0u;
    float dy = float(pixel.y) + 0.5 - y0;
    float dx = float(pixel.x) + 0.5 - x0;
    if (!(dy >= 0.0 && dy < h) || !(dx >= 0.0 && dx < w))
        return 0u;
    if (stroke > 0.0 && !(radius > 0.0) && !(dx < stroke || dx >= w - stroke || dy < stroke || dy >= h - stroke))
        return 0u;
    bool innerShape = kind == -2.0;
    if (!innerShape && !(radius > 0.0))
        return uint(a0);
    float coverage;
    if (innerShape && radius > 0.0) {
        float discX = (inner.x + inner.z) / 2.0;
        float discY = (inner.y + inner.w) / 2.0;
        float cx = float(pixel.x) + 0.5 - discX;
        float cy = float(pixel.y) + 0.5 - discY;
        precise float d = sqrt(cx * cx + cy * cy) - radius;
        if (stroke > 0.0)
            d = abs(d + stroke / 2.0) - stroke / 2.0;
        coverage = clamp01(0.5 - d);
    } else if (innerShape) {
        float across = clamp01(min(float(pixel.x + 1), inner.z) - max(float(pixel.x), inner.x));
        float down = clamp01(min(float(pixel.y + 1), inner.w) - max(float(pixel.y), inner.y));
        coverage = across * down;
    } else {
        float d = roundedBoxDistance(dx, dy, w, h, radius, superellipse > 0.5);
        if (stroke > 0.0) {
            float ring = abs(d + stroke / 2.0) - stroke / 2.0;
            coverage = crisp ? (ring < 0.0 ? 1.0 : 0.0) : clamp01(0.5 - ring);
        } else {
            coverage = clamp01(0.5 - d);
        }
    }
    coverage = crisped(coverage, crisp);
    precise float scaled = coverage * opacity * 255.0 + 0.5;
    int a = min(255, int(scaled));
    return a > 0 ? uint(a) : 0u;
}
