#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/SessionEnvironment.h"
#include "workspace/ObjectIdentity.h"

namespace Halcyrune::Session {

// Where a child program runs, as it is told through its environment. The rules that strip other
// terminals' variables and our credentials from an inherited environment stand beside the spawner
// that applies them (platform/SessionEnvironment.h).
struct LaunchContext {
    std::string socketPath; // empty when there is no control socket
    std::optional<Identity::ObjectID> session;
    std::optional<Identity::ObjectID> window;
    std::optional<Identity::ObjectID> tab;
    std::optional<Identity::ObjectID> pane;
};

// The "NAME=value" entries for a child: HALCYRUNE_SOCKET when the path is not empty, then
// HALCYRUNE_SESSION, HALCYRUNE_WINDOW, HALCYRUNE_TAB and HALCYRUNE_PANE for each identifier that is
// present with a number other than 0, each written in its own kind's text form.
std::vector<std::string> contextEnvironment(const LaunchContext& context);

} // namespace Halcyrune::Session
