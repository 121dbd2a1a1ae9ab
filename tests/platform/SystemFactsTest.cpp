/*
 * Compares the system queries with what the C library reports for the current user, and checks
 * thread priorities, a lock and the login records. The text getters share one contract: they
 * return the length without the terminating NUL, or -1 if text and NUL do not fit. The record
 * tests keep a `LoginRecordFile` alive while they write and read the result back through it. Tests
 * skip themselves where the user entry or the right to set a nice value is missing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "EnvironmentGuard.h"
#include "LoginRecordFile.h"
#include "platform/LoginRecords.h"
#include "platform/SystemFacts.h"

using namespace Halcyrune::PAL;

namespace {

// Null if the user has no entry. The result lives in storage owned by the C library, which a later
// lookup may overwrite.
const passwd* ownEntry() { return ::getpwuid(::getuid()); }

} // namespace

TEST(SystemFacts, TextGettersNeedRoomForTheTerminatingNul)
{
    const passwd* entry = ownEntry();
    if (!entry || !entry->pw_shell || !*entry->pw_shell)
        GTEST_SKIP() << "this user has no passwd entry with a shell";
    const std::string shell = entry->pw_shell;
    std::vector<char> buffer(shell.size() + 1, 'x');
    // One byte short: the text would fit but its NUL would not, so the call fails instead of
    // cutting the path. With the full buffer it returns the length without the NUL.
    EXPECT_EQ(systemLoginShellPath(buffer.data(), static_cast<std::int32_t>(shell.size())), -1);
    EXPECT_EQ(systemLoginShellPath(buffer.data(), static_cast<std::int32_t>(buffer.size())),
              static_cast<std::int32_t>(shell.size()));
    EXPECT_EQ(std::string(buffer.data()), shell);

    char name[256];
    EXPECT_EQ(systemLoginUserName(name, sizeof name), static_cast<std::int32_t>(std::strlen(entry->pw_name)));
    EXPECT_STREQ(name, entry->pw_name);

    EXPECT_EQ(systemLoginShellPath(nullptr, 100), -1);
    EXPECT_EQ(systemLoginUserName(name, 0), -1);
    EXPECT_EQ(systemHomeDirectory(name, -1), -1);
}

TEST(SystemFacts, HomeDirectoryPrefersANonEmptyHome)
{
    EnvironmentGuard environment;
    char home[4096];
    environment.set("HOME", "/somewhere/else");
    EXPECT_EQ(systemHomeDirectory(home, sizeof home), 15);
    EXPECT_STREQ(home, "/somewhere/else");

    const passwd* entry = ownEntry();
    if (!entry || !entry->pw_dir || !*entry->pw_dir)
        GTEST_SKIP() << "this user has no passwd entry with a home directory";
    const std::string fromPasswd = entry->pw_dir;
    // An empty `HOME` is treated like an unset one, and both fall back to the passwd entry.
    environment.set("HOME", "");
    EXPECT_EQ(systemHomeDirectory(home, sizeof home), static_cast<std::int32_t>(fromPasswd.size()));
    EXPECT_EQ(std::string(home), fromPasswd);
    environment.unset("HOME");
    // `home` still holds the previous answer, so a failed call is turned into an empty string;
    // otherwise the old text would pass the comparison.
    EXPECT_EQ(std::string(systemHomeDirectory(home, sizeof home) > 0 ? home : ""), fromPasswd);
}

TEST(SystemFacts, HostNameAndFixedAnswers)
{
    char expected[256] = {};
    // The last byte is held back and already zero, so the name is terminated even if `gethostname`
    // cuts it.
    ASSERT_EQ(::gethostname(expected, sizeof expected - 1), 0);
    EXPECT_EQ(systemHostName(), expected);
    EXPECT_EQ(loginSessionKind(), 2);
    char buffer[64];
    EXPECT_EQ(loginSessionProgram(buffer, sizeof buffer), -1);
    EXPECT_EQ(schedulerYield(), 0);
    raiseCurrentThreadToInteractivePriority();
}

TEST(SystemFacts, LoweringPriorityAddsTenUpToNineteenOnTheCallingThreadOnly)
{
    // Linux keeps a nice value per thread, and `PRIO_PROCESS` with a thread id addresses that one
    // thread.
    const auto niceOf = [](long thread) { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread)); };
    const long mainThread = ::syscall(SYS_gettid);
    const int mainNice = niceOf(mainThread);
    struct Case {
        int start;
        int expected;
    };
    // 0 + 10 gives 10, while 12 + 10 = 22 is held at 19, the highest nice value.
    for (const Case testCase : {Case{0, 10}, Case{12, 19}}) {
        // Outside the nice range of -20 to 19, so it can only mean that the worker gave up before
        // lowering anything.
        int after = -100;
        // Runs on a thread of its own because an unprivileged thread usually cannot lower its nice
        // value again, and the test thread has to stay unchanged for the last check.
        std::thread worker([&] {
            const long self = ::syscall(SYS_gettid);
            if (::setpriority(PRIO_PROCESS, static_cast<id_t>(self), testCase.start) != 0)
                return;
            EXPECT_EQ(lowerCurrentThreadToUtilityPriority(), 0);
            after = niceOf(self);
        });
        worker.join();
        if (after == -100)
            GTEST_SKIP() << "cannot set a thread's nice value here";
        EXPECT_EQ(after, testCase.expected) << "from " << testCase.start;
    }
    EXPECT_EQ(niceOf(mainThread), mainNice);
}

TEST(SystemFacts, PriorityInheritingLockExcludesOtherThreads)
{
    auto lock = makePriorityInheritingLock();
    ASSERT_NE(lock, nullptr);
    int counter = 0;
    auto work = [&] {
        // The counter is a plain `int`, so the lock alone protects it. Two threads of 20000 steps
        // must give 40000; overlapping increments could lose some.
        for (int i = 0; i < 20000; ++i) {
            lock->lock();
            ++counter;
            lock->unlock();
        }
    };
    std::thread first(work), second(work);
    first.join();
    second.join();
    EXPECT_EQ(counter, 40000);
}

TEST(LoginRecords, UserAndDeadRecordsForAPseudoTerminal)
{
    if (!LoginRecordFile::userKnown())
        GTEST_SKIP() << "this user has no passwd entry";
    LoginRecordFile file;
    char user[256];
    systemLoginUserName(user, sizeof user);

    EXPECT_TRUE(registerLoginSession("/dev/pts/12"));
    EXPECT_TRUE(registerLoginSession("/dev/pts/3"));
    auto records = file.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].ut_type, USER_PROCESS);
    EXPECT_EQ(records[0].ut_pid, ::getpid());
    EXPECT_STREQ(records[0].ut_line, "pts/12");
    // The id is the last three characters of the line: `pts/12` gives `/12` and `pts/3` gives
    // `s/3`. The field need not end in a NUL, so the string is built with an explicit length.
    EXPECT_EQ(std::string(records[0].ut_id, 3), "/12");
    EXPECT_EQ(std::string(records[0].ut_user), user);
    EXPECT_EQ(records[0].ut_host[0], '\0');
    EXPECT_GT(records[0].ut_tv.tv_sec, 0);
    EXPECT_STREQ(records[1].ut_line, "pts/3");
    EXPECT_EQ(std::string(records[1].ut_id, 3), "s/3");

    // The dead record takes the place of the live one with the same id, without a user name.
    EXPECT_TRUE(unregisterLoginSession("/dev/pts/12"));
    // `records` is a copy taken earlier and has to be fetched again to show the change.
    records = file.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].ut_type, DEAD_PROCESS);
    EXPECT_STREQ(records[0].ut_line, "pts/12");
    EXPECT_EQ(records[0].ut_user[0], '\0');
}

TEST(LoginRecords, PathsWithoutALineWriteNothing)
{
    LoginRecordFile file;
    // A null path, `/dev/` with nothing after it and an empty path are refused before a record is
    // written.
    EXPECT_FALSE(writeSessionRecord(nullptr, loginRecordUserProcess));
    EXPECT_FALSE(writeSessionRecord("/dev/", loginRecordDeadProcess));
    EXPECT_FALSE(writeSessionRecord("", loginRecordDeadProcess));
    EXPECT_TRUE(file.records().empty());
    // A short line without /dev/ is its own id.
    EXPECT_TRUE(writeSessionRecord("tty", loginRecordDeadProcess));
    const auto records = file.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(std::string(records[0].ut_id, 3), "tty");
}
