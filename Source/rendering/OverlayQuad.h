#pragma once

// The quad every overlay tier builds before it becomes an overlay record: a rectangle in frame pixels with
// a straight-alpha colour, rounded corners and an optional ring.

#include <cstdint>

#include "rendering/FrameVectors.h"

namespace Halcyrune::Rendering {

using OverlayColor = RGBA;

struct OverlayQuad {
    float x0 = 0;
    float y0 = 0;
    float x1 = 0;
    float y1 = 0;
    OverlayColor color;
    float cornerRadius = 0; // 0 square
    float ringWidth = 0; // 0 filled
    bool pill = false; // a search-match pill; not carried into the record
    friend constexpr bool operator==(const OverlayQuad&, const OverlayQuad&) = default;
};

// The quad over columns first to last (inclusive) of a row, square and filled.
constexpr OverlayQuad cellSpanQuad(int first, int last, int row, float cellWidth, float cellHeight, float originX,
    float originY, const OverlayColor& color)
{
    OverlayQuad quad;
    quad.x0 = float(first) * cellWidth + originX;
    quad.y0 = float(row) * cellHeight + originY;
    quad.x1 = (float(last) + 1) * cellWidth + originX;
    quad.y1 = (float(row) + 1) * cellHeight + originY;
    quad.color = color;
    return quad;
}

} // namespace Halcyrune::Rendering
