#pragma once

// The media component's part of a terminal's services table: images, sixel, kitty graphics and rich
// text.

namespace Halcyrune::VT {
struct Services;
}

namespace Halcyrune::Image {

// Fills the sixel hooks (measure, decode, store), OSC 1337 inline images, the kitty graphics hooks,
// the screen's anchored-row hooks and the rich-text services.
void installServices(VT::Services& services);

} // namespace Halcyrune::Image
