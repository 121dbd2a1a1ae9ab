// Answers to the host's consent questions: one "consent.respond" call per answer, always on the
// connection of the core that holds it (a shared link's own core). An answer that cannot be sent is
// dropped without a report; the host's later consent notices tell the outcome.

#include "protocol/RemoteSession.h"

#include "codec/FastUTF8.h"
#include "codec/JSON.h"
#include "protocol/CallAnswerChecks.h"
#include "protocol/CallTexts.h"
#include "protocol/OperationRegistry.h"

#include <algorithm>

namespace Halcyrune::Session {

namespace {

// The params as the host checks them: the three names once each, known words, a request number of
// 32 bits, and no lasting decision for a structure change.
bool consentParamsAcceptable(const Codec::JSON::Value& params)
{
    using Codec::JSON::Type;
    namespace Detail = Protocol::Control::ConsentDetail;
    if (!CallAnswerChecks::hasExactly(params, {"request", "kind", "decision"}))
        return false;
    const Codec::JSON::Value* kind = CallAnswerChecks::findMember(params, "kind");
    const Codec::JSON::Value* decision = CallAnswerChecks::findMember(params, "decision");
    if (kind->type != Type::String || decision->type != Type::String
        || std::ranges::find(Detail::kinds, kind->text) == Detail::kinds.end()
        || std::ranges::find(Detail::decisions, decision->text) == Detail::decisions.end())
        return false;
    if (!CallAnswerChecks::isIntegral(CallAnswerChecks::findMember(params, "request"), 1, 4294967295.0))
        return false;
    return kind->text != "structure" || (decision->text != "session" && decision->text != "always");
}

} // namespace

void RemoteSessionCore::respondToConsent(std::uint32_t request, Protocol::Sync::ConsentKind kind, std::uint8_t decision)
{
    using Codec::JSON::Value;
    namespace Detail = Protocol::Control::ConsentDetail;
    RemoteSessionCore& core = sharedConnection ? sharedConnection.connection() : *this;
    const Protocol::Sync::ClientConnection* connection = core.activeConnection();
    if (!core.live || core.stopped || !connection || connection->state != Protocol::Sync::ConnectionState::open || request == 0)
        return;
    const auto kindValue = static_cast<std::uint8_t>(kind);
    const std::string id = "consent:" + std::to_string(kindValue) + ":" + std::to_string(request);
    if (id.empty() || id.size() > 65535 || !Codec::FastUTF8::validate(id.data(), id.size()))
        return;
    if (kindValue >= Detail::kinds.size() || decision >= Detail::decisions.size())
        return;

    namespace Texts = Protocol::CallTexts;
    Value params = Texts::object();
    params.members.emplace_back("request", Texts::number(request));
    params.members.emplace_back("kind", Texts::text(Detail::kinds[kindValue]));
    params.members.emplace_back("decision", Texts::text(Detail::decisions[decision]));
    if (!consentParamsAcceptable(params))
        return;
    const std::string text = Codec::JSON::serialize(Texts::call(id, "consent.respond", std::move(params)));
    if (text.size() > 65535)
        return;
    if (core.syncCore->call(text))
        core.flushScreen();
}

} // namespace Halcyrune::Session
