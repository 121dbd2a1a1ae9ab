#pragma once

// The vocabulary of procedurally drawn characters: box drawing, block elements, shades, octants, sextants,
// wedges, legacy-computing diagonals, scan lines, black triangles and the Powerline separators. A code
// point maps to a short list of primitives whose coordinates are fractions of the cell, so that the same
// description draws seamlessly at every cell size. Nothing here draws; every function is a pure mapping
// over constant tables, callable from any thread.

#include <array>
#include <cstdint>

namespace Halcyrune::Rendering {

// Which stipple phase a shade uses: inverse lights the complement of the normal pattern.
enum class ShadePolarity : std::uint8_t { normal = 0, inverse = 1 };

// How shades are drawn: as stipple patterns, or as flat fills at the shade's density.
enum class ShadeStyle : std::uint8_t { pattern = 0, fill = 1 };

namespace BoxDrawing {

enum class PrimitiveKind : std::uint8_t {
    rectangle = 0, // points (x0, y0) top-left, (x1, y1) bottom-right
    arm = 1, // from the centre line to the edge named by `side`
    line = 2, // a straight stroke from (x0, y0) to (x1, y1)
    arc = 3, // a rounded corner; (x0, y0) point toward its arms: 1 right or down, 0 left or up
    triangle = 4, // a filled triangle (x0, y0), (x1, y1), (x2, y2)
    shade = 5, // a stippled rectangle of density `alpha`
    edgeLine = 6, // a light line along the cell: vertical at x0 over y0..y1, horizontal at y0 over x0..x1
};

enum class StrokeWeight : std::uint8_t { light = 0, heavy = 1, doubled = 2 };

// The cell edge an arm runs to. An edge line stores its orientation here too.
enum class Side : std::uint8_t { up = 0, down = 1, left = 2, right = 3 };
inline constexpr Side verticalLine = Side::up;
inline constexpr Side horizontalLine = Side::right;

// One geometric element; every field a kind does not use is zero (alpha 1).
struct Primitive {
    PrimitiveKind kind = PrimitiveKind::rectangle;
    StrokeWeight weight = StrokeWeight::light;
    Side side = Side::up;
    std::array<float, 6> points {}; // x0, y0, x1, y1, x2, y2 as fractions: x of the width, y of the height
    float alpha = 1; // coverage of a solid primitive, density of a shade
    std::uint8_t dashCount = 0; // dashes of a dashed arm, 0 solid
    float reach = 0; // the drawn fraction of a shortened arm, 0 the whole arm
    ShadePolarity polarity = ShadePolarity::normal;
    friend constexpr bool operator==(const Primitive&, const Primitive&) = default;
};

inline constexpr std::uint32_t maxPrimitives = 12;

// The description of one code point: `count` primitives in drawing order. Entries past `count` are
// whatever an earlier description left there.
struct Glyph {
    std::array<Primitive, maxPrimitives> primitives;
    std::uint32_t count = 0;

    // Appends while there is room; a primitive beyond the twelfth is dropped.
    constexpr void append(const Primitive& primitive)
    {
        if (count < maxPrimitives)
            primitives[count++] = primitive;
    }
};

// The arms of a box-drawing character: four weight bytes for up, down, left and right, low byte first;
// each 0 none, 1 light, 2 heavy, 3 double.
struct Edges {
    std::uint32_t packed = 0;

    constexpr std::uint8_t weightByte(Side side) const
    {
        return std::uint8_t(packed >> (8 * static_cast<unsigned>(side)));
    }
    friend constexpr bool operator==(const Edges&, const Edges&) = default;
};

// A quadrant or sextant as a grid of sub-cells: bit (column + 2 × row) set when filled, row 0 at the top.
struct MosaicMask {
    std::uint32_t mask = 0;
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
    friend constexpr bool operator==(const MosaicMask&, const MosaicMask&) = default;
};

// Fills the description of a code point and answers its primitive count; 0 when the code point is not
// drawn procedurally (the description is then empty).
std::uint32_t decompose(std::uint32_t codePoint, Glyph* glyph);

// The dashed box-drawing characters, U+2504 to U+250B and U+254C to U+254F.
constexpr bool isDash(std::uint32_t codePoint)
{
    return (codePoint >= 0x2504 && codePoint <= 0x250B) || (codePoint >= 0x254C && codePoint <= 0x254F);
}

struct PowerlineShape; // BoxGeometry.h

// The code points drawn procedurally even when the font has a glyph for them: diagonals, block elements,
// the black triangles, the Powerline separators, octants and the legacy-computing mosaics and diagonals.
// The other box-drawing lines come from the font first, stretched to the cell edges.
constexpr bool prefersProcedural(std::uint32_t codePoint)
{
    constexpr std::uint32_t ranges[][2] = {
        {0x2571, 0x2573}, {0x2580, 0x259F}, {0x25E2, 0x25E5}, {0xE0B0, 0xE0BF}, {0x1CD00, 0x1CDE5},
        {0x1FB00, 0x1FBAF}, {0x1FBCE, 0x1FBCF}, {0x1FBD0, 0x1FBDF}, {0x1FBE4, 0x1FBE7},
    };
    for (const auto& range : ranges)
        if (codePoint >= range[0] && codePoint <= range[1])
            return true;
    return false;
}

// Whether the procedural drawing can draw the code point at all.
bool covers(std::uint32_t codePoint);

// The analytic shape of a Powerline separator, U+E0B0 to U+E0BF, which the cell walk emits as one overlay
// record; false with the shape cleared for any other code point.
bool powerlineShape(std::uint32_t codePoint, PowerlineShape* shape);

// The grid of a sextant (U+1FB00 to U+1FB3B, 2 × 3) or a quadrant (U+2596 to U+259F, 2 × 2); false with
// all fields 0 for anything else.
bool mosaicMaskForCodePoint(std::uint32_t codePoint, MosaicMask* mask);

} // namespace BoxDrawing
} // namespace Halcyrune::Rendering
