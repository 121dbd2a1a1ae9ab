#pragma once

#include <cstdint>

namespace Halcyrune {

struct Cell;
struct CellGrid;
struct Pen;

namespace Screen {

struct Model;

enum class ShiftDirection : std::uint8_t {
    insert = 0, // cells move towards higher columns; blanks open at the segment's start
    remove = 1, // cells move towards lower columns; blanks open at the segment's end
};

// The blank of the rows that a full-width IL or DL opens: the whole pen, attribute flags and
// protection included, without a semantic role.
Cell lineBlank(const Pen& pen);
// The blank of ECH, EL, ED, EA and EF: the default blank under DECECM, else the erase cell.
Cell eraseBlank(const Model& terminal);

// IL and DL at the cursor row inside the scroll region; the cursor goes to the home column.
void insertLines(Model& terminal, int n);
void deleteLines(Model& terminal, int n);
// ICH and DCH from the cursor to the right margin (or the end of the row).
void insertCharacters(Model& terminal, int n);
void deleteCharacters(Model& terminal, int n);
void shiftRowCharacters(Model& terminal, int n, ShiftDirection direction);
// Room for a character printed in insert mode while the right-to-left mode is on: the cells from
// the left margin to the cursor move towards the margin and n blanks end at the cursor.
void insertCharactersRightToLeft(Model& terminal, int n);
// DECIC and DECDC: every row of the scroll region shifts from the cursor column.
void insertColumns(Model& terminal, int n);
void deleteColumns(Model& terminal, int n);
void shiftColumns(Model& terminal, int n, ShiftDirection direction);
// DECFI and DECBI: the cursor moves, or at the margin the region's columns scroll by one.
void forwardIndex(Model& terminal);
void backIndex(Model& terminal);
// ECH, EL and ED; other modes do nothing.
void eraseCharacters(Model& terminal, int n);
void eraseInLine(Model& terminal, int mode);
void eraseInDisplay(Model& terminal, int mode);

// Shifts columns start..end-1 of one row of the active screen by n, with the erase cell, repairing
// wide and sized characters the shift cut.
void shiftRowCellsAt(Model& terminal, int row, int start, int end, int n, ShiftDirection direction);
// Widens the span first..last of a row of the active screen so that it takes wide characters whole,
// whichever half it touches.
void widenOverWideCharacters(const CellGrid& grid, int row, int& first, int& last);
// Erases columns first..last of one row, widened over wide characters; cells written inside a
// guarded (SPA/EPA) area survive unless ERM is set.
void eraseSpanRespectingGuard(Model& terminal, int row, int first, int last, const Cell& blank);

} // namespace Screen
} // namespace Halcyrune
