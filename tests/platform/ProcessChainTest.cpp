/*
 * These tests check how a list of process records becomes the text shown for a terminal: script
 * names, the chain of foreground programs, the connection behind it and the window title. Nearly
 * all of them work on invented records, which the functions link through pid and parentPid.
 * Lookups such as foregroundLeaf and connectionOwner answer with a pointer, null when nothing
 * fits, and the chain formatter combines the same ideas of shell, leaf and connection into one
 * string.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/CommandWords.h"
#include "platform/ProcessChain.h"

using namespace Halcyrune::PAL::Process;

namespace {

// A record as the process readers would give it: the name from the command line's first word.
Record process(std::int32_t pid, std::int32_t parentPid, std::string arguments, bool foreground = false,
               bool leader = false)
{
    Record record;
    record.pid = pid;
    record.parentPid = parentPid;
    // Foreground records share the invented group 900, while each other record leads a group of
    // its own.
    record.processGroup = foreground ? 900 : pid;
    record.arguments = std::move(arguments);
    // Searches record.arguments because the parameter has been moved from. Without a space, find
    // gives npos and substr then takes the whole text, so "login" is its own first word.
    const auto space = record.arguments.find(' ');
    record.name = std::string(Halcyrune::PAL::Process::baseNameOf(std::string_view(record.arguments).substr(0, space)));
    record.inForegroundGroup = foreground;
    record.isSessionLeader = leader;
    return record;
}

// Pid 100 is the parent that the records in the tests below refer to. It is outside the foreground
// group, so on its own it stands for a shell with no foreground leaf.
Record loginShell() { return process(100, 1, "-zsh", false, true); }

} // namespace

TEST(ProcessChain, SafeToCloseAndMarker)
{
    // "-" and the empty name show that a login dash needs a known name behind it, and "Bash" that
    // case matters.
    for (const std::string_view name : {"-bash", "screen", "sh", "tmux", "login", "-", "", "vim", "python", "Bash"})
        EXPECT_EQ(safeToClose(name), name == "-bash" || name == "screen" || name == "sh" || name == "tmux"
                                         || name == "login")
            << name;
    // A leading dash is enough for a shell marker, even when the status is Other. A plain name
    // such as "vim" needs to be the session leader, otherwise it gets the bullet, and tmux gets no
    // marker at all.
    EXPECT_EQ(marker("-zsh", SessionLeaderStatus::Other, UserPrivilege::Superuser), "#");
    EXPECT_EQ(marker("-zsh", SessionLeaderStatus::Other, UserPrivilege::Normal), "$");
    EXPECT_EQ(marker("vim", SessionLeaderStatus::Leader, UserPrivilege::Normal), "$");
    EXPECT_EQ(marker("vim", SessionLeaderStatus::Other, UserPrivilege::Normal), "\u2022");
    EXPECT_EQ(marker("tmux", SessionLeaderStatus::Other, UserPrivilege::Superuser), "");
}

TEST(ProcessChain, ScriptDisplayNames)
{
    struct Case {
        std::string_view arguments;
        std::string_view expected;
    };
    // An option that takes a value must be skipped together with it: in "-W ignore x.py" the word
    // "ignore" is not the script. Inline code (-c, -E, -Command) keeps the interpreter's name, and
    // -m gives the module's. "node server" stays "node" because the bare word does not look like a
    // script file. The fallback appears when the first word yields no base name, as with
    // "/usr/local/bin/".
    const Case cases[] = {
        {"/usr/bin/python3 -u /srv/app/manage.py runserver", "manage.py"},
        {"python3 manage.py runserver", "manage.py"},
        {"python3 -m venv env", "venv"},
        {"python3 --module http.server", "http.server"},
        {"python3 -m", "python3"},
        {"python3 -c print(1)", "python3"},
        {"python3 -cimport", "python3"},
        {"PYTHON2 -W ignore x.py", "x.py"},
        {"python3.12", "python3.12"},
        {"bash -c make all", "bash"},
        {"bash ./build.sh", "build.sh"},
        {"bash --rcfile ~/.rc.sh run.sh", "run.sh"},
        {"bash --rcfile", "bash"},
        {"node server", "node"},
        {"node --require ts-node/register app.ts", "app.ts"},
        {"node --inspect=9229 -- - server.js", "server.js"},
        {"node -r", "node"},
        {"perl -I lib script.pl", "script.pl"},
        {"perl -E say", "perl"},
        {"ruby2.7 x.rb", "x.rb"},
        {"vim notes.txt", "vim"},
        {"/usr/local/bin/", "fallback"},
        {"", "fallback"},
        {"pwsh -Command Get-Item", "pwsh"},
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(scriptDisplayName("fallback", testCase.arguments), testCase.expected) << testCase.arguments;
}

TEST(ProcessChain, LeadersAndLeaf)
{
    // Here login leads the session, so the effective shell is its child 101, and the display name
    // drops the dash of "-fish".
    const std::vector<Record> login = {process(100, 1, "login -- me", false, true), process(101, 100, "-fish"),
                                       process(102, 101, "vim x", true)};
    EXPECT_EQ(sessionLeader(login)->pid, 100);
    EXPECT_EQ(effectiveShellLeader(login)->pid, 101);
    EXPECT_EQ(shellCommandDisplayName(*effectiveShellLeader(login)), "fish");
    EXPECT_EQ(foregroundLeaf(login)->pid, 102);

    // With no child to move on to, login itself is the answer.
    const std::vector<Record> loginAlone = {process(100, 1, "login", false, true)};
    EXPECT_EQ(effectiveShellLeader(loginAlone)->pid, 100);
    // An empty list gives null, so callers must check before they dereference the result.
    EXPECT_EQ(sessionLeader({}), nullptr);
    EXPECT_EQ(effectiveShellLeader({}), nullptr);

    // The deepest foreground process is the leaf.
    const std::vector<Record> pipeline = {loginShell(), process(200, 100, "make", true),
                                          process(201, 200, "cc -c a.c", true)};
    EXPECT_EQ(foregroundLeaf(pipeline)->pid, 201);
    // The login shell is not marked as foreground, so there is no leaf.
    EXPECT_EQ(foregroundLeaf(std::vector<Record>{loginShell()}), nullptr);
}

TEST(ProcessChain, ChainTexts)
{
    struct Case {
        const char* name;
        std::vector<Record> records;
        std::string names;
        std::string withArguments;
    };
    // The right-pointing triangle leads from the foreground program to its child, the
    // left-pointing one from a program back to the non-shell parent that started it. With
    // arguments, the display name is followed by the words after the interpreter: "python3
    // manage.py runserver" becomes "manage.py" plus "manage.py runserver". In the same way "a.js
    // a.js" is one program with its argument, not the parent and child repeated.
    const Case cases[] = {
        {"idle login shell", {loginShell()}, "-zsh", "-zsh"},
        {"ssh under the shell", {loginShell(), process(200, 100, "ssh -p 22 example", true)}, "ssh example",
         "ssh -p 22 example"},
        {"script", {loginShell(), process(200, 100, "python3 manage.py runserver", true)}, "manage.py",
         "manage.py manage.py runserver"},
        {"program running one child outside the foreground",
         {loginShell(), process(200, 100, "make", true), process(201, 200, "cc -c a.c")}, "make \u25B8 cc",
         "make \u25B8 cc"},
        {"program started by a non-shell parent",
         {loginShell(), process(200, 100, "tmux new"), process(201, 200, "htop", true)}, "htop \u25C2 tmux",
         "htop \u25C2 tmux"},
        {"equal names are not repeated",
         {loginShell(), process(200, 100, "node a.js", true), process(201, 200, "node a.js")}, "a.js", "a.js a.js"},
        {"sshpass owns the connection",
         {loginShell(), process(200, 100, "sshpass -p x ssh u@far", true), process(201, 200, "ssh u@far", true)},
         "ssh far", "sshpass -p x ssh u@far"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(formatChain(testCase.records, ChainArguments::Names), testCase.names);
        EXPECT_EQ(formatChain(testCase.records, ChainArguments::WithArguments), testCase.withArguments);
    }
    EXPECT_EQ(formatChain({}, ChainArguments::Names), "");
    const std::vector<Record> script = {loginShell(), process(200, 100, "python3 manage.py runserver", true)};
    // A value outside the named ones behaves like Names.
    EXPECT_EQ(formatChain(script, static_cast<ChainArguments>(7)), "manage.py");
}

TEST(ProcessChain, ConnectionOwnerAndRemoteTarget)
{
    const std::vector<Record> records = {loginShell(), process(200, 100, "sshpass -p x ssh bob@far", true),
                                         process(201, 200, "ssh bob@far", true), process(202, 201, "cat", true)};
    // The walk climbs from cat (202) through ssh (201) to sshpass (200) and keeps the outermost
    // connection program below the stop record.
    EXPECT_EQ(connectionOwner(records, &records[3], &records[0])->pid, 200);
    // With sshpass itself as the stop record, the climb ends one step earlier and leaves ssh.
    // Comparing addresses shows that the result points into the given list, so the list must
    // outlive it.
    EXPECT_EQ(connectionOwner(records, &records[3], &records[1]), &records[2]);
    EXPECT_EQ(connectionOwner(records, nullptr, &records[0]), nullptr);
    const RemoteTarget target = remoteTargetForChain(records);
    EXPECT_EQ(target.kind, 1);
    EXPECT_EQ(target.target, "far");
    EXPECT_EQ(target.user, "bob");
    EXPECT_EQ(remoteTargetForChain(std::vector<Record>{loginShell()}).kind, 0);

    // Parent pids that loop end the walk.
    const std::vector<Record> loop = {process(300, 301, "ssh a", true), process(301, 300, "ssh b", true)};
    // 300 and 301 name each other as parent, so an unbounded climb would never return. Either
    // record is an acceptable owner here.
    EXPECT_NE(connectionOwner(loop, &loop[0], nullptr), nullptr);
}

TEST(ProcessChain, ControlModeTmuxAndRewalk)
{
    // All three conditions count: the process is in the foreground, its name is exactly tmux, and
    // -CC is among its arguments. Each of the calls below breaks one of them.
    EXPECT_TRUE(isForegroundControlModeTmux(std::vector<Record>{loginShell(), process(200, 100, "tmux -CC attach", true)}));
    EXPECT_FALSE(isForegroundControlModeTmux(std::vector<Record>{process(200, 100, "tmux -CC attach", false)}));
    EXPECT_FALSE(isForegroundControlModeTmux(std::vector<Record>{process(200, 100, "tmux attach", true)}));
    EXPECT_FALSE(isForegroundControlModeTmux(std::vector<Record>{process(200, 100, "tmux2 -CC", true)}));

    // This is the baseline that needs no new walk. The calls below each depart from it in one
    // respect, and any such difference is enough. Two equal ids of 0 also force a walk, as 0 does
    // not count as a match.
    EXPECT_FALSE(shouldRewalkForegroundChain(7, 7, true, false, 1, false));
    EXPECT_TRUE(shouldRewalkForegroundChain(0, 0, true, false, 1, false));
    EXPECT_TRUE(shouldRewalkForegroundChain(7, 8, true, false, 1, false));
    EXPECT_TRUE(shouldRewalkForegroundChain(7, 7, false, false, 1, false));
    EXPECT_TRUE(shouldRewalkForegroundChain(7, 7, true, true, 1, false));
    EXPECT_TRUE(shouldRewalkForegroundChain(7, 7, true, false, 2, false));
    EXPECT_TRUE(shouldRewalkForegroundChain(7, 7, true, false, 1, true));
    // Depends on the name of the test executable, so renaming that target breaks this check.
    EXPECT_EQ(hostProcessName(), "platform_tests");
}

TEST(ProcessChain, Titles)
{
    EXPECT_EQ(formatTitle("halcyrune", "vim", "zsh", 80, 24, DimensionFormat::ColumnsByRows, TitleSeparator::Spaced),
              "halcyrune \u2014 vim \u2014 zsh \u2014 80\u00D724");
    // Empty parts vanish together with their separator.
    EXPECT_EQ(formatTitle("", "", "", 80, 24, DimensionFormat::ColumnsByRows, TitleSeparator::Spaced), "80\u00D724");
    // With 0 rows the size is left out, although the format asks for it.
    EXPECT_EQ(formatTitle("a", "", "c", 80, 0, DimensionFormat::ColumnsByRows, TitleSeparator::Spaced), "a \u2014 c");
    EXPECT_EQ(formatTitle("a", "b", "", 80, 24, DimensionFormat::None, TitleSeparator::Tight), "a\u2014b");
    // The cast values 1 and 3 must give the same output as ColumnsByRows and Spaced.
    EXPECT_EQ(formatTitle("", "b", "", 10, 5, static_cast<DimensionFormat>(1), static_cast<TitleSeparator>(3)),
              "b \u2014 10\u00D75");
}
