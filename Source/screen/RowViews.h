#pragma once

// One space of absolute rows over history and screen, for everything that reads rows outside the
// emulation core. With H history rows and R screen rows, absolute rows 0..H-1 are history (0 the
// oldest) and H..H+R-1 the rows of the active screen. A view offset v scrolls the window back:
// visible row r shows absolute row H - v + r. Absolute rows shift when history evicts or drops
// rows; the terminal's bufferRowEpoch rises whenever they are renumbered other than by appending.
//
// Every function taking the terminal by pointer accepts null and then gives the empty answer
// (null, 0, false, -1, defaultBlankCell), as it does for rows outside the row space.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "screen/LineStore.h"
#include "text/Cell.h"
#include "text/RowMeta.h"

namespace Halcyrune {
namespace Screen {
struct Model;
} // namespace Screen
}

namespace Halcyrune::Screen {

struct ResolvedRow {
    const Cell* cells = nullptr; // null when the row has none (or a folded row failed to decode)
    std::int32_t length = 0;
    bool needsShaping = false;
    LineAttribute lineAttribute = LineAttribute::single;
};

struct CommandRegion {
    bool found = false;
    std::int32_t commandRow = -1;
    std::int32_t outputRow = -1;
    std::int32_t commandEndRow = -1;
};

struct CommandBlock {
    std::string command; // UTF-8, white space collapsed
    std::int32_t row = -1;
    bool failed = false;
};

// H: the history rows in the row space (the history count, also while the alternate screen is active).
int historyRowCount(const Screen::Model& terminal);

// Views.
int resolvedViewOffset(const Screen::Model* terminal, int v); // 0..H, always 0 on the alternate screen
ResolvedRow resolveAbsoluteRow(const Screen::Model* terminal, int row);
// lineAttribute stays 0.
ResolvedRow resolveVisibleRow(const Screen::Model* terminal, int v, int visibleRow);
bool rowMayNeedShaping(const Screen::Model& terminal, int v, int visibleRow);

// Cells.
const Cell* absoluteRowCells(const Screen::Model* terminal, int row, int* lengthOut);
// A history row's stored length when its cells are present; the screen width otherwise.
int absoluteRowExtent(const Screen::Model* terminal, int row);
// defaultBlankCell outside the screen's columns and beyond the row's length.
const Cell* absoluteCell(const Screen::Model* terminal, int row, int column);
const Cell* visibleCell(const Screen::Model* terminal, int v, int visibleRow, int column);

// Row metadata.
bool absoluteRowWrapped(const Screen::Model* terminal, int row);
bool visibleRowWrapped(const Screen::Model* terminal, int v, int visibleRow);
std::uint8_t rowMark(const Screen::Model* terminal, int row);
LineAttribute rowLineAttribute(const Screen::Model* terminal, int row);
// A screen row's RowFlag byte; for a history row only holdsFlowedRun, read from its cells.
std::uint8_t rowFlags(const Screen::Model* terminal, int row);
void addRowMark(Screen::Model* terminal, int row, std::uint8_t bits);

// Shell-integration marks.
// The nearest row above `row` whose mark has any of bits; -1 when none.
int findPromptMarkBefore(const Screen::Model* terminal, int row, std::uint8_t bits);
// The command at or above `row` and where its output starts, looking no further down than limit - 1.
CommandRegion resolveCommandRegion(const Screen::Model* terminal, int limit, int row);
// The typed commands, newest first, at most maxCount.
std::vector<CommandBlock> commandBlocks(const Screen::Model* terminal, int maxCount);

// Text of the row's first `count` columns: every code point of each character, continuation cells
// skipped, unwritten cells as spaces, no trailing spaces.
std::string absoluteRowText(const Screen::Model& terminal, int row, int count);

// The history rows of a logical line held whole in history.
std::optional<LineStore::LineRun> logicalLineRows(const Screen::Model& terminal, std::uint64_t lineNumber);

// `count` cells of a visible row in display order: right-to-left runs reordered and joining
// scripts shaped when the row needs it, the rest filled with defaultBlankCell.
void getDisplayRow(const Screen::Model& terminal, int v, int visibleRow, Cell* out, int count);

namespace ScrollTuning {

struct Policy {
    double wheelLines = 1;
    double wheelSpeed = 1;
    double preciseSpeed = 1;
    double preciseUnitsPerLine = 1;
};

// 1 a precise (smooth-scrolling) device; any other value a wheel.
enum class InputDeviceType : std::uint8_t {
    wheel = 0,
    precise = 1,
};

// The fraction of a line carried from one delta to the next.
struct FractionalAccumulator {
    double remainder = 0;
};

// Whole lines to scroll for one delta; the fraction is kept in the accumulator with its sign.
int linesForDelta(double delta, const Policy& policy, FractionalAccumulator& accumulator, InputDeviceType device);

} // namespace ScrollTuning

} // namespace Halcyrune::Screen
