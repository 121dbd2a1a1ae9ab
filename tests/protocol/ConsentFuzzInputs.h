/*
 * Decodes arbitrary bytes as each consent body and checks what the decoders let through. A refusal
 * is no violation, so the checks apply to accepted values only. Each check first writes the value
 * back and compares it with the input, then tests the fields against the rules again, apart from
 * the decoder's own verdict. consentViolation tries the checks in turn and stops at the first
 * complaint.
 */
#pragma once

// The entry point for arbitrary input to the consent decoders: every input is offered to all three.
// The libFuzzer target fuzz/protocol/ConsentFuzz.cpp and the fixed-count test of the normal suite both
// feed their inputs through here. Returns an empty text when every property held, else what went wrong.

#include "ConsentBodies.h"
#include "codec/JSON.h"
#include "protocol/Consent.h"
#include "protocol/OperationRegistry.h"
#include "protocol/ParameterSchema.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::ProtocolTest {

// The four-iterator form of std::equal also compares lengths, so a body with a byte left over or
// missing does not match.
inline bool sameBytes(const std::vector<std::uint8_t>& written, std::span<const std::uint8_t> input)
{
    return std::equal(written.begin(), written.end(), input.begin(), input.end());
}

inline bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

inline std::string consentQuestionViolation(std::span<const std::uint8_t> input)
{
    using namespace Protocol::Sync;
    const auto question = decodeConsentQuestion(input);
    if (!question)
        return {};
    // Writing back catches input the decoder skipped over: a leftover byte that it ignored would
    // be absent from the rewritten body.
    if (!sameBytes(consentQuestionBytes(*question), input))
        return "a decoded question does not write back as its bytes";
    if (question->kind == ConsentKind::structure || question->first == 0 || question->second == 0
        || (!question->detail.empty() && question->third == 0))
        return "an accepted question breaks its fields' rules";
    if (question->detail.size() > maxConsentDetail || question->name.size() > maxConsentName
        || holdsNul(question->detail) || holdsNul(question->name))
        return "an accepted question's texts break their bounds";
    // The writer drops these values for other kinds, so the comparison above cannot see a stray
    // one; they are tested here to be zero and false.
    if (question->capability > maxConsentCapability || question->tier > maxConsentTier
        || (question->kind != ConsentKind::capability && (question->capability || question->tier || question->flag)))
        return "an accepted question's capability breaks its bounds";
    return {};
}

inline std::string consentResolvedViolation(std::span<const std::uint8_t> input)
{
    const auto resolved = Protocol::Sync::decodeConsentResolved(input);
    if (!resolved)
        return {};
    if (!sameBytes(consentResolvedBytes(static_cast<std::uint8_t>(resolved->kind), resolved->first, resolved->second),
                   input))
        return "a resolution does not write back as its bytes";
    if (static_cast<std::uint8_t>(resolved->kind) > 3 || resolved->first == 0 || resolved->second == 0)
        return "an accepted resolution breaks its rules";
    return {};
}

inline std::string structureConsentViolation(std::span<const std::uint8_t> input)
{
    using namespace Protocol::Sync;
    const auto question = decodeStructureConsent(input);
    if (!question)
        return {};
    if (!sameBytes(structureConsentBytes(*question), input))
        return "a structure question does not write back as its bytes";
    if (!isStructureConsentMethod(question->method))
        return "a structure question names a method outside the set";
    for (const std::string* text : {&question->detail, &question->method, &question->params, &question->name,
                                    &question->further}) {
        if (holdsNul(*text))
            return "a structure question holds a NUL";
    }
    bool ok = false;
    const Codec::JSON::Value params = Codec::JSON::parse(question->params, ok);
    // May be null, so the condition below tests it before reading its params, and the order of the
    // parts matters. A result from validate that converts to true counts as a breach.
    const Protocol::Control::Operation* operation = Protocol::Control::findSyncMethod(question->method);
    if (!ok || params.type != Codec::JSON::Type::Object || !operation
        || Protocol::Control::validate(params, Protocol::Control::parseRegistryJSON(operation->params)))
        return "a structure question's params break the method's schema";
    return {};
}

inline std::string consentViolation(std::span<const std::uint8_t> input)
{
    // The three functions share one signature, which lets the braced list deduce a single function
    // pointer type; a new check must keep it.
    for (auto check : {consentQuestionViolation, consentResolvedViolation, structureConsentViolation}) {
        if (std::string violation = check(input); !violation.empty())
            return violation;
    }
    return {};
}

} // namespace Halcyrune::ProtocolTest
