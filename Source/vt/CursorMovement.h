#pragma once

#include <cstdint>

namespace Halcyrune {

struct Terminal;

namespace VT {

// The line step every line-advancing control shares: the row being left is offered to the output
// triggers and the printer, the pending wrap is cleared, and the cursor moves down or the region
// scrolls at the bottom margin.
void linefeed(Terminal& terminal);
// Up one row, or the region scrolls down at the top margin.
void reverseIndex(Terminal& terminal);
void cursorForward(Terminal& terminal, std::int32_t n);
void cursorBackward(Terminal& terminal, std::int32_t n);

// The right bound of the cursor row: the right margin under DECLRMM, else the last column, and at
// most the last column of the left half on a double-width row.
std::int32_t effectiveRightVisible(const Terminal& terminal);

// Whether output-trigger rules are installed, and the trigger pass over one finished row.
bool rowTriggersInstalled(const Terminal& terminal);
void evaluateRowTriggersMatch(Terminal& terminal, std::int32_t row);

} // namespace VT
} // namespace Halcyrune
