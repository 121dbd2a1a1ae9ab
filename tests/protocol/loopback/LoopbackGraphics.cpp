/*
 * Plays the host's side of image transfer for a loopback session. sendImages tells a client which
 * stored images and placements a terminal has, naming each image by an identity taken from its
 * pixels. A client then asks for pixels by digest, and answerImageWant replies with an
 * announcement and the compressed data in pieces. Both append frames to the caller's buffer, and
 * the caller also keeps the last message and the transfer counter between calls.
 */
#include "LoopbackGraphics.h"

#include "media/Sound.h"

#include "codec/Wire.h"
#include "codec/Zlib.h"
#include "media/MediaServices.h"
#include "osc/Dispatch.h"
#include "protocol/Frame.h"
#include "protocol/HostImageMessages.h"
#include "protocol/HostMessages.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <optional>

namespace Halcyrune::LoopbackHost {

namespace {

namespace Sync = Protocol::Sync;

void frame(std::vector<std::uint8_t>& out, std::uint8_t kind, std::uint32_t channel, std::span<const std::uint8_t> body)
{
    Sync::appendFrame(out, static_cast<Sync::FrameKind>(kind), channel, body);
}

// The span borrows the slot's pixels, so it must not outlive them.
std::span<const std::uint8_t> pixelsOf(const Image::TerminalImage& slot)
{
    return {slot.pixels, slot.byteCount};
}

// The identity of a stored image whose pixels are whole and unpadded; none otherwise.
std::optional<Sync::ImageAssetIdentity> identityOf(const Image::TerminalImage& slot)
{
    // Format 24 means 3 bytes a pixel and 32 means 4: an image of 10 by 4 in format 24 must hold
    // exactly 120 bytes. The product is taken in 64 bits so that large sides cannot wrap round to
    // a matching count.
    if (slot.used != 1 || !slot.pixels || (slot.format != 24 && slot.format != 32)
        || std::uint64_t {slot.byteCount} != std::uint64_t {slot.width} * slot.height * (slot.format / 8))
        return std::nullopt;
    const Sync::ImageAssetIdentity identity = Sync::identityOfPixels(pixelsOf(slot), static_cast<std::uint8_t>(slot.format),
                                                                     slot.width, slot.height);
    return identity.valid() ? std::optional(identity) : std::nullopt;
}

} // namespace

const VT::Services& hostServices()
{
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid.
    static const VT::Services table = [] {
        VT::Services filled = OSC::services();
        Image::installServices(filled);
        VT::installSoundServices(filled);
        return filled;
    }();
    return table;
}

std::optional<std::size_t> sendImages(const Terminal& terminal, std::uint32_t channel, std::vector<std::uint8_t>& lastSent,
                                      std::vector<std::uint8_t>& out)
{
    // Bindings come first because placements are checked against them: a placement whose image got
    // no identity is left out.
    Sync::ImagesMessage message;
    for (const Image::TerminalImage& slot : terminal.imageSlots)
        if (const std::optional<Sync::ImageAssetIdentity> identity = identityOf(slot))
            message.bindings.push_back({slot.id, *identity});
    for (const Image::TerminalImagePlacement& placement : terminal.imagePlacements)
        if (placement.used == 1 && std::ranges::any_of(message.bindings, [&](const auto& b) { return b.number == placement.imageId; }))
            message.placements.push_back({placement.imageId, placement});
    std::vector<std::uint8_t> body;
    Sync::encode(body, message);
    // No value means nothing changed and out is untouched; 0 means a message without any images
    // was sent.
    if (body == lastSent)
        return std::nullopt;
    frame(out, Sync::HostKind::images, channel, body);
    lastSent = std::move(body);
    return message.bindings.size();
}

bool answerImageWant(const Terminal& terminal, std::uint32_t channel, std::span<const std::uint8_t> want,
                     std::uint32_t& nextTransfer, std::vector<std::uint8_t>& out)
{
    Sync::WireReader reader(want);
    const std::uint64_t low = reader.u64();
    const std::uint64_t high = reader.u64();
    // A want is exactly the two halves of the digest, 16 bytes; a shorter or longer one is
    // refused.
    if (!reader.ok || !reader.atEnd())
        return false;
    for (const Image::TerminalImage& slot : terminal.imageSlots) {
        const std::optional<Sync::ImageAssetIdentity> identity = identityOf(slot);
        if (!identity || identity->digestLow != low || identity->digestHigh != high)
            continue;
        // A number is used up only once an image is found. It ties the announcement to its pieces,
        // which travel on channel 0.
        const std::uint32_t transfer = nextTransfer++;
        std::vector<std::uint8_t> body;
        Sync::encode(body, Sync::ImageDataMessage {*identity, transfer, Sync::ImageDataCompression::zlib});
        frame(out, Sync::HostKind::imageData, channel, body);
        const std::vector<std::uint8_t> packed = Codec::Zlib::compress(pixelsOf(slot));
        const std::span<const std::uint8_t> rest(packed);
        std::size_t at = 0;
        std::uint32_t index = 0;
        // Packed data of 130000 bytes goes out as pieces 0, 1 and 2 of 60000, 60000 and 10000
        // bytes, the last one marked as final. At exactly 120000 the second piece is marked and no
        // empty one follows.
        do {
            const std::size_t n = std::min<std::size_t>(60000, rest.size() - at);
            body.clear();
            Sync::encodeBulkPiece(body, {transfer, index++, at + n == rest.size(), rest.subspan(at, n)});
            frame(out, Sync::HostKind::bulk, 0, body);
            at += n;
        } while (at < rest.size());
        return true;
    }
    return false;
}

} // namespace Halcyrune::LoopbackHost
