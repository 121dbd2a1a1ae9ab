// The connection's images: the bytes its bound terminals hold and its transfers reserve, transfers
// re-checked against their budgets when a pane moves terminal, and the asking for images that a
// pane's screen shows and its terminal does not hold yet.

#include "protocol/ClientConnection.h"

#include "media/ImageStore.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::Protocol::Sync {

// Adds up what the bound terminals hold and what transfers have reserved, so room promised to
// pixels still on their way is not given out twice. Although const, it refills the shared list
// boundTerminals_, so calls must not overlap.
std::uint64_t ClientConnection::installedImageBytes() const
{
    boundTerminals_.clear();
    for (const PaneReplica& pane : panes)
        if (pane.terminal)
            boundTerminals_.push_back(pane.terminal);
    // Several panes may show one terminal. Sorting brings equal pointers together for unique, so a
    // terminal holding 5 MiB behind two panes counts as 5 MiB, not 10.
    std::sort(boundTerminals_.begin(), boundTerminals_.end());
    boundTerminals_.erase(std::unique(boundTerminals_.begin(), boundTerminals_.end()), boundTerminals_.end());
    std::uint64_t bytes = 0;
    for (const Terminal* terminal : boundTerminals_)
        bytes += Image::totalBytes(terminal);
    for (const auto& slot : imageTransfers)
        if (slot)
            bytes += slot->reserved;
    return bytes;
}

void ClientConnection::abandonImages(PaneReplica& pane)
{
    for (auto& slot : imageTransfers) {
        if (!slot || slot->pane != pane.channel)
            continue;
        // The reassembler is told first, because resetting the slot loses the transfer number.
        reassembler.abandon(slot->transfer);
        slot.reset();
    }
    for (auto& want : imageWants)
        if (want && want->pane == pane.channel)
            want.reset();
}

bool ClientConnection::terminalHasRoom(const Terminal& terminal, std::uint64_t bytes) const
{
    const auto limit = static_cast<std::uint64_t>(std::max<std::int64_t>(terminal.imageByteBudget, 0));
    const std::uint64_t total = Image::totalBytes(&terminal);
    // Comparing before subtracting keeps the unsigned difference from wrapping when the terminal
    // is already over its budget.
    if (limit < total)
        return false;
    std::uint64_t reserved = 0;
    for (const auto& slot : imageTransfers)
        if (slot && slot->target == &terminal)
            reserved += slot->reserved;
    const std::uint64_t free = limit - total;
    // With a limit of 100, 60 installed and 30 reserved, 40 is free and 10 of it unclaimed, so a
    // request for 10 fits and one for 11 does not.
    return free >= reserved && free - reserved >= bytes;
}

bool ClientConnection::capHasRoom(std::uint64_t bytes) const
{
    // This figure already includes the reservations of every transfer, so they are not subtracted
    // again.
    const std::uint64_t installed = installedImageBytes();
    return settings.imageByteCap >= installed && settings.imageByteCap - installed >= bytes;
}

bool ClientConnection::imageHasRoom(const PaneReplica& pane, std::uint64_t bytes) const
{
    return pane.terminal && terminalHasRoom(*pane.terminal, bytes) && capHasRoom(bytes);
}

bool ClientConnection::heldHasRoom(std::uint64_t bytes) const
{
    const std::uint64_t held = heldBytes();
    return held <= inFlightByteCeiling && inFlightByteCeiling - held >= bytes;
}

// Sizes the reservations of a pane's assembling transfers anew against the terminal it has now. A
// transfer whose image is no longer bound, is already held or no longer fits is abandoned.
void ClientConnection::recheckTransfers(PaneReplica& pane)
{
    for (auto& slot : imageTransfers) {
        if (!slot || slot->pane != pane.channel || !slot->assembly)
            continue;
        const std::optional<std::uint64_t> needed = pane.images ? pane.images->bytesToInstall(slot->identity) : std::nullopt;
        // Cleared before the room is tested, or the transfer's old reservation would count against
        // itself.
        slot->reserved = 0;
        if (needed && *needed != 0 && imageHasRoom(pane, *needed)) {
            slot->reserved = *needed;
            continue;
        }
        reassembler.abandon(slot->transfer);
        // Only the buffer goes. The slot stays taken, so askForMissingImages still sees this image
        // as in progress and does not ask for it again.
        slot->assembly.reset();
    }
}

std::uint64_t ClientConnection::heldBytes() const
{
    std::uint64_t held = receivedHeldBytes;
    for (const auto& slot : imageTransfers)
        if (slot && slot->assembly)
            held += slot->assembly->heldBytes();
    held += deferredBytes + deliveringBytes + deliveringSampleBytes + deliveringPayloadBytes;
    for (const PaneReplica& pane : panes)
        for (const SampleSlot& sample : pane.samples) {
            // Two bytes for each sample. A slot of 1000 samples counts 2000 bytes while assembling
            // or ready, and 4000 when it is both.
            const std::uint64_t bytes = sample.identity ? std::uint64_t {sample.identity->sampleCount} * 2 : 0;
            held += (sample.assembling ? bytes : 0) + (sample.isReady ? bytes : 0);
        }
    return held;
}

void ClientConnection::reportImageBytes(std::uint64_t held)
{
    const auto report = [](const std::shared_ptr<SharedByteAccount>& account, std::uint64_t& reported, std::uint64_t now) {
        if (!account) {
            reported = 0;
            return;
        }
        // Replaces this connection's last contribution and leaves the others' alone: an account at
        // 500 that includes 200 from here becomes 600 when the new figure is 300. The reported
        // value must therefore change only together with the account.
        account->bytes = account->bytes - reported + now;
        reported = now;
    };
    report(installedAccount, installedReported, installedImageBytes());
    report(heldAccount, heldReported, held);
}

// Walks the images the panes want and sends a request for each that is missing, not already asked
// for or arriving, and within every budget. Each request takes a slot in imageWants, which limits
// how many are outstanding.
void ClientConnection::askForMissingImages()
{
    for (PaneReplica& pane : panes) {
        for (const auto& wanted : pane.wantedImages) {
            if (!wanted || !pane.images || !pane.terminal)
                continue;
            const ImageAssetIdentity& identity = *wanted;
            const std::optional<std::uint64_t> needed = pane.images->bytesToInstall(identity);
            if (!needed || *needed == 0)
                continue;
            const auto samePane = [&](const auto& slot) { return slot && slot->pane == pane.channel && slot->identity == identity; };
            if (std::any_of(imageWants.begin(), imageWants.end(), samePane)
                || std::any_of(imageTransfers.begin(), imageTransfers.end(), samePane))
                continue;
            const auto freeWant = std::find_if(imageWants.begin(), imageWants.end(), [](const auto& want) { return !want; });
            // With no free slot, no pane can ask for anything more, so the whole pass ends. The
            // budget checks below only skip one image, since a smaller one may still fit.
            if (freeWant == imageWants.end())
                return;
            if (!terminalHasRoom(*pane.terminal, *needed) || !capHasRoom(*needed))
                continue;
            const std::uint64_t held = heldBytes();
            // Both tests protect the arithmetic below: an invalid identity has no assembly size to
            // dereference, and held above the ceiling would wrap the subtraction.
            if (!identity.valid() || held > inFlightByteCeiling)
                continue;
            reportImageBytes(held);
            // Without a shared budget there is no limit here, and an overspent one leaves zero
            // instead of wrapping.
            const std::uint64_t shared =
                !imageBudget ? ~std::uint64_t {0} : imageBudget->used > imageBudget->limit ? 0 : imageBudget->limit - imageBudget->used;
            const bool compressed = (settings.imageCompression & 0x80) != 0;
            // The transfer must fit the tighter of the two limits, counting the decompression
            // window if compression is on, although the terminal's own budget was checked for
            // pixels alone.
            if (std::min(shared, inFlightByteCeiling - held) < *ImageTransfer::assemblyBytes(identity, compressed ? 1 : 0))
                continue;
            body_.clear();
            encode(body_, ImageWant {{identity.digestLow, identity.digestHigh}});
            appendFrame(streamOutput, FrameKind::ImageWant, pane.channel, body_);
            *freeWant = ImageWantSlot {pane.channel, identity};
        }
    }
}

} // namespace Halcyrune::Protocol::Sync
