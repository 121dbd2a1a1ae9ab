/*
 * Writes host messages field by field into fresh byte vectors without checking the values, so a
 * caller can make records that a decoder must refuse as well as good ones. The builders nest by
 * passing bytes: a body goes into EffectFields, effectBytes makes an effect of it, and packetBytes
 * appends that effect to a packet head; clipboardPayload feeds clipboardBody in the same way.
 * attachmentsBytes stands apart and writes a list of entries, for which sampleAttachment gives
 * varied samples.
 */
#pragma once

// Host messages written the way a host would write them, for the decoder tests and the fuzz inputs:
// effect packets with their effects and bodies, clipboard payloads and attachments lists.

#include "codec/Wire.h"
#include "protocol/Attachments.h"
#include "protocol/Effects.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Halcyrune::ProtocolTest {

struct EffectFields {
    std::uint64_t pictureDependency = 0;
    std::uint64_t number = 1;
    std::uint8_t kind = 0;
    std::uint32_t word = 1;
    std::vector<std::uint8_t> body;
};

// The head is 37 bytes: four 64-bit values, the kind and a 32-bit word. The body follows without a
// length, so it runs to the end of the effect.
inline std::vector<std::uint8_t> effectBytes(const EffectFields& effect)
{
    std::vector<std::uint8_t> out;
    Protocol::Sync::WireWriter writer {&out};
    writer.u64(effect.pictureDependency);
    writer.u64(effect.number);
    writer.u64(11);
    writer.u64(12);
    writer.u8(effect.kind);
    writer.u32(effect.word);
    writer.bytes(effect.body);
    return out;
}

// With the default empty effect the packet is its bare head of 8 + 8 + 2 = 18 bytes.
inline std::vector<std::uint8_t> packetBytes(std::uint64_t picture, std::uint64_t batchEnd, std::uint16_t remaining,
                                             const std::vector<std::uint8_t>& effect = {})
{
    std::vector<std::uint8_t> out;
    Protocol::Sync::WireWriter writer {&out};
    writer.u64(picture);
    writer.u64(batchEnd);
    writer.u16(remaining);
    writer.bytes(effect);
    return out;
}

inline std::vector<std::uint8_t> clipboardPayload(const std::vector<std::pair<std::string, std::string>>& flavours)
{
    std::vector<std::uint8_t> out;
    Protocol::Sync::WireWriter writer {&out};
    writer.varint(flavours.size());
    for (const auto& [name, data] : flavours) {
        writer.utf8(name);
        writer.utf8(data);
    }
    return out;
}

// A kind-5 body with its payload inline.
inline std::vector<std::uint8_t> clipboardBody(std::uint8_t selector, const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> out;
    Protocol::Sync::WireWriter writer {&out};
    writer.u8(selector);
    writer.u32(0);
    writer.u32(static_cast<std::uint32_t>(payload.size()));
    writer.bytes(payload);
    return out;
}

// A kind-3 body: the fixed part in range, the given steps, and a sample when sampleCount is given.
inline std::vector<std::uint8_t> soundBody(std::uint8_t steps, std::optional<std::uint32_t> sampleCount = std::nullopt,
                                           std::uint8_t sampleDigestByte = 0)
{
    std::vector<std::uint8_t> out;
    Protocol::Sync::WireWriter writer {&out};
    writer.u8(1);
    // This value and the tail after the steps go together: 6 where a sample follows, 2 where none
    // does. A sampleCount of 0 still counts as given, since the optional is tested and not its
    // number.
    writer.u8(sampleCount ? 6 : 2);
    writer.u8(3);
    writer.u16(100);
    writer.u16(0xFFFF);
    writer.u8(40);
    writer.u32(7968);
    writer.u32(static_cast<std::uint32_t>(-5));
    writer.u8(25); // offset 16: must not be 0 under a sample
    writer.u16(5000);
    writer.u8(7);
    writer.u8(0);
    writer.u8(200);
    writer.u16(20000);
    writer.u16(0);
    writer.u8(64);
    writer.u8(9);
    // The 29th and last byte of the fixed part. A step takes 7 bytes and a sample 40, so
    // soundBody(2, n) is 29 + 14 + 40 = 83 bytes long.
    writer.u8(steps);
    for (std::uint8_t step = 0; step < steps; ++step) {
        // Negative values travel as two's complement: step 0 gives 0xFFFFFC18.
        writer.u32(static_cast<std::uint32_t>(-1000 + step));
        writer.u8(7);
        writer.u8(15);
        writer.u8(step);
    }
    if (sampleCount) {
        writer.u32(44100);
        writer.u32(*sampleCount);
        for (int i = 0; i < 32; ++i)
            writer.u8(sampleDigestByte);
    }
    return out;
}

inline std::vector<std::uint8_t> attachmentsBytes(const Protocol::Sync::AttachmentsList& list)
{
    using namespace Protocol::Sync;
    std::vector<std::uint8_t> out;
    WireWriter writer {&out};
    writer.u64(list.revision);
    writer.varint(list.entries.size());
    for (const AttachmentEntry& entry : list.entries) {
        putID128(writer, entry.identity);
        writer.u8(entry.flag);
        writer.u8(entry.state);
        // No count precedes the flags, unlike the panes and presences, so a reader must know how
        // many there are.
        for (const bool flag : entry.flags)
            writer.u8(flag);
        writer.varint(entry.heldPanes.size());
        for (const ID128 pane : entry.heldPanes)
            putID128(writer, pane);
        writer.boolean(entry.text.has_value());
        if (entry.text)
            writer.utf8(*entry.text);
        writer.boolean(entry.detail.has_value());
        if (entry.detail) {
            writer.u32(entry.detail->first);
            writer.u32(entry.detail->second);
            writer.utf8(entry.detail->firstText);
            writer.utf8(entry.detail->secondText);
            writer.utf8(entry.detail->thirdText);
            writer.boolean(entry.detail->flag);
        }
        writer.varint(entry.presences.size());
        for (const AttachmentPresence& presence : entry.presences) {
            putID128(writer, presence.identity);
            writer.u8(presence.state);
        }
    }
    return out;
}

inline Protocol::Sync::AttachmentEntry sampleAttachment(std::uint64_t seed)
{
    using namespace Protocol::Sync;
    AttachmentEntry entry;
    entry.identity = {seed, seed + 1};
    entry.flag = seed % 2;
    entry.state = static_cast<std::uint8_t>(seed % 3);
    entry.flags = {true, false, seed % 3 == 0, true};
    entry.heldPanes = {{seed, 7}, {seed, 8}};
    // The seed chooses the optional parts: 1 has text and detail, 2 just the detail, 3 just the
    // text, 6 neither.
    if (seed % 2)
        entry.text = "laptop \xC3\xA9";
    // The second text is 256 bytes long, one more than a single length byte could express, and the
    // third is empty.
    if (seed % 3)
        entry.detail = AttachmentDetail {1, 2, "first", std::string(256, 's'), "", true};
    entry.presences = {{{9, seed}, 2}};
    return entry;
}

} // namespace Halcyrune::ProtocolTest
