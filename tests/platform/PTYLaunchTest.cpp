/*
 * Checks how a request to start a child process is validated and turned into a launch plan,
 * without starting a process. Validation looks at the arguments and the extra environment entries.
 * Preparation takes the same arguments and options plus an inherited environment, and fills in the
 * argument vector, environment, search path, home and working directory. The tests pass a made-up
 * environment, so the results do not depend on the machine, and compare the plan's environment in
 * order: our own entries, then extras, then what is left of the inherited ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/PTYLaunch.h"

using namespace Halcyrune::PAL;

namespace {

// A made-up inherited environment as a null-terminated array.
struct FakeEnvironment {
    // The parameter has the member's name and is empty after the move, so the loop has to use
    // this->entries. The pointers refer to the member's strings, so a copy of this object would
    // still point into the original.
    explicit FakeEnvironment(std::vector<std::string> entries) : entries(std::move(entries))
    {
        for (std::string& entry : this->entries)
            pointers.push_back(entry.data());
        pointers.push_back(nullptr);
    }
    char* const* get() const { return pointers.data(); }

    std::vector<std::string> entries;
    std::vector<char*> pointers;
};

std::vector<std::string> environmentOf(const ChildLaunchPlan& plan)
{
    std::vector<std::string> result;
    for (std::size_t i = 0; i < plan.environmentCount; ++i)
        result.emplace_back(plan.environment[i]);
    // The slot after the last counted entry must be null, because exec finds the end of the array
    // that way.
    EXPECT_EQ(plan.environment[plan.environmentCount], nullptr);
    return result;
}

// The result holds copies of the strings, so it stays valid after the plan and the made-up
// environment are gone.
std::vector<std::string> planEnvironment(const std::vector<std::string>& inherited, const PTYLaunchOptions& options = {})
{
    const std::vector<std::string> arguments{"/bin/sh"};
    FakeEnvironment environment(inherited);
    ChildLaunchPlan plan;
    prepareChildLaunch(plan, arguments, options, environment.get());
    return environmentOf(plan);
}

bool contains(const std::vector<std::string>& entries, std::string_view entry)
{
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

} // namespace

TEST(PTYLaunch, RefusesRequestsThatMustStartNothing)
{
    const std::vector<std::string> program{"/bin/sh"};
    EXPECT_TRUE(validateLaunchRequest(program, {}));
    EXPECT_FALSE(validateLaunchRequest({}, {}));
    EXPECT_FALSE(validateLaunchRequest(std::vector<std::string>{""}, {}));
    // The limit is 256 arguments, the program included. The extras below have a limit of 128,
    // tested with the first 128 of 129 entries and then with all of them.
    EXPECT_TRUE(validateLaunchRequest(std::vector<std::string>(256, "x"), {}));
    EXPECT_FALSE(validateLaunchRequest(std::vector<std::string>(257, "x"), {}));

    std::vector<std::string> extras;
    // GCC 12 takes this inlined string concatenation for an overlapping copy (optimised builds only).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    for (int i = 0; i < 129; ++i)
        extras.push_back("V" + std::to_string(i) + "=1");
#pragma GCC diagnostic pop
    PTYLaunchOptions options;
    options.environment = std::span(extras).first(128);
    EXPECT_TRUE(validateLaunchRequest(program, options));
    options.environment = extras;
    EXPECT_FALSE(validateLaunchRequest(program, options));
}

TEST(PTYLaunch, RefusesBadExtraEntries)
{
    const std::vector<std::string> program{"/bin/sh"};
    // These fail for a name reserved for the launcher's own settings, a name that starts with a
    // digit or has a character other than ASCII letters, digits and underscore, a missing name or
    // equals sign, or an embedded zero byte. The explicit length 5 keeps that zero byte in the
    // string.
    const std::vector<std::string> bad = {
        "TERM=x", "LC_ALL=C", "LC_CTYPE=C", "COLORTERM=x", "TERM_PROGRAM=x", "TERM_PROGRAM_VERSION=1",
        "1X=y", "A-B=c", "=v", "NOEQUALS", "", std::string("A=b\0c", 5), "Ä=1", "A B=1",
    };
    for (const std::string& entry : bad) {
        // The bad entry comes second, so checking only the first extra would not be enough.
        const std::vector<std::string> extras{"GOOD=1", entry};
        PTYLaunchOptions options;
        options.environment = extras;
        EXPECT_FALSE(validateLaunchRequest(program, options)) << entry;
    }
    // Duplicates are found by name, so the differing values 1 and 3 do not help.
    const std::vector<std::string> duplicate{"FOO=1", "BAR=2", "FOO=3"};
    PTYLaunchOptions options;
    options.environment = duplicate;
    EXPECT_FALSE(validateLaunchRequest(program, options));

    // Accepted edge cases: a name that begins with another name, an empty value, a replaced PATH,
    // and a value with its own equals sign, as only the first one ends the name.
    const std::vector<std::string> good{"FOO=1", "FOOBAR=2", "_x9=", "PATH=/opt/bin", "A=b=c"};
    options.environment = good;
    EXPECT_TRUE(validateLaunchRequest(program, options));
}

TEST(PTYLaunch, EnvironmentStartsWithOurOwnEntriesThenExtrasThenInherited)
{
    const std::vector<std::string> extras{"HALCYRUNE_PANE=pane:7", "EXTRA=1"};
    PTYLaunchOptions options;
    // The empty terminal name selects the default, xterm-256color.
    options.identity = {"", "Halcyrune", "0.3.2"};
    options.environment = extras;
    // The inherited EXTRA is dropped because an extra has the same name. Keeping both would leave
    // it to the child which value it sees.
    const auto entries = planEnvironment({"HOME=/home/u", "EXTRA=old", "SHELL=/bin/zsh"}, options);
    EXPECT_EQ(entries, (std::vector<std::string>{"TERM=xterm-256color", "COLORTERM=truecolor", "LC_CTYPE=C.UTF-8",
                                                 "TERM_PROGRAM=Halcyrune", "TERM_PROGRAM_VERSION=0.3.2",
                                                 "HALCYRUNE_PANE=pane:7", "EXTRA=1", "HOME=/home/u",
                                                 "SHELL=/bin/zsh"}));
}

TEST(PTYLaunch, TerminalNameComesFromTheIdentityThenHalcyruneTerm)
{
    PTYLaunchOptions options;
    EXPECT_TRUE(contains(planEnvironment({"HALCYRUNE_TERM=screen"}, options), "TERM=screen"));
    // An empty HALCYRUNE_TERM counts as not set. The order is the identity's name, then this
    // variable, then the default.
    EXPECT_TRUE(contains(planEnvironment({"HALCYRUNE_TERM="}, options), "TERM=xterm-256color"));
    options.identity.terminalName = "xterm-halcyrune";
    EXPECT_TRUE(contains(planEnvironment({"HALCYRUNE_TERM=screen"}, options), "TERM=xterm-halcyrune"));

    const std::string longName(100, 'n');
    const std::string longVersion(40, 'v');
    // Names are cut to 63 characters and the version to 31, and the launch still goes ahead.
    options.identity = {longName, longName, longVersion};
    const auto entries = planEnvironment({}, options);
    EXPECT_EQ(entries[0], "TERM=" + std::string(63, 'n'));
    EXPECT_TRUE(contains(entries, "TERM_PROGRAM=" + std::string(63, 'n')));
    EXPECT_TRUE(contains(entries, "TERM_PROGRAM_VERSION=" + std::string(31, 'v')));
}

TEST(PTYLaunch, InheritedEntriesOfOtherTerminalsAndCredentialsAreDropped)
{
    // Some names are dropped only on an exact match, so TMUX goes and TMUXX stays. WEZTERM_PANE
    // goes as well, but the bare WEZTERM_ stays. Entries without a name or an equals sign are
    // passed on unchanged.
    const std::vector<std::string> inherited = {
        "TERM=xterm", "COLORTERM=24bit", "TERM_PROGRAM=WezTerm", "TERM_PROGRAM_VERSION=1",
        "TMUX=/tmp/tmux", "KITTY_WINDOW_ID=1", "ZELLIJ=0", "ZELLIJ_SESSION_NAME=s", "WEZTERM_PANE=3",
        "WEZTERM_=kept", "GHOSTTY_RESOURCES_DIR=/x", "ALACRITTY_LOG=/x", "KONSOLE_VERSION=1",
        "HALCYRUNE_SOCKET=s", "HALCYRUNE_SESSION=s", "HALCYRUNE_WINDOW=w", "HALCYRUNE_TAB=t", "HALCYRUNE_PANE=p",
        "HALCYRUNE_AGENT_TOKEN=secret", "HZY_REMOTE_TOKEN=secret", "TMUXX=kept", "HALCYRUNE_PANES=kept",
        "NO_COLOR=1", "=odd", "NOEQUALS",
    };
    const auto entries = planEnvironment(inherited);
    // Skips the plan's own five entries: TERM, COLORTERM, LC_CTYPE and the two for the program.
    // LC_CTYPE is among them because nothing inherited sets a locale.
    const std::vector<std::string> inheritedKept(entries.begin() + 5, entries.end());
    EXPECT_EQ(inheritedKept,
              (std::vector<std::string>{"WEZTERM_=kept", "TMUXX=kept", "HALCYRUNE_PANES=kept", "NO_COLOR=1", "=odd",
                                        "NOEQUALS"}));

    PTYLaunchOptions options;
    // Without this option NO_COLOR is kept, as the list above shows. With it the colour variables
    // go, but NO_COLORS stays because the whole name has to match.
    options.dropColorOverrides = 1;
    const auto withoutColor =
        planEnvironment({"NO_COLOR=1", "CLICOLOR=1", "CLICOLOR_FORCE=1", "FORCE_COLOR=3", "NO_COLORS=kept"}, options);
    EXPECT_EQ(withoutColor.back(), "NO_COLORS=kept");
    EXPECT_FALSE(contains(withoutColor, "FORCE_COLOR=3"));
}

TEST(PTYLaunch, LocalePolicies)
{
    struct Case {
        const char* name;
        std::uint32_t policy;
        std::vector<std::string> inherited;
        bool addsOwn;
        std::vector<std::string> keptLocale;
    };
    // Policy 0 adds our LC_CTYPE only if no locale variable with a value is inherited, policy 2
    // adds it regardless, and 1 or an unknown value does not add it. When it is added, an
    // inherited LC_CTYPE or LC_ALL is dropped, since LC_ALL would override it; LANG stays.
    const Case cases[] = {
        {"nothing inherited", 0, {}, true, {}},
        {"LANG set", 0, {"LANG=en_US.UTF-8", "LC_CTYPE=de_DE.UTF-8"}, false, {"LANG=en_US.UTF-8", "LC_CTYPE=de_DE.UTF-8"}},
        {"only empty LANG", 0, {"LANG=", "LC_CTYPE="}, true, {"LANG="}},
        {"LC_ALL set", 0, {"LC_ALL=C"}, false, {"LC_ALL=C"}},
        {"never", 1, {}, false, {}},
        {"unknown acts as never", 9, {"LC_CTYPE="}, false, {"LC_CTYPE="}},
        {"always", 2, {"LC_ALL=C", "LC_CTYPE=C", "LANG=C"}, true, {"LANG=C"}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        PTYLaunchOptions options;
        options.localePolicy = testCase.policy;
        const auto entries = planEnvironment(testCase.inherited, options);
        EXPECT_EQ(contains(entries, "LC_CTYPE=C.UTF-8") && entries[2] == "LC_CTYPE=C.UTF-8", testCase.addsOwn);
        std::vector<std::string> inheritedLocale;
        // Without our LC_CTYPE there are only four entries of our own, so the inherited ones start
        // at index 4 and not 5.
        for (std::size_t i = testCase.addsOwn ? 5 : 4; i < entries.size(); ++i)
            inheritedLocale.push_back(entries[i]);
        EXPECT_EQ(inheritedLocale, testCase.keptLocale);
    }
}

TEST(PTYLaunch, InheritedEntriesStopAtTheEnvironmentLimit)
{
    std::vector<std::string> inherited;
    // GCC 12 takes this inlined string concatenation for an overlapping copy (optimised builds only).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    for (int i = 0; i < 2000; ++i)
        inherited.push_back("V" + std::to_string(i) + "=x");
#pragma GCC diagnostic pop
    // Our five entries come first and the inherited ones fill the rest. With a limit of N that
    // leaves room for N - 5, numbered 0 to N - 6, which gives the last name expected below. The
    // others are left out without an error.
    const auto entries = planEnvironment(inherited);
    EXPECT_EQ(entries.size(), maximumChildEnvironment);
    // GCC 12 takes this inlined string concatenation for an overlapping copy (optimised builds only).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    EXPECT_EQ(entries.back(), "V" + std::to_string(maximumChildEnvironment - 6) + "=x");
#pragma GCC diagnostic pop
}

TEST(PTYLaunch, ArgumentZeroSearchPathAndDirectory)
{
    FakeEnvironment environment({"PATH=/usr/bin", "HOME=/home/u"});
    PTYLaunchOptions options;
    ChildLaunchPlan plan;
    const std::vector<std::string> fish{"/usr/bin/fish", "-l"};
    prepareChildLaunch(plan, fish, options, environment.get());
    // A leading dash on argument zero is the usual sign for a login shell. It goes before the last
    // path component, while the program keeps its full path.
    EXPECT_STREQ(plan.argumentVector[0], "-fish");
    EXPECT_STREQ(plan.argumentVector[1], "-l");
    EXPECT_EQ(plan.argumentVector[2], nullptr);
    EXPECT_STREQ(plan.program, "/usr/bin/fish");
    EXPECT_STREQ(plan.searchPath, "/usr/bin");
    EXPECT_STREQ(plan.home, "/home/u");

    const std::vector<std::string> zsh{"zsh"};
    options.keepArgumentZero = 1;
    const std::vector<std::string> extras{"PATH=/opt/bin"};
    options.environment = extras;
    options.workingDirectory = "/srv";
    // The plan is used again, so preparing it must replace what the previous launch left in it.
    // The extra PATH now sets both the child's variable and the path searched for the program.
    prepareChildLaunch(plan, zsh, options, environment.get());
    EXPECT_STREQ(plan.argumentVector[0], "zsh");
    EXPECT_STREQ(plan.searchPath, "/opt/bin");
    EXPECT_STREQ(plan.workingDirectory, "/srv");
    const auto entries = environmentOf(plan);
    EXPECT_TRUE(contains(entries, "PATH=/opt/bin"));
    EXPECT_FALSE(contains(entries, "PATH=/usr/bin"));

    // An empty HOME counts as none, and without PATH the fallback search path is used.
    FakeEnvironment bare({"HOME="});
    const std::string longProgram = "/" + std::string(300, 'p');
    const std::vector<std::string> longArguments{longProgram};
    const std::string longDirectory(1024, 'd');
    // Resetting the options also clears keepArgumentZero, so the dash is added again.
    options = {};
    options.workingDirectory = longDirectory;
    prepareChildLaunch(plan, longArguments, options, bare.get());
    // Argument zero is cut to 255 characters in all: the dash and 254 of the 300 letters.
    EXPECT_EQ(std::string(plan.argumentVector[0]), "-" + std::string(254, 'p'));
    EXPECT_STREQ(plan.searchPath, fallbackSearchPath);
    EXPECT_EQ(plan.home, nullptr);
    // Cutting the directory would name another one; the child then starts in HOME.
    EXPECT_STREQ(plan.workingDirectory, "");
}
