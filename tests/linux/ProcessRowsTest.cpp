/*
 * Checks the process inspector's text from the single row outward: one formatted record, a whole
 * tree read from canned facts, a real shell on a pseudo-terminal, and the refresh that hands the
 * text to the window's label hook. inspectorText gives one row a process, in the order of the
 * tree, or a fixed phrase when it has no facts or no processes. The live test has to poll, because
 * the shell starts its child in its own time.
 */
#include "linux/ProcessRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <pwd.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "runtime/FakeProcessFacts.h"
#include "ViewFixtures.h"
#include "linux/Application.h"
#include "platform/PTYStream.h"

namespace Halcyrune::Linux {
namespace {

using PAL::Process::Record;

// The default state is sleeping, which adds no suffix to a row; only the case that passes the
// zombie state expects one.
Record process(std::int32_t pid, const char* name, const char* user, bool leader = false,
    std::uint8_t state = PAL::Process::runStateSleeping)
{
    Record record;
    record.pid = pid;
    record.name = name;
    record.user = user;
    record.isSessionLeader = leader;
    record.state = state;
    return record;
}

// A session leader is marked "# " for root and "$ " for others, and a leading dash in the name
// earns the mark without leadership. "rooted" shows that the whole user name is compared. A bash
// or tmux that leads no session gets no mark, not even the bullet.
TEST(ProcessInspector, RowsAreMarkedAsTheTabLabelsMarkThem)
{
    struct Case {
        Record record;
        const char* row;
    };
    const Case cases[] = {
        {process(1234, "sh", "root", true), "# sh (1234)"},
        {process(1234, "sh", "ada", true), "$ sh (1234)"},
        {process(1234, "-zsh", "ada"), "$ -zsh (1234)"},
        {process(1234, "-zsh", "rooted"), "$ -zsh (1234)"},
        {process(1240, "vim", "ada"), "\u2022 vim (1240)"},
        {process(1241, "sleep", "root"), "\u2022 sleep (1241)"},
        {process(1242, "bash", "ada"), "bash (1242)"},
        {process(1243, "tmux", "ada"), "tmux (1243)"},
        {process(1244, "make", "ada", false, PAL::Process::runStateZombie), "\u2022 make (1244) (zombie)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(formatProcessRow(c.record), c.row);
    }
}

TEST(ProcessInspector, TextOfTheTree)
{
    EXPECT_EQ(inspectorText(nullptr), "No session");
    Testing::FakeProcessFacts facts;
    EXPECT_EQ(inspectorText(&facts), "No running processes");
    facts.tree = {process(10, "bash", "ada", true), process(11, "make", "ada"), process(12, "cc1", "ada")};
    EXPECT_EQ(inspectorText(&facts), "$ bash (10)\n\u2022 make (11)\n\u2022 cc1 (12)");
    // Line breaks stand between rows and not after the last, so 128 rows hold 127 of them.
    facts.tree.assign(300, process(20, "sleep", "ada"));
    const std::string text = inspectorText(&facts);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 127) << "at most 128 rows";
}

TEST(ProcessInspector, ListsTheShellAndItsChildOnARealTerminal)
{
    PAL::PTYLaunchOptions options;
    options.skipLoginRecord = 1;
    options.keepArgumentZero = 1; // as a program given with -e runs
    // The trailing "true" keeps the shell from replacing itself with sleep, so that there are two
    // processes to list.
    const std::string arguments[] = {"/bin/sh", "-c", "sleep 30; true"};
    auto stream = PAL::openPTY(arguments, options);
    ASSERT_NE(stream, nullptr);
    std::string text;
    // 2000 attempts of at least 5 ms allow the child some ten seconds to appear; the loop ends as
    // soon as it is listed.
    for (int attempt = 0; attempt < 2000 && text.find("sleep") == std::string::npos; ++attempt) {
        text = inspectorText(stream.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    passwd const* const user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    const std::string shellMark = std::string(user->pw_name) == "root" ? "# " : "$ ";
    const std::string shellPid = std::to_string(stream->child->pid);
    EXPECT_EQ(text.substr(0, text.find('\n')), shellMark + "sh (" + shellPid + ")");
    EXPECT_NE(text.find("\n\u2022 sleep ("), std::string::npos) << text;
}

TEST(ProcessInspector, RefreshFillsTheLabelOfTheActivePane)
{
    Testing::ViewWindow window(1);
    std::vector<std::string> texts;
    // This refresh runs before the recording hook is set, so the single text expected below comes
    // from the second call.
    refreshInspector();
    app().viewHooks.setInspectorText = [&](std::string const& text) { texts.push_back(text); };
    refreshInspector();
    EXPECT_EQ(texts, (std::vector<std::string> {"No session"})) << "a pane without a child has no session";
}

} // namespace
} // namespace Halcyrune::Linux
