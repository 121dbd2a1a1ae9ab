#pragma once

// The keys of the open command palette: which palette event a key press is.

#include <cstdint>
#include <optional>

namespace Halcyrune {

namespace CommandPalette {

enum class BeamEvent : std::uint8_t {
    dismiss = 1,
    insertText = 2, // carries the typed code point
    deleteBackward = 3,
    selectPrevious = 4,
    selectNext = 5,
    pageUp = 6,
    pageDown = 7,
    selectFirst = 8,
    selectLast = 9,
    accept = 10,
    acceptAlternate = 11, // Enter with Shift, Alt or Control
    cursorRight = 12,
    cursorLeft = 13,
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
