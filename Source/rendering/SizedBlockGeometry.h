#pragma once

// Where a block of sized text lies in the frame. A text-size request draws a character (or a run of text)
// over a block of cells several rows high, possibly at a fraction of the block's size and aligned inside
// it; every cell of the block places its windows, quads and decorations from the same few numbers.

#include <cstdint>

#include "rendering/FrameVectors.h"
#include "text/RowMeta.h"
#include "text/TextStores.h"

namespace Halcyrune::Rendering {

struct BuildInputs;

// The fraction a request shrinks its text to: numerator / denominator when that is a proper fraction,
// else 1.
float sizedFraction(const TextSizeSpec& sizeRecord);
// How far the shrunk text moves inside its block, as a share of the room the fraction leaves: 1 to the
// right or bottom, 0.5 centred, 0 to the left or top.
float horizontalAlignmentFactor(const TextSizeSpec& sizeRecord);
float verticalAlignmentFactor(const TextSizeSpec& sizeRecord);

// The cell of a block the walk is at.
struct SizedBlockPlace {
    std::int32_t row = 0;
    std::int32_t column = 0; // of the block's lead cell, in grid columns
    std::int32_t sizedRunRow = 0; // the cell's row inside its block, as its pen stores it
    float widthCells = 1; // the block's width
    float horizontalScale = 1; // the cell's horizontal scale
    LineAttribute lineAttribute = LineAttribute::single; // of the cell's row
};

// A block as its cells draw it. Outside a block the scale factor is 1, the offset 0 and the vertical
// factor 1.
struct SizedBlockGeometry {
    std::int32_t scale = 1; // rows of the block
    std::int32_t rowInBlock = 0;
    std::int32_t firstRow = 0; // grid row of the block's first row, negative when it starts above the grid
    float vertical = 1; // the glyph's height in rows
    Vec2 origin; // the block's top-left corner, pixels
    float scaleFactor = 1; // the fraction the text is drawn at
    Vec2 offset; // where the shrunk text sits inside the block, pixels from the origin
    float decorationStretch = 1; // how much wider the block's decorations are drawn than the cell's
};

SizedBlockGeometry sizedBlockGeometry(
    const BuildInputs& inputs, const TextSizeSpec& sizeRecord, const SizedBlockPlace& place);

} // namespace Halcyrune::Rendering
