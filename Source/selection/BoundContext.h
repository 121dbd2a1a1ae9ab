#pragma once

// Inside the selection component: reading a terminal's buffer rows (history first on the primary
// screen, the screen rows alone on the alternate one) for one selection operation, and the callbacks
// through which the engine and the text composers see those cells.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "screen/RowViews.h"
#include "selection/BufferRows.h"
#include "selection/SelectedText.h"
#include "selection/SelectionEngine.h"

namespace Halcyrune {
struct Terminal;
struct CellPalette;
struct TextSizeSpec;
} // namespace Halcyrune

namespace Halcyrune::Selection {

struct Session;

int totalRows(const Terminal& terminal);
Screen::ResolvedRow resolveBufferRow(const Terminal& terminal, int row);

// Reads cells of buffer rows for one operation, remembering the row it decoded last. A row shown in
// visual order is read through its visual-to-logical column map, so that screen columns (where the
// pointer and the selection are) find the cells they show. Built on the stack, never shared.
struct BoundContext {
    static constexpr int maxBidiColumns = 1024;

    Session* session = nullptr;
    const Terminal* terminal = nullptr;
    int viewOffset = 0;
    const CellPalette* palette = nullptr;

    int memoRow = -1;
    const Cell* cells = nullptr;
    int count = 0;
    bool lowerHalf = false;
    bool bidiRow = false;
    std::vector<std::uint32_t> logical;
    std::vector<std::uint32_t> visual;
    std::vector<std::uint16_t> columnMap;
    std::vector<std::uint16_t> ligatureMarks;

    const SelectionBounds* bounds = nullptr;
    SelectionMode mode = SelectionMode::character;

    // The proportional or sized run read last: its origin, letters and the column offset of each
    // letter from the origin (all 0 when the letters' places are unknown).
    int runRow = -1;
    int runOrigin = -1;
    std::span<const std::uint32_t> runLetters;
    std::vector<std::uint16_t> letterColumns;
    int runWidth = 0;
    int runScale = 1;

    // The run over several rows copied last: its origin cell, the cell whose text carries the selected
    // letters (the first cell of the run the copy reaches), and those letters.
    int scaledOriginRow = -1;
    int scaledOriginColumn = -1;
    int scaledTextRow = -1;
    int scaledTextColumn = -1;
    std::vector<std::uint32_t> scaledText;

    void load(int row);
    const Cell& cell(int row, int column);
    // Loads the run memo for a cell of a sized or proportional run; true when the run has letters.
    bool loadRun(int row, int column);
    // The letters the column of the memoised run owns.
    std::span<const std::uint32_t> lettersOwnedBy(int column) const;
    std::uint16_t ligatureMark(int row, int column);

private:
    bool loadColumnMap(int row);
};

// The callbacks; the context is a BoundContext.
std::uint32_t cellAt(void* context, int row, int column);
std::uint16_t attributesAt(void* context, int row, int column);
int rowWrappedAt(void* context, int row);
int rowExtentAt(void* context, int row);
// The row's line attribute: 0 single, 1 double width, 2 double-height top, 3 double-height bottom.
LineAttribute rowLineAttributeAt(void* context, int row);
TextCell textCellAt(void* context, int row, int column);
TextCell textCellAtAnyCell(void* context, int row, int column);
int plainCellsAt(void* context, int row, int column, int count, std::uint32_t* codePoints);
// The context also needs its palette.
StyledCell styledCellAt(void* context, int row, int column);

// The session's selection resolved over the terminal's buffer rows; nothing without one.
std::optional<SelectionBounds> resolveBounds(Session& session, const Terminal& terminal);

// Runs drawn over several rows (a slot scale above 1), whose letters are placed column by column.
struct ScaledRunCell {
    int row = 0;
    int column = 0;
};
// The size record of a cell of such a run whose letters are known; null for any other cell.
const TextSizeSpec* scaledRunSpec(BoundContext& bound, int row, int column);
// The run's first row and its anchor column, found from any of its cells.
ScaledRunCell scaledRunOrigin(BoundContext& bound, int row, int column);
// The first and last column (from the run's origin) of the memoised run's letter.
std::pair<int, int> scaledRunLetterColumns(const BoundContext& bound, int letter);
// Marks the letters of the run at origin that the copied selection covers on any of the run's rows.
void scaledRunLettersAt(BoundContext& bound, ScaledRunCell origin, std::vector<std::uint8_t>& marked);
// The cell's part of the run's text: the selected letters at the first cell of the run the copy
// reaches, nothing (skip) at every other.
TextCell scaledRunCopyText(BoundContext& bound, int row, int column);

} // namespace Halcyrune::Selection
