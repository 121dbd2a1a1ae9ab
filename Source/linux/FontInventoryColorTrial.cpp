#include "linux/LinuxFontInventory.h"

namespace Halcyrune::Linux {

// Until the colour glyph painter draws COLR version 1 paints, such a glyph cannot be shown and never counts.
bool colorPaintTrialSucceeds(FT_Face, FT_UInt)
{
    return false;
}

} // namespace Halcyrune::Linux
