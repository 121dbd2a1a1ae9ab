/*
 * Waits with poll on a set of handles and offers a waker, a pipe whose read end can be one of
 * them, so that another thread can end the wait. A caller passes watches to waitForReadiness,
 * looks at what each returned and drains the waker once its handle is readable. The wait gives the
 * number of watches with something to report, 0 for none or an interrupted wait, and -1 for
 * failure.
 */
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <new>
#include <poll.h>
#include <unistd.h>

#include "platform/Stream.h"

namespace Halcyrune::PAL {

std::int32_t waitForReadiness(std::span<Watch> watches, std::int32_t timeoutMilliseconds)
{
    if (watches.empty())
        return 0;
    // The ingest thread waits on two descriptors; only unusual callers pay for an allocation.
    constexpr std::size_t inlineCount = 8;
    pollfd inlineDescriptors[inlineCount];
    std::unique_ptr<pollfd[]> heapDescriptors;
    pollfd* descriptors = inlineDescriptors;
    if (watches.size() > inlineCount) {
        heapDescriptors.reset(new (std::nothrow) pollfd[watches.size()]);
        if (!heapDescriptors)
            return -1;
        descriptors = heapDescriptors.get();
    }

    bool anyInvalid = false;
    for (std::size_t i = 0; i < watches.size(); ++i) {
        Watch& watch = watches[i];
        watch.returned = 0;
        pollfd& entry = descriptors[i];
        // poll ignores an entry with a negative descriptor and clears its revents, so an invalid
        // watch keeps its place and the indexes of both arrays stay in step.
        entry = {-1, 0, 0};
        if (!watch.handle || !watch.handle->isValid() || watch.handle->descriptor < 0) {
            watch.returned = Watch::invalid;
            anyInvalid = true;
            continue;
        }
        entry.fd = watch.handle->descriptor;
        if (watch.wanted & Watch::readable)
            entry.events |= POLLIN;
        if (watch.wanted & Watch::writable)
            entry.events |= POLLOUT;
    }

    // An invalid watch is already something to report, so the others are merely polled and the
    // call does not sleep.
    const int result = ::poll(descriptors, watches.size(), anyInvalid ? 0 : timeoutMilliseconds);
    if (result < 0)
        return errno == EINTR ? 0 : -1;

    std::int32_t ready = 0;
    for (std::size_t i = 0; i < watches.size(); ++i) {
        const short events = descriptors[i].revents;
        Watch& watch = watches[i];
        if (events & POLLIN)
            watch.returned |= Watch::readable;
        if (events & POLLOUT)
            watch.returned |= Watch::writable;
        if (events & POLLERR)
            watch.returned |= Watch::error;
        if (events & POLLHUP)
            watch.returned |= Watch::hangUp;
        if (events & POLLNVAL)
            watch.returned |= Watch::invalid;
        // A watch counts once however many bits it has, and invalid ones count too. Errors and
        // hang-ups are reported even when they were not asked for.
        if (watch.returned != 0)
            ++ready;
    }
    return ready;
}

namespace {

class PipeWaker final : public Waker {
public:
    PipeWaker(int readEnd, int writeEnd) : readEnd(readEnd), writeEnd(writeEnd) {}
    ~PipeWaker() override
    {
        writeEnd.closeHandle();
        readEnd.closeHandle();
    }

    void wake() override
    {
        const std::uint8_t byte = 0x01;
        // A full pipe already holds a pending wake.
        [[maybe_unused]] const ssize_t ignored = ::write(writeEnd.descriptor, &byte, 1);
    }

    void drain() override
    {
        std::uint8_t scratch[64];
        // The read end is non-blocking, so the loop ends when the pipe is empty; on a blocking
        // pipe it would hang. Many wakes are thus cleared by one drain.
        while (::read(readEnd.descriptor, scratch, sizeof scratch) > 0) {
        }
    }

    UnixFileDescriptor* handle() override { return &readEnd; }

private:
    UnixFileDescriptor readEnd;
    UnixFileDescriptor writeEnd;
};

bool setNonBlocking(int descriptor)
{
    const int flags = ::fcntl(descriptor, F_GETFL);
    return flags >= 0 && ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) >= 0;
}

} // namespace

std::unique_ptr<Waker> makeWaker()
{
    // Not close-on-exec: a pseudo-terminal child closes every descriptor above 3 itself.
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0)
        return nullptr;
    std::unique_ptr<Waker> waker;
    if (setNonBlocking(ends[0]) && setNonBlocking(ends[1]))
        waker.reset(new (std::nothrow) PipeWaker(ends[0], ends[1]));
    // No PipeWaker took over the ends, so they have to be closed here or they would leak.
    if (!waker) {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    return waker;
}

} // namespace Halcyrune::PAL
