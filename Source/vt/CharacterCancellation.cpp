#include "vt/CharacterCancellation.h"

#include "vt/Terminal.h"

namespace Halcyrune::VT {

void discardGraphicCancellation(Terminal& terminal)
{
    if (terminal.graphicCancellation) {
        terminal.graphicCancellation->valid = 0;
        terminal.graphicCancellation->armed = 0;
    }
}

} // namespace Halcyrune::VT
