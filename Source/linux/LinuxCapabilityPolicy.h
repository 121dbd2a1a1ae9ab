#pragma once

#include "vt/Capabilities.h"
#include "vt/Clients.h"

namespace Halcyrune::Linux {

// The front end's answer to what a program in a local pane may do: everything for a trusted origin,
// the presentation and report capabilities for the others, nothing for an origin it does not know.
class LinuxCapabilityPolicy : public CapabilityPolicy {
public:
    using CapabilityPolicy::check;
    CapabilityDecision check(Capability capability, CapabilityOrigin origin, std::string_view detail) override;
};

} // namespace Halcyrune::Linux
