/*
 * Stands in for the platform's view of processes, so that code built on it can be tested without
 * real ones. Queries return the public fields or fixed values, and requests to observe, notify or
 * signal do nothing. A changed tree is therefore seen only at the next gatherProcesses.
 */
#pragma once

// Process facts a test sets by hand: the foreground, its directory and a fixed process tree whose
// walks are counted.

#include "platform/ProcessFacts.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Halcyrune::Testing {

class FakeProcessFacts final : public PAL::ProcessFacts {
public:
    std::string name = "make";
    bool shellInFront = false;
    std::optional<std::int32_t> group = 500;
    std::string directory = "/src";
    std::vector<PAL::Process::Record> tree;
    std::string children;
    int walks = 0;
    bool treeEdges = false;

    std::string foregroundName() override { return name; }
    bool foregroundIsShell() override { return shellInFront; }
    std::optional<std::int32_t> foregroundProcessGroup() override { return group; }
    void setTreeChangeNotifier(bool (*)(void*), void*, void (*)(void*)) override {}
    bool deliversTreeEdges() const override { return treeEdges; }
    std::string foregroundChildren() override { return children; }
    std::optional<PAL::LineDiscipline> lineDiscipline() override { return std::nullopt; }
    void observeProcesses(std::span<const std::int32_t>) override {}
    std::string foregroundCurrentDirectory() override { return directory; }
    std::string ttyName() override { return "4"; }
    bool hasRunningChild() override { return true; }
    // Copies as many records as fit and returns that number: a tree of 3 and room for 2 gives 2.
    // The walk is counted even when nothing is copied.
    std::int32_t gatherProcesses(std::span<PAL::Process::Record> records) override
    {
        ++walks;
        const std::size_t count = std::min(records.size(), tree.size());
        std::copy_n(tree.begin(), count, records.begin());
        return static_cast<std::int32_t>(count);
    }
    bool sendSignalToProcessGroup(std::int32_t, std::int32_t) override { return false; }
};

// A process of a fake tree; those in front are in group 500.
inline PAL::Process::Record fakeProcess(std::int32_t pid, std::int32_t parent, const char* name, bool foreground,
                                        bool root = false, const char* arguments = nullptr)
{
    PAL::Process::Record record;
    record.pid = pid;
    record.parentPid = parent;
    // 500 matches the default of FakeProcessFacts::group; a test that changes the group must
    // change these records too. A background process leads a group of its own, so pid 42 gets
    // group 42.
    record.processGroup = foreground ? 500 : pid;
    record.name = name;
    record.arguments = arguments ? arguments : name;
    record.inForegroundGroup = foreground;
    record.isSessionLeader = root;
    // The same terminal that ttyName reports.
    record.terminal.push_back('4');
    return record;
}

} // namespace Halcyrune::Testing
