/*
 * Carries a process tree change from a callback to the ingest thread through atomics in a shared
 * signal, which the context keeps alive until it is released.
 */
#include "runtime/ProcessTreeSignal.h"

#include "platform/Stream.h"

namespace Halcyrune::Runtime {

bool processTreeChanged(void* context)
{
    auto* tree = static_cast<ProcessTreeContext*>(context);
    if (!tree || !tree->signal)
        return false;
    ProcessTreeSignal& signal = *tree->signal;
    // Count and mark are stored before the wake, so the woken thread finds them.
    signal.generation.fetch_add(1);
    signal.changed.store(true);
    const bool active = signal.active.load();
    if (active)
        if (const std::shared_ptr<PAL::Waker> waker = signal.waker.load())
            waker->wake();
    return active;
}

void releaseProcessTreeContext(void* context)
{
    delete static_cast<ProcessTreeContext*>(context);
}

} // namespace Halcyrune::Runtime
