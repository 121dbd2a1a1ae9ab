// The shared link of one host workspace: attached cores forward structure calls and focus to the
// link core, which alone holds the connection. Entries outlive their cores (a detached entry only
// loses its token), and every call holds a copy of the shared reference so that the link outlives it.

#include "protocol/RemoteSession.h"

#include "protocol/ReplicaSet.h"

#include <algorithm>
#include <limits>

namespace Halcyrune::Session {

// Takes over syncCore and builds the link core inside a shared link. Copies of the returned value
// share that one link, which lives until the last strong reference to it is gone.
WorkspaceConnection WorkspaceConnection::create(RemoteSessionServices& services, RemoteSessionListener& listener,
                                                WorkScheduler& scheduler,
                                                std::unique_ptr<Protocol::Sync::SyncClientCore> syncCore,
                                                std::uint32_t paneKey)
{
    return WorkspaceConnection(std::make_shared<WorkspaceLink>(services, listener, scheduler, std::move(syncCore), paneKey));
}

RemoteSessionCore& WorkspaceConnection::connection() { return m_link->core; }

void WorkspaceConnection::attach(RemoteSessionCore& core)
{
    // The link core never becomes an entry of its own link. It would otherwise count in the focus
    // tally and hold a strong reference to the link it belongs to.
    if (!m_link || &core == &m_link->core)
        return;
    WorkspaceLink::Attachment& entry = m_link->attachments[core.paneKey];
    // An entry left by an earlier core under the same pane key is reused, so its old focus and
    // forward holds must be cleared first. If that earlier core is still alive, it loses its place
    // here and linkEntryOf no longer finds it.
    entry = {};
    entry.token = WeakPtr<RemoteSessionCore>(core.lifetime);
    core.sharedConnection = *this;
}

WorkspaceConnection::Subscription WorkspaceConnection::subscribe(LinkSubscriber& subscriber)
{
    // Keys only count up, so releasing an old subscription cannot remove a later subscriber. The
    // link stores a bare pointer, so the subscriber must stay alive until its Subscription is
    // released.
    const std::uint64_t key = m_link->nextListenerKey++;
    m_link->listeners.emplace(key, &subscriber);
    return Subscription(m_link, key);
}

WorkspaceConnection::Subscription& WorkspaceConnection::Subscription::operator=(Subscription&& other) noexcept
{
    if (this != &other) {
        // The subscription held so far has to go first, as nothing else remembers its key once
        // m_key is overwritten. The moved-from object is left with an empty link, so its
        // destructor erases nothing.
        release();
        m_link = std::move(other.m_link);
        m_key = other.m_key;
    }
    return *this;
}

WorkspaceConnection::Subscription::~Subscription() { release(); }

void WorkspaceConnection::Subscription::release()
{
    // The reference is weak, so a subscription may outlive the link; the list is then gone and
    // nothing needs erasing.
    if (const std::shared_ptr<WorkspaceLink> link = m_link.lock())
        std::erase_if(link->listeners, [&](const auto& entry) { return entry.first == m_key; });
    m_link.reset();
}

namespace {

// The entry whose token still designates exactly this core, scanning in key order.
WorkspaceLink::Attachment* linkEntryOf(WorkspaceLink& link, const RemoteSessionCore& core)
{
    for (auto& [key, entry] : link.attachments)
        if (entry.token.core() == &core)
            return &entry;
    return nullptr;
}

} // namespace

// Reduces the focus of the live entries to one state for the link core: focused if one of them is
// focused or has not reported yet, and also if none is live. With one entry unfocused and another
// unknown the result is focused; once the second reports unfocused, it becomes unfocused.
void WorkspaceConnection::republishFocus()
{
    bool anyLive = false;
    bool focused = false;
    for (const auto& [key, entry] : m_link->attachments) {
        if (!entry.token.core())
            continue;
        anyLive = true;
        focused = focused || !entry.focusKnown || entry.focus == Modes::FocusState::focused;
    }
    m_link->core.applyScreenFocus(!anyLive || focused ? Modes::FocusState::focused : Modes::FocusState::unfocused);
}

void WorkspaceConnection::noteFocus(RemoteSessionCore& core, Modes::FocusState focus)
{
    if (!m_link)
        return;
    const std::shared_ptr<WorkspaceLink> keep = m_link;
    WorkspaceLink::Attachment* entry = linkEntryOf(*keep, core);
    if (!entry)
        return;
    entry->focus = focus;
    entry->focusKnown = true;
    republishFocus();
}

// Drops the core's token and then unbinds its terminal from the replicas. The second part also
// runs when no entry matched, for instance because another core took over the pane key.
void WorkspaceConnection::detach(RemoteSessionCore& core)
{
    if (!m_link)
        return;
    const std::shared_ptr<WorkspaceLink> keep = m_link;
    RemoteSessionCore& linkCore = keep->core;
    for (auto& [key, entry] : keep->attachments) {
        if (entry.token.core() != &core)
            continue;
        // Cleared before republishing, or the leaving core would still be counted as live.
        entry.token = {};
        entry.focusKnown = false;
        republishFocus();
        if (linkCore.syncCore)
            linkCore.syncCore->releaseSessionTerminal(key);
        linkCore.flushScreen();
        break;
    }
    if (!core.terminal || !linkCore.syncCore)
        return;
    Protocol::Sync::SyncClientCore& sync = *linkCore.syncCore;
    Protocol::Sync::ClientAttachment* attachment = sync.attachment.get();
    Protocol::Sync::ClientConnection* connection = attachment ? attachment->current.get() : nullptr;
    if (connection) {
        // Unbinding may reorder the replicas, so each round scans from the start again.
        std::size_t rounds = connection->panes.size();
        // One round per pane is enough to unbind each replica showing this terminal, and the limit
        // ends the loop even if a replica stays bound.
        while (rounds-- > 0) {
            const auto bound = std::ranges::find_if(
                connection->panes, [&](const auto& replica) { return replica.terminal == core.terminal; });
            if (bound == connection->panes.end())
                break;
            connection->setPaneTerminal(bound->channel, nullptr);
        }
    }
    if (attachment)
        attachment->replicas.forgetLent(*core.terminal);
}

// Returns the number under which the request was sent, or 0 when it was refused or the send
// failed. The caller's intent is taken by value, because the request number and workspace are
// filled in here.
std::uint32_t WorkspaceConnection::sendWorkspaceVerb(RemoteSessionCore& core, WorkspaceIntent intent)
{
    if (intent.kind == WorkspaceIntentType::closeWindow || intent.kind == WorkspaceIntentType::unused || !m_link)
        return 0;
    const std::shared_ptr<WorkspaceLink> keep = m_link;
    WorkspaceLink& link = *keep;
    const auto found = link.attachments.find(core.paneKey);
    if (found == link.attachments.end() || found->second.token.core() != &core)
        return 0;
    const WorkspaceLink::Attachment& entry = found->second;
    if (entry.forwardHolds[0] != 0 || entry.forwardHolds[1] != 0 || !core.live || core.paneKey == 0)
        return 0;
    RemoteSessionCore& root = link.core.holdingCore();
    // The pane key is compared with the session half of each pair. With the pair (7, 42), a core
    // with key 42 passes; a core whose session the host shows in no pane is refused.
    const auto pair = std::ranges::find_if(root.paneSessions,
                                           [&](const auto& paneSession) { return paneSession.second == core.paneKey; });
    if (pair == root.paneSessions.end() || pair->first == 0)
        return 0;
    if (link.requests.size() >= WorkspaceLink::requestLimit)
        return 0;
    RemoteSessionCore& linkCore = link.core;
    // Stopping at the largest value keeps the counter from wrapping to 0, which callers read as
    // failure.
    if (!linkCore.live || linkCore.structureCallCounter == std::numeric_limits<std::uint32_t>::max())
        return 0;
    const std::uint32_t number = ++linkCore.structureCallCounter;
    intent.requestNumber = number;
    intent.workspace = root.workspaceID();
    // Entered before the send, so that the request is already known if an answer comes at once. A
    // failed send removes the entry, but its number stays used.
    link.requests.try_emplace(number, WeakPtr<RemoteSessionCore>(core.lifetime));
    if (linkCore.sendStructureCall(intent, 0))
        return number;
    link.requests.erase(number);
    return 0;
}

} // namespace Halcyrune::Session
