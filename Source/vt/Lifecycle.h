#pragma once

namespace Halcyrune {

struct Terminal;

// RIS: rebuilds the terminal in place (its address stays), carrying over its clients, settings,
// streams, pending replies and cell grid.
void hardReset(Terminal& terminal);

namespace VT {

// Gives the terminal a new size (each side 2-1024) with blank screens: the grid is reinitialised,
// the cursors kept inside, the margins reset to the whole screen and the added columns given the
// default tab stops.
void setSizeDiscardingContent(Terminal& terminal, int rows, int columns);

} // namespace VT
} // namespace Halcyrune
