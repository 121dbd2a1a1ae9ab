#pragma once

#include <cstdint>

namespace Halcyrune {

struct Terminal;

namespace VT {

// Writes one row of the active screen to the print sink as text and a newline: each character's
// base code point, never-written cells as spaces, trailing blanks left out.
void printSinkWriteRow(Terminal& terminal, std::int32_t row);

} // namespace VT
} // namespace Halcyrune
