/*
 * Drives byte streams over socket pairs and a pipe, then the readiness wait and the waker that
 * work on the same kind of handle. A test usually gives one end of a pair to the object under test
 * and plays the peer through the raw descriptor of the other. Ownership moves with `release`, so a
 * descriptor is closed by the pair or by its new owner, not by both. Stream calls report
 * would-block, end, closed and error as separate results, and many checks are about which one
 * appears.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "ByteSpans.h"
#include "platform/Stream.h"

using namespace Halcyrune::PAL;
using PlatformTesting::bytesOf;

namespace {

// Closes whichever ends it still holds. If `socketpair` fails, the failure is recorded and the
// ends stay at -1, which the destructor skips.
struct SocketPair {
    int ends[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
    ~SocketPair()
    {
        for (int end : ends)
            if (end >= 0)
                ::close(end);
    }
    // Hands one end to a stream, which then owns it.
    int release(int index) { return std::exchange(ends[index], -1); }
};

// `MSG_DONTWAIT` keeps this one call from blocking even though the descriptor itself may block.
// The loop ends alike on an empty socket, a closed peer and an error, so the caller learns just
// what had arrived.
std::string readAvailable(int descriptor)
{
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t count = ::recv(descriptor, chunk, sizeof chunk, MSG_DONTWAIT);
        if (count <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(count));
    }
    return text;
}

// `F_GETFD` fails for a number that is not open. A number already reused would count as open, so
// ask before anything else opens a descriptor.
bool isOpen(int descriptor) { return ::fcntl(descriptor, F_GETFD) >= 0; }

} // namespace

TEST(DescriptorStream, AdoptRefusesANegativeDescriptorAndMakesTheDescriptorNonBlocking)
{
    EXPECT_EQ(adoptByteStream(-1, ReadinessWaitStrategy::Poll), nullptr);
    SocketPair pair;
    const int descriptor = pair.release(0);
    auto stream = adoptByteStream(descriptor, ReadinessWaitStrategy::Poll);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(::fcntl(descriptor, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(stream->handle()->descriptor, descriptor);
    EXPECT_EQ(stream->readinessWaitStrategy(), ReadinessWaitStrategy::Poll);
    // The pair gave this end away, so the stream is the one that has to close it.
    stream.reset();
    EXPECT_FALSE(isOpen(descriptor));
}

TEST(DescriptorStream, ReadReportsDataWouldBlockAndEndOfStream)
{
    SocketPair pair;
    auto stream = adoptByteStream(pair.release(0), ReadinessWaitStrategy::Poll);
    std::uint8_t buffer[16];
    // Reading into an empty span is an error, whereas writing an empty span is a success with 0
    // bytes.
    EXPECT_EQ(stream->read({}), streamError);
    EXPECT_EQ(stream->read(buffer), streamWouldBlock);
    ASSERT_EQ(::write(pair.ends[1], "hi", 2), 2);
    EXPECT_EQ(stream->read(buffer), 2);
    // The earlier would-block result must not count as an error.
    EXPECT_EQ(stream->lastError(), 0);

    ::close(pair.release(1));
    EXPECT_EQ(stream->read(buffer), streamEnded);
    // Sticky: no further read() reaches the descriptor, even after it is replaced.
    const int descriptor = stream->handle()->descriptor;
    int fresh[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fresh), 0);
    ASSERT_EQ(::write(fresh[1], "x", 1), 1);
    // Puts a live socket with one byte waiting under the stream's own descriptor number. A real
    // read would return 1, so `streamEnded` shows that the descriptor was not touched.
    ASSERT_EQ(::dup2(fresh[0], descriptor), descriptor);
    EXPECT_EQ(stream->read(buffer), streamEnded);
    ::close(fresh[0]);
    ::close(fresh[1]);

    // Closing the handle takes precedence over the remembered end: the result changes from
    // `streamEnded` to `streamClosed`.
    stream->handle()->closeHandle();
    EXPECT_EQ(stream->read(buffer), streamClosed);
    EXPECT_EQ(stream->write(bytesOf("x")), streamClosed);
    EXPECT_EQ(stream->writeAll(bytesOf("x")), streamClosed);
}

TEST(DescriptorStream, WriteToAClosedSocketPeerEndsWithoutSIGPIPE)
{
    SocketPair pair;
    auto stream = adoptByteStream(pair.release(0), ReadinessWaitStrategy::Poll);
    EXPECT_EQ(stream->write({}), 0);
    EXPECT_EQ(stream->write(bytesOf("abc")), 3);
    EXPECT_EQ(readAvailable(pair.ends[1]), "abc");
    ::close(pair.release(1));
    // The default SIGPIPE action would end the test process here.
    EXPECT_EQ(stream->write(bytesOf("abc")), streamEnded);
    // A vanished peer is an ending and not an error for `write`, so no error number is kept.
    // `writeAll` reports the same condition as `streamError`.
    EXPECT_EQ(stream->lastError(), 0);
    EXPECT_EQ(stream->writeAll(bytesOf("abc")), streamError);
}

TEST(DescriptorStream, WritesToAPipeUseThePlainWrite)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // `send` works on sockets alone and fails on a pipe, so this stream needs a different system
    // call for its writes.
    auto stream = adoptByteStream(ends[1], ReadinessWaitStrategy::Poll);
    EXPECT_EQ(stream->write(bytesOf("pipe")), 4);
    // `writeAll` returns 0 for success, not a byte count; the read below finds 4 + 1 = 5 bytes.
    EXPECT_EQ(stream->writeAll(bytesOf("!")), 0);
    char text[8] = {};
    EXPECT_EQ(::read(ends[0], text, sizeof text), 5);
    EXPECT_STREQ(text, "pipe!");
    ::close(ends[0]);
}

TEST(DescriptorStream, WriteAllQueuesWhatTheSocketRefusesAndDrainsItInOrder)
{
    SocketPair pair;
    // A small send buffer fills after few chunks, so the loop below soon reaches the point where
    // data must be queued.
    int small = 4096;
    ::setsockopt(pair.ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    auto stream = adoptByteStream(pair.release(0), ReadinessWaitStrategy::Poll);
    EXPECT_FALSE(stream->hasPendingWrite());
    EXPECT_EQ(stream->pendingWriteBytes(), 0u);

    std::string sent;
    // The letter changes from chunk to chunk, so lost or swapped data would show in the final
    // comparison. The limit on `i` ends the loop if nothing is ever queued.
    for (int i = 0; !stream->hasPendingWrite() && i < 10000; ++i) {
        const std::string chunk(1000, static_cast<char>('a' + i % 26));
        ASSERT_EQ(stream->writeAll(bytesOf(chunk)), 0);
        sent += chunk;
    }
    ASSERT_TRUE(stream->hasPendingWrite());
    // The descriptor stream keeps no count of its own.
    EXPECT_EQ(stream->pendingWriteBytes(), std::numeric_limits<std::uint64_t>::max());
    // With older bytes still waiting, the tail must join the queue behind them; sent directly, it
    // could overtake them. Success means accepted, not yet delivered.
    ASSERT_EQ(stream->writeAll(bytesOf("tail")), 0);
    sent += "tail";

    std::string received;
    // Reading frees room in the socket and draining fills it again, so both must alternate. The
    // bound turns lost bytes into a failed comparison instead of an endless loop.
    for (int i = 0; i < 100000 && received.size() < sent.size(); ++i) {
        received += readAvailable(pair.ends[1]);
        stream->drainPendingWrite();
    }
    EXPECT_EQ(received, sent);
    EXPECT_FALSE(stream->drainPendingWrite());
    EXPECT_FALSE(stream->hasPendingWrite());
}

TEST(DescriptorStream, DuplicateIsANewPollableStreamOverTheSameFile)
{
    SocketPair pair;
    auto stream = adoptByteStream(pair.release(0), ReadinessWaitStrategy::Poll);
    auto duplicate = stream->duplicateAsPollableStream();
    ASSERT_NE(duplicate, nullptr);
    EXPECT_NE(duplicate->handle()->descriptor, stream->handle()->descriptor);
    EXPECT_EQ(duplicate->write(bytesOf("dup")), 3);
    EXPECT_EQ(readAvailable(pair.ends[1]), "dup");
    // The duplicate has a descriptor of its own, but a stream whose handle is closed has nothing
    // left to copy and gives null.
    stream->handle()->closeHandle();
    EXPECT_EQ(stream->duplicateAsPollableStream(), nullptr);
}

TEST(Readiness, EmptyAndInvalidWatchesReturnAtOnce)
{
    // A timeout of -1 waits without limit, so an empty list has to return before any wait starts.
    EXPECT_EQ(waitForReadiness({}, -1), 0);

    SocketPair pair;
    UnixFileDescriptor quiet(pair.release(0));
    UnixFileDescriptor closed;
    // The 0xFF start values show that results are overwritten: the quiet watch must come back as
    // 0. The null and the closed handle are the two that get counted.
    Watch watches[] = {{nullptr, Watch::readable, 0xFF}, {&quiet, Watch::readable, 0xFF},
                       {&closed, Watch::readable, 0}};
    // Without the invalid watches this would wait forever.
    EXPECT_EQ(waitForReadiness(watches, -1), 2);
    EXPECT_EQ(watches[0].returned, Watch::invalid);
    EXPECT_EQ(watches[1].returned, 0);
    EXPECT_EQ(watches[2].returned, Watch::invalid);
}

TEST(Readiness, ReportsReadableWritableAndHangUpEvenWhenNothingIsWanted)
{
    SocketPair pair;
    UnixFileDescriptor end(pair.release(0));
    Watch watch{&end, Watch::readable | Watch::writable, 0};
    // Nothing has been sent yet, so of the two wanted conditions just writable is reported.
    EXPECT_EQ(waitForReadiness({&watch, 1}, 0), 1);
    EXPECT_EQ(watch.returned, Watch::writable);

    ASSERT_EQ(::write(pair.ends[1], "x", 1), 1);
    EXPECT_EQ(waitForReadiness({&watch, 1}, 1000), 1);
    EXPECT_EQ(watch.returned, Watch::readable | Watch::writable);

    ::close(pair.release(1));
    Watch nothingWanted{&end, 0, 0};
    EXPECT_EQ(waitForReadiness({&nothingWanted, 1}, 1000), 1);
    EXPECT_TRUE(nothingWanted.returned & Watch::hangUp);
}

TEST(Readiness, ManyWatchesBeyondTheInlineArray)
{
    std::vector<std::unique_ptr<SocketPair>> pairs;
    std::vector<std::unique_ptr<UnixFileDescriptor>> handles;
    std::vector<Watch> watches;
    for (int i = 0; i < 12; ++i) {
        pairs.push_back(std::make_unique<SocketPair>());
        handles.push_back(std::make_unique<UnixFileDescriptor>(pairs.back()->release(0)));
        // The watch stores a raw pointer to the handle. Each handle has its own heap allocation,
        // so growth of the vector does not move it.
        watches.push_back({handles.back().get(), Watch::readable, 0});
    }
    ASSERT_EQ(::write(pairs[10]->ends[1], "x", 1), 1);
    EXPECT_EQ(waitForReadiness(watches, 1000), 1);
    // A late index is used so that a result copied back to the wrong watch, or not at all, would
    // show.
    EXPECT_EQ(watches[10].returned, Watch::readable);
    EXPECT_EQ(watches[3].returned, 0);
}

TEST(Waker, ManyWakesCountAsOneAndDrainEmptiesThePipe)
{
    auto waker = makeWaker();
    ASSERT_NE(waker, nullptr);
    Watch watch{waker->handle(), Watch::readable, 0};
    EXPECT_EQ(waitForReadiness({&watch, 1}, 0), 0);
    // More wakes than the 64-byte drain step and than a full pipe holds.
    for (int i = 0; i < 100000; ++i)
        waker->wake();
    // Getting here shows that `wake` does not block on a full pipe, since nothing was reading
    // during the loop.
    EXPECT_EQ(waitForReadiness({&watch, 1}, 0), 1);
    EXPECT_EQ(watch.returned, Watch::readable);
    waker->drain();
    EXPECT_EQ(waitForReadiness({&watch, 1}, 0), 0);
    std::uint8_t byte;
    // -1 means that the pipe is empty and non-blocking: a blocking one would hang here, and a
    // leftover byte would give 1.
    EXPECT_EQ(::read(waker->handle()->descriptor, &byte, 1), -1);
}
