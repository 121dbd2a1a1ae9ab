#pragma once

// The size of an atlas slot: the cell plus room for ink that overhangs it.

#include "rendering/GlyphRasterizer.h"

namespace Halcyrune::Rendering {

struct GlyphSlotSize {
    int cellWidth = 0;
    int horizontalPadding = 0;
    int verticalPadding = 0;
    int slotWidth = 0;
    int slotHeight = 0;
};

// Padding is the largest overhang of the primary face's ink box (and the symbol face's, when measured)
// beyond the cell: at most the cell width across and half the cell height up and down. A slot is one pixel
// wider than the padded cell.
GlyphSlotSize computeGlyphSlot(const GlyphOverhangInputs& inputs);

} // namespace Halcyrune::Rendering
