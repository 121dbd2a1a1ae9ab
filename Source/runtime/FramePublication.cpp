#include "runtime/TerminalRuntime.h"

#include <chrono>

// Until frame coherence holds frames back (during synchronized updates, erase bursts and hidden
// cursors), every settled pass and every mid-read update end counts as coherent.

namespace Halcyrune::Runtime {

namespace {

SyncFrameReason reasonOf(SettleContext context)
{
    switch (context) {
    case SettleContext::drainedOrClosed:
        return SyncFrameReason::outputQuiet;
    case SettleContext::byteBudget:
        return SyncFrameReason::byteBudget;
    case SettleContext::moreInputReady:
        return SyncFrameReason::settled;
    case SettleContext::deferred:
        break;
    }
    return SyncFrameReason::forced;
}

} // namespace

std::uint64_t TerminalRuntime::coherenceNow() const
{
    if (coherenceClock)
        return coherenceClock(coherenceClockContext);
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(sinceStart).count());
}

void TerminalRuntime::noteDrainInput()
{
    if (!firstUnpublishedInputMicroseconds)
        firstUnpublishedInputMicroseconds = coherenceNow();
    inputParsedSinceFrame = true;
}

void TerminalRuntime::noteCoherencePass(DrainPassEnd)
{
    inputParsedSinceFrame = true;
}

void TerminalRuntime::frameTaken()
{
    firstUnpublishedInputMicroseconds.reset();
    inputParsedSinceFrame = false;
}

void TerminalRuntime::publishSettledFrameIfCoherent(DrainHost& host, SettleContext context)
{
    if (context == SettleContext::deferred && snapshotDeferred)
        publishSnapshot(true);
    if (context != SettleContext::byteBudget)
        morePending = false;
    if (!borrowTermForRender())
        return;
    const SyncFrameReason reason = syncClearSeen ? SyncFrameReason::syncUpdateEnded : reasonOf(context);
    syncClearSeen = false;
    frameTaken();
    host.onSyncFrameReadyLocked(reason);
}

void TerminalRuntime::publishMidReadBoundaryIfCoherent(DrainHost& host)
{
    if (!borrowTermForRender())
        return;
    syncClearSeen = false;
    frameTaken();
    host.onSyncFrameReadyLocked(SyncFrameReason::syncUpdateEnded);
}

} // namespace Halcyrune::Runtime
