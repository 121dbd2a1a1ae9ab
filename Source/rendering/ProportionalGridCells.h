#pragma once

// A proportional run keeps its text whole in its anchor cell and covers the cells after it with
// continuation cells. When such a run is drawn with the grid's own face instead, each of its cells shows
// one code point of the run's text as an ordinary cell.

#include <cstdint>

#include "rendering/FrameRecords.h"
#include "text/Cell.h"

namespace Halcyrune::Rendering {

// True when the cell at `column` of the row whose first cell is inputs.cells[rowBase] belongs to a
// proportional run; `out` then holds the ordinary cell to draw in its place: the cell with the run text's
// code point at its offset from the anchor (0 past the text's end), without its text reference, multicell
// flags and text-size slot.
bool gridFaceCellOfProportionalRun(
    const BuildInputs& inputs, std::int64_t rowBase, std::int32_t column, const Cell& cell, Cell& out);

} // namespace Halcyrune::Rendering
