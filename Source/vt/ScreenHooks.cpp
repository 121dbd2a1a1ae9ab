#include "vt/ScreenHooks.h"

#include "screen/Hooks.h"
#include "vt/AlignedTab.h"
#include "vt/CharacterCancellation.h"
#include "vt/CursorMovement.h"
#include "vt/Reports.h"
#include "vt/Terminal.h"

#include <mutex>

namespace Halcyrune::VT {

namespace {

// After a resize the cell printed last may have moved or gone: nothing may join it any more.
void dropAlignedTabStringAndCluster(Terminal& terminal)
{
    finishAlignedTabString(terminal);
    terminal.lastCellKnown = 0;
}

} // namespace

void installScreenHooks()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        Screen::Hooks hooks = Screen::hooks();
        hooks.linefeed = linefeed;
        hooks.discardGraphicCancellation = discardGraphicCancellation;
        hooks.finishAlignedTabString = finishAlignedTabString;
        hooks.dropAlignedTabString = dropAlignedTabStringAndCluster;
        hooks.emitInBandResize = emitInBandResize;
        Screen::installHooks(hooks);
    });
}

} // namespace Halcyrune::VT
