/*
 * Tests the queue and worker thread of BasicSearchExecutor with a fake controller in place of a
 * real search. Each fake logs a letter per slice, so the log shows the order in which the worker
 * ran them. A shared gate holds back all work until the test has queued its controllers; the test
 * then opens the gate, wakes the worker and polls the log.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "selection/SearchExecutor.h"

namespace Halcyrune::Search {
namespace {

// A controller stand-in: a number of slices to run once its gate opens; each slice is logged.
struct SliceLog {
    // The worker appends while the test thread polls, so both sides take the lock.
    std::mutex mutex;
    std::string order;
    void add(char name)
    {
        std::lock_guard lock(mutex);
        order += name;
    }
    std::string read()
    {
        std::lock_guard lock(mutex);
        return order;
    }
};

struct FakeWork {
    char name = '?';
    SliceLog* log = nullptr;
    std::atomic<bool>* gate = nullptr;
    std::atomic<int> remaining{0};

    // A closed gate reports no work even with slices left, which leaves the worker idle.
    bool hasWork() const { return gate->load() && remaining.load() > 0; }
    bool runSlice()
    {
        log->add(name);
        // True while slices remain: with 2 left, the first call returns true and the second false.
        return --remaining > 0;
    }
};

using Executor = BasicSearchExecutor<FakeWork>;

std::shared_ptr<FakeWork> makeWork(char name, int slices, SliceLog& log, std::atomic<bool>& gate)
{
    auto work = std::make_shared<FakeWork>();
    work->name = name;
    work->log = &log;
    work->gate = &gate;
    work->remaining = slices;
    return work;
}

// Gives up after 2000 sleeps of at least 1 ms, then checks once more so the result reflects the
// final state.
bool waitFor(const auto& condition)
{
    for (int i = 0; i < 2000 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

TEST(SearchExecutor, NullStartsNothingAndOneControllerHasOneEntry)
{
    Executor executor;
    executor.schedule(nullptr);
    EXPECT_FALSE(executor.started());

    SliceLog log;
    std::atomic<bool> gate{false};
    auto work = makeWork('a', 1, log, gate);
    executor.schedule(work);
    executor.schedule(work);
    EXPECT_TRUE(executor.started());
    EXPECT_EQ(executor.queueLength(), 1u);
}

TEST(SearchExecutor, ControllersWithWorkTakeTurnsAndTheNewestGoesFirst)
{
    // Log and gate are declared before the executor, so they are destroyed after its worker is
    // joined.
    SliceLog log;
    std::atomic<bool> gate{false};
    Executor executor;
    auto a = makeWork('a', 4, log, gate);
    auto b = makeWork('b', 4, log, gate);
    executor.schedule(a);
    executor.schedule(b);
    // The idle worker sleeps until the counter moves.
    gate = true;
    // The gate must open first, or the woken worker could find no work and sleep again.
    wake(*executor.wakeCounter());
    ASSERT_TRUE(waitFor([&] { return log.read().size() == 8; }));
    EXPECT_EQ(log.read(), "babababa");
    // Controllers that have run out of slices keep their entries while they are alive.
    EXPECT_EQ(executor.queueLength(), 2u);
}

TEST(SearchExecutor, ReleasedControllerIsNeverRunAndLeavesTheQueue)
{
    SliceLog log;
    std::atomic<bool> gate{false};
    Executor executor;
    auto released = makeWork('r', 3, log, gate);
    auto kept = makeWork('k', 2, log, gate);
    executor.schedule(released);
    executor.schedule(kept);
    // Drops the last owner outside the executor; the queue entry does not keep the controller
    // running.
    released.reset();
    gate = true;
    wake(*executor.wakeCounter());
    ASSERT_TRUE(waitFor([&] { return log.read().size() == 2; }));
    EXPECT_EQ(log.read(), "kk");
    EXPECT_EQ(executor.queueLength(), 1u);
}

TEST(SearchExecutor, IdleWorkerIsJoinedWhenTheExecutorGoes)
{
    SliceLog log;
    std::atomic<bool> gate{false};
    auto work = makeWork('a', 1, log, gate);
    {
        Executor executor;
        executor.schedule(work);
        ASSERT_TRUE(executor.started());
    } // returns only once the sleeping worker was woken and joined
    // The gate never opened, so the one slice was not run, even during shutdown.
    EXPECT_EQ(log.read(), "");
}

} // namespace
} // namespace Halcyrune::Search
