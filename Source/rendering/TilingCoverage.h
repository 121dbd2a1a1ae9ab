#pragma once

// The pieces of tall brackets, braces, integrals and summation signs are stacked one per cell. Each drawn
// piece is moved and stretched so that its strokes meet the cell edges its neighbours continue from.

#include <cstdint>
#include <span>

namespace Halcyrune::Rendering {

// Bits of a code point's tiling reach.
inline constexpr std::uint32_t tilingPiece = 1u << 0;
inline constexpr std::uint32_t tilingReachesTop = 1u << 8;
inline constexpr std::uint32_t tilingReachesBottom = 1u << 16;
inline constexpr std::uint32_t tilingMiddle = 1u << 24; // centred on its cell

// 0 for a code point that is no tiling piece.
std::uint32_t tilingReach(std::uint32_t codePoint);

// The piece whose stem a bare extension piece borrows; 0 when none.
std::uint32_t stemDonor(std::uint32_t codePoint);

// Pieces placed against their edge but never stretched.
bool isMovedNotReshaped(std::uint32_t codePoint);

enum class TilingEdge : std::uint8_t { top, bottom };

// A drawn mask (stride bytes a row, rows rows) and the cell inside it: columns [x0, x1), rows [y0, y1).
struct TilingCoverage {
    std::span<std::uint8_t> mask;
    int stride = 0;
    int rows = 0;
    int x0 = 0;
    int x1 = 0;
    int y0 = 0;
    int y1 = 0;

    // Finishes a piece c that was drawn from the bitmap of drawn (its stem donor, or c itself).
    void finish(std::uint32_t codePoint, std::uint32_t drawn);
    // Clears the rows beyond the edges the piece reaches and, in a cell of 3 rows or more, extends its
    // strokes to those edges.
    void stretch(std::uint32_t codePoint);
    // Makes every row of the cell a copy of one row (the bottom edge's stronger row when the row lies
    // outside the cell): an extension piece becomes a uniform stem.
    bool fillFromStemRow(int row);
    void extendEdge(TilingEdge edge);
    // The first row from the edge inwards with a pixel of at least 128, or the row after it when that one
    // holds more ink; -1 when none.
    int strongerEdgeRow(TilingEdge edge) const;

private:
    bool usable() const;
};

} // namespace Halcyrune::Rendering
