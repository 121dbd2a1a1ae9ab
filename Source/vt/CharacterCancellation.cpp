#include "vt/CharacterCancellation.h"

#include "vt/CursorMovement.h"
#include "vt/Terminal.h"

#include <new>

namespace Halcyrune::VT {

// The snapshot records only its state so far: the cells and scrolls a character changes are not
// kept yet, so cancelling restores nothing.

std::int32_t beginGraphicCancellation(Terminal& terminal)
{
    if (!terminal.graphicCancellation)
        terminal.graphicCancellation.reset(new (std::nothrow) Terminal::GraphicCancellation);
    if (Terminal::GraphicCancellation* record = terminal.graphicCancellation.get()) {
        const std::uint8_t live = terminal.grid ? 1 : 0;
        record->valid = live;
        record->armed = live;
        record->singleShift = terminal.singleShift;
    }
    return terminal.clusterLength;
}

void captureGraphicCells(Terminal&, std::int32_t, std::int32_t, std::int32_t) {}

void cancellableWrapLinefeed(Terminal& terminal)
{
    linefeed(terminal);
}

void disarmGraphicCancellation(Terminal& terminal)
{
    if (terminal.graphicCancellation)
        terminal.graphicCancellation->armed = 0;
}

bool graphicCancellationArmed(const Terminal& terminal)
{
    return terminal.graphicCancellation && terminal.graphicCancellation->armed;
}

void noteGraphicSingleShift(Terminal& terminal, std::int32_t singleShift)
{
    if (terminal.graphicCancellation)
        terminal.graphicCancellation->singleShift = singleShift;
}

void discardGraphicCancellation(Terminal& terminal)
{
    if (terminal.graphicCancellation) {
        terminal.graphicCancellation->valid = 0;
        terminal.graphicCancellation->armed = 0;
    }
}

} // namespace Halcyrune::VT
