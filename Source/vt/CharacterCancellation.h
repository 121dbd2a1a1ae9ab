#pragma once

#include "vt/Terminal.h"

#include <cstdint>

namespace Halcyrune::VT {

// The print path's side of CCH: a snapshot begins before a cancellable character, the cells it is
// about to change are captured, and its wrap line feed is recorded.
std::int32_t beginGraphicCancellation(Terminal& terminal);
// Room for one more operation, the given cells and row words: sizeLimit when a limit of one
// snapshot would be passed, allocationRefused when memory is refused.
StorageResult<void> reserveGraphicCapture(Terminal::GraphicCancellation& record, std::uint64_t cells, std::uint64_t words);
void captureGraphicCells(Terminal& terminal, std::int32_t row, std::int32_t firstColumn, std::int32_t lastColumn);
void cancellableWrapLinefeed(Terminal& terminal);
// Stops accepting captures once the character has been emitted; the snapshot stays cancellable.
void disarmGraphicCancellation(Terminal& terminal);
bool graphicCancellationArmed(const Terminal& terminal);
// Keeps the single shift that was pending before the character, for CCH to restore.
void noteGraphicSingleShift(Terminal& terminal, std::int32_t singleShift);

// The character went into an aligned-tab string, whose own terminal took a snapshot of it.
void noteAlignedTabCharacter(Terminal& terminal);

// Drops the snapshot CCH would undo: only the character printed last can be cancelled. Inline:
// every cursor position and every word of a redraw drops it.
inline void discardGraphicCancellation(Terminal& terminal)
{
    if (terminal.graphicCancellation) {
        terminal.graphicCancellation->valid = false;
        terminal.graphicCancellation->armed = false;
    }
}

// CCH: undoes the graphic character printed last, with its wrap, scroll and history line, when
// nothing but characters came after it and the screen kept its size.
void cancelPreviousGraphic(Terminal& terminal);
void escapeH_cch(Terminal& terminal, std::uint8_t final);

} // namespace Halcyrune::VT
