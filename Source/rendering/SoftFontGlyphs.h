#pragma once

// Glyphs a program downloaded with DECDLD, scaled from their bit matrix into a coverage bitmap of the
// atlas slot's size, which is rarely the soft font's own cell size. Shrinking keeps every stroke (a
// destination pixel is inked when any source pixel under it is); enlarging is an area-weighted box filter,
// crisp at whole factors. The two axes are decided independently.

#include <cstdint>
#include <span>

#include "rendering/GlyphBackend.h"
#include "rendering/PixelGeometry.h"

namespace Halcyrune::VT {
struct SoftFont;
}

namespace Halcyrune::Rendering {

// Clears the bufferSize bitmap and draws glyph `index` (0 to 95) into the destination rectangle. False,
// with the bitmap untouched, for a glyph that is not there (no font, an undefined glyph, an empty cell
// size), an empty bitmap or destination, a destination off the bitmap, or a span too small for the bitmap.
bool rasterizeDRCSGlyph(
    const VT::SoftFont& font, int index, Size<int> bufferSize, Rect<int> destination, std::span<std::uint8_t> coverage);

// The mono-atlas glyph of soft-font character `index` (0 to 95), drawn into a slot of the binding's cache
// on first use and found again by the font's serial, the index, the cell size and the glyph's rows. Empty
// for an index out of range, a font or glyph that is not there, and when the slot cannot be had or filled
// (no key is left behind then).
AtlasGlyph softFontGlyph(
    const GlyphBackend& backend, const MonoAtlasBinding& binding, const VT::SoftFont& font, int index);

} // namespace Halcyrune::Rendering
