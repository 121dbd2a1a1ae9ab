#pragma once

// The constant tables behind the box-drawing decomposition and the analytic cell shapes. They live in
// BoxDrawingTables.cpp, which tools/box-drawing/generate.py writes.

#include <array>
#include <cstdint>
#include <span>

#include "rendering/BoxDrawing.h"
#include "rendering/BoxGeometry.h"

namespace Halcyrune::Rendering::BoxDrawing::Tables {

// The arms of U+2500 to U+257F; the characters drawn by other rules (dashes, arcs, diagonals) hold 0.
extern const std::array<Edges, 128> boxEdgeTable;

// Masks of the octants U+1CD00 onward: bit (2 × row + column) over 2 columns by 4 rows.
extern const std::array<std::uint8_t, 230> octantMasks;

// Masks of the sextants U+1FB00 onward: bit (2 × row + column) over 2 columns by 3 rows.
extern const std::array<std::uint8_t, 60> sextantMasks;

// Masks of the quadrants U+2596 onward: bit (2 × row + column) over 2 columns by 2 rows.
extern const std::array<std::uint8_t, 10> quadrantMasks;

// Sample masks of the wedges U+1FB3C to U+1FB67: bit (3 × row + column) set where the shape covers the
// sample point (column / 2, row / 3), rows top to bottom.
extern const std::array<std::uint16_t, 44> wedgeSampleMasks;

// A primitive as the tables keep it; the fields an arm needs are set by code.
struct TablePrimitive {
    PrimitiveKind kind = PrimitiveKind::rectangle;
    Side side = Side::up;
    ShadePolarity polarity = ShadePolarity::normal;
    float alpha = 1;
    std::array<float, 6> points {};
};

// The primitives of one code point: `count` entries of the pool from `first`.
struct PrimitiveRun {
    std::uint16_t first = 0;
    std::uint16_t count = 0;
};

// The code points first..last take one run each, from `firstRun` on.
struct PrimitiveRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint16_t firstRun = 0;
};

// Ranges sorted by code point, without overlap.
extern const std::span<const PrimitiveRange> primitiveRanges;
extern const std::span<const PrimitiveRun> primitiveRuns;
extern const std::span<const TablePrimitive> primitivePool;

// The analytic shapes of the black triangles and the Powerline separators.
struct AnalyticShapeEntry {
    std::uint32_t codePoint = 0;
    PowerlineShape shape;
};
extern const std::span<const AnalyticShapeEntry> analyticShapes; // sorted by code point

} // namespace Halcyrune::Rendering::BoxDrawing::Tables
