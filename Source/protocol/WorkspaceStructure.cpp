/*
 * Decodes a workspace record in one forward pass, from the workspace through windows and tabs down
 * to the split tree and its leaves. One reader is handed through all the steps, and its ok flag
 * carries a failed read upwards, so several fields may be read before the flag is tested. Two
 * budgets travel with it: the panes left for the whole workspace and the leaves left for the
 * current tab. A failure at any level ends in an empty result, so callers never see a partly read
 * workspace.
 */
#include "protocol/WorkspaceStructure.h"

#include <bit>
#include <cmath>
#include <utility>

namespace Halcyrune::Session {

namespace {

using Protocol::Sync::TopologyNode;
using Protocol::Sync::WireReader;

struct LeafContext {
    bool carriesTexts = false; // the leaves hold a title, a directory and a host name
};

// Marks the record as bad for the callers further up. Functions that return a value rather than a
// bool have no other way to report a refusal.
void refuseRecord(WireReader& reader) { reader.ok = false; }

std::string takeText(WireReader& reader, std::uint64_t maxBytes)
{
    const std::uint64_t length = reader.varint();
    // The length is checked against both the field's limit and the bytes left before memory is
    // touched. With a limit of 64, a length of 65 is refused even if 65 bytes follow.
    if (!reader.ok || length > maxBytes || length > reader.remaining()) {
        refuseRecord(reader);
        return {};
    }
    std::string text(reinterpret_cast<const char*>(reader.data + reader.position), length);
    reader.position += length;
    return text;
}

std::vector<std::string> takeTags(WireReader& reader)
{
    const std::uint64_t count = reader.varint();
    // Each tag takes at least one byte for its length, so a count above the bytes left cannot be
    // honest and is refused before memory is reserved.
    if (!reader.ok || count > maxStructureTags || count > reader.remaining()) {
        refuseRecord(reader);
        return {};
    }
    std::vector<std::string> tags;
    tags.reserve(count);
    for (std::uint64_t i = 0; i < count && reader.ok; ++i)
        tags.push_back(takeText(reader, maxStructureLabel));
    if (!reader.ok)
        return {};
    return tags;
}

// Reads an index that must lie below bound. A bound of 0 refuses every value, which is how a tab
// without panes and a window without tabs are turned down.
std::uint64_t takeIndex(WireReader& reader, std::uint64_t bound)
{
    const std::uint64_t index = reader.varint();
    if (!reader.ok || index >= bound) {
        refuseRecord(reader);
        return 0;
    }
    return index;
}

std::array<std::uint16_t, 4> takeGeometry(WireReader& reader)
{
    std::array<std::uint16_t, 4> geometry {};
    for (std::uint16_t& value : geometry)
        value = reader.u16();
    return geometry;
}

// Reads one leaf into two places: the node gets the host pane and geometry, and a new entry at the
// end of panes gets the rest. A false result may leave reader.ok true, as with a bad mark, so the
// caller has to refuse the record itself.
bool takeLeaf(WireReader& reader, TopologyNode& node, std::vector<TreePane>& panes, LeafContext context)
{
    node.hostPane = Protocol::Sync::readID128(reader);
    TreePane& pane = panes.emplace_back(); // dropped again when the leaf is refused
    pane.paneNumber = reader.u32();
    pane.sessionNumber = reader.u32();
    node.geometry = takeGeometry(reader);
    node.leafValue = reader.u64();
    pane.facts.rows = node.geometry[0];
    pane.facts.columns = node.geometry[1];
    pane.label = takeText(reader, maxStructureLabel);
    pane.tags = takeTags(reader);
    pane.sessionLabel = takeText(reader, maxStructureLabel);
    pane.sessionTags = takeTags(reader);
    const std::uint64_t attendees = reader.varint();
    // An attendee takes 5 bytes, four for the client and one for the mark. The limit is tested
    // first, so the product is at most 256 * 5 = 1280 and cannot overflow.
    if (!reader.ok || attendees > maxStructureAttendees || attendees * 5 > reader.remaining()) {
        panes.pop_back();
        return false;
    }
    pane.attendees.reserve(attendees);
    for (std::uint64_t i = 0; i < attendees; ++i) {
        TreeAttendee attendee;
        attendee.client = reader.u32();
        attendee.mark = reader.u8();
        if (attendee.mark > 1) {
            panes.pop_back();
            return false;
        }
        pane.attendees.push_back(attendee);
    }
    if (context.carriesTexts) {
        pane.facts.title = takeText(reader, maxStructureTitle);
        pane.facts.directory = takeText(reader, maxStructureDirectory);
        pane.facts.hostName = takeText(reader, maxStructureThirdText);
    }
    if (!reader.ok) {
        panes.pop_back();
        return false;
    }
    return true;
}

// Reads a node and everything below it. Each leaf takes one from leavesLeft, which is shared by
// the whole tab, so sibling branches draw on the same count.
TopologyNode takeSplit(WireReader& reader, std::vector<TreePane>& panes, std::uint64_t depth,
                       std::uint64_t& leavesLeft, LeafContext context)
{
    TopologyNode node;
    // Bounds the recursion, here and in later walks of the tree. The root has depth 0, so a node
    // at depth 64 is still read and one at 65 is refused.
    if (depth > maxStructureDepth) {
        refuseRecord(reader);
        return node;
    }
    const std::uint8_t kind = reader.u8();
    if (!reader.ok || kind > 1) {
        refuseRecord(reader);
        return {};
    }
    if (kind == 0) {
        if (leavesLeft == 0 || !takeLeaf(reader, node, panes, context)) {
            refuseRecord(reader);
            return {};
        }
        --leavesLeft;
        return node;
    }
    node.orientation = reader.u8();
    const double ratio = std::bit_cast<double>(reader.u64());
    node.geometry = takeGeometry(reader);
    const std::uint64_t count = reader.varint();
    // Each child holds at least one leaf and takes at least one byte, so neither count may be
    // exceeded. With 3 leaves left, a split of 2 passes and a split of 4 does not. The finite test
    // is needed because a NaN ratio would pass both range comparisons.
    if (!reader.ok || node.orientation > 1 || !std::isfinite(ratio) || ratio < 0 || ratio > 1 || count < 2
        || count > leavesLeft || count > reader.remaining()) {
        refuseRecord(reader);
        return {};
    }
    node.ratio = ratio;
    node.children.reserve(count);
    for (std::uint64_t i = 0; i < count && reader.ok; ++i)
        node.children.push_back(takeSplit(reader, panes, depth + 1, leavesLeft, context));
    if (!reader.ok)
        return {};
    return node;
}

bool takeTab(WireReader& reader, TreeTab& tab, std::uint64_t& panesLeft, LeafContext context)
{
    tab.tabNumber = reader.u32();
    tab.label = takeText(reader, maxStructureLabel);
    tab.tags = takeTags(reader);
    tab.name = takeText(reader, maxStructureName);
    const std::uint64_t count = reader.varint();
    // The pane count must fit what the earlier tabs left over: after tabs of 40 and 24 panes, the
    // budget of 64 is spent and a further tab is refused.
    if (!reader.ok || count > maxStructurePanes || count > panesLeft || count > reader.remaining())
        return false;
    tab.focusedPane = takeIndex(reader, count);
    if (!reader.ok)
        return false;
    tab.panes.reserve(count);
    std::uint64_t leavesLeft = count;
    tab.root = takeSplit(reader, tab.panes, 0, leavesLeft, context);
    // Leaves still missing mean that the tree is smaller than announced. Past this check, the tab
    // has exactly count panes, one for each leaf.
    if (!reader.ok || leavesLeft != 0)
        return false;
    panesLeft -= count;
    return true;
}

bool takeWindow(WireReader& reader, TreeWindow& window, std::uint64_t& panesLeft, LeafContext context)
{
    window.windowNumber = reader.u32();
    window.label = takeText(reader, maxStructureLabel);
    window.tags = takeTags(reader);
    const std::uint8_t zoomed = reader.u8();
    if (!reader.ok || zoomed > 1 || reader.remaining() == 0)
        return false;
    window.zoomed = zoomed == 1;
    const std::uint64_t count = reader.varint();
    if (!reader.ok || count > maxStructureTabs || count > reader.remaining())
        return false;
    window.activeTab = takeIndex(reader, count);
    if (window.zoomed) {
        window.zoomTab = takeIndex(reader, count);
        window.zoomPane = reader.varint();
        // The zoom target comes before the tabs, so only a rough limit can be applied here; the
        // exact check against the zoomed tab's panes waits until the tabs are read.
        if (window.zoomPane > maxStructurePanes)
            return false;
    }
    if (!reader.ok)
        return false;
    window.tabs.resize(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!takeTab(reader, window.tabs[i], panesLeft, context))
            return false;
        window.tabs[i].active = i == window.activeTab;
    }
    // The index into tabs is valid here, as takeIndex kept zoomTab below the tab count.
    return !window.zoomed || window.zoomPane < window.tabs[window.zoomTab].panes.size();
}

} // namespace

std::optional<TreeWorkspace> decodeWorkspaceStructure(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() > maxWorkspaceStructureBytes)
        return std::nullopt;
    WireReader reader(bytes);
    TreeWorkspace workspace;
    workspace.structureRevision = reader.u64();
    workspace.form = reader.u8();
    workspace.formFlag = reader.u8();
    workspace.workspaceNumber = reader.u32();
    if (!reader.ok || workspace.form > 2 || workspace.formFlag > 1)
        return std::nullopt;
    workspace.name = takeText(reader, maxStructureName);
    workspace.label = takeText(reader, maxStructureLabel);
    workspace.tags = takeTags(reader);
    const std::uint64_t count = reader.varint();
    if (!reader.ok || count > maxStructureWindows || reader.remaining() == 0 || count > reader.remaining())
        return std::nullopt;
    // A workspace without windows is valid if its active index is 0 and the record ends there. It
    // decodes, but layoutOf makes no model from it, so a mirror does not take it.
    if (count == 0) {
        if (reader.varint() != 0 || !reader.ok || !reader.atEnd())
            return std::nullopt;
        return workspace;
    }
    workspace.activeWindow = takeIndex(reader, count);
    if (!reader.ok)
        return std::nullopt;
    const LeafContext context {workspace.form == 2};
    // Declared outside the loop so that the limit covers the panes of all windows together.
    std::uint64_t panesLeft = maxStructurePanes;
    workspace.windows.resize(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!takeWindow(reader, workspace.windows[i], panesLeft, context))
            return std::nullopt;
        workspace.windows[i].active = i == workspace.activeWindow;
    }
    // Bytes left after the last window also refuse the record.
    if (!reader.ok || !reader.atEnd())
        return std::nullopt;
    return workspace;
}

} // namespace Halcyrune::Session
