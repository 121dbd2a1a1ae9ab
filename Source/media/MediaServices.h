#pragma once

// The image store's and the sixel decoder's part of a terminal's services table.

namespace Halcyrune::VT {
struct Services;
}

namespace Halcyrune::Image {

// Fills the sixel hooks (measure, decode, store), OSC 1337 inline images, the kitty graphics hooks
// and the screen's image placement hooks.
void installServices(VT::Services& services);

} // namespace Halcyrune::Image
