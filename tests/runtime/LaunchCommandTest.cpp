/*
 * Checks how a command line is split between the toolkit and a program to run, and how the command
 * for a new pane is built and named. The argument tests go through parse(), which supplies the
 * leading program name, or hand the parser incomplete vectors directly. The command tests compare
 * the fields and derived names of commands made from explicit arguments or from the login shell.
 * SHELL is read when a login shell is chosen, so tests that depend on it set it through
 * ShellVariable first.
 */
#include <gtest/gtest.h>

#include "runtime/LaunchCommand.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace Halcyrune;
using Runtime::LaunchCommand;
using Runtime::LaunchStatus;

namespace {

// Puts a program name at index 0, as main() receives it, so every expected count includes that
// entry. The vector is taken by value because the insertion changes it.
Runtime::LaunchArguments parse(std::vector<const char*> arguments)
{
    arguments.insert(arguments.begin(), "halcyrune-linux");
    // The vector has no closing null pointer as main's would have, so the count alone bounds the
    // parse.
    return Runtime::parseLaunchArguments(static_cast<int>(arguments.size()), arguments.data());
}

// Sets SHELL for one test and puts the old value back.
class ShellVariable {
public:
    explicit ShellVariable(const char* value)
    {
        // The old value is copied before setenv() runs, since the pointer from getenv() may not
        // survive the change.
        if (const char* old = std::getenv("SHELL"))
            m_old = old;
        ::setenv("SHELL", value, 1);
    }
    ~ShellVariable()
    {
        // An unset SHELL is not the same state as an empty one, so a variable that was absent is
        // removed again.
        if (m_old)
            ::setenv("SHELL", m_old->c_str(), 1);
        else
            ::unsetenv("SHELL");
    }

private:
    std::optional<std::string> m_old;
};

} // namespace

TEST(LaunchArguments, TheProgramOptionAndWhatStandsBeforeIt)
{
    // One command line and all that the parser should report for it. attachSocket is not part of
    // the rows and is checked after the loop.
    struct Case {
        std::vector<const char*> arguments;
        LaunchStatus status;
        std::vector<std::string> program;
        bool hold;
        std::string error;
        // Entries left to the toolkit. For "--hold", "-e", "vim", "-x" it is 2, the program name
        // and --hold, since the count stops at -e. A refused --attach leaves the count whole: with
        // "-e" and "vim" behind it the result is 4.
        int applicationCount;
    };
    const Case cases[] = {
        {{}, LaunchStatus::noProgram, {}, false, "", 1},
        {{"--hold", "-e", "vim", "-x"}, LaunchStatus::programNamed, {"vim", "-x"}, true, "", 2},
        // Everything after the option is the program's, options of ours included.
        {{"-e", "htop", "--hold"}, LaunchStatus::programNamed, {"htop", "--hold"}, false, "", 1},
        {{"--", "sh", "-e", "x"}, LaunchStatus::programNamed, {"sh", "-e", "x"}, false, "", 1},
        {{"--gapplication-service", "-e", "top"}, LaunchStatus::programNamed, {"top"}, false, "", 2},
        {{"-e"}, LaunchStatus::error, {}, false, "-e needs a program to run", 1},
        {{"--hold", "--"}, LaunchStatus::error, {}, true, "-- needs a program to run", 2},
        {{"--", "", "x"}, LaunchStatus::error, {}, false, "-- was given an empty program name", 1},
        // Near misses are neither option and stay with the toolkit.
        {{"-ex", "--holdx"}, LaunchStatus::noProgram, {}, false, "", 3},
        {{"--hold"}, LaunchStatus::noProgram, {}, true, "", 2},
        // "--attach" takes the next entry as its socket path; without one it is refused.
        {{"--attach", "/run/host.sock", "--hold"}, LaunchStatus::noProgram, {}, true, "", 4},
        {{"--attach"}, LaunchStatus::error, {}, false, "--attach needs the path of a host socket", 2},
        {{"--attach", "-e", "vim"}, LaunchStatus::error, {}, false, "--attach needs the path of a host socket", 4},
    };
    for (const Case& c : cases) {
        const Runtime::LaunchArguments parsed = parse(c.arguments);
        // front() needs an element, hence the check for the empty row. Several rows begin with the
        // same argument, so the label narrows a failure down without naming one row.
        const std::string label = c.arguments.empty() ? "(none)" : c.arguments.front();
        EXPECT_EQ(parsed.status, c.status) << label;
        EXPECT_EQ(parsed.program, c.program) << label;
        EXPECT_EQ(parsed.hold, c.hold) << label;
        EXPECT_EQ(parsed.error, c.error) << label;
        EXPECT_EQ(parsed.applicationArgumentCount, c.applicationCount) << label;
    }
    EXPECT_EQ(parse({"--attach", "/run/host.sock"}).attachSocket, "/run/host.sock");
    EXPECT_EQ(parse({"--hold"}).attachSocket, std::nullopt);
}

TEST(LaunchArguments, AbsentEntriesAndCounts)
{
    // The first null is passed over but still counted, which makes 2 with the program name. The
    // null behind -e counts as an empty program name and not as a missing one, because an entry
    // does stand there.
    const char* withHole[] = {"halcyrune-linux", nullptr, "-e", nullptr};
    const Runtime::LaunchArguments hole = Runtime::parseLaunchArguments(4, withHole);
    EXPECT_EQ(hole.status, LaunchStatus::error);
    EXPECT_EQ(hole.error, "-e was given an empty program name");
    EXPECT_EQ(hole.applicationArgumentCount, 2);

    // Counts of zero and below come out as 0; a negative count is not passed through.
    EXPECT_EQ(Runtime::parseLaunchArguments(0, withHole).applicationArgumentCount, 0);
    EXPECT_EQ(Runtime::parseLaunchArguments(-3, withHole).applicationArgumentCount, 0);
    // Without a vector no entry can be read, so no program is found, yet the given count of 3 is
    // kept.
    const Runtime::LaunchArguments noVector = Runtime::parseLaunchArguments(3, nullptr);
    EXPECT_EQ(noVector.status, LaunchStatus::noProgram);
    EXPECT_EQ(noVector.applicationArgumentCount, 3);
}

TEST(LaunchCommand, NamesShownBeforeTheProgramReports)
{
    struct Case {
        std::vector<std::string> arguments;
        // While this counts as unset, the seed gets the dash of a login shell: bash becomes
        // "-bash". Set to 1, it leaves the bare name.
        std::int32_t keepProgramName;
        std::string display;
        std::string seed;
    };
    // Both names drop the directory. The display name also drops a leading dash, while the seed
    // keeps it and gets no second one. Where no base name is left, as for "/" or an empty list,
    // both stay empty and no lone dash appears.
    const Case cases[] = {
        {{"/usr/bin/-fish"}, 0, "fish", "-fish"},
        {{"bash", "-i"}, 0, "bash", "-bash"},
        {{"bash"}, 1, "bash", "bash"},
        {{"bash"}, 0x100, "bash", "-bash"}, // only the low byte counts
        {{"/"}, 0, "", ""},
        {{}, 0, "", ""},
    };
    for (const Case& c : cases) {
        LaunchCommand command = LaunchCommand::fromArguments(c.arguments);
        // Setting the field after building is enough, as the seed is worked out from it when asked
        // for.
        command.keepProgramName = c.keepProgramName;
        EXPECT_EQ(command.displayShellName(), c.display);
        EXPECT_EQ(command.titleSeedName(), c.seed);
    }
}

TEST(LaunchCommand, TheBuildersAndTheLoginShell)
{
    ShellVariable shell("/bin/zsh");
    const LaunchCommand interactive = LaunchCommand::loginShell(true);
    EXPECT_EQ(interactive.arguments, (std::vector<std::string> {"/bin/zsh", "-i"}));
    EXPECT_EQ(interactive.titleSeedName(), "-zsh");
    EXPECT_EQ(interactive.suppressLoginRecord, 1);
    EXPECT_EQ(interactive.keepProgramName, 0);
    EXPECT_TRUE(interactive.workingDirectory.empty());
    EXPECT_FALSE(interactive.remoteTarget);
    EXPECT_EQ(LaunchCommand::loginShell(false).arguments, (std::vector<std::string> {"/bin/zsh"}));

    // Only the first pane of a window without a program writes a login record.
    const LaunchCommand session = LaunchCommand::loginSession("/srv");
    // The session form includes -i although no flag asks for it.
    EXPECT_EQ(session.arguments, interactive.arguments);
    EXPECT_EQ(session.workingDirectory, "/srv");
    EXPECT_EQ(session.suppressLoginRecord, 0);

    const LaunchCommand named = LaunchCommand::fromArguments({"vim"});
    EXPECT_EQ(named.arguments, (std::vector<std::string> {"vim"}));
    EXPECT_EQ(named.suppressLoginRecord, 1);
    EXPECT_EQ(named.environmentMode, 0);
    EXPECT_EQ(named.titleSeedName(), "-vim");
}

TEST(LaunchCommand, TheLoginShellFallsBackInOrder)
{
    // The first candidate that is neither null nor empty wins; /bin/zsh stands in when both fail.
    EXPECT_EQ(Runtime::chooseLoginShell("/bin/sh", "/bin/bash"), "/bin/sh");
    EXPECT_EQ(Runtime::chooseLoginShell("", "/bin/bash"), "/bin/bash");
    EXPECT_EQ(Runtime::chooseLoginShell(nullptr, "/bin/bash"), "/bin/bash");
    EXPECT_EQ(Runtime::chooseLoginShell("", ""), "/bin/zsh");
    EXPECT_EQ(Runtime::chooseLoginShell(nullptr, ""), "/bin/zsh");

    // An empty SHELL goes on to the user database (or the last resort).
    ShellVariable empty("");
    // Which shell comes out depends on the machine, so only a nonempty name is asked for.
    EXPECT_FALSE(LaunchCommand::loginShell(false).arguments.front().empty());
}
