/*
 * Turns the structure records held by a connection into a layout model and answers where a host
 * pane lies in it. A refresh picks a record, decodes it, builds the model and only then writes to
 * the core holding the connection, so a refused record leaves the previous state in force. The
 * lookups walk the decoded copy kept by the mirror, not the model. Both paths depend on the leaves
 * of a tab's tree and its pane list having the same order, since a leaf finds its pane by index
 * alone.
 */
#include "protocol/WorkspaceMirror.h"

#include "protocol/ClientAttachment.h"
#include "protocol/RemoteSession.h"

#include <limits>

namespace Halcyrune::Session {

namespace {

using Protocol::Sync::TopologyNode;

// A leaf of a tab's tree with the split holding it (null for a lone leaf).
struct Leaf {
    const TopologyNode* node = nullptr;
    const TopologyNode* parent = nullptr;
};

// Walks depth first and in child order, the order in which the decoder appends panes, so the nth
// leaf belongs to the nth pane. The pointers lead into the given tree, which must stay unchanged
// while they are in use.
void collectLeaves(const TopologyNode& node, const TopologyNode* parent, std::vector<Leaf>& leaves)
{
    if (node.children.empty()) {
        leaves.push_back({&node, parent});
        return;
    }
    for (const TopologyNode& child : node.children)
        collectLeaves(child, &node, leaves);
}

// The leaves of a tab's tree in order.
std::vector<Leaf> leavesOf(const TopologyNode& root)
{
    std::vector<Leaf> leaves;
    collectLeaves(root, nullptr, leaves);
    return leaves;
}

// The model takes pane keys as int and uses 0 for no pane, so 1 to 2147483647 pass while 0 and
// 2147483648 do not.
bool fitsKey(std::uint32_t number)
{
    return number != 0 && number <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
}

// A tab's tree with the host's pane numbers as keys: each leaf goes after the one before it, split
// the way the host's split holding it is, so that the model holds the same panes in the same order.
std::optional<Panes::Tree> treeOf(const TreeTab& tab)
{
    std::vector<std::pair<std::uint32_t, const TopologyNode*>> leaves;
    for (const Leaf& leaf : leavesOf(tab.root)) {
        const std::size_t index = leaves.size();
        // A leaf without a pane gets 0 here, which keeps the index in range; the size comparison
        // below then refuses the tab.
        leaves.emplace_back(index < tab.panes.size() ? tab.panes[index].paneNumber : 0, leaf.parent);
    }
    if (leaves.empty() || leaves.size() != tab.panes.size()
        || static_cast<int>(leaves.size()) > Panes::Tree::paneLimit)
        return std::nullopt;
    for (const auto& [number, parent] : leaves)
        if (!fitsKey(number))
            return std::nullopt;
    // The first leaf starts the tree and each later one is inserted next to its predecessor. For
    // panes 5, 7 and 9, 7 goes after 5 and 9 after 7, each with the orientation and ratio of the
    // split directly above its leaf.
    Panes::Tree tree(static_cast<int>(leaves[0].first));
    for (std::size_t i = 1; i < leaves.size(); ++i) {
        const TopologyNode* parent = leaves[i].second;
        const auto orientation = parent && parent->orientation == 1 ? Panes::Orientation::horizontal
                                                                    : Panes::Orientation::vertical;
        const float ratio = Panes::clampRatio(parent ? static_cast<float>(parent->ratio) : 0.5f);
        if (tree.insertPane(static_cast<int>(leaves[i].first), static_cast<int>(leaves[i - 1].first), orientation,
                            ratio, Panes::InsertSide::after, Panes::InsertTarget::pane)
            < 0)
            return std::nullopt;
    }
    // A focus index outside the list is ignored, and the tree keeps the focus it has after the
    // inserts.
    if (tab.focusedPane < tab.panes.size())
        tree.focusPane(static_cast<int>(tab.panes[tab.focusedPane].paneNumber));
    return tree;
}

} // namespace

// Builds a fresh model and returns null at the first window, tab or pane that does not fit, so a
// caller never gets a half-filled one.
std::shared_ptr<Layout::Workspace> layoutOf(const TreeWorkspace& workspace)
{
    if (workspace.windows.empty() || workspace.windows.size() > static_cast<std::size_t>(Layout::surfaceLimit))
        return nullptr;
    std::shared_ptr<Layout::Workspace> model = Layout::Workspace::create();
    // Counting from 1 relies on a new workspace already having one surface: three windows need two
    // more.
    for (std::size_t w = 1; w < workspace.windows.size(); ++w)
        if (model->addSurface() == 0)
            return nullptr;
    // The slots first, while their minted numbers still tell them apart.
    std::vector<Layout::Surface*> slots;
    for (int w = 0; w < model->surfaceCount(); ++w)
        slots.push_back(model->surface(model->surfaceAt(w)));
    for (std::size_t w = 0; w < workspace.windows.size(); ++w) {
        const TreeWindow& window = workspace.windows[w];
        Layout::Surface* slot = slots[w];
        if (!slot || !fitsKey(window.windowNumber) || window.tabs.empty()
            || window.tabs.size() > static_cast<std::size_t>(Layout::tabLimit))
            return nullptr;
        slot->window = window.windowNumber;
        // Restarting at 0 makes the host's tabs overwrite the slot's tabs from the front, with
        // tabCount moving on by one per tab.
        slot->tabCount = 0;
        for (const TreeTab& tab : window.tabs) {
            std::optional<Panes::Tree> tree = treeOf(tab);
            if (!tree || !fitsKey(tab.tabNumber))
                return nullptr;
            Layout::Tab& made = slot->tabs[static_cast<std::size_t>(slot->tabCount++)];
            made.id = tab.tabNumber;
            made.tree = *tree;
            made.text = tab.name;
        }
        slot->activeIndex = window.activeTab < window.tabs.size() ? static_cast<int>(window.activeTab) : 0;
        slot->zoomedPane = 0;
        // The zoom is given as a tab index and an index into that tab's panes, while the model
        // wants the pane number. If either index is out of range, the zoom stays 0, meaning none.
        if (window.zoomed && window.zoomTab < window.tabs.size()
            && window.zoomPane < window.tabs[window.zoomTab].panes.size())
            slot->zoomedPane = window.tabs[window.zoomTab].panes[window.zoomPane].paneNumber;
    }
    const std::size_t active = workspace.activeWindow < workspace.windows.size() ? workspace.activeWindow : 0;
    // Has to follow the loop, because surfaces can be found by the host's window numbers only once
    // these are set.
    model->setActiveSurface(workspace.windows[active].windowNumber);
    return model;
}

// Writes to the core that holds the connection, which need not be the one passed in. The result
// says only whether the revision is new: after a channel change or a teardown, the same revision
// fills the core again but returns false.
bool WorkspaceMirror::refresh(RemoteSessionCore& core)
{
    RemoteSessionCore& holder = core.holdingCore();
    Protocol::Sync::SyncClientCore* sync = holder.syncCore.get();
    Protocol::Sync::ClientAttachment* attachment = sync ? sync->attachment.get() : nullptr;
    const Protocol::Sync::ClientConnection* connection = attachment ? attachment->current.get() : nullptr;
    if (!connection || connection->heldStructures.empty())
        return false;
    auto held = holder.workspaceNumber != 0 ? connection->heldStructures.find(holder.workspaceNumber)
                                            : connection->heldStructures.begin();
    if (held == connection->heldStructures.end())
        return false;
    // A record already taken on this channel: the core keeps it, unless a teardown forgot the revision.
    if (m_workspace && held->second.revision == m_revision && holder.channelCounter == m_channel
        && holder.structureRevision == m_revision)
        return false;
    // Worked out before m_revision is overwritten below.
    const bool newer = !m_workspace || held->second.revision != m_revision;
    std::optional<TreeWorkspace> decoded = decodeWorkspaceStructure(held->second.bytes);
    if (!decoded)
        return false;
    std::shared_ptr<Layout::Workspace> model = layoutOf(*decoded);
    if (!model)
        return false;
    // The revision the connection filed the record under replaces the one decoded from its bytes,
    // so the copy agrees with the value compared on the next refresh.
    decoded->structureRevision = held->second.revision;
    holder.workspaceModel = std::move(model);
    holder.workspaceNumber = held->first;
    holder.structureRevision = held->second.revision;
    // Rebuilt from nothing, so pairs of panes that have gone do not linger.
    // WorkspaceConnection::sendWorkspaceVerb searches these pairs by session number before it
    // forwards a verb.
    holder.paneSessions.clear();
    for (const TreeWindow& window : decoded->windows)
        for (const TreeTab& tab : window.tabs)
            for (const TreePane& pane : tab.panes)
                if (pane.sessionNumber != 0)
                    holder.paneSessions.emplace_back(pane.paneNumber, pane.sessionNumber);
    m_workspace = std::move(decoded);
    m_revision = held->second.revision;
    m_channel = holder.channelCounter;
    return newer;
}

// Gathers each tab's panes in full before deciding, because the wanted pane may come after others
// that belong in the answer. The first tab holding it wins.
std::vector<MirroredPane> WorkspaceMirror::tabPanes(const Protocol::Sync::ID128& hostPane) const
{
    if (!m_workspace)
        return {};
    for (const TreeWindow& window : m_workspace->windows)
        for (const TreeTab& tab : window.tabs) {
            std::vector<MirroredPane> panes;
            bool holds = false;
            for (const auto& [leaf, parent] : leavesOf(tab.root)) {
                // The count of panes gathered so far is the index of this leaf, so it must be read
                // before the push.
                const std::size_t index = panes.size();
                const TreePane* pane = index < tab.panes.size() ? &tab.panes[index] : nullptr;
                panes.push_back({leaf->hostPane, window.windowNumber, tab.tabNumber, pane ? pane->paneNumber : 0,
                                 pane ? pane->sessionNumber : 0, parent ? parent->orientation : std::uint8_t {0}});
                holds = holds || leaf->hostPane == hostPane;
            }
            if (holds)
                return panes;
        }
    return {};
}

std::optional<MirroredPane> WorkspaceMirror::find(const Protocol::Sync::ID128& hostPane) const
{
    for (const MirroredPane& pane : tabPanes(hostPane))
        if (pane.hostPane == hostPane && pane.pane != 0)
            return pane;
    return std::nullopt;
}

// Fills in only the place, kind and orientation. The request number and workspace are left for the
// sending side, as in sendWorkspaceVerb.
std::optional<WorkspaceIntent> WorkspaceMirror::intentFor(const Protocol::Sync::ID128& hostPane,
                                                          WorkspaceIntentType kind, std::uint8_t orientation) const
{
    const std::optional<MirroredPane> place = find(hostPane);
    if (!place)
        return std::nullopt;
    WorkspaceIntent intent;
    intent.kind = kind;
    intent.window = place->window;
    intent.tab = place->tab;
    intent.pane = place->pane;
    intent.orientation = orientation;
    return intent;
}

} // namespace Halcyrune::Session
