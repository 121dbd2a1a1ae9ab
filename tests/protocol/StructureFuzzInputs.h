#pragma once

// The entry point for arbitrary input to the workspace structure decoder: a record it accepts must
// write back as exactly its bytes and keep the bounds of a workspace. The libFuzzer target
// fuzz/protocol/StructureFuzz.cpp and the fixed-input test of the normal suite both use it. Returns an
// empty text when every property held, else what went wrong.

#include "StructureRecords.h"
#include "protocol/WorkspaceStructure.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>

namespace Halcyrune::ProtocolTest {

namespace StructureFuzzDetail {

inline std::size_t leavesOf(const Protocol::Sync::TopologyNode& node, std::string& fault)
{
    if (node.children.empty())
        return 1;
    if (node.children.size() < 2 || node.orientation > 1 || !std::isfinite(node.ratio) || node.ratio < 0
        || node.ratio > 1)
        fault = "an accepted split breaks its rules";
    std::size_t leaves = 0;
    for (const Protocol::Sync::TopologyNode& child : node.children)
        leaves += leavesOf(child, fault);
    return leaves;
}

} // namespace StructureFuzzDetail

inline std::string structureViolation(std::span<const std::uint8_t> input)
{
    const auto workspace = Session::decodeWorkspaceStructure(input);
    if (!workspace)
        return {};
    const std::vector<std::uint8_t> written = structureBytes(*workspace);
    if (!std::equal(written.begin(), written.end(), input.begin(), input.end()))
        return "an accepted record does not write back as its bytes";
    if (workspace->windows.size() > Session::maxStructureWindows
        || (!workspace->windows.empty() && workspace->activeWindow >= workspace->windows.size()))
        return "an accepted record breaks its window bounds";
    std::size_t panes = 0;
    std::string fault;
    for (const Session::TreeWindow& window : workspace->windows) {
        for (const Session::TreeTab& tab : window.tabs) {
            if (tab.panes.empty() || tab.focusedPane >= tab.panes.size()
                || StructureFuzzDetail::leavesOf(tab.root, fault) != tab.panes.size())
                return "an accepted tab's leaves do not match its panes";
            for (const Session::TreePane& pane : tab.panes) {
                if (pane.attendees.size() > Session::maxStructureAttendees)
                    return "an accepted pane holds too many attendees";
            }
            panes += tab.panes.size();
        }
        if (window.zoomed && window.zoomPane >= window.tabs.at(window.zoomTab).panes.size())
            return "an accepted window zooms a pane it does not hold";
    }
    if (panes > Session::maxStructurePanes)
        return "an accepted workspace holds more than its panes";
    return fault;
}

} // namespace Halcyrune::ProtocolTest
