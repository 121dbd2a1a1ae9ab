/*
 * These tests start real programs on pseudo terminals and compare what the process probes report
 * with what each program is known to be doing. A test usually spawns a shell command, waits for a
 * word it prints, and then asks either the stream or the PAL functions that take a pid. Forks,
 * execs and terminal hand-overs happen on their own time, so states that settle late are polled
 * with waitUntil. The group decision and the text parsers are checked on fixed values without a
 * child. The expectations rely on Linux: /proc, /dev/pts and kernel process names.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "EnvironmentGuard.h"
#include "FileFixtures.h"
#include "PTYTestSupport.h"
#include "platform/ProcessProbes.h"
#include "platform/SystemFacts.h"

using namespace PTYTest;
using Halcyrune::PAL::Process::GroupMember;
using Halcyrune::PAL::Process::Record;

namespace {

// Numbers the child prints as "<label>=<n> <label>=<n> ...", once all of them have arrived.
std::vector<pid_t> readPids(PTYStream& stream, const std::string& label, std::size_t count)
{
    std::vector<pid_t> pids;
    const std::string text = readUntil(stream, [&](const std::string& seen) {
        std::size_t found = 0;
        for (auto at = seen.find(label + "="); at != std::string::npos; at = seen.find(label + "=", at + 1))
            ++found;
        // Counting labels is not enough, because a read can end in the middle of a number. The
        // newline after the last label shows that its digits are complete.
        return found >= count && seen.find('\n', seen.rfind(label + "=")) != std::string::npos;
    });
    // std::stoi stops at the first non-digit, so "first=123" followed by a line end gives 123.
    for (auto at = text.find(label + "="); at != std::string::npos; at = text.find(label + "=", at + 1))
        pids.push_back(std::stoi(text.substr(at + label.size() + 1)));
    return pids;
}

// An interactive sh on its own terminal, with a HOME that has no profile, at its first prompt.
struct InteractiveShell {
    InteractiveShell()
    {
        environment.set("HOME", home.path());
        environment.set("PS1", "prompt$ ");
        // An interactive sh reads the file named by ENV at startup, so a value inherited from the
        // caller could change the prompt awaited below.
        environment.set("ENV", "");
        // Not a login shell: the system profile would set its own prompt.
        PTYLaunchOptions options;
        options.keepArgumentZero = 1;
        stream = spawn({"/bin/sh", "-i"}, options);
        // A constructor cannot use ASSERT macros, so a failed spawn leaves stream null. Tests must
        // check it before they use the shell, since run() dereferences it unchecked.
        if (stream)
            readUntilContains(*stream, "prompt$ ");
    }
    void run(const std::string& line) { stream->writeAll(bytesOf(line + "\n")); }

    // Members are destroyed in reverse order: the stream goes first, then the environment is
    // released, and the home directory last.
    Halcyrune::Testing::ScratchDirectory home;
    EnvironmentGuard environment;
    std::unique_ptr<PTYStream> stream;
};

} // namespace

TEST(ProcessProbes, ForegroundIsShellAtThePromptAndNotWhileAJobRuns)
{
    InteractiveShell shell;
    ASSERT_NE(shell.stream, nullptr);
    PTYStream& stream = *shell.stream;
    EXPECT_TRUE(stream.process().foregroundIsShell());
    // The spawned shell leads its own process group, so that group's id equals its pid.
    EXPECT_EQ(stream.foregroundProcessGroup(), stream.child->pid.load());

    // An interactive shell has job control: it puts the job in a new group and hands that group
    // the terminal.
    shell.run("sleep 5");
    EXPECT_TRUE(waitUntil([&] { return !stream.foregroundIsShell(); }));
    // The job's group takes the terminal before its process has replaced the shell's copy with sleep.
    EXPECT_TRUE(waitUntil([&] { return stream.foregroundName() == "sleep"; }));
    EXPECT_NE(stream.foregroundProcessGroup(), stream.child->pid.load());

    // 0x03 is Ctrl-C. The terminal turns it into SIGINT for the foreground group, which ends sleep
    // but does not reach the shell's own group.
    const std::uint8_t interrupt = 0x03;
    stream.writeAll({&interrupt, 1});
    EXPECT_TRUE(waitUntil([&] { return stream.foregroundIsShell(); }));
    // A group left with only the job's zombie already counts as the shell's; the name follows once the
    // shell takes the terminal back.
    EXPECT_TRUE(waitUntil([&] { return stream.foregroundName() == "sh"; })) << stream.foregroundName();
}

TEST(ProcessProbes, ShellBehindALoginLeaderIsFoundAndRemembered)
{
    // A session leader whose kernel name is "login" that runs the user's shell as its child.
    Halcyrune::Testing::ScratchDirectory bin;
    const std::string login = bin / "login";
    // The inner shell is started without exec, so the outer one stays alive as its parent and
    // keeps the script's file name as its kernel name.
    ASSERT_TRUE(Halcyrune::Testing::writeFile(login, "#!/bin/sh\n/bin/sh -i\n"));
    ::chmod(login.c_str(), 0755);
    EnvironmentGuard environment;
    environment.set("HOME", bin.path());
    environment.set("PS1", "inner$ ");
    environment.set("ENV", "");
    auto stream = spawn({login});
    ASSERT_NE(stream, nullptr);
    readUntilContains(*stream, "inner$ ");
    EXPECT_EQ(Halcyrune::PAL::processExecutableName(stream->child->pid), "login");

    EXPECT_TRUE(stream->foregroundIsShell());
    // The foreground query above found the inner shell and stored its pid here as a side effect,
    // so the load must come after it.
    const std::int32_t shell = stream->loginShellChild.load();
    EXPECT_GT(shell, 0);
    EXPECT_EQ(Halcyrune::PAL::firstChildProcess(stream->child->pid), shell);
    stream->writeAll(bytesOf("sleep 5\n"));
    EXPECT_TRUE(waitUntil([&] { return !stream->foregroundIsShell(); }));
    // A running job must not replace the remembered shell.
    EXPECT_EQ(stream->loginShellChild.load(), shell);
}

TEST(ProcessProbes, GroupDecisionWhenTheLeaderDoesNotDecide)
{
    constexpr std::int32_t shell = 100;
    // The values are pid, parent pid, has executed, ignores interrupts, is zombie. A live member
    // that has executed speaks against the shell if the shell started it or if an interrupt would
    // reach it. Zombies and members that have not executed yet are harmless even as children of
    // the shell.
    const GroupMember ignoring{300, 1, true, true, false};
    const GroupMember childOfShell{301, shell, true, true, false};
    const GroupMember interruptible{302, 1, true, false, false};
    const GroupMember zombie{303, shell, true, false, true};
    const GroupMember unexecuted{304, shell, false, false, false};
    struct Case {
        const char* name;
        std::optional<GroupMember> leader;
        std::vector<GroupMember> members;
        std::uint64_t count;
        bool ok;
        bool expected;
    };
    // In the thirty-three case each of the 32 listed members is harmless, but the count of 33
    // shows that one was not seen, so the answer is no. A failed listing is no as well, whereas a
    // successful empty one without a leader counts as the shell.
    const Case cases[] = {
        {"leader gone, nothing listed", std::nullopt, {}, 0, true, true},
        {"only harmless members", std::nullopt, {ignoring, zombie, unexecuted}, 3, true, true},
        {"a member the shell started", std::nullopt, {ignoring, childOfShell}, 2, true, false},
        {"an interruptible member", std::nullopt, {interruptible}, 1, true, false},
        {"leader is an interruptible program", interruptible, {}, 0, true, false},
        {"leader started by the shell", childOfShell, {}, 0, true, false},
        {"leader ignores interrupts", ignoring, {ignoring}, 1, true, true},
        {"thirty-three members", std::nullopt, std::vector<GroupMember>(32, ignoring), 33, true, false},
        {"listing failed", std::nullopt, {}, 0, false, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(Halcyrune::PAL::foregroundGroupCountsAsShell(shell, testCase.leader, testCase.members,
                                                               {testCase.count, testCase.ok}),
                  testCase.expected);
    }
}

TEST(ProcessProbes, GatherProcessesReadsTheTreeOfThePane)
{
    // "ready" is printed before the exec, so the root may still be sh when the test reads it.
    auto stream = spawn({"/bin/sh", "-c",
                         "for i in 1 2 3 4 5 6 7 8; do sleep 100 & done; (sleep 0.2; exit 3) & echo ready; exec sleep 101"});
    ASSERT_NE(stream, nullptr);
    readUntilContains(*stream, "ready");
    const std::int32_t root = stream->child->pid;
    std::vector<Record> all(64);
    std::int32_t count = 0;
    // Searches the first count entries; the rest of the 64 slots hold no current result. Both
    // variables are captured by reference, so the same lambda works after each new gather. "Not
    // found" is begin() + count, not end().
    auto find = [&](auto predicate) { return std::find_if(all.begin(), all.begin() + count, predicate); };
    auto isRoot = [&](const Record& r) { return r.pid == root; };
    auto isZombie = [](const Record& r) { return r.state == Halcyrune::PAL::Process::runStateZombie; };
    // Eight sleeps, the subshell that exits after the root has become sleep (a zombie, as sleep
    // never waits) and the root itself.
    ASSERT_TRUE(waitUntil([&] {
        // Until the subshell exits, its own short sleep can be listed too, which makes eleven
        // records instead of ten.
        count = stream->gatherProcesses(all);
        return count == 10 && find(isZombie) != all.begin() + count
            && find(isRoot)->state == Halcyrune::PAL::Process::runStateSleeping;
    }));
    const auto rootRecord = find(isRoot);
    EXPECT_TRUE(rootRecord->isSessionLeader);
    EXPECT_TRUE(rootRecord->inForegroundGroup);
    EXPECT_EQ(rootRecord->name, "sleep");
    EXPECT_EQ(rootRecord->arguments, "sleep 101");
    EXPECT_EQ(rootRecord->terminal, stream->ttyName());
    char user[256];
    // The user is compared only where the system can name the login user.
    if (Halcyrune::PAL::systemLoginUserName(user, sizeof user) > 0) {
        EXPECT_EQ(rootRecord->user, user);
    }

    const auto zombie = find(isZombie);
    EXPECT_EQ(zombie->name, "sh");
    // The kernel keeps no command line for a zombie, so the arguments consist of the process name.
    EXPECT_EQ(zombie->arguments, "sh");
    EXPECT_EQ(zombie->parentPid, root);

    std::vector<Record> four(4);
    // The result is the number of records written, capped by the room given: 4 of the ten here, 0
    // for an empty span.
    EXPECT_EQ(stream->gatherProcesses(four), 4);
    EXPECT_EQ(stream->gatherProcesses({}), 0);
}

TEST(ProcessProbes, SignalsOnlyGroupsOfThePane)
{
    // The trap is set before "ready" is printed; without it, USR1 would kill the shell. A shell
    // runs a trap once its current command ends, so the short sleeps keep the answer quick.
    auto stream = spawn({"/bin/sh", "-c", "trap 'echo got-usr1' USR1; echo ready; while :; do sleep 0.05; done"});
    ASSERT_NE(stream, nullptr);
    readUntilContains(*stream, "ready");
    const std::int32_t group = stream->child->pid;
    // With kill(), signal 0 merely tests whether the target exists. Here it is refused, even for
    // the pane's own group.
    EXPECT_FALSE(stream->sendSignalToProcessGroup(group, 0));
    EXPECT_FALSE(stream->sendSignalToProcessGroup(1, SIGUSR1));
    // The test's own group is real and could be signalled, but it does not belong to this
    // terminal.
    EXPECT_FALSE(stream->sendSignalToProcessGroup(::getpgrp(), SIGUSR1));
    EXPECT_TRUE(stream->sendSignalToProcessGroup(group, SIGUSR1));
    EXPECT_NE(readUntilContains(*stream, "got-usr1").find("got-usr1"), std::string::npos);
}

TEST(ProcessProbes, NamesDirectoriesAndTheTerminal)
{
    Halcyrune::Testing::ScratchDirectory work;
    PTYLaunchOptions options;
    options.workingDirectory = work.path();
    // $! is the pid of the latest background job, so the number printed as "first" belongs to the
    // second sleep. A shell run with -c has no job control, so both sleeps stay in its group.
    auto stream = spawn({"/bin/sh", "-c", "sleep 100 & sleep 100 & echo first=$! ; wait"}, options);
    ASSERT_NE(stream, nullptr);
    const auto pids = readPids(*stream, "first", 1);
    ASSERT_EQ(pids.size(), 1u);
    const std::int32_t root = stream->child->pid;

    char path[128];
    ASSERT_EQ(::ptsname_r(stream->fileDescriptor(), path, sizeof path), 0);
    // ttyName() leaves out the "/dev/pts/" prefix that ptsname_r includes.
    EXPECT_EQ("/dev/pts/" + stream->ttyName(), path);
    EXPECT_EQ(stream->foregroundCurrentDirectory(), work.path());
    EXPECT_EQ(Halcyrune::PAL::processCurrentDirectory(root), work.path());
    EXPECT_EQ(stream->foregroundName(), "sh");
    EXPECT_TRUE(stream->hasRunningChild());
    EXPECT_FALSE(stream->deliversTreeEdges());
    EXPECT_FALSE(stream->hasCheapProcessWalk());

    // The kernel lists children in the order they were made; the first is the earlier sleep.
    const std::int32_t first = Halcyrune::PAL::firstChildProcess(root);
    EXPECT_GT(first, 0);
    EXPECT_NE(first, pids[0]);
    // Both sleeps are the children of the shell in front, whose group they share.
    const std::string children = stream->foregroundChildren();
    // A space follows each pid, including the last.
    EXPECT_EQ(children, std::to_string(first) + " " + std::to_string(pids[0]) + " ");
    // 0 means that the process has no child.
    EXPECT_EQ(Halcyrune::PAL::firstChildProcess(pids[0]), 0);
    // Between fork and exec the child still carries the shell's name, so the new name has to be
    // polled for.
    EXPECT_TRUE(waitUntil([&] { return Halcyrune::PAL::processExecutableName(pids[0]) == "sleep"; }));

    const auto members = [&] {
        // This array ends with the lambda; afterwards the test uses just the count and the ok
        // flag.
        GroupMember found[8];
        const auto listing = Halcyrune::PAL::processGroupMembers(root, found);
        return listing;
    }();
    EXPECT_TRUE(members.ok);
    // The shell and its two sleeps.
    EXPECT_EQ(members.count, 3u);
    GroupMember one[1];
    // The count keeps the full total even when the buffer holds a single member. That is how a
    // caller notices that it has not seen the whole group.
    EXPECT_EQ(Halcyrune::PAL::processGroupMembers(root, one).count, 3u);
    EXPECT_FALSE(Halcyrune::PAL::processGroupMembers(0, one).ok);

    stream->writeAll(bytesOf(""));
    int released = 0;
    // The release callback adds one to the context. Finding 1 right after the call shows that the
    // context was released once and before the call returned.
    stream->setTreeChangeNotifier([](void*) { return true; }, &released, [](void* context) { ++*static_cast<int*>(context); });
    EXPECT_EQ(released, 1);
    stream->observeProcesses({});
}

TEST(ProcessProbes, ProcessWithAnAwkwardNameIsParsedFromTheLastParenthesis)
{
    // The kernel's name of a script is its file name, here one with a space and a parenthesis.
    Halcyrune::Testing::ScratchDirectory bin;
    // /proc/<pid>/stat puts the name in parentheses, so a parser that stops at the first ")" would
    // take "we" as the name and misread the fields behind it. At 10 characters the name also fits
    // the kernel's limit of 15 and is not cut.
    const std::string script = bin / "we) ird (x";
    // The empty trap makes the shell ignore SIGINT. It is in place before "ready" appears, so
    // ignoresInterrupt is settled when the test reads it.
    ASSERT_TRUE(Halcyrune::Testing::writeFile(script, "#!/bin/sh\ntrap '' INT\necho ready\nsleep 100\n"));
    ::chmod(script.c_str(), 0755);
    auto stream = spawn({script});
    ASSERT_NE(stream, nullptr);
    readUntilContains(*stream, "ready");
    const std::int32_t pid = stream->child->pid;
    EXPECT_EQ(Halcyrune::PAL::processExecutableName(pid), "we) ird (x");
    const auto member = Halcyrune::PAL::processGroupMember(pid);
    ASSERT_TRUE(member.has_value());
    EXPECT_EQ(member->pid, pid);
    EXPECT_EQ(member->parentPid, ::getpid());
    EXPECT_TRUE(member->hasExecuted);
    EXPECT_TRUE(member->ignoresInterrupt);
    EXPECT_FALSE(member->isZombie);
    // Asking for the process as a member of a group it is not in gives nothing.
    EXPECT_FALSE(Halcyrune::PAL::readGroupMember(pid, pid + 1).has_value());

    const auto snapshot = Halcyrune::PAL::ptyProcessSnapshot(pid);
    EXPECT_TRUE(snapshot.ok);
    EXPECT_EQ(snapshot.parentPid, ::getpid());
    // The spawned script leads its own group, so the group id is its pid.
    EXPECT_EQ(snapshot.processGroup, pid);
    EXPECT_GT(snapshot.startTime, 0u);
    EXPECT_EQ(snapshot.reserved, 0u);
    EXPECT_FALSE(Halcyrune::PAL::ptyProcessSnapshot(1).ok);
}

TEST(ProcessProbes, ReadersOfMissingProcesses)
{
    // Ids that name no process give an empty or zero answer instead of an error.
    EXPECT_EQ(Halcyrune::PAL::processExecutableName(0), "");
    EXPECT_EQ(Halcyrune::PAL::processCurrentDirectory(-1), "");
    EXPECT_EQ(Halcyrune::PAL::firstChildProcess(0), 0);
    EXPECT_FALSE(Halcyrune::PAL::processGroupMember(0).has_value());
    std::vector<Record> records(4);
    EXPECT_EQ(Halcyrune::PAL::gatherSubtree(0, 0, "", records), 0);

    // A reaped child leaves nothing to read; an exited stream answers as its shell would.
    auto stream = spawn({"/bin/true"});
    ASSERT_NE(stream, nullptr);
    // Kept in a local, because the probes below ask for this pid after the child is gone.
    const std::int32_t pid = stream->child->pid;
    waitForExit(*stream);
    EXPECT_EQ(Halcyrune::PAL::processExecutableName(pid), "");
    EXPECT_FALSE(Halcyrune::PAL::ptyProcessSnapshot(pid).ok);
    EXPECT_TRUE(stream->foregroundIsShell());
    EXPECT_FALSE(stream->hasRunningChild());
}

TEST(ProcessProbes, StatusAndStatParsing)
{
    using Halcyrune::PAL::parseStatusIgnoresInterrupt;
    struct Case {
        std::string_view text;
        bool found;
        bool ignores;
    };
    // SigIgn is a hexadecimal mask in which bit n-1 stands for signal n. SIGINT is 2, so mask 2
    // means ignored, while 4 is signal 3. The mask ending in "fe" lacks only its lowest bit and so
    // includes SIGINT. The key has to follow a line break, so "SigIgn:" at the very start of the
    // text is not found, nor is one without digits.
    const Case cases[] = {
        {"Name:\tsh\nSigIgn:\t0000000000000002\n", true, true},
        {"Name:\tsh\nSigIgn:\t0000000000000004\n", true, false},
        {"Name:\tsh\nSigIgn: \t fffffffffffffffe\nSigCgt:\t0\n", true, true},
        {"Name:\tsh\nSigIgn:\t\n", false, false},
        {"SigIgn:\t2\n", false, false},
        {"", false, false},
    };
    for (const Case& testCase : cases) {
        const auto result = parseStatusIgnoresInterrupt(testCase.text);
        EXPECT_EQ(result.found, testCase.found) << testCase.text;
        EXPECT_EQ(result.ignoresInterrupt, testCase.ignores) << testCase.text;
    }

    // Fields start after the last ")", so the name "a) b (c)" does no harm: field 0 is the state
    // S, field 1 the parent pid 1, and field 6 the value 4194560.
    const auto fields = Halcyrune::PAL::splitStatFields("42 (a) b (c)) S 1 42 42 0 -1 4194560 9\n");
    ASSERT_GE(fields.count, 7u);
    EXPECT_EQ(fields.fields[0], "S");
    EXPECT_EQ(fields.fields[1], "1");
    EXPECT_EQ(fields.fields[6], "4194560");
    EXPECT_EQ(Halcyrune::PAL::splitStatFields("no parenthesis").count, 0u);

    char path[64];
    EXPECT_EQ(Halcyrune::PAL::procPath(path, 12, "stat"), "/proc/12/stat");
    EXPECT_EQ(Halcyrune::PAL::procPath(path, 12, ""), "/proc/12/");
    // The 64-byte buffer holds 63 characters and a terminator, so a longer path is cut rather than
    // written past the end.
    EXPECT_EQ(Halcyrune::PAL::procPath(path, 12, std::string(100, 'x')).size(), 63u);
}
