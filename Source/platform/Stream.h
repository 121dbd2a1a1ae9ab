#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <span>

namespace Halcyrune::PAL {

// Every stream read or write returns a byte count (0 or more) or one of these.
inline constexpr std::int32_t streamError = -1;      // the errno is kept for lastError()
inline constexpr std::int32_t streamWouldBlock = -2; // nothing happened; try again later
inline constexpr std::int32_t streamEnded = -3;      // the peer hung up or end of file was read
inline constexpr std::int32_t streamClosed = -4;     // the descriptor is gone (for a PTY: the child too)

// An owned descriptor; -1 means none.
class UnixFileDescriptor {
public:
    UnixFileDescriptor() = default;
    explicit UnixFileDescriptor(int descriptor) : descriptor(descriptor) {}
    UnixFileDescriptor(const UnixFileDescriptor&) = delete;
    UnixFileDescriptor& operator=(const UnixFileDescriptor&) = delete;
    virtual ~UnixFileDescriptor();

    virtual bool isValid() const { return descriptor >= 0; }
    virtual void closeHandle();

    int descriptor = -1;
};

enum class ReadinessWaitStrategy : std::int32_t {
    Poll = 0,
};

class Stream {
public:
    virtual ~Stream() = default;

    virtual std::int32_t read(std::span<std::uint8_t> buffer) = 0;
    // One attempt; may write part.
    virtual std::int32_t write(std::span<const std::uint8_t> bytes) = 0;
    // Writes everything, queueing what the descriptor does not take now; 0 on success.
    virtual std::int32_t writeAll(std::span<const std::uint8_t> bytes) = 0;
    // Writes queued bytes as far as the descriptor takes them; true while some remain.
    virtual bool drainPendingWrite() = 0;
    virtual bool hasPendingWrite() = 0;
    virtual std::uint64_t pendingWriteBytes() = 0;
    virtual std::int32_t lastError() const = 0;
    // The window size the child learns; a stream without a terminal ignores it.
    virtual void setWindowSize(std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}
    // The same, and the size-change signal to expectedGroup while it holds the terminal's foreground.
    virtual void reassertWindowSize(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}
};

class ByteStream : public Stream {
public:
    // A stream that keeps no count reports the largest value while anything is queued.
    std::uint64_t pendingWriteBytes() override
    {
        return hasPendingWrite() ? std::numeric_limits<std::uint64_t>::max() : 0;
    }

    virtual std::unique_ptr<ByteStream> duplicateAsPollableStream() = 0;
    virtual UnixFileDescriptor* handle() = 0;
    virtual ReadinessWaitStrategy readinessWaitStrategy() const = 0;
};

// Takes the descriptor in every case (it is closed on failure) and makes it non-blocking.
std::unique_ptr<ByteStream> adoptByteStream(int descriptor, ReadinessWaitStrategy strategy);

struct Watch {
    static constexpr std::uint8_t readable = 1;
    static constexpr std::uint8_t writable = 2;
    static constexpr std::uint8_t error = 4;
    static constexpr std::uint8_t hangUp = 8;
    static constexpr std::uint8_t invalid = 16;

    UnixFileDescriptor* handle = nullptr;
    std::uint8_t wanted = 0;
    std::uint8_t returned = 0;
};

// Waits until a watch is ready or the timeout (negative: none) passes; returns how many watches
// report something, 0 on timeout or interruption, -1 on failure. An invalid handle never blocks.
std::int32_t waitForReadiness(std::span<Watch> watches, std::int32_t timeoutMilliseconds);

class Waker {
public:
    virtual ~Waker() = default;
    virtual void wake() = 0;
    virtual void drain() = 0;
    // Readable while a wake is pending.
    virtual UnixFileDescriptor* handle() = 0;
};

std::unique_ptr<Waker> makeWaker();

} // namespace Halcyrune::PAL
