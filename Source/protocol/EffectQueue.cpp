// The connection's tick and its queue of host effects: each pane's effects taken strictly in arrival
// order, each waiting for its picture and payload, recorded as received before the sink sees it, so
// that no effect reaches the sink twice across reconnections.

#include "protocol/ClientConnection.h"

#include <algorithm>

namespace Halcyrune::Protocol::Sync {

void ClientConnection::queueEffect(DeferredEffect effect)
{
    // The sizes are read before the move empties the entry. Whatever later takes bytes out of the
    // queue must subtract the same sizes, as deliverEffect, takeClipboard and abandonEffects do.
    deferredBytes += effect.packet.size() + effect.payload.size();
    deferredEffects.push_back(std::move(effect));
}

void ClientConnection::tick(std::uint64_t now)
{
    if (!isOpen())
        return;
    // Keeps a tick made from inside the sink from starting a second drain, which would erase
    // entries under the outer one's index.
    if (!effectsBusy) {
        effectsBusy = true;
        drainEffects(now);
        effectsBusy = false;
        if (!isOpen())
            return;
    }
    probeLink(now);
    // A lost link ends the tick here, before any resync request or acknowledgement is sent.
    if (state == ConnectionState::transportLost || !isOpen())
        return;
    for (PaneReplica& pane : panes) {
        if (!pane.resyncRetryAt || *pane.resyncRetryAt > now)
            continue;
        // Cleared before the call, so that a new retry time set during the request is not wiped.
        pane.resyncRetryAt.reset();
        requestResync(pane, ResyncReason {3}, pane.shownPicture, shownScreenRows(pane));
    }
    // Comes after the drain, so a batch completed in this tick is already marked for
    // acknowledgement.
    sendDueAck(now);
}

void ClientConnection::drainEffects(std::uint64_t now)
{
    // Each pass starts again at the front, because a delivered effect may have been what held back
    // a later one of its pane.
    while (isOpen() && drainPass(now)) {
    }
}

namespace {

constexpr std::string_view noPayload = "an Effect has no authorized exact payload";
constexpr std::size_t clipboardInlineHeader = 9; // selector, transfer id, payload length
constexpr std::size_t soundSlotOffset = 16;      // the sample slot a sound names, 1 to 25
constexpr Role roleBeforeAcceptance {2};         // read until the host's acceptance names the role
constexpr std::uint8_t playedHere = 0;           // the disposition whose sound plays from this pane's slot

bool sameSample(const SampleIdentity& one, const SampleIdentity& other)
{
    return one.word == other.word && one.sampleCount == other.sampleCount && one.digest == other.digest;
}

} // namespace

// Delivers at most one effect. Delivery erases from the queue and the sink may change it further,
// so the index is not used again; true asks drainEffects for a fresh pass, false means that
// everything waits or the connection closed.
bool ClientConnection::drainPass(std::uint64_t now)
{
    for (std::size_t index = 0; index < deferredEffects.size(); ++index) {
        const EffectStep step = deliverEffect(index, now);
        if (step != EffectStep::waits)
            return step == EffectStep::goesOn;
    }
    return false;
}

ClientConnection::EffectStep ClientConnection::failEffects(ByeReason reason, std::string_view text)
{
    // Closing and returning the step together lets a caller leave in one statement; the closed
    // step then ends the pass and the drain.
    close(reason, text);
    return EffectStep::closed;
}

// Takes the queued effect at `index` if nothing holds it back: an earlier effect of its pane, its
// picture, or its payload still arriving.
ClientConnection::EffectStep ClientConnection::deliverEffect(std::size_t index, std::uint64_t now)
{
    DeferredEffect& entry = deferredEffects[index];
    // The channel and host pane are copied because both are needed after the entry is erased.
    const std::uint32_t channel = entry.pane;
    const ID128 hostPane = entry.hostPane;
    const auto first = deferredEffects.begin();
    const auto samePane = [&](const DeferredEffect& other) { return other.pane == channel; };
    // Only the same pane holds an effect back. With A1, A2, B1 queued and A1 waiting, A2 waits too
    // but B1 is delivered.
    if (std::any_of(first, first + static_cast<std::ptrdiff_t>(index), samePane))
        return EffectStep::waits;
    PaneReplica* pane = paneFor(channel);
    // A channel now bound to another host pane closes the connection, so the effect cannot land in
    // the wrong pane.
    if (!pane || pane->hostPane != hostPane || !pane->effectCursor)
        return failEffects(ByeReason::unshownPane, "a deferred effect lost its exact pane binding");
    auto packet = decodeEffectPacket(hostPane, entry.packet);
    if (!packet)
        return failEffects(ByeReason::unreadableData, "an unreadable deferred Effect");
    // Only a live view waits for the picture: an effect for picture 12 stays queued while picture
    // 10 is shown.
    if (pane->view == ViewState::live && packet->picture > pane->shownPicture)
        return EffectStep::waits;

    const EffectReceiptState floor = effectReceiptFloor(hostPane);
    std::optional<EffectBody> body;
    if (packet->effect) {
        auto decoded = decodeEffectBody(packet->effect->kind, packet->effect->body);
        if (!decoded)
            return failEffects(ByeReason::unreadableData, "an unreadable deferred Effect body");
        body = *decoded;
    }
    // With a floor of 40, effect 40 is stale and 41 is fresh. A stale effect still moves the
    // cursor and the receipt, but takes no payload and never reaches the sink.
    const bool fresh = packet->effect && packet->effect->number > floor.highestEffect;
    const std::uint8_t disposition =
        packet->effect ? effectDisposition(*packet->effect, identity.viewerPane, identity.kind,
                                           hostParameters ? hostParameters->role : roleBeforeAcceptance)
                       : 0;
    TakenPayload taken;
    // The payload comes before the cursor, since a wait must leave the cursor untouched: inside an
    // open batch, accept would refuse the same packet a second time.
    if (fresh && body) {
        const EffectStep step = takePayload(*pane, *packet->effect, *body, disposition == playedHere, taken);
        if (step != EffectStep::goesOn)
            return step;
    }

    // The cast needs ViewState and EffectScreenBoundary to keep matching numbers.
    const auto accepted = pane->effectCursor->accept(*packet, static_cast<EffectScreenBoundary>(pane->view), pane->shownPicture);
    if (!accepted)
        return failEffects(ByeReason::unreadableData, "an Effect outside its batch or picture dependency");
    // With the receipt kept first, a crash before delivery loses the effect rather than repeating
    // it.
    if (!keepEffectReceipt(*pane, floor))
        return EffectStep::closed;
    if (packet->remaining == 0) {
        pane->ackNeeded = true;
        // A due time already running is kept, so later batches cannot push the acknowledgement
        // back.
        if (!ackDue) {
            ackDue = true;
            ackDueSince = now;
        }
    }

    // The packet's bytes move with the vector, so the decoded views stay valid.
    std::vector<std::uint8_t> packetBytes = std::move(entry.packet);
    // If the clipboard payload was taken from this entry, this is empty and its bytes have already
    // been subtracted, so they are not counted twice.
    std::vector<std::uint8_t> carried = std::move(entry.payload);
    deferredBytes -= packetBytes.size() + carried.size();
    deliveringBytes = packetBytes.size() + carried.size();
    deliveringPayloadBytes = taken.payload.size();
    // From here on entry is a dangling reference; only the copies and moved buffers may be used.
    deferredEffects.erase(first + static_cast<std::ptrdiff_t>(index));

    // Both tests must agree that the effect is new: the floor shared by the host pane's replicas,
    // and this pane's own cursor, whose accept returns true for one seen before.
    if (effectSink && fresh && !*accepted && body)
        effectSink->deliver(channel, *packet, *body, disposition);
    // The sink may have closed the connection, in which case the sample is dropped with taken.
    if (taken.sampleSlot && isOpen())
        returnSample(channel, hostPane, taken);
    deliveringBytes = 0;
    deliveringSampleBytes = 0;
    deliveringPayloadBytes = 0;
    return EffectStep::goesOn;
}

// The highest receipt kept for the host pane, by the replicas or by any of its panes here.
EffectReceiptState ClientConnection::effectReceiptFloor(ID128 hostPane) const
{
    EffectReceiptState floor = replicas ? replicas->effectReceipt(hostPane) : EffectReceiptState {};
    for (const PaneReplica& other : panes) {
        if (other.hostPane != hostPane)
            continue;
        // The two maxima are independent: receipts 30/28 and 25/29 give 30/29.
        floor.batchEnd = std::max(floor.batchEnd, other.effectReceipt.batchEnd);
        floor.highestEffect = std::max(floor.highestEffect, other.effectReceipt.highestEffect);
    }
    return floor;
}

// A fresh effect's payload: a clipboard's flavours, inline or carried by a transfer, or the sound
// sample a played sound names, taken out of its slot while the sink plays it.
ClientConnection::EffectStep ClientConnection::takePayload(PaneReplica& pane, const EffectView& effect, EffectBody& body,
                                                           bool playedHere, TakenPayload& taken)
{
    // Anything that needs no outside payload goes on at once, including a sound with an empty
    // sample or one not played here, whose slot stays untouched.
    if (body.clipboard)
        return takeClipboard(pane, effect, *body.clipboard, taken);
    if (body.sound && body.sound->sample && body.sound->sample->sampleCount != 0 && playedHere)
        return takeSample(pane, *body.sound, taken);
    return EffectStep::goesOn;
}

ClientConnection::EffectStep ClientConnection::takeClipboard(const PaneReplica& pane, const EffectView& effect,
                                                             ClipboardBody& clipboard, TakenPayload& taken)
{
    // Transfer 0 means that the flavours sit in the body behind its header; otherwise a queue
    // entry of the same pane carries them.
    if (clipboard.transferId == 0) {
        auto flavours = decodeEffectClipboard(effect.body.subspan(clipboardInlineHeader), inlineClipboardDataLimit);
        if (!flavours)
            return failEffects(ByeReason::unreadableData, noPayload);
        clipboard.flavours = *flavours;
        return EffectStep::goesOn;
    }
    const auto carrier = std::find_if(deferredEffects.begin(), deferredEffects.end(), [&](const DeferredEffect& other) {
        return other.pane == pane.channel && other.hostPane == pane.hostPane && other.transfer == clipboard.transferId;
    });
    if (carrier == deferredEffects.end())
        return failEffects(ByeReason::unreadableData, noPayload);
    if (!carrier->payloadComplete)
        return EffectStep::waits;
    // Checked while the payload is still in the queue; the second decode below dereferences its
    // result on the strength of this test.
    if (!decodeEffectClipboard(carrier->payload, inlineClipboardDataLimit))
        return failEffects(ByeReason::unreadableData, noPayload);
    taken.payload = std::move(carrier->payload);
    // Leaves a size of 0 behind, which the later subtraction in deliverEffect relies on.
    carrier->payload.clear();
    deferredBytes -= taken.payload.size();
    // These views point into taken.payload, which lives until the sink has returned.
    clipboard.flavours = *decodeEffectClipboard(taken.payload, inlineClipboardDataLimit);
    return EffectStep::goesOn;
}

ClientConnection::EffectStep ClientConnection::takeSample(PaneReplica& pane, const SoundBody& sound, TakenPayload& taken)
{
    const SampleIdentity& wanted = *sound.sample;
    // Slots count from 1 on the wire and from 0 in the array, so 3 means samples[2]. A fixed part
    // that is too short gives 0, which is refused.
    const std::size_t number = sound.fixedPart.size() > soundSlotOffset ? sound.fixedPart[soundSlotOffset] : 0;
    if (number < 1 || number > sampleSlotCount)
        return failEffects(ByeReason::unreadableData, noPayload);
    SampleSlot& slot = pane.samples[number - 1];
    if (!slot.identity || !sameSample(*slot.identity, wanted))
        return failEffects(ByeReason::unreadableData, noPayload);
    // Tested before isReady: a slot still filling is worth waiting for, while one neither filling
    // nor ready will not fill by waiting.
    if (slot.assembling)
        return EffectStep::waits;
    if (!slot.isReady)
        return failEffects(ByeReason::unreadableData, noPayload);
    taken.sample.identity = slot.identity;
    taken.sample.ready = std::move(slot.ready);
    taken.sample.isReady = true;
    // The slot keeps its identity while its data is out, which is how returnSample recognises it.
    slot.ready.clear();
    slot.isReady = false;
    taken.sampleSlot = number - 1;
    deliveringSampleBytes = std::uint64_t {wanted.sampleCount} * 2;
    return EffectStep::goesOn;
}

// Records the pane's cursor as received, in the store, the replicas and every pane of the host pane.
bool ClientConnection::keepEffectReceipt(const PaneReplica& pane, const EffectReceiptState& floor)
{
    const ID128 hostPane = pane.hostPane;
    const EffectReceiptState receipt {std::max(floor.batchEnd, pane.effectCursor->lastCompletedBatchEnd),
                                      std::max(floor.highestEffect, pane.effectCursor->highWater)};
    // The store is written only when the receipt passes the floor, so a replayed packet costs no
    // write. A refusal returns before the replicas or panes change.
    if (receiptStore && (receipt.batchEnd > floor.batchEnd || receipt.highestEffect > floor.highestEffect)
        && !receiptStore->keep(hostPane, receipt.batchEnd, receipt.highestEffect)) {
        failEffects(ByeReason::deviceSleeping, "effect receipt persistence was refused");
        return false;
    }
    if (replicas && !replicas->keepEffectReceipt(hostPane, receipt)) {
        failEffects(ByeReason::damagedTransfer, "effect receipt storage refused");
        return false;
    }
    // Sharing the receipt stops another replica of this host pane from delivering the same effect
    // again.
    for (PaneReplica& other : panes)
        if (other.hostPane == hostPane)
            other.effectReceipt = receipt;
    return true;
}

// Puts a played sample back in its slot, unless the slot moved on while the sink played it.
void ClientConnection::returnSample(std::uint32_t channel, ID128 hostPane, TakenPayload& taken)
{
    // Looked up afresh, because the sink may have removed or rebound the pane.
    PaneReplica* still = paneFor(channel);
    if (!still || still->hostPane != hostPane)
        return;
    SampleSlot& slot = still->samples[*taken.sampleSlot];
    // The data goes back only into an empty slot of the same sample; a slot that is refilling or
    // already refilled keeps its newer content.
    if (slot.identity && taken.sample.identity && sameSample(*slot.identity, *taken.sample.identity) && !slot.assembling
        && !slot.isReady) {
        slot.ready = std::move(taken.sample.ready);
        slot.isReady = true;
    }
}

// Drops all that a channel still holds: its sample slots and its queued effects, with their
// unfinished transfers cancelled in the reassembler. Other panes' entries keep their order, and
// the byte count falls by what queueEffect added, less any payload already taken.
void ClientConnection::abandonEffects(std::uint32_t channel)
{
    if (PaneReplica* pane = paneFor(channel)) {
        for (SampleSlot& slot : pane->samples) {
            if (slot.transfer != 0)
                reassembler.abandon(slot.transfer);
            slot = SampleSlot {};
        }
    }
    std::erase_if(deferredEffects, [&](const DeferredEffect& entry) {
        if (entry.pane != channel)
            return false;
        if (entry.transfer != 0)
            reassembler.abandon(entry.transfer);
        deferredBytes -= entry.packet.size() + entry.payload.size();
        return true;
    });
}

} // namespace Halcyrune::Protocol::Sync
