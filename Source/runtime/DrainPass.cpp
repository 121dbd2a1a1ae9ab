/*
 * Reads a stream in chunks and parses them into a terminal until the stream runs dry or closes,
 * the owner cuts in, or a budget is spent. runDrainPass reads and has each chunk judged without
 * taking the model lock, then gives the accepted part to parseInBites. That takes the lock for one
 * bite at a time and calls parseHeldUpToSyncClear, which expects the lock to be held, until the
 * bite is used up. Stops inside a bite go back to the owner, which writes replies or publishes a
 * frame before parsing goes on.
 */
#include "runtime/DrainPass.h"

#include "media/ImageStore.h"
#include "platform/Clock.h"
#include "platform/Stream.h"
#include "screen/LineStore.h"
#include "vt/BytePipeline.h"
#include "vt/Terminal.h"
#include "vt/WaitingDecodes.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>

namespace Halcyrune::Runtime {

namespace {

// Also the largest chunk the owner is asked to judge; the buffer lives on the stack of
// runDrainPass.
constexpr std::int32_t readBufferBytes = 65536;
// More than this in one pass hands the after-work and a frame their turn during a flood.
constexpr std::uint32_t passByteLimit = 1048575;
constexpr int busyWaitsPerLinger = 4;
constexpr int retriesPerLinger = 32;

// Spins instead of sleeping, since a sleep can last far longer than the 100 ns wanted here.
void busyWait(std::chrono::nanoseconds duration)
{
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < duration) {
    }
}

// How to wait before retry number `retry` after a would-block: short busy-waits first, then yields.
LingerPause lingerPauseBefore(int retry, int lingerFactor)
{
    // With a factor of 2, retries 0 to 7 spin and 8 to 63 yield.
    return retry < busyWaitsPerLinger * lingerFactor ? LingerPause::busyWait : LingerPause::yield;
}

void linger(LingerPause how)
{
    if (how == LingerPause::busyWait)
        busyWait(std::chrono::nanoseconds(100));
    else
        std::this_thread::yield();
}

// Leaves drained, closed, failed and error at their defaults; callers set those that apply.
DrainPassResult ended(std::uint32_t total, DrainPassEnd end, std::int32_t status)
{
    DrainPassResult result;
    result.bytes = total;
    result.end = end;
    result.lastStatus = status;
    return result;
}

// Gives the model lock back for one scope and takes it again when the scope ends.
class HostUnlock {
public:
    // The lock must be held when this is made, and other threads may change the model before the
    // scope ends.
    explicit HostUnlock(DrainHost& host) : m_host(host) { m_host.unlockModel(); }
    ~HostUnlock() { m_host.lockModel(); }
    HostUnlock(const HostUnlock&) = delete;
    HostUnlock& operator=(const HostUnlock&) = delete;

private:
    DrainHost& m_host;
};

} // namespace

std::int32_t parseHeldUpToSyncClear(Terminal& terminal, DrainHost& host, std::string_view text, bool* syncCleared,
                                    PAL::ProcessFacts* facts)
{
    VT::WaitingDecodes waiting;
    const std::int32_t consumed = VT::processBytesUpToSyncClear(&terminal, text, syncCleared, facts, &waiting);
    if (waiting.empty())
        return consumed;
    {
        // The inner scope ends before completeWaitingDecodes, which changes the terminal and needs
        // the lock back.
        HostUnlock unlocked(host);
        waiting.run();
    }
    VT::completeWaitingDecodes(terminal, waiting);
    return consumed;
}

void parseInBites(Terminal& terminal, DrainHost& host, DrainPassOwner& owner, std::span<const std::uint8_t> bytes,
                  std::int32_t bite, bool noteParseBegin, PAL::ProcessFacts* facts)
{
    // At least 1, since a step of 0 would never get through the bytes. With a bite of 4096, 10000
    // bytes are parsed as 4096, 4096 and 1808, with the lock free for others in between.
    const std::size_t biteSize = static_cast<std::size_t>(std::max(bite, 1));
    bool firstBite = true;
    for (std::size_t at = 0; at < bytes.size(); at += biteSize) {
        const std::span<const std::uint8_t> piece = bytes.subspan(at, std::min(biteSize, bytes.size() - at));
        HostLock lock(host);
        // Noted once per call, on the first bite, with the lock already held.
        if (firstBite && noteParseBegin)
            owner.noteParseBegin();
        firstBite = false;
        std::size_t done = 0;
        while (done < piece.size()) {
            const std::size_t rest = piece.size() - done;
            const std::string_view text(reinterpret_cast<const char*>(piece.data() + done), rest);
            bool syncCleared = false;
            const std::int32_t consumed = parseHeldUpToSyncClear(terminal, host, text, &syncCleared, facts);
            if (syncCleared)
                owner.noteSyncClear();
            // The parser stopped before the end of the piece. After a sync clear a frame is
            // offered, otherwise the replies are written, and only then is the rest parsed.
            if (consumed > 0 && static_cast<std::size_t>(consumed) < rest) {
                if (syncCleared)
                    owner.publishMidReadSyncFrame(host);
                else
                    owner.flushReplies();
            }
            // A stop at 1000 of 4096 leaves 3096 for the next round. A result of 0 or less gives
            // up the rest of the piece, so the loop cannot stall.
            done += consumed > 0 ? static_cast<std::size_t>(consumed) : rest;
        }
        // Rows that scrolled into history in full cells are folded once enough have arrived.
        Screen::foldColdScrollbackWhenDue(terminal);
    }
    // Pictures the pass let go of leave their memory to the system with the lock given back.
    Image::returnFreedMemory();
}

DrainPassResult runDrainPass(Terminal& terminal, PAL::Stream& stream, DrainHost& host, DrainPassOwner& owner,
                             const DrainPassPolicy& policy, PAL::ProcessFacts* facts)
{
    const std::int32_t bite = std::max(policy.biteBytes, 1);
    const bool timed = policy.timeBudgetMicroseconds != 0;
    const std::uint32_t start = timed ? PAL::monotonicMicros() : 0;
    // Has to come before maxBytes becomes unsigned below, where a negative limit would turn into a
    // huge one.
    if (policy.maxBytes <= 0)
        return ended(0, DrainPassEnd::streamIdle, 0);

    std::uint8_t buffer[readBufferBytes];
    const auto maxBytes = static_cast<std::uint32_t>(policy.maxBytes);
    std::uint32_t total = 0;
    int retries = 0;
    bool firstRead = true;
    for (;;) {
        owner.noteReadBegin();
        // Never asks beyond the limit: with a maxBytes of 100000 and a full first read, the second
        // asks for 34464. It is never 0, because the loop ends once total reaches the limit.
        const auto want = static_cast<std::size_t>(std::min<std::uint32_t>(readBufferBytes, maxBytes - total));
        const std::int32_t status = stream.read({buffer, want});
        if (status <= 0) {
            if (status == PAL::streamEnded || status == PAL::streamClosed) {
                DrainPassResult result = ended(total, DrainPassEnd::streamClosed, status);
                result.closed = true;
                return result;
            }
            if (status == PAL::streamError) {
                DrainPassResult result = ended(total, DrainPassEnd::streamClosed, status);
                result.closed = true;
                result.failed = true;
                result.error = static_cast<std::uint32_t>(stream.lastError());
                return result;
            }
            if (status != PAL::streamWouldBlock)
                return ended(total, DrainPassEnd::streamIdle, status);
            // A pass that has read nothing yet does not linger, so polling an empty stream costs a
            // single read.
            if (firstRead || retries >= retriesPerLinger * policy.lingerFactor) {
                DrainPassResult result = ended(total, DrainPassEnd::wouldBlock, status);
                result.drained = true;
                return result;
            }
            // Once per linger, not per retry; a successful read resets the count, so a later
            // linger offers again.
            if (retries == 0)
                owner.offerParsedOutput();
            const LingerPause how = lingerPauseBefore(retries++, policy.lingerFactor);
            owner.noteLingerPause(how);
            linger(how);
            continue;
        }
        firstRead = false;
        retries = 0;

        const std::span<const std::uint8_t> chunk(buffer, static_cast<std::size_t>(status));
        const std::int32_t judgement = owner.judgeRead(chunk);
        const std::size_t take =
            judgement < 0 ? chunk.size() : std::min(chunk.size(), static_cast<std::size_t>(judgement));
        parseInBites(terminal, host, owner, chunk.first(take), bite, timed, facts);

        total += static_cast<std::uint32_t>(status);
        // Tested before the budgets, so the cut is reported even if this chunk also spent one. The
        // total already includes the bytes held back.
        if (judgement >= 0)
            return ended(total, DrainPassEnd::cutByOwner, status);
        if (total > passByteLimit || total >= maxBytes)
            return ended(total, DrainPassEnd::byteBudget, status);
        // Looked at only after a chunk is parsed, so a timed pass gets through at least one chunk
        // if there is any, and lingering alone does not end it.
        if (timed && PAL::monotonicMicros() - start >= policy.timeBudgetMicroseconds)
            return ended(total, DrainPassEnd::timeBudget, status);
    }
}

} // namespace Halcyrune::Runtime
