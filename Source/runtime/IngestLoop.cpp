/*
 * Runs the thread that reads a terminal's output, and computes when its side duties are due. Each
 * round of run applies posted commands, drains output while there is any, runs the due duties and
 * then waits for the stream, the waker or the nearest deadline. Pass results are merged in a
 * PassAccumulator and reported to the listener at a limited rate, sooner when urgent. IdleSampling
 * is fed by the passes and picks the process or directory sample to take after a wait without
 * output. The runtime, host and listener are used from the loop's thread, so stop joins it before
 * the streams are released.
 */
#include "runtime/IngestLoop.h"

#include "runtime/IngestDuties.h"

#include "platform/Clock.h"
#include "platform/PTYStream.h"
#include "platform/Stream.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

// The ordinary loop of the ingest thread, and the timing of its duties (IngestDuties.h). The flood
// pipeline lives in FloodPipeline.cpp.

namespace Halcyrune::Runtime {

namespace {

bool floodEnabled()
{
    // Only a value that starts with 0 turns the pipeline off; an unset variable, or a word such as
    // "false", leaves it on.
    const char* value = std::getenv("HALCYRUNE_SWIFT_FLOOD");
    return value == nullptr || value[0] != '0';
}

} // namespace

void DutyDeadline::lower(DutyDue bound)
{
    if (!bound)
        return;
    // Clamping comes before the narrowing cast, so a large 64-bit bound can't turn into a
    // negative, endless wait.
    const std::int32_t value = static_cast<std::int32_t>(std::clamp<std::int64_t>(*bound, 0, 1 << 30));
    // From -1, a bound of 40 gives 40, a later 60 changes nothing, and a 0 makes the wait return
    // at once.
    if (millis < 0 || value < millis)
        millis = value;
}

std::int64_t millisLeftOf(std::uint32_t elapsedMicros, std::uint32_t spanMillis)
{
    // The product is taken in 64 bits so that a long span can't wrap. Below the span the result
    // rounds up: 119001 elapsed of 120 ms leaves 120 - 119 = 1, so 0 is returned only once the
    // span has really passed.
    if (elapsedMicros >= spanMillis * 1000ull)
        return 0;
    return spanMillis - elapsedMicros / 1000;
}

DutyDue coldFoldingDue(bool moreToFold)
{
    return moreToFold ? DutyDue {1} : std::nullopt;
}

DutyDue heldFrameDue(std::optional<std::uint64_t> dueMicros)
{
    if (!dueMicros)
        return std::nullopt;
    // Rounds up so that the thread doesn't wake just before the frame is due: 2001 microseconds
    // become 3 ms. A frame due now gives 1 instead of 0, because 0 would make the loop spin while
    // admission keeps refusing.
    return *dueMicros == 0 ? 1 : static_cast<std::int64_t>(std::min<std::uint64_t>(25, (*dueMicros + 999) / 1000));
}

DutyDue displayIdleDue(std::optional<Ticks> delay)
{
    if (!delay)
        return std::nullopt;
    // One tick gives (1000 + 59) / 60 = 17 ms, just past the real 16.67.
    return (static_cast<std::int64_t>(*delay) * 1000 + 59) / 60;
}

DutyDue windowSizeDue(std::optional<std::uint32_t> pendingMillis, std::optional<std::uint32_t> reassertMillis)
{
    if (!pendingMillis && !reassertMillis)
        return std::nullopt;
    // A missing deadline is replaced by the largest value so that the other one wins the minimum.
    return std::min<std::int64_t>(pendingMillis.value_or(UINT32_MAX), reassertMillis.value_or(UINT32_MAX));
}

DutyDue observerReportDue(bool pending, std::uint32_t sinceReportMicros, std::uint32_t intervalMicros)
{
    if (!pending)
        return std::nullopt;
    if (sinceReportMicros >= intervalMicros)
        return 0;
    // The added millisecond makes up for the division: with 500 microseconds left the wait is 1
    // ms, not 0.
    return (intervalMicros - sinceReportMicros) / 1000 + 1;
}

DutyDue quietDue(bool quiet)
{
    return quiet ? DutyDue {25} : std::nullopt;
}

void IdleSampling::noteOutput(std::uint32_t at)
{
    active = true;
    lastActivity = at;
}

void IdleSampling::prepare(std::uint32_t treeGeneration, bool changing, std::uint32_t walkPeriodMillis,
                           bool directorySampling, std::uint32_t now)
{
    // The change is stamped with the time of this look, not the time it happened, so the settling
    // period starts when the loop first sees a new generation.
    if (treeGeneration != generationSeen) {
        generationSeen = treeGeneration;
        lastTreeChange = now;
    }
    treeChanging = changing;
    if (!treeChanging)
        burstStart = 0;
    else if (burstStart == 0)
        // Odd, so never the 0 of "no burst", and never after now: an even now taken up to the next odd
        // microsecond would make the burst's age wrap round to "long over" and sample at once.
        burstStart = (now - 1u) | 1u;
    walkMillis = walkPeriodMillis;
    // Armed only if output came since the last sample, so a terminal at rest isn't sampled for its
    // directory again and again.
    directoryArmed = active && directorySampling;
}

DutyDue IdleSampling::treeSettleDue(std::uint32_t now) const
{
    if (!treeChanging)
        return std::nullopt;
    // With the last change 30 ms ago, a burst 450 ms old and the last sample 20 ms ago, the settle
    // time is min(90, 50) = 50, and the sample spacing raises it to 80.
    const std::int64_t settle =
        std::min(millisLeftOf(now - lastTreeChange, treeSettleMillis), millisLeftOf(now - burstStart, treeBurstMillis));
    // Never sooner than the spacing of samples allows, or the thread would spin until then.
    return std::max(settle, millisLeftOf(now - lastSample, treeSampleSpacingMicros / 1000));
}

DutyDue IdleSampling::walkFallbackDue(std::uint32_t now) const
{
    if (walkMillis == 0)
        return std::nullopt;
    return millisLeftOf(now - lastSample, walkMillis);
}

DutyDue IdleSampling::directoryIdleDue(std::uint32_t now) const
{
    if (!directoryArmed)
        return std::nullopt;
    return millisLeftOf(now - lastActivity, directoryIdleMillis);
}

IdleSampling::Sample IdleSampling::dueSample(std::uint32_t now) const
{
    // The same limits as in the due times, but compared in microseconds. Those round up, so a wait
    // that ran its full length finds its sample due here. Unsigned differences keep this right
    // when the 32-bit clock wraps.
    const bool treeDue = treeChanging && now - lastSample >= treeSampleSpacingMicros
        && (now - lastTreeChange >= treeSettleMillis * 1000u
            || (burstStart != 0 && now - burstStart >= treeBurstMillis * 1000u));
    const bool walkDue = walkMillis != 0 && now - lastSample >= walkMillis * 1000u;
    // Processes go before the directory when both are due.
    if (treeDue || walkDue)
        return Sample::processes;
    if (directoryArmed && now - lastActivity >= directoryIdleMillis * 1000u)
        return Sample::directory;
    return Sample::none;
}

void IdleSampling::processesSampled(std::uint32_t now)
{
    // Also disarms the directory sample until new output arrives, and restarts both the sample
    // spacing and the rest period.
    active = false;
    lastSample = now;
    lastActivity = now;
}

IngestLoop::~IngestLoop()
{
    stop();
}

bool IngestLoop::start()
{
    // A thread that ended by itself because the stream closed is still joinable, so stop must be
    // called before the loop can start again.
    if (thread.joinable() || !runtime || !host)
        return false;
    PAL::PTYStream* pty = runtime->ptyStream();
    if (!pty)
        return false;
    ingestStream = pty->duplicateAsPollableStream();
    if (!ingestStream)
        return false;
    // Without a second stream the loop still works; drainPass just never enters the flood
    // pipeline.
    floodStream = floodEnabled() ? pty->duplicateAsPollableStream() : nullptr;
    if (!waker)
        waker = PAL::makeWaker();
    if (runtime->processTreeSignal)
        runtime->processTreeSignal->waker.store(waker);
    // The flag and the listener are set before the thread exists, because run tests the flag at
    // once and would end on one left from an earlier stop.
    stopRequested = false;
    runtime->outputWaitingListener = this;
    thread = std::thread([this] { run(); });
    return true;
}

void IngestLoop::stop()
{
    if (!thread.joinable())
        return;
    // The flag is raised before the wake, so the woken thread sees it. Without a waker the thread
    // notices after its wait, which is then at most 25 ms long.
    stopRequested = true;
    if (waker)
        waker->wake();
    // The loop uses both streams until it returns, so they can be released only after the join.
    thread.join();
    runtime->outputWaitingListener = nullptr;
    floodStream.reset();
    ingestStream.reset();
}

bool IngestLoop::quiet() const
{
    return runtime->transferPending || runtime->suspended;
}

void IngestLoop::observe(const DrainOutcome& outcome, std::uint32_t parseMicroseconds)
{
    if (listener)
        listener->passOutcome(outcome, parseMicroseconds);
}

void IngestLoop::signal()
{
    if (listener)
        listener->outputArrived();
}

void IngestLoop::offerParsedOutput()
{
    // Null while run isn't active, so an offer made then does nothing.
    if (!runningResults)
        return;
    const std::uint32_t now = PAL::monotonicMicros();
    if (now - runningResults->lastObserverMicroseconds < observerIntervalMicroseconds)
        return;
    // The same stamp times the merged reports, so an offer also puts off the next ordinary report
    // by a full interval.
    runningResults->lastObserverMicroseconds = now;
    signal();
}

void IngestLoop::offerFloodOutput(std::uint32_t& lastOffer, std::uint32_t lastReport)
{
    const std::uint32_t now = PAL::monotonicMicros();
    // Both the last offer and the last report must be an interval old, so the two together don't
    // wake the listener more often than either alone.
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
    // Stamped even when there was nothing to report, so the spacing starts anew in either case.
    pending.lastObserverMicroseconds = now;
}

void IngestLoop::mergePass(PassAccumulator& pending, const DrainOutcome& outcome, std::uint32_t duration, bool urgent)
{
    // An empty pass is neither merged nor timed, though it can still trigger the report of earlier
    // ones below.
    const bool counts = outcome.bytes > 0 || outcome.closed || outcome.bell != 0 || outcome.titleChanged
        || outcome.fontChanged || outcome.directoryChanged || outcome.factsChanged;
    if (counts) {
        if (!pending.pending) {
            pending.outcome = outcome;
        } else {
            const DrainOutcome before = pending.outcome;
            // Bytes add up and change flags stick, while the other fields come from the newest
            // pass: 100 and then 50 bytes are reported as 150. A pass with a bell is reported
            // before this method returns, so the next merge here doesn't overwrite it.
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
    const std::uint32_t now = PAL::monotonicMicros();
    // A bell, a close or a pending transfer doesn't wait for the observer's spacing.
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
    DrainOutcome accumulated;
    bool accumulatedPending = false;
    std::uint32_t parseMicroseconds = 0;
    const std::uint32_t start = PAL::monotonicMicros();
    // Set one interval back so that the first pass is reported without delay; the unsigned
    // subtraction may wrap without harm.
    std::uint32_t lastObserver = start - observerIntervalMicroseconds;
    PassAccumulator pending {accumulated, accumulatedPending, parseMicroseconds, lastObserver};
    runningResults = &pending;
    IdleSampling sampling(start, runtime->processTreeSignal->generation.load());

    bool work = true;
    while (!stopRequested) {
        // Posted commands, and writes the main thread left queued.
        if (runtime->applyPendingCommands(*host))
            work = true;
        if (runtime->stream())
            runtime->drainPendingWrite();

        if (work) {
            const PassEnd pass = drainPass(pending, sampling);
            if (pass == PassEnd::closed)
                break;
            // As long as passes bring bytes, the loop goes round without running duties or
            // waiting, but commands, queued writes and the stop flag are still looked at between
            // passes.
            if (pass == PassEnd::more) {
                work = true;
                continue;
            }
        }

        runWindowSizeDuty();
        // A held frame waits for input that may already be there.
        if (!work && heldFrameInputWaiting()) {
            work = true;
            continue;
        }

        const Wake wake = waitForWork(runDueDuties(pending, sampling), pending);
        if (wake == Wake::closed)
            break;
        if (wake == Wake::output) {
            work = true;
            continue;
        }
        if (wake == Wake::idle)
            takeIdleSample(sampling);
        work = false;
    }

    // What was merged but not yet reported still reaches the session.
    if (accumulatedPending)
        reportPending(pending, PAL::monotonicMicros());
    // The accumulator is a local of this method, so the pointer must be gone before it returns.
    runningResults = nullptr;
    // Read before the release, which clears the mark; the signal is owed only if a frame was being
    // held.
    const bool held = runtime->frameHeld;
    runtime->releaseHeldFrame(*host);
    if (held)
        signal();
}

IngestLoop::PassEnd IngestLoop::drainPass(PassAccumulator& pending, IdleSampling& sampling)
{
    const std::uint32_t begin = PAL::monotonicMicros();
    const DrainOutcome outcome = runtime->drainAvailable(*host);
    const std::uint32_t end = PAL::monotonicMicros();
    if (outcome.bytes > 0)
        sampling.noteOutput(end);
    mergePass(pending, outcome, end - begin, false);
    if (outcome.closed)
        return PassEnd::closed;
    const bool budgetEnded = outcome.end == DrainPassEnd::byteBudget || outcome.end == DrainPassEnd::timeBudget;
    // A pass that used up its budget points to a flood. The pipeline continues on the same
    // accumulated results, so bytes merged so far aren't lost.
    if (budgetEnded && floodStream && runtime->lingerFactor == 1) {
        runFloodPipeline(pending.outcome, pending.pending, pending.parseMicroseconds, pending.lastObserverMicroseconds);
        // The pipeline reads output of its own, which has to restart the rest period for the idle
        // samples.
        sampling.noteOutput(PAL::monotonicMicros());
        return PassEnd::more;
    }
    return outcome.bytes > 0 ? PassEnd::more : PassEnd::rested;
}

void IngestLoop::runWindowSizeDuty()
{
    const std::uint32_t now = PAL::monotonicMicros();
    runtime->applyPendingWindowSizeIfDue(now);
    runtime->reassertWindowSizeIfDue(now);
}

bool IngestLoop::heldFrameInputWaiting()
{
    if (!runtime->frameHeld || quiet())
        return false;
    PAL::Watch peek {ingestStream->handle(), PAL::Watch::readable, 0};
    // A timeout of 0 only looks and never blocks.
    return PAL::waitForReadiness({&peek, 1}, 0) > 0 && peek.returned != 0;
}

IngestLoop::DutyRound IngestLoop::runDueDuties(PassAccumulator& pending, IdleSampling& sampling)
{
    // With a waker the wait may be endless, since a stop can interrupt it. Without one the thread
    // must look for itself every 25 ms.
    DutyDeadline deadline(waker ? -1 : 25);
    deadline.lower(coldFoldingDue(runtime->foldColdScrollback(*host, 1)));
    deadline.lower(runHeldFrameDuty(pending));
    deadline.lower(runDisplayIdleDuty());

    // Read after the held-frame duty, which may stamp a report. An older time would make the
    // difference to that stamp wrap round and the next report look overdue.
    const std::uint32_t now = PAL::monotonicMicros();
    const std::optional<std::uint32_t> pendingSize =
        runtime->windowSizePending ? std::optional<std::uint32_t>(runtime->pendingWindowSizeDueInMillis(now))
                                   : std::nullopt;
    deadline.lower(windowSizeDue(pendingSize, runtime->windowSizeReassertDueInMillis(now)));
    deadline.lower(runObserverReportDuty(pending, now));
    const bool quietRound = quiet();
    deadline.lower(quietDue(quietRound));

    // The samples that wait for the output to rest.
    const ProcessTreeSignal& tree = *runtime->processTreeSignal;
    const std::uint32_t generation = tree.generation.load();
    const bool treeChanging = tree.active.load() && tree.changed.load();
    sampling.prepare(generation, treeChanging, runtime->walkFallbackMilliseconds(),
                     sampling.outputSinceSample() && runtime->directorySampleMilliseconds() != 0, now);
    deadline.lower(sampling.treeSettleDue(now));
    deadline.lower(sampling.walkFallbackDue(now));
    deadline.lower(sampling.directoryIdleDue(now));
    return {deadline.timeout(), quietRound};
}

DutyDue IngestLoop::runHeldFrameDuty(PassAccumulator& pending)
{
    const bool heldBefore = runtime->frameHeld;
    const DutyDue due = heldFrameDue(runtime->publishHeldFrameIfDue(*host));
    // The mark dropping across the call is how this duty learns that a frame was taken.
    if (heldBefore && !runtime->frameHeld) {
        // The passes the frame shows are reported with it, so the main loop wakes once for both
        // rather than again when the observer's spacing ends.
        if (pending.pending)
            reportPending(pending, PAL::monotonicMicros());
        signal();
    }
    return due;
}

DutyDue IngestLoop::runDisplayIdleDuty()
{
    const TerminalRuntime::DisplayIdleService idle = runtime->serviceDisplayIdle(*host);
    if (idle.published)
        signal();
    return displayIdleDue(idle.delay);
}

DutyDue IngestLoop::runObserverReportDuty(PassAccumulator& pending, std::uint32_t now)
{
    const DutyDue due = observerReportDue(pending.pending, now - pending.lastObserverMicroseconds,
                                          observerIntervalMicroseconds);
    // An empty due also differs from 0, so it returns here too; only a report due now is made, and
    // then no deadline is left.
    if (due != 0)
        return due;
    reportPending(pending, now);
    return std::nullopt;
}

IngestLoop::Wake IngestLoop::waitForWork(DutyRound round, PassAccumulator& pending)
{
    PAL::Watch watches[2];
    std::size_t count = 0;
    int ptyWatch = -1;
    int wakerWatch = -1;
    const bool writesWaiting = runtime->hasPendingWrite();
    // In a quiet round readability isn't watched: output left unread would end every wait at once.
    // Queued writes are still watched, so they go out during a transfer.
    if (!round.quiet || writesWaiting) {
        ptyWatch = static_cast<int>(count);
        const std::uint8_t wanted = static_cast<std::uint8_t>((round.quiet ? 0 : PAL::Watch::readable)
                                                              | (writesWaiting ? PAL::Watch::writable : 0));
        watches[count++] = {ingestStream->handle(), wanted, 0};
    }
    if (waker) {
        wakerWatch = static_cast<int>(count);
        watches[count++] = {waker->handle(), PAL::Watch::readable, 0};
    }
    // Reached only without a waker, when the round is quiet and nothing waits to be written.
    if (count == 0) {
        if (round.timeout > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(round.timeout));
        return Wake::slept;
    }
    const std::int32_t ready = PAL::waitForReadiness({watches, count}, round.timeout);
    if (wakerWatch >= 0 && (watches[wakerWatch].returned & PAL::Watch::readable) != 0)
        waker->drain();
    if (ready < 0) {
        // A failed wait doesn't tell why, so a drain finds out whether the stream closed. Earlier
        // results are reported first, so that the close reaches the listener last.
        const DrainOutcome outcome = runtime->drainAvailable(*host);
        if (outcome.closed) {
            reportPending(pending, PAL::monotonicMicros());
            observe(outcome, 0);
            return Wake::closed;
        }
    }
    // Any returned state counts, writability included: the next round starts by draining the
    // queued writes and then makes a pass.
    if (ptyWatch >= 0 && watches[ptyWatch].returned != 0)
        return Wake::output;
    return Wake::idle;
}

void IngestLoop::takeIdleSample(IdleSampling& sampling)
{
    const std::uint32_t now = PAL::monotonicMicros();
    switch (sampling.dueSample(now)) {
    case IdleSampling::Sample::processes: {
        const DrainOutcome sample = takeOffDrainSample(OffDrainSample::processes);
        if (sample.factsChanged || sample.titleChanged || sample.directoryChanged)
            observe(sample, 0);
        // Uses the time read before sampling, so the spacing runs from the start of the sample,
        // not its end.
        sampling.processesSampled(now);
        break;
    }
    case IdleSampling::Sample::directory: {
        const DrainOutcome sample = takeOffDrainSample(OffDrainSample::directory);
        // A changed directory keeps the sampler active without moving the last activity, so the
        // directory is due again at once, until a sample finds it unchanged.
        sampling.directorySampled(sample.directoryChanged);
        if (sample.directoryChanged)
            observe(sample, 0);
        break;
    }
    case IdleSampling::Sample::none:
        break;
    }
}

} // namespace Halcyrune::Runtime
