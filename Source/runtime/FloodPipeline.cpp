/*
 * Runs a ring with one producer and one consumer, floodReader filling it and runFloodPipeline
 * emptying it on the calling thread. Both cursors count bytes from the start of the run and become
 * ring offsets only by modulo, so their difference is the number of unparsed bytes. Each cursor
 * also carries floodMark: in the write cursor it says the reader has finished, in the read cursor
 * it tells the reader to stop. Parsed bites add up to passes, which endPass closes and reports,
 * and the reader is joined before the run returns.
 */
#include "runtime/IngestLoop.h"

#include "platform/Clock.h"
#include "platform/Stream.h"
#include "screen/LineStore.h"
#include "vt/BytePipeline.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstring>
#include <thread>

// The flood pipeline: while the child writes faster than one drain pass takes it, a reader thread
// reads the pseudo-terminal ahead into a ring and the ingest thread parses from the ring, so that the
// read system calls overlap the parsing.

namespace Halcyrune::Runtime {

namespace {

constexpr std::uint64_t ringBytes = IngestLoop::floodRingBytes;
// A cursor loaded from the atomics may carry the mark, so it is masked with this before any
// arithmetic on positions.
constexpr std::uint64_t positionBits = ~IngestLoop::floodMark;
constexpr std::int32_t passBytes = 1048576;
constexpr std::uint64_t biteBytes = 65536;
// The host lock is taken once per piece, so a full bite of 65536 bytes takes it 16 times. The
// reader also uses this size to tell a short read from a full one.
constexpr std::int32_t pieceBytes = 4096;
constexpr std::uint64_t coalesceBacklog = 65536;
constexpr std::uint32_t coalescePauseMicros = 50;
constexpr std::uint32_t emptyRingSleepMicros = 200;
constexpr std::uint32_t heldCheckLeast = 1000;
constexpr std::uint32_t heldCheckMost = 25000;
constexpr int readerSpins = 4;
constexpr int readerWaitMillis = 10;
constexpr int readerIdleWaits = 3;

std::uint32_t microsNow()
{
    return PAL::monotonicMicros();
}

void busyWait(std::uint32_t micros)
{
    // Unsigned subtraction stays right when the 32-bit clock wraps: from 4294967290 to 10 gives 16
    // microseconds.
    const std::uint32_t start = microsNow();
    while (microsNow() - start < micros) {
    }
}

void sleepMicros(std::uint32_t micros)
{
    // sleep_for resumes after an interruption by itself.
    std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

} // namespace

// The mark goes into the read cursor because that is the word a reader facing a full ring sleeps
// on; without the notify it would not wake and the join would hang. A reader inside its readiness
// wait notices the mark only after that wait returns. Once joined, a further call does nothing.
void IngestLoop::stopFloodReader(std::thread& reader)
{
    if (!reader.joinable())
        return;
    floodCursors->read.value.fetch_or(floodMark);
    floodCursors->read.value.notify_all();
    reader.join();
}

void IngestLoop::runFloodPipeline(DrainOutcome& accumulator, bool& pending, std::uint32_t& parseMicroseconds,
                                  std::uint32_t& lastObserverMicroseconds)
{
    PassAccumulator results {accumulator, pending, parseMicroseconds, lastObserverMicroseconds};
    if (!floodRing)
        floodRing = std::make_unique<std::uint8_t[]>(ringBytes); // zero-filled
    if (!floodCursors)
        floodCursors = std::make_unique<FloodCursors>();
    std::atomic<std::uint64_t>& writePosition = floodCursors->write.value;
    std::atomic<std::uint64_t>& readPosition = floodCursors->read.value;
    // Resetting the cursors also clears the marks of an earlier run, and must come before the
    // thread starts, or the new reader would see the old mark and quit at once.
    writePosition.store(0);
    readPosition.store(0);
    runtime->inDrain = true;
    ++floodPipelines;
    std::thread reader([this] { floodReader(); });

    std::uint32_t passStart = microsNow();
    // Set one interval back, so the first offer already has a full interval behind it.
    std::uint32_t lastOffer = passStart - observerIntervalMicroseconds;
    std::int32_t pass = 0;
    bool slept = false;
    std::uint32_t nextHeldCheck = passStart;
    bool stopped = false;
    bool cutByTransfer = false;

    // Closes the current pass and starts the next. Commands and pending writes are handled here,
    // between passes, and since passStart is the time taken before them, their duration counts
    // towards the next pass.
    auto endPass = [&](DrainPassEnd end, bool urgent) {
        const DrainOutcome outcome = runtime->finishExternalDrainPass(*host, pass, end);
        const std::uint32_t finished = microsNow();
        mergePass(results, outcome, finished - passStart, urgent);
        runtime->applyPendingCommands(*host);
        if (runtime->stream())
            runtime->drainPendingWrite();
        passStart = finished;
        pass = 0;
    };

    // Parses one bite of what waits in the ring; false when reading has to stop.
    auto parseWaiting = [&](std::uint64_t waiting) {
        const std::uint64_t read = readPosition.load(std::memory_order_relaxed) & positionBits;
        const std::uint64_t offset = read % ringBytes;
        // The smallest of four limits: the contiguous bytes up to the ring's end, what waits, what
        // the pass may still take, and one bite. With 200000 bytes waiting at offset 0 and 1000000
        // already in the pass, the bite is 48576.
        const std::uint64_t bite = std::min({ringBytes - offset, waiting,
                                             static_cast<std::uint64_t>(passBytes - pass), biteBytes});
        std::int32_t parsed = 0;
        transferInBite = false;
        parseFloodBite(offset, static_cast<std::int32_t>(bite), parsed);
        // The space is handed back only after parsing, since the reader may overwrite it as soon
        // as it sees the new position. The notify wakes a reader waiting on a full ring.
        readPosition.store(read + bite, std::memory_order_release);
        readPosition.notify_all();
        if (transferInBite) {
            // Decided by what this bite found, not by the runtime's mark, which the main thread may
            // already have cleared again.
            cutByTransfer = true;
            pass += parsed;
            // The reader has to be joined before the write position is loaded below; otherwise it
            // could still add bytes that the copy would miss.
            stopFloodReader(reader);
            // The bytes behind the transfer's start stay with the runtime, to be shown once the
            // transfer is dealt with; the ring keeps none of them.
            const std::uint64_t written = writePosition.load(std::memory_order_acquire) & positionBits;
            // parseFloodBite has already put the tail of this bite into transferRest, so the
            // ring's later bytes are appended in stream order. Leftovers that wrap around the
            // ring's end take two rounds.
            for (std::uint64_t at = read + bite; at < written;) {
                const std::uint64_t from = at % ringBytes;
                const std::uint64_t length = std::min(ringBytes - from, written - at);
                runtime->transferRest.append(reinterpret_cast<const char*>(floodRing.get() + from), length);
                at += length;
            }
            readPosition.store(written | floodMark, std::memory_order_release);
            return false;
        }
        if (runtime->suspended) {
            pass += parsed;
            stopFloodReader(reader);
            return false;
        }
        slept = false;
        pass += static_cast<std::int32_t>(bite);
        // An interval of 0 means passes have no time budget and end on bytes or an empty ring
        // alone.
        const std::uint32_t interval = host->drainPassIntervalMicroseconds();
        if (pass >= passBytes) {
            endPass(DrainPassEnd::byteBudget, false);
        } else if (interval != 0 && microsNow() - passStart >= interval) {
            endPass(DrainPassEnd::timeBudget, false);
        } else {
            // With the reader keeping the ring full, a pass lasts about as long as a frame; reports at
            // its end alone would beat against the frame clock and leave ticks with nothing to draw.
            offerFloodOutput(lastOffer, lastObserverMicroseconds);
        }
        return true;
    };

    auto waitingBytes = [&] {
        const std::uint64_t written = writePosition.load(std::memory_order_acquire) & positionBits;
        return written - (readPosition.load(std::memory_order_relaxed) & positionBits);
    };

    for (;;) {
        if (stopRequested) {
            stopFloodReader(reader);
            stopped = true;
            break;
        }
        // One load supplies both the position and the mark. The reader sets the mark after its
        // last advance, so a marked value with nothing waiting proves that every byte was parsed;
        // this is why data is handled before the mark is tested.
        const std::uint64_t written = writePosition.load(std::memory_order_acquire);
        const std::uint64_t waiting = (written & positionBits) - (readPosition.load(std::memory_order_relaxed) & positionBits);
        if (waiting > 0) {
            if (!parseWaiting(waiting))
                break;
            continue;
        }
        if ((written & floodMark) != 0) {
            reader.join();
            break;
        }
        // A pass ends for lack of input only when the ring is still empty after a sleep, so a
        // brief gap between two reads does not split it.
        if (slept && pass > 0) {
            endPass(DrainPassEnd::wouldBlock, false);
            continue;
        }
        if (slept && runtime->morePending) {
            endPass(DrainPassEnd::wouldBlock, true);
            continue;
        }
        if (slept && runtime->frameHeld && !quiet()) {
            const std::uint32_t now = microsNow();
            // The signed difference keeps the comparison right across a clock wrap. The next check
            // is clamped to 1 to 25 milliseconds: a frame due in 400 microseconds is looked at
            // after 1000, and no due time means 25000.
            if (static_cast<std::int32_t>(now - nextHeldCheck) >= 0) {
                const std::optional<std::uint64_t> due = runtime->publishHeldFrameIfDue(*host);
                const std::uint64_t wait = due ? std::clamp<std::uint64_t>(*due, heldCheckLeast, heldCheckMost) : heldCheckMost;
                nextHeldCheck = now + static_cast<std::uint32_t>(wait);
                if (!runtime->frameHeld)
                    signal();
            }
        }
        sleepMicros(emptyRingSleepMicros);
        slept = true;
    }

    const bool cut = stopped || cutByTransfer || runtime->transferPending || runtime->suspended;
    if (!cut) {
        // The reader has finished: what it left in the ring is parsed without waiting.
        for (std::uint64_t waiting = waitingBytes(); waiting > 0; waiting = waitingBytes())
            if (!parseWaiting(waiting))
                break;
    }
    if (pass > 0) {
        // Evaluated again because parsing the remainder may itself have met a transfer or a
        // suspension.
        const bool cutNow = stopped || cutByTransfer || runtime->transferPending || runtime->suspended;
        endPass(cutNow ? DrainPassEnd::cutByOwner : pass < passBytes ? DrainPassEnd::wouldBlock : DrainPassEnd::byteBudget,
                false);
    }
    // A requested stop skips this closing frame; other endings try to publish the settled state
    // under the host lock.
    if (!stopped && runtime->borrowTermForRender()) {
        HostLock lock(*host);
        runtime->eraseGenerationSeen = runtime->eraseGeneration();
        runtime->publishSettledFrameIfCoherent(*host, SettleContext::deferred);
    }
    runtime->inDrain = false;
    // The loop's exits have joined the reader already, so this finds nothing to do; it guards
    // against destroying a joinable std::thread, which would terminate the program.
    stopFloodReader(reader);
}

// Passes a contiguous stretch of the ring to the output tap and the transfer detector, then to the
// parser in pieces. The parsed result is the length up to a detected transfer, or the whole length
// when there is none.
void IngestLoop::parseFloodBite(std::uint64_t offset, std::int32_t length, std::int32_t& parsed)
{
    const std::uint8_t* bytes = floodRing.get() + offset;
    if (length > 0) {
        const std::string_view chunk(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
        // The tap receives the whole bite, including bytes that the detection below withholds from
        // the parser.
        if (runtime->outputTap)
            runtime->outputTap->take(chunk);
        if (runtime->transferDetection) {
            const std::uint16_t kind =
                runtime->transferDetector.feed({bytes, static_cast<std::size_t>(length)});
            if (kind != Network::Transfer::noTransfer) {
                runtime->transferDetection = false;
                // Splits the bite at the transfer's start: with 5000 bytes and a preamble at 1200,
                // 3800 go to transferRest and 1200 are parsed. The clamp keeps substr within the
                // chunk.
                const std::size_t start =
                    std::min<std::size_t>(runtime->transferDetector.preambleOffset, static_cast<std::size_t>(length));
                runtime->transferRest.assign(chunk.substr(start));
                runtime->transferPending = true;
                transferInBite = true;
                runtime->transferKind = kind;
                runtime->emit(EventKind::transferDetected, kind);
                length = static_cast<std::int32_t>(start);
            }
        }
    }
    parsed = length;
    const bool paced = host->drainPassIntervalMicroseconds() != 0;
    if (length <= 0)
        return;

    bool parseNoted = false;
    for (std::int32_t at = 0; at < length; at += pieceBytes) {
        const std::size_t pieceLength = static_cast<std::size_t>(std::min(pieceBytes, length - at));
        // Held for one piece only, so that other users of the host can get the lock between
        // pieces.
        HostLock lock(*host);
        Terminal* terminal = runtime->borrowTermForRender();
        std::size_t done = 0;
        while (done < pieceLength && terminal) {
            // Noted once per bite, and again after a mid-read publish, because the text that
            // follows is a new change for the next frame.
            if (paced && !parseNoted) {
                runtime->noteDrainInput();
                parseNoted = true;
            }
            const std::size_t rest = pieceLength - done;
            const std::string_view text(reinterpret_cast<const char*>(bytes + at + done), rest);
            // Setting the lowest bit keeps the stored time from ever being 0, at the cost of at
            // most one microsecond.
            runtime->lastReadMicroseconds = microsNow() | 1u;
            runtime->readClock.readTicks.store(ticksNow(), std::memory_order_relaxed);
            bool syncCleared = false;
            const std::int32_t consumed =
                parseHeldUpToSyncClear(*terminal, *host, text, &syncCleared, runtime->processFacts());
            // Only a count from 1 to below the rest is an early stop; any other result takes the
            // whole rest, so the loop always advances. If 1500 of 4096 bytes were consumed, the
            // next round starts at 1500.
            const bool stoppedEarly = consumed >= 1 && static_cast<std::size_t>(consumed) < rest;
            if (syncCleared) {
                runtime->syncClearSeen = true;
                ++runtime->syncClears;
                // The parser halts right behind the end of a synchronized update, so the finished
                // picture can be published before the remaining bytes alter it.
                if (stoppedEarly) {
                    runtime->publishMidReadBoundaryIfCoherent(*host);
                    if (paced)
                        runtime->noteDrainInput();
                }
            } else if (stoppedEarly) {
                runtime->flushReplies();
            }
            done += stoppedEarly ? static_cast<std::size_t>(consumed) : rest;
            runtime->emit(EventKind::outputParsed, 0);
        }
        if (terminal)
            Screen::foldColdScrollbackWhenDue(*terminal);
    }
}

// Reads ahead until it is told to stop, the stream ends or fails, or the input stays idle. The
// local count is the true write position; it is published only after the bytes are in the ring.
void IngestLoop::floodReader()
{
    std::atomic<std::uint64_t>& writePosition = floodCursors->write.value;
    std::atomic<std::uint64_t>& readPosition = floodCursors->read.value;
    const bool spinFirst = static_cast<std::int32_t>(floodStream->readinessWaitStrategy()) != 1;
    bool coalescing = true;
    std::int64_t pausedRead = -1; // the short read a pause waits to grow, -1 none
    int spins = 0;
    int idleWaits = 0;
    std::uint64_t written = 0;

    for (;;) {
        const std::uint64_t read = readPosition.load(std::memory_order_acquire);
        if (stopRequested || runtime->transferPending || runtime->suspended || (read & floodMark) != 0)
            break;
        // Needs no mask: a marked read cursor has just left the loop, and the local count never
        // carries the mark.
        const std::uint64_t space = ringBytes - (written - read);
        if (space == 0) {
            // Returns at once if the cursor moved since it was loaded, so a wake-up between the
            // load and the wait is not lost.
            readPosition.wait(read, std::memory_order_acquire);
            continue;
        }
        const std::uint64_t offset = written % ringBytes;
        const std::size_t ask = static_cast<std::size_t>(std::min(space, ringBytes - offset));
        const std::int32_t got = floodStream->read({floodRing.get() + offset, ask});
        if (got > 0) {
            written += static_cast<std::uint64_t>(got);
            writePosition.store(written, std::memory_order_release);
            spins = 0;
            idleWaits = 0;
            if (pausedRead >= 0) {
                // A pause is worth its time only if the next read grows. After a paused read of
                // 1024 bytes, another 1024 turns pausing off for the rest of the run, while 3000
                // keeps it on.
                if (got <= pausedRead)
                    coalescing = false;
                pausedRead = -1;
            }
            if (got >= pieceBytes)
                continue;
            // Pauses only while at least 65536 bytes wait, so that the parsing thread has work in
            // the meantime.
            if (coalescing && written - (readPosition.load(std::memory_order_acquire) & positionBits) >= coalesceBacklog) {
                busyWait(coalescePauseMicros);
                pausedRead = got;
            }
            continue;
        }
        // Of the results without bytes, only would-block leads to waiting; the others end the
        // reader.
        if (got != PAL::streamWouldBlock)
            break;
        if (pausedRead >= 0) {
            coalescing = false;
            pausedRead = -1;
        }
        // Retries up to four times, each after the microsecond clock has ticked, before paying for
        // a system wait.
        if (spinFirst && spins < readerSpins) {
            ++spins;
            const std::uint32_t start = microsNow();
            while (microsNow() == start) {
            }
            continue;
        }
        PAL::Watch watch {floodStream->handle(), PAL::Watch::readable, 0};
        const std::int32_t ready = PAL::waitForReadiness({&watch, 1}, readerWaitMillis);
        if (ready < 0)
            break;
        if (ready > 0 && watch.returned != 0) {
            spins = 0;
            idleWaits = 0;
            continue;
        }
        // Three waits in a row without readiness, about 30 milliseconds, count as the end of the
        // flood; new data resets the count.
        if (++idleWaits >= readerIdleWaits)
            break;
    }
    // Adding the mark keeps the final position intact, so the consumer can still parse what is
    // left before it joins.
    writePosition.fetch_or(floodMark, std::memory_order_release);
}

} // namespace Halcyrune::Runtime
