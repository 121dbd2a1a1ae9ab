/*
 * Keeps the client's side of one host connection and turns its actions into encoded frames.
 * Methods append to streamOutput or datagrams, and the owner collects both with the take methods.
 * Time is passed in as microseconds: noteInputSent starts the wait for the host, probeLink and
 * sendDueAck act when their intervals have passed, and nextTickMicroseconds tells when that will
 * be. close and abandon both end in the closed state, but only close queues a Bye. body_ is a
 * shared scratch buffer, so it is cleared before a new message is encoded.
 */
#include "protocol/ClientConnection.h"

#include "codec/FastUTF8.h"
#include "protocol/TypographyMessage.h"

#include <algorithm>
#include <limits>
#include <new>

namespace Halcyrune::Protocol::Sync {

namespace {

// Comparing with the maximum less b avoids the overflow itself. A deadline that would wrap stays
// at the maximum instead of becoming a small number that looks long past.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint16_t saturatedU16(std::uint64_t value) { return static_cast<std::uint16_t>(std::min<std::uint64_t>(value, 0xFFFF)); }

void keepEarliest(std::optional<std::uint64_t>& earliest, std::uint64_t candidate)
{
    if (!earliest || candidate < *earliest)
        earliest = candidate;
}

} // namespace

ClientConnection::ClientConnection(const ConnectionSettings& connectionSettings, ClientIdentity clientIdentity)
    : settings(connectionSettings), identity(std::move(clientIdentity))
{
}

ClientConnection::~ClientConnection()
{
    storeReplicas();
    // Only the share this connection reported is taken back, so whatever else the accounts count
    // stays in place.
    if (installedAccount)
        installedAccount->bytes -= installedReported;
    if (heldAccount)
        heldAccount->bytes -= heldReported;
}

std::vector<std::uint8_t> ClientConnection::takeStreamOutput()
{
    // These run before the exchange, so that what they add to the stream leaves with this take.
    // The exchange leaves an empty buffer, and no byte is handed out twice.
    appendPastePiece();
    appendClipboardReplyChunk();
    return std::exchange(streamOutput, {});
}

std::vector<std::vector<std::uint8_t>> ClientConnection::takeDatagrams() { return std::exchange(datagrams, {}); }

// Returns null for an unknown channel, which callers use as their check. The pointer goes into
// panes and must not be kept across changes to that list.
ClientConnection::PaneReplica* ClientConnection::paneFor(std::uint32_t channel)
{
    for (PaneReplica& pane : panes)
        if (pane.channel == channel)
            return &pane;
    return nullptr;
}

const ClientConnection::PaneReplica* ClientConnection::paneFor(std::uint32_t channel) const
{
    // The cast lets both overloads share one search; the other one modifies nothing, and the
    // result becomes const again.
    return const_cast<ClientConnection*>(this)->paneFor(channel);
}

// Checks size, state and encoding before anything is queued, so a refused text leaves the stream
// as it was. Calls are also taken in the fresh state, before the connection is open.
bool ClientConnection::call(std::string_view text)
{
    if (text.size() > maxPayloadBytes || !callsEnabled)
        return false;
    if (state != ConnectionState::fresh && state != ConnectionState::open)
        return false;
    if (!Codec::FastUTF8::validate(text.data(), text.size()))
        return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return appendFrame(streamOutput, FrameKind::Call, 0, {bytes, text.size()});
}

void ClientConnection::close(ByeReason reason, std::string_view text)
{
    releaseClipboardReplies();
    abandonPaneTransfers();
    Bye bye {reason, std::string(text), ByeTrailer {PeerBuild {true, identity.build.generation, identity.build.appVersion},
                                                    identity.build.secondText}};
    body_.clear();
    encode(body_, bye);
    if (body_.empty()) {
        // The text or the trailer broke a limit: the reason still goes out, never an empty body.
        bye.text.clear();
        bye.trailer.reset();
        encode(body_, bye);
    }
    appendFrame(streamOutput, FrameKind::Bye, 0, body_);
    byeReason = reason;
    // The Bye is already in streamOutput and takeStreamOutput does not look at the state, so the
    // owner can still collect it after closing.
    state = ConnectionState::closed;
}

void ClientConnection::abandon()
{
    // Must come before the pointer is cleared, while this connection can still reach the set.
    storeReplicas();
    replicas = nullptr; // the next connection takes the set over
    releaseClipboardReplies();
    abandonPaneTransfers();
    state = ConnectionState::closed;
}

void ClientConnection::sendFacts()
{
    if (!callsEnabled || state == ConnectionState::transportLost || state == ConnectionState::closed)
        return;
    body_.clear();
    encode(body_, identity.facts);
    appendFrame(streamOutput, FrameKind::Facts, 0, body_);
}

void ClientConnection::setFocus(Modes::FocusState focus)
{
    const std::uint8_t focused = focus == Modes::FocusState::focused ? 1 : 0;
    if (focused == identity.facts.screenFocus)
        return;
    // The value is stored even when sendFacts sends nothing, so the next facts that do go out
    // carry it.
    identity.facts.screenFocus = focused;
    sendFacts();
}

std::array<std::uint16_t, 6> ClientConnection::screenValuesOf(const ClientGeometry& geometry)
{
    return {
        saturatedU16(geometry.columns),       saturatedU16(geometry.rows),
        saturatedU16(geometry.cellWidth),     saturatedU16(geometry.cellHeight),
        saturatedU16(geometry.drawableWidth), saturatedU16(geometry.drawableHeight),
    };
}

void ClientConnection::setGeometry(const ClientGeometry& geometry)
{
    const std::array<std::uint16_t, 6> values = screenValuesOf(geometry);
    if (values == identity.facts.screenValues)
        return;
    identity.facts.screenValues = values;
    sendFacts();
}

void ClientConnection::setPaneGeometry(std::uint32_t channel, const ClientGeometry& geometry)
{
    const std::array<std::uint16_t, 6> values = screenValuesOf(geometry);
    if (!paneFor(channel) || !callsEnabled || !isOpen())
        return;
    // The last values sent are remembered per channel, so repeated layout calls with the same size
    // add no frames.
    if (const auto sent = paneScreens.find(channel); sent != paneScreens.end() && sent->second == values)
        return;
    paneScreens[channel] = values;
    // Works on a copy: the pane's size and channel must not end up in the identity's facts, which
    // sendFacts sends for the whole client.
    Facts facts = identity.facts;
    facts.screenValues = values;
    facts.screenWord = channel;
    body_.clear();
    encode(body_, facts);
    appendFrame(streamOutput, FrameKind::Facts, 0, body_);
}

bool ClientConnection::sendFocus(std::uint32_t pane, Modes::FocusState focus)
{
    if (!paneFor(pane) || !isOpen())
        return false;
    body_.clear();
    encode(body_, Focus {focus == Modes::FocusState::focused});
    return appendFrame(streamOutput, FrameKind::Focus, pane, body_);
}

void ClientConnection::setView(std::uint32_t channel, ViewState view)
{
    PaneReplica* pane = paneFor(channel);
    if (!pane || !isOpen() || pane->view == view)
        return;
    // Once a pane has its ended text, only view value 2 is accepted.
    if (static_cast<std::uint8_t>(view) != 2 && pane->endedText)
        return;
    pane->view = view;
    if (view == ViewState::live)
        pane->status.reset();
    body_.clear();
    encode(body_, View {view});
    appendFrame(streamOutput, FrameKind::View, channel, body_);
}

void ClientConnection::publishTypography(std::uint32_t channel, const RichText::TypographyFacts& facts)
{
    PaneReplica* pane = paneFor(channel);
    if (!pane || !isOpen() || facts.generation == 0 || !RichText::isAdoptable(facts))
        return;
    if (pane->typography && *pane->typography == facts)
        return;
    // Allocated without throwing: if memory runs out, the earlier facts stay in place and the host
    // is told nothing, so both sides keep the same facts.
    auto* copy = new (std::nothrow) RichText::TypographyFacts(facts);
    if (!copy)
        return;
    pane->typography.reset(copy);
    body_.clear();
    encode(body_, facts);
    appendFrame(streamOutput, FrameKind::TypographyFacts, channel, body_);
}

void ClientConnection::publishProportionalFaces(const OSC::TextSizing::ProportionalFaceFacts& facts)
{
    if (!OSC::TextSizing::isAdoptable(facts) || (keptFaces && *keptFaces == facts))
        return;
    auto* copy = new (std::nothrow) OSC::TextSizing::ProportionalFaceFacts(facts);
    if (!copy)
        return;
    keptFaces.reset(copy);
    // Marks the new facts as not yet sent. They are kept even if the host does not take faces or
    // the connection is not open, and the flag turns true only after a frame was appended.
    keptFacesSent = false;
    if ((settings.hostTakesFaces & 1) == 0 || !isOpen())
        return;
    body_.clear();
    encode(body_, *keptFaces);
    appendFrame(streamOutput, FrameKind::ProportionalFaceFacts, 0, body_);
    keptFacesSent = true;
}

void ClientConnection::sendAck(std::uint64_t now)
{
    if (!ackDue)
        return;
    Ack ack;
    ack.lastSequence = lastSequence;
    // Tells how long the last sequence waited for this acknowledgement: received at 1000 and
    // acknowledged at 1250 gives 250. It stays 0 without a sequence or when now is not later, and
    // is capped to fit 32 bits.
    if (lastSequence != 0 && now > lastSequenceAt)
        ack.delayMicroseconds = static_cast<std::uint32_t>(std::min<std::uint64_t>(now - lastSequenceAt, 0xFFFFFFFF));
    ack.receivedCount = receivedCount;
    ackedCount = receivedCount;
    for (PaneReplica& pane : panes) {
        // Only panes with news since their last report are listed, and the flag is cleared as they
        // are added.
        if (!pane.ackNeeded)
            continue;
        const std::uint64_t effectsDone = pane.effectCursor ? pane.effectCursor->lastCompletedBatchEnd : 0;
        ack.panes.push_back({pane.channel, {pane.shownPicture, pane.history.contiguousHead(), effectsDone}});
        pane.ackNeeded = false;
    }
    body_.clear();
    encode(body_, ack);
    appendFrame(streamOutput, FrameKind::Ack, 0, body_);
    ++acksSent;
    ackDue = false;
    ackUrgent = false;
}

void ClientConnection::noteInputSent(std::uint64_t now)
{
    if (!isOpen())
        return;
    // An acknowledgement that is due leaves with the input instead of waiting out its delay.
    sendAck(now);
    // Only the first unanswered input sets the time. With input at 100 and 300 it stays 100;
    // otherwise steady typing would keep pushing the probe back.
    if (!awaitingSince)
        awaitingSince = now;
    if (!silentSince)
        silentSince = now;
}

void ClientConnection::requestResync(PaneReplica& pane, ResyncReason reason, std::uint64_t value,
                                     std::span<const std::uint64_t> values)
{
    // Allows one request at a time per pane. Nothing is sent while one is pending, while a retry
    // time is set or after the pane has its ended text.
    if (pane.resyncPending || pane.endedText || pane.resyncRetryAt)
        return;
    pane.resyncPending = true;
    ++resyncsRequested;
    // Values beyond the limit are cut off, and the request still goes out with the first ones.
    const std::size_t kept = std::min(values.size(), maxResyncValues);
    body_.clear();
    encode(body_, Resync {reason, value, std::vector<std::uint64_t>(values.begin(), values.begin() + kept)});
    appendFrame(streamOutput, FrameKind::Resync, pane.channel, body_);
}

bool ClientConnection::sendControlUploadChunk(const BulkChunk& chunk)
{
    if (!isOpen() || chunk.transferId == 0 || chunk.data.empty() || chunk.data.size() > maxBulkChunkData
        || chunk.finalValue)
        return false;
    body_.clear();
    encode(body_, chunk);
    // The data limit alone is not enough, since the encoded chunk also carries its other fields
    // and has to fit the payload limit as a whole.
    return body_.size() <= maxPayloadBytes && appendFrame(streamOutput, FrameKind::BulkChunk, 0, body_);
}

// Finds a dead link in two steps. With a silence interval of 2 seconds and input sent at 10, a
// probe goes out at 12; if probeSentAt is still set at 14, the transport counts as lost.
// ClientAttachment::tick then reacts to that state.
void ClientConnection::probeLink(std::uint64_t now)
{
    if (!isOpen())
        return;
    const std::uint64_t silence = silenceInterval();
    if (probeSentAt) {
        // The first comparison guards the unsigned subtraction, which would give a huge interval
        // if now were earlier than the probe.
        if (now >= *probeSentAt && now - *probeSentAt >= silence) {
            state = ConnectionState::transportLost;
            releaseClipboardReplies();
            abandonPaneTransfers();
        }
        return;
    }
    if (!awaitingSince || now < *awaitingSince || now - *awaitingSince < silence)
        return;
    body_.clear();
    encode(body_, Probe {now});
    bool queued = false;
    // A datagram is preferred when the whole frame fits the limit; otherwise the probe goes out on
    // the stream, so it is not dropped for its size.
    if (settings.datagramLimit != 0) {
        std::vector<std::uint8_t> frame;
        if (appendFrame(frame, FrameKind::Probe, 0, body_) && frame.size() <= settings.datagramLimit) {
            datagrams.push_back(std::move(frame));
            queued = true;
        }
    }
    if (!queued)
        appendFrame(streamOutput, FrameKind::Probe, 0, body_);
    lastProbeAt = now;
    ++probesSent;
    probeSentAt = now;
}

void ClientConnection::sendDueAck(std::uint64_t now)
{
    if (!ackDue)
        return;
    if (ackUrgent || (now >= ackDueSince && now - ackDueSince >= ackDelay()))
        sendAck(now);
}

// Until a round trip is measured, the floor applies. After that it is four trips but no less than
// the floor: with a floor of 1000000 and a trip of 300000 the result is 1200000.
std::uint64_t ClientConnection::silenceInterval() const
{
    if (!roundTrip)
        return settings.silenceFloor;
    const std::uint64_t fourTrips = *roundTrip > std::numeric_limits<std::uint64_t>::max() / 4
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : *roundTrip * 4;
    return std::max(settings.silenceFloor, fourTrips);
}

std::uint64_t ClientConnection::ackDelay() const
{
    const bool wide = identity.facts.wideAckPacing != 0;
    const std::uint64_t trip = roundTrip.value_or(0);
    const AckDelayBounds& bounds = settings.ackDelayBounds[wide ? 1 : 0];
    // std::clamp requires the lower bound not to exceed the upper one, so settings given the wrong
    // way round collapse to the lower bound.
    const std::uint64_t upper = std::max(bounds.lower, bounds.upper);
    // A trip of 80000 gives 40000 with wide pacing and 20000 without, before the bounds apply.
    // Doubling comes after the clamp, so a doubled delay may exceed the upper bound.
    const std::uint64_t delay = std::clamp(wide ? trip >> 1 : trip >> 2, bounds.lower, upper);
    return identity.facts.doubleAckPacing == 1 ? saturatingAdd(delay, delay) : delay;
}

LinkFacts ClientConnection::linkFacts() const
{
    LinkFacts facts;
    facts.stallSince = stallSince;
    facts.silentSince = silentSince;
    facts.silenceAfter = silenceInterval();
    const bool showsLive = std::any_of(panes.begin(), panes.end(), [](const PaneReplica& pane) {
        return pane.view == ViewState::live;
    });
    // A stall limit is set only while the user can notice one: a pane shows live output and the
    // screen has focus. The check for a zero count also keeps the subtraction below from wrapping.
    if (showsLive && hostParameters && identity.facts.screenFocus == 1 && hostParameters->stallThresholdCount != 0) {
        const std::uint64_t last = std::min<std::uint64_t>(hostParameters->stallThresholdCount, 8) - 1;
        // Steps past the end stay on the last threshold: with a count of 3 and a stallStep of 5,
        // the index is 2. The cap of 8 limits the index to 7 whatever count the host sends.
        const std::uint64_t step = std::min(last, stallStep);
        facts.stallAfter = saturatingAdd(hostParameters->stallThresholds[step], facts.silenceAfter);
    }
    return facts;
}

LinkJudgement ClientConnection::linkState(std::uint64_t now) const { return judgeLink(linkFacts(), now); }

std::optional<std::uint64_t> ClientConnection::nextLinkStallMicroseconds(std::uint64_t now) const
{
    if (!isOpen())
        return std::nullopt;
    return nextStallMicroseconds(linkFacts(), now);
}

// Gives the earliest time at which a tick has work, or none when nothing is pending. An
// acknowledgement due since 500 with a delay of 200 and a probe sent at 600 with a silence of 1000
// give 700 and 1600, so the result is 700. The sums mirror sendDueAck and probeLink and have to
// change with them.
std::optional<std::uint64_t> ClientConnection::nextTickMicroseconds() const
{
    if (!isOpen())
        return std::nullopt;
    // A clipboard reply that is ready needs no waiting, and 0 lies before any other deadline.
    for (const auto& slot : clipboardReplies)
        if (slot && slot->ready && slot->transfer != 0)
            return 0;
    std::optional<std::uint64_t> next;
    if (ackDue)
        keepEarliest(next, ackUrgent ? ackDueSince : saturatingAdd(ackDueSince, ackDelay()));
    // Once a probe is out, only its own deadline matters, just as probeLink then ignores
    // awaitingSince.
    if (probeSentAt)
        keepEarliest(next, saturatingAdd(*probeSentAt, silenceInterval()));
    else if (awaitingSince)
        keepEarliest(next, saturatingAdd(*awaitingSince, silenceInterval()));
    for (const PaneReplica& pane : panes)
        if (pane.resyncRetryAt)
            keepEarliest(next, *pane.resyncRetryAt);
    return next;
}

// An unknown channel gives zeros, which a caller cannot tell from a pane whose receipt is still
// zero.
std::array<std::uint64_t, 2> ClientConnection::receipt(std::uint32_t channel) const
{
    const PaneReplica* pane = paneFor(channel);
    return pane ? pane->inputReceipt : std::array<std::uint64_t, 2> {};
}

std::optional<ViewState> ClientConnection::paneView(std::uint32_t channel) const
{
    const PaneReplica* pane = paneFor(channel);
    return pane ? std::optional(pane->view) : std::nullopt;
}

// Null means either an unknown channel or a pane without facts. The pointer goes into the replica
// and lasts only as long as that entry and its facts do.
const PaneFacts* ClientConnection::paneFacts(std::uint32_t channel) const
{
    const PaneReplica* pane = paneFor(channel);
    return pane && pane->facts ? &*pane->facts : nullptr;
}

// Searches the listed panes by identity instead of the replicas by channel, so it needs no channel
// for the pane.
const PaneFacts* ClientConnection::listedPaneFacts(ID128 id) const
{
    for (const ListedPane& pane : listedPanes)
        if (pane.pane == id)
            return pane.facts ? &*pane.facts : nullptr;
    return nullptr;
}

const StatusRecords* ClientConnection::listedPaneStatus(ID128 id) const
{
    for (const ListedPane& pane : listedPanes)
        if (pane.pane == id)
            return pane.status ? &*pane.status : nullptr;
    return nullptr;
}

void ClientConnection::releaseClipboardReplies()
{
    for (auto& slot : clipboardReplies)
        slot.reset();
}

// Shared by close, abandon and the loss found in probeLink. The panes themselves stay in the list,
// so their views and receipts can still be read afterwards.
void ClientConnection::abandonPaneTransfers()
{
    for (PaneReplica& pane : panes) {
        abandonImages(pane);
        abandonEffects(pane.channel);
    }
}

} // namespace Halcyrune::Protocol::Sync
