#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"

#include "platform/ProcessFacts.h"
#include "vt/BytePipeline.h"

#include <memory>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Testing;
using PAL::Process::Record;

namespace {

// Process facts over a fixed tree that count the walks.
class FakeProcessFacts final : public PAL::ProcessFacts {
public:
    std::vector<Record> tree;
    int walks = 0;
    bool treeEdges = false;

    std::string foregroundName() override { return "make"; }
    bool foregroundIsShell() override { return false; }
    std::optional<std::int32_t> foregroundProcessGroup() override { return 500; }
    void setTreeChangeNotifier(bool (*)(void*), void*, void (*)(void*)) override {}
    bool deliversTreeEdges() const override { return treeEdges; }
    std::optional<PAL::LineDiscipline> lineDiscipline() override { return std::nullopt; }
    void observeProcesses(std::span<const std::int32_t>) override {}
    std::string foregroundCurrentDirectory() override { return "/src"; }
    std::string ttyName() override { return "4"; }
    bool hasRunningChild() override { return true; }
    std::int32_t gatherProcesses(std::span<Record> records) override
    {
        ++walks;
        const std::size_t count = std::min(records.size(), tree.size());
        std::copy_n(tree.begin(), count, records.begin());
        return static_cast<std::int32_t>(count);
    }
    bool sendSignalToProcessGroup(std::int32_t, std::int32_t) override { return false; }
};

Record process(std::int32_t pid, std::int32_t parent, const char* name, bool foreground, bool root = false)
{
    Record record;
    record.pid = pid;
    record.parentPid = parent;
    record.processGroup = foreground ? 500 : pid;
    record.name = name;
    record.arguments = name;
    record.inForegroundGroup = foreground;
    record.isSessionLeader = root;
    record.terminal.push_back('4');
    return record;
}

// Samples once a tick for ten seconds; returns the walks taken.
int walksOverTenSeconds(std::vector<Record> tree)
{
    RuntimeFixture fixture;
    FakeProcessFacts facts;
    facts.tree = std::move(tree);
    fixture.runtime.adoptStream(std::make_unique<ScriptedStream>(), &facts);
    Runtime::DrainOutcome busy;
    busy.drained = false;
    for (int tick = 0; tick < 600; ++tick) {
        fakeTicks += 1;
        fixture.runtime.sampleAtPassEnd(busy);
    }
    Protocol::Sync::PaneHostFacts host;
    fixture.runtime.updatePaneHostFacts(host);
    EXPECT_EQ(host.shellCommand, "zsh");
    EXPECT_EQ(host.deviceName, "4");
    EXPECT_EQ(host.sampledDirectory, "/src");
    EXPECT_EQ(host.foreground.name, "make");
    return facts.walks;
}

} // namespace

TEST(ProcessSample, WalksTheTreeOnlyWhenItMayHaveChanged)
{
    // One program in front and a quiet tree: the first sample walks, the rest do not.
    EXPECT_EQ(walksOverTenSeconds({process(10, 1, "-zsh", false, true), process(11, 10, "make", true)}), 1);
    // A pipeline in front may change unseen: at most one walk a second.
    EXPECT_EQ(walksOverTenSeconds({process(10, 1, "-zsh", false, true), process(11, 10, "make", true),
                                   process(12, 11, "cc", true)}),
              10);
}

TEST(ProcessSample, IdleSamplingIntervals)
{
    RuntimeFixture fixture;
    EXPECT_EQ(fixture.runtime.walkFallbackMilliseconds(), 0u); // no stream
    EXPECT_EQ(fixture.runtime.directorySampleMilliseconds(), 0u);

    FakeProcessFacts facts;
    fixture.runtime.adoptStream(std::make_unique<ScriptedStream>(), &facts);
    EXPECT_EQ(fixture.runtime.walkFallbackMilliseconds(), 1000u);
    EXPECT_EQ(fixture.runtime.directorySampleMilliseconds(), 0u);

    facts.treeEdges = true;
    EXPECT_EQ(fixture.runtime.walkFallbackMilliseconds(), 0u);
    EXPECT_EQ(fixture.runtime.directorySampleMilliseconds(), 1000u);
    // A directory the shell reports makes sampling it pointless.
    VT::processBytes(&fixture.terminal(), "\x1B]7;file:///reported\x1B\\");
    EXPECT_EQ(fixture.runtime.directorySampleMilliseconds(), 0u);
}
