// Binding the connection's host panes to the terminals that show them: a caller's terminal, or a fresh
// one that the replica set (or, without a set, the panes themselves) owns.

#include "media/MediaServices.h"
#include "protocol/ClientConnection.h"
#include "screen/Scrolling.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <new>

namespace Halcyrune::Protocol::Sync {

namespace {

// A fresh replica comes to hold host images; the image store's services free them with the terminal.
const VT::Services& replicaTerminalServices()
{
    static const VT::Services table = [] {
        VT::Services filled = VT::inertServices();
        Image::installServices(filled);
        return filled;
    }();
    return table;
}

} // namespace

void ClientConnection::setPaneTerminal(std::uint32_t channel, Terminal* terminal)
{
    PaneReplica* pane = paneFor(channel);
    if (!pane || (terminal && pane->terminal == terminal))
        return;
    Terminal* const old = pane->terminal;
    const ID128 hostPane = pane->hostPane;

    std::unique_ptr<Terminal> fresh;
    if (!terminal) {
        fresh = std::make_unique<Terminal>(TerminalInitialization::fresh);
        VT::useServices(*fresh, replicaTerminalServices());
        if (settings.replicaHistoryLines != 0) {
            const auto lines = std::min<std::uint32_t>(settings.replicaHistoryLines, 1'000'000);
            fresh->scrollbackLimit = Screen::historyLimitFromSetting(static_cast<int>(lines));
        }
        terminal = fresh.get();
    }

    // The images follow the pane: those of the old terminal move once into the new one, and every pane
    // that shared the old terminal keeps its records for the new one.
    auto images = std::make_unique<ImageReplica>(terminal);
    for (PaneReplica& other : panes) {
        if (&other == pane || !old || other.terminal != old)
            continue;
        auto copy = other.images ? std::make_unique<ImageReplica>(*other.images) : std::make_unique<ImageReplica>();
        copy->terminal = terminal;
        other.images = std::move(copy);
    }
    if (pane->images)
        pane->images->moveTo(*images);
    pane->images = std::move(images);
    for (auto& slot : imageTransfers)
        if (slot && old && slot->target == old)
            slot->target = terminal;

    std::shared_ptr<Terminal> owner;
    if (replicas) {
        if (fresh)
            replicas->hold(hostPane, std::move(fresh));
        else
            replicas->holdLent(hostPane, *terminal);
    } else if (fresh) {
        owner = std::shared_ptr<Terminal>(std::move(fresh));
    }

    for (PaneReplica& other : panes) {
        if (&other != pane && (!old || other.terminal != old))
            continue;
        other.terminal = terminal;
        other.terminalOwner = owner;
    }

    for (PaneReplica& bound : panes) {
        if (bound.terminal != terminal)
            continue;
        recheckTransfers(bound);
        bound.history.requestCount = 0;
        bound.history.requestFrom = 0;
        if (bound.screenReady() && !bound.resyncBlocked)
            requestResync(bound, ResyncReason {1}, bound.shownPicture, shownScreenRows(bound));
    }
    if (isOpen())
        askForMissingImages();
}

std::span<const std::uint64_t> ClientConnection::shownScreenRows(const PaneReplica& pane)
{
    if (!pane.baseline)
        return {};
    const bool alternate = pane.terminal && pane.terminal->activeScreenIndex != 0;
    return pane.baseline->rows[alternate ? 1 : 0];
}

void ClientConnection::releaseTerminal(const Terminal& terminal)
{
    std::size_t calls = 0;
    for (std::size_t index = 0; index < panes.size() && calls < panes.size();) {
        if (panes[index].terminal != &terminal) {
            ++index;
            continue;
        }
        setPaneTerminal(panes[index].channel, nullptr);
        ++calls;
        index = 0;
    }
}

void ClientConnection::storeReplicas()
{
    if (!replicas || replicas->empty())
        return;
    for (const PaneReplica& pane : panes) {
        ReplicaSet::Held* held = replicas->find(pane.hostPane);
        if (held && held->terminal() == pane.terminal)
            static_cast<ReplicaSyncState&>(*held) = pane;
    }
}

std::vector<ClientConnection::BoundPane> ClientConnection::boundPanes() const
{
    std::vector<BoundPane> bound;
    bound.reserve(panes.size());
    for (const PaneReplica& pane : panes)
        bound.push_back({pane.channel, pane.hostPane});
    return bound;
}

std::uint32_t ClientConnection::handleForPane(ID128 hostPane) const
{
    for (const PaneReplica& pane : panes)
        if (pane.hostPane == hostPane)
            return pane.channel;
    return 0;
}

std::optional<StatusRecords> ClientConnection::paneStatus(std::uint32_t channel) const
{
    const PaneReplica* pane = paneFor(channel);
    if (!pane)
        return std::nullopt;
    if (pane->view != ViewState::live) {
        // A copy that cannot be made for memory is no status rather than the end of the program.
        try {
            return pane->status;
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
    }
    if (!pane->terminal)
        return std::nullopt;
    return statusRecordsOf(*pane->terminal);
}

} // namespace Halcyrune::Protocol::Sync
