#pragma once

#include "screen/ScreenState.h"

namespace Halcyrune {

struct Terminal;

namespace VT {

// DECSC and DECRC on the active screen (also SCOSC/SCORC and the cursor half of mode 1048/1049):
// the cursor, pen, origin mode and pending wrap, with the character sets in use.
void saveCursor(Terminal& terminal);
void restoreCursor(Terminal& terminal);

// The column a carriage return moves the cursor to.
int returnColumn(const Terminal& terminal);

// Makes the primary or the alternate screen active; after a switch REP repeats nothing.
void applyAlternateScreenChange(Terminal& terminal, Modes::ScreenChoice choice);

} // namespace VT
} // namespace Halcyrune
