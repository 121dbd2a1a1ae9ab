#include "vt/Resize.h"

#include "screen/Resize.h"
#include "vt/AlignedTab.h"
#include "vt/CharacterCancellation.h"
#include "vt/Reports.h"
#include "vt/Terminal.h"

namespace Halcyrune {

void resize(Terminal& terminal, int rows, int columns, Modes::ReflowMode reflow, Modes::AnchorMode anchor,
            Modes::ResizeUrgency urgency)
{
    VT::discardGraphicCancellation(terminal);
    // The cell printed last may move or go: nothing may join it any more.
    VT::finishAlignedTabString(terminal);
    terminal.lastCellKnown = false;
    if (Screen::resizeGrid(&terminal, rows, columns, reflow, anchor, urgency) == Screen::ResizeResult::resized)
        VT::emitInBandResize(terminal);
}

bool shouldReflowOnResize(const Terminal* terminal, bool force)
{
    if (!terminal)
        return true;
    if (!terminal->reflowOnResize)
        return false;
    if (force || !terminal->grid)
        return true;
    return terminal->activeScreenIndex == 1;
}

} // namespace Halcyrune
