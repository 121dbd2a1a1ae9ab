#pragma once

#include "screen/Resize.h"

namespace Halcyrune {

struct Terminal;

// The size change of the emulation core's controls and of the session runtime: drops the state
// tied to the old layout (the CCH snapshot, a pending aligned-tab string), resizes, and reports the
// new size in band when it changed.
void resize(Terminal& terminal, int rows, int columns, Modes::ReflowMode reflow, Modes::AnchorMode anchor,
            Modes::ResizeUrgency urgency);

namespace VT {
// The screen's resize, and with it the tab stops and the margin bell that follow the new size.
Screen::ResizeResult resizeGrid(Terminal& terminal, int rows, int columns, Modes::ReflowMode reflow,
                                Modes::AnchorMode anchor, Modes::ResizeUrgency urgency);
} // namespace VT

// Whether a viewport resize should rewrap lines (private mode 7723): always when forced, otherwise only
// while the alternate screen is active.
bool shouldReflowOnResize(const Terminal* terminal, bool force);

} // namespace Halcyrune
