/*
 * Wraps a descriptor as a byte stream whose calls report a count or a status code. adoptByteStream
 * takes over the descriptor and makes it non-blocking; read and write then make one attempt each,
 * while writeAll hands its bytes to an output queue that reaches the descriptor through writeSink.
 * Later calls to drainPendingWrite push out what is still queued. The queue is made by the first
 * writeAll that has bytes and is used under queueMutex, and error keeps the errno for lastError.
 */
#include "platform/Stream.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/OutputQueue.h"

namespace Halcyrune::PAL {

UnixFileDescriptor::~UnixFileDescriptor()
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

void UnixFileDescriptor::closeHandle()
{
    // The member is cleared before the close, so isValid is already false when the system can hand
    // the number out again, and a second call does nothing.
    const int old = descriptor;
    descriptor = -1;
    if (old >= 0)
        ::close(old);
}

namespace {

// Writes never raise SIGPIPE on a socket; other descriptors get a plain write().
ssize_t sendOrWrite(int descriptor, std::span<const std::uint8_t> bytes)
{
    const ssize_t sent = ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == ENOTSOCK)
        return ::write(descriptor, bytes.data(), bytes.size());
    return sent;
}

std::span<const std::uint8_t> clampedForResult(std::span<const std::uint8_t> bytes)
{
    // Results are i32 counts.
    constexpr std::size_t largest = std::size_t{1} << 30;
    // A count of 2^30 fits in 32 signed bits; a longer span is taken in part, and the returned
    // count shows the caller how far it got.
    return bytes.size() > largest ? bytes.first(largest) : bytes;
}

class DescriptorStream final : public ByteStream {
public:
    DescriptorStream(int descriptor, ReadinessWaitStrategy strategy) : descriptor(descriptor), strategy(strategy) {}

    std::int32_t read(std::span<std::uint8_t> buffer) override
    {
        if (buffer.empty())
            return streamError;
        if (!descriptor.isValid())
            return streamClosed;
        // End of file is remembered: later reads return streamEnded without asking the descriptor
        // again.
        if (eof)
            return streamEnded;
        const ssize_t count = ::read(descriptor.descriptor, buffer.data(), std::min(buffer.size(), std::size_t{1} << 30));
        if (count > 0) {
            error = 0;
            return static_cast<std::int32_t>(count);
        }
        if (count == 0) {
            eof = true;
            error = 0;
            return streamEnded;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            error = 0;
            return streamWouldBlock;
        }
        error = errno;
        return streamError;
    }

    std::int32_t write(std::span<const std::uint8_t> bytes) override
    {
        if (!descriptor.isValid())
            return streamClosed;
        if (bytes.empty()) {
            error = 0;
            return 0;
        }
        // This goes past the output queue, so bytes written here while others are still queued
        // reach the descriptor ahead of them.
        const ssize_t count = sendOrWrite(descriptor.descriptor, clampedForResult(bytes));
        if (count >= 0) {
            error = 0;
            return static_cast<std::int32_t>(count);
        }
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            error = 0;
            return streamWouldBlock;
        }
        // A peer that hung up is an ordinary end and not an error, so lastError gives 0
        // afterwards.
        if (errno == EPIPE || errno == ECONNRESET) {
            error = 0;
            return streamEnded;
        }
        error = errno;
        return streamError;
    }

    std::int32_t writeAll(std::span<const std::uint8_t> bytes) override
    {
        if (!descriptor.isValid())
            return streamClosed;
        if (bytes.empty())
            return 0;
        std::lock_guard hold(queueMutex);
        if (!outputQueue) {
            outputQueue.reset(new (std::nothrow) OutputQueue);
            if (!outputQueue) {
                error = ENOMEM;
                return streamError;
            }
        }
        // Room for everything first: a write refused after the descriptor took a prefix would
        // leave the caller unable to tell what went out.
        if (!outputQueue->reserve(bytes.size(), 0))
            return descriptor.isValid() ? streamError : streamClosed;
        const std::int32_t result = outputQueue->submit(bytes, &DescriptorStream::writeSink, this);
        // Any result from 0 up becomes 0, so the caller cannot tell from it whether bytes are
        // still queued; hasPendingWrite answers that.
        if (result >= 0)
            return 0;
        return descriptor.isValid() ? streamError : streamClosed;
    }

    bool drainPendingWrite() override
    {
        std::lock_guard hold(queueMutex);
        if (!outputQueue || outputQueue->unwrittenBytes() == 0)
            return false;
        outputQueue->flush(&DescriptorStream::writeSink, this);
        return outputQueue->unwrittenBytes() > 0;
    }

    bool hasPendingWrite() override
    {
        std::lock_guard hold(queueMutex);
        return outputQueue && outputQueue->unwrittenBytes() > 0;
    }

    std::int32_t lastError() const override { return error; }

    std::unique_ptr<ByteStream> duplicateAsPollableStream() override
    {
        if (!descriptor.isValid())
            return nullptr;
        // dup shares the open file, with its offset and status flags, but the new stream has its
        // own descriptor number, eof mark and output queue; bytes queued here are not carried
        // over.
        const int duplicate = ::dup(descriptor.descriptor);
        if (duplicate < 0)
            return nullptr;
        return adoptByteStream(duplicate, strategy);
    }

    UnixFileDescriptor* handle() override { return &descriptor; }
    ReadinessWaitStrategy readinessWaitStrategy() const override { return strategy; }

private:
    static std::int32_t writeSink(void* context, std::span<const std::uint8_t> bytes)
    {
        auto& stream = *static_cast<DescriptorStream*>(context);
        if (!stream.descriptor.isValid())
            return -1;
        if (bytes.empty())
            return 0;
        const ssize_t count = sendOrWrite(stream.descriptor.descriptor, clampedForResult(bytes));
        if (count >= 0)
            return static_cast<std::int32_t>(count);
        // 0 tells the queue that nothing was taken this time, which keeps a busy descriptor apart
        // from the -1 of a failed one.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        stream.error = (errno == EPIPE || errno == ECONNRESET) ? 0 : errno;
        return -1;
    }

    UnixFileDescriptor descriptor;
    ReadinessWaitStrategy strategy;
    std::mutex queueMutex;
    std::unique_ptr<OutputQueue> outputQueue;
    std::int32_t error = 0;
    bool eof = false;
};

} // namespace

std::unique_ptr<ByteStream> adoptByteStream(int descriptor, ReadinessWaitStrategy strategy)
{
    if (descriptor < 0)
        return nullptr;
    // The current flags are read first so that adding O_NONBLOCK keeps the others. The flag
    // belongs to the open file, so descriptors duplicated from this one become non-blocking too.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) < 0) {
        ::close(descriptor);
        return nullptr;
    }
    std::unique_ptr<ByteStream> stream(new (std::nothrow) DescriptorStream(descriptor, strategy));
    // No stream exists to own the descriptor here, so it must be closed by hand, or the caller,
    // who has given it up, would leak it.
    if (!stream)
        ::close(descriptor);
    return stream;
}

} // namespace Halcyrune::PAL
