#pragma once

#include <cstdint>

namespace Halcyrune::PAL {

// The pointer shapes a program may ask the window to show over its pane. The window side maps each
// to a toolkit cursor by its wire name; values it does not know show the default arrow.
enum class MousePointerShape : std::uint8_t {
    standard = 0,
    pointer = 1,
    text = 2,
    verticalText = 3,
    crosshair = 4,
    cell = 5,
    move = 6,
    grab = 7,
    grabbing = 8,
    noDrop = 9,
    notAllowed = 10,
    alias = 11,
    copy = 12,
    help = 13,
    progress = 14,
    wait = 15,
    zoomIn = 16,
    zoomOut = 17,
    ewResize = 18,
    nsResize = 19,
    nwseResize = 20,
    neswResize = 21,
    nResize = 22,
    neResize = 23,
    eResize = 24,
    seResize = 25,
    sResize = 26,
    swResize = 27,
    wResize = 28,
    nwResize = 29,
};

} // namespace Halcyrune::PAL
