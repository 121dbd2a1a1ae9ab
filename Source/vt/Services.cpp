#include "vt/Services.h"

#include "vt/AlignedTab.h"
#include "vt/CharacterCancellation.h"
#include "vt/CursorMovement.h"
#include "vt/Reports.h"
#include "vt/Terminal.h"

namespace Halcyrune::VT {

namespace {

// After a resize the cell printed last may have moved or gone: nothing may join it any more.
void dropAlignedTabStringAndCluster(Terminal& terminal)
{
    finishAlignedTabString(terminal);
    terminal.lastCellKnown = 0;
}

constexpr Services buildCoreServices()
{
    Services services;
    services.screen.linefeed = linefeed;
    services.screen.discardGraphicCancellation = discardGraphicCancellation;
    services.screen.finishAlignedTabString = finishAlignedTabString;
    services.screen.dropAlignedTabString = dropAlignedTabStringAndCluster;
    services.screen.emitInBandResize = emitInBandResize;
    return services;
}

// Constant-initialised, so terminals built during static initialisation find it filled in.
constexpr Services core = buildCoreServices();

} // namespace

const Services& coreServices()
{
    return core;
}

} // namespace Halcyrune::VT
