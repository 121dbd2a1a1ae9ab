#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"

#include <chrono>
#include <csignal>
#include <thread>

using namespace Halcyrune;
using namespace Halcyrune::Testing;
using Protocol::Sync::ExitRecord;
using Protocol::Sync::PaneHostFacts;

TEST(HostFacts, ExitRecordCarriesTheChildsStatus)
{
    struct Case {
        const char* command;
        ExitRecord exit;
    };
    const Case cases[] = {
        {"exit 3", {1, 1, 0, 3}},
        {"exit 0", {1, 1, 0, 0}},
        {"kill -TERM $$", {1, 2, 0, 15}},
    };
    for (const Case& c : cases) {
        RuntimeFixture fixture;
        ASSERT_TRUE(fixture.runtime.launch(shellCommand(c.command), {}));
        ASSERT_TRUE(drainUntilClosed(fixture.runtime, fixture.host).closed);
        PaneHostFacts facts;
        facts.processName = "stale";
        facts.shellCommand = "bash";
        // The child is reaped a moment after its output ends.
        for (int attempt = 0; attempt < 200 && facts.exit.detail == 0; ++attempt) {
            if (attempt > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            fixture.runtime.updatePaneHostFacts(facts);
        }
        EXPECT_EQ(facts.exit, c.exit) << c.command;
        EXPECT_EQ(facts.foreground.processGroup, 0u);
        EXPECT_EQ(facts.foreground.name, "");
        EXPECT_EQ(facts.processName, "");
        EXPECT_EQ(facts.processCommandLine, "");
        EXPECT_EQ(facts.shellCommand, "");
        EXPECT_EQ(facts.foregroundFlag, 0);
        EXPECT_EQ(facts.remoteChain, 0);
    }
}

TEST(HostFacts, ForegroundChangesAreCounted)
{
    Runtime::TerminalRuntime runtime;
    {
        Session::ProcessEvent event;
        event.kind = Session::ProcessEventKind::launchName;
        event.text = "zsh";
        Session::applyProcessEvent(runtime.processState, event);
    }
    PaneHostFacts facts;
    runtime.updatePaneHostFacts(facts);
    // Without a stream the launch name stands for the foreground and the process.
    EXPECT_EQ(facts.foreground.name, "zsh");
    EXPECT_EQ(facts.foreground.changeCount, 1);
    EXPECT_EQ(facts.processName, "zsh");
    EXPECT_EQ(facts.exit, ExitRecord{});
    EXPECT_EQ(facts.foregroundFlag, 1);

    runtime.updatePaneHostFacts(facts);
    EXPECT_EQ(facts.foreground.changeCount, 1); // nothing new
}

TEST(HostFacts, SampleOfARealChild)
{
    RuntimeFixture fixture;
    Runtime::LaunchCommand command = shellCommand("");
    // A second command keeps bash from replacing itself with sleep. The sleep is long so that a loaded
    // machine still finds it in front; it is stopped once sampled.
    command.arguments = {"bash", "--norc", "--noprofile", "-ic", "sleep 60; :"};
    ASSERT_TRUE(fixture.runtime.launch(command, {}));

    // A pass samples once another group is in front, and a quarter of a second after the last sample;
    // wait until the job holds the foreground.
    Runtime::DrainOutcome busy;
    busy.drained = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The name and the group are read at different moments of a pass: both must have caught up.
    while (std::chrono::steady_clock::now() < end
           && (fixture.runtime.processStateCopy().foregroundName != "sleep" || fixture.runtime.foregroundIsShell)) {
        fixture.runtime.sampleAtPassEnd(fixture.host, busy);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    PaneHostFacts facts;
    fixture.runtime.updatePaneHostFacts(facts);
    EXPECT_EQ(facts.foreground.name, "sleep");
    EXPECT_NE(facts.foreground.processGroup, 0u);
    EXPECT_EQ(facts.shellCommand, "bash");
    EXPECT_FALSE(fixture.runtime.foregroundIsShell);
    EXPECT_EQ(facts.foregroundFlag, 0); // the shell is not in front
    EXPECT_EQ(facts.deviceName, fixture.runtime.ptyStream()->ttyName());
    EXPECT_FALSE(facts.deviceName.empty());
    EXPECT_FALSE(facts.sampledDirectory.empty());
    EXPECT_NE(facts.processName.find("sleep"), std::string::npos);

    // Only the sleep's own group: the interactive shell ignores the signal and would keep the pane open.
    if (facts.foreground.processGroup != 0 && !fixture.runtime.foregroundIsShell)
        ::kill(-static_cast<pid_t>(facts.foreground.processGroup), SIGTERM);
    ASSERT_TRUE(drainUntilClosed(fixture.runtime, fixture.host).closed);
    const std::string directory = facts.sampledDirectory;
    const std::string device = facts.deviceName;
    fixture.runtime.updatePaneHostFacts(facts);
    EXPECT_EQ(facts.exit.exited, 1);
    EXPECT_EQ(facts.processName, "");
    EXPECT_EQ(facts.processCommandLine, "");
    EXPECT_EQ(facts.shellCommand, "");
    EXPECT_EQ(facts.foreground.processGroup, 0u);
    EXPECT_EQ(facts.foregroundFlag, 0);
    EXPECT_EQ(facts.sampledDirectory, directory);
    EXPECT_EQ(facts.deviceName, device);
}
