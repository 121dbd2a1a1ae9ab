#pragma once

// The work the runtime does for the terminals it builds: besides the OSC commands, output triggers,
// their word classes, the tmux control-mode client and the key encoder the capability queries ask.
// Every terminal the runtime makes gets this table; tests that need the runtime's services build
// their terminals with it too.

namespace Halcyrune::VT {
struct Services;
}

namespace Halcyrune::Runtime {

void installServices(VT::Services& services);
const VT::Services& services();

} // namespace Halcyrune::Runtime
