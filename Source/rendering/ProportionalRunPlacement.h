#pragma once

// Proportional runs drawn over the grid cells they own. The general walk hands each run's anchor cell
// here: the run's text is shaped once and laid out across its cells, and its glyphs are placed one by one
// from the proportional glyph sheet; when that cannot be done (a glyph the face lacks, glyph inks that
// overlap, a glyph that cannot be drawn) the whole run is drawn as strips of the strip sheet instead.
// Selected parts of a run drawn by glyphs get a background that follows the selected letters, and the
// run publishes the skip-ink taps of its columns for the underlines drawn under it.
//
// Used only on the thread that builds frames; its scratch is that thread's own.

#include <cstdint>
#include <span>

#include "rendering/CellWalk.h"
#include "text/TextStores.h"

namespace Halcyrune::Rendering {

// One glyph drawn from the sheet at unit scale: its ink on screen, the screen x of its slot, how far the
// row's top lies below the slot's top (atlas pixels) and the slot's rectangle.
struct ProportionalGlyphInk {
    float inkLeft = 0;
    float inkRight = 0;
    float glyphX = 0;
    float rowOffset = 0;
    AtlasRect rect;
};

// The anchor cell of a run as the body hands it over.
struct ProportionalRunCell {
    const Cell* anchor = nullptr;
    const TextSizeSpec* sizeRecord = nullptr;
    float x = 0;             // in cell widths from the first column (the letter's x under letter layout)
    float gridColumn = 0;    // the column times the line's doubling
    std::int32_t column = 0; // in the row's cells
    std::int32_t row = 0;
    bool doubled = false; // the run's line (for a scaled run: its block's first line) is doubled
    LineAttribute lineAttribute = LineAttribute::single; // of the row being walked
    FontFace face = FontFace::regular;
    std::uint32_t faceSelector = 0;
    std::uint32_t style = 0; // the luminance class in bits 8 to 10
    RGBA ink;                // as the glyphs carry it, secondary ink decided
    RGBA ground;             // with the walk's background sign
    bool selectionClaims = false; // the selection tints backgrounds: claims follow the letters
    RGBA selectionColor;          // the claims' colour, opacity included
    bool cursorPass = false;
};

// What a run came to: whether it was drawn, by the sheet's glyphs or by strips, whether claims were made,
// and where its ink lies on screen (the range the run's decorations are cut to).
struct ProportionalRunResult {
    bool drawn = false;
    bool byGlyphs = false;
    bool claimed = false;
    bool inkSpan = false;
    float inkStart = 0;
    float inkEnd = 0;
};

// Readies the row's claims before its cells are walked: with skip ink on and a row that may hold runs,
// every column of a run anchored on the row is claimed, its tap empty until the run exports one. The
// frame's run taps and claims point at the row's; otherwise they are emptied. The cursor pass over the row
// walked last keeps the row's state.
void beginProportionalRunRow(FrameContext& frame, std::int32_t row, bool rowHoldsRuns, bool cursorPass = false);

// Draws the run anchored at the cell, and sets the walk's skip-ink continuation column to −2.
ProportionalRunResult placeProportionalRun(FrameContext& frame, const ProportionalRunCell& run);

// The state the row's runs left: per column the claimed tap and the claim, the columns runs drawn by
// glyphs cover, and the inks of the glyphs drawn. Valid until the next row on the same thread.
struct ProportionalRunRowState {
    std::span<const SkipInkTap> taps;
    std::span<const std::uint8_t> claims;
    std::span<const std::uint8_t> claimedColumns;
    std::span<const ProportionalGlyphInk> inks;
};
ProportionalRunRowState proportionalRunRowState();

} // namespace Halcyrune::Rendering
