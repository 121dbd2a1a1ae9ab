#pragma once

#include <cstdint>
#include <span>

namespace Halcyrune {

struct Terminal;

namespace VT {

inline constexpr std::uint8_t printerControllerOn = 5;

// Writes one row of the active screen to the print sink as text and a newline: each character's
// base code point, never-written cells as spaces, trailing blanks left out.
void printSinkWriteRow(Terminal& terminal, std::int32_t row);

// The screen (mode 19) or the scroll region to the sink, then a form feed with mode 18.
void mediaCopyPrintScreen(Terminal& terminal);

// Finished lines are evaluated one by one (output triggers, auto print): no scroll may skip them.
bool linesAreEvaluated(const Terminal& terminal);

// MC (CSI Ps i) and DEC MC (CSI ? Ps i).
void csiH_mc(Terminal& terminal, std::uint8_t final);
void csiH_mc_dec(Terminal& terminal, std::uint8_t final);

// The printer controller's share of the host's bytes: everything goes to the sink until MC 4
// arrives as ESC [ 4 i or CSI 4 i, at any split. Returns the bytes taken; the rest, after the
// mode ended, is the parser's.
std::size_t consumePrinterBytes(Terminal& terminal, std::span<const std::uint8_t> bytes);

} // namespace VT
} // namespace Halcyrune
