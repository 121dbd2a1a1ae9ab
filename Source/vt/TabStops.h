#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace Halcyrune {

struct Terminal;

namespace VT {

// Alignments of an aligned tab stop (the values of tabAlignments).
enum class TabAlignment : std::uint8_t {
    none = 0,
    centred = 1,      // TAC
    leadingEdge = 2,  // TALE
    trailingEdge = 3, // TATE
    onCharacter = 4,  // TCC
};

inline constexpr int tabStopColumns = 1024;

// Stops at 8, 16, 24 ... below the column count and nowhere else, no alignments, no aligned string.
void resetTabStops(Terminal& terminal);
void setTabStopAtCursor(Terminal& terminal);
// Every horizontal stop and its alignment gone, as TBC 3 leaves them.
void clearAllTabStops(Terminal& terminal);
void setLineTabStopAtCursor(Terminal& terminal);

void csiH_cht(Terminal& terminal, std::uint8_t final);
void csiH_cbt(Terminal& terminal, std::uint8_t final);
void csiH_cvt(Terminal& terminal, std::uint8_t final);
void csiH_tbc(Terminal& terminal, std::uint8_t final);
void csiH_ctc(Terminal& terminal, std::uint8_t final);
void csiH_tsr(Terminal& terminal, std::uint8_t final);
void csiH_alignedTab(Terminal& terminal, std::uint8_t final);
void escapeH_hts(Terminal& terminal, std::uint8_t final);
void escapeH_vts(Terminal& terminal, std::uint8_t final);
void escapeH_htj(Terminal& terminal, std::uint8_t final);

// The character field around the cursor: from the tab stop at or left of it to the next tab stop
// (exclusive); none without such stops.
std::optional<std::pair<int, int>> activeCharacterField(const Terminal& terminal);
// EF 0, 1, 2 inside the field that holds the cursor.
void eraseInField(Terminal& terminal, int mode);
// HTJ: the field's text moves right against the field's end, and the cursor goes to that end.
void justifyActiveField(Terminal& terminal);

} // namespace VT
} // namespace Halcyrune
