#pragma once

// The row space that positions address, and the naming and pin machinery shared by position
// capture and position maintenance.

#include <array>
#include <cstdint>
#include <optional>

#include "screen/LineIdentity.h"
#include "screen/LineStore.h"

namespace Halcyrune {
struct CellGrid;
}

namespace Halcyrune::Screen {

// The last screen row of the line on each screen row: the extents of every pin from one walk of the
// screen instead of a walk each (a scroll of a band touches every pin).
struct ScreenLineEnds {
    static constexpr int capacity = 1024;
    std::array<std::int16_t, capacity> end {};
    int rows = 0; // the screen rows covered; extents of rows past them walk
};

// Rows 0..H-1 are the history rows held by the store (primary buffer only), H..H+R-1 the screen.
struct RowSpace {
    CellGrid* grid = nullptr;
    LineStore* store = nullptr; // primary buffer only
    Buffer buffer = Buffer::primary;
    int screenRows = 0;         // R, 0 without a grid
    int columns = 1;            // C, at least 1
    int historyRows = 0;        // H
    std::uint64_t oldestIndex = 0;
    std::uint64_t lineNumberBase = 0;

    struct Row {
        const Cell* cells = nullptr;
        int length = 0;
        int extent = 0; // the written extent: no trailing unwritten cells
    };

    int size() const { return historyRows + screenRows; }
    bool contains(int row) const { return row >= 0 && row < size(); }
    bool isHistoryRow(int row) const { return row < historyRows; }
    std::uint64_t rowIndex(int row) const { return oldestIndex + static_cast<std::uint64_t>(row); }
    std::optional<int> rowOfIndex(std::uint64_t index) const;
    int screenRowIndex(int screenRow) const { return historyRows + screenRow; }

    Row cellsOf(int row) const; // valid until the next read of a history row
    bool isWrapped(int row) const;
    bool startsLine(int row) const;
    bool frontContinues() const;
    std::uint64_t screenBaseNumber() const;
    std::optional<std::uint64_t> lineNumberAt(int row) const;
    int firstRowOfLineAt(int row) const; // walks back over wrapped rows
    int lastRowOfLineAt(int row) const;  // walks forward over wrapped rows
    int openLineFirstRow() const;
    std::optional<int> firstRowOfLine(std::uint64_t number) const;
    // The screen rows a pin's line occupies: start -1 when it begins above the screen.
    std::optional<std::pair<int, int>> screenExtentOf(const LinePin& pin, int openLineFirst,
                                                      const ScreenLineEnds* ends = nullptr) const;
    ScreenLineEnds screenLineEnds() const;
};

RowSpace makeRowSpace(const Screen::Model& terminal, Buffer buffer);

// Written cells among columns from..to-1 of the row, inside its written extent.
std::uint64_t writtenCells(const RowSpace::Row& row, int from, int to);

// Naming arithmetic.
LineID nameOfNumber(const LineIdentity& identity, std::uint64_t number);
std::optional<std::uint64_t> numberOfName(const LineIdentity& identity, LineID name);
// Why a numbered name has no number: below the segments and the floor, or in a gap between them.
enum class NameGap : std::uint8_t { none, belowFloor, betweenSegments };
NameGap nameGapOf(const LineIdentity& identity, LineID name);
void noteNameHandedOut(LineIdentity& identity, LineID name);

LineIdentity* ensureIdentity(const Screen::Model& terminal);
bool ensureSegments(LineIdentity& identity);

// Pins. Indices stay valid until the next pin is added.
std::optional<std::uint64_t> findPin(const BufferPins& pins, LineID name);
bool hasPieces(const BufferPins& pins, LineID name);
std::optional<std::uint64_t> addPin(const Screen::Model& terminal, Buffer buffer, const LinePin& pin);
std::optional<std::uint64_t> pinLine(const Screen::Model& terminal, Buffer buffer, std::uint64_t rowIndex);
void carryLine(const Screen::Model& terminal, std::uint64_t number, std::uint64_t rowIndex);
void stampPin(BufferPins& pins, LinePin& pin);

} // namespace Halcyrune::Screen
