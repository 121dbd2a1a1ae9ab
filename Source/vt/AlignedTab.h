#pragma once

#include <cstdint>

namespace Halcyrune {

struct Terminal;

namespace VT {

// Ends an aligned-tab string being collected; the cell printed last can no longer be extended.
void closeAlignedTabString(Terminal& terminal);
// A character printed while an aligned-tab field collects its text.
void emitAlignedTabCharacter(Terminal& terminal, std::uint32_t raw, std::uint32_t resolved, std::uint32_t second);

} // namespace VT
} // namespace Halcyrune
