/*
 * Drives the master side of a PTYStream against real children and checks reading, writing, the
 * queue of unwritten input, window sizes and the end of the stream. What the master refuses stays
 * in the stream's queue; spawnInterruptReporter and fillUntilQueued bring that about with a shell
 * that never reads. Reads do not block, so the helpers wait for readiness first. A child that
 * traps a signal prints "ready" once its trap is set, and the test waits for that word before it
 * causes the signal.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include "PTYTestSupport.h"

using namespace PTYTest;

namespace {

// Neither is 0, because 0 is refused as an owner.
constexpr std::uint64_t ownerA = 0xA, ownerB = 0xB;

// Changes the terminal's settings through the master.
void adjustSettings(PTYStream& stream, const std::function<void(termios&)>& change)
{
    // The settings are read, changed and written back, so that a caller alters only what it names.
    // A failed ASSERT leaves just this function, and the caller carries on.
    termios settings{};
    ASSERT_EQ(::tcgetattr(stream.fileDescriptor(), &settings), 0);
    change(settings);
    ASSERT_EQ(::tcsetattr(stream.fileDescriptor(), TCSANOW, &settings), 0);
}

// A shell that never reads its input and reports each SIGINT; with the terminal made
// non-canonical and silent, what we write piles up until the master refuses more.
std::unique_ptr<PTYStream> spawnInterruptReporter(bool flushOnSignal)
{
    // The shell runs its trap between commands, so the short sleep bounds how long a report can
    // take.
    auto stream = spawn({"/bin/sh", "-c", "trap 'echo got-interrupt' INT; echo ready; while :; do sleep 0.05; done"});
    if (!stream)
        return nullptr;
    readUntilContains(*stream, "ready");
    adjustSettings(*stream, [&](termios& settings) {
        settings.c_lflag &= ~(ECHO | ICANON);
        settings.c_lflag |= ISIG;
        // NOFLSH decides what an interrupt does to waiting input: clear, the terminal discards it
        // along with sending the signal; set, the input is kept.
        if (flushOnSignal)
            settings.c_lflag &= ~NOFLSH;
        else
            settings.c_lflag |= NOFLSH;
    });
    return stream;
}

// Writes until the master refuses more and bytes stay queued.
void fillUntilQueued(PTYStream& stream)
{
    const std::string chunk(65536, 'p');
    // At most 256 chunks of 64 KiB, 16 MiB in all, so a master that never refuses fails the check
    // below instead of looping without end.
    for (int i = 0; i < 256 && !stream.hasPendingWrite(); ++i)
        ASSERT_EQ(stream.writeAll(bytesOf(chunk)), 0);
    ASSERT_TRUE(stream.hasPendingWrite());
}

// Input the child has not read yet, as the slave side counts it.
int slaveInputBytes(PTYStream& stream)
{
    char path[128];
    if (::ptsname_r(stream.fileDescriptor(), path, sizeof path) != 0)
        return -1;
    // FIONREAD on the master would count the child's output instead, hence the slave is opened.
    // O_NOCTTY keeps it from becoming this process's controlling terminal. If the open fails, so
    // does the ioctl, and count stays -1.
    const int slave = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int count = -1;
    ::ioctl(slave, FIONREAD, &count);
    ::close(slave);
    return count;
}

std::int32_t readOnce(PTYStream& stream, std::span<std::uint8_t> buffer)
{
    // A timeout gives 0, which fails the callers' checks on the count.
    if (!waitReadable(stream.fileDescriptor(), 10000))
        return 0;
    return stream.read(buffer);
}

} // namespace

TEST(PTYStream, InterruptEchoIsMarkedWithCancel)
{
    auto stream = spawn({"cat"});
    ASSERT_NE(stream, nullptr);
    const std::uint8_t interrupt = 0x03;
    EXPECT_EQ(stream->writeAll({&interrupt, 1}), 0);
    // The terminal echoes a control byte as a caret and the letter 0x40 above it: 0x03 + 0x40 =
    // 0x43, 'C'. The write notes the letter so that a later read can recognise the echo.
    EXPECT_EQ(stream->pendingEchoLetter, 'C');
    std::uint8_t buffer[256];
    const std::int32_t count = readOnce(*stream, buffer);
    ASSERT_GE(count, 3);
    // The read puts 0x18 in front of the echo it was waiting for, then forgets the letter, so one
    // interrupt gives one mark.
    EXPECT_EQ(buffer[0], 0x18);
    EXPECT_EQ(buffer[1], '^');
    EXPECT_EQ(buffer[2], 'C');
    EXPECT_EQ(stream->pendingEchoLetter, 0);
    const ChildExit exit = waitForExit(*stream);
    EXPECT_TRUE(exit.signaled);
    // For a child ended by a signal, exitCode holds the signal's number.
    EXPECT_EQ(exit.exitCode, SIGINT);
}

TEST(PTYStream, EchoWaitGivesUpAfterEightReadsAndNeedsRoomForTheMark)
{
    auto stream = spawn({"cat"});
    ASSERT_NE(stream, nullptr);
    std::uint8_t buffer[256];
    // Set by hand with no interrupt written, so the echo being waited for never comes.
    stream->pendingEchoLetter = 'C';
    int reads = 0;
    while (stream->pendingEchoLetter != 0 && reads < 20) {
        // New input is written only when nothing is waiting, so that each pass has something to
        // read. The limit of 20 ends the loop if the letter is never given up.
        if (!waitReadable(stream->fileDescriptor(), 0)) {
            ASSERT_EQ(stream->writeAll(bytesOf("x\n")), 0);
        }
        const std::int32_t count = readOnce(*stream, buffer);
        ASSERT_GT(count, 0);
        EXPECT_NE(buffer[0], 0x18);
        ++reads;
    }
    EXPECT_EQ(reads, 8);
    // Takes what is left of the x lines, so that the next read starts with the interrupt's echo.
    readUntil(*stream, [](const std::string&) { return false; }, 100ms);

    // A two-byte buffer has no room for the mark: the echo comes through as read.
    const std::uint8_t interrupt = 0x03;
    EXPECT_EQ(stream->writeAll({&interrupt, 1}), 0);
    std::uint8_t small[2];
    ASSERT_EQ(readOnce(*stream, small), 2);
    EXPECT_EQ(small[0], '^');
    EXPECT_EQ(small[1], 'C');
    // No mark was placed, so the letter is still pending.
    EXPECT_EQ(stream->pendingEchoLetter, 'C');
}

TEST(PTYStream, DisabledInterruptMakesControlBytesOrdinary)
{
    auto stream = spawn({"cat"});
    ASSERT_NE(stream, nullptr);
    // 0 in this slot switches the interrupt character off on Linux.
    adjustSettings(*stream, [](termios& settings) { settings.c_cc[VINTR] = 0; });
    ASSERT_TRUE(stream->lineDiscipline().has_value());
    EXPECT_FALSE(stream->lineDiscipline()->interrupt.has_value());
    // The 0x00 must not match the switched-off slot, whose value is also 0. The newline ends the
    // line, so that the 0x04 stands at the start of the next one and gives cat its end of input.
    const std::uint8_t bytes[] = {0x00, 0x03, '\n', 0x04};
    EXPECT_EQ(stream->writeAll(bytes), 0);
    EXPECT_EQ(stream->pendingEchoLetter, 0);
    const std::string output = readToEnd(*stream);
    EXPECT_EQ(output.find('\x18'), std::string::npos);
    const ChildExit exit = waitForExit(*stream);
    EXPECT_FALSE(exit.signaled);
    EXPECT_EQ(exit.exitCode, 0);
}

TEST(PTYStream, InterruptBehindAQueuedPasteDropsThePaste)
{
    auto stream = spawnInterruptReporter(true);
    ASSERT_NE(stream, nullptr);
    fillUntilQueued(*stream);
    // The terminal moves written bytes into its input buffer a moment later.
    ASSERT_TRUE(waitUntil([&] { return slaveInputBytes(*stream) > 0; }));
    const std::uint8_t interrupt = 0x03;
    // The interrupt must not wait behind the queued paste. As the terminal flushes its own input
    // on this signal, the stream drops its queue too; otherwise the rest of the paste would still
    // reach the program after the interrupt.
    EXPECT_EQ(stream->writeAll({&interrupt, 1}), 0);
    EXPECT_FALSE(stream->hasPendingWrite());
    EXPECT_NE(readUntilContains(*stream, "got-interrupt").find("got-interrupt"), std::string::npos);
}

TEST(PTYStream, InterruptWithNoFlushSignalsWithoutQueueing)
{
    auto stream = spawnInterruptReporter(false);
    ASSERT_NE(stream, nullptr);
    fillUntilQueued(*stream);
    const std::uint64_t queued = stream->pendingWriteBytes();
    const std::uint8_t interrupt = 0x03;
    EXPECT_EQ(stream->writeAll({&interrupt, 1}), 0);
    // An unchanged count shows both that the paste was kept and that the interrupt was not added
    // behind it. The report below proves the signal arrived even though the terminal was taking no
    // more input.
    EXPECT_EQ(stream->pendingWriteBytes(), queued);
    EXPECT_NE(readUntilContains(*stream, "got-interrupt").find("got-interrupt"), std::string::npos);
}

TEST(PTYStream, WritesThatCannotBeQueuedWholeWriteNothing)
{
    auto stream = spawnInterruptReporter(true);
    ASSERT_NE(stream, nullptr);
    // Larger than the queue can ever hold: refused before the master sees a byte.
    const std::vector<std::uint8_t> huge(OutputQueue::maximumBytes + 1, 'h');
    // An error rather than streamWouldBlock, because trying again could never help: one byte over
    // the maximum does not fit even an empty queue.
    EXPECT_EQ(stream->writeAll(huge), streamError);
    EXPECT_EQ(stream->lastError(), EMSGSIZE);
    EXPECT_EQ(slaveInputBytes(*stream), 0);
    EXPECT_FALSE(stream->hasPendingWrite());

    fillUntilQueued(*stream);
    const std::uint64_t queued = stream->pendingWriteBytes();
    // One byte more than the room left: queued + (maximum - queued + 1) is maximum + 1. This could
    // fit once the queue drains, so the answer is streamWouldBlock and no part of it is kept.
    const std::vector<std::uint8_t> tooMuch(OutputQueue::maximumBytes - queued + 1, 'o');
    EXPECT_EQ(stream->writeAllOwned(ownerA, tooMuch), streamWouldBlock);
    EXPECT_EQ(stream->pendingOwnedWriteBytes(ownerA), 0u);
    EXPECT_EQ(stream->writeAll(tooMuch), streamWouldBlock);
    EXPECT_EQ(stream->pendingWriteBytes(), queued);
}

TEST(PTYStream, OwnedInputCanBeCountedDiscardedRepairedAndMoved)
{
    auto stream = spawnInterruptReporter(true);
    ASSERT_NE(stream, nullptr);
    // Owner 0 gets an empty answer or false, which differs from the 0 that a valid owner with
    // nothing queued gets below.
    EXPECT_FALSE(stream->writeAllOwned(0, bytesOf("x")).has_value());
    EXPECT_FALSE(stream->discardPendingWrite(0).has_value());
    EXPECT_FALSE(stream->pendingOwnedWriteBytes(0).has_value());
    EXPECT_FALSE(stream->repairPendingWrite(0, {}));
    EXPECT_EQ(stream->discardPendingWrite(ownerA), 0u);

    fillUntilQueued(*stream);
    // Each write first flushes what the master takes by then, so only owned counts are stable.
    EXPECT_EQ(stream->writeAllOwned(ownerA, bytesOf("aaaa")), 0);
    EXPECT_EQ(stream->writeAllOwned(ownerB, bytesOf("bb")), 0);
    EXPECT_EQ(stream->pendingOwnedWriteBytes(ownerA), 4u);
    EXPECT_EQ(stream->pendingOwnedWriteBytes(ownerB), 2u);

    const std::uint64_t before = stream->pendingWriteBytes();
    // Puts the given bytes in place of what the owner still had queued. The replacement no longer
    // counts as that owner's, so its count drops to 0.
    EXPECT_TRUE(stream->repairPendingWrite(ownerA, bytesOf("r")));
    EXPECT_EQ(stream->pendingOwnedWriteBytes(ownerA), 0u);
    EXPECT_EQ(stream->discardPendingWrite(ownerB), 2u);
    const std::uint64_t after = stream->pendingWriteBytes();
    // Four bytes of A and two of B are gone and the one repair byte has come in: -4 - 2 + 1 = -5.
    EXPECT_EQ(after, before - 5);

    auto copy = stream->copyPendingWrite();
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->length, after);
    EXPECT_EQ(copy->bytes[copy->length - 1], 'r');
    // This stream still has bytes queued, and a restore is refused there.
    EXPECT_FALSE(stream->restorePendingWrite(*copy));

    auto other = spawn({"/bin/sh", "-c", "sleep 100"});
    ASSERT_NE(other, nullptr);
    OutputQueue::Unwritten empty;
    EXPECT_TRUE(other->restorePendingWrite(empty));
    // A successful restore empties the copy, so the same bytes cannot be put back twice. An empty
    // copy, as above, is accepted too.
    EXPECT_TRUE(other->restorePendingWrite(*copy));
    EXPECT_EQ(copy->length, 0u);
    EXPECT_EQ(other->pendingWriteBytes(), after);
}

TEST(PTYStream, WindowSizeIsClampedAndZeroSizesIgnored)
{
    auto stream = spawn({"cat"});
    ASSERT_NE(stream, nullptr);
    auto currentSize = [&] {
        winsize size{};
        ::ioctl(stream->fileDescriptor(), TIOCGWINSZ, &size);
        return size;
    };
    stream->setWindowSize(80, 24, 640, 480);
    EXPECT_EQ(currentSize().ws_col, 80);
    EXPECT_EQ(currentSize().ws_ypixel, 480);
    // A column or row count of zero or less makes the whole call do nothing, so the pixel sizes of
    // 1 are not applied either and the width stays 640.
    stream->setWindowSize(0, 24, 1, 1);
    stream->setWindowSize(80, -1, 1, 1);
    EXPECT_EQ(currentSize().ws_col, 80);
    EXPECT_EQ(currentSize().ws_xpixel, 640);
    // The fields of winsize have 16 bits, where 70000 would wrap to 4464; it is held at 65535
    // instead. A negative pixel size becomes 0 and does not cancel the call.
    stream->setWindowSize(70000, 30, -5, 70000);
    const winsize size = currentSize();
    EXPECT_EQ(size.ws_col, 65535);
    EXPECT_EQ(size.ws_row, 30);
    EXPECT_EQ(size.ws_xpixel, 0);
    EXPECT_EQ(size.ws_ypixel, 65535);
    EXPECT_EQ(stream->lastError(), 0);
}

TEST(PTYStream, ReassertSignalsOnlyTheExpectedForegroundGroup)
{
    // The number in each report tells a second signal from a late first one.
    auto stream = spawn({"/bin/sh", "-c", "n=0; trap 'n=$((n+1)); echo winch-$n' WINCH; echo ready; "
                                          "while :; do sleep 0.02; done"});
    ASSERT_NE(stream, nullptr);
    readUntilContains(*stream, "ready");
    // The terminal starts at 0 by 0, so this is a real change and the kernel itself sends the
    // first SIGWINCH.
    stream->setWindowSize(80, 24, 0, 0);
    readUntilContains(*stream, "winch-1");
    // The child leads its own process group, so its pid is also the id of the foreground group.
    const std::int32_t group = stream->child->pid;

    stream->reassertWindowSize(80, 24, 0, 0, group + 100000);
    // The condition never holds, so this listens for the full 300 ms before silence is accepted.
    const std::string quiet = readUntil(*stream, [](const std::string&) { return false; }, 300ms);
    EXPECT_EQ(quiet.find("winch"), std::string::npos);

    // Same size: only our signal can wake the program.
    stream->reassertWindowSize(80, 24, 0, 0, group);
    EXPECT_NE(readUntilContains(*stream, "winch-2").find("winch-2"), std::string::npos);
}

TEST(PTYStream, LineDisciplineOfANewTerminal)
{
    auto stream = spawn({"cat"});
    ASSERT_NE(stream, nullptr);
    const auto discipline = stream->process().lineDiscipline();
    ASSERT_TRUE(discipline.has_value());
    EXPECT_TRUE(discipline->echo);
    EXPECT_TRUE(discipline->canonical);
    EXPECT_TRUE(discipline->signals);
    EXPECT_TRUE(discipline->flushOnSignal);
    // These are the usual control characters of a new Linux terminal: Ctrl-C, Ctrl-\, Ctrl-Z and,
    // for erase, DEL.
    EXPECT_EQ(discipline->interrupt, 0x03);
    EXPECT_EQ(discipline->quit, 0x1C);
    EXPECT_EQ(discipline->suspend, 0x1A);
    EXPECT_EQ(discipline->erase, 0x7F);
    EXPECT_FALSE(stream->process().hasCheapProcessWalk());
}

TEST(PTYStream, DuplicateReadsEndAndThenRefusesWrites)
{
    auto stream = spawn({"/bin/sh", "-c", "read line; echo got:$line"});
    ASSERT_NE(stream, nullptr);
    auto duplicate = stream->duplicateAsPollableStream();
    ASSERT_NE(duplicate, nullptr);
    // The duplicate has a descriptor of its own on the same terminal, so what it writes reaches
    // the same shell.
    EXPECT_NE(duplicate->handle()->descriptor, stream->fileDescriptor());
    EXPECT_EQ(duplicate->writeAll(bytesOf("hello\n")), 0);

    std::string text;
    std::uint8_t buffer[256];
    std::int32_t result = 0;
    // 1000 rounds of up to 20 ms bound the wait to about 20 seconds. streamWouldBlock only means
    // nothing is there yet; any other result that is not data ends the loop.
    for (int i = 0; i < 1000; ++i) {
        Watch watch{duplicate->handle(), Watch::readable, 0};
        waitForReadiness({&watch, 1}, 20);
        result = duplicate->read(buffer);
        if (result > 0)
            text.append(buffer, buffer + result);
        else if (result != streamWouldBlock)
            break;
    }
    EXPECT_EQ(result, streamEnded);
    EXPECT_NE(text.find("got:hello"), std::string::npos);
    // The end is remembered and is no failure: reading it again gives the same answer and
    // lastError stays 0, although Linux reports EIO on a master whose slave side is closed.
    EXPECT_EQ(duplicate->read(buffer), streamEnded);
    EXPECT_EQ(duplicate->lastError(), 0);
    EXPECT_EQ(duplicate->write(bytesOf("late")), streamClosed);
    EXPECT_EQ(duplicate->writeAll(bytesOf("late")), streamClosed);
    EXPECT_FALSE(duplicate->drainPendingWrite());

    // The exit collected through the stream is seen by a second duplicate.
    waitForExit(*stream);
    auto second = stream->duplicateAsPollableStream();
    ASSERT_NE(second, nullptr);
    // This duplicate has never read the end itself, so its refusal comes from the exit that was
    // already collected.
    EXPECT_EQ(second->write(bytesOf("x")), streamClosed);
    EXPECT_EQ(stream->writeAll(bytesOf("x")), streamClosed);
    EXPECT_FALSE(stream->copyPendingWrite().has_value());
}

TEST(PTYStream, ReaderEndsWhenTheChildExitsWhileABackgroundProgramKeepsTheTerminal)
{
    // The sleep inherits the ignored SIGHUP and keeps the slave side open after the shell has
    // gone, so the master alone would never report an end.
    auto stream = spawn({"/bin/sh", "-c", "trap '' HUP; sleep 100 & echo background=$!; exit 0"});
    ASSERT_NE(stream, nullptr);
    const std::string text = readUntilContains(*stream, "\n");
    const auto equals = text.find('=');
    ASSERT_NE(equals, std::string::npos);
    const pid_t background = std::stoi(text.substr(equals + 1));

    std::uint8_t buffer[256];
    std::int32_t result = 0;
    ASSERT_TRUE(waitUntil([&] {
        result = stream->read(buffer);
        return result == streamClosed || result == streamEnded;
    }));
    // streamClosed rather than streamEnded: the terminal is still held open, so the reader stops
    // because of the child's exit.
    EXPECT_EQ(result, streamClosed);
    EXPECT_TRUE(stream->childExit().exited);
    EXPECT_EQ(stream->write(bytesOf("x")), streamClosed);
    ::kill(background, SIGKILL);
}
