#pragma once

// The events that step the command palette's session; the front end makes one of each key press.

#include <cstdint>

namespace Halcyrune::CommandPalette {

enum class BeamEvent : std::uint8_t {
    Toggle = 0, // the "toggle_beam" binding: open or close
    Cancel = 1,
    Text = 2, // carries the typed code point
    Backspace = 3,
    Previous = 4,
    Next = 5,
    PageUp = 6,
    PageDown = 7,
    First = 8,
    Last = 9,
    Activate = 10,
    ActivateModified = 11, // Enter with Shift, Alt or Control
    DrillIn = 12,
    Back = 13,
};

} // namespace Halcyrune::CommandPalette
