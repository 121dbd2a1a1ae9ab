/*
 * Decodes arbitrary bytes, tests whatever was accepted against the rules of its format, and writes
 * it back to compare with the bytes read. A refusal by a decoder is a normal outcome.
 * frameHeaderViolation walks a stream and hands the rest of it, frame by frame, to
 * oneHeaderViolation. effectPacketViolation splits its input into packets and passes each decoded
 * one to packetViolation and then to cursorViolation; one receive cursor lives through the whole
 * input, so the order of packets matters. attachmentsViolation takes its input as a single list.
 */
#pragma once

// The entry points for arbitrary input to the Sync readers of host data: the frame header reader, the
// effect packet decoder with the receive cursor, and the attachments list decoder. The libFuzzer
// targets under fuzz/protocol and the fixed-count test of the normal suite both feed their inputs
// through here. Each returns an empty text when every property held, else what went wrong.

#include "codec/Wire.h"
#include "protocol/Attachments.h"
#include "protocol/Effects.h"
#include "protocol/Frame.h"
#include "WireBuilders.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Halcyrune::ProtocolTest {

using FuzzBytes = std::span<const std::uint8_t>;

// ---- Frame headers -------------------------------------------------------------------------------------

inline std::string oneHeaderViolation(FuzzBytes input)
{
    using namespace Protocol::Sync;
    SizedFrameHeader sized;
    EnvelopeError error {};
    const FrameRead read = readSizedFrameHeader(input, sized, error);
    // The odd starting values show whether a reader writes to the header when it has no complete
    // one to give; the channel is the field compared.
    FrameHeader header {FrameKind::Probe, 0x5A5A, 0x5A5A};
    EnvelopeError publicError {};
    if (readFrameHeader(input, header, publicError) != read)
        return "the two readers disagree";
    switch (read) {
    case FrameRead::needMore:
        // Asking for more is allowed only below the largest header size, since that many bytes
        // must settle any header.
        if (input.size() >= maxFrameHeaderBytes)
            return "nine bytes did not decide a header";
        if (header.channel != 0x5A5A)
            return "a header that needs more bytes was written";
        return {};
    case FrameRead::invalid: {
        if (header.channel != 0x5A5A)
            return "a refused header was written";
        // The error starts at 0, so a refusal that sets none falls outside 1 to 3.
        if (publicError != error || static_cast<int>(error) < 1 || static_cast<int>(error) > 3)
            return "a refused header has no error";
        // The error lies in the bytes read so far: more bytes cannot change it.
        const FuzzBytes head = input.first(std::min(input.size(), maxFrameHeaderBytes));
        std::vector<std::uint8_t> longer(head.begin(), head.end());
        // The added bytes include one that ends a varint and one that continues it, so a reader
        // that decided too early would be likely to change its answer.
        longer.insert(longer.end(), {0x00, 0x80, 0x01});
        EnvelopeError again {};
        if (readFrameHeader(longer, header, again) != FrameRead::invalid || again != error)
            return "more bytes changed a refusal";
        return {};
    }
    case FrameRead::complete: break;
    }
    const auto kind = static_cast<std::uint8_t>(sized.header.kind);
    // Connection-level kinds must use channel 0 and the others must not. Three bytes is the least
    // a header can take: one each for kind, channel and length.
    if (!isValidFrameKind(kind) || isConnectionLevelKind(kind) != (sized.header.channel == 0)
        || sized.header.payloadLength > maxPayloadBytes || sized.headerSize < 3 || sized.headerSize > 9
        || sized.headerSize > input.size())
        return "an accepted header breaks the envelope's rules";
    if (header.kind != sized.header.kind || header.channel != sized.header.channel
        || header.payloadLength != sized.header.payloadLength)
        return "the public header differs from the sized one";
    // The writer writes exactly the header bytes that were read: only minimal varints are accepted.
    static const std::vector<std::uint8_t> zeros(maxPayloadBytes, 0);
    // The payload's content does not matter, as only header bytes are compared, so one shared
    // block of zeros serves all calls. Taking this many is within bounds because payloadLength was
    // checked against maxPayloadBytes above.
    const FuzzBytes payload = FuzzBytes(zeros).first(sized.header.payloadLength);
    std::vector<std::uint8_t> written;
    if (!appendFrame(written, sized.header.kind, sized.header.channel, payload)
        || written.size() != sized.headerSize + payload.size()
        || !std::equal(written.begin(), written.begin() + sized.headerSize, input.begin()))
        return "the header does not write back as the bytes read";
    // A header of 4 bytes is tried with 0, 1, 2 and 3 of them. The header and error are only
    // scratch space by now.
    for (std::size_t n = 0; n < sized.headerSize; ++n) {
        if (readFrameHeader(input.first(n), header, error) != FrameRead::needMore)
            return "a prefix of a whole header was decided";
    }
    return {};
}

// The input is a stream: every header in it, frame after frame, until one is refused or cut off.
inline std::string frameHeaderViolation(FuzzBytes input)
{
    std::size_t at = 0;
    while (at < input.size()) {
        const FuzzBytes rest = input.subspan(at);
        // The check runs before the read below, so the header that ends the walk, refused or cut
        // off, is examined too.
        if (std::string violation = oneHeaderViolation(rest); !violation.empty())
            return violation;
        Protocol::Sync::SizedFrameHeader sized;
        Protocol::Sync::EnvelopeError error {};
        if (readSizedFrameHeader(rest, sized, error) != Protocol::Sync::FrameRead::complete)
            break;
        const std::uint64_t frame = sized.headerSize + sized.header.payloadLength;
        // The header was whole but its payload is cut off, which ends the stream without a
        // violation. A frame is at least 3 bytes long, so the walk always advances.
        if (frame > rest.size())
            break;
        at += frame;
    }
    return {};
}

// ---- Effect packets ------------------------------------------------------------------------------------

inline bool within(FuzzBytes outer, FuzzBytes inner)
{
    // An empty span passes wherever it points, since it may have no address inside the outer one.
    return inner.empty()
        || (inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size());
}

inline std::string packetViolation(FuzzBytes bytes, const Protocol::Sync::EffectPacket& packet)
{
    using namespace Protocol::Sync;
    if (bytes.size() < effectPacketHeaderBytes || packet.batchEnd == 0 || packet.remaining > 255)
        return "an accepted packet breaks its header's rules";
    // A packet without an effect must be a bare header and must close its batch.
    if (!packet.effect)
        return bytes.size() == effectPacketHeaderBytes && packet.remaining == 0 ? "" : "an effect went missing";
    const EffectView& effect = *packet.effect;
    if (!within(bytes, effect.body) || effect.body.size() + effectPacketHeaderBytes + effectHeaderBytes != bytes.size())
        return "an effect body lies outside its packet";
    // The batch must have room for the packets still to come: with batchEnd 6 and number 4,
    // remaining can be at most 2. The test for number above batchEnd has to come first, or the
    // unsigned subtraction would wrap.
    if (effect.number == 0 || effect.word == 0 || effect.number > packet.batchEnd
        || effect.pictureDependency > packet.picture || packet.batchEnd - effect.number < packet.remaining)
        return "an accepted effect breaks its packet's rules";
    // The body is decoded a second time from its raw bytes, so the selector kept in the effect can
    // be compared with the one in the body.
    const auto body = decodeEffectBody(effect.kind, effect.body);
    if (!body || static_cast<std::uint8_t>(effect.kind) >= effectKindCount)
        return "an accepted effect's body does not decode";
    if (body->clipboard) {
        if (body->clipboard->selector != effect.clipboardSelector)
            return "the clipboard selector was lost";
        if (body->clipboard->flavours) {
            std::uint64_t total = 0;
            for (const ClipboardFlavour& flavour : body->clipboard->flavours->flavours()) {
                total += flavour.data.size();
                if (!within(effect.body, flavour.data) || flavour.name.empty())
                    return "a clipboard flavour lies outside its payload";
            }
            if (total > inlineClipboardDataLimit)
                return "clipboard data over its limit";
        }
    }
    // The packet writes back as the bytes it was read from.
    WireReader values(bytes.subspan(effectPacketHeaderBytes + 16, 16));
    const std::vector<std::uint8_t> rewritten =
        packetBytes(packet.picture, packet.batchEnd, packet.remaining,
                    effectBytes({effect.pictureDependency, effect.number, static_cast<std::uint8_t>(effect.kind),
                                 effect.word, std::vector<std::uint8_t>(effect.body.begin(), effect.body.end())}));
    // Bytes 34 to 49 are left out of the comparison because effectBytes is not given the two
    // values stored there; the reader checks them instead. Each u64() call advances that reader,
    // so values[0] has to be compared before values[1].
    if (effect.values[0] != values.u64() || effect.values[1] != values.u64()
        || !std::equal(rewritten.begin(), rewritten.begin() + 34, bytes.begin())
        || !std::equal(rewritten.begin() + 50, rewritten.end(), bytes.begin() + 50))
        return "a decoded packet does not write back as its bytes";
    return {};
}

inline std::string cursorViolation(Protocol::Sync::EffectReceiveCursor& cursor, const Protocol::Sync::EffectPacket& packet,
                                   Protocol::Sync::EffectScreenBoundary boundary, std::uint64_t shown)
{
    // A copy from before the call is needed both to show that a refusal changes nothing and to
    // judge what was new.
    const Protocol::Sync::EffectReceiveCursor before = cursor;
    const std::optional<bool> accepted = cursor.accept(packet, boundary, shown);
    if (!accepted)
        return cursor == before ? "" : "a refused packet changed the cursor";
    if (!cursor.started || cursor.highWater < before.highWater || cursor.lastCompletedBatchEnd > cursor.highWater)
        return "an accepted packet moved the cursor backwards";
    // An open batch must end at or above the highest number taken, and expects fewer than 255, the
    // largest remaining a packet may carry.
    if (cursor.batch && (cursor.batch->batchEnd < cursor.highWater || cursor.batch->expected >= 255))
        return "an open batch ends before the high water";
    // The flag is false for a new effect and true when there is nothing new. With a high water of
    // 5, effect 6 gives false, while effect 5 or a packet without an effect gives true.
    if (*accepted != !(packet.effect && packet.effect->number > before.highWater))
        return "the accepted flag does not say whether the effect is new";
    return {};
}

// The first byte picks the screen boundary and the shown picture; then packets, each after a u16 length.
inline std::string effectPacketViolation(FuzzBytes input)
{
    using namespace Protocol::Sync;
    if (input.empty())
        return {};
    constexpr ID128 pane {0x0123, 0x4567};
    EffectReceiveCursor cursor {pane};
    // The low two bits give the boundary and the upper six the shown picture, 0 to 63: 0x16 means
    // boundary 2 and picture 5.
    const auto boundary = EffectScreenBoundary(input[0] & 3);
    const std::uint64_t shown = input[0] >> 2;
    WireReader reader(input.subspan(1));
    while (reader.remaining() >= 2) {
        const std::uint16_t length = reader.u16();
        // The reader starts behind the first byte, so its position is one less than the offset in
        // the input. A length beyond the end is cut to what is left, which still tries the decoder
        // on the tail.
        const FuzzBytes bytes = input.subspan(1 + reader.position, std::min<std::uint64_t>(length, reader.remaining()));
        // The bytes were taken from the input and not through the reader, so the position has to
        // be moved by hand.
        reader.position += bytes.size();
        const auto packet = decodeEffectPacket(pane, bytes);
        if (!packet) {
            if (packet.error() != EffectDecodeError::malformed)
                return "a packet below 0x10000 bytes was too long";
            // A refused packet does not end the walk, since its length already tells where the
            // next one starts. The cursor never sees it.
            continue;
        }
        if (std::string violation = packetViolation(bytes, *packet); !violation.empty())
            return violation;
        if (std::string violation = cursorViolation(cursor, *packet, boundary, shown); !violation.empty())
            return violation;
    }
    return {};
}

// ---- Attachments lists ---------------------------------------------------------------------------------

inline std::string attachmentsViolation(FuzzBytes input)
{
    using namespace Protocol::Sync;
    const auto list = decodeAttachments(input);
    if (!list)
        return {};
    const AttachmentsSize size = attachmentsNotifySize(*list);
    // The comparison is with the whole input, so a decoder that accepted a list and ignored bytes
    // behind it would be caught.
    if (size.bytes != input.size())
        return "the notice size differs from the bytes decoded";
    const std::vector<std::uint8_t> rewritten = attachmentsBytes(*list);
    // With both ends given, std::equal also compares the lengths.
    if (!std::equal(rewritten.begin(), rewritten.end(), input.begin(), input.end()))
        return "a decoded list does not write back as its bytes";
    if (list->entries.size() > maxAttachmentEntries)
        return "too many entries";
    for (const AttachmentEntry& entry : list->entries) {
        if (entry.state > 2 || entry.heldPanes.size() > maxAttachmentPanes || entry.presences.size() > maxAttachmentPresences)
            return "an entry breaks its bounds";
    }
    return {};
}

} // namespace Halcyrune::ProtocolTest
