/*
 * Turns changes in the terminal into published frames and tells the host about each one. Drain
 * passes and input are stamped into the coherence state and mark a frame as held. The settled,
 * mid-read and held-frame paths then ask coherence.admit, and an admitted frame goes through
 * takeFrame before the host is called. Releasing a held frame and showing a display change skip
 * that question. Some methods take HostLock themselves; the others take no lock and depend on
 * their caller for it.
 */
#include "runtime/TerminalRuntime.h"

#include "runtime/TerminalAccess.h"
#include "vt/Modes.h"
#include "vt/Terminal.h"

#include <chrono>

namespace Halcyrune::Runtime {

namespace {

constexpr std::uint64_t unpacedFrameInterval = 16667;
// After an erase of the whole screen, frames are held while reads keep coming this close together,
// for at most the erase window.
constexpr std::uint32_t eraseWindowMicroseconds = 49999;
constexpr std::uint32_t readGapMicroseconds = 6000;

PassEnd passEndOf(DrainPassEnd end)
{
    switch (end) {
    case DrainPassEnd::wouldBlock:
    case DrainPassEnd::streamClosed:
        return PassEnd::drainedOrClosed;
    case DrainPassEnd::byteBudget:
        return PassEnd::byteBudget;
    case DrainPassEnd::timeBudget:
        return PassEnd::timeBudget;
    default:
        return PassEnd::otherStop;
    }
}

} // namespace

// Stamps from the injected clock and from the steady clock can't be compared, so every time handed
// to the coherence state has to come from here.
std::uint64_t TerminalRuntime::coherenceNow() const
{
    if (coherenceClock)
        return coherenceClock->nowMicroseconds();
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(sinceStart).count());
}

void TerminalRuntime::noteDrainInput()
{
    coherence.noteChange(coherenceNow());
    frameHeld = true;
}

// The frame counts as held after a pass even when there is no terminal to note it on.
void TerminalRuntime::noteCoherencePass(DrainPassEnd end)
{
    if (m_terminal)
        coherence.noteDrainPass(*m_terminal, coherenceNow(), passEndOf(end));
    frameHeld = true;
}

void TerminalRuntime::setPacing(const DrainHost& host)
{
    // A host interval of 0 means unpaced; the stored interval then falls back to 16667 instead of
    // 0. The admitting paths call this before admit, so a rate the host changed applies to the
    // very next decision.
    const std::uint32_t interval = host.frameIntervalMicroseconds();
    coherence.paced = interval != 0;
    coherence.frameIntervalMicroseconds = interval != 0 ? interval : unpacedFrameInterval;
}

void TerminalRuntime::takeFrame(AdmitReason reason, std::uint64_t now)
{
    // Worked out before the frame is noted, while pending and the first change still describe what
    // this frame shows. A change at 1000 shown at 9000 gives 8000; with nothing pending, or a
    // clock behind the change, it is 0.
    lastFrameLatencyMicroseconds =
        coherence.pending && now >= coherence.firstChangeMicroseconds ? now - coherence.firstChangeMicroseconds : 0;
    coherence.noteFrameTaken(*m_terminal, now);
    frameHeld = false;
    ++framesByReason[static_cast<std::size_t>(reason)];
    lastReason = reason;
}

AdmitReason TerminalRuntime::unconditionalReason() const
{
    // For frames taken without asking admit: any one of an open sequence, an active synchronized
    // update or a hidden-cursor hold makes the frame count as forced.
    const bool incoherent = !atBoundary(*m_terminal) || Modes::SyncOutput::isActive(m_terminal.get())
        || coherence.hiddenState == HiddenCursorHold::hidden;
    return incoherent ? AdmitReason::forced : AdmitReason::quiet;
}

void TerminalRuntime::publishSettledFrameIfCoherent(DrainHost& host, SettleContext context)
{
    // Comes before the terminal check and admission, so a deferred snapshot goes out even if the
    // frame is then refused.
    if (context == SettleContext::deferred && snapshotDeferred)
        publishFullSnapshot();
    const ReadReadiness readiness =
        context == SettleContext::moreInputReady ? ReadReadiness::moreReady : ReadReadiness::nothingReady;
    if (context != SettleContext::byteBudget)
        morePending = false;
    if (!m_terminal) {
        ++framesRefused;
        return;
    }
    const std::uint64_t now = coherenceNow();
    setPacing(host);
    const Admission admission = coherence.admit(*m_terminal, now, ticksNow(), readiness);
    if (!admission.admitted) {
        ++framesRefused;
        return;
    }
    takeFrame(admission.reason, now);

    SyncFrameReason reported = SyncFrameReason::forced;
    // A finished synchronized update outranks the context as the reported reason. A deferred frame
    // without one matches no branch and stays forced.
    if (syncClearSeen)
        reported = SyncFrameReason::syncUpdateEnded;
    else if (context == SettleContext::byteBudget)
        reported = SyncFrameReason::byteBudget;
    else if (context == SettleContext::moreInputReady)
        reported = SyncFrameReason::settled;
    else if (context == SettleContext::drainedOrClosed)
        reported = admission.reason == AdmitReason::quiet ? SyncFrameReason::outputQuiet : SyncFrameReason::settled;
    syncClearSeen = false;
    host.onSyncFrameReadyLocked(reported);
}

void TerminalRuntime::publishMidReadBoundaryIfCoherent(DrainHost& host)
{
    if (!m_terminal)
        return;
    const std::uint64_t now = coherenceNow();
    // The close has to be noted before admit is asked, because admit judges by the stored state. A
    // refusal leaves the frame held for a later try and, unlike the settled path, does not add to
    // framesRefused.
    coherence.noteMidReadClose(*m_terminal, now);
    setPacing(host);
    const Admission admission = coherence.admit(*m_terminal, now, ticksNow(), ReadReadiness::moreReady);
    if (!admission.admitted) {
        frameHeld = true;
        return;
    }
    takeFrame(admission.reason, now);
    syncClearSeen = false;
    host.onSyncFrameReadyLocked(SyncFrameReason::syncUpdateEnded);
}

void TerminalRuntime::releaseHeldFrame(DrainHost& host)
{
    HostLock lock(host);
    // Publishes whatever is pending even in the middle of a sequence, but calls the host only if
    // there is something to show. The held mark is cleared either way.
    if (m_terminal && coherence.pending) {
        takeFrame(unconditionalReason(), coherenceNow());
        host.onSyncFrameReadyLocked(SyncFrameReason::forced);
    }
    frameHeld = false;
}

std::optional<std::uint64_t> TerminalRuntime::publishHeldFrameIfDue(DrainHost& host)
{
    HostLock lock(host);
    if (!m_terminal || !coherence.pending)
        return std::nullopt;
    setPacing(host);
    const Ticks ticks = ticksNow();
    // Ends an update that has held frames for too long, starting its clock on first sight.
    Modes::SyncOutput::shouldWithholdFrame(m_terminal.get(), ticks);
    const std::optional<std::uint64_t> wait = coherence.microsecondsUntilAsk(*m_terminal, coherenceNow(), ticks);
    // An empty wait also differs from 0, so this returns both "nothing to ask for" and a time
    // still to run; only an exact 0 goes on to publish.
    if (wait != std::uint64_t {0})
        return wait;
    publishSettledFrameIfCoherent(host, SettleContext::deferred);
    // Admission may still refuse, so the next wait is computed from fresh times, not those read
    // before the attempt.
    if (!coherence.pending)
        return std::nullopt;
    return coherence.microsecondsUntilAsk(*m_terminal, coherenceNow(), ticksNow());
}

TerminalRuntime::DisplayIdleService TerminalRuntime::serviceDisplayIdle(DrainHost& host)
{
    HostLock lock(host);
    if (!m_terminal)
        return {};
    const Ticks ticks = ticksNow();
    const bool changed = Modes::DisplayIdle::advance(m_terminal.get(), ticks);
    DisplayIdleService service;
    service.delay = Modes::DisplayIdle::ticksUntilDeadline(m_terminal.get(), ticks);
    if (changed) {
        publishDisplayChange(host);
        service.published = true;
    }
    return service;
}

void TerminalRuntime::publishDisplayChange(DrainHost& host)
{
    if (!m_terminal)
        return;
    // The frame is taken whether or not a change is pending, so the callers decide that there is
    // something to show.
    takeFrame(unconditionalReason(), coherenceNow());
    publishFullSnapshot();
    emit(EventKind::outputParsed, 0);
    host.onSyncFrameReadyLocked(SyncFrameReason::forced);
}

bool TerminalRuntime::shouldWithholdPresentation(Terminal* terminal, Ticks ticks, std::uint32_t now)
{
    if (terminal) {
        const std::uint32_t generation = TerminalAccess::eraseGeneration(*terminal);
        if (generation != eraseGenerationSeen) {
            eraseGenerationSeen = generation;
            std::uint32_t none = 0;
            eraseMicroseconds.compare_exchange_strong(none, now | 1u);
        }
        if (Modes::SyncOutput::shouldWithholdFrame(terminal, ticks))
            return true;
    }
    if (const std::uint32_t erased = eraseMicroseconds.load(); erased != 0) {
        if (now - erased <= eraseWindowMicroseconds && now - lastReadMicroseconds.load() < readGapMicroseconds)
            return true;
        eraseMicroseconds = 0;
    }
    return false;
}

} // namespace Halcyrune::Runtime
