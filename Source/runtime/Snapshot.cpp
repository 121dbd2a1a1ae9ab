#include "runtime/TerminalRuntime.h"

#include "runtime/TerminalAccess.h"

namespace Halcyrune::Runtime {

// The published record carries the sizes so far; the light form (modes and user-defined keys)
// only marks the full one as owed.
void TerminalRuntime::publishSnapshot(bool full)
{
    Terminal* terminal = borrowTermForRender();
    if (!full) {
        snapshotDeferred = true;
        return;
    }
    if (terminal) {
        const TerminalAccess::Sizes sizes = TerminalAccess::sizes(*terminal);
        published.columns = sizes.columns;
        published.rows = sizes.rows;
    }
    lastFullSnapshotMicroseconds = PAL::monotonicMicros() | 1u;
    snapshotDeferred = false;
}

} // namespace Halcyrune::Runtime
