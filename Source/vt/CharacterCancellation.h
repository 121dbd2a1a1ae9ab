#pragma once

namespace Halcyrune {

struct Terminal;

namespace VT {

// Drops the snapshot CCH would undo: only the character printed last can be cancelled.
void discardGraphicCancellation(Terminal& terminal);

} // namespace VT
} // namespace Halcyrune
