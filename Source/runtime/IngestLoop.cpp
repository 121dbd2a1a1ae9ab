#include "runtime/IngestLoop.h"

#include "platform/Clock.h"
#include "platform/PTYStream.h"
#include "platform/Stream.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

// The ordinary loop of the ingest thread. The flood pipeline lives in FloodPipeline.cpp.

namespace Halcyrune::Runtime {

namespace {

std::uint32_t microsNow()
{
    return PAL::monotonicMicros();
}

// -1 is an infinite wait; any bound is below it.
void lowerTimeout(std::int32_t& timeout, std::int64_t bound)
{
    const std::int32_t value = static_cast<std::int32_t>(std::clamp<std::int64_t>(bound, 0, 1 << 30));
    if (timeout < 0 || value < timeout)
        timeout = value;
}

std::int64_t millisLeft(std::uint32_t elapsedMicros, std::uint32_t spanMillis)
{
    if (elapsedMicros >= spanMillis * 1000ull)
        return 0;
    return spanMillis - elapsedMicros / 1000;
}

bool floodEnabled()
{
    const char* value = std::getenv("HALCYRUNE_SWIFT_FLOOD");
    return value == nullptr || value[0] != '0';
}

// Idle sampling after a burst of process-tree changes: a sample no sooner than this after the last
// one, once the tree was still this long or the burst lasted this long.
constexpr std::uint32_t treeSampleSpacingMicros = 100000;
constexpr std::uint32_t treeSettleMillis = 120;
constexpr std::uint32_t treeBurstMillis = 500;
constexpr std::uint32_t directoryIdleMillis = 1000;

} // namespace

IngestLoop::~IngestLoop()
{
    stop();
}

bool IngestLoop::start()
{
    if (thread.joinable() || !runtime || !host)
        return false;
    PAL::PTYStream* pty = runtime->ptyStream();
    if (!pty)
        return false;
    ingestStream = pty->duplicateAsPollableStream();
    if (!ingestStream)
        return false;
    floodStream = floodEnabled() ? pty->duplicateAsPollableStream() : nullptr;
    if (!waker)
        waker = PAL::makeWaker();
    if (runtime->processTreeSignal)
        runtime->processTreeSignal->waker.store(waker);
    stopRequested = false;
    runtime->outputWaitingHook = onOutputWaiting;
    runtime->outputWaitingContext = this;
    thread = std::thread([this] { run(); });
    return true;
}

void IngestLoop::stop()
{
    if (!thread.joinable())
        return;
    stopRequested = true;
    if (waker)
        waker->wake();
    thread.join();
    runtime->outputWaitingHook = nullptr;
    runtime->outputWaitingContext = nullptr;
    floodStream.reset();
    ingestStream.reset();
}

bool IngestLoop::quiet() const
{
    return runtime->transferPending || runtime->suspended;
}

void IngestLoop::observe(const DrainOutcome& outcome, std::uint32_t parseMicroseconds)
{
    if (passObserver)
        passObserver(passObserverContext, outcome, parseMicroseconds);
}

void IngestLoop::signal()
{
    if (drainSignal)
        drainSignal(drainSignalContext);
}

void IngestLoop::onOutputWaiting(void* loop)
{
    static_cast<IngestLoop*>(loop)->offerParsedOutput();
}

void IngestLoop::offerParsedOutput()
{
    if (!runningResults)
        return;
    const std::uint32_t now = microsNow();
    if (now - runningResults->lastObserverMicroseconds < observerIntervalMicroseconds)
        return;
    runningResults->lastObserverMicroseconds = now;
    signal();
}

void IngestLoop::offerFloodOutput(std::uint32_t& lastOffer, std::uint32_t lastReport)
{
    const std::uint32_t now = microsNow();
    if (now - lastOffer < observerIntervalMicroseconds || now - lastReport < observerIntervalMicroseconds)
        return;
    lastOffer = now;
    floodOffers.fetch_add(1, std::memory_order_relaxed);
    signal();
}

void IngestLoop::reportPending(PassAccumulator& pending, std::uint32_t now)
{
    if (pending.pending)
        observe(pending.outcome, pending.parseMicroseconds);
    pending.outcome = {};
    pending.pending = false;
    pending.parseMicroseconds = 0;
    pending.lastObserverMicroseconds = now;
}

void IngestLoop::mergePass(PassAccumulator& pending, const DrainOutcome& outcome, std::uint32_t duration, bool urgent)
{
    const bool counts = outcome.bytes > 0 || outcome.closed || outcome.bell != 0 || outcome.titleChanged
        || outcome.fontChanged || outcome.directoryChanged || outcome.factsChanged;
    if (counts) {
        if (!pending.pending) {
            pending.outcome = outcome;
        } else {
            const DrainOutcome before = pending.outcome;
            pending.outcome = outcome;
            pending.outcome.bytes = before.bytes + outcome.bytes;
            pending.outcome.titleChanged |= before.titleChanged;
            pending.outcome.fontChanged |= before.fontChanged;
            pending.outcome.directoryChanged |= before.directoryChanged;
            pending.outcome.factsChanged |= before.factsChanged;
        }
        pending.pending = true;
        pending.parseMicroseconds += duration;
    }
    const std::uint32_t now = microsNow();
    urgent = urgent || outcome.bell != 0 || outcome.closed || runtime->transferPending;
    if (pending.pending && (urgent || now - pending.lastObserverMicroseconds >= observerIntervalMicroseconds))
        reportPending(pending, now);
}

DrainOutcome IngestLoop::takeOffDrainSample(OffDrainSample sample)
{
    if (!host)
        return {};
    return sample == OffDrainSample::processes ? runtime->sampleProcessStateOffDrain(*host)
                                               : runtime->sampleCurrentDirectoryOffDrain(*host);
}

void IngestLoop::run()
{
    PAL::UnixFileDescriptor* ptyHandle = ingestStream->handle();
    ProcessTreeSignal& tree = *runtime->processTreeSignal;

    DrainOutcome accumulated;
    bool accumulatedPending = false;
    std::uint32_t parseMicroseconds = 0;
    std::uint32_t now = microsNow();
    std::uint32_t lastObserver = now - observerIntervalMicroseconds;
    PassAccumulator pending {accumulated, accumulatedPending, parseMicroseconds, lastObserver};
    runningResults = &pending;

    bool work = true;
    bool active = false;
    std::uint32_t lastActivity = now;
    std::uint32_t lastSample = now;
    std::uint32_t lastTreeChange = now;
    std::uint32_t generationSeen = tree.generation.load();
    std::uint32_t burstStart = 0;

    while (!stopRequested) {
        // Posted commands, and writes the main thread left queued.
        if (runtime->applyPendingCommands(*host))
            work = true;
        if (runtime->stream())
            runtime->drainPendingWrite();

        if (work) {
            const std::uint32_t begin = microsNow();
            const DrainOutcome outcome = runtime->drainAvailable(*host);
            const std::uint32_t end = microsNow();
            if (outcome.bytes > 0) {
                active = true;
                lastActivity = end;
            }
            mergePass(pending, outcome, end - begin, false);
            if (outcome.closed)
                break;
            const bool budgetEnded = outcome.end == DrainPassEnd::byteBudget || outcome.end == DrainPassEnd::timeBudget;
            if (budgetEnded && floodStream && runtime->lingerFactor == 1) {
                runFloodPipeline(accumulated, accumulatedPending, parseMicroseconds, lastObserver);
                lastActivity = microsNow();
                active = true;
                work = true;
                continue;
            }
            if (outcome.bytes > 0)
                continue;
        }

        now = microsNow();
        runtime->applyPendingWindowSizeIfDue(now);
        runtime->reassertWindowSizeIfDue(now);

        // A held frame waits for input that may already be there.
        if (!work && runtime->frameHeld && !quiet()) {
            PAL::Watch peek {ptyHandle, PAL::Watch::readable, 0};
            if (PAL::waitForReadiness({&peek, 1}, 0) > 0 && peek.returned != 0) {
                work = true;
                continue;
            }
        }

        std::int32_t timeout = waker ? -1 : 25;
        if (runtime->foldColdScrollback(*host, 1))
            lowerTimeout(timeout, 1);

        const bool heldBefore = runtime->frameHeld;
        if (const std::optional<std::uint64_t> due = runtime->publishHeldFrameIfDue(*host))
            lowerTimeout(timeout, *due == 0 ? 1 : std::min<std::uint64_t>(25, (*due + 999) / 1000));
        if (heldBefore && !runtime->frameHeld)
            signal();

        const TerminalRuntime::DisplayIdleService idle = runtime->serviceDisplayIdle(*host);
        if (idle.published)
            signal();
        if (idle.delay)
            lowerTimeout(timeout, (static_cast<std::int64_t>(*idle.delay) * 1000 + 59) / 60);

        now = microsNow();
        if (runtime->windowSizePending)
            lowerTimeout(timeout, runtime->pendingWindowSizeDueInMillis(now));
        if (const std::optional<std::uint32_t> reassert = runtime->windowSizeReassertDueInMillis(now))
            lowerTimeout(timeout, *reassert);

        if (accumulatedPending) {
            const std::uint32_t elapsed = now - lastObserver;
            if (elapsed >= observerIntervalMicroseconds)
                reportPending(pending, now);
            else
                lowerTimeout(timeout, (observerIntervalMicroseconds - elapsed) / 1000 + 1);
        }

        const bool quietIteration = quiet();
        if (quietIteration)
            lowerTimeout(timeout, 25);

        // Sampling deadlines.
        if (const std::uint32_t generation = tree.generation.load(); generation != generationSeen) {
            generationSeen = generation;
            lastTreeChange = now;
        }
        const bool treeChanging = tree.active.load() && tree.changed.load();
        if (treeChanging) {
            if (burstStart == 0)
                burstStart = now | 1u;
            const std::int64_t settle =
                std::min(millisLeft(now - lastTreeChange, treeSettleMillis), millisLeft(now - burstStart, treeBurstMillis));
            // Never sooner than the spacing of samples allows, or the thread would spin until then.
            lowerTimeout(timeout, std::max(settle, millisLeft(now - lastSample, treeSampleSpacingMicros / 1000)));
        } else {
            burstStart = 0;
        }
        const std::uint32_t walkMillis = runtime->walkFallbackMilliseconds();
        if (walkMillis != 0)
            lowerTimeout(timeout, millisLeft(now - lastSample, walkMillis));
        const bool directoryArmed = active && runtime->directorySampleMilliseconds() != 0;
        if (directoryArmed)
            lowerTimeout(timeout, millisLeft(now - lastActivity, directoryIdleMillis));

        // The wait.
        PAL::Watch watches[2];
        std::size_t count = 0;
        int ptyWatch = -1;
        int wakerWatch = -1;
        const bool writesWaiting = runtime->hasPendingWrite();
        if (!quietIteration || writesWaiting) {
            ptyWatch = static_cast<int>(count);
            const std::uint8_t wanted = static_cast<std::uint8_t>((quietIteration ? 0 : PAL::Watch::readable)
                                                                  | (writesWaiting ? PAL::Watch::writable : 0));
            watches[count++] = {ptyHandle, wanted, 0};
        }
        if (waker) {
            wakerWatch = static_cast<int>(count);
            watches[count++] = {waker->handle(), PAL::Watch::readable, 0};
        }
        if (count == 0) {
            if (timeout > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
            work = false;
            continue;
        }
        const std::int32_t ready = PAL::waitForReadiness({watches, count}, timeout);
        if (wakerWatch >= 0 && (watches[wakerWatch].returned & PAL::Watch::readable) != 0)
            waker->drain();
        if (ready < 0) {
            const DrainOutcome outcome = runtime->drainAvailable(*host);
            if (outcome.closed) {
                reportPending(pending, microsNow());
                observe(outcome, 0);
                break;
            }
        }
        if (ptyWatch >= 0 && watches[ptyWatch].returned != 0) {
            work = true;
            continue;
        }

        // Idle: the samples that wait for the output to rest.
        now = microsNow();
        const bool treeSampleDue = treeChanging && now - lastSample >= treeSampleSpacingMicros
            && (now - lastTreeChange >= treeSettleMillis * 1000u
                || (burstStart != 0 && now - burstStart >= treeBurstMillis * 1000u));
        const bool walkDue = walkMillis != 0 && now - lastSample >= walkMillis * 1000u;
        if (treeSampleDue || walkDue) {
            const DrainOutcome sample = takeOffDrainSample(OffDrainSample::processes);
            if (sample.factsChanged || sample.titleChanged || sample.directoryChanged)
                observe(sample, 0);
            active = false;
            lastSample = now;
            lastActivity = now;
        } else if (directoryArmed && now - lastActivity >= directoryIdleMillis * 1000u) {
            const DrainOutcome sample = takeOffDrainSample(OffDrainSample::directory);
            active = sample.directoryChanged;
            if (sample.directoryChanged)
                observe(sample, 0);
        }
        work = false;
    }

    // What was merged but not yet reported still reaches the session.
    if (accumulatedPending)
        reportPending(pending, microsNow());
    runningResults = nullptr;
    const bool held = runtime->frameHeld;
    runtime->releaseHeldFrame(*host);
    if (held)
        signal();
}

} // namespace Halcyrune::Runtime
