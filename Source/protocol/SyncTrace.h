#pragma once

// The diagnostic record of one remote session's Sync traffic: frames and bytes per kind each way, the
// largest frame each way, resynchronisations, and rings of the latest frames and events. It only
// counts and remembers; the rings are allocated once and overwritten in a circle.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::Protocol::Sync {

// 1 is outbound (client to host); every other value inbound.
enum class FrameDirection : std::uint8_t {
    inbound = 0,
    outbound = 1,
};

struct SyncTrace {
    struct KindCounter {
        std::uint64_t frames = 0;
        std::uint64_t bytes = 0;
        std::uint64_t secondBytes = 0;
    };

    struct FrameEntry {
        std::uint64_t sequence = 0;
        std::uint64_t wallMicroseconds = 0;
        std::uint64_t monotonicMicroseconds = 0; // since the trace's start
        std::uint8_t kind = 0;
        std::uint8_t outbound = 0;
        std::uint32_t size = 0;
        std::uint32_t secondSize = 0;
    };

    struct EventEntry {
        std::uint64_t wallMicroseconds = 0;
        std::uint64_t monotonicMicroseconds = 0;
        std::string text;
    };

    static constexpr std::size_t kindCount = 256;

    // Each ring holds at least one entry.
    SyncTrace(std::size_t frameRingLength, std::size_t eventRingLength);

    void record(std::uint8_t kind, FrameDirection direction, std::uint64_t size, std::uint64_t secondSize);
    void recordOutbound(std::uint8_t kind, std::uint64_t size);
    void recordResync();
    void recordEvent(std::string_view text);

    std::vector<KindCounter> inboundPerKind;
    std::vector<KindCounter> outboundPerKind;
    std::uint64_t inboundFrames = 0;
    std::uint64_t outboundFrames = 0;
    std::uint64_t inboundBytes = 0;
    std::uint64_t inboundSecondBytes = 0;
    std::uint64_t outboundBytes = 0;
    std::uint64_t resyncs = 0;
    std::uint32_t largestInbound = 0;
    std::uint32_t largestOutbound = 0;
    std::vector<FrameEntry> frameRing;
    std::uint64_t frameRingNext = 0;
    std::uint64_t frameRingFilled = 0;
    std::uint64_t frameSequence = 0;
    std::vector<EventEntry> eventRing;
    std::uint64_t eventRingNext = 0;
    std::uint64_t eventRingFilled = 0;
    std::uint64_t start = 0; // monotonic microseconds
};

} // namespace Halcyrune::Protocol::Sync
