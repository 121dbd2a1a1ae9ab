#include "fonts/ColorGlyphPainter.h"
#include "fonts/LinuxFontInventory.h"

namespace Halcyrune::Linux {

// A COLR version 1 glyph counts as found only when the painter can draw its paint graph.
bool colorPaintTrialSucceeds(FT_Face face, FT_UInt glyph)
{
    return colorGlyphTrialPaintSucceeds(face, glyph);
}

} // namespace Halcyrune::Linux
