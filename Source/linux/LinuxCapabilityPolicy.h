#pragma once

#include "preferences/Values.h"
#include "vt/Capabilities.h"
#include "vt/Clients.h"

#include <atomic>
#include <cstdint>

namespace Halcyrune::Linux {

// The front end's answer to what a program in a local pane may do: everything for a trusted origin,
// the presentation and report capabilities for the others, nothing for an origin it does not know.
// A pane's program may also write the clipboard, read it and post notifications: those have settings
// and a dialog of their own ([security] clipboard_write and clipboard_read, [notifications]), which
// decide after this policy. The [capabilities.local] decisions, where given, replace the built-in answer
// for a program's requests: host_escaping for effects outside the terminal, read_exfiltration for
// sensitive reads, informational for the rest. "prompt" refuses, as nothing here asks the user.
class LinuxCapabilityPolicy : public CapabilityPolicy {
public:
    using CapabilityPolicy::check;
    CapabilityDecision check(Capability capability, CapabilityOrigin origin, std::string_view detail) override;

    // Called on the main thread whenever the configuration is read; the parsers' threads see the new
    // decisions from their next request on.
    void setProgramDecisions(Preferences::CapabilityDecisions const& decisions);

private:
    // Three bytes, one a class: 0 deny, 1 allow, 2 prompt, 3 not configured.
    std::atomic<std::uint32_t> m_programDecisions {0x030303};
};

} // namespace Halcyrune::Linux
