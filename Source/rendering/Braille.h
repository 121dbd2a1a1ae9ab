#pragma once

// Braille patterns (U+2800 to U+28FF) are drawn as overlay shapes rather than font glyphs, so that their
// dots sit on one lattice that runs on from cell to cell and take the style the user chose. A cell holds
// 2 × 4 dots: dot columns 0 (left) and 1, dot rows 0 (top) to 3. Bit k of the code point's low byte is
// braille dot k + 1: bits 0-2 the left column rows 0-2, bits 3-5 the right column rows 0-2, bit 6 the left
// and bit 7 the right dot of row 3.

#include <cstdint>
#include <string_view>

#include "preferences/Enumerations.h"
#include "rendering/FrameVectors.h"
#include "rendering/InstanceRecords.h"

namespace Halcyrune::Rendering {

// The setting's names; any other text, the same names in capitals included, is the regular style.
BrailleStyle brailleStyleFromString(std::string_view text);
// "regular" also for a value out of range.
std::string_view brailleStyleToString(BrailleStyle style);

// The dot grid of one pane, in pixels.
struct BrailleLattice {
    float originX = 0; // where cell column 0 and row 0 begin
    float originY = 0;
    float cellWidth = 0; // the cell pitch
    float cellHeight = 0;
    BrailleStyle style = BrailleStyle::Regular;
    std::int32_t subpixelSteps = 0; // horizontal dot centres snap to 1 / steps of a pixel; none below 1
    bool subpixelFloor = false; // snap by truncating instead of rounding
    friend constexpr bool operator==(const BrailleLattice&, const BrailleLattice&) = default;
};

// A dot's bounds in pixels.
struct DotRect {
    float x0 = 0;
    float y0 = 0;
    float x1 = 0;
    float y1 = 0;
    friend constexpr bool operator==(const DotRect&, const DotRect&) = default;
};

// The rectangle of one dot of one cell: the dot's lattice square in the raster style, else a square dot
// around the dot's centre. All zero for a lattice without a positive cell size.
DotRect brailleDotRect(const BrailleLattice& lattice, int cellColumn, int cellRow, int dotColumn, int dotRow);

// Writes one overlay record per dot of a braille cell to out[0 .. capacity) and answers how many it wants;
// a null output only counts. The raised dots are drawn in every style; the outline and pinpoint styles
// also mark the positions of the others (the six upper ones in their 6-dot forms). 0 for code points
// outside U+2800 to U+28FF.
int emitBrailleDots(std::uint32_t codePoint, const BrailleLattice& lattice, int cellColumn, int cellRow, RGBA color,
    OverlayInstance* out, int capacity);

// Moves the lattice vertically so that the dots centre on the text band anchor - extent / 2 (the middle of
// the x-height above the baseline), by no more than the blank the dot grid leaves in a dot row. Unchanged
// in the raster style and for an empty extent or cell.
BrailleLattice textAlignedBrailleLattice(BrailleLattice lattice, float anchor, float extent);

} // namespace Halcyrune::Rendering
