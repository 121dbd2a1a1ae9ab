/*
 * Pins the rules of the three consent decoders by encoding a sample, changing something and
 * decoding the result. Accepted bodies are compared with the struct they came from, while refused
 * ones sit in tables whose text names the change when a row fails. Size limits are tested from
 * both sides, at the largest accepted size and one byte more. The structure tests also walk the
 * operation registry, so a change to it or to its examples can fail them.
 */
#include <gtest/gtest.h>

#include "ConsentBodies.h"
#include "ProtocolFixtures.h"
#include "codec/JSON.h"
#include "protocol/Consent.h"
#include "protocol/OperationRegistry.h"

#include <functional>

namespace Halcyrune::ProtocolTest {
namespace {

using Protocol::Sync::ConsentKind;
using Protocol::Sync::ConsentQuestion;
using Protocol::Sync::StructureConsent;

TEST(ConsentQuestion, EachKindDecodesAsWritten)
{
    // The structure kind is left out because this decoder refuses it; such questions have a body
    // of their own.
    for (const ConsentKind kind : {ConsentKind::attach, ConsentKind::terminate, ConsentKind::capability}) {
        const ConsentQuestion question = sampleConsentQuestion(kind);
        EXPECT_EQ(Protocol::Sync::decodeConsentQuestion(consentQuestionBytes(question)), question)
            << static_cast<int>(kind);
    }
    // The third value may be 0 only while the detail is empty.
    ConsentQuestion quiet = sampleConsentQuestion(ConsentKind::attach);
    quiet.detail.clear();
    quiet.third = 0;
    EXPECT_EQ(Protocol::Sync::decodeConsentQuestion(consentQuestionBytes(quiet)), quiet);
}

TEST(ConsentQuestion, RefusesBodiesOutsideTheRules)
{
    // Starts from the sample of the given kind, so that a refusal can be traced to the one change
    // made to it.
    const auto changed = [](ConsentKind kind, const std::function<void(ConsentQuestion&)>& change) {
        ConsentQuestion question = sampleConsentQuestion(kind);
        change(question);
        return consentQuestionBytes(question);
    };
    const Bytes capability = consentQuestionBytes(sampleConsentQuestion(ConsentKind::capability));
    Bytes longer = consentQuestionBytes(sampleConsentQuestion(ConsentKind::attach));
    longer.push_back(0);
    // The flag is the last byte of a capability body, so back() reaches it. The writer could not
    // produce a 2 here from the flag itself.
    Bytes badFlag = capability;
    badFlag.back() = 2;
    // Several rows sit one step past a limit: 41 against 40, 3 against 2, 257 against 256, 0x10000
    // against 0xFFFF. The four bytes cut from a capability body are the two-byte capability, the
    // tier and the flag, which leaves a body shaped like the other kinds. The bytes C0 AF are an
    // overlong form of a slash, which UTF-8 forbids.
    const struct {
        const char* what;
        Bytes body;
    } cases[] = {
        {"a structure kind", changed(ConsentKind::structure, [](ConsentQuestion&) {})},
        {"kind 4", changed(ConsentKind::attach, [](ConsentQuestion& q) { q.kind = ConsentKind(4); })},
        {"one byte after the name", longer},
        {"capability without its last four bytes", Bytes(capability.begin(), capability.end() - 4)},
        {"capability 41", changed(ConsentKind::capability, [](ConsentQuestion& q) { q.capability = 41; })},
        {"tier 3", changed(ConsentKind::capability, [](ConsentQuestion& q) { q.tier = 3; })},
        {"a flag of 2", badFlag},
        {"a zero first identifier", changed(ConsentKind::terminate, [](ConsentQuestion& q) { q.first = 0; })},
        {"a zero second identifier", changed(ConsentKind::terminate, [](ConsentQuestion& q) { q.second = 0; })},
        {"a detail with a zero third value", changed(ConsentKind::attach, [](ConsentQuestion& q) { q.third = 0; })},
        {"a detail of 0x10000 bytes",
         changed(ConsentKind::attach, [](ConsentQuestion& q) { q.detail.assign(0x10000, 'd'); })},
        {"a name of 257 bytes", changed(ConsentKind::attach, [](ConsentQuestion& q) { q.name.assign(257, 'n'); })},
        {"a NUL in the detail", changed(ConsentKind::attach, [](ConsentQuestion& q) { q.detail += '\0'; })},
        {"a NUL in the name",
         changed(ConsentKind::attach, [](ConsentQuestion& q) { q.name = std::string("a\0b", 3); })},
        {"ill-formed UTF-8 in the name", changed(ConsentKind::attach, [](ConsentQuestion& q) { q.name = "\xC0\xAF"; })},
        {"nothing", {}},
    };
    for (const auto& [what, body] : cases)
        EXPECT_FALSE(Protocol::Sync::decodeConsentQuestion(body)) << what;

    // The bounds themselves are accepted.
    const Bytes widest = changed(ConsentKind::attach, [](ConsentQuestion& q) {
        q.detail.assign(0xFFFF, 'd');
        q.name.assign(256, 'n');
    });
    EXPECT_TRUE(Protocol::Sync::decodeConsentQuestion(widest));
}

// The body is one byte of kind and two 32-bit identifiers: 1 + 4 + 4 = 9. Kinds 0 to 3 decode, and
// kind 4 is among the refusals.
TEST(ConsentResolved, NineBytesOfAKnownKindAndTwoIdentifiers)
{
    for (std::uint8_t kind = 0; kind <= 3; ++kind) {
        const auto resolved = Protocol::Sync::decodeConsentResolved(consentResolvedBytes(kind, 1, 0xFFFFFFFF));
        ASSERT_TRUE(resolved) << int(kind);
        EXPECT_EQ(*resolved, (Protocol::Sync::ConsentResolved {ConsentKind(kind), 1, 0xFFFFFFFF}));
    }
    Bytes ten = consentResolvedBytes(0, 1, 2);
    ten.push_back(0);
    // Cut from the ten-byte body, this one lacks the last byte of the second identifier.
    const Bytes eight = Bytes(ten.begin(), ten.begin() + 8);
    for (const Bytes& body : {eight, ten, consentResolvedBytes(4, 1, 2), consentResolvedBytes(1, 0, 2),
                              consentResolvedBytes(1, 2, 0)})
        EXPECT_FALSE(Protocol::Sync::decodeConsentResolved(body)) << hexOf(body);
}

TEST(StructureConsent, EveryStructureMethodWithItsExampleIsAccepted)
{
    int accepted = 0;
    for (const Protocol::Control::Operation& operation : Protocol::Control::operations()) {
        bool ok = false;
        const Codec::JSON::Value example = Codec::JSON::parse(operation.example, ok);
        ASSERT_TRUE(ok && !example.members.empty()) << operation.name;
        StructureConsent question = sampleStructureConsent();
        // Operations without a sync method fall back to their own name, so the decoder still gets
        // a method to judge and must agree with isStructureConsentMethod about it.
        question.method = std::string(operation.syncMethod.empty() ? operation.name : operation.syncMethod);
        question.params = Codec::JSON::serialize(example.members.front().second);
        const bool structure = Protocol::Sync::isStructureConsentMethod(question.method);
        const auto decoded = Protocol::Sync::decodeStructureConsent(structureConsentBytes(question));
        EXPECT_EQ(decoded.has_value(), structure) << question.method;
        if (decoded) {
            EXPECT_EQ(*decoded, question);
            ++accepted;
        }
    }
    // A fixed total catches a method dropping out of the set, which the comparison above would
    // miss because both sides would change together. Adding or removing a structure method needs a
    // new number here.
    EXPECT_EQ(accepted, 27);
}

TEST(StructureConsent, RefusesMethodsParamsAndBodiesOutsideTheRules)
{
    const auto changed = [](const std::function<void(StructureConsent&)>& change) {
        StructureConsent question = sampleStructureConsent();
        change(question);
        return structureConsentBytes(question);
    };
    const auto withParams = [&](std::string params) {
        return changed([&](StructureConsent& q) { q.params = std::move(params); });
    };
    const std::string zoom = sampleStructureConsent().params;
    // Used by two rows: whole, it has one byte too many; without its last two bytes it has lost
    // the added zero and one real byte.
    Bytes trailing = structureConsentBytes(sampleStructureConsent());
    trailing.push_back(0);
    // The first three rows change the method and its params together, so that leftover zoom params
    // are not what the decoder refuses. The oversize params are still valid JSON, since only
    // spaces follow the object. The bytes ED A0 80 would encode the surrogate D800, which UTF-8
    // excludes.
    const struct {
        const char* what;
        Bytes body;
    } cases[] = {
        {"workspace.share", changed([](StructureConsent& q) {
             q.method = "workspace.share";
             q.params = R"({"workspace":1,"sessions":[2]})";
         })},
        {"client.label", changed([](StructureConsent& q) {
             q.method = "client.label";
             q.params = R"({"label":"laptop"})";
         })},
        {"consent.respond", changed([](StructureConsent& q) {
             q.method = "consent.respond";
             q.params = R"({"request":1,"kind":"structure","decision":"deny"})";
         })},
        {"a state of big", withParams(R"({"pane":3,"state":"big","expectedRevision":"7"})")},
        {"no revision", withParams(R"({"pane":3,"state":"zoomed"})")},
        {"params that are not JSON", withParams("{\"pane\":3,")},
        {"params that are an array", withParams("[3]")},
        {"params of 0x8001 bytes", withParams(zoom + std::string(0x8001 - zoom.size(), ' '))},
        {"a trailing byte", trailing},
        {"a body cut short", Bytes(trailing.begin(), trailing.end() - 2)},
        {"a zero first", changed([](StructureConsent& q) { q.first = 0; })},
        {"a zero second", changed([](StructureConsent& q) { q.second = 0; })},
        {"a zero third", changed([](StructureConsent& q) { q.third = 0; })},
        {"a zero 64-bit value", changed([](StructureConsent& q) { q.value = 0; })},
        {"a detail of 4097 bytes", changed([](StructureConsent& q) { q.detail.assign(4097, 'd'); })},
        {"a method of 33 bytes", changed([](StructureConsent& q) { q.method.assign(33, 'm'); })},
        {"a name of 257 bytes", changed([](StructureConsent& q) { q.name.assign(257, 'n'); })},
        {"a further text of 1025 bytes", changed([](StructureConsent& q) { q.further.assign(1025, 'f'); })},
        {"a NUL in the detail", changed([](StructureConsent& q) { q.detail += '\0'; })},
        {"a NUL in the method", changed([](StructureConsent& q) { q.method += '\0'; })},
        {"a NUL in the params", withParams(zoom + '\0')},
        {"a NUL in the name", changed([](StructureConsent& q) { q.name += '\0'; })},
        {"a NUL in the further text", changed([](StructureConsent& q) { q.further += '\0'; })},
        {"ill-formed UTF-8 in the further text", changed([](StructureConsent& q) { q.further = "\xED\xA0\x80"; })},
    };
    for (const auto& [what, body] : cases)
        EXPECT_FALSE(Protocol::Sync::decodeStructureConsent(body)) << what;

    // The unchanged sample must decode, or the refusals above would prove nothing about their
    // changes.
    const StructureConsent sample = sampleStructureConsent();
    EXPECT_EQ(Protocol::Sync::decodeStructureConsent(structureConsentBytes(sample)), sample);
    // Every bound itself is accepted, params padded to 0x8000 bytes included.
    const auto widest = changed([&](StructureConsent& q) {
        q.detail.assign(4096, 'd');
        // The zoom text is 50 characters long, so 32718 spaces follow it; JSON permits whitespace
        // after a value.
        q.params = zoom + std::string(0x8000 - zoom.size(), ' ');
        q.name.assign(256, 'n');
        q.further.assign(1024, 'f');
    });
    EXPECT_TRUE(Protocol::Sync::decodeStructureConsent(widest));
}

} // namespace
} // namespace Halcyrune::ProtocolTest
