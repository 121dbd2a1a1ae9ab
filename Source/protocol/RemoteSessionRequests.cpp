// Calls a remote session makes on its owner's behalf and answers later through its listener: reading
// a file on the host and listing the host's sessions. The pump matches each answer by its call id.

#include "protocol/RemoteSession.h"

#include "codec/JSON.h"
#include "protocol/HostListing.h"

#include <algorithm>

namespace Halcyrune::Session {

namespace {

using Codec::JSON::Type;
using Codec::JSON::Value;

Value textValue(std::string text)
{
    Value value;
    value.type = Type::String;
    value.text = std::move(text);
    return value;
}

std::string callText(const std::string& id, std::string_view method, Value params)
{
    Value call;
    call.type = Type::Object;
    call.members.emplace_back("jsonrpc", textValue("2.0"));
    call.members.emplace_back("id", textValue(id));
    call.members.emplace_back("method", textValue(std::string(method)));
    call.members.emplace_back("params", std::move(params));
    return Codec::JSON::serialize(call);
}

} // namespace

bool RemoteSessionCore::readFile(std::uint32_t request, const std::string& path)
{
    RemoteSessionCore& holder = holdingCore();
    const std::uint32_t hostPane = holder.syncCore->paneHandle(paneKey);
    const auto slot = std::ranges::find_if(holder.fileReads, [](const auto& call) { return !call.has_value(); });
    const std::string id = "halcyrune.file.read." + std::to_string(paneKey) + "." + std::to_string(request);
    if (stopped || !live || !holder.live || hostPane == 0 || path.empty() || slot == holder.fileReads.end()
        || std::ranges::any_of(holder.fileReads, [&](const auto& call) { return call && call->id == id; }))
        return false;
    Value params;
    params.type = Type::Object;
    Value pane;
    pane.type = Type::Number;
    pane.number = hostPane;
    params.members.emplace_back("pane", std::move(pane));
    params.members.emplace_back("path", textValue(path));
    if (!holder.syncCore->call(callText(id, "file.read", std::move(params))))
        return false;
    *slot = FileReadCall {LifetimeRef(lifetime), paneKey, hostPane, channelCounter, request, id, path};
    holder.flushScreen();
    return true;
}

bool RemoteSessionCore::listSessions(std::uint32_t request)
{
    if (stopped || !live || listing || request == 0 || !activeConnection())
        return false;
    auto made = std::make_unique<HostListing>();
    made->requestID = "halcyrune.directory." + std::to_string(request);
    Value params;
    params.type = Type::Object;
    if (!syncCore->call(callText(made->requestID, "host.sessions.subscribe", std::move(params))))
        return false;
    listing = std::move(made);
    listingRequest = request;
    flushScreen();
    return true;
}

} // namespace Halcyrune::Session
