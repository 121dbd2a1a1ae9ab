/*
 * Checks how a launch context becomes environment entries for a child process, and how entries are
 * classified as credentials or as variables of an enclosing terminal. The two halves meet in the
 * second test, which builds a full context and runs its entries through both classifiers, since
 * neither may claim them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workspace/LaunchContext.h"

using namespace Halcyrune::Session;
using Identity::ObjectID;
using Identity::ObjectKind;

TEST(LaunchContext, EnvironmentEntries)
{
    using Maybe = std::optional<ObjectID>;
    // Entries come out in a fixed order: socket, session, window, tab, pane. An empty path or an
    // absent ID adds no entry.
    struct Case {
        const char* name;
        const char* socketPath;
        Maybe session, window, tab, pane;
        std::vector<std::string> entries;
    };
    // The variable name comes from the slot and the value from the ID's own kind, so a pane ID in
    // the window slot gives HALCYRUNE_WINDOW=pane:4. Number 0 is treated as no object, and the
    // largest 64-bit number is written in full.
    const Case cases[] = {
        {"nothing", "", {}, {}, {}, {}, {}},
        {"only a pane", "", {}, {}, {}, ObjectID {ObjectKind::pane, 2}, {"HALCYRUNE_PANE=pane:2"}},
        {"everything", "/run/user/1000/halcyrune/control.sock", ObjectID {ObjectKind::session, 5},
            ObjectID {ObjectKind::window, 1}, ObjectID {ObjectKind::tab, 2}, ObjectID {ObjectKind::pane, 3},
            {"HALCYRUNE_SOCKET=/run/user/1000/halcyrune/control.sock", "HALCYRUNE_SESSION=session:5",
                "HALCYRUNE_WINDOW=window:1", "HALCYRUNE_TAB=tab:2", "HALCYRUNE_PANE=pane:3"}},
        {"number 0 is left out", "/s", ObjectID {ObjectKind::session, 0}, {}, ObjectID {ObjectKind::tab, 0},
            ObjectID {ObjectKind::pane, 0}, {"HALCYRUNE_SOCKET=/s"}},
        {"each value in its own kind", "", {}, ObjectID {ObjectKind::pane, 4}, {},
            ObjectID {ObjectKind::tab, UINT64_MAX},
            {"HALCYRUNE_WINDOW=pane:4", "HALCYRUNE_PANE=tab:18446744073709551615"}},
    };
    for (const Case& testCase : cases) {
        const LaunchContext context {
            testCase.socketPath, testCase.session, testCase.window, testCase.tab, testCase.pane};
        EXPECT_EQ(contextEnvironment(context), testCase.entries) << testCase.name;
    }
}

// The spawner's rules, read from the workspace's side: our own context entries are never taken for
// credentials or for another terminal's variables.
TEST(LaunchContext, CredentialAndEnclosingTerminalRules)
{
    struct Case {
        std::string_view entry;
        bool credential;
    };
    // A match needs the exact, case-sensitive name followed directly by "=". The value plays no
    // part: it may be empty or contain another "=". A longer name such as HZY_REMOTE_TOKENS does
    // not match on its prefix.
    const Case cases[] = {
        {"HZY_REMOTE_TOKEN=", true},
        {"HZY_REMOTE_TOKEN=abc=def", true},
        {"HALCYRUNE_AGENT_TOKEN=", true},
        {"HZY_REMOTE_TOKENS=x", false},
        {"HZY_REMOTE_TOKEN", false},
        {"hzy_remote_token=x", false},
        {"HALCYRUNE_PANE=pane:2", false},
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(isCredentialEnvironmentEntry(testCase.entry), testCase.credential) << testCase.entry;

    // Each field is filled, so all five variables are produced and checked.
    const LaunchContext context {"/s", ObjectID {ObjectKind::session, 1}, ObjectID {ObjectKind::window, 1},
        ObjectID {ObjectKind::tab, 1}, ObjectID {ObjectKind::pane, 1}};
    for (const std::string& entry : contextEnvironment(context)) {
        EXPECT_FALSE(isCredentialEnvironmentEntry(entry)) << entry;
        // This check takes the bare name, so the entry is cut at its first "="; the credential
        // check above takes the whole entry.
        EXPECT_FALSE(isEnclosingTerminalEnvironmentName(entry.substr(0, entry.find('=')))) << entry;
    }
    // Pins the size of the list, so adding or removing a name means updating this number too.
    EXPECT_EQ(enclosingTerminalEnvironmentNames.size(), 32u);
    EXPECT_TRUE(isEnclosingTerminalEnvironmentName("TMUX"));
    EXPECT_TRUE(isEnclosingTerminalEnvironmentName("SHELL_SESSION_ID"));
}
