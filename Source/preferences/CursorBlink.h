#pragma once

#include <atomic>
#include <cstdint>

namespace Halcyrune::Cursor {

// Whether a blinking cursor snaps between shown and hidden (1) or fades (0). Written when a
// configuration is applied, read by the cursor drawing and the blink tick.
struct Blink {
    static inline std::atomic<std::uint8_t> s_animation {0};
};

} // namespace Halcyrune::Cursor
