#pragma once

// What changed since the last paint of a pane, as the retained-frame planner tells the renderer and the
// capture.

#include <cstdint>

namespace Halcyrune::Rendering {

// The damage of one frame: whether the previous image may be reused, the one scroll to copy first
// (delta > 0 moved content up; an empty range, bottom below top, is no scroll) and the grid's paint
// epoch after the pass.
struct FrameDamage {
    bool reusable = false;
    std::int32_t top = 0;
    std::int32_t bottom = -1;
    std::int32_t delta = 0;
    bool blinkPhaseChanged = false;
    std::uint64_t epoch = 0;
};

// The plan by which a capture re-reads only the damaged rows of the previous frame.
struct CapturedRowRefresh {
    bool incremental = false;
    std::int32_t top = 0; // the scroll, as in FrameDamage
    std::int32_t bottom = -1;
    std::int32_t delta = 0;
    std::int32_t viewOffset = 0;
    std::int32_t firstLine = 0;  // history index of the first visible line
    std::uint64_t token = 0;     // the grid epoch after this pass
    std::uint64_t baseToken = 0; // the baseline's epoch before it
    const std::uint8_t* damage = nullptr; // one byte per row, 1 = redraw
    std::uint64_t rows = 0;
};

} // namespace Halcyrune::Rendering
