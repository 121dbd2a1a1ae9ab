#pragma once

// The geometry of procedural glyphs: a description (BoxDrawing.h) becomes drawing calls on a sink
// (BoxDrawSink.h) for one cell rectangle in pixels. Strokes snap to whole pixels so that neighbouring cells
// join, double lines meet at corners and crossings, diagonals overshoot the cell to continue into the next,
// and rounded corners are as round as the cell allows. Stroke weights follow a measured profile where one
// is given.

#include <cstdint>

#include "rendering/BoxDrawing.h"
#include "rendering/BoxStrokeProfile.h"
#include "rendering/PixelGeometry.h"

namespace Halcyrune::Rendering {

class BoxDrawSink;

namespace BoxDrawing {

// The shapes the overlay path draws analytically, one record each. The codes are those of the overlay
// record's shape field.
enum class ShapeKind : std::uint8_t {
    none = 0,
    triangle = 1, // filled p0 p1 p2
    capsule = 2, // the stroke p0-p1 with round caps
    halfEllipse = 3, // centre p0, radii p1, the half x >= p0.x when p2.x = 1, x <= p0.x when p2.x = -1
    halfRing = 4, // as halfEllipse, ring half width p2.y as a fraction of the height
    chevron = 5, // the strokes p0-p1 and p1-p2 on the inner side of the triangle p0 p1 p2
    edge = 6, // the stroke p0-p1 on the side toward p2
    arc = 7, // an elliptical arc
};

// An analytic shape: points or radii as fractions of the cell (x of the width, y of the height), a stroke
// width as a fraction of the cell height, and one further parameter. As eight floats p1 to p8 these are
// p0.x, p0.y, p1.x, p1.y, p2.x, p2.y, thickness and extra.
struct PowerlineShape {
    ShapeKind kind = ShapeKind::none;
    Point<float> p0;
    Point<float> p1;
    Point<float> p2;
    float thickness = 0;
    float extra = 0;
    friend constexpr bool operator==(const PowerlineShape&, const PowerlineShape&) = default;
};

// The analytic shape of a black triangle (U+25E2 to U+25E5) or a Powerline separator (U+E0B0 to U+E0BF);
// false with the shape zeroed for anything else.
bool analyticCellShape(std::uint32_t codePoint, PowerlineShape* shape);

} // namespace BoxDrawing

// Draws the code point's description into the cell (x, y, width, height) in pixels. `size` is the
// reference size of stroke widths, the cell height when 0 or less. False, before any drawing call, for a
// code point that is not drawn procedurally.
bool buildBoxGlyph(std::uint32_t codePoint, Rect<float> cell, float size, const BoxDrawing::BoxStrokeProfile* profile,
    BoxDrawSink& sink);

// The same for a description already made; false for an empty one.
bool buildBoxGlyph(const BoxDrawing::Glyph& glyph, Rect<float> cell, float size,
    const BoxDrawing::BoxStrokeProfile* profile, BoxDrawSink& sink);

} // namespace Halcyrune::Rendering
