/*
 * Passes a move of rows within the screen on to rich text rows and areas, and to pinned positions
 * when there are any.
 */
#include "screen/ContentShift.h"

#include "screen/Hooks.h"
#include "screen/LineIdentity.h"
#include "screen/Model.h"
#include "screen/PositionMaintenance.h"
#include "screen/QualifiedAreas.h"

namespace Halcyrune::Screen {

void noteInPlaceContentShift(Model& terminal, int top, int bottom, int delta, ShiftWidth width, int left, int right)
{
    if (bottom < top || delta == 0)
        return;
    noteRichTextRowsShifted(terminal, top, bottom, delta);
    noteAreaRowsShifted(terminal, top, bottom, delta);
    if (!hasActivePins(terminal))
        return;
    // The column bounds matter to the band case alone; shiftLines passes 0 and -1 for full width.
    if (width == ShiftWidth::band)
        notePositionsShiftedInBand(terminal, top, bottom, left, right, delta);
    else
        notePositionsShiftedInPlace(terminal, top, bottom, delta);
}

} // namespace Halcyrune::Screen
