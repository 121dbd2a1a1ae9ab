#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Halcyrune::Runtime {

// A plain record published by one writer at a time and read by any thread without a lock: two
// buffers and a sequence counter whose lowest bit names the buffer readers copy. The writer fills the
// other buffer and then advances the counter; a reader copies and retries while the counter changed.
// Both sides move the record as atomic words, so a copy that races a write is a retried copy, never a
// data race. Words are stored with release and loaded with acquire: a reader that saw any word of a
// fill also sees the counter that moved readers off that buffer before it began.
template <typename Record>
class DoubleBuffer {
    static_assert(std::is_trivially_copyable_v<Record>);

public:
    static constexpr std::size_t wordCount = (sizeof(Record) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);

    DoubleBuffer() : DoubleBuffer(Record {}) {}
    explicit DoubleBuffer(const Record& initial)
    {
        fill(m_buffers[0], initial);
        fill(m_buffers[1], initial);
    }
    DoubleBuffer(const DoubleBuffer&) = delete;
    DoubleBuffer& operator=(const DoubleBuffer&) = delete;

    // One writer at a time (the model lock orders them).
    void publish(const Record& record)
    {
        const std::uint64_t counter = m_counter.load(std::memory_order_relaxed);
        const std::uint64_t index = 1 - counter % 2;
        fill(m_buffers[index], record);
        m_counter.store((counter & ~std::uint64_t {1}) + index + 2, std::memory_order_release);
    }

    Record read() const
    {
        std::array<std::uint64_t, wordCount> words;
        for (;;) {
            const std::uint64_t counter = m_counter.load(std::memory_order_acquire);
            const Buffer& buffer = m_buffers[counter % 2];
            for (std::size_t i = 0; i < wordCount; ++i)
                words[i] = buffer[i].load(std::memory_order_acquire);
            if (m_counter.load(std::memory_order_relaxed) == counter)
                break;
        }
        Record record;
        std::memcpy(static_cast<void*>(&record), words.data(), sizeof(Record));
        return record;
    }

    // Advances with every publication; readers can tell a new one without copying.
    std::uint64_t counter() const { return m_counter.load(std::memory_order_acquire); }

private:
    using Buffer = std::array<std::atomic<std::uint64_t>, wordCount>;

    static void fill(Buffer& buffer, const Record& record)
    {
        std::array<std::uint64_t, wordCount> words {};
        std::memcpy(words.data(), &record, sizeof(Record));
        for (std::size_t i = 0; i < wordCount; ++i)
            buffer[i].store(words[i], std::memory_order_release);
    }

    std::atomic<std::uint64_t> m_counter {0};
    Buffer m_buffers[2];
};

} // namespace Halcyrune::Runtime
