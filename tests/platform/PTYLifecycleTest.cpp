/*
 * Runs real shells on new terminals and checks what becomes of them, and of their login records,
 * when the PTYStream that started them is destroyed. A test that needs a pid reads it from the
 * shell's output before calling reset(), because the terminal can no longer be read afterwards.
 * The end of a child is polled for with waitUntil, as it may come after reset() has returned.
 * Tests of login records call openPTY directly, since spawn() turns the record off.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utmpx.h>

#include "LoginRecordFile.h"
#include "PTYTestSupport.h"

using namespace PTYTest;

namespace {

// The pid printed by the child as "<label>=<pid>".
pid_t readPid(PTYStream& stream, const std::string& label)
{
    // Waiting for the newline as well matters because a read can stop inside the number:
    // "child=12" out of "child=1234" must not pass for pid 12.
    const std::string text = readUntil(stream, [&](const std::string& seen) {
        const auto at = seen.find(label + "=");
        return at != std::string::npos && seen.find('\n', at) != std::string::npos;
    });
    const auto at = text.find(label + "=");
    // 0 stands for a label that never arrived. stoi stops at the line ending after the digits.
    return at == std::string::npos ? 0 : std::stoi(text.substr(at + label.size() + 1));
}

std::vector<utmpx> recordsFor(const LoginRecordFile& file, const std::string& line)
{
    std::vector<utmpx> matching;
    // ut_line holds the name without its directory, so "pts/4" in a record matches "/dev/pts/4"
    // from the stream.
    for (const utmpx& record : file.records())
        if (line == std::string("/dev/") + record.ut_line)
            matching.push_back(record);
    return matching;
}

} // namespace

TEST(PTYLifecycle, DestroyingTheStreamHangsUpAndReapsTheChild)
{
    // exec lets sleep take over the shell's pid, so the printed $$ names the very process the
    // stream has to reap.
    auto stream = spawn({"/bin/sh", "-c", "echo child=$$; exec sleep 100"});
    ASSERT_NE(stream, nullptr);
    const pid_t child = readPid(*stream, "child");
    ASSERT_GT(child, 0);
    stream.reset();
    // Reaped, not left as a zombie.
    EXPECT_TRUE(waitUntil([&] { return processGone(child); }));
}

TEST(PTYLifecycle, ChildIgnoringHangUpIsKilledWithItsGroupShortlyAfter)
{
    // An ignored signal stays ignored in children, so the hang-up ends neither the shell nor the
    // sleep. Without job control the sleep also stays in the shell's process group, which is what
    // the last check depends on.
    auto stream = spawn({"/bin/sh", "-c", "trap '' HUP; sleep 100 & echo member=$!; wait; wait"});
    ASSERT_NE(stream, nullptr);
    const pid_t member = readPid(*stream, "member");
    const pid_t child = stream->child->pid;
    ASSERT_GT(member, 0);
    ASSERT_GT(child, 0);

    const auto destroyed = std::chrono::steady_clock::now();
    stream.reset();
    // Signal 0 delivers nothing and only asks whether the pid still exists.
    EXPECT_EQ(::kill(child, 0), 0) << "killed before the grace period";
    ASSERT_TRUE(waitUntil([&] { return processGone(child); }));
    const auto elapsed = std::chrono::steady_clock::now() - destroyed;
    // The clock starts before reset(), so this is a lower bound on the whole grace period; the
    // upper one is waitUntil's deadline.
    EXPECT_GE(elapsed, 40ms);
    // The rest of its process group went with it.
    EXPECT_TRUE(waitUntil([&] { return processDead(member); }));
}

TEST(PTYLifecycle, ExitHookKillsChildrenStillBeingReaped)
{
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // The hook runs at process exit, so it needs a program of its own that can exit without ending
    // the test run.
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        // A program that closes a pane whose child ignores SIGHUP and exits at once.
        auto stream = spawn({"/bin/sh", "-c", "trap '' HUP; echo child=$$; while :; do sleep 1; done"});
        const pid_t child = stream ? readPid(*stream, "child") : 0;
        // Sent before the reset, and as 0 when the spawn failed, so that the parent's read gets an
        // answer either way.
        [[maybe_unused]] const ssize_t written = ::write(report[1], &child, sizeof child);
        stream.reset();
        // std::exit runs the registered exit handlers, which _exit would skip. It follows the
        // reset at once, while the child that ignores SIGHUP is still in its grace period.
        std::exit(0);
    }
    ::close(report[1]);
    pid_t child = 0;
    // With our copy of the write end closed, a program that dies before writing makes this read
    // return 0 instead of blocking.
    ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    ASSERT_GT(child, 0);
    // Nobody reaps it once its parent is gone, so it may linger as a zombie; it must not run.
    EXPECT_TRUE(waitUntil([&] { return processDead(child); }, 2s));
    // After a failed check the shell would loop on without end, so it is stopped here.
    if (!processDead(child))
        ::kill(child, SIGKILL);
}

TEST(PTYLifecycle, LoginRecordLivesAsLongAsTheStream)
{
    if (!LoginRecordFile::userKnown())
        GTEST_SKIP() << "this user has no passwd entry";
    LoginRecordFile file;
    PTYLaunchOptions options;
    options.skipLoginRecord = 0;
    auto stream = openPTY(std::vector<std::string>{"/bin/sh", "-c", "exec sleep 100"}, options);
    ASSERT_NE(stream, nullptr);
    const std::string line = stream->loginRecordLine;
    ASSERT_TRUE(line.starts_with("/dev/pts/"));
    auto records = recordsFor(file, line);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ut_type, USER_PROCESS);

    stream.reset();
    records = recordsFor(file, line);
    // Still one record: the live entry has turned into the dead one. There is no polling, so the
    // change must be complete when reset() returns.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ut_type, DEAD_PROCESS);

    options.skipLoginRecord = 1;
    auto unrecorded = openPTY(std::vector<std::string>{"/bin/true"}, options);
    ASSERT_NE(unrecorded, nullptr);
    EXPECT_TRUE(unrecorded->loginRecordLine.empty());
}

TEST(PTYLifecycle, DetachedChildRunsOnAndIsRecordedDeadWhenItExits)
{
    if (!LoginRecordFile::userKnown())
        GTEST_SKIP() << "this user has no passwd entry";
    LoginRecordFile file;
    // The child waits on a pipe of ours, so that it ends only when we say so.
    const std::string release = file.directory + "/release";
    ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
    PTYLaunchOptions options;
    options.skipLoginRecord = 0;
    auto stream = openPTY(
        std::vector<std::string>{"/bin/sh", "-c", "trap '' HUP; echo child=$$; read line < " + release}, options);
    ASSERT_NE(stream, nullptr);
    const pid_t child = readPid(*stream, "child");
    const std::string line = stream->loginRecordLine;
    ASSERT_FALSE(line.empty());
    // The policy has to be set before the reset, because destroying the stream is what acts on it.
    stream->setProcessClosePolicy(ProcessClosePolicy::Detach);
    stream.reset();

    EXPECT_EQ(::kill(child, 0), 0);
    EXPECT_EQ(recordsFor(file, line).at(0).ut_type, USER_PROCESS);
    // Opening a FIFO for writing blocks until a reader has it open, so it does not matter whether
    // the shell has reached its read yet.
    const int writer = ::open(release.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "go\n", 3), 3);
    ::close(writer);
    EXPECT_TRUE(waitUntil([&] { return processGone(child); }));
    // Polled apart from the exit, as nothing here fixes which of the two shows first.
    EXPECT_TRUE(waitUntil([&] { return recordsFor(file, line).at(0).ut_type == DEAD_PROCESS; }));
    ::unlink(release.c_str());
}
