/*
 * Passes a session's calls on to the connection inside the current attachment, after checking that
 * there is one to receive them. Drains and sends go through connection() or, where the open state
 * is required, openConnection(), and local panes become channels through channelOf. Focus,
 * typography and face facts are stored here before they are sent, so they remain when a connection
 * goes. A lost transport leaves the attachment in place but no longer live, until
 * replaceAttachment supplies the next one.
 */
#include "protocol/SyncClientCore.h"

#include "protocol/Frame.h"
#include "protocol/Input.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <chrono>
#include <new>

namespace Halcyrune::Protocol::Sync {

namespace {

class SteadyClock final : public SyncClock {
public:
    std::uint64_t microseconds() const override
    {
        const auto since = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
    }
};

} // namespace

const SyncClock& steadyClock()
{
    // Never destroyed: a remote link torn down while the process exits still reads the time.
    static const SteadyClock* const clock = new SteadyClock;
    return *clock;
}

SyncClientCore::SyncClientCore(const SyncClock& clock, SyncClientOwner* coreOwner) : owner(coreOwner), clock_(&clock) {}

SyncClientCore::~SyncClientCore() = default;

std::uint64_t SyncClientCore::now() const { return clock_->microseconds(); }

void SyncClientCore::replaceAttachment(std::unique_ptr<ClientAttachment> replacement)
{
    // Assigning over the pointer would destroy the old attachment at once. If this call comes from
    // inside that attachment's own tick, its code is still on the stack, so it is parked until
    // tickScreen has unwound. Passing null leaves the core with no live attachment.
    if (attachment && ticking_ > 0)
        doomed_.push_back(std::move(attachment));
    attachment = std::move(replacement);
    attachmentLive = attachment != nullptr;
}

// Gives the connection in whatever state it is, so callers that must have an open one use
// openConnection() instead. A result other than null also proves that attachment is set, which
// lets callers use it unchecked.
ClientConnection* SyncClientCore::connection() const
{
    return attachmentLive && attachment ? attachment->current.get() : nullptr;
}

ClientConnection* SyncClientCore::openConnection() const
{
    ClientConnection* current = connection();
    return current && current->state == ConnectionState::open ? current : nullptr;
}

ID128 SyncClientCore::paneIdentity(std::uint32_t pane) const
{
    const auto found = paneTable.find(pane);
    return found != paneTable.end() ? found->second : ID128 {pane, fallbackHigh};
}

std::uint32_t SyncClientCore::channelOf(const ClientConnection& current, std::uint32_t pane) const
{
    // A handle of 0 means that the connection has none for this pane; the callers that send focus
    // or typography test for it first.
    return current.handleForPane(paneIdentity(pane));
}

bool SyncClientCore::isScreenLost() const
{
    if (!attachmentLive || !attachment)
        return false;
    return attachment->lost || (attachment->current && attachment->current->state == ConnectionState::transportLost);
}

bool SyncClientCore::isScreenAttached() const { return openConnection() != nullptr; }

void SyncClientCore::setScreenFocus(Modes::FocusState focus)
{
    screenFocus = focus;
    if (ClientConnection* current = connection())
        current->setFocus(focus);
}

bool SyncClientCore::call(std::string_view text)
{
    ClientConnection* current = connection();
    return current && current->call(text);
}

bool SyncClientCore::sendControlUploadChunk(const BulkChunk& chunk)
{
    ClientConnection* current = openConnection();
    if (!current || chunk.transferId == 0 || chunk.data.empty() || chunk.data.size() > maxBulkChunkData)
        return false;
    // The final flag and a nonzero tag are refused here, so only plain middle chunks pass, holding
    // from 1 to maxBulkChunkData bytes under a nonzero transfer id.
    if (chunk.finalValue || std::ranges::any_of(chunk.tag, [](std::uint8_t byte) { return byte != 0; }))
        return false;
    return current->sendControlUploadChunk(chunk);
}

std::vector<HostNotice> SyncClientCore::takeHostNotifies()
{
    ClientConnection* current = connection();
    // The exchange leaves an empty list behind, so each notice is handed out once. The connection
    // need not be open, so notices can still be collected from one that has left that state.
    return current ? std::exchange(current->hostNotices, {}) : std::vector<HostNotice> {};
}

std::vector<std::string> SyncClientCore::takeCallResults()
{
    ClientConnection* current = connection();
    return current ? std::exchange(current->callResults, {}) : std::vector<std::string> {};
}

void SyncClientCore::noteAttachments(AttachmentsList list)
{
    if (openConnection())
        attachment->noteAttachments(std::move(list));
}

void SyncClientCore::tickScreen()
{
    if (!connection())
        return;
    // A depth rather than a flag, because a tick may lead back into this method. Only the
    // outermost call, on returning to 0, frees the parked attachments; an inner one would destroy
    // an attachment whose tick is still running further up the stack.
    ++ticking_;
    attachment->tick(now());
    --ticking_;
    if (ticking_ == 0)
        doomed_.clear();
}

void SyncClientCore::noteTransportLost()
{
    ++reconnects;
    // The live flag is tested here and cleared below, so an attachment hears of the loss once,
    // even when resetForReconnect follows noteTransportLost.
    if (attachment && attachmentLive)
        attachment->transportLost(now());
    attachmentLive = false;
}

void SyncClientCore::resetForReconnect()
{
    reconnects += 2;
    if (attachment && attachmentLive)
        attachment->transportLost(now());
    attachmentLive = false;
    std::array<std::optional<PendingRequest>, pendingRequestSlots> abandoned = std::exchange(pending, {});
    // The owner hears of them only once every slot is empty, so that it may start new requests.
    for (const std::optional<PendingRequest>& request : abandoned)
        if (request && owner)
            owner->requestAbandoned(request->number, abandonedByReconnect);
    connectionBytes.clear();
    connectionTexts.clear();
    connectionPanes.clear();
    connectionText.clear();
    connectionCount = 0;
    structureSent = false;
    listingAsked = false;
    // Only the flag drops; the table keeps its entries, so paneIdentity goes on answering from
    // them. boundPaneIdentity and isGeometryOwnedElsewhere give their neutral results until the
    // flag is set again.
    paneTableReady = false;
}

LinkJudgement SyncClientCore::screenLinkState() const
{
    return connection() ? attachment->linkState(now()) : LinkJudgement {};
}

std::optional<std::uint64_t> SyncClientCore::screenTickDueMicroseconds() const
{
    const ClientConnection* current = connection();
    if (!current)
        return std::nullopt;
    const std::optional<std::uint64_t> tick = current->nextTickMicroseconds();
    const std::optional<std::uint64_t> stall = current->nextLinkStallMicroseconds(now());
    // Either deadline may be absent, and the earlier one wins: a tick due at 5,000 and a stall at
    // 3,000 give 3,000. With neither, the result is empty and there is nothing to wait for.
    if (!stall)
        return tick;
    return tick ? std::min(*tick, *stall) : *stall;
}

std::optional<std::uint64_t> SyncClientCore::screenTickDelayMicroseconds() const
{
    const std::optional<std::uint64_t> due = screenTickDueMicroseconds();
    if (!due)
        return std::nullopt;
    const std::uint64_t at = now();
    // An overdue deadline gives 0. The times are unsigned, so subtracting 5,200 from 5,000 would
    // wrap to an enormous delay.
    return *due >= at ? *due - at : 0;
}

void SyncClientCore::takeScreenOutput(std::vector<std::uint8_t>& out)
{
    ClientConnection* current = connection();
    if (!current)
        return;
    const std::vector<std::uint8_t> bytes = current->takeStreamOutput();
    // Appended, so bytes already waiting in the caller's buffer stay ahead of these.
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::vector<std::vector<std::uint8_t>> SyncClientCore::takeScreenDatagrams()
{
    ClientConnection* current = connection();
    return current ? current->takeDatagrams() : std::vector<std::vector<std::uint8_t>> {};
}

std::uint32_t SyncClientCore::paneHandle(std::uint32_t pane) const
{
    const ClientConnection* current = connection();
    return current ? channelOf(*current, pane) : 0;
}

bool SyncClientCore::isGeometryOwnedElsewhere(std::uint32_t pane) const
{
    const ClientConnection* current = openConnection();
    // Ownership that is not yet known counts as not elsewhere: without a welcome, a ready pane
    // table, a replica with facts and a named owner, the answer is false.
    if (!current || !current->welcome || !paneTableReady)
        return false;
    const ClientConnection::PaneReplica* replica = current->paneFor(channelOf(*current, pane));
    if (!replica || !replica->facts || !replica->facts->geometry.owner)
        return false;
    const GeometryOwner& geometryOwner = *replica->facts->geometry.owner;
    return ID128 {geometryOwner.low, geometryOwner.high} != attachment->clientIdentity;
}

void SyncClientCore::setPaneFocus(std::uint32_t pane, Modes::FocusState focus)
{
    // A pane's first report is sent even if it says unfocused, since there is no earlier value to
    // compare with; after that only changes go out. The value is stored before the connection is
    // looked at, so it is kept while there is none.
    const auto [entry, inserted] = paneFocus.try_emplace(pane, focus);
    if (!inserted) {
        if (entry->second == focus)
            return;
        entry->second = focus;
    }
    ClientConnection* current = connection();
    if (!current || current->state != ConnectionState::open)
        return;
    const std::uint32_t channel = channelOf(*current, pane);
    if (channel != 0)
        current->sendFocus(channel, focus);
}

std::optional<ID128> SyncClientCore::boundPaneIdentity(std::uint32_t pane) const
{
    const ClientConnection* current = openConnection();
    if (!current || !paneTableReady)
        return std::nullopt;
    const auto found = paneTable.find(pane);
    if (found == paneTable.end() || current->handleForPane(found->second) == 0)
        return std::nullopt;
    return found->second;
}

void SyncClientCore::releaseSessionTerminal(std::uint32_t pane)
{
    std::optional<RichText::TypographyFacts> removed;
    if (const auto found = typography.find(pane); found != typography.end()) {
        // Copied before the erase, which destroys the entry; the copy is then altered and sent as
        // the pane's last typography. A pane that never published any skips that message.
        removed = found->second;
        typography.erase(found);
    }
    ClientConnection* current = connection();
    if (!current)
        return;
    const std::uint32_t channel = channelOf(*current, pane);
    if (removed) {
        // The host drops the pane's offered catalogue and flags with it.
        removed->flags[0] = 0;
        removed->flags[1] = 0;
        removed->catalogKind = 0;
        if (ClientConnection::PaneReplica* replica = current->paneFor(channel))
            replica->typography.reset(); // sent once more even when the copy matches
        current->publishTypography(channel, *removed);
    }
    current->setPaneTerminal(channel, nullptr);
}

void SyncClientCore::withdrawTerminal(const Terminal& terminal)
{
    if (ClientConnection* current = connection())
        current->releaseTerminal(terminal);
    // The attachment is searched even when it is no longer live, because its replica entries can
    // still point at this terminal. Entries match by address, not by content.
    if (attachment)
        std::erase_if(attachment->replicas.entries,
                      [&](const ReplicaSet::Entry& entry) { return entry.held && entry.held->terminal() == &terminal; });
}

void SyncClientCore::publishTypography(std::uint32_t pane, const RichText::TypographyFacts& facts)
{
    typography.insert_or_assign(pane, facts);
    ClientConnection* current = connection();
    if (!current)
        return;
    if (const std::uint32_t channel = channelOf(*current, pane); channel != 0)
        current->publishTypography(channel, facts);
}

void SyncClientCore::publishProportionalFaces(const OSC::TextSizing::ProportionalFaceFacts& facts)
{
    if (faces && *faces == facts)
        return;
    // If the allocation fails, the earlier facts stay and nothing is sent. The comparison above
    // then still sees a difference, so a later call with the same facts tries again.
    auto* copy = new (std::nothrow) OSC::TextSizing::ProportionalFaceFacts(facts);
    if (!copy)
        return;
    faces.reset(copy);
    if (ClientConnection* current = connection())
        current->publishProportionalFaces(*faces);
}

void SyncClientCore::buildExit(std::vector<std::uint8_t>& out)
{
    std::vector<std::uint8_t> body;
    // Needs no connection: the encoded message is framed and appended to the caller's buffer, and
    // delivering it is left to the caller.
    encode(body, Bye {ByeReason::ended, {}, std::nullopt});
    appendFrame(out, FrameKind::Bye, 0, body);
}

} // namespace Halcyrune::Protocol::Sync
