#pragma once

// Font box-drawing glyphs often stop a pixel or two short of the cell edges, which shows as gaps between
// cells. These functions work on a scratch bitmap that holds such a glyph (rows of `width` bytes without
// gaps, the font's cell somewhere inside it): they say which edges a character's strokes are meant to
// touch, repeat the outermost inked column or row out to the scratch's border, and move rows up or down
// to centre a glyph family. Ink is a byte of 128 or more. Pure functions, working in place.

#include <cstdint>

namespace Halcyrune::Rendering {

// Which cell edges the strokes of a box-drawing, block, shade, mosaic or wedge character reach. Every flag
// is set false first; false, with nothing else touched, for the dashed lines and for code points the
// procedural drawing does not describe. Diagonals, wedges and shades reach no edge (answer true).
bool boxReachEdges(std::uint32_t codePoint, bool* left, bool* right, bool* top, bool* bottom);

// Extends the strokes of the glyph drawn in the cell [cellLeft, cellRight) × [cellTop, cellBottom) to the
// flagged borders of the width × height scratch: horizontally within the cell's rows, then vertically
// across the whole scratch width. A cell reaching past the scratch is cut to it.
void edgeStretchBoxScratch(std::uint8_t* scratch, int width, int height, int cellLeft, int cellRight, int cellTop,
    int cellBottom, bool stretchLeft, bool stretchRight, bool stretchTop, bool stretchBottom);

// Moves whole rows down by shift (up when negative), clearing the rows that open up; everything is cleared
// when the shift is as large as the scratch.
void translateScratchVertical(std::uint8_t* scratch, int rowBytes, int rows, int shift);

} // namespace Halcyrune::Rendering
