/*
 * Checks the state in which a program starts on a new terminal: environment, argument zero, size,
 * working directory, descriptors, signals and file creation mask. In most tests the child reports
 * on itself: runShell collects what a shell command prints and the test looks for whole lines in
 * it. Environment changes are made before the spawn, so that the child starts under them. Two
 * kinds of failure are kept apart: a bad request returns no stream, while a program that cannot be
 * run gives a stream whose child exits with 127 and carries an errno in launchError.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include "EnvironmentGuard.h"
#include "FileFixtures.h"
#include "PTYTestSupport.h"
#include "platform/Stream.h"

using namespace PTYTest;

namespace {

using TemporaryDirectory = Halcyrune::Testing::ScratchDirectory;

// The temporary stream is closed at the end of its statement, so the text is on disk and no writer
// is left when the script is run; Linux refuses to execute a file that is open for writing. The
// execute bit is what lets a path search accept it.
void writeScript(const std::string& path, const std::string& body)
{
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

// Runs a shell command line on a new terminal and returns its output lines.
std::vector<std::string> runShell(const std::string& command, PTYLaunchOptions options = {})
{
    auto stream = spawn({"/bin/sh", "-c", command}, options);
    // ASSERT_NE cannot be used in a function that returns a value, hence the early return. The
    // empty list then fails any check that a line is present.
    EXPECT_NE(stream, nullptr);
    if (!stream)
        return {};
    return linesOf(readToEnd(*stream));
}

bool hasLine(const std::vector<std::string>& lines, std::string_view line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Used where the value after the name does not matter, only that the variable is absent.
bool hasLineStarting(const std::vector<std::string>& lines, std::string_view prefix)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); });
}

// A HOME without profile files, so that the login-shell form of sh reads nothing of the user's.
struct QuietHome {
    QuietHome() { environment.set("HOME", directory.path()); }
    // Declared before the guard, so the directory exists when HOME is set to it and is removed
    // only after the guard has gone.
    TemporaryDirectory directory;
    EnvironmentGuard environment;
};

} // namespace

TEST(PTYSpawn, ChildSeesOurTerminalAndNoEnclosingOne)
{
    QuietHome home;
    EnvironmentGuard environment;
    // Without this a value from the tester's own environment would replace the default that is
    // checked below.
    environment.unset("HALCYRUNE_TERM");
    environment.set("TMUX", "/tmp/tmux-0/default,1,0");
    environment.set("WEZTERM_PANE", "3");
    environment.set("HALCYRUNE_PANE", "pane:9");
    environment.set("ZELLIJ", "0");
    // The bare prefix with nothing after it is not one of the variables to remove, so it must
    // survive although WEZTERM_PANE does not.
    environment.set("WEZTERM_", "kept");
    environment.set("HALCYRUNE_AGENT_TOKEN", "secret");

    const auto lines = runShell("echo $TERM:$COLORTERM:$0; env");
    EXPECT_TRUE(hasLine(lines, "xterm-256color:truecolor:-sh"));
    EXPECT_TRUE(hasLine(lines, "WEZTERM_=kept"));
    // The equals sign belongs to each prefix, so a longer name that merely begins the same way
    // does not count.
    for (const char* gone : {"TMUX=", "WEZTERM_PANE=", "HALCYRUNE_PANE=", "ZELLIJ=", "HALCYRUNE_AGENT_TOKEN="})
        EXPECT_FALSE(hasLineStarting(lines, gone)) << gone;
}

TEST(PTYSpawn, HalcyruneTermNamesTheTerminal)
{
    QuietHome home;
    EnvironmentGuard environment;
    environment.set("HALCYRUNE_TERM", "screen");
    EXPECT_TRUE(hasLine(runShell("echo TERM=$TERM"), "TERM=screen"));
}

// A program that asks for its size first thing sees the one it was started at, not 0 by 0.
TEST(PTYSpawn, TheProgramStartsAtTheGivenSize)
{
    QuietHome home;
    PTYLaunchOptions sized;
    sized.columns = 132;
    sized.rows = 43;
    // stty prints rows before columns, so 132 columns by 43 rows reads "43 132".
    EXPECT_TRUE(hasLine(runShell("stty size", sized), "43 132"));
    EXPECT_TRUE(hasLine(runShell("stty size"), "0 0"));
}

TEST(PTYSpawn, AProgramThatCannotStartExitsWith127AndTellsWhy)
{
    TemporaryDirectory directory;
    const std::string plain = directory.path() + "/halcyrune-not-executable";
    // Created without an execute bit, which is what turns both later uses of it into EACCES.
    std::ofstream(plain) << "data\n";
    EnvironmentGuard environment;
    // The directory comes first, so the search meets the unusable file and then finds nothing in
    // the other two. The EACCES must outlast their ENOENT.
    environment.set("PATH", directory.path() + ":/usr/bin:/bin");
    const struct {
        std::string program;
        int error;
    } cases[] = {
        {"halcyrune-no-such-program", ENOENT},
        {"/nonexistent/halcyrune-program", ENOENT},
        {plain, EACCES},
        {"halcyrune-not-executable", EACCES}, // found on the search path, but it cannot run
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        auto stream = spawn({c.program});
        ASSERT_NE(stream, nullptr);
        // The failure happens in the child, after spawn has already returned a stream, so it can
        // only be learnt from the exit. launchError tells it from a program that ran and itself
        // returned 127.
        const ChildExit exit = waitForExit(*stream);
        EXPECT_TRUE(exit.exited);
        EXPECT_FALSE(exit.signaled);
        EXPECT_EQ(exit.exitCode, 127);
        EXPECT_EQ(exit.launchError, c.error);
    }
}

TEST(PTYSpawn, BadRequestsStartNothing)
{
    // In order: TERM, which may not be given this way, a name starting with a digit, a name with a
    // hyphen, an empty name, and one name given twice.
    const std::vector<std::string> bad[] = {{"TERM=x"}, {"1X=y"}, {"A-B=c"}, {"=v"}, {"FOO=1", "FOO=2"}};
    for (const auto& extras : bad) {
        PTYLaunchOptions options;
        options.environment = extras;
        EXPECT_EQ(spawn({"/bin/sh", "-c", "exit 0"}, options), nullptr) << extras[0];
    }
    EXPECT_EQ(openPTY({}, {}), nullptr);
    EXPECT_EQ(spawn({""}), nullptr);
}

TEST(PTYSpawn, ArgumentZeroAndExitStatus)
{
    QuietHome home;
    // The leading hyphen is the login-shell form of the last path component, so "/bin/sh" here and
    // "sh" below both become "-sh".
    EXPECT_TRUE(hasLine(runShell("echo zero=$0"), "zero=-sh"));
    auto viaPath = spawn({"sh", "-c", "echo zero=$0; exit 3"});
    ASSERT_NE(viaPath, nullptr);
    EXPECT_TRUE(hasLine(linesOf(readToEnd(*viaPath)), "zero=-sh"));
    const ChildExit exit = waitForExit(*viaPath);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.exitCode, 3);
    EXPECT_EQ(exit.launchError, 0) << "the program started";

    PTYLaunchOptions keep;
    // Passes the program name through as it was given, directory included and without the hyphen.
    keep.keepArgumentZero = 1;
    EXPECT_TRUE(hasLine(runShell("echo zero=$0", keep), "zero=/bin/sh"));
}

TEST(PTYSpawn, ExtraPathIsSearchedAndPassedOn)
{
    TemporaryDirectory bin;
    writeScript(bin.path() + "/halcyrune-test-tool", "echo tool:$PATH");
    // The tool exists only in this directory, so it starts only if the extra PATH is used for the
    // search and not merely handed to the child.
    const std::vector<std::string> extras{"PATH=" + bin.path() + ":/usr/bin:/bin"};
    PTYLaunchOptions options;
    options.environment = extras;
    auto stream = spawn({"halcyrune-test-tool"}, options);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(hasLine(linesOf(readToEnd(*stream)), "tool:" + bin.path() + ":/usr/bin:/bin"));
}

TEST(PTYSpawn, SearchSkipsACandidateTooLongToBuild)
{
    // A directory whose candidate path is two bytes too long: cut to fit, it would name the
    // program "pr" in that directory instead of "prog".
    TemporaryDirectory root;
    std::string longDirectory = root.path();
    while (longDirectory.size() < 1020) {
        // The 1 is for the slash. From a root of 20 bytes the length goes 221, 422, 623, 824, and
        // a last step of 195 makes exactly 1020.
        const std::size_t step = std::min<std::size_t>(200, 1020 - longDirectory.size() - 1);
        // GCC 12 takes this inlined string concatenation for an overlapping copy (optimised builds only).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        longDirectory += "/" + std::string(step, 'd');
#pragma GCC diagnostic pop
        ASSERT_EQ(::mkdir(longDirectory.c_str(), 0755), 0);
    }
    ASSERT_EQ(longDirectory.size(), 1020u);
    // With "/pr" and the closing zero the path takes 1020 + 3 + 1 = 1024 bytes; "/prog" would need
    // 1026. This script is therefore what a cut path would run.
    writeScript(longDirectory + "/pr", "echo wrong-program");
    TemporaryDirectory right;
    writeScript(right.path() + "/prog", "echo right-program");

    // The long directory is listed first, so the right program is reached only when the search
    // skips that candidate and goes on.
    const std::vector<std::string> extras{"PATH=" + longDirectory + ":" + right.path()};
    PTYLaunchOptions options;
    options.environment = extras;
    auto stream = spawn({"prog"}, options);
    ASSERT_NE(stream, nullptr);
    const auto lines = linesOf(readToEnd(*stream));
    EXPECT_TRUE(hasLine(lines, "right-program"));
    EXPECT_FALSE(hasLine(lines, "wrong-program"));
}

TEST(PTYSpawn, WorkingDirectoryFallsBackToHome)
{
    QuietHome home;
    TemporaryDirectory work;
    PTYLaunchOptions options;
    options.workingDirectory = work.path();
    EXPECT_TRUE(hasLine(runShell("pwd", options), work.path()));
    // A directory that cannot be entered does not stop the launch; the child starts in HOME, as it
    // does for the empty path below.
    options.workingDirectory = "/nonexistent/halcyrune";
    EXPECT_TRUE(hasLine(runShell("pwd", options), home.directory.path()));
    options.workingDirectory = "";
    EXPECT_TRUE(hasLine(runShell("pwd", options), home.directory.path()));
}

TEST(PTYSpawn, ChildStartsWithCleanDescriptorsSignalsAndMask)
{
    QuietHome home;
    // Like a waker's pipe, a descriptor without close-on-exec.
    UnixFileDescriptor inheritedDescriptor(::fcntl(0, F_DUPFD, 10));
    // F_DUPFD takes the lowest free number from 10 up and leaves close-on-exec off, so the child
    // would inherit this descriptor unless the spawn closes it.
    const int inherited = inheritedDescriptor.descriptor;
    ASSERT_GE(inherited, 10);

    // Ignored signals and the blocked mask both survive exec, so a child has them reset only if
    // the spawn does it.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ::sigaction(SIGUSR1, &ignore, &previous);
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);

    PTYLaunchOptions options;
    options.fileCreationMask = 027;
    options.setFileCreationMask = true;
    // The shell blocks signals for moments of its own while it waits for a child, so the masks are read
    // by a program the shell becomes rather than by one it waits for.
    const auto lines = runShell("test -e /proc/$$/fd/" + std::to_string(inherited)
                                    + " && echo fd:leaked || echo fd:closed; test -e /proc/$$/fd/3 && echo fd3:open;"
                                      " umask; exec grep -E '^Sig(Ign|Blk)' /proc/self/status",
                                options);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_TRUE(hasLine(lines, "fd:closed"));
    EXPECT_FALSE(hasLine(lines, "fd3:open"));
    // The mask is in hexadecimal with one bit per signal. Where SIGUSR1 is 10, leaving it ignored
    // would show as 0000000000000200.
    EXPECT_TRUE(hasLine(lines, "SigIgn:\t0000000000000000"));
    EXPECT_TRUE(hasLine(lines, "SigBlk:\t0000000000000000"));
    EXPECT_TRUE(hasLine(lines, "0027"));
}

TEST(PTYSpawn, ChildRunsOnItsOwnControllingTerminal)
{
    auto stream = spawn({"/bin/sh", "-c", "tty"});
    ASSERT_NE(stream, nullptr);
    const auto lines = linesOf(readToEnd(*stream));
    ASSERT_FALSE(lines.empty());
    char path[128];
    // Asked of the master, this gives the name of the slave side, which must be the terminal the
    // child found on its standard input.
    ASSERT_EQ(::ptsname_r(stream->fileDescriptor(), path, sizeof path), 0);
    EXPECT_EQ(lines[0], path);
    EXPECT_TRUE(::fcntl(stream->fileDescriptor(), F_GETFL) & O_NONBLOCK);
}
