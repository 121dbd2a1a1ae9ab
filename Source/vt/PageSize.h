#pragma once

namespace Halcyrune {

struct Terminal;

namespace VT {

// DECCOLM: 132 (on) or 80 columns, only while mode 40 allows it.
void setColumnMode(Terminal& terminal, bool on);

} // namespace VT
} // namespace Halcyrune
