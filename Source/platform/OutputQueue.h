#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace Halcyrune::PAL {

// The bytes a stream could not write at once, in order, until its descriptor takes them. Writers
// may tag what they queue with a non-zero owner so that they can later count, withdraw or replace
// their own unwritten bytes without disturbing anyone else's. The owning stream locks around every
// call; the queue itself does no locking.
struct OutputQueue {
    static constexpr std::uint64_t maximumBytes = 33'554'432;
    static constexpr std::size_t maximumRuns = 128;
    static constexpr std::size_t maximumRepairBytes = 12;

    static constexpr std::int32_t OutputQueueFull = -1000;
    static constexpr std::int32_t OutputQueueNoOwner = -1001;

    struct Run {
        std::uint64_t owner = 0; // 0 = unowned
        std::uint64_t length = 0;
    };
    using Runs = std::array<Run, maximumRuns>;

    // Writes what it can of bytes: the count written (0 = would block now) or a negative error.
    using Sink = std::int32_t (*)(void* context, std::span<const std::uint8_t> bytes);

    // A detached copy of a queue's unwritten bytes, to be put back whole into an idle queue.
    struct Unwritten {
        std::uint8_t* bytes = nullptr; // malloc'd, owned
        std::uint64_t length = 0;
        Runs runs{};
        std::uint64_t runCount = 0;

        Unwritten() = default;
        Unwritten(Unwritten&& other) noexcept;
        Unwritten& operator=(Unwritten&& other) noexcept;
        Unwritten(const Unwritten&) = delete;
        Unwritten& operator=(const Unwritten&) = delete;
        ~Unwritten();

        // Absent unless the runs describe the bytes exactly (every run at least one byte, adjacent
        // owners different, the lengths adding up) within the queue's limits, or memory runs out.
        static std::optional<Unwritten> copyOf(std::span<const std::uint8_t> bytes, std::span<const Run> runs);
    };

    std::uint8_t* buffer = nullptr; // malloc'd, owned
    std::uint64_t writePosition = 0;
    std::uint64_t capacity = 0;
    std::uint64_t readPosition = 0;
    Runs runs{};
    std::uint64_t runCount = 0;

    OutputQueue() = default;
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;
    ~OutputQueue();

    std::uint64_t unwrittenBytes() const { return writePosition - readPosition; }
    std::span<const std::uint8_t> unwritten() const;

    bool reserve(std::uint64_t length, std::uint64_t owner);
    std::int32_t reserveOwned(std::uint64_t owner, std::uint64_t length);
    bool append(std::span<const std::uint8_t> bytes, std::uint64_t owner);
    std::int32_t submit(std::span<const std::uint8_t> bytes, Sink sink, void* context);
    std::int32_t submitOwned(std::uint64_t owner, std::span<const std::uint8_t> bytes, Sink sink, void* context);
    std::int32_t flush(Sink sink, void* context);
    std::int32_t drain(Sink sink, void* context);
    void consumeRuns(std::uint64_t count);
    std::uint64_t pendingBytes(std::uint64_t owner) const;
    std::uint64_t discardPending(std::uint64_t owner);
    bool repairPending(std::uint64_t owner, std::span<const std::uint8_t> replacement);
    std::optional<Unwritten> copyUnwritten() const;
    bool restoreUnwritten(Unwritten& unwritten);
    // Forgets every unwritten byte; the buffer is kept for reuse.
    void clear();
};

} // namespace Halcyrune::PAL
