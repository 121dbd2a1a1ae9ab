/*
 * Picks out of a flat list of processes those that hang below one root and copies them into
 * records supplied by the caller. The walk goes upward: an index sorted by pid finds each node's
 * parent, and the chain is followed until it meets the root or runs out. A record is reset before
 * it is filled from its node.
 */
#include "platform/SessionProcessTree.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Halcyrune::PAL::Process {

void resetRecord(Record& record)
{
    record.pid = 0;
    record.parentPid = 0;
    record.processGroup = 0;
    record.name.clear();
    record.arguments.clear();
    record.inForegroundGroup = false;
    record.isSessionLeader = false;
    record.user.clear();
    record.terminal.clear();
    record.state = runStateUnknown;
}

} // namespace Halcyrune::PAL::Process

namespace Halcyrune::Session::Process {

namespace {

// Bounds the climb, so parent links that form a loop (5 under 6, 6 under 5) end in false; a
// descendant more than 64 levels below the root is left out too.
constexpr int maximumAncestorSteps = 64;

} // namespace

int gatherSubtree(const RawNode* nodes, int count, std::int32_t root, std::int32_t foregroundGroup,
                  std::string_view terminal, std::span<PAL::Process::Record> out)
{
    if (count <= 0 || !nodes || root == 0 || out.empty())
        return 0;

    // Parents are looked up by pid; a sorted index keeps a large process table from costing
    // quadratic time. Equal pids keep node order, so the first node with a pid is the one found.
    std::vector<std::pair<std::int32_t, int>> byPid;
    byPid.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        byPid.emplace_back(nodes[i].pid, i);
    std::stable_sort(byPid.begin(), byPid.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    auto find = [&](std::int32_t pid) -> const RawNode* {
        const auto at = std::lower_bound(byPid.begin(), byPid.end(), pid,
                                         [](const auto& entry, std::int32_t key) { return entry.first < key; });
        return at != byPid.end() && at->first == pid ? &nodes[at->second] : nullptr;
    };
    auto descendsFromRoot = [&](const RawNode& node) {
        if (node.pid == root)
            return true;
        std::int32_t parent = node.parentPid;
        for (int step = 0; step < maximumAncestorSteps; ++step) {
            if (parent == root)
                return true;
            // Tested after the comparison with root, so a root of 1 still finds its descendants;
            // for other roots the climb ends at pid 1 or below.
            if (parent <= 1)
                return false;
            const RawNode* up = find(parent);
            if (!up)
                return false;
            parent = up->parentPid;
        }
        return false;
    };

    int written = 0;
    for (int i = 0; i < count && static_cast<std::size_t>(written) < out.size(); ++i) {
        const RawNode& node = nodes[i];
        if (node.pid == 0 || !descendsFromRoot(node))
            continue;
        PAL::Process::Record& record = out[static_cast<std::size_t>(written++)];
        PAL::Process::resetRecord(record);
        record.pid = node.pid;
        record.parentPid = node.parentPid;
        record.processGroup = node.processGroup;
        // Without the zero test, an unknown foreground group would match nodes whose processGroup
        // is 0.
        record.inForegroundGroup = foregroundGroup != 0 && foregroundGroup == node.processGroup;
        record.isSessionLeader = node.pid == root;
        record.terminal = terminal;
    }
    return written;
}

} // namespace Halcyrune::Session::Process
