#pragma once

// Output that scrolls line after line off the bottom of the screen: printable ASCII ending in CR LF.

#include <cstdint>

namespace Halcyrune {

struct Terminal;

namespace VT {

// Complete lines of printable ASCII shorter than the screen, each followed by CR LF, from
// data[start] with the cursor at the left edge of the bottom row of a full-screen region of the
// primary screen whose scrolls go through the scroll lane. Leaves what the run emitter, CR and LF
// leave line by line and returns the bytes taken; 0 when the first line cannot be taken this way.
std::int32_t emitPlainLines(Terminal& terminal, const std::uint8_t* data, std::int32_t start, std::int32_t end);

} // namespace VT

} // namespace Halcyrune
