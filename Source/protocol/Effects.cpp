/*
 * Translates host effects between wire bytes and checked views, and judges whether they arrive in
 * order. A packet is decoded from the outside in: batch header, effect header, then a body chosen
 * by kind. The decoded texts, flavours and sound parts are views into the input, so those bytes
 * must outlive them. EffectReceiveCursor holds the only state, the open batch and the highest
 * number seen, and changes it only once a packet has passed every check. The encoders write the
 * same layouts but leave most limits to the caller.
 */
#include "protocol/Effects.h"

#include "codec/Wire.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Halcyrune::Protocol::Sync {

namespace {

constexpr std::size_t maxPacketBytes = 0xFFFF;
constexpr std::uint16_t maxRemaining = 255;
constexpr std::uint8_t clipboardSelectors = 12;
constexpr std::uint32_t maxClipboardPayload = 0x3000C1;
constexpr std::uint64_t clipboardPayloadOverhead = 0x2000C1;
// The highest waveform value that the range check lets through; with it, a sample identity follows
// the steps.
constexpr std::uint8_t soundSampleFollows = 6;
// The slot byte comes after three single bytes, two 16-bit durations, one byte and two 32-bit
// numbers: 3 + 4 + 1 + 8 = 16.
constexpr std::size_t soundSampleOffset = 16;

Unexpected<EffectDecodeError> malformed() { return Unexpected(EffectDecodeError::malformed); }

bool inRange(std::uint64_t value, std::uint64_t high) { return value <= high; }
// 5000 passes, 5001 fails and 0xFFFF passes as unset.
bool durationOrUnset(std::uint16_t value) { return value <= 5000 || value == 0xFFFF; }

// The 29 fixed bytes of a sound, each field against its range; the step count is the last byte.
bool soundFixedPartValid(WireReader& reader)
{
    // The tests are joined with &= rather than &&, so every field is read even after a fault and
    // the reader stops right before the step count.
    bool valid = inRange(reader.u8(), 7);
    valid &= inRange(reader.u8(), 6);
    valid &= inRange(reader.u8(), 8);
    valid &= durationOrUnset(reader.u16());
    valid &= durationOrUnset(reader.u16());
    valid &= inRange(reader.u8(), 48);
    const auto first = static_cast<std::int32_t>(reader.u32());
    const auto second = static_cast<std::int32_t>(reader.u32());
    // The second number may be negative but not above the first: 100 with -1 passes, 100 with 200
    // fails.
    valid &= first >= 0 && first <= 7968 && first >= second;
    valid &= inRange(reader.u8(), 25);
    valid &= inRange(reader.u16(), 5000);
    valid &= inRange(reader.u8(), 7);
    valid &= inRange(reader.u8(), 7);
    // Any value is allowed here; the read only moves past the byte.
    reader.u8();
    valid &= inRange(reader.u16(), 20000);
    valid &= inRange(reader.u16(), 20000);
    valid &= inRange(reader.u8(), 64);
    reader.u8();
    return valid;
}

// A sound's fixed fields in their wire order, for the reader and the writer alike; the 32-bit ones
// travel as signed numbers of the same bits.
template <typename Request, typename Field> void visitToneFields(Request& request, Field&& field)
{
    // This order must match soundFixedPartValid, which checks the same bytes without knowing the
    // field names. Each field's own type picks its width on the wire, so changing a member's type
    // in the request changes the layout.
    field(request.volume);
    field(request.waveform);
    field(request.voiceParameter1);
    field(request.voiceParameter4);
    field(request.voiceParameter7);
    field(request.voiceParameter3);
    field(request.durationMs);
    field(request.durationParameter1Ms);
    field(request.sampleSlot);
    field(request.voiceParameter5);
    field(request.voiceParameter6);
    field(request.voiceParameter10);
    field(request.durationParameter2);
    field(request.voiceParameter8);
    field(request.voiceParameter9);
    field(request.voiceParameter11);
    field(request.durationParameter3);
}

// One step is a 32-bit frequency and three single bytes, the same seven bytes that soundBody
// checks.
template <typename Request, typename Field> void visitToneStep(Request& request, std::size_t step, Field&& field)
{
    field(request.frequencies[step]);
    field(request.noteParameter1[step]);
    field(request.noteParameter2[step]);
    field(request.noteParameter3[step]);
}

struct ReadField {
    WireReader& reader;
    void operator()(std::uint8_t& value) const { value = reader.u8(); }
    void operator()(std::uint16_t& value) const { value = reader.u16(); }
    void operator()(std::uint32_t& value) const { value = reader.u32(); }
};

struct WriteField {
    WireWriter& writer;
    void operator()(std::uint8_t value) const { writer.u8(value); }
    void operator()(std::uint16_t value) const { writer.u16(value); }
    void operator()(std::uint32_t value) const { writer.u32(value); }
};

std::optional<SoundBody> soundBody(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    // The size test comes first, so the fixed reads and the later lookups body[1] and body[16]
    // stay inside the body.
    if (body.size() < soundFixedBytes || !soundFixedPartValid(reader))
        return std::nullopt;
    SoundBody sound;
    sound.fixedPart = body.first(soundFixedBytes);
    sound.stepCount = reader.u8();
    // The division counts the whole steps that still fit, so the loop and the subspan below cannot
    // run past the end.
    if (sound.stepCount > maxSoundSteps || reader.remaining() / soundStepBytes < sound.stepCount)
        return std::nullopt;
    for (std::uint8_t step = 0; step < sound.stepCount; ++step) {
        reader.u32();
        // Here && may skip the second read, which does no harm because a fault leaves the function
        // before the next step.
        const bool valid = inRange(reader.u8(), 7) && inRange(reader.u8(), 15);
        reader.u8();
        if (!valid)
            return std::nullopt;
    }
    sound.steps = body.subspan(soundFixedBytes, sound.stepCount * soundStepBytes);
    if (body[1] == soundSampleFollows) {
        SampleIdentity sample;
        sample.word = reader.u32();
        sample.sampleCount = reader.u32();
        // Must come before the copy, which takes the digest straight from the body and then moves
        // the reader on by hand.
        if (!reader.ok || reader.remaining() < sample.digest.size())
            return std::nullopt;
        std::copy_n(body.begin() + reader.position, sample.digest.size(), sample.digest.begin());
        reader.position += sample.digest.size();
        // A sample with data needs a slot to live in: 800 samples with slot 0 is refused, while an
        // empty sample may name slot 0.
        if (!isValidSampleIdentity(sample) || (sample.sampleCount != 0 && body[soundSampleOffset] == 0))
            return std::nullopt;
        sound.sample = sample;
    }
    // Without a sample the body must end right after its steps, so an identity sent with another
    // waveform is refused as trailing bytes.
    if (!reader.ok || !reader.atEnd())
        return std::nullopt;
    return sound;
}

std::optional<ClipboardBody> clipboardBody(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    ClipboardBody clipboard;
    clipboard.selector = reader.u8();
    clipboard.transferId = reader.u32();
    clipboard.payloadLength = reader.u32();
    // The length is checked for a transferred payload too, although none of its bytes are here.
    if (!reader.ok || clipboard.selector >= clipboardSelectors || clipboard.payloadLength == 0
        || clipboard.payloadLength > maxClipboardPayload)
        return std::nullopt;
    // A transferred clipboard is just the header; its flavours stay empty until takeClipboard
    // fills them from the finished transfer.
    if (clipboard.transferId != 0)
        return reader.atEnd() ? std::optional(clipboard) : std::nullopt;
    // An inline payload must fill the rest of the body exactly.
    if (reader.remaining() != clipboard.payloadLength)
        return std::nullopt;
    auto flavours = decodeEffectClipboard(body.subspan(reader.position), inlineClipboardDataLimit);
    if (!flavours)
        return std::nullopt;
    clipboard.flavours = *flavours;
    return clipboard;
}

std::optional<TextsBody> textsBody(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    TextsBody texts;
    texts.first = reader.utf8(255);
    texts.second = reader.utf8(255);
    texts.third = reader.utf8(32);
    texts.choice = reader.u8();
    if (!reader.ok || !reader.atEnd() || texts.choice > 2)
        return std::nullopt;
    return texts;
}

std::optional<ValueBody> valueBody(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    ValueBody value;
    // Read at 64 bits and range-checked before narrowing, so 2147483648 is refused instead of
    // wrapping to a negative number.
    const std::int64_t wide = reader.svarint();
    value.value = reader.u64();
    value.first = reader.utf8(4096);
    value.second = reader.utf8(8192);
    if (!reader.ok || !reader.atEnd() || wide < std::numeric_limits<std::int32_t>::min()
        || wide > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    value.signedValue = static_cast<std::int32_t>(wide);
    return value;
}

} // namespace

bool isValidSampleIdentity(const SampleIdentity& identity)
{
    if (identity.sampleCount > maxSampleCount)
        return false;
    // An empty sample must carry a digest of zeros; a count of 0 with a single digest byte of 1 is
    // refused.
    return identity.sampleCount != 0
        || std::all_of(identity.digest.begin(), identity.digest.end(), [](std::uint8_t byte) { return byte == 0; });
}

Expected<ClipboardFlavours, ClipboardDecodeError> decodeEffectClipboard(std::span<const std::uint8_t> payload,
                                                                        std::uint64_t dataLimit)
{
    // Both a limit set too high by the caller and a payload too long for its limit give
    // limitsOutOfRange; faults in the content give malformed.
    if (dataLimit > maxClipboardDataLimit || payload.size() > dataLimit + clipboardPayloadOverhead)
        return Unexpected(ClipboardDecodeError::limitsOutOfRange);
    const Unexpected bad(ClipboardDecodeError::malformed);
    WireReader reader(payload);
    const std::uint64_t count = reader.varint();
    // A flavour takes at least two bytes, one for each length, so a count of 5 with 8 bytes left
    // is refused before the loop.
    if (!reader.ok || count > maxClipboardFlavours || count > reader.remaining() / 2)
        return bad;
    ClipboardFlavours result;
    std::uint64_t dataTotal = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string_view name = reader.utf8(0xFFFF);
        if (!reader.ok || name.empty() || name.find('\0') != std::string_view::npos)
            return bad;
        // A repeated name refuses the whole payload, so a lookup by name has one answer.
        for (const ClipboardFlavour& earlier : result.flavours())
            if (earlier.name == name)
                return bad;
        const std::uint64_t length = reader.varint();
        // Tested before the sum and the subspan, so neither can go beyond the payload.
        if (!reader.ok || length > reader.remaining())
            return bad;
        dataTotal += length;
        // The limit covers the data of all flavours together; names do not count towards it.
        if (dataTotal > dataLimit)
            return bad;
        result.items[result.count++] = {name, payload.subspan(reader.position, length)};
        reader.position += length;
    }
    // Bytes after the last counted flavour are a fault.
    if (!reader.atEnd())
        return bad;
    return result;
}

Expected<EffectBody, EffectDecodeError> decodeEffectBody(EffectKind kind, std::span<const std::uint8_t> body)
{
    if (body.size() > maxEffectBodyBytes)
        return Unexpected(EffectDecodeError::tooLong);
    EffectBody decoded;
    decoded.kind = kind;
    switch (static_cast<std::uint8_t>(kind)) {
    case 0:
    case 4:
        // Kinds 0 and 4 consist of their header alone.
        if (!body.empty())
            return malformed();
        return decoded;
    case 1:
        decoded.texts = textsBody(body);
        return decoded.texts ? Expected<EffectBody, EffectDecodeError>(decoded) : malformed();
    case 2:
        decoded.value = valueBody(body);
        return decoded.value ? Expected<EffectBody, EffectDecodeError>(decoded) : malformed();
    case static_cast<std::uint8_t>(EffectKind::sound):
        decoded.sound = soundBody(body);
        return decoded.sound ? Expected<EffectBody, EffectDecodeError>(decoded) : malformed();
    case static_cast<std::uint8_t>(EffectKind::clipboard):
        decoded.clipboard = clipboardBody(body);
        return decoded.clipboard ? Expected<EffectBody, EffectDecodeError>(decoded) : malformed();
    // An unknown kind is refused, not skipped.
    default: return malformed();
    }
}

Expected<EffectView, EffectDecodeError> decodeEffect(ID128 pane, std::span<const std::uint8_t> bytes)
{
    if (bytes.size() > maxPacketBytes)
        return Unexpected(EffectDecodeError::tooLong);
    if (bytes.size() < effectHeaderBytes || pane.isZero())
        return malformed();
    WireReader reader(bytes);
    EffectView effect;
    effect.pane = pane;
    effect.pictureDependency = reader.u64();
    effect.number = reader.u64();
    // Braces fix the order of the two reads.
    effect.values = {reader.u64(), reader.u64()};
    effect.kind = static_cast<EffectKind>(reader.u8());
    effect.word = reader.u32();
    effect.body = bytes.subspan(effectHeaderBytes);
    if (effect.number == 0 || effect.word == 0)
        return malformed();
    // The body is decoded here to refuse a bad one early and to note the clipboard selector; the
    // result is then dropped, and deliverEffect decodes the body again when it needs the content.
    const auto body = decodeEffectBody(effect.kind, effect.body);
    if (!body)
        return Unexpected(body.error());
    if (body->clipboard)
        effect.clipboardSelector = body->clipboard->selector;
    return effect;
}

Expected<EffectPacket, EffectDecodeError> decodeEffectPacket(ID128 pane, std::span<const std::uint8_t> bytes)
{
    if (bytes.size() > maxPacketBytes)
        return Unexpected(EffectDecodeError::tooLong);
    if (bytes.size() < effectPacketHeaderBytes)
        return malformed();
    WireReader reader(bytes);
    EffectPacket packet;
    packet.pane = pane;
    packet.picture = reader.u64();
    packet.batchEnd = reader.u64();
    packet.remaining = reader.u16();
    if (pane.isZero() || packet.batchEnd == 0 || packet.remaining > maxRemaining)
        return malformed();
    // A bare header is a batch end without an effect, so it cannot announce that more packets
    // remain.
    if (bytes.size() == effectPacketHeaderBytes) {
        if (packet.remaining != 0)
            return malformed();
        return packet;
    }
    auto effect = decodeEffect(pane, bytes.subspan(effectPacketHeaderBytes));
    if (!effect)
        return Unexpected(effect.error());
    // Each remaining effect needs a higher number up to the batch end: effect 7 in a batch ending
    // at 10 may leave 3 but not 4. The test of number against batchEnd comes first, which keeps
    // the unsigned subtraction from wrapping.
    if (effect->pictureDependency > packet.picture || effect->number > packet.batchEnd
        || packet.batchEnd - effect->number < packet.remaining)
        return malformed();
    packet.effect = *effect;
    return packet;
}

std::optional<bool> EffectReceiveCursor::accept(const EffectPacket& packet, EffectScreenBoundary boundary,
                                                std::uint64_t shownPicture)
{
    // Repeats the decoder's rules, so the cursor holds for a packet built by other means; the pane
    // test below also ties it to one pane.
    if (pane.isZero() || packet.batchEnd == 0 || packet.remaining > maxRemaining)
        return std::nullopt;
    const EffectView* effect = packet.effect ? &*packet.effect : nullptr;
    if (effect) {
        if (effect->pane != pane || effect->number == 0 || effect->word == 0 || packet.batchEnd < effect->number
            || packet.picture < effect->pictureDependency || packet.batchEnd - effect->number < packet.remaining)
            return std::nullopt;
    } else if (packet.remaining != 0) {
        return std::nullopt;
    }
    const auto boundaryValue = static_cast<std::uint8_t>(boundary);
    // Going back is refused: once batch 10 is complete, an end of 9 fails, while a replay of 10
    // passes and returns true.
    if (boundaryValue >= effectScreenBoundaryCount || packet.batchEnd < highWater)
        return std::nullopt;
    if (boundary == EffectScreenBoundary::pictureShown && shownPicture < packet.picture)
        return std::nullopt;
    // An open batch fixes what comes next. After effect 8 with 2 remaining and end 10, the next
    // packet must keep the picture and the end, have 1 remaining and carry an effect numbered
    // above 8; a bare header cannot close it.
    if (batch
        && (packet.batchEnd != batch->batchEnd || packet.picture != batch->picture || packet.remaining != batch->expected
            || !effect || effect->number <= batch->lastEffect))
        return std::nullopt;

    // Stays true for a packet without an effect, which brings nothing to deliver.
    bool seenBefore = true;
    if (effect && effect->number > highWater) {
        highWater = effect->number;
        seenBefore = false;
    }
    started = true;
    if (packet.remaining != 0) {
        // The effect pointer is not null here, because a packet with some remaining but no effect
        // was refused above.
        batch = OpenEffectBatch {packet.picture, packet.batchEnd, effect->number,
                                 static_cast<std::uint16_t>(packet.remaining - 1)};
    } else {
        lastCompletedBatchEnd = packet.batchEnd;
        // Numbers left unused at the end of a batch count as seen: if effect 8 closes a batch
        // ending at 10, then 9 and 10 are no longer new.
        highWater = std::max(highWater, packet.batchEnd);
        batch.reset();
    }
    return seenBefore;
}

// Returns 0 only for a client of kind 0 with role 0 or 1 whose own viewer pane is the effect's
// pane; the effect queue plays sampled sounds from the slot for that value alone. Kind 1 or role 3
// gives 2 for every effect. Of what is left, a clipboard gives 2 and the others 1. A zero viewer
// pane never matches.
std::uint8_t effectDisposition(const EffectView& view, ID128 viewerPane, ClientKind kind, Role role)
{
    const auto kindValue = static_cast<std::uint8_t>(kind);
    const auto roleValue = static_cast<std::uint32_t>(role);
    if (kindValue == 1 || roleValue == 3)
        return 2;
    if (kindValue == 0 && roleValue <= 1 && !viewerPane.isZero() && viewerPane == view.pane)
        return 0;
    return view.kind == EffectKind::clipboard ? 2 : 1;
}

void encode(std::vector<std::uint8_t>& out, const EffectPacket& packet)
{
    WireWriter writer {&out};
    writer.u64(packet.picture);
    writer.u64(packet.batchEnd);
    writer.u16(packet.remaining);
    // Stopping here leaves the bare header that decodeEffectPacket reads as a packet without an
    // effect.
    if (!packet.effect)
        return;
    const EffectView& effect = *packet.effect;
    writer.u64(effect.pictureDependency);
    writer.u64(effect.number);
    writer.u64(effect.values[0]);
    writer.u64(effect.values[1]);
    writer.u8(static_cast<std::uint8_t>(effect.kind));
    writer.u32(effect.word);
    writer.bytes(effect.body);
}

// Writes the form that decodeEffectClipboard reads. Nothing is checked here, so the caller must
// keep the names distinct, non-empty and free of NUL and stay within the limits, or the decoder
// will refuse the result.
void encodeEffectClipboard(std::vector<std::uint8_t>& out, std::span<const ClipboardFlavour> flavours)
{
    WireWriter writer {&out};
    writer.varint(flavours.size());
    for (const ClipboardFlavour& flavour : flavours) {
        writer.utf8(flavour.name);
        writer.varint(flavour.data.size());
        writer.bytes(flavour.data);
    }
}

void encodeClipboardEffectBody(std::vector<std::uint8_t>& out, std::uint8_t selector, std::uint32_t transfer,
                               std::span<const std::uint8_t> payload)
{
    WireWriter writer {&out};
    writer.u8(selector);
    writer.u32(transfer);
    // The length is written in both cases, so the receiver learns the size even when the bytes
    // travel by transfer.
    writer.u32(static_cast<std::uint32_t>(payload.size()));
    if (transfer == 0)
        writer.bytes(payload);
}

PAL::PlayTonesRequest toneRequestOf(const SoundBody& sound)
{
    PAL::PlayTonesRequest request;
    WireReader fixed(sound.fixedPart);
    visitToneFields(request, ReadField {fixed});
    WireReader steps(sound.steps);
    // Steps beyond what a request can hold are dropped. The count comes from the decoded body,
    // because the field visitor stops before the last fixed byte.
    request.noteCount = std::min<std::int32_t>(sound.stepCount, PAL::PlayTonesRequest::maximumNotes);
    for (std::int32_t step = 0; step < request.noteCount; ++step)
        visitToneStep(request, static_cast<std::size_t>(step), ReadField {steps});
    return request;
}

void encodeSoundEffectBody(std::vector<std::uint8_t>& out, const PAL::PlayTonesRequest& request)
{
    WireWriter writer {&out};
    PAL::PlayTonesRequest sent = request;
    // No sample travels with the body: a sample voice goes as the default voice.
    if (sent.waveform == soundSampleFollows)
        sent.waveform = 0;
    // Slot 0 names no sample.
    sent.sampleSlot = 0;
    visitToneFields(sent, WriteField {writer});
    // A negative note count becomes 0 and one that is too high is cut to maxSoundSteps; the loop
    // then writes exactly the count sent.
    const auto count = static_cast<std::uint8_t>(std::clamp<std::int32_t>(sent.noteCount, 0, maxSoundSteps));
    writer.u8(count);
    for (std::size_t step = 0; step < count; ++step)
        visitToneStep(sent, step, WriteField {writer});
}

} // namespace Halcyrune::Protocol::Sync
