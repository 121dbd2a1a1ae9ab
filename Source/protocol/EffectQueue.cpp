// The connection's tick and its queue of host effects: each pane's effects taken strictly in arrival
// order, each waiting for its picture and payload, recorded as received before the sink sees it, so
// that no effect reaches the sink twice across reconnections.

#include "protocol/ClientConnection.h"

#include <algorithm>

namespace Halcyrune::Protocol::Sync {

void ClientConnection::queueEffect(DeferredEffect effect)
{
    deferredBytes += effect.packet.size() + effect.payload.size();
    deferredEffects.push_back(std::move(effect));
}

void ClientConnection::tick(std::uint64_t now)
{
    if (!isOpen())
        return;
    if (!effectsBusy) {
        effectsBusy = true;
        drainEffects(now);
        effectsBusy = false;
        if (!isOpen())
            return;
    }
    probeLink(now);
    if (state == ConnectionState::transportLost || !isOpen())
        return;
    for (PaneReplica& pane : panes) {
        if (!pane.resyncRetryAt || *pane.resyncRetryAt > now)
            continue;
        pane.resyncRetryAt.reset();
        requestResync(pane, ResyncReason {3}, pane.shownPicture, shownScreenRows(pane));
    }
    sendDueAck(now);
}

void ClientConnection::drainEffects(std::uint64_t now)
{
    while (isOpen() && drainPass(now)) {
    }
}

bool ClientConnection::drainPass(std::uint64_t now)
{
    const auto fail = [this](std::uint8_t reason, std::string_view text) {
        close(ByeReason {reason}, text);
        return false;
    };
    constexpr std::string_view noPayload = "an Effect has no authorized exact payload";
    constexpr std::size_t clipboardInlineHeader = 9; // selector, transfer id, payload length
    constexpr std::size_t soundSlotOffset = 16;      // the sample slot a sound names, 1 to 25

    for (std::size_t index = 0; index < deferredEffects.size(); ++index) {
        DeferredEffect& entry = deferredEffects[index];
        const std::uint32_t channel = entry.pane;
        const ID128 hostPane = entry.hostPane;
        const bool earlier = std::any_of(deferredEffects.begin(), deferredEffects.begin() + static_cast<std::ptrdiff_t>(index),
                                         [&](const DeferredEffect& other) { return other.pane == channel; });
        if (earlier)
            continue;
        PaneReplica* pane = paneFor(channel);
        if (!pane || pane->hostPane != hostPane || !pane->effectCursor)
            return fail(5, "a deferred effect lost its exact pane binding");
        auto packet = decodeEffectPacket(hostPane, entry.packet);
        if (!packet)
            return fail(2, "an unreadable deferred Effect");
        if (pane->view == ViewState::live && packet->picture > pane->shownPicture)
            continue;

        EffectReceiptState floor = replicas ? replicas->effectReceipt(hostPane) : EffectReceiptState {};
        for (const PaneReplica& other : panes) {
            if (other.hostPane != hostPane)
                continue;
            floor.batchEnd = std::max(floor.batchEnd, other.effectReceipt.batchEnd);
            floor.highestEffect = std::max(floor.highestEffect, other.effectReceipt.highestEffect);
        }

        std::optional<EffectBody> body;
        if (packet->effect) {
            auto decoded = decodeEffectBody(packet->effect->kind, packet->effect->body);
            if (!decoded)
                return fail(2, "an unreadable deferred Effect body");
            body = *decoded;
        }
        const bool fresh = packet->effect && packet->effect->number > floor.highestEffect;
        const std::uint8_t disposition =
            packet->effect ? effectDisposition(*packet->effect, identity.viewerPane, identity.kind,
                                               hostParameters ? hostParameters->role : Role {2})
                           : 0;

        std::vector<std::uint8_t> payload;
        std::optional<std::size_t> sampleSlot;
        SampleSlot taken;
        if (fresh && body && body->clipboard) {
            ClipboardBody& clipboard = *body->clipboard;
            if (clipboard.transferId == 0) {
                auto flavours =
                    decodeEffectClipboard(packet->effect->body.subspan(clipboardInlineHeader), inlineClipboardDataLimit);
                if (!flavours)
                    return fail(2, noPayload);
                clipboard.flavours = *flavours;
            } else {
                const auto carrier = std::find_if(deferredEffects.begin(), deferredEffects.end(), [&](const DeferredEffect& other) {
                    return other.pane == channel && other.hostPane == hostPane && other.transfer == clipboard.transferId;
                });
                if (carrier == deferredEffects.end())
                    return fail(2, noPayload);
                if (!carrier->payloadComplete)
                    continue;
                if (!decodeEffectClipboard(carrier->payload, inlineClipboardDataLimit))
                    return fail(2, noPayload);
                payload = std::move(carrier->payload);
                carrier->payload.clear();
                deferredBytes -= payload.size();
                clipboard.flavours = *decodeEffectClipboard(payload, inlineClipboardDataLimit);
            }
        } else if (fresh && body && body->sound && body->sound->sample && body->sound->sample->sampleCount != 0
                   && disposition == 0) {
            const SampleIdentity& wanted = *body->sound->sample;
            const std::size_t number = body->sound->fixedPart.size() > soundSlotOffset ? body->sound->fixedPart[soundSlotOffset] : 0;
            if (number < 1 || number > sampleSlotCount)
                return fail(2, noPayload);
            SampleSlot& slot = pane->samples[number - 1];
            if (!slot.identity || slot.identity->word != wanted.word || slot.identity->sampleCount != wanted.sampleCount
                || slot.identity->digest != wanted.digest)
                return fail(2, noPayload);
            if (slot.assembling)
                continue;
            if (!slot.isReady)
                return fail(2, noPayload);
            taken.identity = slot.identity;
            taken.ready = std::move(slot.ready);
            taken.isReady = true;
            slot.ready.clear();
            slot.isReady = false;
            sampleSlot = number - 1;
            deliveringSampleBytes = std::uint64_t {wanted.sampleCount} * 2;
        }

        const auto accepted = pane->effectCursor->accept(*packet, static_cast<EffectScreenBoundary>(pane->view), pane->shownPicture);
        if (!accepted)
            return fail(2, "an Effect outside its batch or picture dependency");

        const EffectReceiptState receipt {std::max(floor.batchEnd, pane->effectCursor->lastCompletedBatchEnd),
                                          std::max(floor.highestEffect, pane->effectCursor->highWater)};
        if (receiptStore && (receipt.batchEnd > floor.batchEnd || receipt.highestEffect > floor.highestEffect)
            && !receiptStore->keep(hostPane, receipt.batchEnd, receipt.highestEffect))
            return fail(9, "effect receipt persistence was refused");
        if (replicas && !replicas->keepEffectReceipt(hostPane, receipt))
            return fail(6, "effect receipt storage refused");
        for (PaneReplica& other : panes)
            if (other.hostPane == hostPane)
                other.effectReceipt = receipt;

        if (packet->remaining == 0) {
            pane->ackNeeded = true;
            if (!ackDue) {
                ackDue = true;
                ackDueSince = now;
            }
        }

        // The packet's bytes move with the vector, so the decoded views stay valid.
        std::vector<std::uint8_t> packetBytes = std::move(entry.packet);
        std::vector<std::uint8_t> carried = std::move(entry.payload);
        deferredBytes -= packetBytes.size() + carried.size();
        deliveringBytes = packetBytes.size() + carried.size();
        deliveringPayloadBytes = payload.size();
        deferredEffects.erase(deferredEffects.begin() + static_cast<std::ptrdiff_t>(index));

        if (effectSink && fresh && !*accepted && body)
            effectSink->deliver(channel, *packet, *body, disposition);

        if (sampleSlot && isOpen()) {
            PaneReplica* still = paneFor(channel);
            if (still && still->hostPane == hostPane) {
                SampleSlot& slot = still->samples[*sampleSlot];
                if (slot.identity && taken.identity && slot.identity->digest == taken.identity->digest
                    && slot.identity->word == taken.identity->word && slot.identity->sampleCount == taken.identity->sampleCount
                    && !slot.assembling && !slot.isReady) {
                    slot.ready = std::move(taken.ready);
                    slot.isReady = true;
                }
            }
        }
        deliveringBytes = 0;
        deliveringSampleBytes = 0;
        deliveringPayloadBytes = 0;
        return true;
    }
    return false;
}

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
