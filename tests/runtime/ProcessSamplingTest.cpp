/*
 * Tests two functions on made-up input, with no real processes involved. shouldWalkProcessTree
 * reads a hand-filled WalkContext and says whether a walk is due; findingsOfWalk reduces a list of
 * records, given the program's own name, to a shell, a foreground name and command line, a
 * terminal and a tmux flag. The first test carries one context from check to check, so each result
 * depends on the fields that earlier steps set or cleared.
 */
#include <gtest/gtest.h>

#include "runtime/ProcessSampling.h"

#include <string>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Runtime;
using PAL::Process::Record;

namespace {

// Foreground records share group 500, the others get a group of their own pid. Without a record
// marked root, findingsOfWalk reports no shell.
Record process(std::int32_t pid, std::int32_t parent, std::string name, std::string arguments, bool foreground,
               bool root = false)
{
    Record record;
    record.pid = pid;
    record.parentPid = parent;
    record.processGroup = foreground ? 500 : pid;
    record.name = std::move(name);
    record.arguments = std::move(arguments);
    record.inForegroundGroup = foreground;
    record.isSessionLeader = root;
    record.terminal.push_back('7');
    return record;
}

// Walks as the sampler would over a run of samples a tick apart; returns how many walks it made.
int walksOver(int samples, std::uint32_t foregroundCount, bool treeChangedAtStart)
{
    WalkContext context;
    context.foregroundGroup = 500;
    int walks = 0;
    for (int i = 0; i < samples; ++i) {
        context.now = static_cast<Ticks>(1000 + i);
        context.treeChanged = treeChangedAtStart && i == 0;
        if (!shouldWalkProcessTree(context))
            continue;
        ++walks;
        // Notes the walk in the context as done. If walkGroup did not follow the foreground group,
        // each later sample would look like a change of program and walk again.
        context.walkedOnce = true;
        context.lastWalkTicks = context.now;
        context.walkGroup = context.foregroundGroup;
        context.foregroundCount = foregroundCount;
    }
    return walks;
}

} // namespace

TEST(ProcessSampling, WalksOnlyWhenSomethingSuggestsAChange)
{
    EXPECT_EQ(walksOver(600, 1, true), 1);  // one foreground process, a quiet tree: one walk
    // The first sample walks at tick 1000 though the tree is not marked changed; the others follow
    // at 1060, 1120 and so on up to 1540. With 59 samples the clock stops at 1058, too early for a
    // second walk.
    EXPECT_EQ(walksOver(600, 2, false), 10); // a pipeline in front: once every 60 ticks
    EXPECT_EQ(walksOver(59, 2, false), 1);

    WalkContext context;
    context.walkedOnce = true;
    context.walkGroup = context.foregroundGroup = 500;
    context.foregroundCount = 1;
    // No time has passed since the last walk, so the cheap-walk, name and group signals below are
    // seen to act without waiting.
    context.now = context.lastWalkTicks = 10;
    EXPECT_FALSE(shouldWalkProcessTree(context));
    context.cheapWalk = true;
    EXPECT_TRUE(shouldWalkProcessTree(context));
    context.cheapWalk = false;
    context.nameChanged = true;
    EXPECT_TRUE(shouldWalkProcessTree(context));
    context.nameChanged = false;
    context.foregroundGroup = 501;
    EXPECT_TRUE(shouldWalkProcessTree(context));
    context.foregroundGroup = 500;
    context.now = 200; // long after the last walk, yet nothing changed
    EXPECT_FALSE(shouldWalkProcessTree(context));
    context.childrenMoved = true; // the program in front started another in its own group
    EXPECT_TRUE(shouldWalkProcessTree(context));
    context.now = 11; // ... which waits for the walk a second after the last
    EXPECT_FALSE(shouldWalkProcessTree(context));
    context.now = 200;
    context.childrenMoved = false;
    context.processNameEmpty = true;
    EXPECT_TRUE(shouldWalkProcessTree(context));
}

TEST(ProcessSampling, ShellOfTheTree)
{
    struct Case {
        std::vector<Record> records;
        std::string shell;
    };
    // A leading dash is dropped from the name. A login root gives way to the bash in front below
    // it, but in the third case login is itself in front and bash is not, so login stays the
    // answer.
    const Case cases[] = {
        {{process(10, 1, "login", "login -p", false, true), process(11, 10, "-bash", "-bash", true)}, "bash"},
        {{process(10, 1, "-zsh", "-zsh", true, true)}, "zsh"},
        {{process(10, 1, "login", "login", true, true), process(11, 10, "bash", "bash", false)}, "login"},
        {{process(11, 10, "bash", "bash", true)}, ""}, // no root
        {{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findingsOfWalk(c.records, "halcyrune").shell, c.shell);
}

TEST(ProcessSampling, FindingsOfAWalk)
{
    const std::vector<Record> records = {process(10, 1, "bash", "bash", false, true),
                                         process(11, 10, "make", "make -j4", true),
                                         process(12, 11, "cc", "cc -c a.c", true)};
    const WalkFindings findings = findingsOfWalk(records, "halcyrune");
    EXPECT_EQ(findings.foregroundCount, 2u);
    EXPECT_EQ(findings.terminalDevice, "7");
    // make and its child cc are both in front; the name includes cc without its arguments, which
    // appear only in the command line.
    EXPECT_NE(findings.processName.find("cc"), std::string::npos);
    EXPECT_EQ(findings.processName.find("a.c"), std::string::npos);
    EXPECT_NE(findings.commandLine.find("cc -c a.c"), std::string::npos);
    EXPECT_FALSE(findings.tmuxControlChild);

    // The only process in front bears the program's own name, so there is nothing to report.
    const std::vector<Record> self = {process(10, 1, "halcyrune", "halcyrune", true, true)};
    const WalkFindings own = findingsOfWalk(self, "halcyrune");
    EXPECT_EQ(own.processName, "");
    EXPECT_EQ(own.commandLine, "");
}

TEST(ProcessSampling, TmuxControlChildNeedsControlMode)
{
    const Record shell = process(10, 1, "bash", "bash", false, true);
    EXPECT_TRUE(findingsOfWalk(std::vector<Record>{shell, process(11, 10, "tmux", "tmux -CC attach", true)}, "x")
                    .tmuxControlChild);
    EXPECT_FALSE(findingsOfWalk(std::vector<Record>{shell, process(11, 10, "tmux", "tmux attach", true)}, "x")
                     .tmuxControlChild);
    EXPECT_FALSE(findingsOfWalk(std::vector<Record>{shell, process(11, 10, "tmux", "tmux -CC", false)}, "x")
                     .tmuxControlChild); // not in front
}
