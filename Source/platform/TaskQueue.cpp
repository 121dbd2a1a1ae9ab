/*
 * Runs each submitted job first, then keeps its context until drain completes it, in the order
 * queued.
 */
#include "platform/TaskQueue.h"

namespace Halcyrune {

bool TaskQueue::submit(Job job, void* context)
{
    // The job runs before the lock is taken, so a slow one holds up neither other submitters nor
    // drain.
    job(context);
    {
        std::lock_guard lock(mutex);
        items.push_back(context);
    }
    pending.fetch_add(1, std::memory_order_relaxed);
    return true;
}

std::uint32_t TaskQueue::drain(Completion complete)
{
    std::uint32_t count = 0;
    for (;;) {
        void* context;
        {
            std::lock_guard lock(mutex);
            if (items.empty())
                return count;
            context = items.front();
            items.pop_front();
        }
        complete(context);
        pending.fetch_sub(1, std::memory_order_relaxed);
        ++count;
    }
}

} // namespace Halcyrune
