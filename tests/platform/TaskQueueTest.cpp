/*
 * Checks a queue whose submit runs a task at once and keeps its context until drain passes it, in
 * submission order, to a completion callback; drain returns the number of completions.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/TaskQueue.h"

using namespace Halcyrune;

namespace {
struct Job {
    int value = 0;
    bool ran = false;
};
// The drain callbacks capture nothing, so they reach their results and the queue through these
// globals. A test clears the list before it drains.
std::vector<int> completed;
TaskQueue* queueUnderTest = nullptr;
Job followUp{99};
} // namespace

TEST(TaskQueue, DrainOfEmptyQueueCallsNothing)
{
    TaskQueue queue;
    EXPECT_EQ(queue.drain([](void*) { FAIL() << "completion called"; }), 0u);
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST(TaskQueue, SubmitRunsAtOnceAndDrainCompletesInOrder)
{
    TaskQueue queue;
    Job a{1}, b{2};
    auto run = [](void* context) { static_cast<Job*>(context)->ran = true; };
    EXPECT_TRUE(queue.submit(run, &a));
    EXPECT_TRUE(a.ran);
    EXPECT_TRUE(queue.submit(run, &b));
    EXPECT_EQ(queue.pendingCount(), 2u);

    completed.clear();
    EXPECT_EQ(queue.drain([](void* context) { completed.push_back(static_cast<Job*>(context)->value); }), 2u);
    EXPECT_EQ(completed, (std::vector<int>{1, 2}));
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST(TaskQueue, ItemSubmittedByACompletionCompletesInTheSameDrain)
{
    TaskQueue queue;
    queueUnderTest = &queue;
    Job first{1};
    queue.submit([](void*) {}, &first);
    completed.clear();
    const auto count = queue.drain([](void* context) {
        auto* job = static_cast<Job*>(context);
        completed.push_back(job->value);
        if (job->value == 1)
            queueUnderTest->submit([](void*) {}, &followUp);
    });
    // The completion of job 1 submits followUp while drain is still running, so one drain counts
    // both; 99 submits nothing more, which ends it.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(completed, (std::vector<int>{1, 99}));
}
