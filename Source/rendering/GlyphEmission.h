#pragma once

// The glyph of one cell of the walk: where it comes from (the walk's own slots in the mono, wide and
// colour atlases, the backend's complete glyphs, soft fonts, windows of a glyph rasterized larger for
// double-size lines, procedural shapes and braille dots) and the records that draw it. The walk asks for a
// cell's glyph before it writes the cell's background record, which carries the glyphs drawn as its
// coverage. Every walk body uses these same steps.

#include <cmath>
#include <cstdint>
#include <span>

#include "rendering/CellWalk.h"

namespace Halcyrune::Rendering {

// The face a cell's glyph is drawn in; Fraktur is drawn italic.
FontFace cellFace(const Pen& pen);

// Keys the walk forms in the slot caches of the bindings. The style word carries the sub-pixel phase in
// bits 0 to 2 and the luminance variant in bits 8 to 10.
std::uint64_t monoGlyphKey(std::uint32_t codePoint, std::uint8_t sheetSelector, FontFace face, std::uint32_t style);
// 32-bit FNV-1a over the code points' bytes, least significant byte first.
std::uint32_t clusterHash(std::span<const std::uint32_t> codePoints);
std::uint64_t clusterGlyphKey(std::span<const std::uint32_t> codePoints, FontFace face, std::uint32_t style);
// A single code point is its own key; a cluster is hashed with the top bit set (and needs verifying).
std::uint64_t colorGlyphKey(std::span<const std::uint32_t> codePoints);

// A cell as the glyph steps see it; the walk fills it after resolving the cell's colours.
struct GlyphCell {
    const Cell* cell = nullptr;
    std::int32_t column = 0; // in the grid, before the row's scale
    std::int32_t row = 0;
    std::int32_t rowScale = 1; // 2 on double-width and double-height lines
    LineAttribute lineAttribute = LineAttribute::single;
    FontFace face = FontFace::regular;
    std::uint32_t style = 0; // the style word of glyph requests
    RGBA ink; // the text colour with its alpha
    RGBA ground; // the cell's background with its own alpha: the glyph's edges blend towards it
    const LetterExtent* letter = nullptr; // where a row laid out letter by letter places the cell, else null
    // When the frame draws solid shapes (blocks, triangles, solid Powerline shapes) as cell grounds: the
    // text colour they take, before any secondary-ink decision. Null otherwise and for the block cursor's cell.
    const RGBA* shapeInk = nullptr;
};

// Where the glyph's ink lies across the cell, for the underline rule; known for slot glyphs and for the
// cells of a shaped run whose image had its ink measured. The lines of a run's cells follow its ink.
struct GlyphInkExtent {
    bool known = false;
    float left = 0;
    float right = 0;
    bool ofRun = false; // the ink of a shaped run's cell
};

// What the cell's background record and decorations need of its glyph.
struct CellGlyphResult {
    AtlasGlyph coverage; // present when the glyph rides in the background record, cut to the cell's part
    GlyphInkExtent ink;
};

// A glyph quad in frame pixels.
struct GlyphQuad {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

// Superscript and subscript text: the quad shrinks about the centre of `box` (the built-in bitmap face keeps
// its size, being drawn pixel for pixel) and moves up or down by a share of the cell height. Other text
// keeps its quad.
GlyphQuad scriptedGlyphQuad(const BuildInputs& inputs, const Pen& pen, GlyphQuad quad, const GlyphQuad& box);

// Where a glyph at x is drawn: on the whole pixel at or after x, at one of `phases` sub-pixel offsets
// (1 to 8), the fraction truncated or rounded to the nearest phase.
struct GlyphPhase {
    float snappedX = 0;
    std::uint32_t phase = 0;
};
GlyphPhase glyphPhaseAt(float x, std::int32_t phases, bool truncate);

// The left edge, in frame pixels, of the image of the shaped run that starts at the column: the run's first
// cell, put on a whole pixel in frames that lay letters out.
float ligatureRunLeft(const BuildInputs& inputs, std::int32_t firstColumn);

// Whether a cell of a shaped run is drawn from the run's image in the ligature sheet rather than from the
// glyph that shaping gave it.
bool drawnFromLigatureStrip(const FrameContext& frame, const LigatureRun& run);

// A glyph that shaping chose, by glyph id, in a mono slot of its own (drawn when new, its ink measured);
// empty for glyph id 0, without a slot cache, or when it cannot be drawn, in which case its key is forgotten.
AtlasGlyph shapedGlyphForCell(const GlyphBackend& backend, const MonoAtlasBinding& binding, std::uint32_t glyphId,
    FontFace face, std::uint32_t style);

// The glyph of the cell's own code point in a mono slot (or complete from the backend), drawing it when
// new; empty for blanks and when it cannot be drawn. Sized blocks cut their windows and slices from it.
AtlasGlyph ownGlyphOfCell(FrameContext& frame, const GlyphCell& cell);

// Finds the cell's glyph in the order the sources are tried and writes the records that draw it into the
// glyph, colour and box-fill lists. A glyph drawn as the coverage of the cell's background record (soft
// fonts, the font's box-drawing lines, wide glyphs without a wide slot, glyphs stretched over double
// lines) is left in `result` for the walk to bake into that record.
void emitCellGlyph(FrameContext& frame, const GlyphCell& cell, CellGlyphResult& result);

} // namespace Halcyrune::Rendering
