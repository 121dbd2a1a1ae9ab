/*
 * Turns a workspace tree in memory into the byte record that a structure decoder reads, and makes
 * such trees for callers that need one. structureBytes writes the workspace's own fields, then its
 * windows and their tabs, and hands a tab that has panes to putNode, which walks the topology
 * depth first. The topology and the pane list are separate structures joined by a running leaf
 * index, so a tab needs as many leaves as panes. The builders work from the inside out:
 * structureTab makes a tab from leafNode leaves, then structureWindow and structureWorkspace take
 * finished children by value and move them in.
 */
#pragma once

// Workspace structure records as a host writes them, for the decoder's tests, its fuzz target and its
// benchmark: a writer of a whole workspace and builders of tabs with any number of panes.

#include "codec/Wire.h"
#include "protocol/WorkspaceStructure.h"

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace Halcyrune::ProtocolTest {

namespace StructureRecordDetail {

// The prefix counts bytes, not characters, and the bytes follow unchanged, so a text with zero
// bytes or broken UTF-8 is written as it stands. An empty text is a length of 0 and nothing more.
inline void putText(Protocol::Sync::WireWriter& writer, const std::string& text)
{
    writer.varint(text.size());
    writer.bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

inline void putTags(Protocol::Sync::WireWriter& writer, const std::vector<std::string>& tags)
{
    writer.varint(tags.size());
    for (const std::string& tag : tags)
        putText(writer, tag);
}

// One index runs through the whole recursion by reference, so leaves take panes in preorder: for a
// split of a leaf and a second split of two leaves, the panes taken are 0, 1 and 2. Passing leaf
// by value would make siblings write the same pane.
inline void putNode(Protocol::Sync::WireWriter& writer, const Protocol::Sync::TopologyNode& node,
                    const std::vector<Session::TreePane>& panes, std::size_t& leaf, bool carriesTexts)
{
    if (node.children.empty()) {
        writer.u8(0);
        Protocol::Sync::putID128(writer, node.hostPane);
        // at() throws std::out_of_range when the tree has more leaves than the tab has panes. With
        // fewer leaves nothing throws: the surplus panes are not written, although their count
        // already stands in the record.
        const Session::TreePane& pane = panes.at(leaf++);
        writer.u32(pane.paneNumber);
        writer.u32(pane.sessionNumber);
        for (std::uint16_t value : node.geometry)
            writer.u16(value);
        writer.u64(node.leafValue);
        putText(writer, pane.label);
        putTags(writer, pane.tags);
        putText(writer, pane.sessionLabel);
        putTags(writer, pane.sessionTags);
        writer.varint(pane.attendees.size());
        for (const Session::TreeAttendee& attendee : pane.attendees) {
            writer.u32(attendee.client);
            writer.u8(attendee.mark);
        }
        if (carriesTexts) {
            putText(writer, pane.facts.title);
            putText(writer, pane.facts.directory);
            putText(writer, pane.facts.hostName);
        }
        return;
    }
    writer.u8(1);
    writer.u8(node.orientation);
    // The bits of the ratio are kept as they are, so -0.0, infinities and NaN reach the record
    // unaltered.
    writer.u64(std::bit_cast<std::uint64_t>(node.ratio));
    for (std::uint16_t value : node.geometry)
        writer.u16(value);
    writer.varint(node.children.size());
    for (const Protocol::Sync::TopologyNode& child : node.children)
        putNode(writer, child, panes, leaf, carriesTexts);
}

} // namespace StructureRecordDetail

// The record of a workspace: its panes are written at the tree's leaves, in order.
inline std::vector<std::uint8_t> structureBytes(const Session::TreeWorkspace& workspace)
{
    using namespace StructureRecordDetail;
    std::vector<std::uint8_t> bytes;
    Protocol::Sync::WireWriter writer {&bytes};
    writer.u64(workspace.structureRevision);
    writer.u8(workspace.form);
    writer.u8(workspace.formFlag);
    writer.u32(workspace.workspaceNumber);
    putText(writer, workspace.name);
    putText(writer, workspace.label);
    putTags(writer, workspace.tags);
    writer.varint(workspace.windows.size());
    writer.varint(workspace.activeWindow);
    for (const Session::TreeWindow& window : workspace.windows) {
        writer.u32(window.windowNumber);
        putText(writer, window.label);
        putTags(writer, window.tags);
        writer.u8(window.zoomed ? 1 : 0);
        writer.varint(window.tabs.size());
        writer.varint(window.activeTab);
        // The two zoom positions exist in the record only behind a flag of 1; values left in an
        // unzoomed window are dropped here.
        if (window.zoomed) {
            writer.varint(window.zoomTab);
            writer.varint(window.zoomPane);
        }
        for (const Session::TreeTab& tab : window.tabs) {
            writer.u32(tab.tabNumber);
            putText(writer, tab.label);
            putTags(writer, tab.tags);
            putText(writer, tab.name);
            writer.varint(tab.panes.size());
            writer.varint(tab.focusedPane);
            // Starts again at 0 for each tab, because panes are indexed within their own tab.
            std::size_t leaf = 0;
            if (!tab.panes.empty()) // a tab without panes is refused before its tree
                putNode(writer, tab.root, tab.panes, leaf, workspace.form == 2);
        }
    }
    return bytes;
}

inline Protocol::Sync::TopologyNode leafNode(std::uint64_t hostPane, std::uint16_t rows = 24, std::uint16_t columns = 80)
{
    Protocol::Sync::TopologyNode node;
    node.hostPane = {hostPane, 0};
    node.geometry = {rows, columns, 0, 0};
    return node;
}

// A tab of `count` panes (none when 0): a split of two children, the second split again, down to two
// leaves. Host panes are numbered from firstPane; pane numbers and session numbers follow them.
inline Session::TreeTab structureTab(std::uint32_t tabNumber, std::size_t count, std::uint64_t firstPane)
{
    Session::TreeTab tab;
    tab.tabNumber = tabNumber;
    tab.name = "tab " + std::to_string(tabNumber);
    for (std::size_t i = 0; i < count; ++i) {
        Session::TreePane pane;
        pane.paneNumber = static_cast<std::uint32_t>(firstPane + i);
        pane.sessionNumber = static_cast<std::uint32_t>(firstPane + i);
        pane.label = "pane";
        pane.sessionLabel = "session";
        pane.facts.rows = 24;
        pane.facts.columns = 80;
        tab.panes.push_back(pane);
    }
    // Must come before the lines below, where count - 1 would wrap to the largest size_t.
    if (count == 0)
        return tab;
    Protocol::Sync::TopologyNode node = leafNode(firstPane + count - 1);
    // Builds from the last leaf towards the first. i is tested before it is lowered, so count 3
    // runs i = 1 and then 0 and gives split(pane 0, split(pane 1, pane 2)), while count 1 makes no
    // split.
    for (std::size_t i = count - 1; i-- > 0;) {
        Protocol::Sync::TopologyNode split;
        split.orientation = static_cast<std::uint8_t>(i % 2);
        split.geometry = {24, 80, 0, 0};
        split.children.push_back(leafNode(firstPane + i));
        split.children.push_back(std::move(node));
        node = std::move(split);
    }
    tab.root = std::move(node);
    return tab;
}

inline Session::TreeWindow structureWindow(std::uint32_t windowNumber, std::vector<Session::TreeTab> tabs)
{
    Session::TreeWindow window;
    window.windowNumber = windowNumber;
    window.label = "window";
    window.tabs = std::move(tabs);
    return window;
}

inline Session::TreeWorkspace structureWorkspace(std::uint32_t number, std::vector<Session::TreeWindow> windows)
{
    Session::TreeWorkspace workspace;
    workspace.structureRevision = 7;
    workspace.workspaceNumber = number;
    workspace.name = "work";
    workspace.windows = std::move(windows);
    return workspace;
}

// Windows of four tabs of one pane each, with texts, tags and attendees: sixteen windows hold the 64
// panes a workspace may have. Host panes are numbered from 64 × number + 1.
inline Session::TreeWorkspace largeStructureWorkspace(std::uint32_t number, std::uint32_t windowCount = 16)
{
    std::vector<Session::TreeWindow> windows;
    // Number 0 starts at 1 and number 1 at 65, so with up to sixteen windows two workspaces share
    // no host pane; a seventeenth window would run into the next number's range.
    std::uint64_t pane = 1 + 64 * static_cast<std::uint64_t>(number);
    for (std::uint32_t w = 0; w < windowCount; ++w) {
        std::vector<Session::TreeTab> tabs;
        for (std::uint32_t t = 0; t < 4; ++t) {
            tabs.push_back(structureTab(t + 1, 1, pane));
            tabs.back().tags = {"build", "logs"};
            tabs.back().panes[0].attendees = {{1, 0}, {2, 1}};
            ++pane;
        }
        windows.push_back(structureWindow(w + 1, std::move(tabs)));
    }
    return structureWorkspace(number, std::move(windows));
}

} // namespace Halcyrune::ProtocolTest
