/*
 * Pins down two lookups on environment variables: a list of 32 terminal names, matched whole and
 * by exact case, and a check that picks out two token variables from entries of the form
 * `NAME=value`.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/SessionEnvironment.h"

using namespace Halcyrune::Session;

TEST(SessionEnvironment, EnclosingTerminalNamesInOrderWithoutRepeats)
{
    EXPECT_EQ(enclosingTerminalEnvironmentNames.front(), "TMUX");
    EXPECT_EQ(enclosingTerminalEnvironmentNames[3], "ZELLIJ");
    EXPECT_EQ(enclosingTerminalEnvironmentNames[22], "VTE_VERSION");
    EXPECT_EQ(enclosingTerminalEnvironmentNames.back(), "SHELL_SESSION_ID");
    // A set drops repeats, so a name listed twice would not add to the 32 counted here.
    const std::set<std::string_view> distinct(enclosingTerminalEnvironmentNames.begin(),
                                              enclosingTerminalEnvironmentNames.end());
    EXPECT_EQ(distinct.size(), 32u);
    EXPECT_TRUE(isEnclosingTerminalEnvironmentName("KITTY_WINDOW_ID"));
    EXPECT_FALSE(isEnclosingTerminalEnvironmentName("TMUX_"));
    EXPECT_FALSE(isEnclosingTerminalEnvironmentName("tmux"));
}

TEST(SessionEnvironment, CredentialEntries)
{
    struct Case {
        std::string_view entry;
        bool credential;
    };
    // The equals sign ends the name: `HZY_REMOTE_TOKEN=` counts even with an empty value, while
    // the bare name, a longer name and a name with a letter in front do not.
    const Case cases[] = {
        {"HALCYRUNE_AGENT_TOKEN=", true},
        {"HALCYRUNE_AGENT_TOKEN=secret", true},
        {"HZY_REMOTE_TOKEN=", true},
        {"HZY_REMOTE_TOKEN=abc", true},
        {"HALCYRUNE_AGENT_TOKEN", false},
        {"HALCYRUNE_AGENT_TOKENS=x", false},
        {"HZY_REMOTE_TOKEN_X=abc", false},
        {"XHZY_REMOTE_TOKEN=abc", false},
        {"", false},
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(isCredentialEnvironmentEntry(testCase.entry), testCase.credential) << testCase.entry;
}
