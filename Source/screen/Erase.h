#pragma once

namespace Halcyrune {

struct Terminal;

namespace Screen {

// ED: 0 from the cursor to the end of the screen, 1 from the start to the cursor, 2 everything.
void eraseInDisplay(Terminal& terminal, int mode);
// EL: the same within the cursor row.
void eraseInLine(Terminal& terminal, int mode);

} // namespace Screen
} // namespace Halcyrune
