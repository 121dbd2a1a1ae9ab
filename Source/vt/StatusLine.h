#pragma once

#include <cstdint>

namespace Halcyrune {

struct Cell;
struct Terminal;

namespace Rendering {
inline constexpr int statusRowCellCount = 1024;
// The host-writable status row's cells, created blank on first use; null when memory is refused.
Cell* ensureStatusRow(Terminal& terminal);
// The status row's cell at a column, or null outside the row or without memory.
Cell* statusCellAt(Terminal& terminal, std::int32_t column);
// The reading form: the stored cell, or defaultBlankCell outside the row or before it exists.
const Cell* statusCellAt(const Terminal& terminal, std::int32_t column);
} // namespace Rendering

namespace VT {

// Discards the status row and its contents (a change of the status display type).
void releaseStatusRow(Terminal& terminal);

// Output and editing while the status line is active (DECSASD 1). The column used is the status
// column clamped to the screen width; the row is created on demand.
// Writes one character at the status column and advances it.
void emitCharacterToStatusRow(Terminal& terminal, std::uint32_t codePoint);
void setStatusColumn(Terminal& terminal, int column); // clamped to 0..columns - 1
void moveStatusColumn(Terminal& terminal, int delta);
void statusInsertCharacters(Terminal& terminal, int n);
void statusDeleteCharacters(Terminal& terminal, int n);
void statusEraseCharacters(Terminal& terminal, int n);
// 0 to the end, 1 from the start, anything else the whole row.
void statusEraseInLine(Terminal& terminal, int mode);

} // namespace VT

} // namespace Halcyrune
