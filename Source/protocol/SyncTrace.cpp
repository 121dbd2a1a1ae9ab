/*
 * Counts frames and bytes per kind and direction, and keeps the latest frames and events in two
 * rings. Each frame passes through record, which updates its kind's counter, then the direction's
 * totals and largest size, then one ring slot; events go to a ring of their own. Entries carry
 * both wall time and steady time since construction.
 */
#include "protocol/SyncTrace.h"

#include <algorithm>
#include <chrono>

namespace Halcyrune::Protocol::Sync {

namespace {

std::uint64_t microsecondsOf(auto timePoint)
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(timePoint.time_since_epoch()).count() / 1000);
}

std::uint64_t wallMicroseconds() { return microsecondsOf(std::chrono::system_clock::now()); }
std::uint64_t steadyMicroseconds() { return microsecondsOf(std::chrono::steady_clock::now()); }

} // namespace

// A requested length of 0 becomes 1, because positions advance modulo the length and a slot is
// written without a check.
SyncTrace::SyncTrace(std::size_t frameRingLength, std::size_t eventRingLength)
    : inboundPerKind(kindCount)
    , outboundPerKind(kindCount)
    , frameRing(std::max<std::size_t>(frameRingLength, 1))
    , eventRing(std::max<std::size_t>(eventRingLength, 1))
    , start(steadyMicroseconds())
{
}

void SyncTrace::record(std::uint8_t kind, FrameDirection direction, std::uint64_t size, std::uint64_t secondSize)
{
    const bool outbound = direction == FrameDirection::outbound;
    KindCounter& counter = (outbound ? outboundPerKind : inboundPerKind)[kind];
    counter.frames += 1;
    counter.bytes += size;
    counter.secondBytes += secondSize;
    // Ring entries and the largest sizes hold 32 bits, while the running sums add the full 64-bit
    // size.
    const auto low = static_cast<std::uint32_t>(size);
    if (outbound) {
        outboundFrames += 1;
        outboundBytes += size;
        largestOutbound = std::max(largestOutbound, low);
    } else {
        inboundFrames += 1;
        inboundBytes += size;
        inboundSecondBytes += secondSize;
        largestInbound = std::max(largestInbound, low);
    }
    frameRing[frameRingNext] = {frameSequence++, wallMicroseconds(), steadyMicroseconds() - start, kind,
                                static_cast<std::uint8_t>(outbound ? 1 : 0), low, static_cast<std::uint32_t>(secondSize)};
    // With 3 slots, position 2 wraps to 0 and the filled count stops at 3. From then on the next
    // slot to write also holds the oldest entry.
    frameRingNext = (frameRingNext + 1) % frameRing.size();
    frameRingFilled = std::min<std::uint64_t>(frameRingFilled + 1, frameRing.size());
}

void SyncTrace::recordOutbound(std::uint8_t kind, std::uint64_t size) { record(kind, FrameDirection::outbound, size, size); }

void SyncTrace::recordResync() { resyncs += 1; }

void SyncTrace::recordEvent(std::string_view text)
{
    EventEntry& entry = eventRing[eventRingNext];
    entry.wallMicroseconds = wallMicroseconds();
    entry.monotonicMicroseconds = steadyMicroseconds() - start;
    entry.text.assign(text);
    eventRingNext = (eventRingNext + 1) % eventRing.size();
    eventRingFilled = std::min<std::uint64_t>(eventRingFilled + 1, eventRing.size());
}

} // namespace Halcyrune::Protocol::Sync
