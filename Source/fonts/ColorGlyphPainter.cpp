/*
 * Paints a COLR colour glyph by walking its paint graph recursively over a premultiplied canvas.
 * Each step hands its child a node with the transform, clip, bounds and target so far: transforms
 * multiply in, glyph outlines narrow the clip, and solids and gradients write pixels through it. A
 * composite first paints both inputs into buffers of their own and then merges them. Scratch
 * buffers are picked by depth, so a node's buffers survive the painting below it. The first
 * failure ends the walk and is returned.
 */
#include "fonts/ColorGlyphPainter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_COLOR_H
#include FT_BITMAP_H
#include FT_OUTLINE_H

#include "fonts/ColorGlyphBlend.h"

namespace Halcyrune::Linux {

namespace {

// Stops live in a fixed array of this size; a colour line with more of them fails and is not cut
// short.
constexpr std::size_t largestStopCount = 64;
// This palette index stands for the caller's foreground colour and is tested before the palette,
// so it works in a font without one.
constexpr std::uint16_t foregroundIndex = 0xFFFF;

ColorPaintResult failed(ColorPaintFailure failure)
{
    return Unexpected(failure);
}

double fromFixed(FT_Fixed value)
{
    return double(value) / 65536.0;
}

// A 2.14 value has 14 fraction bits: 0x4000 is 1.0 and 0x2000 is 0.5.
double fromF2Dot14(FT_F2Dot14 value)
{
    return double(value) / 16384.0;
}

// Stop offsets are 2.14 values in the FreeType this builds against and 16.16 ones in later releases.
template <typename Offset>
double stopOffset(Offset value)
{
    // The 2.14 type is narrower than the 16.16 one, so the width of the type tells which scale
    // applies.
    return sizeof(Offset) == sizeof(FT_F2Dot14) ? double(value) / 16384.0 : double(value) / 65536.0;
}

std::uint8_t productByte(unsigned a, unsigned b)
{
    return std::uint8_t((a * b + 127) / 255);
}

// A colour with straight channels 0..255 and alpha 0..1.
struct Colour {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;
};

// Premultiplied source-over of a colour at coverage k. Colours come resolved into range (channels 0..255,
// alpha 0..1), and every value is at least 0, so adding a half and truncating rounds as lround would.
void blendPixel(std::uint8_t* pixel, const Colour& colour, unsigned coverage)
{
    // Coverage and opacity merge into one alpha byte: coverage 128 at opacity 0.5 gives 64.
    const unsigned a = unsigned(coverage * colour.alpha + 0.5);
    if (a == 0)
        return;
    const double perUnit = a / 255.0;
    const unsigned remaining = 255 - a;
    // In the canvas order of blue, green, red, alpha. Red 200 at alpha 128 adds 100; a canvas red
    // of 255 keeps 127 of its own, which makes 227.
    const unsigned values[4] = {unsigned(colour.blue * perUnit + 0.5), unsigned(colour.green * perUnit + 0.5),
        unsigned(colour.red * perUnit + 0.5), a};
    for (int i = 0; i < 4; ++i)
        pixel[i] = std::uint8_t(std::min(255u, values[i] + (pixel[i] * remaining + 127) / 255));
}

} // namespace

// Maps (x, y) to (xx * x + xy * y + dx, yx * x + yy * y + dy). The default is the identity.
struct ColorGlyphPainter::Affine {
    double xx = 1;
    double xy = 0;
    double yx = 0;
    double yy = 1;
    double dx = 0;
    double dy = 0;

    // This transform applied after the other one.
    Affine after(const Affine& o) const
    {
        // The other transform's offset also passes through this matrix, because it is applied
        // first.
        return {xx * o.xx + xy * o.yx, xx * o.xy + xy * o.yy, yx * o.xx + yy * o.yx, yx * o.xy + yy * o.yy,
            xx * o.dx + xy * o.dy + dx, yx * o.dx + yy * o.dy + dy};
    }
    double determinant() const { return xx * yy - xy * yx; }
    // Divides by the determinant, so the caller must rule out a value near zero first, as both
    // gradient painters do.
    Affine inverse() const
    {
        const double d = determinant();
        Affine inverted {yy / d, -xy / d, -yx / d, xx / d, 0, 0};
        // The offset is undone in the inverted space, so the four matrix terms have to be ready
        // before it.
        inverted.dx = -(inverted.xx * dx + inverted.xy * dy);
        inverted.dy = -(inverted.yx * dx + inverted.yy * dy);
        return inverted;
    }
};

namespace {

// Columns [left, right) and rows [top, bottom) of the canvas.
struct PixelBox {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    // Boxes that do not meet give right below left or bottom below top, which a loop over them
    // takes as empty.
    PixelBox intersected(const PixelBox& o) const
    {
        return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
    }
};

} // namespace

// All that one step of the walk inherits. It is copied for each child, so a change made for one
// branch does not reach its siblings. The clip and target pointers are borrowed from the canvas or
// from the painter's scratch buffers.
struct ColorGlyphPainter::Node {
    FT_OpaquePaint paint {};
    Affine transform;
    const std::uint8_t* clip = nullptr; // width × height coverage, or none
    PixelBox bounds; // where the clip may cover anything
    std::uint8_t* target = nullptr; // the canvas this node paints over
    // Picks the scratch buffers and limits the recursion, so every descent has to go through
    // child(), which adds one.
    int depth = 0;

    Node child(FT_OpaquePaint next) const { return {next, transform, clip, bounds, target, depth + 1}; }
};

// What stays the same throughout one paint call. The palette belongs to FreeType and is only read
// here.
struct ColorGlyphPainter::PaintContext {
    FT_Face face = nullptr;
    const PaintGraphSource* graphs = nullptr;
    ColorRGBA8 foreground;
    std::int32_t width = 0;
    std::int32_t height = 0;
    const FT_Color* palette = nullptr; // blue, green, red, alpha
    unsigned paletteSize = 0;

    std::size_t pixelCount() const { return std::size_t(width) * std::size_t(height); }

    // The opacity is the entry's own alpha times the paint's: a palette alpha of 128 at 0.5 gives
    // about 0.25. An index outside the palette is an error and not a default colour.
    Expected<Colour, ColorPaintFailure> colourOf(std::uint16_t index, FT_F2Dot14 alpha) const
    {
        Colour colour;
        double own = 0;
        // Channels are bytes already, so in range; alpha is clamped below.
        if (index == foregroundIndex) {
            colour = {double(foreground.red), double(foreground.green), double(foreground.blue), 0};
            own = foreground.alpha / 255.0;
        } else if (palette != nullptr && index < paletteSize) {
            const FT_Color& entry = palette[index];
            colour = {double(entry.red), double(entry.green), double(entry.blue), 0};
            own = entry.alpha / 255.0;
        } else {
            return Unexpected(ColorPaintFailure::colour);
        }
        colour.alpha = std::clamp(own * fromF2Dot14(alpha), 0.0, 1.0);
        return colour;
    }

    // Calls fill(pixel, coverage, centreX, centreY) for every pixel the clip leaves, centres in canvas
    // space with y upwards.
    template <typename Fill>
    void forEachPixel(const Node& node, std::uint8_t* target, Fill&& fill) const
    {
        const std::uint8_t* clip = node.clip;
        for (std::int32_t row = node.bounds.top; row < node.bounds.bottom; ++row) {
            // Row 0 is the top while glyph space has y upwards: with a height of 16, row 0 has its
            // centre at 15.5 and row 15 at 0.5.
            const double y = height - row - 0.5;
            for (std::int32_t column = node.bounds.left; column < node.bounds.right; ++column) {
                // The clip has one byte for a pixel and the target four, so the same index is
                // multiplied by 4 for the target.
                const std::size_t index = std::size_t(row) * std::size_t(width) + std::size_t(column);
                const unsigned coverage = clip != nullptr ? clip[index] : 255u;
                if (coverage == 0)
                    continue;
                fill(target + index * 4, coverage, column + 0.5, y);
            }
        }
    }
};

// A colour line with its colours looked up and its stops sorted, so that each pixel needs only a
// search and a mix. After resolve succeeds, count is at least 1, and extended() and at() depend on
// that.
struct ColorGlyphPainter::ResolvedLine {
    struct Stop {
        double offset = 0;
        Colour colour;
    };
    std::array<Stop, largestStopCount> stops {};
    std::size_t count = 0;
    FT_PaintExtend extend = FT_COLR_PAINT_EXTEND_PAD;

    // The line is taken by value because reading the stops advances the iterator inside it; the
    // caller's paint stays unchanged.
    static Expected<ResolvedLine, ColorPaintFailure> resolve(const PaintContext& context, FT_ColorLine line)
    {
        ResolvedLine resolved;
        // An extend mode other than repeat or reflect is treated as pad.
        resolved.extend = line.extend == FT_COLR_PAINT_EXTEND_REPEAT || line.extend == FT_COLR_PAINT_EXTEND_REFLECT
            ? line.extend
            : FT_COLR_PAINT_EXTEND_PAD;
        FT_ColorStop stop;
        while (context.graphs->colorlineStops(context.face, &stop, &line.color_stop_iterator)) {
            if (resolved.count == largestStopCount)
                return Unexpected(ColorPaintFailure::colour);
            const auto colour = context.colourOf(stop.color.palette_index, stop.color.alpha);
            if (!colour)
                return Unexpected(colour.error());
            resolved.stops[resolved.count++] = {stopOffset(stop.stop_offset), *colour};
        }
        // Without a stop, count - 1 would wrap and index far outside the array.
        if (resolved.count == 0)
            return Unexpected(ColorPaintFailure::colour);
        // An insertion sort keeps equal offsets in their order without the buffer a stable sort takes.
        for (std::size_t i = 1; i < resolved.count; ++i) {
            // Only a strictly larger offset moves up. Two stops at the same offset form a hard
            // edge, and swapping them would swap its sides.
            const Stop stop = resolved.stops[i];
            std::size_t j = i;
            for (; j > 0 && resolved.stops[j - 1].offset > stop.offset; --j)
                resolved.stops[j] = resolved.stops[j - 1];
            resolved.stops[j] = stop;
        }
        return resolved;
    }

    // Brings a gradient parameter into the range from the first to the last stop.
    double extended(double t) const
    {
        const double first = stops[0].offset;
        const double last = stops[count - 1].offset;
        const double period = last - first;
        // The test also guards fmod, which gives NaN for a zero period.
        if (!(period > 0))
            return first;
        switch (extend) {
        case FT_COLR_PAINT_EXTEND_REPEAT: {
            // fmod keeps the sign of its first argument, so a negative rest is moved up by one
            // period: with stops from 0 to 1, t = -0.25 becomes 0.75.
            double m = std::fmod(t - first, period);
            if (m < 0)
                m += period;
            return first + m;
        }
        case FT_COLR_PAINT_EXTEND_REFLECT: {
            // One cycle runs up and back down, so it is two periods long. With stops from 0 to 1,
            // t = 1.25 lies on the way back and becomes 0.75.
            double m = std::fmod(t - first, 2 * period);
            if (m < 0)
                m += 2 * period;
            if (m > period)
                m = 2 * period - m;
            return first + m;
        }
        default:
            return std::clamp(t, first, last);
        }
    }

    Colour at(double parameter) const
    {
        const double t = extended(parameter);
        if (t <= stops[0].offset)
            return stops[0].colour;
        if (count < 2 || t >= stops[count - 1].offset)
            return stops[count - 1].colour;
        // Finds the first stop at or beyond t. The one before it lies strictly below t, so the
        // span is positive. With stops at 0, 0.5, 0.5 and 1, t = 0.5 gives the colour of the
        // second stop, while t = 0.6 mixes the last two.
        std::size_t i = 1;
        while (i < count - 1 && stops[i].offset < t)
            ++i;
        const Stop& before = stops[i - 1];
        const Stop& after = stops[i];
        const double span = after.offset - before.offset;
        const double w = span > 0 ? (t - before.offset) / span : 1.0;
        const auto mix = [w](double a, double b) { return a + (b - a) * w; };
        return {mix(before.colour.red, after.colour.red), mix(before.colour.green, after.colour.green),
            mix(before.colour.blue, after.colour.blue), mix(before.colour.alpha, after.colour.alpha)};
    }
};

ColorGlyphPainter::ColorGlyphPainter(PaintGraphSource source)
    : graphs(source)
{
}

bool ColorGlyphPainter::hasPaintGraph(FT_FaceRec_* face, unsigned int glyph)
{
    return ColorGlyphPainter().hasPaintGraphIn(face, glyph);
}

// Only looks for the root of a graph. Painting can still fail further down, which the trial paint
// at the end finds out.
bool ColorGlyphPainter::hasPaintGraphIn(FT_FaceRec_* face, unsigned int glyph) const
{
    FT_OpaquePaint root {nullptr, 0};
    return face != nullptr && graphs.colorGlyphPaint(face, glyph, FT_COLOR_NO_ROOT_TRANSFORM, &root);
}

// Counts capacity and not size, since the buffers grow to the largest canvas painted and keep that
// memory.
std::size_t ColorGlyphPainter::scratchBytes() const
{
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < masks.size(); ++i)
        bytes += masks[i].capacity() + sources[i].capacity() + backdrops[i].capacity();
    return bytes;
}

// Paints over what the canvas already holds and does not clear it. After a failure the canvas may
// keep the layers painted before it.
ColorPaintResult ColorGlyphPainter::paint(FT_FaceRec_* face, unsigned int glyph, ColorRGBA8 foreground,
    ColorGlyphCanvas canvas, ColorGlyphPlacement placement)
{
    // The size must match exactly, 1024 bytes for 16 by 16, because later writes rely on it. The
    // product is taken in 64 bits, as 32 could overflow.
    if (canvas.width <= 0 || canvas.height <= 0 || canvas.pixels == nullptr
        || canvas.size != std::uint64_t(canvas.width) * std::uint64_t(canvas.height) * 4)
        return failed(ColorPaintFailure::canvas);
    // The placement is the root transform: FreeType's own root transform would bring the face's size in
    // a second time, so the graph is asked for without it.
    FT_OpaquePaint root {nullptr, 0};
    if (face == nullptr || !graphs.colorGlyphPaint(face, glyph, FT_COLOR_NO_ROOT_TRANSFORM, &root))
        return failed(ColorPaintFailure::noPaint);

    PaintContext context;
    context.face = face;
    context.graphs = &graphs;
    context.foreground = foreground;
    context.width = canvas.width;
    context.height = canvas.height;
    FT_Palette_Data palettes;
    FT_Color* entries = nullptr;
    // A font without a usable palette is no failure here: foreground colours still resolve, and a
    // paint that asks for a palette entry fails later. Palette 0 is the one used.
    if (FT_Palette_Data_Get(face, &palettes) == 0 && palettes.num_palettes > 0
        && FT_Palette_Select(face, 0, &entries) == 0 && entries != nullptr) {
        context.palette = entries;
        context.paletteSize = palettes.num_palette_entries;
    }

    Node node;
    node.paint = root;
    // Leads from the graph's units to canvas pixels, with the origin measured from the bottom left
    // corner.
    node.transform = {placement.scale, 0, 0, placement.scale, placement.originX, placement.originY};
    node.target = canvas.pixels;
    node.bounds = {0, 0, canvas.width, canvas.height};
    return paintNode(context, node);
}

ColorPaintResult ColorGlyphPainter::paintNode(PaintContext& context, const Node& node)
{
    // A graph can refer back to itself through a glyph reference, so this limit is what ends such
    // a loop. It also bounds the depth that picks the scratch buffers.
    if (node.depth >= deepestLevel)
        return failed(ColorPaintFailure::tooDeep);
    FT_COLR_Paint paint;
    if (!graphs.paint(context.face, node.paint, &paint))
        return failed(ColorPaintFailure::noPaint);

    switch (paint.format) {
    case FT_COLR_PAINTFORMAT_COLR_LAYERS: {
        FT_LayerIterator layers = paint.u.colr_layers.layer_iterator;
        FT_OpaquePaint layer {nullptr, 0};
        // Layers come bottom first, each over the one before. They share one depth and so reuse
        // the same scratch buffers, which is possible because a layer is finished before the next
        // begins.
        while (graphs.paintLayers(context.face, &layers, &layer)) {
            if (ColorPaintResult result = paintNode(context, node.child(layer)); !result)
                return result;
        }
        return {};
    }
    case FT_COLR_PAINTFORMAT_SOLID:
        return paintSolid(context, node, &paint.u.solid);
    case FT_COLR_PAINTFORMAT_LINEAR_GRADIENT:
        return paintLinear(context, node, &paint.u.linear_gradient);
    case FT_COLR_PAINTFORMAT_RADIAL_GRADIENT:
        return paintRadial(context, node, &paint.u.radial_gradient);
    case FT_COLR_PAINTFORMAT_GLYPH:
        return paintGlyph(context, node, &paint.u.glyph);
    case FT_COLR_PAINTFORMAT_COLR_GLYPH: {
        FT_OpaquePaint referenced {nullptr, 0};
        if (!graphs.colorGlyphPaint(
                context.face, paint.u.colr_glyph.glyphID, FT_COLOR_NO_ROOT_TRANSFORM, &referenced))
            return failed(ColorPaintFailure::noPaint);
        // The referenced glyph's graph continues under the present transform and clip, as if it
        // stood here.
        return paintNode(context, node.child(referenced));
    }
    case FT_COLR_PAINTFORMAT_TRANSFORM: {
        const FT_Affine23& m = paint.u.transform.affine;
        Node child = node.child(paint.u.transform.paint);
        // The new matrix acts on the child's coordinates first and the inherited transform after
        // it; the other order would move the child in canvas units.
        child.transform = node.transform.after(
            {fromFixed(m.xx), fromFixed(m.xy), fromFixed(m.yx), fromFixed(m.yy), fromFixed(m.dx), fromFixed(m.dy)});
        return paintNode(context, child);
    }
    case FT_COLR_PAINTFORMAT_TRANSLATE: {
        Node child = node.child(paint.u.translate.paint);
        child.transform
            = node.transform.after({1, 0, 0, 1, fromFixed(paint.u.translate.dx), fromFixed(paint.u.translate.dy)});
        return paintNode(context, child);
    }
    case FT_COLR_PAINTFORMAT_SCALE: {
        const FT_PaintScale& scale = paint.u.scale;
        const double sx = fromFixed(scale.scale_x);
        const double sy = fromFixed(scale.scale_y);
        const double cx = fromFixed(scale.center_x);
        const double cy = fromFixed(scale.center_y);
        Node child = node.child(scale.paint);
        // Scaling about a centre is sx * (x - cx) + cx, whose constant part is cx - sx * cx. With
        // sx 2 and cx 100 the offset is -100, so x = 100 stays in place.
        child.transform = node.transform.after({sx, 0, 0, sy, cx - sx * cx, cy - sy * cy});
        return paintNode(context, child);
    }
    case FT_COLR_PAINTFORMAT_COMPOSITE:
        return paintComposite(context, node, &paint.u.composite);
    // Formats without a case, such as sweep gradients, rotation and skew, fail the whole glyph, so
    // that it is not drawn with a part left out.
    default:
        return failed(ColorPaintFailure::unsupported);
    }
}

// Here and in the painters below, raw must point to the paint structure of the matching format;
// paintNode passes the union member that the format selects.
ColorPaintResult ColorGlyphPainter::paintSolid(PaintContext& context, const Node& node, const void* raw)
{
    const auto& solid = *static_cast<const FT_PaintSolid*>(raw);
    const auto colour = context.colourOf(solid.color.palette_index, solid.color.alpha);
    if (!colour)
        return failed(colour.error());
    context.forEachPixel(node, node.target,
        [&](std::uint8_t* pixel, unsigned coverage, double, double) { blendPixel(pixel, *colour, coverage); });
    return {};
}

ColorPaintResult ColorGlyphPainter::paintLinear(PaintContext& context, const Node& node, const void* raw)
{
    const auto& gradient = *static_cast<const FT_PaintLinearGradient*>(raw);
    const auto line = ResolvedLine::resolve(context, gradient.colorline);
    if (!line)
        return failed(line.error());
    // A transform that flattens the plane has no inverse, and the pixels could not be mapped back
    // to the gradient.
    if (std::abs(node.transform.determinant()) < 1e-12)
        return failed(ColorPaintFailure::colour);

    const double x0 = fromFixed(gradient.p0.x);
    const double y0 = fromFixed(gradient.p0.y);
    const double x1 = fromFixed(gradient.p1.x) - x0;
    const double y1 = fromFixed(gradient.p1.y) - y0;
    const double x2 = fromFixed(gradient.p2.x) - x0;
    const double y2 = fromFixed(gradient.p2.y) - y0;
    // With p1 or p2 on p0 the gradient has no direction; it paints nothing and counts as success.
    if ((x1 == 0 && y1 == 0) || (x2 == 0 && y2 == 0))
        return {};
    // The gradient runs along p1 projected onto the line through p0 at right angles to p2 - p0.
    const double nx = -y2;
    const double ny = x2;
    const double along = (x1 * nx + y1 * ny) / (nx * nx + ny * ny);
    const double ex = nx * along;
    const double ey = ny * along;
    // This is the squared length, so dividing the dot product by it gives the parameter directly:
    // in that example x = 50 gives 5000 / 10000 = 0.5. It is zero when p1 lies on the line from p0
    // to p2.
    const double length = ex * ex + ey * ey;
    if (length == 0)
        return {};

    const Affine inverse = node.transform.inverse();
    context.forEachPixel(node, node.target, [&](std::uint8_t* pixel, unsigned coverage, double x, double y) {
        // Takes the pixel centre back into the gradient's space, relative to p0.
        const double qx = inverse.xx * x + inverse.xy * y + inverse.dx - x0;
        const double qy = inverse.yx * x + inverse.yy * y + inverse.dy - y0;
        blendPixel(pixel, line->at((qx * ex + qy * ey) / length), coverage);
    });
    return {};
}

// Each parameter t stands for a circle with its centre at c0 + t * (c1 - c0) and radius r0 + t *
// dr. A pixel takes the colour of the largest t whose circle passes through it with a radius not
// below zero, and stays unpainted when there is none.
ColorPaintResult ColorGlyphPainter::paintRadial(PaintContext& context, const Node& node, const void* raw)
{
    const auto& gradient = *static_cast<const FT_PaintRadialGradient*>(raw);
    const auto line = ResolvedLine::resolve(context, gradient.colorline);
    if (!line)
        return failed(line.error());
    if (std::abs(node.transform.determinant()) < 1e-12)
        return failed(ColorPaintFailure::colour);

    const double cx = fromFixed(gradient.c0.x);
    const double cy = fromFixed(gradient.c0.y);
    const double r0 = fromFixed(gradient.r0);
    const double cdx = fromFixed(gradient.c1.x) - cx;
    const double cdy = fromFixed(gradient.c1.y) - cy;
    const double dr = fromFixed(gradient.r1) - r0;
    // Putting the pixel on the circle gives a * t² - 2 * b * t + c = 0. This term is the same for
    // the whole gradient; b and c change with the pixel.
    const double a = cdx * cdx + cdy * cdy - dr * dr;

    const Affine inverse = node.transform.inverse();
    context.forEachPixel(node, node.target, [&](std::uint8_t* pixel, unsigned coverage, double x, double y) {
        const double px = inverse.xx * x + inverse.xy * y + inverse.dx - cx;
        const double py = inverse.yx * x + inverse.yy * y + inverse.dy - cy;
        const double b = px * cdx + py * cdy + r0 * dr;
        const double c = px * px + py * py - r0 * r0;
        double t = 0;
        // When the centres are as far apart as the radii differ, the square term vanishes and the
        // equation is linear. Dividing by a would then blow up.
        if (std::abs(a) < 1e-9) {
            if (std::abs(b) < 1e-12)
                return;
            t = c / (2 * b);
            if (r0 + t * dr < 0)
                return;
        } else {
            const double discriminant = b * b - a * c;
            if (discriminant < 0)
                return;
            const double root = std::sqrt(discriminant);
            // a may be negative, so the sign before the root does not tell which solution is
            // larger. For circles around one centre with radii 0 and 100, a is -10000; a pixel 50
            // away gives 0.5 and -0.5, and 0.5 is taken.
            const double larger = std::max((b + root) / a, (b - root) / a);
            const double smaller = std::min((b + root) / a, (b - root) / a);
            if (r0 + larger * dr >= 0)
                t = larger;
            else if (r0 + smaller * dr >= 0)
                t = smaller;
            else
                return;
        }
        blendPixel(pixel, line->at(t), coverage);
    });
    return {};
}

// Renders the outline into a coverage mask and paints the child through it. The outline sits in
// the face's single glyph slot, which a nested glyph overwrites, so the mask must be complete
// before the recursion. The slot's earlier content is lost to the caller as well.
ColorPaintResult ColorGlyphPainter::paintGlyph(PaintContext& context, const Node& node, const void* raw)
{
    const auto& glyph = *static_cast<const FT_PaintGlyph*>(raw);
    FT_Face face = context.face;
    // The outline is wanted in font units, untouched by the face's size or transform, since the
    // node's transform already holds the whole placement.
    if (FT_Load_Glyph(face, glyph.glyphID, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP
                | FT_LOAD_IGNORE_TRANSFORM) != 0
        || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return failed(ColorPaintFailure::outline);

    // An inherited clip comes from a mask of a smaller depth, so filling this one does not disturb
    // it.
    std::vector<std::uint8_t>& mask = masks[std::size_t(node.depth)];
    const std::size_t pixels = context.pixelCount();
    if (mask.size() < pixels)
        mask.resize(pixels);
    // The buffer may still hold the mask of a sibling or an earlier glyph, and may be longer than
    // this canvas needs.
    std::memset(mask.data(), 0, pixels);

    // FreeType renders outlines in 1/64 pixels and takes matrix terms as 16.16, hence both
    // factors. At scale 0.01 a coordinate of 500 becomes 320, which is 5 pixels. The clamp keeps
    // the rounded value within 32 bits.
    const auto fixed = [](double value) {
        return FT_Fixed(std::lround(std::clamp(value * 64.0 * 65536.0, -2147483648.0, 2147483647.0)));
    };
    const Affine& t = node.transform;
    FT_Matrix matrix {fixed(t.xx), fixed(t.xy), fixed(t.yx), fixed(t.yy)};
    FT_Outline* outline = &face->glyph->outline;
    FT_Outline_Transform(outline, &matrix);
    const auto subpixels = [](double value) {
        return FT_Pos(std::lround(std::clamp(value * 64.0, -2147483648.0, 2147483647.0)));
    };
    // Moved after the matrix, which would otherwise scale the offsets too.
    FT_Outline_Translate(outline, subpixels(t.dx), subpixels(t.dy));

    FT_BBox box;
    // The control box encloses the control points and so the whole outline. It may be larger than
    // the ink, which costs time but loses no pixel.
    FT_Outline_Get_CBox(outline, &box);
    // The shift rounds down to whole pixels, and the clamp keeps the result within 2^30 either
    // way, so that it fits 32 bits.
    const auto pixelsOf = [](FT_Pos value) { return std::int32_t(std::clamp<FT_Pos>(value, -(1L << 36), 1L << 36) >> 6); };
    // Adding 63 rounds the far edges up: 65 becomes 128 and so 2 pixels. Rows count downwards, so
    // the highest y gives the top: at height 16 a yMax of 640 is 10 pixels and the top row is 6.
    const PixelBox inked {pixelsOf(box.xMin), context.height - pixelsOf(box.yMax + 63), pixelsOf(box.xMax + 63),
        context.height - pixelsOf(box.yMin)};

    FT_Bitmap bitmap;
    FT_Bitmap_Init(&bitmap);
    bitmap.rows = unsigned(context.height);
    bitmap.width = unsigned(context.width);
    // A positive pitch puts the top row first in memory, as forEachPixel expects. The bitmap
    // borrows the mask's storage and must not be released through FreeType.
    bitmap.pitch = context.width;
    bitmap.buffer = mask.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    if (FT_Outline_Get_Bitmap(face->glyph->library, outline, &bitmap) != 0)
        return failed(ColorPaintFailure::outline);
    // Multiplying intersects the two clips and keeps soft edges: 128 under 128 leaves 64.
    if (node.clip != nullptr)
        for (std::size_t i = 0; i < pixels; ++i)
            mask[i] = productByte(mask[i], node.clip[i]);

    Node child = node.child(glyph.paint);
    child.clip = mask.data();
    child.bounds = node.bounds.intersected(inked);
    // Even with nothing to cover, the child is still visited, so an unsupported format or a bad
    // colour below is reported wherever the glyph lies.
    if (child.bounds.right <= child.bounds.left || child.bounds.bottom <= child.bounds.top)
        child.bounds = {};
    return paintNode(context, child);
}

// Needs two whole pictures, because a mode may depend on places where only one input has paint.
// Both start transparent and are merged onto the target at the end.
ColorPaintResult ColorGlyphPainter::paintComposite(PaintContext& context, const Node& node, const void* raw)
{
    const auto& composite = *static_cast<const FT_PaintComposite*>(raw);
    const std::size_t bytes = context.pixelCount() * 4;
    std::vector<std::uint8_t>& source = sources[std::size_t(node.depth)];
    std::vector<std::uint8_t>& backdrop = backdrops[std::size_t(node.depth)];
    if (source.size() < bytes)
        source.resize(bytes);
    if (backdrop.size() < bytes)
        backdrop.resize(bytes);
    std::memset(source.data(), 0, bytes);
    std::memset(backdrop.data(), 0, bytes);

    Node child = node.child(composite.source_paint);
    // The inputs are painted without the clip, which is applied once in the merge below. Applying
    // it here too would count partial coverage twice and thin the edges.
    child.clip = nullptr;
    child.bounds = {0, 0, context.width, context.height};
    child.target = source.data();
    if (ColorPaintResult result = paintNode(context, child); !result)
        return result;
    // The backdrop reuses the child's depth and its deeper buffers. The finished source is not
    // touched, since it belongs to this node's depth.
    child.paint = composite.backdrop_paint;
    child.target = backdrop.data();
    if (ColorPaintResult result = paintNode(context, child); !result)
        return result;

    const auto mode = std::uint8_t(composite.composite_mode);
    if (mode >= FT_COLR_COMPOSITE_MAX)
        return failed(ColorPaintFailure::unsupported);
    std::uint8_t combined[4];
    context.forEachPixel(node, node.target, [&](std::uint8_t* pixel, unsigned coverage, double, double) {
        // The buffers have the target's layout, so the distance from its start finds the same
        // pixel in both. The target may itself be the buffer of an outer composite.
        const std::size_t offset = std::size_t(pixel - node.target);
        // Nothing over nothing is nothing in every mode: the pixel stays as it is.
        if (source[offset + 3] == 0 && backdrop[offset + 3] == 0)
            return;
        compositePixel(mode, source.data() + offset, backdrop.data() + offset, combined);
        // The combined pixel is already premultiplied, so coverage scales its colour and alpha
        // alike before it goes over the target.
        const unsigned a = productByte(coverage, combined[3]);
        const unsigned remaining = 255 - a;
        for (int i = 0; i < 3; ++i)
            pixel[i] = std::uint8_t(
                std::min(255u, unsigned(productByte(coverage, combined[i])) + (pixel[i] * remaining + 127) / 255));
        pixel[3] = std::uint8_t(std::min(255u, a + (pixel[3] * remaining + 127) / 255));
    });
    return {};
}

// Finds out whether a graph can be painted by painting it on a small canvas that is thrown away.
// The painter is local, so its scratch memory is freed on return.
bool colorGlyphTrialPaintSucceeds(FT_FaceRec_* face, unsigned int glyph, PaintGraphSource source)
{
    if (face == nullptr)
        return false;
    constexpr int edge = 16;
    std::array<std::uint8_t, edge * edge * 4> pixels {};
    const unsigned ppem = face->size != nullptr ? face->size->metrics.y_ppem : 0;
    const ColorGlyphCanvas canvas {pixels.data(), pixels.size(), edge, edge};
    ColorGlyphPainter painter(source);
    // A face without a size, or with a ppem of 0, counts as 1 here so that the scale does not
    // divide by zero.
    return bool(painter.paint(face, glyph, {180, 180, 180, 255}, canvas, {0, 4.0, edge / double(ppem == 0 ? 1 : ppem)}));
}

} // namespace Halcyrune::Linux
