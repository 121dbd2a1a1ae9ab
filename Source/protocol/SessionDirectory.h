#pragma once

// A client that lists one host over a connection of its own: its transport channel and the services
// that made it (its connector), a host listing, the completion to call and what the listing brought back. Work posted
// elsewhere finds the core through a shared handle whose back pointer the core clears before anything
// else when it is destroyed, so that such work finds nothing while the core comes apart.
//
// A channel that was opened is closed before it is destroyed.

#include "protocol/HostListing.h"
#include "protocol/OperationRegistry.h"
#include "protocol/Transport.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Halcyrune::Session {

class SessionDirectoryCore {
public:
    struct Handle {
        std::atomic<SessionDirectoryCore*> core {nullptr};
    };

    SessionDirectoryCore() : handle(std::make_shared<Handle>()) { handle->core = this; }
    SessionDirectoryCore(const SessionDirectoryCore&) = delete;
    SessionDirectoryCore& operator=(const SessionDirectoryCore&) = delete;

    ~SessionDirectoryCore()
    {
        handle->core = nullptr;
        closeCount.fetch_add(1);
        if (channel && channelOpen)
            channel->close();
        channel.reset();
        channelOpen = false;
        connectionTexts.clear();
        connectionTexts.shrink_to_fit();
        completion = nullptr;
        listing.reset();
        connector.reset();
        grants.clear();
        grants.shrink_to_fit();
        handle->core = nullptr;
        handle.reset();
    }

    std::shared_ptr<Handle> handle;
    std::atomic<std::uint64_t> closeCount {0};
    std::unique_ptr<Transport::Channel> channel;
    bool channelOpen = false;
    std::unique_ptr<RemoteSessionServices> connector;
    std::unique_ptr<HostListing> listing;
    std::function<void(SessionDirectoryCore&)> completion;
    std::vector<Protocol::Sync::ManagedGrant> grants;
    std::vector<std::string> connectionTexts;
};

} // namespace Halcyrune::Session
