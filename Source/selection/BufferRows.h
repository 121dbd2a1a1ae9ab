#pragma once

// What the selection code asks of the screen it works on: which buffer is shown and how many history
// rows lie above it (the alternate screen keeps none).

#include "screen/RowViews.h"
#include "selection/Session.h"
#include "vt/Terminal.h"

namespace Halcyrune::Selection {

inline bool onAlternate(const Terminal& terminal)
{
    return terminal.activeMode() != ScreenMode::primary;
}

inline int historyOf(const Terminal& terminal)
{
    return onAlternate(terminal) ? 0 : Screen::historyRowCount(terminal);
}

// A selection, or a gesture that will make one, is under way.
inline bool hasEnds(const Session& session)
{
    return session.selection.active || session.gesture.open;
}

} // namespace Halcyrune::Selection
