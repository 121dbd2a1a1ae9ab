#pragma once

// The keys of the open command palette: which palette event a key press is.

#include <cstdint>
#include <optional>

namespace Halcyrune {

namespace CommandPalette {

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

} // namespace CommandPalette

namespace Input {

struct BeamKey {
    CommandPalette::BeamEvent event;
    std::uint32_t codePoint = 0;
};

// The palette event of a key (a code point or a functional key's number) with its modifiers and the
// code point of the text it produced; none for keys the palette ignores.
std::optional<BeamKey> classifyBeamKey(std::uint32_t codePoint, std::uint32_t modifiers, std::uint32_t text);

} // namespace Input
} // namespace Halcyrune
