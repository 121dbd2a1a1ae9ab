#pragma once

// The working record of a width reflow, shared by the line builder (Reflow.cpp) and the driver that
// feeds it the history and screen rows and writes the result back (ReflowDriver.cpp).
//
// Offsets count cells in feeding order. Rows are fed trimmed, so unwritten cells at row ends do not
// count. The cursor and the anchors are kept as offsets corrected for the cells that re-laid runs and
// dropped units added or removed, which is the numbering of the emitted rows.

#include "text/Cell.h"
#include "text/FallibleVector.h"
#include "text/RowMeta.h"

#include <cstdint>
#include <span>

namespace Halcyrune {

namespace Screen {
struct Model;
} // namespace Screen
struct TextSizeSpec;

namespace Screen::detail {

struct ReflowRow {
    Cell* cells = nullptr;         // the row's own cells in the arena
    const Cell* source = nullptr;  // a history line's cells not copied yet (see borrowing below)
    std::int32_t length = 0;
    std::uint8_t wrapped = 0;
    std::uint8_t mark = 0;
    LineAttribute lineAttribute = LineAttribute::single;
    std::uint8_t needsShaping = 0;
    std::uint64_t offset = 0; // of its first cell
    // A history line kept in compact form that is copied as one row: its arena cells are written
    // from the store's row at this position only when needed (see borrowing below); -1 otherwise.
    std::int32_t historyPosition = -1;
};

// A position carried through the reflow: found once its logical line is finished.
struct ReflowAnchor {
    std::int64_t offset = -1; // -1 none
    std::int64_t row = -1;    // serial of the emitted row holding it, -1 not placed
    std::int32_t column = 0;

    bool pending() const { return offset >= 0 && row < 0; }
};

struct RunPiece {
    std::uint64_t start = 0; // code-point indexes into the run's text
    std::uint64_t end = 0;
    std::int32_t cells = 0;
};

struct ReflowState {
    static constexpr int maximumWidth = 1024;

    // The ring of output rows. Rows are also numbered by a serial that never wraps: the oldest held
    // row has serial `droppedRows`.
    //
    // Row cells are packed one after another into a circular arena, so that only the cells the rows
    // hold are touched. A row starts at the arena's beginning again when fewer than `width` cells are
    // left. The row being built is written in place at the next row's start, so the arena holds one
    // row more than asked: an arena of (capacity + 1) x width cells can never run into a row still
    // held, and one as large as the cells fed plus a row can never wrap at all.
    //
    // A history line that is copied as one row may borrow the line's cells instead: its arena cells
    // are reserved but written only when the history is about to change (materializeBorrowedRows).
    ReflowRow* rows = nullptr;
    Cell* arena = nullptr;
    std::int64_t arenaSize = 0;
    std::int64_t arenaPosition = 0;
    std::int32_t capacity = 0;
    std::int32_t head = 0;
    std::int32_t count = 0;
    std::int32_t width = 0;
    std::int64_t droppedRows = 0;
    Screen::Model* terminal = nullptr;

    Cell* pendingCells = nullptr; // the row being built, in the arena where it will stay
    std::int32_t pendingLength = 0;
    std::uint8_t pendingNeedsShaping = 0;
    std::uint8_t lineMark = 0;
    LineAttribute lineAttribute = LineAttribute::single;
    std::uint8_t firstRowPending = 0;
    std::uint8_t hasContent = 0;
    std::int64_t inputCells = 0; // cells fed so far
    std::int64_t emittedCells = 0;
    std::int64_t lineStartOffset = 0;

    ReflowAnchor cursor;
    ReflowAnchor topAnchor;
    ReflowAnchor savedAnchor;

    std::int32_t verbatimRows = 0;
    std::uint8_t verbatimPrefix = 1;
    std::int64_t droppedLines = 0;
    std::uint16_t lastDroppedWrapped = 0; // 0x100 once a row was lost, with its wrapped flag

    std::uint8_t hasPlacedCells = 0;
    std::uint8_t hasProportional = 0;
    std::uint8_t gathering = 0;
    FallibleVector<Cell> pendingRun;
    FallibleVector<std::int32_t> pendingPieceLengths;
    std::int64_t offsetCorrection = 0;
    LineAttribute rowAttribute = LineAttribute::single; // line attribute of the row being fed
    // Scratch of the run being laid out: its text, where each old piece's text ends, the break
    // positions, the new pieces with their slots and run ids, and one unit being built.
    FallibleVector<std::uint32_t> runText;
    FallibleVector<std::uint64_t> runBoundaries;
    FallibleVector<std::uint64_t> runBreaks;
    FallibleVector<RunPiece> runPieces;
    FallibleVector<std::uint32_t> pieceSlots;
    FallibleVector<std::uint16_t> pieceRuns;
    Cell unitCells[maximumWidth];
    // A history row kept in compact form, decoded for feeding.
    Cell historyCells[maximumWidth];

    ReflowState() = default;
    ReflowState(const ReflowState&) = delete;
    ReflowState& operator=(const ReflowState&) = delete;
    ~ReflowState();

    // Takes the ring and its arena; false when either is refused.
    bool allocate(int ringRows, int columns, std::int64_t arenaCells);
    // Room for a row of n cells.
    Cell* takeCells(int n);

    ReflowRow& rowAt(int position) { return rows[(head + position) % capacity]; }
    std::int64_t serialAt(int position) const { return droppedRows + position; }
    // Ring position of a serial; -1 when the row was dropped.
    int positionOf(std::int64_t serial) const
    {
        return serial < droppedRows || serial >= droppedRows + count ? -1 : static_cast<int>(serial - droppedRows);
    }
    std::int64_t outputCells() const { return emittedCells + pendingLength; }
    // The offset the next fed cell gets.
    std::int64_t inputOffset() const { return inputCells + offsetCorrection; }
};

// The line builder.
void reflowFeedRow(ReflowState& state, const Cell* cells, int n, std::uint8_t mark, bool lineStart,
                   LineAttribute attribute);
void reflowFlushLogical(ReflowState& state);
// A history line copied as one row, without walking its cells; a borrowed line's cells are copied
// only when needed and must stay where they are until then.
void reflowCopyRow(ReflowState& state, const Cell* cells, int n, std::uint8_t mark, LineAttribute attribute,
                   bool needsShaping, bool borrow);
// The same for a history line kept in compact form: the row refers to the store's row at
// `position` until it is materialized.
void reflowReferHistoryRow(ReflowState& state, int position, int n, std::uint8_t mark, LineAttribute attribute,
                           bool needsShaping);
// Copies the cells of every borrowed or referring row into the arena, or of those at ring
// positions first..end-1.
void materializeBorrowedRows(ReflowState& state);
void materializeBorrowedRows(ReflowState& state, int first, int end);
inline const Cell* rowCells(const ReflowRow& row)
{
    return row.source ? row.source : row.cells;
}
void reflowPlaceCursorInLine(ReflowState& state);
// Sets hasPlacedCells and hasProportional from the text-size slots in use.
void reflowNoteTextSizes(ReflowState& state);

} // namespace Screen::detail
} // namespace Halcyrune
