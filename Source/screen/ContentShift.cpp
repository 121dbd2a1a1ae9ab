#include "screen/ContentShift.h"

#include "screen/Hooks.h"

namespace Halcyrune::Screen {

void noteInPlaceContentShift(Terminal& terminal, int top, int bottom, int delta, ShiftWidth width, int left, int right)
{
    if (bottom < top || delta == 0)
        return;
    noteRichTextRowsShifted(terminal, top, bottom, delta);
}

} // namespace Halcyrune::Screen
