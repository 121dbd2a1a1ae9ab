/*
 * Carries bytes between the terminal's non-blocking master and its callers, and reads or sets the
 * terminal's size and line settings. writeAllForOwner reserves room in the output queue, splits
 * the input at signal characters and submits the pieces, which ptyWriteSink hands to the kernel;
 * the rest waits for drainPendingWrite. queueMutex guards the queue, and passSignalCharacter may
 * empty it so that an interrupt overtakes a backlog. The write side leaves a letter in
 * pendingEchoLetter, by which read recognises the echo of a signal character. Both directions
 * notice the child's exit through the shared ChildProcessRecord.
 */
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/PTYStream.h"

namespace Halcyrune::PAL {

namespace {

constexpr std::uint8_t cancel = 0x18;
// Reads with data that may pass without the expected echo before read stops looking for it.
constexpr std::uint8_t echoWaitLimit = 8;
// Keeps a single transfer, and the one byte read may add to it, within the 32-bit signed result.
constexpr std::size_t largestSingleWrite = std::size_t{1} << 30;

// Spares plain text the tcgetattr call in signalSettingsFor.
bool hasControlByte(std::span<const std::uint8_t> bytes)
{
    return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte < 0x20 || byte == 0x7F; });
}

// The terminal's settings when signal characters matter for this write: signals are on.
struct SignalSettings {
    bool on = false;
    termios settings{};

    bool isSignalCharacter(std::uint8_t byte) const
    {
        // A zero in c_cc means that the character is disabled, so a NUL in the input must not
        // match it.
        return on && byte != 0
            && (byte == settings.c_cc[VINTR] || byte == settings.c_cc[VQUIT] || byte == settings.c_cc[VSUSP]);
    }
    bool flushesOnSignal() const { return on && !(settings.c_lflag & NOFLSH); }
    // The tty will echo the character as "^" and a letter, which the next reads mark.
    bool echoesControl() const
    {
        return flushesOnSignal() && (settings.c_lflag & ECHO) && (settings.c_lflag & ECHOCTL);
    }
};

SignalSettings signalSettingsFor(int master, std::span<const std::uint8_t> bytes)
{
    // When no control byte is present or tcgetattr fails, "on" stays false and every byte is
    // treated as ordinary input.
    SignalSettings result;
    if (hasControlByte(bytes) && ::tcgetattr(master, &result.settings) == 0)
        result.on = (result.settings.c_lflag & ISIG) != 0;
    return result;
}

std::optional<std::uint8_t> enabledCharacter(cc_t character)
{
    if (character == 0)
        return std::nullopt;
    return static_cast<std::uint8_t>(character);
}

// A byte stream over a duplicate of the master for the reading thread. Its queue is its own; the
// child record is shared with the stream it came from.
class PTYDuplicateStream final : public ByteStream {
public:
    PTYDuplicateStream(std::unique_ptr<ByteStream> inner, std::shared_ptr<ChildProcessRecord> child)
        : inner(std::move(inner)), child(std::move(child))
    {
    }

    std::int32_t read(std::span<std::uint8_t> buffer) override
    {
        // A result of 0 is taken for the end below, so an empty buffer must not reach the inner
        // stream.
        if (buffer.empty())
            return streamError;
        if (ended)
            return streamEnded;
        const std::int32_t result = inner->read(buffer);
        // On Linux a master reports EIO once no slave is open any more, which is the normal end of
        // a terminal. The end is remembered, and lastError then gives 0 so that the hang-up does
        // not look like a fault.
        if (result == streamEnded || result == 0 || (result == streamError && inner->lastError() == EIO)) {
            ended = true;
            return streamEnded;
        }
        return result;
    }

    std::int32_t write(std::span<const std::uint8_t> bytes) override
    {
        return afterWrite([&] { return inner->write(bytes); });
    }
    std::int32_t writeAll(std::span<const std::uint8_t> bytes) override
    {
        return afterWrite([&] { return inner->writeAll(bytes); });
    }

    bool drainPendingWrite() override
    {
        // Nothing more is sent once the child is gone; the result still tells whether bytes were
        // left over.
        if (ended || child->reaped.load())
            return inner->hasPendingWrite();
        return inner->drainPendingWrite();
    }
    bool hasPendingWrite() override { return inner->hasPendingWrite(); }
    std::uint64_t pendingWriteBytes() override { return inner->pendingWriteBytes(); }
    std::int32_t lastError() const override { return ended ? 0 : inner->lastError(); }

    std::unique_ptr<ByteStream> duplicateAsPollableStream() override
    {
        auto duplicate = inner->duplicateAsPollableStream();
        if (!duplicate)
            return nullptr;
        // The copy shares the child record but starts with its own "ended", so it finds the end by
        // its own read.
        return std::unique_ptr<ByteStream>(new (std::nothrow) PTYDuplicateStream(std::move(duplicate), child));
    }
    UnixFileDescriptor* handle() override { return inner->handle(); }
    ReadinessWaitStrategy readinessWaitStrategy() const override { return inner->readinessWaitStrategy(); }

private:
    // Refuses a write when the child is known to be gone and checks again after bytes were
    // accepted. The terminal can take bytes that no child will read, so such a count is turned
    // into streamClosed. Results of 0 or less pass unchanged and without the check.
    template <typename Operation>
    std::int32_t afterWrite(Operation operation)
    {
        if (ended || child->reaped.load())
            return streamClosed;
        const std::int32_t result = operation();
        if (result <= 0)
            return result;
        pollChildExit(*child);
        return child->reaped.load() ? streamClosed : result;
    }

    std::unique_ptr<ByteStream> inner;
    std::shared_ptr<ChildProcessRecord> child;
    bool ended = false;
};

} // namespace

std::int32_t PTYStream::read(std::span<std::uint8_t> buffer)
{
    if (buffer.empty())
        return streamError;
    if (!descriptor.isValid())
        return streamClosed;
    // Once seen, the hang-up is final: later calls answer here without touching the descriptor.
    if (hungUp)
        return streamEnded;

    const std::uint8_t letter = pendingEchoLetter.load();
    // Marking needs 3 bytes: two for the echo and one for the CAN. With a buffer of exactly 3, at
    // most 2 are read, so the shifted result still fits.
    const bool waitingForEcho = letter != 0 && buffer.size() >= 3;
    // While waiting, keep one byte free for the CAN that marks the echo.
    const std::size_t wanted = std::min(waitingForEcho ? buffer.size() - 1 : buffer.size(), largestSingleWrite);
    // Taken before the read so that the code below can tell whether the child was reaped during
    // this call or earlier.
    const bool reapedBeforeRead = isReaped();
    const ssize_t count = ::read(descriptor.descriptor, buffer.data(), wanted);
    if (count > 0) {
        errorCode = 0;
        if (waitingForEcho) {
            // The echo is recognised only at the very start of a read. After Ctrl-C the letter is
            // "C", so the 4 bytes "^C\r\n" are returned as 5, beginning with 0x18. The ranges
            // overlap, hence memmove.
            if (count >= 2 && buffer[0] == '^' && buffer[1] == letter) {
                std::memmove(buffer.data() + 1, buffer.data(), static_cast<std::size_t>(count));
                buffer[0] = cancel;
                pendingEchoLetter = 0;
                echoWaitReads = 0;
                return static_cast<std::int32_t>(count + 1);
            }
            // fetch_add returns the old value, so the eighth read without the echo gives up.
            // Otherwise a "^C" that the program prints much later would be marked as well.
            if (echoWaitReads.fetch_add(1) + 1 >= echoWaitLimit) {
                pendingEchoLetter = 0;
                echoWaitReads = 0;
            }
        }
        return static_cast<std::int32_t>(count);
    }
    // errno has a meaning only for a negative count, so the zero count is tested first.
    if (count == 0 || errno == EIO) {
        hungUp = true;
        errorCode = 0;
        return streamEnded;
    }
    // Reported as nothing to read yet, which leaves the retry to the caller.
    if (errno == EINTR) {
        errorCode = 0;
        return streamWouldBlock;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // An idle reader must not call waitpid at every wake-up; every 64th is enough to end a pane
        // whose child exited while a background process keeps the terminal open.
        if (wouldBlockReads++ % 64 == 0)
            pollChildExit(*child);
        // The terminal can stay open after the child's exit, so being reaped also ends the stream.
        // The repeated read finds reapedBeforeRead true, so the recursion goes one level deep.
        if (isReaped()) {
            // A child that wrote its last output and exited between this read and the check is seen
            // gone with that output still unread: one more read, begun after the exit, takes it.
            if (!reapedBeforeRead)
                return read(buffer);
            return streamClosed;
        }
        errorCode = 0;
        return streamWouldBlock;
    }
    errorCode = errno;
    return streamError;
}

std::int32_t PTYStream::write(std::span<const std::uint8_t> bytes)
{
    if (!descriptor.isValid())
        return streamClosed;
    if (bytes.empty()) {
        errorCode = 0;
        return 0;
    }
    const ssize_t count = ::write(descriptor.descriptor, bytes.data(), std::min(bytes.size(), largestSingleWrite));
    if (count > 0) {
        // Bytes accepted by the terminal do not prove that the child is still there to read them,
        // so a successful write is checked too.
        if (childGone())
            return streamClosed;
        errorCode = 0;
        return static_cast<std::int32_t>(count);
    }
    if (count == 0 || errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
        errorCode = 0;
        return streamWouldBlock;
    }
    // The far side is gone; polling here collects the exit status now instead of at some later
    // idle read.
    if (errno == EIO || errno == EPIPE) {
        pollChildExit(*child);
        return streamClosed;
    }
    errorCode = errno;
    return streamError;
}

namespace {

// The queue's way to the kernel, called from submit and flush with queueMutex held. It returns the
// bytes taken, 0 when the terminal has no room for now, and -1 on failure. Only an unexpected
// error is stored in errorCode; a hang-up leaves it alone.
std::int32_t ptyWriteSink(void* context, std::span<const std::uint8_t> bytes)
{
    auto& stream = *static_cast<PTYStream*>(context);
    if (!stream.descriptor.isValid())
        return -1;
    const ssize_t count =
        ::write(stream.descriptor.descriptor, bytes.data(), std::min(bytes.size(), largestSingleWrite));
    if (count >= 0)
        return static_cast<std::int32_t>(count);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
        return 0;
    if (errno == EIO || errno == EPIPE) {
        pollChildExit(*stream.child);
        return -1;
    }
    stream.errorCode = errno;
    return -1;
}

// Decides how one signal character reaches the child; called with the queue mutex held. True: the
// caller writes the character, behind nothing, and the line discipline raises the signal. False:
// the signal was raised directly and the character is not written.
bool passSignalCharacter(PTYStream& stream, std::uint8_t character, const termios& settings)
{
    const int master = stream.descriptor.descriptor;
    if (!(settings.c_lflag & NOFLSH)) {
        // An interrupt typed behind a backlog must not wait for it: drop what we queued and what
        // the terminal has not delivered yet.
        if (stream.outputQueue)
            stream.outputQueue->clear();
        char slavePath[128];
        // Two flushes are needed: one on the master, and one on the slave for input the program
        // has not read. The slave is opened with O_NOCTTY so that it cannot become this process's
        // controlling terminal.
        if (::tcflush(master, TCOFLUSH) == 0 && ::ptsname_r(master, slavePath, sizeof slavePath) == 0) {
            const int slave = ::open(slavePath, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (slave >= 0) {
                const bool flushed = ::tcflush(slave, TCIFLUSH) == 0;
                ::close(slave);
                // Both flushes worked, so nothing is left in front of the character and it can
                // take the ordinary way.
                if (flushed)
                    return true;
            }
        }
    }
    // Reached when the terminal keeps its input on a signal or a flush failed. TIOCSIG raises the
    // signal for the foreground group without passing through the input, so a backlog cannot delay
    // it. Callers pass only bytes that isSignalCharacter accepted, so one of the three branches
    // matches.
    int signal = 0;
    if (character == settings.c_cc[VINTR])
        signal = SIGINT;
    else if (character == settings.c_cc[VQUIT])
        signal = SIGQUIT;
    else if (character == settings.c_cc[VSUSP])
        signal = SIGTSTP;
    ::ioctl(master, TIOCSIG, signal);
    return false;
}

} // namespace

std::int32_t PTYStream::writeAll(std::span<const std::uint8_t> bytes) { return writeAllForOwner(bytes, 0); }

std::optional<std::int32_t> PTYStream::writeAllOwned(std::uint64_t owner, std::span<const std::uint8_t> bytes)
{
    if (owner == 0)
        return std::nullopt;
    return writeAllForOwner(bytes, owner);
}

std::int32_t PTYStream::writeAllForOwner(std::span<const std::uint8_t> bytes, std::uint64_t owner)
{
    if (!descriptor.isValid())
        return streamClosed;
    if (bytes.empty())
        return 0;
    // Checked before anything is queued, so that no input piles up for a child that has ended.
    if (childGone())
        return streamClosed;
    if (bytes.size() > OutputQueue::maximumBytes) {
        // More than the queue can ever hold: retrying would never succeed.
        errorCode = EMSGSIZE;
        return streamError;
    }
    const SignalSettings signals = signalSettingsFor(descriptor.descriptor, bytes);

    // Held to the end of the function: the pieces of one write stay together, and no other writer
    // can use up the room reserved below.
    std::lock_guard hold(queueMutex);
    if (!outputQueue)
        outputQueue.reset(new (std::nothrow) OutputQueue);
    if (!outputQueue) {
        // Nothing is written: a write that went out only in part could not be told from one that
        // did not happen.
        errorCode = ENOMEM;
        return streamError;
    }
    auto submit = [&](std::span<const std::uint8_t> piece) {
        return owner == 0 ? outputQueue->submit(piece, &ptyWriteSink, this)
                          : outputQueue->submitOwned(owner, piece, &ptyWriteSink, this);
    };
    auto markEcho = [&](std::uint8_t character) {
        // Gives the letter the terminal echoes after "^": 0x03 becomes 0x43 "C", 0x1A becomes 0x5A
        // "Z". Zero is left out because in pendingEchoLetter it means that no echo is awaited.
        const auto letter = static_cast<std::uint8_t>(character ^ 0x40);
        if (letter != 0) {
            pendingEchoLetter = letter;
            echoWaitReads = 0;
        }
    };

    // Room for the whole write before any of it goes out, so that -2 always means that nothing
    // happened and a retry never repeats input.
    if (!outputQueue->reserve(bytes.size(), owner)) {
        // Only a lone signal character, as typed at the keyboard, gets past a full queue. A longer
        // write is refused whole, to keep the promise above.
        if (bytes.size() == 1 && signals.isSignalCharacter(bytes[0])) {
            // An interrupt must get through even when the queue is full.
            if (signals.echoesControl())
                markEcho(bytes[0]);
            // The signal was raised directly, which counts as delivered although no byte was
            // written.
            if (!passSignalCharacter(*this, bytes[0], signals.settings))
                return 0;
            const std::int32_t result = submit(bytes);
            if (result == OutputQueue::OutputQueueFull)
                return streamWouldBlock;
            return result < 0 ? streamError : 0;
        }
        return streamWouldBlock;
    }

    // Set before any byte is submitted, because another thread may read the echo as soon as the
    // character is out. Only one letter can be awaited, so the search runs backwards and takes the
    // last signal character.
    if (signals.echoesControl()) {
        for (std::size_t i = bytes.size(); i-- > 0;) {
            if (signals.isSignalCharacter(bytes[i])) {
                markEcho(bytes[i]);
                break;
            }
        }
    }

    std::int32_t last = 0;
    std::size_t start = 0;
    // Each round submits the ordinary bytes up to the next signal character and then that
    // character. "ab", 0x03, "cd" gives the piece 0 to 2, the character at 2, and the piece 3 to
    // 5. A lone 0x03 has an empty piece before and after it.
    for (;;) {
        std::size_t next = start;
        while (next < bytes.size() && !signals.isSignalCharacter(bytes[next]))
            ++next;
        last = submit(bytes.subspan(start, next - start));
        if (next == bytes.size())
            break;
        const auto character = bytes.subspan(next, 1);
        if (last == OutputQueue::OutputQueueFull) {
            if (!passSignalCharacter(*this, character[0], signals.settings))
                return streamWouldBlock;
            last = submit(character);
        } else if (last < 0) {
            break;
        } else if (outputQueue->unwrittenBytes() > 0 || signals.flushesOnSignal()) {
            // Something waits in front of the character, or the signal is to discard input. When
            // the signal was raised directly the character is left out, "last" keeps the result of
            // the piece before it, and the bytes behind it still follow.
            if (passSignalCharacter(*this, character[0], signals.settings))
                last = submit(character);
        } else {
            // Nothing waits before it and the terminal keeps its input on a signal: an ordinary byte.
            last = submit(character);
        }
        if (last < 0)
            break;
        start = next + 1;
    }
    if (last == OutputQueue::OutputQueueFull)
        return streamWouldBlock;
    if (last >= 0)
        return 0;
    // The queue reports only that the sink failed; the descriptor decides which of the two results
    // the caller sees.
    return descriptor.isValid() ? streamError : streamClosed;
}

// Returns true while bytes remain, so the caller knows to come back when the terminal can take
// more.
bool PTYStream::drainPendingWrite()
{
    std::lock_guard hold(queueMutex);
    if (!outputQueue || outputQueue->unwrittenBytes() == 0)
        return false;
    outputQueue->flush(&ptyWriteSink, this);
    return outputQueue->unwrittenBytes() > 0;
}

bool PTYStream::hasPendingWrite()
{
    std::lock_guard hold(queueMutex);
    return outputQueue && outputQueue->unwrittenBytes() > 0;
}

std::uint64_t PTYStream::pendingWriteBytes()
{
    std::lock_guard hold(queueMutex);
    return outputQueue ? outputQueue->unwrittenBytes() : 0;
}

std::int32_t PTYStream::lastError() const { return errorCode.load(); }

// No value means that the stream is closed or its child reaped; an empty Unwritten means there is
// simply nothing pending.
std::optional<OutputQueue::Unwritten> PTYStream::copyPendingWrite()
{
    if (!descriptor.isValid() || isReaped())
        return std::nullopt;
    std::lock_guard hold(queueMutex);
    if (!outputQueue)
        return OutputQueue::Unwritten{};
    return outputQueue->copyUnwritten();
}

bool PTYStream::restorePendingWrite(OutputQueue::Unwritten& unwritten)
{
    if (!descriptor.isValid() || childGone())
        return false;
    std::lock_guard hold(queueMutex);
    // Restoring nothing into a missing queue succeeds without creating one.
    if (!outputQueue) {
        if (unwritten.length == 0)
            return true;
        outputQueue.reset(new (std::nothrow) OutputQueue);
        if (!outputQueue)
            return false;
    }
    return outputQueue->restoreUnwritten(unwritten);
}

std::optional<std::uint64_t> PTYStream::discardPendingWrite(std::uint64_t owner)
{
    // Owner 0 marks writes without an owner, so it cannot be used to select bytes. For other
    // owners a missing queue counts as 0 bytes.
    if (owner == 0)
        return std::nullopt;
    std::lock_guard hold(queueMutex);
    return outputQueue ? outputQueue->discardPending(owner) : 0;
}

std::optional<std::uint64_t> PTYStream::pendingOwnedWriteBytes(std::uint64_t owner)
{
    if (owner == 0)
        return std::nullopt;
    std::lock_guard hold(queueMutex);
    return outputQueue ? outputQueue->pendingBytes(owner) : 0;
}

bool PTYStream::repairPendingWrite(std::uint64_t owner, std::span<const std::uint8_t> bytes)
{
    if (owner == 0)
        return false;
    std::lock_guard hold(queueMutex);
    // A queue is created only when there are bytes to put in. Without one, an empty repair has
    // nothing to remove and succeeds.
    if (!outputQueue && !bytes.empty())
        outputQueue.reset(new (std::nothrow) OutputQueue);
    if (!outputQueue)
        return bytes.empty();
    return outputQueue->repairPending(owner, bytes);
}

void PTYStream::setWindowSize(std::int32_t columns, std::int32_t rows, std::int32_t widthPixels,
                              std::int32_t heightPixels)
{
    // A size without columns or rows is ignored, and errorCode keeps its earlier value.
    if (columns <= 0 || rows <= 0 || !descriptor.isValid())
        return;
    winsize size{};
    size.ws_row = static_cast<unsigned short>(std::min(rows, 65535));
    size.ws_col = static_cast<unsigned short>(std::min(columns, 65535));
    // Pixel sizes may be 0 or negative on entry, so they are limited at both ends; rows and
    // columns are already known to be positive.
    size.ws_xpixel = static_cast<unsigned short>(std::clamp(widthPixels, 0, 65535));
    size.ws_ypixel = static_cast<unsigned short>(std::clamp(heightPixels, 0, 65535));
    errorCode = ::ioctl(descriptor.descriptor, TIOCSWINSZ, &size) != 0 ? errno : 0;
}

void PTYStream::reassertWindowSize(std::int32_t columns, std::int32_t rows, std::int32_t widthPixels,
                                   std::int32_t heightPixels, std::int32_t expectedGroup)
{
    setWindowSize(columns, rows, widthPixels, heightPixels);
    if (!descriptor.isValid())
        return;
    // The kernel signals only a change; a program that missed one gets told again.
    const pid_t foreground = ::tcgetpgrp(descriptor.descriptor);
    // The lower bound keeps out -1 from a failed tcgetpgrp, and 0, which killpg would take as this
    // process's own group. The comparison avoids signalling a group that took the foreground after
    // the caller looked.
    if (foreground >= 2 && foreground == expectedGroup)
        ::killpg(expectedGroup, SIGWINCH);
}

std::optional<LineDiscipline> PTYStream::lineDiscipline()
{
    termios settings{};
    if (!descriptor.isValid() || ::tcgetattr(descriptor.descriptor, &settings) != 0)
        return std::nullopt;
    LineDiscipline discipline;
    discipline.echo = (settings.c_lflag & ECHO) != 0;
    discipline.canonical = (settings.c_lflag & ICANON) != 0;
    discipline.signals = (settings.c_lflag & ISIG) != 0;
    // The flag is stored inverted: NOFLSH set means that a signal leaves the pending input in
    // place.
    discipline.flushOnSignal = (settings.c_lflag & NOFLSH) == 0;
    discipline.interrupt = enabledCharacter(settings.c_cc[VINTR]);
    discipline.quit = enabledCharacter(settings.c_cc[VQUIT]);
    discipline.suspend = enabledCharacter(settings.c_cc[VSUSP]);
    discipline.erase = enabledCharacter(settings.c_cc[VERASE]);
    return discipline;
}

std::unique_ptr<ByteStream> PTYStream::duplicateAsPollableStream()
{
    if (!descriptor.isValid())
        return nullptr;
    // The duplicate shares the open file description and with it O_NONBLOCK, but either descriptor
    // can be closed without ending the other.
    const int duplicate = ::dup(descriptor.descriptor);
    if (duplicate < 0)
        return nullptr;
    auto inner = adoptByteStream(duplicate, ReadinessWaitStrategy::Poll);
    if (!inner)
        return nullptr;
    return std::unique_ptr<ByteStream>(new (std::nothrow) PTYDuplicateStream(std::move(inner), child));
}

} // namespace Halcyrune::PAL
