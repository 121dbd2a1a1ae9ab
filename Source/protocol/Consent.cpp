/*
 * Decodes the host's consent messages from raw bytes into plain structs, giving an empty optional
 * when a check fails. A decoder reads its fields in wire order, then tests the reader, the bounds
 * and the end of the body before it hands out a result. A structure question passes two further
 * gates: its method must be in the fixed list, and its JSON parameters must match that method's
 * registry schema. Nothing is kept between calls.
 */
#include "protocol/Consent.h"

#include "codec/JSON.h"
#include "codec/Wire.h"
#include "protocol/OperationRegistry.h"
#include "protocol/ParameterSchema.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace Halcyrune::Protocol::Sync {

namespace {

// The workspace changes a host may put to a person; other registry methods never come as questions.
constexpr std::array<std::string_view, 27> structureConsentMethods = {
    "label.set",          "tags.set",         "workspace.rename",    "tab.rename",       "tab.move",
    "pane.moveToTab",     "tab.moveToPane",   "pane.moveToNewTab",   "pane.extractTab",  "pane.extractWindow",
    "tab.extractWindow",  "pane.move",        "pane.swap",           "window.activate",  "tab.activate",
    "pane.focus",         "window.moveFocus", "pane.zoom",           "window.close",     "tab.balance",
    "pane.adjustRatio",   "divider.setRatio", "workspace.addWindow", "workspace.addTab", "workspace.split",
    "workspace.closeTab", "workspace.closePane",
};

// A bounded UTF-8 text that holds no NUL; nothing on any fault.
std::optional<std::string> readConsentText(WireReader& reader, std::size_t limit)
{
    const std::string_view text = reader.utf8(limit);
    // A text with a NUL leaves reader.ok set, so callers must test the returned optional as well
    // as the reader.
    if (!reader.ok || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    // The copy lets the question outlive the received bytes.
    return std::string(text);
}

bool paramsFitMethod(std::string_view method, std::string_view params)
{
    bool ok = false;
    const Codec::JSON::Value value = Codec::JSON::parse(params, ok);
    if (!ok || value.type != Codec::JSON::Type::Object)
        return false;
    const Control::Operation* operation = Control::findSyncMethod(method);
    if (!operation)
        return false;
    // validateAt reports a fault, so an empty result means that the parameters fit.
    return !Control::validateAt(value, Control::parseRegistryJSON(operation->params), "");
}

} // namespace

bool isStructureConsentMethod(std::string_view method)
{
    return std::find(structureConsentMethods.begin(), structureConsentMethods.end(), method)
        != structureConsentMethods.end();
}

std::optional<ConsentQuestion> decodeConsentQuestion(std::span<const std::uint8_t> bytes)
{
    WireReader reader(bytes);
    ConsentQuestion question;
    const std::uint8_t kind = reader.u8();
    // Kind 3, structure, is refused here because those questions have their own decoder and
    // layout.
    if (!reader.ok || kind > static_cast<std::uint8_t>(ConsentKind::capability))
        return std::nullopt;
    question.kind = static_cast<ConsentKind>(kind);
    question.first = reader.u32();
    question.second = reader.u32();
    question.third = reader.u32();
    auto detail = readConsentText(reader, maxConsentDetail);
    auto name = readConsentText(reader, maxConsentName);
    // A non-empty detail needs a third number: detail "x" with third 0 is refused, while an empty
    // detail goes with any third.
    if (!detail || !name || question.first == 0 || question.second == 0 || (!detail->empty() && question.third == 0))
        return std::nullopt;
    question.detail = std::move(*detail);
    question.name = std::move(*name);
    // Only this kind carries the three extra fields; in another kind their bytes would count as
    // trailing and fail the atEnd test below.
    if (question.kind == ConsentKind::capability) {
        question.capability = reader.u16();
        question.tier = reader.u8();
        question.flag = reader.boolean();
        if (question.capability > maxConsentCapability || question.tier > maxConsentTier)
            return std::nullopt;
    }
    if (!reader.ok || !reader.atEnd())
        return std::nullopt;
    return question;
}

std::optional<ConsentResolved> decodeConsentResolved(std::span<const std::uint8_t> bytes)
{
    // One byte of kind and two 32-bit numbers make 9, so the exact size replaces the ok and atEnd
    // tests.
    if (bytes.size() != consentResolvedBytes)
        return std::nullopt;
    WireReader reader(bytes);
    const std::uint8_t kind = reader.u8();
    // Braces evaluate left to right, which keeps first ahead of second on the wire.
    ConsentResolved resolved {static_cast<ConsentKind>(kind), reader.u32(), reader.u32()};
    if (kind > static_cast<std::uint8_t>(ConsentKind::structure) || resolved.first == 0 || resolved.second == 0)
        return std::nullopt;
    return resolved;
}

std::optional<StructureConsent> decodeStructureConsent(std::span<const std::uint8_t> bytes)
{
    WireReader reader(bytes);
    StructureConsent question;
    question.first = reader.u32();
    question.second = reader.u32();
    question.third = reader.u32();
    question.value = reader.u64();
    auto detail = readConsentText(reader, maxStructureDetail);
    auto method = readConsentText(reader, maxStructureMethod);
    auto params = readConsentText(reader, maxStructureParams);
    auto name = readConsentText(reader, maxStructureName);
    auto further = readConsentText(reader, maxStructureFurther);
    question.last = reader.u32();
    if (!reader.ok || !reader.atEnd() || !detail || !method || !params || !name || !further)
        return std::nullopt;
    // Unlike last, which may be 0, these four must be set.
    if (question.first == 0 || question.second == 0 || question.third == 0 || question.value == 0)
        return std::nullopt;
    // The list is tested first, so JSON is parsed only for a listed method.
    if (!isStructureConsentMethod(*method) || !paramsFitMethod(*method, *params))
        return std::nullopt;
    question.detail = std::move(*detail);
    question.method = std::move(*method);
    question.params = std::move(*params);
    question.name = std::move(*name);
    question.further = std::move(*further);
    return question;
}

} // namespace Halcyrune::Protocol::Sync
