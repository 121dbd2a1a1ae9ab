#pragma once

// Whole runs of printable text written with one grid operation each. Every emitter takes the bytes
// data[start, end) from the ground state with no UTF-8 sequence open, consumes a prefix and returns
// its length, or returns 0 having changed nothing the per-character path would not change in the
// same way (the caller then prints the first character itself). What a run leaves behind (cells,
// cursor, pending wrap, REP record, last-cell record, grapheme state) equals what printing the same
// characters one by one leaves, except that after wide emoji clusters the REP record names the last
// cluster's first code point and its variation selector.
//
// The Skip form takes runs whole and discards any CCH snapshot. The Capture form keeps the last
// character of a run cancellable: it leaves that character to the per-character path unless what
// follows is known to supersede the capture.

#include "text/Cell.h"
#include "text/CellGrid.h"
#include "vt/ParserState.h"

#include <cstdint>

namespace Halcyrune {

struct Terminal;

namespace VT {

// What the caller of a run already knows of the cursor's row.
enum class CursorRow : std::uint8_t {
    unchecked,
    singleWidth, // a cursor position has just read the row's line attribute
};

// Printable ASCII 0x20-0x7E (through the GL set's table when one is designated): a one-letter word
// between two cursor positions as well as a line; when the text goes on beyond ASCII, the mixed run
// from the same start.
std::int32_t emitASCIIRun(Terminal& terminal, const std::uint8_t* data, std::int32_t start, std::int32_t end,
                          GraphicCapture form, CursorRow cursorRow = CursorRow::unchecked);
// ASCII characters each followed by combining diacritics U+0300-U+036F, at least two such units.
std::int32_t emitASCIICombiningRun(Terminal& terminal, const std::uint8_t* data, std::int32_t start, std::int32_t end,
                                   GraphicCapture form);
// Narrow and wide characters, with the clusters they open where joining only stores text or widens
// the cell in the run (marks, skin tones, ZWJ sequences, variation selectors, keycaps).
std::int32_t emitTextRun(Terminal& terminal, const std::uint8_t* data, std::int32_t start, std::int32_t end,
                         GraphicCapture form);
// Code points that continue the previous cell's cluster, runs of wide emoji clusters, and single
// characters with their variation selector.
std::int32_t emitClusterRun(Terminal& terminal, const std::uint8_t* data, std::int32_t start, std::int32_t end,
                            GraphicCapture form);

// Printable characters that each follow an SGR of their own (a colour a cell), as one-letter words
// gathered in their own pens and stored with one grid write: closeLoneCells leaves the cells,
// cursor, pending wrap, REP record and last-cell record that writing them one by one leaves. Between
// two of them the caller may dispatch plain SGRs only, which read none of what is settled late.
struct LoneCells {
    std::int32_t row = 0;
    std::int32_t column = 0; // of the first cell
    std::int32_t right = 0;
    std::int32_t room = 0;
    std::int32_t count = 0;
    Pen lastPen {};
    Cell cells[maximumGridColumns];
};
// Takes the byte as the next cell; false, having changed nothing, when it needs emitASCIIRun's
// checks (the caller closes the cells and goes on the usual way).
bool addLoneCell(Terminal& terminal, LoneCells& cells, std::uint8_t byte, GraphicCapture form);
void closeLoneCells(Terminal& terminal, LoneCells& cells);

// Whether the UTF-8 character at data[index] should try the cluster emitter before the text emitter.
bool shouldRouteUTF8LeadToClusterRun(const Terminal& terminal, const std::uint8_t* data, std::int32_t index,
                                     std::int32_t end);

// The last index of the buffer after which no printed character needs a CCH snapshot: the last line
// feed or CSI final byte. 0 when there is none, and for any buffer holding 'T', 0x94 or '%' (a CCH
// or a change of coding system may follow anywhere in it).
std::int32_t graphicCancellationBoundary(const std::uint8_t* data, std::int32_t length);
// Whether what starts at data[index] certainly replaces a snapshot taken just before it, so that the
// character before it need not be captured. False at the end of the buffer.
bool graphicCaptureBeforeAnySuccessor(const std::uint8_t* data, std::int32_t index, std::int32_t end);

} // namespace VT
} // namespace Halcyrune
