#pragma once

#include <cstdint>

namespace Halcyrune::Linux {

// What a pane's presented cursor depends on besides the cursor itself: a change of any of these
// forgets the cursor held across frames.
struct CursorSampleKey {
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::int32_t viewOffset = 0;
    std::int32_t cellWidth = 0;
    std::int32_t cellHeight = 0;
    std::int32_t reserved[2] = {};
    std::int32_t gridWidth = 0;  // columns × cell width
    std::int32_t gridHeight = 0; // rows × cell height
    std::uint8_t activeScreen = 0;
    bool statusLine = false; // a status line takes the last row of the live screen

    friend bool operator==(CursorSampleKey const&, CursorSampleKey const&) = default;
};

} // namespace Halcyrune::Linux
