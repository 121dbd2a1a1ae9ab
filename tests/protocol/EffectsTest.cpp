/*
 * Feeds hand-built bytes to the effect decoders and checks which are accepted and with what error,
 * from the packet header through the effect header to the body and the clipboard payload. Tables
 * put accepted values beside the first refused ones. The receive cursor is then walked through a
 * whole batch and beyond, where each step builds on the state the last one left. Decoded packets
 * and clipboards hold views, so the bytes behind them must stay alive while they are used.
 */
#include <gtest/gtest.h>

#include "ProtocolFixtures.h"
#include "WireBuilders.h"
#include "protocol/Effects.h"

#include <tuple>

namespace Halcyrune::ProtocolTest {
namespace {

using namespace Protocol::Sync;

constexpr ID128 pane {5, 6};

std::optional<EffectDecodeError> packetError(const Bytes& bytes)
{
    const auto packet = decodeEffectPacket(pane, bytes);
    return packet ? std::nullopt : std::optional(packet.error());
}

// The header is 18 bytes: picture, batch end and a two-byte remaining count, so 17 bytes are too
// few. A header alone is a complete packet when its remaining count is 0.
TEST(HostEffects, PacketHeaders)
{
    EXPECT_EQ(packetError(Bytes(17, 1)), EffectDecodeError::malformed);
    EXPECT_EQ(packetError(Bytes(0x10000, 1)), EffectDecodeError::tooLong);
    const auto empty = decodeEffectPacket(pane, packetBytes(4, 9, 0));
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->effect);
    EXPECT_EQ(empty->batchEnd, 9u);
    EXPECT_EQ(packetError(packetBytes(4, 9, 1)), EffectDecodeError::malformed) << "no effect, yet more to come";
    EXPECT_EQ(packetError(packetBytes(4, 9, 256)), EffectDecodeError::malformed) << "bytes 16-17 are 00 01";
    EXPECT_EQ(packetError(packetBytes(4, 0, 0)), EffectDecodeError::malformed);
    EXPECT_FALSE(decodeEffectPacket(ID128 {}, packetBytes(4, 9, 0)));
}

TEST(HostEffects, EffectHeadersAgainstTheirPacket)
{
    struct Case {
        std::uint64_t picture, batchEnd;
        std::uint16_t remaining;
        EffectFields effect;
        bool decodes;
    };
    // The first two rows show the batch rule: 9 - 7 leaves room for 2 further effects, so a
    // remaining count of 2 fits and 3 does not.
    const Case cases[] = {
        {4, 9, 2, {4, 7}, true},
        {4, 9, 3, {4, 7}, false}, // batch end less number below remaining
        {4, 9, 0, {5, 7}, false}, // depends on a later picture
        {4, 9, 0, {0, 10}, false}, // beyond the batch end
        {4, 9, 0, {0, 0}, false},
        {4, 9, 0, {0, 3, 0, 0}, false}, // the 32-bit value 0
        {4, 9, 0, {0, 3, 6}, false}, // kind 6
        {4, 9, 0, {0, 3, 4, 1, {1}}, false}, // kind 4 with a body
        {4, 9, 0, {0, 3, 4}, true},
    };
    for (const Case& c : cases) {
        const auto packet = decodeEffectPacket(pane, packetBytes(c.picture, c.batchEnd, c.remaining, effectBytes(c.effect)));
        EXPECT_EQ(packet.has_value(), c.decodes) << c.effect.number << " kind " << int(c.effect.kind);
        if (packet && c.decodes) {
            ASSERT_TRUE(packet->effect);
            EXPECT_EQ(packet->effect->number, c.effect.number);
            EXPECT_EQ(packet->effect->pane, pane);
        }
    }
    EXPECT_EQ(decodeEffect(pane, Bytes(36, 1)).error(), EffectDecodeError::malformed);
    EXPECT_FALSE(decodeEffect(ID128 {}, effectBytes({})));
    EXPECT_EQ(decodeEffectBody(EffectKind {0}, Bytes(65499, 0)).error(), EffectDecodeError::tooLong);
}

Bytes textsBody(std::string_view a, std::string_view b, std::string_view c, std::uint8_t choice)
{
    Bytes out;
    WireWriter writer {&out};
    writer.utf8(a);
    writer.utf8(b);
    writer.utf8(c);
    writer.u8(choice);
    return out;
}

// The value is 64 bits wide here so that numbers outside the signed 32-bit range can be written;
// the decoder refuses those.
Bytes valueBody(std::int64_t value, std::size_t firstLength)
{
    Bytes out;
    WireWriter writer {&out};
    writer.svarint(value);
    writer.u64(1);
    writer.utf8(std::string(firstLength, 'f'));
    writer.utf8("s");
    return out;
}

// Gathers the fields outside the per-note arrays for one comparison. A field missing from this
// list would go unchecked in the round trip.
auto fieldsOf(const PAL::PlayTonesRequest& r)
{
    return std::tuple(r.volume, r.waveform, r.voiceParameter1, r.voiceParameter4, r.voiceParameter7, r.voiceParameter3,
                      r.durationMs, r.durationParameter1Ms, r.noteCount, r.voiceParameter5, r.voiceParameter6,
                      r.voiceParameter10, r.durationParameter2, r.voiceParameter8, r.voiceParameter9, r.sampleSlot,
                      r.voiceParameter11, r.durationParameter3);
}

auto stepOf(const PAL::PlayTonesRequest& r, int note)
{
    return std::tuple(r.frequencies[note], r.noteParameter1[note], r.noteParameter2[note], r.noteParameter3[note]);
}

// A sound the host writes decodes to the notes it was made from, each field in its place; a sample voice
// goes as the plain one, since no sample travels with it.
TEST(HostEffects, SoundBodiesCarryTheirNotes)
{
    PAL::PlayTonesRequest chord;
    chord.volume = 5;
    chord.voiceParameter1 = 8;
    chord.voiceParameter4 = 5000;
    chord.voiceParameter3 = 48;
    chord.durationMs = 250;
    chord.durationParameter1Ms = 10;
    chord.voiceParameter5 = 77;
    chord.voiceParameter8 = 20000;
    chord.voiceParameter11 = 64;
    chord.noteCount = 3;
    // The steps differ, so their order is checked too: frequencies 523, 623 and 723, with
    // noteParameter2 at 13, 14 and 15.
    for (int note = 0; note < 3; ++note) {
        chord.frequencies[note] = 523 + 100 * static_cast<std::uint32_t>(note);
        chord.noteParameter1[note] = 7;
        chord.noteParameter2[note] = static_cast<std::uint8_t>(13 + note);
        chord.noteParameter3[note] = 200;
    }
    PAL::PlayTonesRequest sampled = chord;
    sampled.waveform = 6;
    sampled.sampleSlot = 3;
    PAL::PlayTonesRequest silence;
    silence.noteCount = 0;
    for (const PAL::PlayTonesRequest& sent : {chord, sampled, silence}) {
        Bytes body;
        encodeSoundEffectBody(body, sent);
        const auto decoded = decodeEffectBody(EffectKind::sound, body);
        ASSERT_TRUE(decoded && decoded->sound) << body.size();
        const PAL::PlayTonesRequest heard = toneRequestOf(*decoded->sound);
        PAL::PlayTonesRequest expected = sent;
        // Waveform 6 comes back as 0, and its slot 3 as 0 with it; other waveforms are kept.
        expected.waveform = sent.waveform == 6 ? 0 : sent.waveform;
        expected.sampleSlot = 0;
        EXPECT_EQ(fieldsOf(heard), fieldsOf(expected)) << int(sent.waveform);
        for (int note = 0; note < expected.noteCount; ++note)
            EXPECT_EQ(stepOf(heard, note), stepOf(expected, note)) << note;
    }
}

TEST(HostEffects, BodiesByKind)
{
    Bytes sampleWithoutLead = soundBody(0, 10);
    sampleWithoutLead[16] = 0;
    Bytes outOfRange = soundBody(2);
    outOfRange[0] = 8;
    Bytes cutStep = soundBody(2);
    cutStep.pop_back();
    Bytes stepOutOfRange = soundBody(1);
    stepOutOfRange[29 + 5] = 16;
    struct Case {
        std::uint8_t kind;
        Bytes body;
        bool decodes;
    };
    // Rows pair a limit with the next value: 16 notes and 17, 441000 samples and 441001, a first
    // text of 4096 bytes and 4097, selector 11 and 12. Values must fit a signed 32-bit number, so
    // -2147483648 passes and 2147483648 fails. The nine-byte clipboard bodies hold one byte, a
    // transfer number and a length, both little-endian: 10 00 00 00 means 16 bytes and is
    // accepted, while a length of zero or 0x3000C2 is not. An appended zero shows that leftover
    // bytes are refused.
    const Case cases[] = {
        {1, textsBody("a", "b", "c", 2), true},
        {1, textsBody("a", "b", "c", 3), false},
        {1, textsBody("a", "b", std::string(33, 'c'), 0), false},
        {1, textsBody(std::string(256, 'a'), "", "", 0), false},
        {1, joined({textsBody("", "", "", 0), {0}}), false},
        {2, valueBody(-2147483648LL, 4096), true},
        {2, valueBody(2147483648LL, 0), false},
        {2, valueBody(1, 4097), false},
        {3, soundBody(16), true},
        {3, soundBody(17), false},
        {3, soundBody(0, 441000, 1), true},
        {3, soundBody(0, 441001, 1), false},
        {3, soundBody(0, 0, 0), true},
        {3, soundBody(0, 0, 1), false},
        {3, sampleWithoutLead, false},
        {3, outOfRange, false},
        {3, cutStep, false},
        {3, stepOutOfRange, false},
        {3, joined({soundBody(1), {0}}), false},
        {5, clipboardBody(11, clipboardPayload({{"text/plain", "hi"}})), true},
        {5, clipboardBody(12, clipboardPayload({{"text/plain", "hi"}})), false},
        {5, joined({clipboardBody(0, clipboardPayload({{"text/plain", "hi"}})), {0}}), false},
        {5, {1, 9, 0, 0, 0, 0x10, 0, 0, 0}, true}, // arrives as a bulk transfer
        {5, {1, 9, 0, 0, 0, 0, 0, 0, 0}, false},   // of no length
        {5, {1, 9, 0, 0, 0, 0xC2, 0, 0x30, 0}, false},
        {5, {1, 9, 0, 0, 0, 0x10, 0, 0, 0, 1}, false},
    };
    for (const Case& c : cases) {
        const auto body = decodeEffectBody(EffectKind {c.kind}, c.body);
        // first() needs a count no larger than the span, hence the minimum for bodies under 24
        // bytes.
        EXPECT_EQ(body.has_value(), c.decodes) << "kind " << int(c.kind) << ": " << hexOf(std::span(c.body).first(std::min<std::size_t>(c.body.size(), 24)));
    }
    const auto selector = decodeEffect(pane, effectBytes({0, 1, 5, 1, clipboardBody(7, clipboardPayload({{"a", ""}}))}));
    ASSERT_TRUE(selector);
    EXPECT_EQ(selector->clipboardSelector, 7);
}

TEST(HostEffects, ClipboardPayloads)
{
    const Bytes payload = clipboardPayload({{"text/plain", "hello"}, {"image/png", "\x89PNG"}});
    // The second argument limits the data size: it is 100 bytes here, and the row with 101 bytes
    // below is refused under the same limit.
    const auto two = decodeEffectClipboard(payload, 100); // its views point into the payload
    ASSERT_TRUE(two);
    ASSERT_EQ(two->count, 2u);
    EXPECT_EQ(two->flavours()[1].name, "image/png");
    EXPECT_EQ(two->flavours()[0].data.size(), 5u);

    // The names must differ because a repeated name is refused. That leaves the count as the only
    // fault of the 33, and the first 32 of them are accepted.
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 33; ++i)
        many.push_back({"f" + std::to_string(i), ""});
    const std::vector<std::pair<std::string, std::string>> thirtyTwo(many.begin(), many.begin() + 32);
    EXPECT_TRUE(decodeEffectClipboard(clipboardPayload(thirtyTwo), 100));
    using Refused = std::pair<Bytes, ClipboardDecodeError>;
    const Refused refused[] = {
        {clipboardPayload(many), ClipboardDecodeError::malformed},
        {clipboardPayload({{"a", "1"}, {"a", "2"}}), ClipboardDecodeError::malformed},
        {clipboardPayload({{"", "1"}}), ClipboardDecodeError::malformed},
        {clipboardPayload({{std::string("a\0b", 3), "1"}}), ClipboardDecodeError::malformed},
        {clipboardPayload({{"a", std::string(101, 'x')}}), ClipboardDecodeError::malformed},
        {joined({clipboardPayload({{"a", "1"}}), {0}}), ClipboardDecodeError::malformed},
        {{0x05, 1, 'a'}, ClipboardDecodeError::malformed},
    };
    for (const auto& [payload, error] : refused) {
        const auto result = decodeEffectClipboard(payload, 100);
        ASSERT_FALSE(result) << hexOf(std::span(payload).first(std::min<std::size_t>(payload.size(), 16)));
        EXPECT_EQ(result.error(), error);
    }
    // A limit out of range is reported apart from a malformed payload: 0x400001 is one above 4
    // MiB, and the call fails even though the payload has no flavours.
    EXPECT_EQ(decodeEffectClipboard(clipboardPayload({}), 0x400001).error(), ClipboardDecodeError::limitsOutOfRange);
    EXPECT_EQ(decodeEffectClipboard(Bytes(0x2000C2, 0), 0).error(), ClipboardDecodeError::limitsOutOfRange);
}

// One identity is changed step by step: 441000 samples pass, 441001 fail, and 0 passes until a
// digest byte is set.
TEST(HostEffects, SampleIdentities)
{
    SampleIdentity identity {1, 441000, {}};
    EXPECT_TRUE(isValidSampleIdentity(identity));
    identity.sampleCount = 441001;
    EXPECT_FALSE(isValidSampleIdentity(identity));
    identity.sampleCount = 0;
    EXPECT_TRUE(isValidSampleIdentity(identity));
    identity.digest[31] = 1;
    EXPECT_FALSE(isValidSampleIdentity(identity));
}

// Number 0 asks for a packet without an effect. A decode failure is reported and a default packet
// returned, so the calling test goes on.
EffectPacket packet(std::uint64_t picture, std::uint64_t batchEnd, std::uint16_t remaining, std::uint64_t number)
{
    const Bytes bytes = packetBytes(picture, batchEnd, remaining, number ? effectBytes({0, number}) : Bytes {});
    static std::vector<Bytes> kept; // the decoded views point into these bytes
    // When the outer vector grows it moves its elements, and their heap buffers stay where they
    // are, so packets returned earlier remain usable.
    kept.push_back(bytes);
    auto decoded = decodeEffectPacket(pane, kept.back());
    EXPECT_TRUE(decoded) << picture << " " << batchEnd << " " << remaining << " " << number;
    return decoded ? *decoded : EffectPacket {};
}

TEST(HostEffects, ReceiveCursorFollowsABatch)
{
    // accept answers in three ways: no value for a refused packet, false for a new effect, and
    // true when the packet brings no new effect.
    EffectReceiveCursor cursor {pane};
    const auto shown = EffectScreenBoundary::pictureShown;
    EXPECT_EQ(cursor.accept(packet(4, 20, 2, 18), shown, 3), std::nullopt) << "picture 4 not shown yet";
    EXPECT_EQ(cursor, (EffectReceiveCursor {pane}));

    EXPECT_EQ(cursor.accept(packet(4, 20, 2, 18), shown, 4), false) << "a new effect raises the high water";
    // The open batch remembers picture 4, end 20, last number 18, and 1 as the remaining count the
    // next packet must carry.
    EXPECT_EQ(cursor.batch, (OpenEffectBatch {4, 20, 18, 1}));
    EXPECT_TRUE(cursor.started);

    const EffectReceiveCursor open = cursor;
    // Against the open batch these differ in turn by remaining count, picture, batch end, a
    // repeated number and a lower one. Picture 9 counts as shown, so no refusal comes from waiting
    // for a picture.
    for (const EffectPacket& breaking : {packet(4, 20, 0, 19), packet(5, 20, 1, 19), packet(4, 21, 1, 19),
                                         packet(4, 20, 1, 18), packet(4, 20, 1, 17)}) {
        EXPECT_EQ(cursor.accept(breaking, shown, 9), std::nullopt);
        EXPECT_EQ(cursor, open) << "a refused packet changes nothing";
    }
    EXPECT_EQ(cursor.accept(packet(4, 20, 1, 19), shown, 4), false);
    EXPECT_EQ(cursor.batch, (OpenEffectBatch {4, 20, 19, 0}));
    EXPECT_EQ(cursor.accept(packet(4, 20, 0, 20), EffectScreenBoundary {2}, 0), false) << "boundary 2 needs no picture";
    // A remaining count of 0 closes the batch, and its end, 20, becomes the floor for later batch
    // ends.
    EXPECT_FALSE(cursor.batch);
    EXPECT_EQ(cursor.lastCompletedBatchEnd, 20u);
    EXPECT_EQ(cursor.highWater, 20u);

    EXPECT_EQ(cursor.accept(packet(6, 19, 0, 0), shown, 6), std::nullopt) << "an older batch";
    EXPECT_EQ(cursor.accept(packet(6, 20, 0, 0), EffectScreenBoundary {3}, 6), std::nullopt);
    EXPECT_EQ(cursor.accept(packet(6, 20, 0, 20), shown, 6), true) << "an effect seen before";
    // A packet without an effect still completes its batch, so the high water rises to 25 although
    // no effect 25 arrived.
    EXPECT_EQ(cursor.accept(packet(6, 25, 0, 0), shown, 6), true);
    EXPECT_EQ(cursor.highWater, 25u);
}

TEST(HostEffects, ReceiveCursorRefusesOtherPanes)
{
    // The packets are decoded for pane {5, 6}, so this cursor belongs to another pane. The unset
    // cursor below refuses even a packet without an effect.
    EffectReceiveCursor cursor {ID128 {1, 1}};
    EXPECT_EQ(cursor.accept(packet(1, 2, 0, 2), EffectScreenBoundary {1}, 0), std::nullopt);
    EffectReceiveCursor unset;
    EXPECT_EQ(unset.accept(packet(1, 2, 0, 0), EffectScreenBoundary {1}, 0), std::nullopt);
}

TEST(HostEffects, Disposition)
{
    EffectView clipboard;
    clipboard.pane = pane;
    clipboard.kind = EffectKind::clipboard;
    EffectView sound = clipboard;
    sound.kind = EffectKind::sound;
    struct Case {
        const EffectView* view;
        ID128 viewer;
        std::uint8_t kind;
        std::uint32_t role;
        std::uint8_t disposition;
    };
    // Each row is view, viewer pane, client kind, role and expected result. The sound goes from 0
    // to 1 when the viewer pane differs or the role is 2, and to 2 with client kind 1 or role 3.
    // The clipboard goes straight to 2 for role 2 but keeps 0 for role 1.
    const Case cases[] = {
        {&sound, pane, 0, 0, 0},      {&clipboard, pane, 0, 1, 0}, {&sound, pane, 1, 0, 2},
        {&sound, pane, 0, 3, 2},      {&sound, pane, 0, 2, 1},     {&clipboard, pane, 0, 2, 2},
        {&sound, ID128 {}, 0, 0, 1},  {&sound, {7, 7}, 0, 0, 1},   {&clipboard, pane, 2, 0, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(effectDisposition(*c.view, c.viewer, ClientKind {c.kind}, Role {c.role}), c.disposition)
            << int(c.kind) << " " << c.role;
}

} // namespace
} // namespace Halcyrune::ProtocolTest
