#pragma once

// The directory of everything a host runs. The listing reads the answer to its subscribe call (the
// revisions it must wait for and the other host instances), then rebuilds a session tree from the
// structure records and pane facts the connection holds until every awaited revision has arrived. It
// sends nothing: its owner makes the call and offers it every JSON-RPC text the connection receives.

#include "codec/JSON.h"
#include "protocol/ClientConnection.h"
#include "protocol/SessionTree.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::Session {

inline constexpr std::string_view listingInvalidText = "the host returned an invalid session listing response";
inline constexpr std::string_view listingLacksRevisionsText =
    "the host's session listing lacks required revision metadata; update halcyrune-host";
inline constexpr std::string_view listingUnsupportedText =
    "the host does not support session listing; update halcyrune-host";
inline constexpr std::string_view listingRefusedText = "the host refused the session listing request";

enum class ListingFailure : std::uint8_t { none = 0, refused = 1, refusedBusy = 2, unsupported = 3, invalid = 4 };

struct HostListing {
    std::string requestID; // the subscribe call's JSON-RPC id

    std::uint8_t answerState = 0; // 1 accepted, 2 failed
    bool answered = false;
    ListingFailure failureKind = ListingFailure::none;
    std::string failureText;

    std::uint64_t hostNowMilliseconds = 0;
    std::uint64_t answeredAt = 0; // local Unix milliseconds
    std::vector<std::uint32_t> workspaceNumbers;
    std::vector<std::uint64_t> structureRevisions; // one per workspace number
    std::map<std::uint32_t, std::uint32_t> paneRevisions; // facts revision by session number
    std::vector<HostInstanceInfo> instances;

    std::map<std::uint32_t, TreeWorkspace> cache;
    std::uint64_t lastStamp = 0;
    std::uint64_t generation = 0;
    bool dirty = false;
    bool complete = false;
    bool everComplete = false;
    SessionTree tree;

    // 0: not this listing's answer; 1: accepted; 2: refused or an error (the failure fields say why).
    int noteAnswer(std::string_view text, std::uint64_t nowUnixMilliseconds);
    // 0: nothing to do; 1: a tree was built; 2: a held structure record did not decode.
    int refresh(const Protocol::Sync::ClientConnection& connection, std::uint64_t stamp,
                std::uint64_t nowUnixMilliseconds);

private:
    int fail(ListingFailure kind, std::string_view text);
};

// The well-formed host instances of an answer's "instances", without repeated sockets.
std::vector<HostInstanceInfo> readHostInstances(const Codec::JSON::Value* value);
bool isValidHostInstance(const HostInstanceInfo& info);

} // namespace Halcyrune::Session
