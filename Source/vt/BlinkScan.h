#pragma once

// Whether the text on screen blinks: the renderers keep their blink timer running only while it does,
// and repaint only the rows that blink when the phase flips.

#include "text/Cell.h"

namespace Halcyrune {

struct Terminal;

namespace Rendering {

constexpr bool cellBlinks(const Cell& cell)
{
    return cell.pen.flags.contains(VT::Attribute::blink);
}

// Whether any cell of the screen's rows blinks. The answer is kept in the grid for its content
// generation, so asking again before the next write costs nothing.
bool anyCellBlinks(const Terminal& terminal);

} // namespace Rendering
} // namespace Halcyrune
