/*
 * Builds pseudo-random inputs for the frame, effect packet and attachments checks and hands each
 * list, with its violation function, to expectClean. Inputs mostly start as well-formed bytes, so
 * they get past the first checks of a reader, and damaged copies are added to reach the refusals.
 * The generators have fixed seeds, 40 to 42, so each run draws from the same number sequences.
 */
#include <gtest/gtest.h>

#include "ProtocolFixtures.h"
#include "ProtocolFuzzInputs.h"

#include <random>

// A fixed share of what the libFuzzer targets under fuzz/protocol explore, through the same entry points,
// so that every run of the suite walks the readers of host data over hostile input under the sanitizers:
// streams, packets and lists as a host writes them, and damaged copies.

namespace Halcyrune::ProtocolTest {
namespace {

TEST(ProtocolFuzzInput, FrameStreamsWrittenAndDamaged)
{
    using Protocol::Sync::FrameKind;
    // The flag marks kinds that belong to a pane. Those need a nonzero channel, the others channel
    // 0, or the header is refused.
    static constexpr std::pair<FrameKind, bool> kinds[] = {
        {FrameKind::Facts, false}, {FrameKind::Bye, false},  {FrameKind::Call, false},
        {FrameKind::View, true},   {FrameKind::Keys, true},  {FrameKind::TypographyFacts, true},
    };
    std::mt19937 random(40);
    std::vector<Bytes> inputs;
    for (int count = 0; count < 1500; ++count) {
        Bytes stream;
        for (int frame = static_cast<int>(random() % 5); frame > 0; --frame) {
            const auto [kind, pane] = kinds[random() % std::size(kinds)];
            // The random shift spreads channels over all magnitudes and so over varint lengths.
            // The remainder is at most 0xFFFFFFFE, so adding 1 never wraps round to 0.
            const std::uint32_t channel = pane ? 1 + (random() >> (random() % 32)) % 0xFFFFFFFF : 0;
            // One frame in sixteen has 16384 to 65535 payload bytes, a length that takes a
            // three-byte varint; the rest are mostly under 40 bytes.
            const std::size_t length = random() % 16 == 0 ? 16384 + random() % 49152
                                       : random() % 4 == 0 ? random() % 3000 : random() % 40;
            Protocol::Sync::appendFrame(stream, kind, channel, Bytes(length, static_cast<std::uint8_t>(random())));
        }
        inputs.push_back(random() % 2 ? mutated(stream, random) : stream);
        inputs.push_back(randomBytes(random() % 12, static_cast<std::uint32_t>(random())));
    }
    // Tries each possible kind byte. As a channel byte, 0x80 has its continuation bit set, so the
    // channel also takes in the 0x01 after it.
    for (int kind = 0; kind < 256; ++kind)
        for (const std::uint8_t channel : {0x00, 0x01, 0x80})
            inputs.push_back({static_cast<std::uint8_t>(kind), channel, 0x01, 0x01, 0x05, 0x00});
    expectClean("frames", frameHeaderViolation, inputs);
}

// Gives kinds 1, 2, 3 and 5 a body of their own shape and leaves the others empty. Clipboard
// flavours draw from six names, so one name can occur twice in a body.
Bytes randomEffectBody(std::mt19937& random, std::uint8_t kind)
{
    switch (kind) {
    case 3: return soundBody(random() % 17, random() % 2 ? std::optional<std::uint32_t>(random() % 5) : std::nullopt, 0);
    case 5: {
        std::vector<std::pair<std::string, std::string>> flavours;
        for (int i = static_cast<int>(random() % 4); i > 0; --i)
            flavours.push_back({"type/" + std::to_string(random() % 6), std::string(random() % 30, 'd')});
        return clipboardBody(static_cast<std::uint8_t>(random() % 13), clipboardPayload(flavours));
    }
    case 1: return {1, 'a', 0, 2, 0xC3, 0xA9, 1};
    case 2: return {0x03, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'x'};
    default: return {};
    }
}

TEST(ProtocolFuzzInput, EffectPacketsInBatchesAndDamaged)
{
    std::mt19937 random(41);
    std::vector<Bytes> inputs;
    for (int count = 0; count < 800; ++count) {
        Bytes input {static_cast<std::uint8_t>(random())};
        std::uint64_t number = 1 + random() % 4;
        const std::uint64_t picture = random() % 8;
        for (int batch = static_cast<int>(random() % 3); batch >= 0; --batch) {
            const std::uint16_t size = static_cast<std::uint16_t>(random() % 4);
            const std::uint64_t batchEnd = number + size;
            // Counts remaining down to 0 while number climbs to batchEnd: with number 4 and size
            // 2, effects 4, 5 and 6 carry 2, 1 and 0, and the next batch starts at 7.
            for (std::uint16_t remaining = size + 1; remaining-- > 0; ++number) {
                const auto kind = static_cast<std::uint8_t>(random() % 7);
                // Only the last packet of a batch may come without an effect, so the choice is
                // limited to remaining 0.
                Bytes packet = random() % 6 == 0 && remaining == 0
                                   ? packetBytes(picture, batchEnd, 0)
                                   : packetBytes(picture, batchEnd, remaining,
                                                 effectBytes({picture, number, kind, 1, randomEffectBody(random, kind)}));
                if (random() % 4 == 0)
                    packet = mutated(packet, random);
                // The length is taken after any damage, so the packets behind a damaged one are
                // still found. Damage to the lengths themselves comes from mutating the whole
                // input below.
                Protocol::Sync::WireWriter {&input}.u16(static_cast<std::uint16_t>(packet.size()));
                input.insert(input.end(), packet.begin(), packet.end());
            }
        }
        inputs.push_back(input);
        inputs.push_back(mutated(input, random));
    }
    expectClean("effects", effectPacketViolation, inputs);
}

TEST(ProtocolFuzzInput, AttachmentsListsWrittenAndDamaged)
{
    std::mt19937 random(42);
    std::vector<Bytes> inputs;
    for (int count = 0; count < 600; ++count) {
        Protocol::Sync::AttachmentsList list {random()};
        for (int entry = static_cast<int>(random() % 4); entry > 0; --entry)
            list.entries.push_back(sampleAttachment(random() % 1000));
        const Bytes bytes = attachmentsBytes(list);
        inputs.push_back(bytes);
        inputs.push_back(mutated(bytes, random));
        // Damaged twice, so that two separate changes can meet in one list.
        inputs.push_back(mutated(mutated(bytes, random), random));
    }
    inputs.push_back(Bytes(9, 0));
    expectClean("attachments", attachmentsViolation, inputs);
}

} // namespace
} // namespace Halcyrune::ProtocolTest
