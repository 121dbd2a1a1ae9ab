#pragma once

#include <cstdint>

namespace Halcyrune {

struct Terminal;

namespace Screen {
struct State;
}

namespace VT {

// The line step every line-advancing control shares: the row being left is offered to the output
// triggers and the printer, the pending wrap is cleared, and the cursor moves down or the region
// scrolls at the bottom margin.
void linefeed(Terminal& terminal);
// Up one row, or the region scrolls down at the top margin.
void reverseIndex(Terminal& terminal);

// CUF and CUB (BS uses them with 1); backward honours reverse wrap and extended reverse wrap.
void cursorForward(Terminal& terminal, std::int32_t n);
void cursorBackward(Terminal& terminal, std::int32_t n);

// The right bound of the cursor row: the right margin under DECLRMM, else the last column, and at
// most the last column of the left half on a double-width row.
std::int32_t effectiveRightVisible(const Terminal& terminal);
// The column CNL and CPL return to: the line home, or the left margin when the cursor is inside it.
std::int32_t carriageReturnColumn(const Terminal& terminal);
// Keeps the cursor on the screen and inside the usable half of a double-width row.
void cursorClampFull(Terminal& terminal);
// Where the string that QUAD positions starts: after HVP, VPA, VPR, VPB, NEL, RI and QUAD.
void recordStringStart(Terminal& terminal);

// A screen as a fresh terminal has it: home cursor, whole-screen margins, default pen.
void screenInit(Screen::State& state, int rows, int columns);

} // namespace VT
} // namespace Halcyrune
