#pragma once

namespace Halcyrune::VT {

// Gives the screen operations the emulation core's own line feed, CCH discard and aligned-tab
// endings, keeping the other hooks as they are. Called once at start-up.
void installScreenHooks();

} // namespace Halcyrune::VT
