#pragma once

#include <cstdint>

namespace Halcyrune {

struct Terminal;

namespace VT {

// Ends an aligned-tab string being collected, keeping what it wrote; the cell printed last can no
// longer be extended.
void finishAlignedTabString(Terminal& terminal);
// After an HT: when the cursor stands on an aligned stop, the text that follows is collected as a
// string aligned there. Nothing begins when memory is refused.
void beginAlignedTabString(Terminal& terminal);
// A character printed while an aligned-tab field collects its text.
void emitAlignedTabCharacter(Terminal& terminal, std::uint32_t raw, std::uint32_t resolved, std::uint32_t second);

} // namespace VT
} // namespace Halcyrune
