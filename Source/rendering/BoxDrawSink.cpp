/*
 * Turns the drawing calls for one procedural glyph into overlay records or into bytes of a
 * coverage bitmap. emitBoxFill sets up an overlay sink and takes the first route that applies: the
 * given shape, a mosaic mask, or buildBoxGlyph calling back into the sink. rasterizeBoxGlyph
 * checks its input, clears the bitmap and lets buildBoxGlyph draw into a coverage sink. The
 * overlay methods share one running count that grows even when a record cannot be stored, so the
 * result is the number wanted. In the bitmap the order of calls matters, because a later fill
 * replaces what an earlier one left.
 */
#include "rendering/BoxDrawSink.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Halcyrune::Rendering {
namespace {

// A float pixel coordinate as an int inside [lo, hi]; NaN and anything below lo give lo.
int toPixel(float v, int lo, int hi)
{
    // The negated comparison is also true for NaN. Both range tests must come before the cast,
    // since converting a float that int cannot hold is undefined. The cast drops the fraction, so
    // callers apply floor, ceil or round first.
    if (!(v > float(lo)))
        return lo;
    if (!(v < float(hi)))
        return hi;
    return int(v);
}

constexpr int pixelLimit = 1 << 29; // far beyond any cell, and twice it still fits an int

// Coverage as a byte: 0 at or below 0, 255 at or above 1, rounded between.
std::uint8_t coverageByte(float alpha)
{
    // NaN ends here as 0. Between the limits, 0.5 gives 127.5 + 0.5 = 128.
    if (!(alpha > 0))
        return 0;
    if (alpha >= 1)
        return 255;
    return std::uint8_t(int(alpha * 255 + 0.5f));
}

// How many pixels in four a stipple of this density lights.
int litPerFour(float density)
{
    if (!(density > 0))
        return 0;
    if (density >= 1)
        return 4;
    // Densities 0.25, 0.5 and 0.75 give 1, 2 and 3. Others go to the nearest quarter, so 0.1
    // lights nothing and 0.9 lights all four.
    return int(density * 4 + 0.5f);
}

// Approximate signed distance in pixels to an ellipse about the origin, negative inside. s is 1 on
// the ellipse and g / s is the length of its gradient there, so (s - 1) / (g / s) turns the scaled
// radius back into pixels. For a circle the result is exact: with radii 4 and dx 8, s = 2 and g =
// 0.5, giving 1 * 2 / 0.5 = 4.
float radialDistance(float dx, float dy, float rx, float ry)
{
    const float u = dx / rx;
    const float v = dy / ry;
    // The lower bounds on s and g matter at the centre, where both roots are 0 and the quotient
    // would be 0 / 0.
    const float s = std::max(std::sqrt(u * u + v * v), 0.0001f);
    const float g = std::max(std::sqrt(u * u / (rx * rx) + v * v / (ry * ry)), 0.000001f);
    return (s - 1) * s / g;
}

} // namespace

// The stroke is the inside of an ellipse grown by w minus the inside of one shrunk by w; the
// larger of the two signed distances is that intersection. With radii 4 and half widths 1, a point
// 4 from the centre along an axis gets max(4 - 5, 3 - 4) = -1, the middle of the stroke, and a
// point at 5.5 gets 0.5, just outside.
float ellipticalArcDistance(Point<float> p, Point<float> c, Size<float> r, Size<float> w, Point<float> s)
{
    // Only the quadrant that s selects counts; across its edges the distance is that of the axis, so the
    // stroke continues straight to the cell edge.
    const float dx = std::max((p.x - c.x) * s.x, 0.0f);
    const float dy = std::max((p.y - c.y) * s.y, 0.0f);
    const float outer
        = radialDistance(dx, dy, std::max(r.width + w.width, 0.001f), std::max(r.height + w.height, 0.001f));
    if (!(r.width > w.width && r.height > w.height))
        return outer; // a stroke wider than its radius leaves no hole
    const float inner
        = -radialDistance(dx, dy, std::max(r.width - w.width, 0.001f), std::max(r.height - w.height, 0.001f));
    // std::max would hand back a NaN first argument, so the inner distance has to be chosen
    // explicitly. If both are NaN the result is NaN, which the rasterizer's coverage test rejects.
    if (std::isnan(outer))
        return inner;
    return std::max(outer, inner);
}

void BoxDrawSink::ellipticalArc(Rect<float> cell, Point<float> centre, Size<float> radii, Size<float> halfStroke)
{
    rasterizeEllipticalArc(cell, centre, radii, halfStroke);
}

void BoxDrawSink::rasterizeEllipticalArc(
    Rect<float> cell, Point<float> centre, Size<float> radii, Size<float> halfStroke)
{
    // The window runs from -pixelLimit to pixelLimit on both axes, so it only keeps the conversion
    // to int in range.
    rasterizeEllipticalArcWithin(
        cell, centre, radii, halfStroke, {-pixelLimit, -pixelLimit, 2 * pixelLimit, 2 * pixelLimit});
}

void BoxDrawSink::rasterizeEllipticalArcWithin(
    Rect<float> cell, Point<float> centre, Size<float> radii, Size<float> halfStroke, Rect<int> window)
{
    if (!(cell.width > 0 && cell.height > 0))
        return;
    const float right = cell.x + cell.width;
    const float bottom = cell.y + cell.height;
    // The quadrant faces the cell's middle.
    const Point<float> facing {
        cell.x + cell.width / 2 < centre.x ? -1.0f : 1.0f, cell.y + cell.height / 2 < centre.y ? -1.0f : 1.0f};
    // Floor for the near edges and ceil for the far ones, so pixels the cell covers only partly
    // are visited too. The ranges are half-open and held inside the window.
    const int left = toPixel(std::floor(cell.x), window.x, window.x + window.width);
    const int top = toPixel(std::floor(cell.y), window.y, window.y + window.height);
    const int end = toPixel(std::ceil(right), window.x, window.x + window.width);
    const int last = toPixel(std::ceil(bottom), window.y, window.y + window.height);
    for (int i = top; i < last; ++i) {
        for (int j = left; j < end; ++j) {
            // The distance is taken at the pixel's centre.
            const float distance = ellipticalArcDistance({j + 0.5f, i + 0.5f}, centre, radii, halfStroke, facing);
            // A ramp one pixel wide softens the edge: distance 0 gives half coverage, -0.5 or less
            // gives full and 0.5 or more gives none.
            const float coverage = std::min(0.5f - distance, 1.0f);
            if (coverage > 0)
                fillRect(std::max(float(j), cell.x), std::max(float(i), cell.y), std::min(float(j + 1), right),
                    std::min(float(i + 1), bottom), coverage);
        }
    }
}

// ---- overlay records ----

bool OverlayBoxDrawSink::clipped(float& x0, float& y0, float& x1, float& y1) const
{
    // The edges are cut in place, so the caller's values change. A NaN edge counts as unbounded
    // and becomes the clip's own edge.
    if (clip) {
        const Rect<float>& c = *clip;
        x0 = std::isnan(x0) ? c.x : std::max(c.x, x0);
        y0 = std::isnan(y0) ? c.y : std::max(c.y, y0);
        x1 = std::isnan(x1) ? c.x + c.width : std::min(c.x + c.width, x1);
        y1 = std::isnan(y1) ? c.y + c.height : std::min(c.y + c.height, y1);
    }
    // Rectangles that only touch the clip are empty and are refused. Without a clip a NaN edge
    // fails the comparison and refuses the rectangle as well.
    return x0 < x1 && y0 < y1;
}

// Gives the record at the current count, reset to its defaults so that fields a caller leaves
// alone hold nothing from earlier use. It does not advance count: the caller does that afterwards,
// whether or not it got a record.
OverlayInstance* OverlayBoxDrawSink::slot()
{
    if (out == nullptr || count >= capacity)
        return nullptr;
    OverlayInstance* record = out + count;
    *record = {};
    return record;
}

void OverlayBoxDrawSink::rect(float x0, float y0, float x1, float y1, float alpha, StatKind kind)
{
    // Nothing visible means no record and no count, so this test must treat a sizing pass and a
    // filling pass alike.
    if (!(alpha > 0) || !clipped(x0, y0, x1, y1))
        return;
    if (OverlayInstance* record = slot()) {
        record->rectMin = {x0, y0};
        record->rectMax = {x1, y1};
        record->color = color;
        record->color.alpha *= alpha;
    }
    // Statistics are kept even when no record was stored, so running a sizing pass and a filling
    // pass with the same stats counts both. The coordinates are already clipped here, so a
    // full-cell fill cut short by the clip counts as partial.
    if (stats != nullptr) {
        if (kind == StatKind::triangleRow)
            ++stats->triangleRows;
        else if (kind == StatKind::shade)
            ++stats->shadeQuads;
        else if (alpha >= 0.99f && x0 <= cell[0] && y0 <= cell[1] && x1 >= cell[2] && y1 >= cell[3])
            ++stats->fullCellRects;
        else
            ++stats->partialRects;
    }
    ++count;
}

void OverlayBoxDrawSink::shadeQuad(float x0, float y0, float x1, float y1, float level, StatKind kind, int phaseOffset)
{
    if (!(level > 0))
        return;
    // In the fill style the level becomes an alpha factor on the colour. In the pattern style
    // below, the colour keeps its alpha and the level travels separately in shadeLevel.
    if (shadeField.style == ShadeStyle::fill) {
        rect(x0, y0, x1, y1, level, kind);
        return;
    }
    if (!clipped(x0, y0, x1, y1))
        return;
    if (OverlayInstance* record = slot()) {
        record->rectMin = {x0, y0};
        record->rectMax = {x1, y1};
        record->color = color;
        record->shadeLevel = level;
        // Unsigned sums wrap, so the low two bits are the phase modulo 4 for any signed inputs.
        record->params0 = {float((unsigned(phaseOffset) + unsigned(shadeField.phase)) & 3u), 0, 0, 0};
    }
    if (stats != nullptr) {
        if (kind == StatKind::triangleRow)
            ++stats->triangleRows;
        else
            ++stats->shadeQuads;
    }
    ++count;
}

void OverlayBoxDrawSink::shapeQuad(float x0, float y0, float x1, float y1, const BoxDrawing::PowerlineShape& shape)
{
    // The cut goes into copies because the original rectangle is still needed to restate the
    // shape's points.
    float cx0 = x0, cy0 = y0, cx1 = x1, cy1 = y1;
    if (!clipped(cx0, cy0, cx1, cy1))
        return;
    BoxDrawing::PowerlineShape s = shape;
    if (clip) {
        // The points are fractions of the unclipped rectangle: restate them in the clipped one.
        const float gx = cx1 - cx0;
        const float gy = cy1 - cy0;
        // A fraction p of the old rectangle becomes p * e + u in the new one. For a rectangle from
        // 0 to 10 clipped to 5 to 10, e is 2 and u is -1, so 0.75 becomes 0.5: pixel 7.5 both
        // times. The divisors are positive because clipped() has refused empty results.
        const Point<float> u {(x0 - cx0) / gx, (y0 - cy0) / gy};
        const Point<float> e {(x1 - x0) / gx, (y1 - y0) / gy};
        const auto point = [&](Point<float> p) { return Point<float> {p.x * e.x + u.x, p.y * e.y + u.y}; };
        // Sizes are scaled but not shifted, as they have no position.
        const auto extent = [&](Point<float> p) { return Point<float> {p.x * e.x, p.y * e.y}; };
        s.p0 = point(s.p0);
        // The same fields mean different things by kind, so a new kind needs its own case here.
        // For the first group p1 is a size; a half ring keeps its stroke in p2.y as a fraction of
        // the height, and an arc keeps its half stroke in p2. An arc's thickness and extra hold
        // the signs of its quadrant and must not be scaled.
        switch (s.kind) {
        case BoxDrawing::ShapeKind::halfEllipse:
        case BoxDrawing::ShapeKind::halfRing:
        case BoxDrawing::ShapeKind::arc:
            s.p1 = extent(s.p1);
            if (s.kind == BoxDrawing::ShapeKind::halfRing)
                s.p2.y *= e.y;
            if (s.kind == BoxDrawing::ShapeKind::arc)
                s.p2 = extent(s.p2);
            break;
        case BoxDrawing::ShapeKind::triangle:
        case BoxDrawing::ShapeKind::capsule:
        case BoxDrawing::ShapeKind::chevron:
        case BoxDrawing::ShapeKind::edge:
            s.p1 = point(s.p1);
            s.p2 = point(s.p2);
            // Thickness is a fraction of the rectangle's height, so it follows the vertical scale
            // alone.
            s.thickness *= e.y;
            break;
        case BoxDrawing::ShapeKind::none:
            break;
        }
    }
    if (OverlayInstance* record = slot()) {
        record->rectMin = {cx0, cy0};
        record->rectMax = {cx1, cy1};
        record->color = color;
        record->shape = float(static_cast<std::uint8_t>(s.kind));
        record->params0 = {s.p0.x, s.p0.y, s.p1.x, s.p1.y};
        record->params1 = {s.p2.x, s.p2.y, s.thickness, s.extra};
    }
    if (stats != nullptr)
        ++stats->shapeQuads;
    // Counted even without a slot, which is how a caller learns the size of list it needs.
    ++count;
}

void OverlayBoxDrawSink::fillRect(float x0, float y0, float x1, float y1, float alpha)
{
    rect(x0, y0, x1, y1, alpha, StatKind::plain);
}

void OverlayBoxDrawSink::stipple(float x0, float y0, float x1, float y1, float density, ShadePolarity polarity)
{
    // The inverse polarity moves the stipple by two, half of its period of four.
    shadeQuad(x0, y0, x1, y1, density, StatKind::shade, polarity == ShadePolarity::inverse ? 2 : 0);
}

// Scans the triangle row by row, intersecting its edges with the line through each row's pixel
// centres. For (0, 0), (8, 4), (0, 8), row 1 is sampled at y = 1.5; the edges cross it at x = 3
// and x = 0, so the record spans 0 to 3.
void OverlayBoxDrawSink::triangle(float x0, float y0, float x1, float y1, float x2, float y2, float alpha)
{
    const float top = std::min({y0, y1, y2});
    const float bottom = std::max({y0, y1, y2});
    int first = toPixel(std::floor(top), -pixelLimit, pixelLimit);
    int end = toPixel(std::ceil(bottom), -pixelLimit, pixelLimit);
    if (clip) {
        // Rows outside the clip would be dropped anyway.
        first = std::max(first, toPixel(std::floor(clip->y), -pixelLimit, pixelLimit));
        end = std::min(end, toPixel(std::ceil(clip->y + clip->height), -pixelLimit, pixelLimit));
    }
    const Point<float> corners[3] = {{x0, y0}, {x1, y1}, {x2, y2}};
    for (int row = first; row < end; ++row) {
        const float m = row + 0.5f;
        float crossings[2];
        int found = 0;
        for (int edge = 0; edge < 3 && found < 2; ++edge) {
            const Point<float> a = corners[edge];
            const Point<float> b = corners[(edge + 1) % 3];
            // The half-open test counts a corner lying exactly on the sample line once for each
            // edge that leaves it downwards, so crossings come in pairs. A horizontal edge passes
            // neither half, which also keeps the division by b.y - a.y from being by zero.
            if ((a.y <= m && m < b.y) || (b.y <= m && m < a.y))
                crossings[found++] = a.x + (m - a.y) / (b.y - a.y) * (b.x - a.x);
        }
        if (found < 2)
            continue;
        // Ends are rounded to whole pixels, so a row may vanish near a tip.
        const float xl = std::round(std::min(crossings[0], crossings[1]));
        const float xr = std::round(std::max(crossings[0], crossings[1]));
        if (!(xr > xl))
            continue;
        // Translucent rows become stipple records or flat fills by the shade style; from 0.99 up a
        // row is drawn fully solid.
        if (alpha < 0.99f)
            shadeQuad(xl, float(row), xr, float(row + 1), alpha, StatKind::triangleRow, 0);
        else
            rect(xl, float(row), xr, float(row + 1), 1, StatKind::triangleRow);
    }
}

void OverlayBoxDrawSink::capsule(
    float x0, float y0, float x1, float y1, float radius, const std::optional<Rect<float>>& capClip)
{
    // One pixel beyond the radius leaves room for the soft edge around the caps.
    const float pad = 1 + radius;
    float bx0 = std::min(x0, x1) - pad;
    float by0 = std::min(y0, y1) - pad;
    float bx1 = std::max(x0, x1) + pad;
    float by1 = std::max(y0, y1) + pad;
    if (capClip) {
        const Rect<float>& c = *capClip;
        bx0 = std::isnan(bx0) ? c.x : std::max(c.x, bx0);
        by0 = std::isnan(by0) ? c.y : std::max(c.y, by0);
        bx1 = std::isnan(bx1) ? c.x + c.width : std::min(c.x + c.width, bx1);
        by1 = std::isnan(by1) ? c.y + c.height : std::min(c.y + c.height, by1);
    }
    // capClip cuts only the box. The end points are then expressed in the cut box and may lie
    // outside 0 to 1, so the capsule keeps its form and loses only what falls outside.
    const float bw = bx1 - bx0;
    const float bh = by1 - by0;
    if (!(bw > 0 && bh > 0))
        return;
    BoxDrawing::PowerlineShape shape;
    shape.kind = BoxDrawing::ShapeKind::capsule;
    shape.p0 = {(x0 - bx0) / bw, (y0 - by0) / bh};
    shape.p1 = {(x1 - bx0) / bw, (y1 - by0) / bh};
    shape.p2 = shape.p1;
    // A segment from (2, 5) to (8, 5) with radius 1 has the box 0 to 10 by 3 to 7. Its points
    // become (0.2, 0.5) and (0.8, 0.5), and its thickness 1 / 4 = 0.25.
    shape.thickness = radius / bh;
    shapeQuad(bx0, by0, bx1, by1, shape);
}

void OverlayBoxDrawSink::ellipticalArc(
    Rect<float> arcCell, Point<float> centre, Size<float> radii, Size<float> halfStroke)
{
    if (!(arcCell.width > 0 && arcCell.height > 0))
        return;
    BoxDrawing::PowerlineShape shape;
    shape.kind = BoxDrawing::ShapeKind::arc;
    shape.p0 = {(centre.x - arcCell.x) / arcCell.width, (centre.y - arcCell.y) / arcCell.height};
    shape.p1 = {radii.width / arcCell.width, radii.height / arcCell.height};
    shape.p2 = {halfStroke.width / arcCell.width, halfStroke.height / arcCell.height};
    // These signs select the quadrant facing the cell's middle, by the same rule as the pixel
    // rasterizer, a centre exactly in the middle giving +1. Both places must agree or the two
    // drawings of a corner would differ.
    shape.thickness = centre.x > arcCell.x + arcCell.width / 2 ? -1.0f : 1.0f;
    shape.extra = centre.y > arcCell.y + arcCell.height / 2 ? -1.0f : 1.0f;
    shapeQuad(arcCell.x, arcCell.y, arcCell.x + arcCell.width, arcCell.y + arcCell.height, shape);
}

// ---- coverage bitmaps ----

void CoverageSink::fillRect(float x0, float y0, float x1, float y1, float alpha)
{
    if (!(x0 < x1 && y0 < y1))
        return;
    const int left = toPixel(std::round(x0), 0, width);
    const int right = toPixel(std::round(x1), 0, width);
    const int top = toPixel(std::round(y0), 0, height);
    const int bottom = toPixel(std::round(y1), 0, height);
    // A thin rectangle can round to no columns: 2.6 and 3.4 both round to 3.
    if (left >= right)
        return;
    // Coverage 0 is written too, so a fill with alpha 0 erases.
    const std::uint8_t value = coverageByte(alpha);
    for (int y = top; y < bottom; ++y)
        std::memset(coverage + std::size_t(y) * std::size_t(width) + left, value, std::size_t(right - left));
}

void CoverageSink::stipple(float x0, float y0, float x1, float y1, float density, ShadePolarity polarity)
{
    if (!(x0 < x1 && y0 < y1))
        return;
    if (style == ShadeStyle::fill) {
        fillRect(x0, y0, x1, y1, density);
        return;
    }
    const int left = toPixel(std::round(x0), 0, width);
    const int right = toPixel(std::round(x1), 0, width);
    const int top = toPixel(std::round(y0), 0, height);
    const int bottom = toPixel(std::round(y1), 0, height);
    // At half density the inverse pattern lights exactly the pixels the normal one leaves dark:
    // values 0 and 1 of the four are lit, and adding 2 swaps them with 2 and 3.
    const int phase = (polarity == ShadePolarity::inverse ? 2 : 0) + stipplePhase;
    const int lit = litPerFour(density);
    for (int y = top; y < bottom; ++y) {
        // Doubling y shifts the pattern by two columns on each row. With one lit in four and phase
        // 0, row 0 lights x = 0, 4, 8 and row 1 lights x = 2, 6. Unlit pixels are set to 0.
        std::uint8_t* row = coverage + std::size_t(y) * std::size_t(width);
        for (int x = left; x < right; ++x)
            row[x] = ((x + 2 * y + phase) & 3) < lit ? 255 : 0;
    }
}

void CoverageSink::triangle(float x0, float y0, float x1, float y1, float x2, float y2, float alpha)
{
    const int left = toPixel(std::floor(std::min({x0, x1, x2})), 0, width);
    const int right = toPixel(std::ceil(std::max({x0, x1, x2})), 0, width);
    const int top = toPixel(std::floor(std::min({y0, y1, y2})), 0, height);
    const int bottom = toPixel(std::ceil(std::max({y0, y1, y2})), 0, height);
    // Twice the signed area of the triangle a, b, p: its sign tells on which side of the edge p
    // lies, and 0 means on the line.
    const auto side = [](float ax, float ay, float bx, float by, float px, float py) {
        return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
    };
    const bool stippled = alpha < 0.99f && style == ShadeStyle::pattern;
    const int lit = litPerFour(alpha);
    const std::uint8_t value = coverageByte(alpha);
    for (int y = top; y < bottom; ++y) {
        std::uint8_t* row = coverage + std::size_t(y) * std::size_t(width);
        const float py = y + 0.5f;
        for (int x = left; x < right; ++x) {
            const float px = x + 0.5f;
            const float e0 = side(x0, y0, x1, y1, px, py);
            const float e1 = side(x1, y1, x2, y2, px, py);
            const float e2 = side(x2, y2, x0, y0, px, py);
            // Centres on an edge are inside; either winding works.
            const bool inside = (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
            if (!inside)
                continue;
            // Unlike stipple(), a patterned triangle leaves its unlit pixels as they were.
            if (!stippled)
                row[x] = value;
            else if (((x + 2 * y + stipplePhase) & 3) < lit)
                row[x] = 255;
        }
    }
}

void CoverageSink::capsule(
    float x0, float y0, float x1, float y1, float radius, const std::optional<Rect<float>>& capClip)
{
    const float pad = 1 + radius;
    int left = toPixel(std::floor(std::min(x0, x1) - pad), 0, width);
    int right = toPixel(std::ceil(std::max(x0, x1) + pad), 0, width);
    int top = toPixel(std::floor(std::min(y0, y1) - pad), 0, height);
    int bottom = toPixel(std::ceil(std::max(y0, y1) + pad), 0, height);
    if (capClip) {
        // A pixel belongs to the clip when its centre does.
        const Rect<float>& c = *capClip;
        // With a clip from 2.5 to 5.5 this gives pixels 2 to 4: centre 2.5 is in and centre 5.5 is
        // out. Clips that share an edge therefore share no pixel.
        left = std::max(left, toPixel(std::ceil(c.x - 0.5f), 0, width));
        top = std::max(top, toPixel(std::ceil(c.y - 0.5f), 0, height));
        right = std::min(right, toPixel(std::ceil(c.x + c.width - 0.5f), 0, width));
        bottom = std::min(bottom, toPixel(std::ceil(c.y + c.height - 0.5f), 0, height));
    }
    const float dx = x1 - x0;
    const float dy = y1 - y0;
    const float length2 = dx * dx + dy * dy;
    for (int y = top; y < bottom; ++y) {
        std::uint8_t* row = coverage + std::size_t(y) * std::size_t(width);
        const float py = y + 0.5f;
        for (int x = left; x < right; ++x) {
            const float px = x + 0.5f;
            // t is the nearest point along the segment, held to its ends, which makes the caps
            // round. A segment of no length uses t = 0 and becomes a disc.
            const float t = length2 > 0 ? std::clamp(((px - x0) * dx + (py - y0) * dy) / length2, 0.0f, 1.0f) : 0.0f;
            const float ex = px - (x0 + t * dx);
            const float ey = py - (y0 + t * dy);
            // With radius 1, a centre 1.25 away gets 0.25, stored as 64.
            const float cover = radius + 0.5f - std::sqrt(ex * ex + ey * ey);
            if (!(cover > 0))
                continue;
            const std::uint8_t value = cover >= 1 ? 255 : std::uint8_t(int(cover * 255 + 0.5f));
            // Keeping the larger value stops the soft edge of one capsule from thinning another
            // where strokes meet.
            row[x] = std::max(row[x], value);
        }
    }
}

void CoverageSink::ellipticalArc(Rect<float> cell, Point<float> centre, Size<float> radii, Size<float> halfStroke)
{
    // Pixels off the bitmap would be clamped away by fillRect; leaving them out bounds the work.
    rasterizeEllipticalArcWithin(cell, centre, radii, halfStroke, {0, 0, width, height});
}

// ---- entry points ----

std::int32_t emitBoxFill(std::uint32_t codePoint, float x0, float y0, float x1, float y1, RGBA color,
    OverlayInstance* out, std::int32_t capacity, const BoxDrawing::PowerlineShape* shape, BoxFillStats* stats,
    float size, const BoxDrawing::BoxStrokeProfile* profile, std::optional<Rect<float>> clip, ShadeField shadeField)
{
    // A sizing call and the filling call after it must use the same clip, shape and shade options,
    // since these decide which records are wanted.
    OverlayBoxDrawSink sink;
    sink.out = out;
    sink.capacity = out == nullptr ? 0 : capacity;
    sink.color = color;
    sink.cell[0] = x0;
    sink.cell[1] = y0;
    sink.cell[2] = x1;
    sink.cell[3] = y1;
    sink.stats = stats;
    sink.clip = clip;
    sink.shadeField = shadeField;
    const float w = x1 - x0;
    const float h = y1 - y0;
    // This also catches NaN, so the check below can only fail on size when the height itself is
    // unusable or size is infinite.
    if (!(size > 0))
        size = h;
    // A cell that is not a finite, non-empty rectangle draws nothing (and would make rows run on forever).
    if (!(std::isfinite(w) && std::isfinite(h) && std::isfinite(size) && x0 < x1 && y0 < y1))
        return 0;

    // A glyph is counted when at least one record was wanted, stored or not.
    const auto finish = [&] {
        if (stats != nullptr && sink.count > 0)
            ++stats->glyphs;
        return sink.count;
    };

    if (shape != nullptr && shape->kind != BoxDrawing::ShapeKind::none) {
        BoxDrawing::PowerlineShape adjusted = *shape;
        const bool stroked = adjusted.kind == BoxDrawing::ShapeKind::halfRing
            || adjusted.kind == BoxDrawing::ShapeKind::chevron || adjusted.kind == BoxDrawing::ShapeKind::edge;
        if (stroked) {
            // The half ring keeps its stroke in a different field from the chevron and the edge;
            // the reference lets one rule adjust both.
            float& stroke = adjusted.kind == BoxDrawing::ShapeKind::halfRing ? adjusted.p2.y : adjusted.thickness;
            // The profile's thickness is taken as a fraction of the cell width and converted to
            // one of its height. With w 10, h 20 and thickness 0.1 the stroke is 1 pixel, half of
            // it 0.5, stored as 0.025. Without a measured stroke the fraction is rescaled to the
            // reference size: 0.06 at size 20 in a cell 30 high becomes 0.04, still 1.2 pixels.
            if (profile != nullptr && w > 0 && h > 0 && profile->lightVertical.measured)
                stroke = w * profile->lightVertical.thickness * 0.5f / h; // half the font's light stroke
            else if (h > 0 && size != h)
                stroke *= size / h;
        }
        sink.shapeQuad(x0, y0, x1, y1, adjusted);
        return finish();
    }

    BoxDrawing::MosaicMask mosaic;
    if (BoxDrawing::mosaicMaskForCodePoint(codePoint, &mosaic)) {
        // Without a clip the whole mosaic is one record carrying its mask, written directly rather
        // than through slot(), so count is set by hand. With a clip each lit part becomes its own
        // rectangle, which rect() can cut, and the number of records differs.
        if (!clip) {
            if (OverlayInstance* record = sink.out != nullptr && sink.capacity >= 1 ? sink.out : nullptr) {
                *record = {};
                record->rectMin = {x0, y0};
                record->rectMax = {x1, y1};
                record->color = color;
                record->shape = shapeCode(OverlayShape::partGrid);
                record->params0 = {float(mosaic.mask), float(mosaic.columns), float(mosaic.rows), 0};
            }
            if (stats != nullptr)
                ++stats->mosaicMasks;
            sink.count = 1;
            return finish();
        }
        const float rows = float(mosaic.rows);
        // Bit 2j is the left part of row j and bit 2j + 1 the right, so mask 6 lights the right of
        // row 0 and the left of row 1. A row's bottom is computed just as the next row's top is,
        // so neighbours meet without a gap.
        for (std::uint32_t j = 0; j < mosaic.rows; ++j) {
            const float top = y0 + float(j) * h / rows;
            const float bottom = y0 + float(j + 1) * h / rows;
            if (mosaic.mask >> (2 * j) & 1)
                sink.rect(x0, top, x0 + w / 2, bottom, 1, StatKind::plain);
            if (mosaic.mask >> (2 * j + 1) & 1)
                sink.rect(x0 + w / 2, top, x0 + w, bottom, 1, StatKind::plain);
        }
        return finish();
    }

    buildBoxGlyph(codePoint, Rect<float> {x0, y0, w, h}, size, profile, sink);
    return finish();
}

bool rasterizeBoxGlyph(std::uint32_t codePoint, Size<int> bufferSize, Size<int> cellSize, float size,
    std::span<std::uint8_t> coverage, const BoxDrawing::BoxStrokeProfile* profile, ShadeStyle shadeStyle)
{
    BoxDrawing::Glyph glyph;
    if (BoxDrawing::decompose(codePoint, &glyph) == 0)
        return false;
    if (bufferSize.width <= 0 || bufferSize.height <= 0 || cellSize.width <= 0 || cellSize.height <= 0)
        return false;
    // Widened before multiplying, as the product of two ints could overflow. All checks stay ahead
    // of the memset so that a refused call leaves the span alone.
    const std::size_t pixels = std::size_t(bufferSize.width) * std::size_t(bufferSize.height);
    if (coverage.size() < pixels)
        return false;
    std::memset(coverage.data(), 0, pixels);
    // The cell is centred; a cell larger than the bitmap starts off it and the sink clips.
    const int dx = int((std::int64_t(bufferSize.width) - cellSize.width) / 2);
    // The division rounds toward zero: a cell of 13 in a bitmap of 10 starts at -1, losing one
    // pixel before and two after.
    const int dy = int((std::int64_t(bufferSize.height) - cellSize.height) / 2);
    // The phase set below cancels the centring offset modulo 4. With dx 1 and dy 2 it is 3, so
    // bitmap pixel (1, 2) gives 1 + 4 + 3 = 8, or 0, the same as pixel (0, 0) of the cell.
    // Unsigned arithmetic keeps this right for negative offsets.
    CoverageSink sink;
    sink.coverage = coverage.data();
    sink.width = bufferSize.width;
    sink.height = bufferSize.height;
    sink.style = shadeStyle;
    // Pixel (x, y) of the bitmap is lit like pixel (x - dx, y - dy) of the cell.
    sink.stipplePhase = int((2u * unsigned(dy) - unsigned(dx)) & 3u);
    return buildBoxGlyph(
        glyph, Rect<float> {float(dx), float(dy), float(cellSize.width), float(cellSize.height)}, size, profile, sink);
}

} // namespace Halcyrune::Rendering
