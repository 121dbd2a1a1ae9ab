#pragma once

#include <cstdint>

namespace Halcyrune {

// The low-level selection record of a pane. Its leading byte says whether a selection exists: the
// user clears of the screen set it to 0 and touch nothing else of the record. The selection keeps
// the rest of its state after it.
struct SelectionState {
    std::uint8_t active = 0;
};

} // namespace Halcyrune
