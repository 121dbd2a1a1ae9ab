#pragma once

#include <cstdint>

namespace Halcyrune {

struct Terminal;

namespace VT {

// The print path's side of CCH: a snapshot begins before a cancellable character, the cells it is
// about to change are captured, and its wrap line feed is recorded.
std::int32_t beginGraphicCancellation(Terminal& terminal);
void captureGraphicCells(Terminal& terminal, std::int32_t row, std::int32_t firstColumn, std::int32_t lastColumn);
void cancellableWrapLinefeed(Terminal& terminal);
// Stops accepting captures once the character has been emitted; the snapshot stays cancellable.
void disarmGraphicCancellation(Terminal& terminal);
bool graphicCancellationArmed(const Terminal& terminal);
// Keeps the single shift that was pending before the character, for CCH to restore.
void noteGraphicSingleShift(Terminal& terminal, std::int32_t singleShift);

// Drops the snapshot CCH would undo: only the character printed last can be cancelled.
void discardGraphicCancellation(Terminal& terminal);

} // namespace VT
} // namespace Halcyrune
