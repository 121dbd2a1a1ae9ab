#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

namespace Halcyrune {

// A completion queue: submit runs the job at once on the calling thread and queues its context;
// drain hands each queued context to a completion. The queue never owns what the contexts point to.
class TaskQueue {
public:
    using Job = void (*)(void* context);
    using Completion = void (*)(void* context);

    bool submit(Job job, void* context);
    // Completions run without the lock, so one may submit again; such items complete in the same call.
    std::uint32_t drain(Completion complete);
    // A hint for skipping empty drains, not an exact length.
    std::uint32_t pendingCount() const { return pending.load(std::memory_order_relaxed); }

private:
    std::mutex mutex;
    std::deque<void*> items;
    std::atomic<std::uint32_t> pending{0};
};

} // namespace Halcyrune
