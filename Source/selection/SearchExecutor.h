#pragma once

// The one background worker that runs every pane's search, one bounded slice of one controller at a
// time. The queue holds weak references: a pane that closes drops out of it without telling anyone.
// Served from the back, requeued at the front, so controllers with work take turns slice by slice and a
// newly scheduled one runs next. Idle, the worker sleeps on a shared wake counter that the controllers
// bump when the terminal changes or a refill is asked for.
//
// Written over the work type so the scheduling can be driven with stand-ins; the program uses
// SearchExecutor (over SearchController).

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/SystemFacts.h"

namespace Halcyrune::Search {

using WakeCounter = std::atomic<std::uint64_t>;

// Bumps the counter and wakes whoever waits on it.
inline void wake(WakeCounter& counter)
{
    counter.fetch_add(1, std::memory_order_acq_rel);
    counter.notify_all();
}

template <typename Work>
class BasicSearchExecutor {
public:
    BasicSearchExecutor() = default;
    BasicSearchExecutor(const BasicSearchExecutor&) = delete;
    BasicSearchExecutor& operator=(const BasicSearchExecutor&) = delete;

    ~BasicSearchExecutor()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        wake(*m_wake);
        if (m_worker.joinable())
            m_worker.join();
    }

    // Created on first use, joined at process exit.
    static BasicSearchExecutor& shared()
    {
        static BasicSearchExecutor executor;
        return executor;
    }

    const std::shared_ptr<WakeCounter>& wakeCounter() const { return m_wake; }

    void schedule(const std::shared_ptr<Work>& work)
    {
        if (!work)
            return;
        {
            std::lock_guard lock(m_mutex);
            std::erase_if(m_queue, [&](const std::weak_ptr<Work>& entry) {
                const std::shared_ptr<Work> live = entry.lock();
                return !live || live == work;
            });
            m_queue.push_back(work);
            if (!m_worker.joinable() && !m_stopping)
                m_worker = std::thread([this] { run(); });
        }
        wake(*m_wake);
    }

    bool started() const
    {
        std::lock_guard lock(m_mutex);
        return m_worker.joinable();
    }
    std::size_t queueLength() const
    {
        std::lock_guard lock(m_mutex);
        return m_queue.size();
    }

private:
    void run()
    {
        PAL::lowerCurrentThreadToUtilityPriority();
        std::unique_lock lock(m_mutex);
        std::uint64_t seen = m_wake->load(std::memory_order_acquire);
        while (!m_stopping) {
            std::shared_ptr<Work> work = takeNext();
            if (work) {
                lock.unlock();
                work->runSlice();
                lock.lock();
                requeue(work);
            } else {
                lock.unlock();
                m_wake->wait(seen, std::memory_order_acquire);
                lock.lock();
            }
            // The last reference of a closed pane's controller may go here, on the worker.
            work.reset();
            seen = m_wake->load(std::memory_order_acquire);
        }
    }

    // Executor mutex held.
    std::shared_ptr<Work> takeNext()
    {
        for (std::size_t i = m_queue.size(); i-- > 0;) {
            std::shared_ptr<Work> live = m_queue[i].lock();
            if (!live) {
                m_queue.erase(m_queue.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            if (live->hasWork()) {
                m_queue.erase(m_queue.begin() + static_cast<std::ptrdiff_t>(i));
                return live;
            }
        }
        return nullptr;
    }

    void requeue(const std::shared_ptr<Work>& work)
    {
        const bool queued = std::any_of(m_queue.begin(), m_queue.end(),
            [&](const std::weak_ptr<Work>& entry) { return entry.lock() == work; });
        if (!queued)
            m_queue.insert(m_queue.begin(), work);
    }

    mutable std::mutex m_mutex;
    std::shared_ptr<WakeCounter> m_wake = std::make_shared<WakeCounter>(0);
    std::vector<std::weak_ptr<Work>> m_queue;
    std::thread m_worker;
    bool m_stopping = false;
};

} // namespace Halcyrune::Search
