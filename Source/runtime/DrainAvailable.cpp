/*
 * Drives one pass over a child's output and settles what it left behind. drainAvailable hands a
 * policy and a RuntimeDrainOwner to runDrainPass, and finishDrainPass then turns the parsed state
 * into replies, a bell, mouse flags, a snapshot and perhaps a frame. Passes run elsewhere join at
 * finishExternalDrainPass, while feedChunkUpToSyncClear parses bytes its caller supplies. The
 * flags wakePending, repliesPending and snapshotDeferred carry work from one pass to the next, so
 * that a pass without bytes can still have something to do.
 */
#include "runtime/TerminalRuntime.h"

#include "platform/Context.h"
#include "platform/Stream.h"
#include "runtime/TerminalAccess.h"
#include "vt/BytePipeline.h"
#include "vt/Replies.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace Halcyrune::Runtime {

namespace {

// DrainOutcome carries its byte count as a signed 32-bit number, so both a pass and a fed chunk
// are capped here.
constexpr std::int32_t largestPass = std::numeric_limits<std::int32_t>::max();
// A flood's snapshots are light; a full one goes out at least this often.
constexpr std::uint32_t fullSnapshotMicroseconds = 4165;
// Measured from the last bell let through: after one at tick 100, a request at 105 is swallowed
// and one at 106 rings.
constexpr Ticks bellSpacingTicks = 6;
// A pass that runDrainPass ends at its own limit of 1048575 bytes has read at least this many, so
// it counts as huge.
constexpr std::uint32_t hugePassBytes = 1048576;
constexpr std::uint8_t longestGridSwapBurst = 3;

// The view shares the memory of bytes and is valid only as long as they are.
std::string_view textOf(std::span<const std::uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A time budget, an idle stream and a cut by the owner all take the default: none of them shows
// that the input has run out.
SettleContext settleContextOf(DrainPassEnd end)
{
    switch (end) {
    case DrainPassEnd::byteBudget:
        return SettleContext::byteBudget;
    case DrainPassEnd::wouldBlock:
    case DrainPassEnd::streamClosed:
        return SettleContext::drainedOrClosed;
    default:
        return SettleContext::moreInputReady;
    }
}

// Clears a flag when the scope ends, also when the model lock throws.
class ScopedFlag {
public:
    // The flag is a plain bool and no count, so two scopes over the same flag must not nest: the
    // inner one would clear it for both.
    explicit ScopedFlag(std::atomic<bool>& flag) : m_flag(flag) { m_flag = true; }
    ~ScopedFlag() { m_flag = false; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    std::atomic<bool>& m_flag;
};

// Output callback for flushOutput; context must be the runtime, and its stream must be set, which
// flushReplies checks first. A failed write returns false before the tap is reached, so the tap
// sees only replies that were written.
bool writeRepliesToStream(void* context, std::span<const char> bytes)
{
    auto& runtime = *static_cast<TerminalRuntime*>(context);
    const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (runtime.stream()->writeAll(raw) < 0)
        return false;
    if (runtime.inputTap)
        runtime.inputTap->take({bytes.data(), bytes.size()});
    return true;
}

} // namespace

// The runtime's hooks into its own passes.
class RuntimeDrainOwner final : public DrainPassOwner {
public:
    RuntimeDrainOwner(TerminalRuntime& runtime, std::uint32_t timeBudget) : m_runtime(runtime), m_timeBudget(timeBudget)
    {
    }

    std::int32_t judgeRead(std::span<const std::uint8_t> chunk) override { return m_runtime.judgeRead(chunk); }
    void noteParseBegin() override
    {
        // parseInBites already leaves the hook out of untimed passes, but publishMidReadSyncFrame
        // calls it directly and relies on this test.
        if (m_timeBudget != 0)
            m_runtime.noteDrainInput();
    }
    void flushReplies() override { m_runtime.flushReplies(); }
    void noteSyncClear() override
    {
        m_runtime.syncClearSeen = true;
        ++m_runtime.syncClears;
    }
    void publishMidReadSyncFrame(DrainHost& host) override
    {
        // The rest of the chunk is parsed after this frame, so the parse begin is noted again,
        // after the publish and not before it.
        m_runtime.publishMidReadBoundaryIfCoherent(host);
        noteParseBegin();
    }
    void offerParsedOutput() override
    {
        if (m_runtime.outputWaitingListener)
            m_runtime.outputWaitingListener->outputWaiting();
    }

private:
    TerminalRuntime& m_runtime;
    std::uint32_t m_timeBudget;
};

void TerminalRuntime::noteRead()
{
    // Setting the lowest bit keeps the stamp from ever being 0 and shifts it by one microsecond at
    // most: 1000 becomes 1001.
    lastReadMicroseconds = PAL::monotonicMicros() | 1u;
    readClock.readTicks.store(ticksNow(), std::memory_order_relaxed);
}

// Decides how much of a chunk reaches the parser: -1 for all of it, otherwise the offset where a
// file transfer begins. With a preamble at offset 120 of a 300-byte chunk it returns 120, and the
// other 180 bytes wait in transferRest.
std::int32_t TerminalRuntime::judgeRead(std::span<const std::uint8_t> chunk)
{
    noteRead();
    // The tap gets the whole chunk before detection, including bytes that are then held back from
    // the parser.
    if (outputTap && !chunk.empty())
        outputTap->take(textOf(chunk));
    if (!transferDetection)
        return -1;
    const std::uint16_t result = transferDetector.feed(chunk);
    if (result == Network::Transfer::noTransfer)
        return -1;
    // A hit disarms the detector, and transferPending makes drainAvailable return at once until
    // resumeAfterTransfer is called.
    transferDetection = false;
    transferPending = true;
    transferKind = result;
    // Clamped because subspan must not start beyond the end of the chunk; an offset past it keeps
    // nothing back.
    const std::size_t start = std::min<std::size_t>(transferDetector.preambleOffset, chunk.size());
    // Kept rather than dropped: once the transfer is dealt with they are shown like any output.
    transferRest.assign(textOf(chunk.subspan(start)));
    emit(EventKind::transferDetected, result);
    return static_cast<std::int32_t>(start);
}

// A detected transfer switches detection off, so it has to be armed again before another one can
// be found.
void TerminalRuntime::setTransferDetection(bool armed)
{
    transferDetection = armed;
}

// Only lifts the block. The kept bytes are parsed at the start of the next drainAvailable.
void TerminalRuntime::resumeAfterTransfer()
{
    transferPending = false;
}

void TerminalRuntime::parseKeptTransferBytes(DrainHost& host, DrainPassOwner& owner)
{
    if (transferRest.empty())
        return;
    // Moved into a local so that transferRest is already empty while the parser runs and the view
    // handed to it stays valid. The clear matters because a moved-from string has no specified
    // content.
    const std::string kept = std::move(transferRest);
    transferRest.clear();
    parseInBites(*m_terminal, host, owner, {reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size()},
                 effectiveModelLockBite(), host.drainPassIntervalMicroseconds() != 0, m_facts);
    // They were counted with the pass that read them; the finish still has to show them.
    wakePending = true;
    emit(EventKind::outputParsed, 0);
}

DrainOutcome TerminalRuntime::drainAvailable(DrainHost& host)
{
    DrainOutcome outcome;
    // Nothing is read or finished in these cases, so output stays in the stream while a transfer
    // is pending or the runtime is suspended.
    if (!m_terminal || !m_stream || transferPending || suspended)
        return outcome;
    ScopedFlag draining(inDrain);
    const std::uint32_t timeBudget = host.drainPassIntervalMicroseconds();
    RuntimeDrainOwner owner(*this, timeBudget);
    // The kept bytes came earlier in the stream than anything still unread, so they have to reach
    // the parser first.
    parseKeptTransferBytes(host, owner);

    DrainPassPolicy policy;
    policy.lingerFactor = lingerFactor;
    policy.biteBytes = effectiveModelLockBite();
    policy.maxBytes = largestPass;
    policy.timeBudgetMicroseconds = timeBudget;
    const DrainPassResult pass = runDrainPass(*m_terminal, *m_stream, host, owner, policy, m_facts);
    outcome.bytes = static_cast<std::int32_t>(std::min<std::uint32_t>(pass.bytes, largestPass));
    outcome.end = pass.end;
    outcome.drained = pass.drained;
    outcome.closed = pass.closed;
    outcome.failed = pass.failed;
    outcome.error = pass.error;
    finishDrainPass(host, outcome);
    return outcome;
}

// Runs the after-work for a pass that someone else read and parsed. Unlike in runDrainPass, a pass
// that read bytes before the would-block does not count as drained here; closed, failed and error
// keep their defaults.
DrainOutcome TerminalRuntime::finishExternalDrainPass(DrainHost& host, std::int32_t bytes, DrainPassEnd end)
{
    DrainOutcome outcome;
    if (!m_terminal || !m_stream)
        return outcome;
    outcome.bytes = bytes;
    outcome.end = end;
    outcome.drained = end == DrainPassEnd::wouldBlock && bytes == 0;
    finishDrainPass(host, outcome);
    return outcome;
}

void TerminalRuntime::finishDrainPass(DrainHost& host, DrainOutcome& outcome)
{
    // Short path for a pass that brought nothing: left-over replies are tried again, and a
    // deferred frame goes out once the stream is known to be dry. A pending wake takes the long
    // path even without bytes, which is how kept transfer bytes get shown.
    if (outcome.bytes == 0 && !outcome.closed && !wakePending) {
        if (repliesPending) {
            HostLock lock(host);
            flushReplies();
        }
        if (!outcome.drained)
            return;
        morePending = false;
        HostLock lock(host);
        if (snapshotDeferred)
            publishSettledFrameIfCoherent(host, SettleContext::deferred);
        return;
    }

    auto platformClock = PAL::monotonicClock();
    // The clock's count is divided by 60, so 600 is stored as 10.0; without a platform clock the
    // value is 0.
    lastPassSeconds = platformClock ? platformClock() / 60.0 : 0.0;
    // Read and cleared in one step, so a wake that arrives from here on is kept for the next pass
    // instead of being lost.
    const bool woken = wakePending.exchange(false);

    // Later passes may report closed again, but the exchange lets only the first one note the
    // exit. noteChildExit takes the model lock itself, so it runs before the lock below.
    if (outcome.closed && !exitNoted.exchange(true))
        noteChildExit(host, outcome);
    const std::optional<ForegroundReading> reading = takePassSample(outcome);
    if (reading)
        outcome.factsChanged = factsDirty;
    if (!m_terminal)
        return;

    // Held to the end of the method, so that the replies, snapshot, sizes and frame all describe
    // one state of the model.
    HostLock lock(host);
    settleReportedTexts(reading);
    flushReplies();
    watchErase();
    takeBell(outcome);
    takeSound();
    if (focusState == 1)
        clearAttention();
    takeChangeMarks(outcome);
    trackMouse(outcome);

    // Any visible change, an ending or a wake forces a full snapshot; otherwise only age does. A
    // flood pass 2000 microseconds after the last full one gets a light snapshot, one 5000
    // microseconds after it a full one.
    const bool full = outcome.drained || outcome.closed || woken || outcome.titleChanged || outcome.directoryChanged
        || outcome.fontChanged || outcome.bell != 0
        || PAL::monotonicMicros() - lastFullSnapshotMicroseconds > fullSnapshotMicroseconds;
    if (full) {
        publishFullSnapshot();
        outcome.modes = sampleModes(*m_terminal);
    } else {
        outcome.modes = publishLightSnapshot();
    }
    copySizes(outcome);
    noteGridReplacement(outcome);

    const SettleContext context = settleContextOf(outcome.end);
    if (outcome.bytes > 0)
        noteCoherencePass(outcome.end);
    // Of all the ends only a spent byte budget leaves this set, and a closed stream has nothing
    // more to give.
    morePending = outcome.end == DrainPassEnd::byteBudget && !outcome.closed;
    if (outcome.bytes > 0) {
        // A pass that was cut or found the stream idle offers no frame, unless the terminal has
        // images placed.
        const bool settled = outcome.end == DrainPassEnd::byteBudget || outcome.end == DrainPassEnd::timeBudget
            || outcome.drained;
        if (settled || TerminalAccess::hasImagePlacements(*m_terminal))
            publishSettledFrameIfCoherent(host, context);
    }
}

void TerminalRuntime::noteChildExit(DrainHost& host, DrainOutcome& outcome)
{
    {
        // Only the last working directory outlives the child.
        Session::ProcessEvent event;
        event.kind = Session::ProcessEventKind::foregroundSample;
        event.ticks = ticksNow();
        // Guards the sampled directory, the shell command and the process state. It is released
        // before the model lock is taken below, so this method never holds both.
        std::lock_guard lock(processStateMutex);
        event.workingDirectory = sampledDirectory;
        shellCommand.clear();
        Session::applyProcessEvent(processState, event);
    }
    if (m_terminal) {
        HostLock lock(host);
        endTmuxControlMode();
        TerminalAccess::showProcessExited(*m_terminal);
        endProgramActivityAtExit();
    }
    factsDirty = true;
    outcome.factsChanged = true;
}

// Stamps the first erase since eraseMicroseconds was last 0. The exchange succeeds only from 0, so
// erases at 5000 and 9000 leave 5001, and the set lowest bit keeps a stamp from looking like none.
void TerminalRuntime::watchErase()
{
    const std::uint32_t generation = TerminalAccess::eraseGeneration(*m_terminal);
    if (generation == eraseGenerationSeen)
        return;
    eraseGenerationSeen = generation;
    std::uint32_t none = 0;
    eraseMicroseconds.compare_exchange_strong(none, PAL::monotonicMicros() | 1u);
}

void TerminalRuntime::takeSound()
{
    VT::PendingSound* queue = m_terminal->pendingSound.get();
    // A pending silence counts as work even when the queue holds no sound.
    if (!soundSink || !queue || (queue->count == 0 && !queue->silencePending))
        return;
    soundSink->play(queue->take());
}

void TerminalRuntime::takeBell(DrainOutcome& outcome)
{
    // The request is taken before the setting is looked at, so a bell that arrives while bells are
    // off is used up and does not ring later.
    const TerminalAccess::BellRequest request = TerminalAccess::takeBellRequest(*m_terminal);
    if (request.requested && bellSetting != 0) {
        const Ticks now = Runtime::terminalNow(*m_terminal).value_or(ticksNow());
        // 0 means no bell has rung yet, so the first one passes whatever the time.
        if (lastBellTicks == 0 || static_cast<Ticks>(now - lastBellTicks) >= bellSpacingTicks) {
            lastBellTicks = now;
            outcome.bell = bellSetting;
            outcome.bellUnfocused = request.unfocused;
            outcome.bellUrgent = request.urgent;
            outcome.bellRaise = request.raise;
        }
    }
    // Handed over and zeroed in one step, independent of the setting and spacing above.
    outcome.routedBells = bellRoute.routedBells.exchange(0);
}

void TerminalRuntime::trackMouse(DrainOutcome& outcome)
{
    // Stale tracking is retired before the flags are read, so the outcome does not report a mode
    // that was just dropped.
    TerminalAccess::retireStaleTracking(*m_terminal, mouseOwnerGroup, foregroundGroup, foregroundIsShell);
    const TerminalAccess::MouseFlags flags = TerminalAccess::mouseFlags(*m_terminal);
    mouseTracking = flags.tracking;
    outcome.mouseTracking = flags.tracking;
    outcome.mouseMotion = flags.motion;
    outcome.mouseAnyMotion = flags.anyMotion;
    outcome.mouseHighlight = flags.highlight;
    outcome.mouseSgrPixels = flags.sgrPixels;
}

void TerminalRuntime::copySizes(DrainOutcome& outcome) const
{
    const TerminalAccess::Sizes sizes = TerminalAccess::sizes(*m_terminal);
    outcome.columns = sizes.columns;
    outcome.rows = sizes.rows;
    outcome.historyRows = sizes.historyRows;
    outcome.historyRowsVisible = sizes.historyRowsVisible;
    outcome.historyLineCount = sizes.historyLineCount;
    outcome.historyAppendedTotal = sizes.historyAppendedTotal;
    outcome.bufferRowEpoch = sizes.bufferRowEpoch;
}

// Recognises a new grid by the address of its row storage, which is compared and never read
// through. Needs outcome.bytes to be set, as it also judges whether the pass was huge.
void TerminalRuntime::noteGridReplacement(DrainOutcome& outcome)
{
    const void* rows = TerminalAccess::gridRowStorage(*m_terminal);
    outcome.gridReplaced = rows != gridRowsSeen;
    gridRowsSeen = rows;
    if (!outcome.gridReplaced || !burstTracking)
        return;
    hugePass = static_cast<std::uint32_t>(outcome.bytes) >= hugePassBytes;
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // Counts swaps that follow each other within one and a half frames. With a 0.02 s frame, swaps
    // at 1.00, 1.02, 1.04, 1.06 and 1.08 give 0, 1, 2, 3 and 3; one at 1.20 starts again at 0.
    if (lastGridSwapSeconds && now - *lastGridSwapSeconds <= 1.5 * framePeriodSeconds)
        gridSwapBurst = std::min<std::uint8_t>(gridSwapBurst + 1, longestGridSwapBurst);
    else
        gridSwapBurst = 0;
    lastGridSwapSeconds = now;
}

// Works on the terminal's reply queue, so the passes call it with the model lock held. Whatever is
// still queued afterwards sets repliesPending, and even a pass without bytes then tries again.
void TerminalRuntime::flushReplies()
{
    if (!m_terminal)
        return;
    if (!m_stream) {
        flushRepliesToSink();
        return;
    }
    flushOutput(*m_terminal, writeRepliesToStream, this);
    repliesPending = TerminalAccess::hasQueuedReplies(*m_terminal);
}

void TerminalRuntime::flushRepliesToSink()
{
    if (!m_terminal || m_stream || !inputSink)
        return;
    char piece[4096];
    // Takes the queue in pieces of up to 4096 bytes until drainOutput has no more to give.
    for (std::int32_t length; (length = drainOutput(m_terminal.get(), piece)) > 0;) {
        const std::string_view bytes(piece, static_cast<std::size_t>(length));
        if (inputTap)
            inputTap->take(bytes);
        inputSink->take(bytes);
    }
    repliesPending = false;
}

// Parses up to the point where the parser stops and reports how far it got; the caller feeds the
// rest again. Of 1000 bytes stopped at 400, consumed is 400, with syncCleared telling whether an
// ended synchronized update was the cause. It takes no model lock itself.
TerminalRuntime::FeedResult TerminalRuntime::feedChunkUpToSyncClear(std::span<const std::uint8_t> bytes)
{
    // All bytes count as consumed, so a caller looping over its input still comes to an end.
    if (bytes.empty() || !m_terminal)
        return {static_cast<std::uint32_t>(bytes.size()), false};
    noteRead();
    const std::size_t length = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(largestPass));
    bool syncCleared = false;
    const std::int32_t parsed =
        VT::processBytesUpToSyncClear(m_terminal.get(), textOf(bytes.first(length)), &syncCleared, m_facts);
    const bool stoppedEarly = parsed >= 1 && static_cast<std::size_t>(parsed) < length;
    FeedResult result {static_cast<std::uint32_t>(length), syncCleared};
    if (syncCleared) {
        syncClearSeen = true;
        ++syncClears;
        if (stoppedEarly)
            result.consumed = static_cast<std::uint32_t>(parsed);
    } else if (stoppedEarly) {
        // A stop without a sync clear means the parser wants its replies written before it goes
        // on.
        flushReplies();
        result.consumed = static_cast<std::uint32_t>(parsed);
    }
    emit(EventKind::outputParsed, 0);
    return result;
}

TerminalRuntime::FeedResult TerminalRuntime::feedChunkUpToSyncClear(std::string_view bytes)
{
    return feedChunkUpToSyncClear({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// False also when there is no terminal or the fold gives no answer.
bool TerminalRuntime::foldColdScrollback(DrainHost& host, int blocks)
{
    if (!m_terminal)
        return false;
    HostLock lock(host);
    return TerminalAccess::foldColdScrollback(*m_terminal, blocks).value_or(false);
}

std::uint32_t TerminalRuntime::eraseGeneration() const
{
    return m_terminal ? TerminalAccess::eraseGeneration(*m_terminal) : 0;
}

} // namespace Halcyrune::Runtime
