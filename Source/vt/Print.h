#pragma once

#include "vt/ParserState.h"

#include <cstdint>

namespace Halcyrune {

struct Terminal;

namespace VT {

// One byte from the ground state: ASCII prints at once, other bytes go through the UTF-8 decoder.
void putCharacter(Terminal& terminal, std::uint8_t byte, GraphicCapture capture);
// Prints one character; second is 0 or a code point that belongs to it (a variation selector).
void emitCharacter(Terminal& terminal, std::uint32_t raw, std::uint32_t resolved, std::uint32_t second,
                   GraphicCapture capture);

} // namespace VT
} // namespace Halcyrune
