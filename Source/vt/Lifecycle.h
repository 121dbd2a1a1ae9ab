#pragma once

namespace Halcyrune {

struct Terminal;

// RIS: rebuilds the terminal in place (its address stays), carrying over its clients, settings,
// streams, pending replies and cell grid.
void hardReset(Terminal& terminal);

} // namespace Halcyrune
