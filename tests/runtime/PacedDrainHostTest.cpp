/*
 * Checks the host that locks the terminal model for a drain pass: how it yields the lock to a
 * waiting main thread, and which offered frames it passes on. Both tests run on one thread, set
 * the host's public fields between calls, and judge the result by its counters and by what the
 * listener received.
 */
#include <gtest/gtest.h>

#include "runtime/PacedDrainHost.h"

#include <vector>

using namespace Halcyrune;
using Runtime::PacedDrainHost;
using Runtime::SyncFrameReason;

TEST(PacedDrainHost, UnlockingHandsTheLockToAWaitingMainThread)
{
    std::mutex mutex;
    PacedDrainHost host(mutex);
    // Neither an unset flag pointer nor a flag at 0 makes an unlock wait, so no handoff is counted
    // for these two rounds.
    host.lockModel();
    host.unlockModel();
    std::atomic<std::uint8_t> waiting {0};
    host.uiWaiting = &waiting;
    host.lockModel();
    host.unlockModel();
    EXPECT_EQ(host.handoffs.load(), 0u);

    // A main thread that says it waits but never takes the lock is given up on.
    waiting = 1;
    // The flag stays at 1, so this unlock waits out its limit and counts as both a handoff and a
    // timeout.
    host.lockModel();
    host.unlockModel();
    EXPECT_EQ(host.handoffs.load(), 1u);
    EXPECT_EQ(host.handoffTimeouts.load(), 1u);
    EXPECT_GE(host.handoffMicroseconds.load(), PacedDrainHost::handoffLimitMicroseconds);
    // Success shows that the wait left the caller's mutex free. It is unlocked again before it is
    // destroyed.
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

TEST(PacedDrainHost, FramesArePacedByReason)
{
    std::mutex mutex;
    PacedDrainHost host(mutex);
    struct Recorder final : Runtime::FrameListener {
        std::vector<SyncFrameReason> reasons;
        void syncFrameReady(SyncFrameReason reason) override { reasons.push_back(reason); }
    } recorder;
    std::vector<SyncFrameReason>& frames = recorder.reasons;
    host.onSyncFrameReadyLocked(SyncFrameReason::syncUpdateEnded);
    EXPECT_EQ(host.syncUpdateFrames.load(), 0u); // nothing happens without a receiver

    host.frameListener = &recorder;
    host.pacing.frameIntervalMicroseconds = 60'000'000; // nothing paced arrives twice in this test
    // Of seven offers three go out. The first update starts the interval; the second update, the
    // settled frame and the byte budget fall inside it. The quiet frame is held behind the one
    // already sent, and both forced frames pass.
    const SyncFrameReason offered[] = {
        SyncFrameReason::syncUpdateEnded, SyncFrameReason::syncUpdateEnded, SyncFrameReason::settled,
        SyncFrameReason::byteBudget,      SyncFrameReason::outputQuiet,     SyncFrameReason::forced,
        SyncFrameReason::forced,
    };
    for (SyncFrameReason reason : offered)
        host.onSyncFrameReadyLocked(reason);
    // Reasons 0, 2 and 3 share one pace, reason 1 follows any frame, reason 4 is never held.
    EXPECT_EQ(frames, (std::vector<SyncFrameReason> {SyncFrameReason::syncUpdateEnded, SyncFrameReason::forced,
                                                     SyncFrameReason::forced}));
    // The first counter takes in both updates, the second just the one held back.
    EXPECT_EQ(host.syncUpdateFrames.load(), 2u);
    EXPECT_EQ(host.syncUpdateFramesPaced.load(), 1u);

    EXPECT_EQ(host.drainPassIntervalMicroseconds(), 0u);
    host.pacing.pacePasses = true;
    EXPECT_EQ(host.drainPassIntervalMicroseconds(), 60'000'000u);

    // Unpaced, every frame goes out.
    host.pacing.frameIntervalMicroseconds = 0;
    frames.clear();
    host.onSyncFrameReadyLocked(SyncFrameReason::syncUpdateEnded);
    host.onSyncFrameReadyLocked(SyncFrameReason::outputQuiet);
    EXPECT_EQ(frames.size(), 2u);
}
