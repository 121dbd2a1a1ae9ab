#pragma once

namespace Halcyrune::VT {

// Gives the screen operations the emulation core's own line feed, CCH discard, aligned-tab endings
// and in-band size report, keeping the other hooks as they are. Every Terminal's construction calls
// it; only the first call in the process installs anything, so hooks a test swaps in later stay.
void installScreenHooks();

} // namespace Halcyrune::VT
