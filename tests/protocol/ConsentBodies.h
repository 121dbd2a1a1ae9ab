/*
 * Turns consent structs into wire bytes, field by field, and supplies sample values, so that tests
 * can build good bodies as well as ones that break a rule. The writing functions add no checks of
 * their own: a kind out of range or an overlong text is passed on as given. Decoded values are
 * also written back through these functions and compared with their input, so the order and width
 * of the fields must match the decoders exactly.
 */
#pragma once

// Consent bodies written the way a host writes them, for the decoder tests and the fuzz inputs.

#include "codec/Wire.h"
#include "protocol/Consent.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Halcyrune::ProtocolTest {

inline std::vector<std::uint8_t> consentQuestionBytes(const Protocol::Sync::ConsentQuestion& question)
{
    std::vector<std::uint8_t> out;
    Protocol::Sync::WireWriter writer {&out};
    writer.u8(static_cast<std::uint8_t>(question.kind));
    writer.u32(question.first);
    writer.u32(question.second);
    writer.u32(question.third);
    writer.utf8(question.detail);
    writer.utf8(question.name);
    // Only a capability question carries these four bytes (two, one and one). For other kinds the
    // three values are dropped, so setting them changes nothing on the wire.
    if (question.kind == Protocol::Sync::ConsentKind::capability) {
        writer.u16(question.capability);
        writer.u8(question.tier);
        writer.boolean(question.flag);
    }
    return out;
}

inline std::vector<std::uint8_t> consentResolvedBytes(std::uint8_t kind, std::uint32_t first, std::uint32_t second)
{
    std::vector<std::uint8_t> out;
    Protocol::Sync::WireWriter writer {&out};
    writer.u8(kind);
    writer.u32(first);
    writer.u32(second);
    return out;
}

inline std::vector<std::uint8_t> structureConsentBytes(const Protocol::Sync::StructureConsent& question)
{
    std::vector<std::uint8_t> out;
    Protocol::Sync::WireWriter writer {&out};
    writer.u32(question.first);
    writer.u32(question.second);
    writer.u32(question.third);
    writer.u64(question.value);
    writer.utf8(question.detail);
    writer.utf8(question.method);
    writer.utf8(question.params);
    writer.utf8(question.name);
    writer.utf8(question.further);
    writer.u32(question.last);
    return out;
}

// A question every rule accepts: a zoom of pane 3 at revision 7.
inline Protocol::Sync::StructureConsent sampleStructureConsent()
{
    // The name ends in a two-byte UTF-8 character, so the round trip covers text outside ASCII.
    return {12, 34, 5, 0x1122334455667788, "Zoom the build pane?", "pane.zoom",
            R"({"pane":3,"state":"zoomed","expectedRevision":"7"})", "agent \xC3\xA9", "", 9};
}

inline Protocol::Sync::ConsentQuestion sampleConsentQuestion(Protocol::Sync::ConsentKind kind)
{
    Protocol::Sync::ConsentQuestion question {kind, 7, 8, 9, "attach from laptop", "laptop"};
    if (kind == Protocol::Sync::ConsentKind::capability) {
        question.capability = 40;
        question.tier = 2;
        question.flag = true;
    }
    return question;
}

} // namespace Halcyrune::ProtocolTest
