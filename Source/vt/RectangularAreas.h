#pragma once

#include <cstdint>

namespace Halcyrune {

struct Terminal;

namespace Screen {
struct RectArea;
}

namespace VT {

// The rectangle of four DEC parameters from index first (top, left, bottom, right; 1-based, origin
// mode applied, clamped to the screen or the margins), made 0-based. False when it is empty.
bool decRectFromParameters(const Terminal& terminal, int first, Screen::RectArea& area);

// DECSED and DECSEL bodies: 0 from the cursor on, 1 up to the cursor, 2 all; other modes nothing.
// Cells protected by DECSCA keep their text.
void selectiveEraseInDisplay(Terminal& terminal, int mode);
void selectiveEraseInLine(Terminal& terminal, int mode);

// Soft reset: the pen loses its DEC protection and its guard.
void protectionReset(Terminal& terminal);

void csiH_decfra(Terminal& terminal, std::uint8_t final);
void csiH_decera(Terminal& terminal, std::uint8_t final);
void csiH_decsera(Terminal& terminal, std::uint8_t final);
void csiH_deccara(Terminal& terminal, std::uint8_t final);
void csiH_decrara(Terminal& terminal, std::uint8_t final);
void csiH_deccra(Terminal& terminal, std::uint8_t final);
void csiH_decic(Terminal& terminal, std::uint8_t final);
void csiH_decdc(Terminal& terminal, std::uint8_t final);
void csiH_decsace(Terminal& terminal, std::uint8_t final);
void csiH_decsca(Terminal& terminal, std::uint8_t final);
void csiH_decsed(Terminal& terminal, std::uint8_t final);
void csiH_decsel(Terminal& terminal, std::uint8_t final);
void csiH_daq(Terminal& terminal, std::uint8_t final);
void escapeH_spa(Terminal& terminal, std::uint8_t final);
void escapeH_epa(Terminal& terminal, std::uint8_t final);

} // namespace VT
} // namespace Halcyrune
