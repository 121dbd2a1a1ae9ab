#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"

#include "FakeProcessFacts.h"
#include "vt/BytePipeline.h"

#include <memory>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Testing;
using PAL::Process::Record;

namespace {

// A pass every tick for ten seconds; returns the walks taken.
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
        fixture.runtime.sampleAtPassEnd(fixture.host, busy);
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
    EXPECT_EQ(walksOverTenSeconds({fakeProcess(10, 1, "-zsh", false, true), fakeProcess(11, 10, "make", true)}), 1);
    // A pipeline in front may change unseen: at most one walk a second.
    EXPECT_EQ(walksOverTenSeconds({fakeProcess(10, 1, "-zsh", false, true), fakeProcess(11, 10, "make", true),
                                   fakeProcess(12, 11, "cc", true)}),
              10);
}

// `sh -c "cd dir && sleep 100"`: the shell in front starts sleep in its own group, after the first walk
// found it alone. Neither the group nor its leader's name moves; the leader's children do.
TEST(ProcessSample, AProgramStartedInTheGroupInFrontIsFoundByTheNextWalk)
{
    RuntimeFixture fixture;
    FakeProcessFacts facts;
    facts.name = "sh";
    facts.tree = {fakeProcess(10, 1, "sh", true, true)};
    fixture.runtime.adoptStream(std::make_unique<ScriptedStream>(), &facts);
    Runtime::DrainOutcome busy;
    busy.drained = false;
    const auto sampleFor = [&](int ticks) {
        for (int tick = 0; tick < ticks; ++tick) {
            fakeTicks += 1;
            fixture.runtime.sampleAtPassEnd(fixture.host, busy);
        }
        Protocol::Sync::PaneHostFacts host;
        fixture.runtime.updatePaneHostFacts(host);
        return host.processName;
    };
    EXPECT_EQ(sampleFor(120), "sh");
    EXPECT_EQ(facts.walks, 1);

    facts.tree.push_back(fakeProcess(11, 10, "sleep", true));
    facts.children = "11 ";
    EXPECT_EQ(sampleFor(15), "sleep");
    EXPECT_EQ(facts.walks, 2);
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

namespace {

// A runtime whose stream plays what each pass is given and whose processes are fake.
struct SampledPane {
    SampledPane()
    {
        auto stream = std::make_unique<ScriptedStream>();
        script = stream.get();
        fixture.runtime.adoptStream(std::move(stream), &facts);
    }

    // One pass over the bytes, a quarter of a second after the last, so that it samples the foreground.
    Runtime::DrainOutcome pass(std::string bytes = "\x1b[m")
    {
        fakeTicks += 15;
        return passWithinTheSameTick(std::move(bytes));
    }
    Runtime::DrainOutcome passWithinTheSameTick(std::string bytes)
    {
        script->steps.push_back(ScriptedStream::Step::data(std::move(bytes)));
        return fixture.runtime.drainAvailable(fixture.host);
    }
    Protocol::Sync::PaneFacts paneFacts()
    {
        Protocol::Sync::PaneHostFacts host;
        fixture.runtime.updatePaneHostFacts(host);
        return Protocol::Sync::paneFactsOf(fixture.terminal(), host);
    }
    Runtime::TerminalRuntime& runtime() { return fixture.runtime; }

    FakeProcessFacts facts;
    RuntimeFixture fixture;
    ScriptedStream* script = nullptr;
};

} // namespace

TEST(ProcessSample, AReportedDirectoryLastsWhileItsProgramIsInFront)
{
    SampledPane pane;
    pane.facts.group = 100;
    pane.facts.directory = "/sampled";
    pane.pass("\x1b]7;file:///reported\x1b\\");
    EXPECT_EQ(pane.paneFacts().directory, "/reported");

    // An unknown foreground never drops it, nor does its own program coming back.
    for (const std::int32_t group : {0, 100}) {
        pane.facts.group = group;
        EXPECT_FALSE(pane.pass().directoryChanged);
        EXPECT_EQ(pane.paneFacts().directory, "/reported");
    }

    const int directoryEvents = pane.fixture.sink.count(Runtime::EventKind::directoryChanged);
    pane.facts.group = 200;
    EXPECT_TRUE(pane.pass().directoryChanged);
    EXPECT_EQ(pane.paneFacts().directory, "/sampled");
    EXPECT_EQ(pane.fixture.sink.count(Runtime::EventKind::directoryChanged), directoryEvents + 1);
    EXPECT_EQ(pane.runtime().directorySampleMilliseconds(), 0u); // without tree edges
}

TEST(ProcessSample, DroppedLabelsChangeTheTitle)
{
    SampledPane pane;
    pane.facts.group = 300;
    EXPECT_TRUE(pane.pass("\x1b]0;editing\x1b\\").titleChanged);
    EXPECT_EQ(pane.paneFacts().title, "editing");
    EXPECT_FALSE(pane.pass().titleChanged); // the same program

    // At the end of a pass: the drain moves the title-changed mark.
    std::uint32_t generation = pane.runtime().titleGeneration;
    pane.facts.group = 301;
    EXPECT_TRUE(pane.pass().titleChanged);
    EXPECT_EQ(pane.paneFacts().title, "");
    EXPECT_EQ(pane.runtime().titleGeneration, generation + 1);

    // Off the drain: the sampler reports the change itself and publishes it.
    pane.pass("\x1b]2;again\x1b\\");
    generation = pane.runtime().titleGeneration;
    pane.facts.group = 302;
    const Runtime::DrainOutcome outcome = pane.runtime().sampleProcessStateOffDrain(pane.fixture.host);
    EXPECT_TRUE(outcome.titleChanged);
    EXPECT_FALSE(outcome.directoryChanged);
    EXPECT_EQ(pane.paneFacts().title, "");
    EXPECT_EQ(pane.runtime().titleGeneration, generation + 1);
    EXPECT_EQ(pane.runtime().readSnapshot().titleGeneration, generation + 1);
    EXPECT_FALSE(pane.pass().titleChanged); // the terminal's mark went with it
}

TEST(ProcessSample, ATextReportedBetweenSamplesBelongsToTheProgramThen)
{
    SampledPane pane;
    pane.facts.group = 400;
    pane.pass();
    // A drained pass right after a sample, with the same group in front, takes no sample.
    pane.passWithinTheSameTick("\x1b]2;vim\x1b\\");
    // Had the title waited for the next sample, group 401 would have claimed it.
    pane.facts.group = 401;
    EXPECT_TRUE(pane.pass().titleChanged);
    EXPECT_EQ(pane.paneFacts().title, "");
}

// A pass ends at every typed key's echo: it samples the foreground at most every quarter of a second,
// but at once when another group comes to the front. A `cd` between samples shows at the next one.
TEST(ProcessSample, PassesSampleAtMostEveryQuarterSecondUnlessAnotherGroupIsInFront)
{
    SampledPane pane;
    pane.facts.group = 600;
    pane.pass();
    struct Step {
        Ticks after;
        std::int32_t group;
        const char* directory;
        const char* shown;
    };
    const Step steps[] = {
        {1, 600, "/a", "/src"},
        {13, 600, "/b", "/src"}, // 14 ticks after the sample
        {1, 600, "/c", "/c"},
        {1, 601, "/d", "/d"},
        {14, 601, "/e", "/d"},
        {1, 601, "/e", "/e"},
    };
    for (const Step& step : steps) {
        fakeTicks += step.after;
        pane.facts.group = step.group;
        pane.facts.directory = step.directory;
        pane.passWithinTheSameTick("x");
        EXPECT_EQ(pane.paneFacts().directory, step.shown) << step.directory;
    }
}

TEST(ProcessSample, TheShellBackInFrontEndsProgramActivity)
{
    for (const bool shellReportsPrompts : {false, true}) {
        SampledPane pane;
        if (shellReportsPrompts)
            pane.pass("\x1b]133;A\x1b\\");
        pane.pass("\x1b]7501;state=working:app=make\x1b\\");
        EXPECT_EQ(pane.runtime().readSnapshot().statusKind, 3);
        const int activityEvents = pane.fixture.sink.count(Runtime::EventKind::programActivity);
        pane.facts.shellInFront = true;
        pane.facts.group = 1;
        pane.pass();
        // A shell that reports its prompts ends the activity itself, at its next prompt.
        EXPECT_EQ(pane.runtime().readSnapshot().statusKind, shellReportsPrompts ? 3 : 0);
        EXPECT_EQ(pane.fixture.sink.count(Runtime::EventKind::programActivity),
                  activityEvents + (shellReportsPrompts ? 0 : 1));
    }
}

TEST(ProcessSample, TheIdleDirectorySampler)
{
    SampledPane pane;
    pane.facts.directory = "/one";
    pane.pass();
    const std::uint64_t changes = pane.runtime().processStateCopy().changeCount;
    const int directoryEvents = pane.fixture.sink.count(Runtime::EventKind::directoryChanged);

    pane.facts.directory = "/two";
    EXPECT_TRUE(pane.runtime().sampleCurrentDirectoryOffDrain(pane.fixture.host).directoryChanged);
    EXPECT_EQ(pane.paneFacts().directory, "/two");
    EXPECT_EQ(pane.runtime().processStateCopy().workingDirectory, "/two");
    EXPECT_EQ(pane.runtime().processStateCopy().changeCount, changes);
    EXPECT_EQ(pane.fixture.sink.count(Runtime::EventKind::directoryChanged), directoryEvents + 1);
    EXPECT_FALSE(pane.runtime().sampleCurrentDirectoryOffDrain(pane.fixture.host).directoryChanged); // no news

    // Under a reported directory the sampled one is kept but the pane's does not move.
    pane.pass("\x1b]7;file:///reported\x1b\\");
    pane.facts.directory = "/three";
    EXPECT_FALSE(pane.runtime().sampleCurrentDirectoryOffDrain(pane.fixture.host).directoryChanged);
    EXPECT_EQ(pane.runtime().processStateCopy().workingDirectory, "/three");
    EXPECT_EQ(pane.paneFacts().directory, "/reported");
}

TEST(ProcessSample, TheIdleSamplerRetiresMouseTrackingTheShellDidNotAskFor)
{
    SampledPane pane;
    pane.facts.group = 500;
    pane.pass("\x1b[?1000h");
    ASSERT_TRUE(pane.runtime().readSnapshot().mouseTracking);

    pane.facts.group = 600;
    pane.facts.shellInFront = true;
    const Runtime::DrainOutcome outcome = pane.runtime().sampleProcessStateOffDrain(pane.fixture.host);
    EXPECT_TRUE(outcome.factsChanged);
    EXPECT_FALSE(pane.runtime().readSnapshot().mouseTracking);
}

TEST(ProcessSample, ShellAndTmuxOfAWalkedTree)
{
    struct Case {
        std::vector<Record> tree;
        const char* shell;
        bool tmuxControlChild;
    };
    const Case cases[] = {
        {{fakeProcess(10, 1, "login", false, true), fakeProcess(11, 10, "-bash", true)}, "bash", false},
        {{fakeProcess(10, 1, "-zsh", true, true)}, "zsh", false},
        {{fakeProcess(10, 1, "-zsh", false, true), fakeProcess(11, 10, "tmux", true, false, "tmux -CC attach")},
         "zsh", true},
        {{fakeProcess(10, 1, "-zsh", false, true), fakeProcess(11, 10, "tmux", true, false, "tmux attach")}, "zsh",
         false},
    };
    for (const Case& c : cases) {
        SampledPane pane;
        pane.facts.tree = c.tree;
        EXPECT_TRUE(pane.runtime().sampleProcessStateOffDrain(pane.fixture.host).factsChanged);
        Protocol::Sync::PaneHostFacts host;
        pane.runtime().updatePaneHostFacts(host);
        EXPECT_EQ(host.shellCommand, c.shell);
        EXPECT_EQ(pane.runtime().tmuxControlChild.load(), c.tmuxControlChild) << c.shell;
    }
}
