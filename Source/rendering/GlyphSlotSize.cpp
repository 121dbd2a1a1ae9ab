/*
 * Turns font measurements into whole-pixel slot dimensions. Overhang is measured on each side of
 * the cell, and the larger of two opposite sides pads both, so the cell sits at the same inset
 * from either edge of its padded box.
 */
#include "rendering/GlyphSlotSize.h"

#include <algorithm>
#include <cmath>

namespace Halcyrune::Rendering {
namespace {

// Measurements that are not numbers count as no overhang.
double overhang(double value) { return std::isfinite(value) ? std::max(0.0, value) : 0.0; }

int paddingOf(double wanted, double limit)
{
    // The limit applies after rounding up and the cast truncates: a wanted 8.2 rounds to 9, and a
    // limit of 8.5 then brings it to 8.
    return int(std::min(std::ceil(wanted), std::max(0.0, limit)));
}

} // namespace

GlyphSlotSize computeGlyphSlot(const GlyphOverhangInputs& in)
{
    // The upper bound keeps the later conversions to int in range.
    const double cellHeight = std::isfinite(in.cellHeight) ? std::clamp(in.cellHeight, 0.0, 1e6) : 0.0;
    const double advance = std::isfinite(in.cellAdvance) ? std::clamp(in.cellAdvance, 0.0, 1e6) : 0.0;
    const int cellWidth = std::max(1, int(std::ceil(advance)));

    double left = in.inkLeft < 0 ? overhang(-in.inkLeft) : 0.0;
    double right = overhang(in.inkLeft + in.inkWidth - in.cellAdvance);
    double top = overhang(in.inkBottom + in.inkHeight - in.ascender);
    double bottom = overhang(-in.inkBottom - in.descender);
    if (in.hasSymbolFace) {
        const double across = overhang((in.symbolInkWidth - in.cellAdvance) / 2);
        left = std::max(left, across);
        right = std::max(right, across);
        top = std::max(top, overhang(in.symbolInkBottom + in.symbolInkHeight - in.ascender));
        bottom = std::max(bottom, overhang(-in.symbolInkBottom - in.descender));
    }

    GlyphSlotSize slot;
    slot.cellWidth = cellWidth;
    slot.horizontalPadding = paddingOf(std::max(left, right), cellWidth);
    slot.verticalPadding = paddingOf(std::max(top, bottom), cellHeight / 2);
    // An advance of 8.4 gives a cell width of 9; an overhang of 1.2 pads by 2, so the slot is 9 +
    // 4 + 1 = 14 wide.
    slot.slotWidth = cellWidth + 2 * slot.horizontalPadding + 1;
    slot.slotHeight = std::max(1, int(std::ceil(cellHeight)) + 2 * slot.verticalPadding);
    return slot;
}

} // namespace Halcyrune::Rendering
