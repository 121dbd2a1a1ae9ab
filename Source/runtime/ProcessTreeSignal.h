#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace Halcyrune {

namespace PAL {
class Waker;
}

namespace Runtime {

// How a change of the child's process tree reaches the pane's sampling. Shared by the runtime, the
// notifier the stream's process facts call, and the ingest thread.
struct ProcessTreeSignal {
    std::atomic<bool> active {true};   // never cleared once made
    std::atomic<bool> changed {true};  // taken by the next process sample
    std::atomic<std::uint32_t> generation {0};
    // The ingest thread's waker, installed when the thread starts.
    std::atomic<std::shared_ptr<PAL::Waker>> waker;
};

// The context the tree-change notifier is installed with: a shared hold on the signal.
struct ProcessTreeContext {
    std::shared_ptr<ProcessTreeSignal> signal;
};

// The notifier: counts the change, marks it and wakes the ingest thread. Returns whether the
// platform should keep notifying.
bool processTreeChanged(void* context);
// Frees a ProcessTreeContext; nothing for null.
void releaseProcessTreeContext(void* context);

} // namespace Runtime
} // namespace Halcyrune
