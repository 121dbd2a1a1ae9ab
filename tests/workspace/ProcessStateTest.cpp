/*
 * Checks how process events fold into a ProcessState, how title names are picked for a surface,
 * and how a flat process table is cut down to one subtree. The event tests feed one state several
 * events in a row, so each expected count and time depends on the events before it. The result of
 * applyProcessEvent is held against changeCount and changeTime, while sampleTime is followed
 * separately because it moves even when nothing visible does. The title and subtree tests are
 * tables and vectors of their own and share no state with the event tests.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/SessionProcessTree.h"
#include "workspace/ProcessState.h"

using namespace Halcyrune;
using Session::ProcessEvent;
using Session::ProcessEventKind;
using Session::ProcessState;

namespace {

// Two calls differ in ticks alone, so a test can alter one field of the result and know that any
// change reported comes from that field.
ProcessEvent foregroundSample(std::uint64_t ticks)
{
    ProcessEvent event;
    event.kind = ProcessEventKind::foregroundSample;
    event.processGroup = 4242;
    event.foregroundName = "vim";
    event.workingDirectory = "/home/user/project";
    event.processName = "vim";
    event.commandLine = "vim main.cpp";
    event.ticks = ticks;
    event.remoteTarget.kind = PAL::Process::remoteKindHost;
    event.remoteTarget.target = "build-box";
    event.remoteTarget.user = "ci";
    event.remoteTarget.program = "ssh";
    return event;
}

} // namespace

TEST(ProcessState, ASampleChangesTheStateOnceAndMovesTheSampleTimeEachTime)
{
    ProcessState state;
    EXPECT_TRUE(Session::applyProcessEvent(state, foregroundSample(100)));
    EXPECT_EQ(state.foregroundName, "vim");
    EXPECT_EQ(state.commandLine, "vim main.cpp");
    EXPECT_EQ(state.remoteTarget.target, "build-box");
    EXPECT_EQ(state.changeCount, 1u);
    EXPECT_EQ(state.changeTime, 100u);

    // Equal content at a later time is a sample but no change: sampleTime goes from 100 to 130,
    // while changeTime keeps the 100 of the last visible change.
    EXPECT_FALSE(Session::applyProcessEvent(state, foregroundSample(130)));
    EXPECT_EQ(state.sampleTime, 130u);
    EXPECT_EQ(state.changeCount, 1u);
    EXPECT_EQ(state.changeTime, 100u);

    // A new process group alone is no change for observers, though it is recorded.
    ProcessEvent regrouped = foregroundSample(160);
    regrouped.processGroup = 5000;
    EXPECT_FALSE(Session::applyProcessEvent(state, regrouped));
    EXPECT_EQ(state.processGroup, 5000u);
    EXPECT_EQ(state.sampleTime, 160u);
    EXPECT_EQ(state.changeCount, 1u);
}

TEST(ProcessState, TheRemoteTargetIsReplacedAsAWhole)
{
    ProcessState state;
    Session::applyProcessEvent(state, foregroundSample(1));
    // Only the flag differs, yet every part is taken from the event.
    ProcessEvent event = foregroundSample(2);
    event.remoteTarget.kind = PAL::Process::remoteKindContainer;
    EXPECT_TRUE(Session::applyProcessEvent(state, event));
    EXPECT_EQ(state.remoteTarget.kind, PAL::Process::remoteKindContainer);
    EXPECT_EQ(state.remoteTarget.target, "build-box");
    // The first sample counted as well, since it differed from the default state; the changed kind
    // makes it two.
    EXPECT_EQ(state.changeCount, 2u);

    // The child's exit: an empty sample keeps only the working directory.
    ProcessEvent exit;
    exit.kind = ProcessEventKind::foregroundSample;
    exit.workingDirectory = "/home/user/project";
    exit.ticks = 3;
    // The event's untouched fields are part of the sample: its default remoteTarget has
    // remoteKindNone and empty texts, so applying it clears what the earlier samples set.
    EXPECT_TRUE(Session::applyProcessEvent(state, exit));
    EXPECT_EQ(state.foregroundName, "");
    EXPECT_EQ(state.commandLine, "");
    EXPECT_EQ(state.remoteTarget.kind, PAL::Process::remoteKindNone);
    EXPECT_EQ(state.remoteTarget.target, "");
    EXPECT_EQ(state.workingDirectory, "/home/user/project");
}

TEST(ProcessState, SingleTextEventsAndUnknownKinds)
{
    struct Case {
        ProcessEventKind kind;
        std::string text;
        bool changes;
    };
    // The rows are applied in order to one state, so they can't be reordered freely. A text equal
    // to the one already held is no change, which is why the second "-zsh" and the second "two"
    // expect false. The last row casts a number to a kind that must leave the state as it is.
    const Case cases[] = {
        {ProcessEventKind::launchName, "-zsh", true},
        {ProcessEventKind::launchName, "-zsh", false},
        {ProcessEventKind::firstFurtherText, "one", true},
        {ProcessEventKind::secondFurtherText, "two", true},
        {ProcessEventKind::secondFurtherText, "two", false},
        {static_cast<ProcessEventKind>(5), "ignored", false},
    };
    ProcessState state;
    std::uint64_t ticks = 10;
    for (const Case& c : cases) {
        ProcessEvent event;
        event.kind = c.kind;
        event.text = c.text;
        // Raised before use, so the six rows run at ticks 11 to 16.
        event.ticks = ++ticks;
        const std::uint64_t countBefore = state.changeCount;
        EXPECT_EQ(Session::applyProcessEvent(state, event), c.changes) << int(c.kind) << " " << c.text;
        EXPECT_EQ(state.changeCount, countBefore + (c.changes ? 1 : 0));
    }
    EXPECT_EQ(state.launchName, "-zsh");
    EXPECT_EQ(state.furtherTexts[0], "one");
    EXPECT_EQ(state.furtherTexts[1], "two");
    // The fourth row, at tick 14, is the last one to change anything; the repeat at 15 and the
    // unknown kind at 16 leave the time alone.
    EXPECT_EQ(state.changeTime, 14u);
    // Single-text events don't count as samples, so the sample time keeps its initial zero.
    EXPECT_EQ(state.sampleTime, 0u);
}

TEST(ProcessState, TitleNamesPerSurface)
{
    using Session::TitleSurface;
    struct Case {
        Session::TitleNames names;
        TitleSurface surface;
        std::string lead;
        std::string name;
        bool label;
    };
    // Each text tells which field it fills, which also gives the order of the positional rows
    // below.
    const Session::TitleNames all {"tab label", "window label", "tab title", "title", "pane label"};
    // A tab tries tab label, window label, tab title and title in that order, and label is true
    // when one of the two labels won. A pane's own label goes to lead and leaves name empty;
    // without it the pane passes over the tab and window labels and takes the title.
    const Case cases[] = {
        {all, TitleSurface::tab, "", "tab label", true},
        {{"", "window label", "tab title", "title", ""}, TitleSurface::tab, "", "window label", true},
        {{"", "", "tab title", "title", ""}, TitleSurface::tab, "", "tab title", false},
        {{"", "", "", "title", ""}, TitleSurface::tab, "", "title", false},
        // A window never looks at the tab's names.
        {{"tab label", "", "tab title", "title", ""}, TitleSurface::window, "", "title", false},
        {all, TitleSurface::window, "", "window label", true},
        {all, TitleSurface::pane, "pane label", "", false},
        {{"tab label", "window label", "", "title", ""}, TitleSurface::pane, "", "title", false},
    };
    for (const Case& c : cases) {
        const Session::ResolvedTitleNames resolved = Session::resolveTitleNames(c.names, c.surface);
        EXPECT_EQ(resolved.lead, c.lead) << int(c.surface) << " " << c.name;
        EXPECT_EQ(resolved.name, c.name) << int(c.surface) << " " << c.name;
        EXPECT_EQ(resolved.label, c.label) << int(c.surface) << " " << c.name;
    }
}

// The subtree walk lives with the platform's process inspection; these are the workspace's cases.
TEST(ProcessState, SubtreeLeavesOutOrphansAndStopsAtAFullSpan)
{
    using Session::Process::RawNode;
    // 30's parent 999 has no row, so neither 30 nor its child 31 belongs to the tree of 10.
    const std::vector<RawNode> nodes = {
        {10, 1, 10, 0}, {30, 999, 30, 0}, {11, 10, 11, 0}, {31, 30, 30, 0}, {12, 11, 12, 0}, {13, 10, 13, 0},
    };
    // Larger than the tree, so the count of 4 comes from the walk and not from the space
    // available.
    std::vector<PAL::Process::Record> records(8);
    const int count = Session::Process::gatherSubtree(nodes.data(), static_cast<int>(nodes.size()), 10, 0, "", records);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(records[0].pid, 10);
    EXPECT_EQ(records[1].pid, 11);
    // 12 is a child of 11 and still comes before 13, a direct child of the root.
    EXPECT_EQ(records[2].pid, 12);
    EXPECT_EQ(records[3].pid, 13);

    // One slot short of the tree: the count returned is the number of records written, 3, and 13
    // is the one left out.
    std::vector<PAL::Process::Record> three(3);
    EXPECT_EQ(Session::Process::gatherSubtree(nodes.data(), static_cast<int>(nodes.size()), 10, 0, "", three), 3);
    EXPECT_EQ(three[2].pid, 12);
}
