#include "rendering/BoxGeometry.h"

#include <algorithm>
#include <cmath>

#include "rendering/BoxDrawSink.h"
#include "rendering/BoxDrawingTables.h"

namespace Halcyrune::Rendering {
namespace {

using BoxDrawing::BoxStrokeBand;
using BoxDrawing::BoxStrokeProfile;
using BoxDrawing::Primitive;
using BoxDrawing::PrimitiveKind;
using BoxDrawing::Side;
using BoxDrawing::StrokeWeight;

// Halves away from zero, as every snap of this geometry does. Worked in double, where adding a half to a
// float is exact, so that no library call sits on the per-glyph path.
double roundHalfAway(double v)
{
    if (!(std::fabs(v) < 4503599627370496.0)) // 2^52: already whole, or not a number
        return v;
    return std::copysign(double(std::int64_t(std::fabs(v) + 0.5)), v);
}

float snap(float v)
{
    return float(roundHalfAway(v));
}

// A measured fraction of the cell in pixels. Profiles keep fractions as floats, so a stroke centred on a
// half pixel can come back a hair off it and snap a whole pixel away from the font's; a grid of 1/1024
// pixel absorbs that noise and nothing that can be seen.
float measuredPixels(float fraction, float extent)
{
    return float(roundHalfAway(double(fraction) * double(extent) * 1024) / 1024);
}

// The half of a snapped stroke above or left of its centre.
float halfOf(float thickness)
{
    return std::max(0.5f, snap(thickness * 0.5f));
}

// One single stroke across the cell: exact centre and thickness, their snapped values, and the pixel
// span [start, end) the snapped stroke covers.
struct Band {
    bool measured = false;
    float exactCentre = 0;
    float exactThickness = 0;
    float centre = 0;
    float thickness = 0;
    float start = 0;
    float end = 0;
};

Band makeBand(const BoxStrokeBand* measured, float centre, float thickness, float origin, float extent)
{
    Band band;
    if (measured != nullptr && measured->measured && std::isfinite(measured->position)
        && std::isfinite(measured->thickness)) {
        band.measured = true;
        band.exactCentre = measuredPixels(measured->position, extent) + origin;
        band.exactThickness = std::max(measuredPixels(measured->thickness, extent), 1.0f);
        band.centre = snap(band.exactCentre);
        band.thickness = std::max(snap(band.exactThickness), 1.0f);
    } else {
        band.exactCentre = band.centre = centre;
        band.exactThickness = band.thickness = thickness;
    }
    band.start = band.centre - halfOf(band.thickness);
    band.end = band.start + band.thickness;
    return band;
}

// Which arms of the glyph were double; they are drawn together after every other primitive.
struct DoubleArms {
    bool up = false;
    bool down = false;
    bool left = false;
    bool right = false;
    bool any() const { return up || down || left || right; }
};

// The two strokes of a double line across its direction, the near one first.
struct DoubleStrokes {
    float near0 = 0, near1 = 0;
    float far0 = 0, far1 = 0;
};

// One direction of a double line (the vertical pair or the horizontal one), in coordinates along its
// strokes and across them, so that both directions are drawn by the same steps.
struct DoubleRun {
    bool toStart = false, toEnd = false;  // the arms along: up and down, or left and right
    bool nearArm = false, farArm = false; // the arms across: left and right, or up and down
    float start = 0, end = 0;             // the cell along the strokes
    DoubleStrokes strokes;                // this pair, across
    DoubleStrokes crossing;               // the other pair's strokes, along this one
    float cutStart = 0, cutEnd = 0;       // where a stroke crossed by an arm across stops and resumes
    float join = 0;                       // the far edge of the light line across, where a lone arm meets it
    float lightThickness = 0;             // that light line's thickness
};

class GlyphPainter {
public:
    GlyphPainter(Rect<float> cell, float size, const BoxStrokeProfile* profile, BoxDrawSink& sink)
        : sink_(sink)
        , profile_(profile)
    {
        x0_ = cell.x;
        y0_ = cell.y;
        x1_ = x0_ + cell.width;
        y1_ = y0_ + cell.height;
        width_ = x1_ - x0_;
        height_ = y1_ - y0_;
        const float reference = size > 0 ? size : height_;
        light_ = std::max(1.0f, snap(reference / 12));
        heavy_ = std::max(snap(2 * light_), light_ + 1);
        cx_ = snap((x0_ + x1_) * 0.5f);
        cy_ = snap((y0_ + y1_) * 0.5f);
        const bool has = profile != nullptr;
        lightHorizontal_ = makeBand(has ? &profile->lightHorizontal : nullptr, cy_, light_, y0_, height_);
        lightVertical_ = makeBand(has ? &profile->lightVertical : nullptr, cx_, light_, x0_, width_);
        heavyHorizontal_ = makeBand(has ? &profile->heavyHorizontal : nullptr, cy_, heavy_, y0_, height_);
        heavyVertical_ = makeBand(has ? &profile->heavyVertical : nullptr, cx_, heavy_, x0_, width_);
    }

    void draw(const Primitive& p)
    {
        switch (p.kind) {
        case PrimitiveKind::rectangle:
            sink_.fillRect(edgeX(p.points[0]), edgeY(p.points[1]), edgeX(p.points[2]), edgeY(p.points[3]), p.alpha);
            break;
        case PrimitiveKind::arm:
            drawArm(p);
            break;
        case PrimitiveKind::line:
            drawLine(p);
            break;
        case PrimitiveKind::arc:
            drawArc(p);
            break;
        case PrimitiveKind::triangle:
            sink_.triangle(x0_ + p.points[0] * width_, y0_ + p.points[1] * height_, x0_ + p.points[2] * width_,
                y0_ + p.points[3] * height_, x0_ + p.points[4] * width_, y0_ + p.points[5] * height_, p.alpha);
            break;
        case PrimitiveKind::shade:
            sink_.stipple(snap(x0_ + p.points[0] * width_), snap(y0_ + p.points[1] * height_),
                snap(x0_ + p.points[2] * width_), snap(y0_ + p.points[3] * height_), p.alpha, p.polarity);
            break;
        case PrimitiveKind::edgeLine:
            drawEdgeLine(p);
            break;
        }
    }

    void finish()
    {
        if (doubled_.any())
            drawDoubleLines();
    }

private:
    BoxDrawSink& sink_;
    const BoxStrokeProfile* profile_;
    float x0_, y0_, x1_, y1_, width_, height_;
    float light_, heavy_, cx_, cy_;
    Band lightHorizontal_, lightVertical_, heavyHorizontal_, heavyVertical_;
    DoubleArms doubled_;

    // A fraction of 0 or 1 is the exact cell edge; anything between snaps to a whole pixel.
    float edgeX(float f) const { return f == 0 ? x0_ : f == 1 ? x1_ : snap(x0_ + f * width_); }
    float edgeY(float f) const { return f == 0 ? y0_ : f == 1 ? y1_ : snap(y0_ + f * height_); }

    const Band& vertical(StrokeWeight weight) const
    {
        return weight == StrokeWeight::heavy ? heavyVertical_ : lightVertical_;
    }
    const Band& horizontal(StrokeWeight weight) const
    {
        return weight == StrokeWeight::heavy ? heavyHorizontal_ : lightHorizontal_;
    }

    void drawArm(const Primitive& p)
    {
        if (p.weight == StrokeWeight::doubled) {
            switch (p.side) {
            case Side::up:
                doubled_.up = true;
                break;
            case Side::down:
                doubled_.down = true;
                break;
            case Side::left:
                doubled_.left = true;
                break;
            case Side::right:
                doubled_.right = true;
                break;
            }
            return;
        }
        const Band& v = vertical(p.weight);
        const Band& h = horizontal(p.weight);
        // The arm runs along [from, to) and covers [across0, across1) across; it reaches past the centre
        // to the far side of the crossing band, so arms of one glyph overlap at the crossing.
        const bool alongY = p.side == Side::up || p.side == Side::down;
        float from, to;
        switch (p.side) {
        case Side::up:
            from = y0_, to = h.end;
            break;
        case Side::down:
            from = h.start, to = y1_;
            break;
        case Side::left:
            from = x0_, to = v.end;
            break;
        case Side::right:
        default:
            from = v.start, to = x1_;
            break;
        }
        const float across0 = alongY ? v.start : h.start;
        const float across1 = alongY ? v.end : h.end;
        if (p.reach > 0) {
            // A shortened arm keeps the part next to the centre line.
            const float centre = alongY ? cy_ : cx_;
            const float length = (alongY ? cy_ - y0_ : cx_ - x0_) * p.reach;
            if (p.side == Side::up || p.side == Side::left)
                from = snap(centre - length);
            else
                to = snap(centre + length);
        }
        if (p.dashCount > 0 && drawDashes(p, alongY, from, to, across0, across1))
            return;
        if (alongY)
            sink_.fillRect(across0, from, across1, to, 1);
        else
            sink_.fillRect(from, across0, to, across1, 1);
    }

    // A dashed line is dashCount dashes across the whole cell, with equal gaps of whole pixels and half a gap
    // at each cell edge, so the rhythm runs on from cell to cell. Each arm draws the dashes on its side of
    // the centre line, so the two arms of a dashed character together give dashCount dashes. False when the
    // cell is too short for the dashes and their gaps; the arm is then drawn solid.
    bool drawDashes(const Primitive& p, bool alongY, float from, float to, float across0, float across1)
    {
        const int n = p.dashCount;
        const float start = alongY ? y0_ : x0_;
        const float length = alongY ? height_ : width_;
        if (!(length >= 2.0f * n))
            return false;
        const float gap = std::max(1.0f, snap(length / (3.0f * n)));
        if (length < n * (gap + 1))
            return false;
        // Each boundary between dash slots (and each cell edge) carries one gap, split across it.
        const float gapAfterBoundary = std::ceil(gap * 0.5f);
        const float gapBeforeBoundary = gap - gapAfterBoundary;
        const float centre = alongY ? cy_ : cx_;
        const bool first = p.side == Side::up || p.side == Side::left;
        const float lo = std::max(from, first ? start : centre);
        const float hi = std::min(to, first ? centre : start + length);
        for (int i = 0; i < n; ++i) {
            const float b0 = i == 0 ? start : snap(start + i * length / n);
            const float b1 = i + 1 == n ? start + length : snap(start + (i + 1) * length / n);
            const float d0 = std::max(b0 + gapAfterBoundary, lo);
            const float d1 = std::min(b1 - gapBeforeBoundary, hi);
            if (!(d0 < d1))
                continue;
            if (alongY)
                sink_.fillRect(across0, d0, across1, d1, 1);
            else
                sink_.fillRect(d0, across0, d1, across1, 1);
        }
        return true;
    }

    void drawLine(const Primitive& p)
    {
        const float ya = y0_ + p.points[1] * height_;
        const float yb = y0_ + p.points[3] * height_;
        if (ya == yb)
            return;
        const float xa = x0_ + p.points[0] * width_;
        const float xb = x0_ + p.points[2] * width_;
        const float r = std::max(0.5f, 0.2f * (vertical(p.weight).thickness + horizontal(p.weight).thickness));
        const float dx = xb - xa;
        const float dy = yb - ya;
        const float k = (1 + r) / std::fabs(dy);
        const float u = std::hypot(dx, dy) * k;
        // Lengthened past the rows it spans by 1 + r at both ends and clipped back to exactly those rows, so
        // it meets the diagonal of the next cell without a cap or a gap; sideways it may run on.
        sink_.capsule(xa - dx * k, ya - dy * k, xb + dx * k, yb + dy * k, r,
            Rect<float> {std::min(xa, xb) - u, std::min(ya, yb), 2 * u + std::fabs(dx), std::fabs(dy)});
    }

    void drawArc(const Primitive& p)
    {
        const Band& v = vertical(p.weight);
        const Band& h = horizontal(p.weight);
        const float fx = v.measured ? v.exactCentre : (v.start + v.end) / 2;
        const float gx = v.measured ? v.exactThickness : v.end - v.start;
        const float fy = h.measured ? h.exactCentre : (h.start + h.end) / 2;
        const float gy = h.measured ? h.exactThickness : h.end - h.start;
        const bool right = p.points[0] > 0.5f;
        const bool down = p.points[1] > 0.5f;
        const float roomX = right ? x1_ - fx : fx - x0_;
        const float roomY = down ? y1_ - fy : fy - y0_;
        // As round as the cell allows, less up to a pixel so that a straight run-out to each edge stays.
        const float r
            = std::max(0.001f, std::min(roomX - std::min(width_ / 8, 1.0f), roomY - std::min(height_ / 8, 1.0f)));
        const Point<float> centre {right ? fx + r : fx - r, down ? fy + r : fy - r};
        sink_.ellipticalArc({x0_, y0_, width_, height_}, centre, {r, r}, {gx / 2, gy / 2});
    }

    void drawEdgeLine(const Primitive& p)
    {
        const bool horizontalLine = p.side == BoxDrawing::horizontalLine;
        const Band& band = horizontalLine ? horizontal(p.weight) : vertical(p.weight);
        const float fraction = horizontalLine ? p.points[1] : p.points[0];
        const float origin = horizontalLine ? y0_ : x0_;
        const float extent = horizontalLine ? height_ : width_;
        float exact = origin + fraction * extent;
        float snapped = snap(exact);
        if (fraction == 0.5f) {
            exact = band.exactCentre;
            snapped = band.centre;
        }
        const bool aligned
            = std::fabs(exact - snapped) < 1.0f / 32 && std::fabs(band.exactThickness - band.thickness) < 1.0f / 32;
        float s, e;
        if (aligned) {
            s = snapped - halfOf(band.thickness);
            e = s + band.thickness;
        } else {
            s = exact - band.exactThickness / 2;
            e = exact + band.exactThickness / 2;
        }
        const float lo = origin;
        const float hi = origin + extent;
        if (s < lo) {
            e += lo - s;
            s = lo;
        }
        if (e > hi) {
            s -= e - hi;
            e = hi;
        }
        // Along the line, from its start fraction to its end fraction.
        const float a = horizontalLine ? edgeX(p.points[0]) : edgeY(p.points[1]);
        const float b = horizontalLine ? edgeX(p.points[2]) : edgeY(p.points[3]);
        const auto fill = [&](float across0, float across1, float alpha) {
            if (horizontalLine)
                sink_.fillRect(a, across0, b, across1, alpha);
            else
                sink_.fillRect(across0, a, across1, b, alpha);
        };
        if (aligned) {
            if (s < e)
                fill(s, e, 1);
            return;
        }
        // Anti-aliased across: the whole pixels at full coverage, the two partial ones at their share.
        const float c = std::ceil(s);
        const float f = std::floor(e);
        if (f < c) {
            if (e - s > 0)
                fill(std::floor(s), std::floor(s) + 1, e - s);
            return;
        }
        if (f > c)
            fill(c, f, 1);
        if (c - s > 0)
            fill(c - 1, c, c - s);
        if (e - f > 0)
            fill(f, f + 1, e - f);
    }

    void drawDoubleLines()
    {
        float x = lightVertical_.centre;
        float y = lightHorizontal_.centre;
        float t = light_;
        float g = light_;
        const BoxDrawing::BoxDoubleBand* dh
            = profile_ && profile_->doubleHorizontal.measured ? &profile_->doubleHorizontal : nullptr;
        const BoxDrawing::BoxDoubleBand* dv
            = profile_ && profile_->doubleVertical.measured ? &profile_->doubleVertical : nullptr;
        // A measured gap is the whole blank between the strokes, while g runs from the centre line to one
        // stroke: half the blank.
        if (dh != nullptr && dv != nullptr) {
            t = snap((measuredPixels(dh->thickness, height_) + measuredPixels(dv->thickness, width_)) / 2);
            g = snap((measuredPixels(dh->gap, height_) + measuredPixels(dv->gap, width_)) / 2 / 2);
            x = snap(measuredPixels(dv->centre, width_) + x0_);
            y = snap(measuredPixels(dh->centre, height_) + y0_);
        } else if (dh != nullptr) {
            t = snap(measuredPixels(dh->thickness, height_));
            g = snap(measuredPixels(dh->gap, height_) / 2);
            y = snap(measuredPixels(dh->centre, height_) + y0_);
        } else if (dv != nullptr) {
            t = snap(measuredPixels(dv->thickness, width_));
            g = snap(measuredPixels(dv->gap, width_) / 2);
            x = snap(measuredPixels(dv->centre, width_) + x0_);
        }
        t = t >= 1 ? t : 1; // a NaN becomes 1 too
        g = g >= 1 ? g : 1;
        if (!std::isfinite(x))
            x = lightVertical_.centre;
        if (!std::isfinite(y))
            y = lightHorizontal_.centre;

        // Where the vertical strokes lie across, and where the horizontal ones do.
        const DoubleStrokes columns {x - g - t, x - g, x + g, x + g + t};
        const DoubleStrokes rows {y - g - t, y - g, y + g, y + g + t};
        const DoubleArms& d = doubled_;
        const DoubleRun vertical {.toStart = d.up, .toEnd = d.down, .nearArm = d.left, .farArm = d.right,
            .start = y0_, .end = y1_, .strokes = columns, .crossing = rows, .cutStart = rows.near1,
            .cutEnd = rows.far0, .join = lightHorizontal_.centre + halfOf(lightHorizontal_.thickness),
            .lightThickness = lightHorizontal_.thickness};
        drawDoubleRun(vertical, [this](float across0, float along0, float across1, float along1) {
            sink_.fillRect(across0, along0, across1, along1, 1);
        });
        const DoubleRun horizontal {.toStart = d.left, .toEnd = d.right, .nearArm = d.up, .farArm = d.down,
            .start = x0_, .end = x1_, .strokes = rows, .crossing = columns, .cutStart = columns.near0,
            .cutEnd = columns.far1, .join = lightVertical_.centre + halfOf(lightVertical_.thickness),
            .lightThickness = lightVertical_.thickness};
        drawDoubleRun(horizontal, [this](float across0, float along0, float across1, float along1) {
            sink_.fillRect(along0, across0, along1, across1, 1);
        });
    }

    // Draws one direction's strokes; fill(across0, along0, across1, along1) fills a rectangle of them.
    template <typename Fill>
    static void drawDoubleRun(const DoubleRun& run, const Fill& fill)
    {
        if (!run.toStart && !run.toEnd)
            return;
        const DoubleStrokes& s = run.strokes;
        const DoubleStrokes& c = run.crossing;
        const auto stroke = [&](float across0, float across1, float from, float to, bool cut) {
            if (cut) {
                fill(across0, run.start, across1, run.cutStart);
                fill(across0, run.cutEnd, across1, run.end);
            } else {
                fill(across0, from, across1, to);
            }
        };
        if (run.toStart && run.toEnd) {
            stroke(s.near0, s.near1, run.start, run.end, run.nearArm);
            stroke(s.far0, s.far1, run.start, run.end, run.farArm);
        } else if (run.toEnd) {
            float nearFrom = run.join - std::max(run.lightThickness, 1.0f), farFrom = nearFrom;
            if (run.nearArm && run.farArm)
                nearFrom = farFrom = c.far0;
            else if (run.farArm)
                nearFrom = c.near0, farFrom = c.far0;
            else if (run.nearArm)
                nearFrom = c.far0, farFrom = c.near0;
            stroke(s.near0, s.near1, nearFrom, run.end, false);
            stroke(s.far0, s.far1, farFrom, run.end, false);
        } else {
            float nearTo = run.join, farTo = run.join;
            if (run.nearArm && run.farArm)
                nearTo = farTo = c.near1;
            else if (run.farArm)
                nearTo = c.far1, farTo = c.near1;
            else if (run.nearArm)
                nearTo = c.near1, farTo = c.far1;
            stroke(s.near0, s.near1, run.start, nearTo, false);
            stroke(s.far0, s.far1, run.start, farTo, false);
        }
    }
};

} // namespace

bool buildBoxGlyph(const BoxDrawing::Glyph& glyph, Rect<float> cell, float size,
    const BoxDrawing::BoxStrokeProfile* profile, BoxDrawSink& sink)
{
    if (glyph.count == 0)
        return false;
    GlyphPainter painter(cell, size, profile, sink);
    for (std::uint32_t i = 0; i < glyph.count && i < BoxDrawing::maxPrimitives; ++i)
        painter.draw(glyph.primitives[i]);
    painter.finish();
    return true;
}

bool buildBoxGlyph(std::uint32_t codePoint, Rect<float> cell, float size, const BoxDrawing::BoxStrokeProfile* profile,
    BoxDrawSink& sink)
{
    BoxDrawing::Glyph glyph;
    if (BoxDrawing::decompose(codePoint, &glyph) == 0)
        return false;
    return buildBoxGlyph(glyph, cell, size, profile, sink);
}

namespace BoxDrawing {

bool analyticCellShape(std::uint32_t codePoint, PowerlineShape* shape)
{
    const auto& shapes = Tables::analyticShapes;
    const auto found = std::lower_bound(shapes.begin(), shapes.end(), codePoint,
        [](const Tables::AnalyticShapeEntry& e, std::uint32_t c) { return e.codePoint < c; });
    if (found == shapes.end() || found->codePoint != codePoint) {
        *shape = {};
        return false;
    }
    *shape = found->shape;
    return true;
}

} // namespace BoxDrawing
} // namespace Halcyrune::Rendering
