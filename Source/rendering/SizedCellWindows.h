#pragma once

// The glyphs of cells that are not one ordinary glyph in one cell: the cells of a sized block, wide
// characters drawn from the second atlas, glyphs of double-size lines drawn from a double slot, and
// scaled colour glyphs. A scaled glyph is drawn either as windows (tiles) of the glyph rasterized at its
// larger size, fetched once per block and build through the window cache, or as one quad of the cell's
// own glyph stretched over the block, cut to the current row. Each function reads the cell as the walk
// describes it and writes its records directly.

#include <cstdint>
#include <span>

#include "rendering/GlyphEmission.h"
#include "rendering/SizedBlockGeometry.h"

namespace Halcyrune::Rendering {

// Which of the walk's glyph routes a cell takes.
struct SizedGlyphRoutes {
    bool wideTile = false; // the wide glyph of a sized block, from the second atlas
    bool wideSlot = false; // a wide glyph from the second atlas's wide slot
    bool sizedTile = false; // the glyph of a sized block, from the primary atlas
    bool doubleSlotQuad = false; // as one quad of the double slot, when there are no tiles
};

// A cell as the sized-text steps see it. Outside a sized block `sizeRecord` is null and the block geometry
// keeps its defaults.
struct SizedCell {
    GlyphCell glyph; // the cell, its place, face, style word (phase included), ink and ground
    RGBA background; // of its background records, signed as the walk writes them
    RGBA undecidedInk; // the ink before any secondary-ink decision
    // A cell of a proportional run in a selection that tints: each background record is tinted when the
    // selection covers the column under its middle.
    bool tintsSelectedPieces = false;
    const TextSizeSpec* sizeRecord = nullptr;
    SizedBlockGeometry block;
    std::uint64_t entry = 0; // the block's slot in the window cache, named alike by all its cells
    bool wideLead = false; // the lead cell of a double-width character
    float horizontalScale = 1;
    float glyphCells = 1; // how many cells wide the glyph is drawn
    float drawnCells = 1; // how much of the block the cell draws
    // The cell's own glyph: for a cell of a sized block the whole glyph, or on the wide-slot and
    // double-slot quads the row's slice of it, `sliceTopPad` texels of padding above the slice.
    AtlasGlyph coverage;
    float sliceTopPad = 0;
    SizedGlyphRoutes routes;
    bool hidesGlyph = false; // marked not to draw its glyph: its records carry no coverage
    bool softFont = false; // a soft-font character
    bool proceduralCandidate = false; // a box-drawing character drawn from the font
    bool phaseSnapped = false; // laid out letter by letter: the glyph's left edge is `snappedX`
    float snappedX = 0;
    float widthFactor = 1; // the share of the glyph a letter-layout cell shows
    std::span<const std::uint32_t> text; // the code points of a colour cluster
};

// The background records of a cell of a sized block, with the block's windows baked in as coverage (or
// slices of the cell's own glyph when the block has no windows). Nothing when backgrounds are switched
// off.
void sizedWindowsOfCell(FrameContext& frame, const SizedCell& cell);

// A wide glyph from the second atlas, or the glyph of a sized block as tiles or as one scaled quad.
void sizedGlyphTilesOfCell(FrameContext& frame, const SizedCell& cell);

// The glyph as one quad of the double slot in the sized-glyph list. The windows letter layout draws
// instead are the letter layout's own.
void letterSizedWindowsOfCell(FrameContext& frame, const SizedCell& cell);

// A colour glyph at the size of its block, as tiles of the glyph drawn larger or as one quad of the
// cell's own colour glyph, cut to the current row.
void sizedColorTilesOfCell(FrameContext& frame, const SizedCell& cell);

} // namespace Halcyrune::Rendering
