#pragma once

#include "text/Pen.h"
#include "vt/ParserState.h"

#include <cstdint>
#include <span>

namespace Halcyrune {

struct Cell;
struct Terminal;

namespace VT {

// One byte from the ground state: printable ASCII takes a one-cell fast path when nothing special
// is in force; other bytes go through the UTF-8 decoder.
void putCharacter(Terminal& terminal, std::uint8_t byte, GraphicCapture capture);
// Bytes 0x80-0xFF, and any byte while a UTF-8 sequence is open.
void putCharacterNonASCII(Terminal& terminal, std::uint8_t byte, GraphicCapture capture);
// Prints one character; second is 0 or a code point that belongs to it (a variation selector).
void emitCharacter(Terminal& terminal, std::uint32_t raw, std::uint32_t resolved, std::uint32_t second,
                   GraphicCapture capture);
void emitGraphicCodePoint(Terminal& terminal, std::uint32_t codePoint);
// Writes a lead and a continuation cell at (row, column) and advances the cursor past them.
void emitWideCharacter(Terminal& terminal, std::int32_t row, std::int32_t column, std::uint32_t raw,
                       std::uint32_t resolved, std::uint32_t second, bool emoji, std::int32_t rightLimit);

// Appends code points to the cluster of the cell printed last.
void clusterAppend(Terminal& terminal, std::uint32_t codePoint);
void clusterAppendRun(Terminal& terminal, std::span<const std::uint32_t> codePoints);
// Moves the cursor past a cell that a variation selector or keycap widened to two columns.
void advanceWidenedCluster(Terminal& terminal);

// Whether the cell shows the pen exactly: the same flag word (as given) and the same colours and
// styles, RGB triples compared only where the colour code says direct colour.
bool cellMatchesPen(const Cell& cell, const Pen& pen, AttributeSet flags);

// Sized text that spans several rows: characters skip the lower bands of such glyphs, and writing
// over a glyph's top band erases its lower bands.
bool movePastLowerTextBands(Terminal& terminal, std::int32_t width, std::int32_t leftEdge, std::int32_t rightLimit);
void eraseOverwrittenTextBands(Terminal& terminal, std::int32_t row, std::int32_t first, std::int32_t last);
// Copies a sized glyph's top cell into its lower bands after its text changed.
void writeClusterBands(Terminal& terminal, std::int32_t row, std::int32_t column, const Cell& cell);

// REP: prints the preceding graphic character n more times (n times the unit of the last REP).
void repeatPrecedingCharacter(Terminal& terminal, std::int32_t n);

// Ends a semantic role that shell integration asked to end with the line.
void finishLineSemanticRole(Terminal& terminal);

} // namespace VT
} // namespace Halcyrune
