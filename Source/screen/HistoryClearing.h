#pragma once

namespace Halcyrune {

struct Terminal;

namespace Screen {

// Empties the history (ED 3). The store stays, with its numbering continued; captured positions in
// history stop resolving and run text that only history used is freed. Nothing for a null terminal.
void dropScrollback(Terminal* terminal);

} // namespace Screen
} // namespace Halcyrune
