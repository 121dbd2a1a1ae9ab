// The receiving half's images and sound samples. An Images message replaces the pane's bindings and
// placements after checking each against what the terminal's image store can hold; an ImageData or a
// Sample names the bulk transfer that brings the pixels or samples, which are checked against the
// identity they were announced with before they are installed or kept for the sound that plays them.
// A host that breaks these rules is closed with reason 2; pixels that do not match their identity
// close it as a damaged transfer.

#include "protocol/HostReader.h"

#include "codec/SHA256.h"
#include "codec/Zlib.h"
#include "media/ImageStore.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune::Protocol::Sync {

namespace RemoteImageReceiveDetail {

constexpr std::uint8_t compressionWanted = 0x80; // bit 7 of the connection's imageCompression

// Gives the first binding with this number, or null. The pointer reaches into the message, so it
// must not outlive it.
const ImageBinding* bindingNumbered(const ImagesMessage& message, std::uint32_t number)
{
    const auto found = std::ranges::find_if(message.bindings, [&](const ImageBinding& b) { return b.number == number; });
    return found == message.bindings.end() ? nullptr : &*found;
}

// Every binding a valid image the store could take, under a number of its own; every placement of a
// bound image, on one of the two screens, cropping inside the image.
bool acceptable(const ImagesMessage& message)
{
    for (std::size_t i = 0; i < message.bindings.size(); ++i) {
        const ImageBinding& binding = message.bindings[i];
        const ImageAssetIdentity& identity = binding.identity;
        // One side is widened to 64 bits before multiplying, so a huge width and height cannot
        // wrap to a small product and pass the limit.
        if (binding.number == 0 || !identity.valid()
            || std::int64_t {identity.width} * identity.height > Image::largestImagePixels)
            return false;
        // The lookup stops at the first match, so a repeated number finds an earlier binding and
        // fails: with 5, 7, 5 the third entry gets the address of the first.
        if (bindingNumbered(message, binding.number) != &binding)
            return false;
    }
    for (const HostPlacement& host : message.placements) {
        const ImageBinding* binding = bindingNumbered(message, host.number);
        const Image::TerminalImagePlacement& p = host.placement;
        if (!binding || p.screen > 1 || p.hasPlacementId > 1 || p.cursorPolicy > 1)
            return false;
        // The sums are taken in 32 bits so that they do not wrap in a narrower type. For an image
        // 100 wide, cropX 60 with cropWidth 40 passes and with 41 fails.
        if (std::uint32_t {p.cropX} + p.cropWidth > binding->identity.width
            || std::uint32_t {p.cropY} + p.cropHeight > binding->identity.height)
            return false;
    }
    return true;
}

// Returns a new[] array that the caller owns; install hands it to a terminal slot.
std::uint8_t* copyPixels(std::span<const std::uint8_t> pixels)
{
    auto* copy = new std::uint8_t[pixels.size()];
    std::memcpy(copy, pixels.data(), pixels.size());
    return copy;
}

// Compares the cheap fields first and works out the identity from the pixels last. The byte count
// has to match before the pixels are read at the announced size.
bool shows(const Image::TerminalImage& slot, const ImageBinding& binding)
{
    const ImageAssetIdentity& identity = binding.identity;
    if (slot.used != 1 || slot.id != binding.number || slot.format != identity.bitsPerPixel || slot.width != identity.width
        || slot.height != identity.height || !slot.pixels || slot.byteCount != identity.pixelBytes())
        return false;
    return identityOfPixels({slot.pixels, slot.byteCount}, identity.bitsPerPixel, identity.width, identity.height) == identity;
}

// Puts the pixels into a terminal slot under the binding's number: the slot of the binding's own index
// when no other binding's image is there, else a free slot, else one no binding holds.
void install(ImageReplica& replica, std::size_t bindingIndex, std::span<const std::uint8_t> pixels)
{
    Terminal& terminal = *replica.terminal;
    const ImageBinding& binding = replica.bindings[bindingIndex];
    // True for a slot in use whose id is the number of any current binding. Only the first
    // bindingCount entries of the array count.
    const auto bound = [&](int k) {
        const Image::TerminalImage& slot = terminal.imageSlots[k];
        return slot.used == 1
            && std::any_of(replica.bindings.begin(), replica.bindings.begin() + static_cast<std::ptrdiff_t>(replica.bindingCount),
                           [&](const ImageBinding& b) { return b.number == slot.id; });
    };
    int index = static_cast<int>(bindingIndex);
    if (bound(index)) {
        // Each search stops at its first hit, and the second runs only if the first found nothing.
        // When every slot holds a bound image, the function returns with nothing installed.
        index = -1;
        for (int k = 0; k < Image::imageSlotCount && index < 0; ++k)
            if (terminal.imageSlots[k].used != 1)
                index = k;
        for (int k = 0; k < Image::imageSlotCount && index < 0; ++k)
            if (!bound(k))
                index = k;
        if (index < 0)
            return;
    }
    Image::TerminalImage& slot = terminal.imageSlots[index];
    // The old image has to be disposed of before the fields are overwritten, since the slot's
    // pixel pointer is replaced below.
    Image::dispose(&slot);
    slot.used = 1;
    slot.id = binding.number;
    slot.width = static_cast<std::uint16_t>(binding.identity.width);
    slot.height = static_cast<std::uint16_t>(binding.identity.height);
    slot.format = binding.identity.bitsPerPixel;
    slot.byteCount = static_cast<std::uint32_t>(pixels.size());
    slot.pixels = copyPixels(pixels);
    slot.storeStamp = ++terminal.imageStoreClock;
    slot.frameStamp = Image::nextFrameStamp(terminal);
    Image::initFrameZero(&slot);
    // Recorded only once the slot is filled, so that the replica's record never runs ahead of the
    // terminal.
    replica.noteInstalled(index, binding.identity);
}

void showPlacements(ImageReplica& replica)
{
    replica.installPlacements();
    replica.notePlacements();
    // Every slot is marked, not just one with new pixels, because an Images message can change
    // placements without bringing any image.
    for (Image::TerminalImage& slot : replica.terminal->imageSlots)
        Image::markDirty(*replica.terminal, &slot);
}

// Later chunks of a transfer the client will not take are dropped, even when none has arrived yet.
void refuse(BulkReassembler& reassembler, std::uint32_t transfer)
{
    reassembler.transfers.try_emplace(transfer);
    reassembler.abandon(transfer);
}

} // namespace RemoteImageReceiveDetail

// Any kind other than images and imageData is read as a sample, so the caller must pass only these
// three kinds of frame.
std::optional<ByeReason> HostReader::imageFrame(ClientConnection& connection, ClientConnection::PaneReplica& pane,
                                                std::uint8_t kind, std::span<const std::uint8_t> body)
{
    switch (kind) {
    case HostKind::images: return images(connection, pane, body);
    case HostKind::imageData: return imageData(connection, pane, body);
    default: return sample(connection, pane, body);
    }
}

// Decodes and checks the whole message before touching the replica, so a refused one leaves the
// old bindings in place. After that the order matters: bindings are replaced, stale slots are
// cleared, images already present are recognised, and only then are placements shown and missing
// images requested.
std::optional<ByeReason> HostReader::images(ClientConnection& connection, ClientConnection::PaneReplica& pane,
                                            std::span<const std::uint8_t> body)
{
    using namespace RemoteImageReceiveDetail;
    const std::optional<ImagesMessage> message = decodeImages(body);
    if (!message || !acceptable(*message))
        return ByeReason::unreadableData;
    // Tested after validation, so a malformed message closes the connection even when the pane has
    // nowhere to show images.
    if (!pane.images || !pane.terminal)
        return std::nullopt;
    ImageReplica& replica = *pane.images;
    Terminal& terminal = *pane.terminal;
    // Clearing first empties the tail of the fixed array: going from five bindings to two leaves
    // no old entries behind them.
    replica.bindings = {};
    std::ranges::copy(message->bindings, replica.bindings.begin());
    replica.bindingCount = message->bindings.size();
    replica.hostPlacements = {};
    std::ranges::copy(message->placements, replica.hostPlacements.begin());
    replica.hostPlacementCount = message->placements.size();

    // Images no binding names any more leave the terminal; a bound image the terminal already shows
    // (kept from an earlier connection) is taken as installed once its pixels prove to be the asset.
    const auto bindingsEnd = replica.bindings.begin() + static_cast<std::ptrdiff_t>(replica.bindingCount);
    for (int k = 0; k < Image::imageSlotCount; ++k) {
        Image::TerminalImage& slot = terminal.imageSlots[k];
        if (slot.used == 1 && std::none_of(replica.bindings.begin(), bindingsEnd, [&](const ImageBinding& b) { return b.number == slot.id; })) {
            Image::dispose(&slot);
            // The record goes with the image; otherwise the replica would still describe pixels
            // that have left the slot.
            replica.slotRecords[static_cast<std::size_t>(k)] = {};
        }
    }
    for (auto binding = replica.bindings.begin(); binding != bindingsEnd; ++binding) {
        // Skips the pixel comparison below, which works over a whole image, for bindings already
        // known to be installed.
        if (replica.holds(*binding))
            continue;
        for (int k = 0; k < Image::imageSlotCount; ++k)
            if (shows(terminal.imageSlots[k], *binding)) {
                replica.noteInstalled(k, binding->identity);
                break;
            }
    }
    // Collects each distinct identity once, so bindings to images A, B, A give the list A, B.
    // Images already held are listed too. The dereference is sound because only the first `wanted`
    // entries, all filled, are searched.
    pane.wantedImages = {};
    std::size_t wanted = 0;
    for (auto binding = replica.bindings.begin(); binding != bindingsEnd; ++binding)
        if (std::none_of(pane.wantedImages.begin(), pane.wantedImages.begin() + static_cast<std::ptrdiff_t>(wanted),
                         [&](const auto& identity) { return *identity == binding->identity; }))
            pane.wantedImages[wanted++] = binding->identity;
    showPlacements(replica);
    // In any other state the list simply stays in pane.wantedImages and nothing is requested here.
    if (connection.state == ConnectionState::open)
        connection.askForMissingImages();
    return std::nullopt;
}

// Pairs an announced image with its bulk transfer. The two may arrive in either order: if the
// bytes are already in finished, transferDone is run at once, otherwise the slot waits for them.
std::optional<ByeReason> HostReader::imageData(ClientConnection& connection, ClientConnection::PaneReplica& pane,
                                               std::span<const std::uint8_t> body)
{
    using namespace RemoteImageReceiveDetail;
    const std::optional<ImageDataMessage> message = decodeImageData(body);
    if (!message || !message->identity.valid()
        || (message->compression == ImageDataCompression::zlib && (connection.settings.imageCompression & compressionWanted) == 0))
        return ByeReason::unreadableData;
    const ImageAssetIdentity& identity = message->identity;
    // Cleared before the budget checks, so an announcement answers the request even when its
    // pixels are then refused.
    for (auto& want : connection.imageWants)
        if (want && want->pane == pane.channel && want->identity == identity)
            want.reset();
    // Pixels no binding lacks, or that do not fit the budgets now, are not taken.
    const std::uint64_t needed = pane.images ? pane.images->bytesToInstall(identity).value_or(0) : 0;
    const auto free = std::ranges::find_if(connection.imageTransfers, [](const auto& slot) { return !slot; });
    if (needed == 0 || free == connection.imageTransfers.end() || !connection.imageHasRoom(pane, needed)
        || !connection.heldHasRoom(*ImageTransfer::assemblyBytes(identity, message->compression))) {
        // Two steps for two cases: refuse deals with chunks still to come, and the erase frees
        // bytes that had finished before this announcement.
        refuse(connection.reassembler, message->transfer);
        finished.erase(message->transfer);
        return std::nullopt;
    }
    // hasWindow tells transferDone whether the received bytes must be inflated. The slot also
    // keeps the pane's terminal, so that a later change of terminal can be noticed.
    ImageTransfer assembly;
    assembly.hasWindow = message->compression == ImageDataCompression::zlib;
    *free = ImageTransferSlot {pane.channel, message->transfer, identity, pane.terminal, needed, std::move(assembly)};
    if (finished.contains(message->transfer))
        return transferDone(connection, message->transfer);
    return std::nullopt;
}

std::optional<ByeReason> HostReader::sample(ClientConnection& connection, ClientConnection::PaneReplica& pane,
                                            std::span<const std::uint8_t> body)
{
    using namespace RemoteImageReceiveDetail;
    const std::optional<SampleMessage> message = decodeSample(body);
    if (!message || message->slot < 1 || message->slot > sampleSlotCount || message->identity.sampleCount == 0
        || !isValidSampleIdentity(message->identity))
        return ByeReason::unreadableData;
    // Slot numbers on the wire start at 1, so slot 1 is entry 0; the range check above keeps the
    // index inside the array.
    SampleSlot& slot = pane.samples[message->slot - 1];
    // The older transfer must be refused before the reset below wipes its number, or its remaining
    // chunks could not be matched to anything.
    if (slot.assembling)
        refuse(connection.reassembler, slot.transfer);
    slot = SampleSlot {};
    // Each sample takes two bytes. The count is widened first, since 3,000,000,000 samples need
    // 6,000,000,000 bytes, more than 32 bits hold. The slot is already empty here, so a sample
    // without room leaves silence rather than the previous sound.
    if (!connection.heldHasRoom(std::uint64_t {message->identity.sampleCount} * 2)) {
        refuse(connection.reassembler, message->transfer);
        finished.erase(message->transfer);
        return std::nullopt;
    }
    slot.identity = message->identity;
    slot.transfer = message->transfer;
    slot.assembling = true;
    if (finished.contains(message->transfer))
        return transferDone(connection, message->transfer);
    return std::nullopt;
}

// Finds who waits for a completed transfer, looking at sample slots first and image transfers
// second. The bytes must already be in finished. If nobody waits yet, they are left there for an
// announcement that may follow.
std::optional<ByeReason> HostReader::transferDone(ClientConnection& connection, std::uint32_t transfer)
{
    using namespace RemoteImageReceiveDetail;
    for (ClientConnection::PaneReplica& pane : connection.panes)
        for (SampleSlot& slot : pane.samples) {
            if (!slot.assembling || slot.transfer != transfer)
                continue;
            std::vector<std::uint8_t> samples = *takeFinished(transfer);
            // The length is compared before the digest, so bytes of the wrong size are rejected
            // without hashing.
            if (samples.size() != std::uint64_t {slot.identity->sampleCount} * 2
                || Crypto::sha256(samples) != slot.identity->digest)
                return ByeReason::damagedTransfer;
            slot.ready = std::move(samples);
            slot.assembling = false;
            slot.isReady = true;
            return std::nullopt;
        }

    const auto found = std::ranges::find_if(connection.imageTransfers, [&](const auto& slot) {
        return slot && slot->transfer == transfer && slot->assembly;
    });
    if (found == connection.imageTransfers.end())
        return std::nullopt;
    ImageTransferSlot& slot = **found;
    std::vector<std::uint8_t> received = *takeFinished(transfer);
    ImageTransfer& assembly = *slot.assembly;
    const std::uint64_t size = slot.identity.pixelBytes();
    bool whole = false;
    if (assembly.hasWindow) {
        // The output buffer is sized from the announced identity, not from anything in the
        // compressed stream.
        assembly.pixels.resize(size);
        whole = Codec::Zlib::inflateExact(received, assembly.pixels);
    } else if (received.size() == size) {
        assembly.pixels = std::move(received);
        whole = true;
    }
    assembly.hasPixels = true;
    if (!whole)
        return ByeReason::damagedTransfer;
    const ImageAssetIdentity& identity = slot.identity;
    // Having the right length is not enough: the identity is worked out again from the pixels and
    // must equal the announced one.
    if (identityOfPixels(assembly.pixels, identity.bitsPerPixel, identity.width, identity.height) != identity)
        return ByeReason::damagedTransfer;
    ClientConnection::PaneReplica* pane = connection.paneFor(slot.pane);
    // The pane may have gone or been given another terminal since the announcement. The pixels are
    // then dropped, but the transfer slot is still freed below.
    if (pane && pane->images && pane->terminal && pane->terminal == slot.target) {
        ImageReplica& replica = *pane->images;
        // One transfer serves every binding that shares the identity. install copies the pixels,
        // so the same buffer can be used again for the next binding.
        for (std::size_t b = 0; b < replica.bindingCount; ++b)
            if (replica.bindings[b].identity == identity && !replica.holds(replica.bindings[b]))
                install(replica, b, assembly.pixels);
        showPlacements(replica);
    }
    // Done last, because slot, assembly and identity are all references into the entry this
    // destroys.
    found->reset();
    return std::nullopt;
}

} // namespace Halcyrune::Protocol::Sync
