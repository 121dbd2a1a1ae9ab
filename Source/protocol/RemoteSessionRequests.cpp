// Calls a remote session makes on its owner's behalf and answers later through its listener: reading
// a file on the host and listing the host's sessions. The pump matches each answer by its call id.

#include "protocol/RemoteSession.h"

#include "codec/JSON.h"
#include "protocol/CallTexts.h"
#include "protocol/HostListing.h"

#include <algorithm>

namespace Halcyrune::Session {

// The read is stored in the holding core, whose pump receives the answer. The asker's pane and
// channel counter are stored with it so that answerFileRead can drop an answer that comes too
// late. False means nothing was queued and no report will follow.
bool RemoteSessionCore::readFile(std::uint32_t request, const std::string& path)
{
    RemoteSessionCore& holder = holdingCore();
    const std::uint32_t hostPane = holder.syncCore->paneHandle(paneKey);
    const auto slot = std::ranges::find_if(holder.fileReads, [](const auto& call) { return !call.has_value(); });
    // The pane key keeps askers that share a holder apart: request 7 from pane 3 becomes
    // "halcyrune.file.read.3.7".
    const std::string id = "halcyrune.file.read." + std::to_string(paneKey) + "." + std::to_string(request);
    if (stopped || !live || !holder.live || hostPane == 0 || path.empty() || slot == holder.fileReads.end()
        || std::ranges::any_of(holder.fileReads, [&](const auto& call) { return call && call->id == id; }))
        return false;
    namespace Texts = Protocol::CallTexts;
    Codec::JSON::Value params = Texts::object();
    params.members.emplace_back("pane", Texts::number(hostPane));
    params.members.emplace_back("path", Texts::text(path));
    if (!holder.syncCore->call(Codec::JSON::serialize(Texts::call(id, "file.read", std::move(params)))))
        return false;
    *slot = FileReadCall {LifetimeRef(lifetime), paneKey, hostPane, channelCounter, request, id, path};
    // The pump may call listeners before this returns, so no member is touched afterwards.
    holder.flushScreen();
    return true;
}

// Runs one listing at a time. Request 0 is refused because finishListing uses it to mean that none
// is waiting.
bool RemoteSessionCore::listSessions(std::uint32_t request)
{
    if (stopped || !live || listing || request == 0 || !activeConnection())
        return false;
    auto made = std::make_unique<HostListing>();
    made->requestID = "halcyrune.directory." + std::to_string(request);
    namespace Texts = Protocol::CallTexts;
    if (!syncCore->call(
            Codec::JSON::serialize(Texts::call(made->requestID, "host.sessions.subscribe", Texts::object()))))
        return false;
    listing = std::move(made);
    listingRequest = request;
    flushScreen();
    return true;
}

} // namespace Halcyrune::Session
