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
} // namespace Rendering

namespace VT {
// Writes one character at the status column and advances it.
void emitCharacterToStatusRow(Terminal& terminal, std::uint32_t codePoint);
} // namespace VT

} // namespace Halcyrune
