#pragma once

// The grid-neutral core of text selection. Every operation works on a grid of a given number of rows
// and columns and learns about cells only through the caller's callbacks, so the same code serves the
// terminal's buffer rows and any other grid. Every operation accepts a null record and then does
// nothing (false or 0); an operation that needs cells does nothing on a grid with no rows or columns.
// "Clamped" means a row limited to 0..rows - 1 and a column to 0..columns - 1.

#include <cstdint>

#include "screen/SelectionState.h"
#include "text/Pen.h"

namespace Halcyrune {

// A selection resolved against the grid: inclusive ends in reading order (for a rectangle its
// corners).
struct SelectionBounds {
    std::int32_t startRow = 0;
    std::int32_t startColumn = 0;
    std::int32_t endRow = 0;
    std::int32_t endColumn = 0;
    std::uint8_t explicitRegion = 0;
    std::int32_t startLetter = 0;
    std::int32_t endLetter = 0;
};

} // namespace Halcyrune

namespace Halcyrune::Selection {

// The code point a cell shows; 0 for a never-written cell.
using CellCallback = std::uint32_t (*)(void* context, int row, int column);
// The cell's flag word (VT::Attribute bits, multicellLead and multicellContinuation among them).
using FlagsCallback = std::uint16_t (*)(void* context, int row, int column);
// Non-zero when the row's text continues on the next row.
using WrappedCallback = int (*)(void* context, int row);

// The bits of a cell's flag word that the engine reads.
inline constexpr std::uint16_t continuationFlag = // right part of a wide or multicell character
    static_cast<std::uint16_t>(VT::Attribute::multicellContinuation);
inline constexpr std::uint16_t leadFlag = static_cast<std::uint16_t>(VT::Attribute::multicellLead);
static_assert(continuationFlag == 0x200 && leadFlag == 0x100, "callers hand the cell's own flag word");

// Which ASCII codes are word characters: bit (c mod 8) of byte (c / 8).
struct Engine {
    std::uint8_t wordBytes[16] = {};
    std::uint8_t initialised = 0; // 0: lookups use g_defaultEngine
};

// Digits, A-Z, a-z and the underscore.
extern const Engine g_defaultEngine;

// The engine of the word search; null means g_defaultEngine. Operations taking an engine install it
// for the duration of the call.
extern constinit thread_local const Engine* currentSelectionEngine;

enum class SmartTokenMode : std::uint8_t { off = 0, on = 1 };

struct WordBounds {
    std::int32_t startRow = 0;
    std::int32_t startColumn = 0;
    std::int32_t endRow = 0;
    std::int32_t endColumn = 0;
};

void init(SelectionState* state);
void initEngine(Engine* engine);
bool engineIsWordByte(const Engine* engine, std::uint32_t c);
// The word test of currentSelectionEngine.
bool isWordCharacter(std::uint32_t c);

bool isRectangular(const SelectionState* state);
bool hasSelection(const SelectionState* state);
void clear(SelectionState* state);
bool clearForUserInput(SelectionState* state);

void begin(SelectionState* state, int rows, int columns, int row, int column, SelectionMode mode);
void update(SelectionState* state, int rows, int columns, int row, int column);
void setCharacterSpan(SelectionState* state, int rows, int columns, int row, int fromColumn, int toColumn);
void selectRegion(SelectionState* state, int rows, int columns, const SelectionBounds& bounds);
void selectAll(SelectionState* state, int rows, int columns);
void expandToLine(SelectionState* state, int rows, int columns, int row);

// The word around a cell with the engine in force. A word crosses a row end only where the wrapped
// callback (optional) says the row continues; a run of spaces stays within its row; anything else is
// the cell alone. Needs a non-empty grid (the result is then cell 0,0).
WordBounds wordBoundsMultiRow(int rows, int columns, CellCallback cell, void* cellContext, WrappedCallback wrapped,
    void* wrappedContext, int row, int column);
void expandToWord(SelectionState* state, int rows, int columns, int row, int column, CellCallback cell, void* context,
    WrappedCallback wrapped, void* wrappedContext);

// Letters, digits and the punctuation that appears in paths, addresses and options.
bool isSmartTokenByte(std::uint16_t c);
bool expandToSmartToken(
    SelectionState* state, int rows, int columns, int row, int column, CellCallback cell, void* context);
void doubleClickExpand(SelectionState* state, int rows, int columns, int row, int column, CellCallback cell,
    void* context, const Engine* engine, SmartTokenMode smartToken);

bool getBoundsWide(const SelectionState* state, int rows, int columns, CellCallback cell, void* cellContext,
    FlagsCallback flags, void* flagsContext, SelectionBounds* out, WrappedCallback wrapped, void* wrappedContext);
bool getBoundsWideWith(const SelectionState* state, int rows, int columns, CellCallback cell, void* cellContext,
    FlagsCallback flags, void* flagsContext, SelectionBounds* out, const Engine* engine, WrappedCallback wrapped,
    void* wrappedContext);

// The rightmost column holding a code point or a continuation cell; -1 when none.
int lastPrintedColumn(
    int row, int columns, CellCallback cell, void* cellContext, FlagsCallback flags, void* flagsContext);
int caretSlot(int column, int lastPrinted);

// Selects between two carets, each the position before a cell moved `letter` letters into the cell's
// run; equal carets drop the selection.
void charDragLinear(SelectionState* state, int rows, int columns, int row1, int column1, int letter1, int row2,
    int column2, int letter2);

} // namespace Halcyrune::Selection
