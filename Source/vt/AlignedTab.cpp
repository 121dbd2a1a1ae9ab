#include "vt/AlignedTab.h"

#include "vt/Terminal.h"

namespace Halcyrune::VT {

void closeAlignedTabString(Terminal& terminal)
{
    if (!terminal.alignedTabPending)
        return;
    terminal.alignedTabPending = 0;
    terminal.lastCellKnown = 0;
}

// No aligned-tab field opens yet (the tabulation that opens one is not built), so nothing arrives here.
void emitAlignedTabCharacter(Terminal&, std::uint32_t, std::uint32_t, std::uint32_t) {}

} // namespace Halcyrune::VT
