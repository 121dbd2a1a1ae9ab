/*
 * Guards the terminal model for the draining thread and thins out the frames it announces.
 * Unlocking gives a waiting main thread a short chance to take the mutex before the caller goes
 * on. Announcements are held back by comparing the clock with the stamps of earlier frames, which
 * are written only when a frame is let through.
 */
#include "runtime/PacedDrainHost.h"

#include "platform/Clock.h"

#include <thread>

namespace Halcyrune::Runtime {

namespace {

std::uint32_t stampNow()
{
    return PAL::monotonicMicros() | 1u;
}

bool recentlyAt(std::uint32_t stamp, std::uint32_t now, std::uint32_t interval)
{
    // Unsigned subtraction stays right when the clock wraps; an interval of 0 makes nothing
    // recent.
    return stamp != 0 && now - stamp < interval;
}

} // namespace

void PacedDrainHost::lockModel()
{
    modelMutex.lock();
}

void PacedDrainHost::unlockModel()
{
    modelMutex.unlock();
    if (!uiWaiting || uiWaiting->load() != 1)
        return;
    handoffs.fetch_add(1);
    const std::uint32_t start = PAL::monotonicMicros();
    std::uint32_t waited = 0;
    while (uiWaiting->load() == 1) {
        waited = PAL::monotonicMicros() - start;
        // The wait is bounded because the main thread may be slow to clear the flag: it spins for
        // 20 microseconds, then yields until 150.
        if (waited >= handoffLimitMicroseconds) {
            handoffTimeouts.fetch_add(1);
            break;
        }
        if (waited >= handoffSpinMicroseconds)
            std::this_thread::yield();
    }
    handoffMicroseconds.fetch_add(PAL::monotonicMicros() - start);
}

void PacedDrainHost::onSyncFrameReadyLocked(SyncFrameReason reason)
{
    if (!frameListener)
        return;
    const std::uint32_t now = stampNow();
    const std::uint32_t interval = pacing.frameIntervalMicroseconds;
    const bool syncPaced =
        reason == SyncFrameReason::syncUpdateEnded || reason == SyncFrameReason::byteBudget || reason == SyncFrameReason::settled;
    if (reason == SyncFrameReason::syncUpdateEnded)
        syncUpdateFrames.fetch_add(1);
    if (syncPaced && recentlyAt(lastSyncFrameMicroseconds, now, interval)) {
        if (reason == SyncFrameReason::syncUpdateEnded)
            syncUpdateFramesPaced.fetch_add(1);
        return;
    }
    if (reason == SyncFrameReason::outputQuiet && recentlyAt(lastFrameMicroseconds, now, interval))
        return;
    frameListener->syncFrameReady(reason);
    lastFrameMicroseconds = now;
    if (syncPaced)
        lastSyncFrameMicroseconds = now;
}

} // namespace Halcyrune::Runtime
