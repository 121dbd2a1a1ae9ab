#pragma once

namespace Halcyrune {

struct Terminal;

namespace VT {

// The line step of LF, IND and NEL: down one row, or at the bottom margin the region scrolls up.
void lineStep(Terminal& terminal);
// RI: up one row, or at the top margin the region scrolls down.
void reverseIndex(Terminal& terminal);

} // namespace VT
} // namespace Halcyrune
