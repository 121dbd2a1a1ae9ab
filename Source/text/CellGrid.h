#pragma once

#include "text/Cell.h"
#include "text/FallibleVector.h"
#include "text/RowMeta.h"
#include "text/StrongIndex.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace Halcyrune {

namespace Modes {
// Whether a resize rewraps wrapped lines (rewrap) or leaves every row's cells where they are.
enum class ReflowMode : std::uint8_t {
    keepLines = 0,
    rewrap = 1,
};
} // namespace Modes

namespace Screen {
// A scroll the painted shadow has not followed yet; count > 0 moved rows up.
struct PendingScroll {
    std::int32_t top;
    std::int32_t bottom;
    std::int32_t count;
};
} // namespace Screen

class PaintSession;

inline constexpr int maximumGridRows = 1024;
inline constexpr int maximumGridColumns = 1024;
inline constexpr int gridCapacityStep = 16;
// Storage is given back once it holds this many times the cells the size needs, and at least
// excessCapacityCells more.
inline constexpr int excessCapacityFactor = 4;
inline constexpr int excessCapacityCells = 1 << 16;
inline constexpr int shapedRowMaximumCells = 1024;

enum class RowForm : std::uint8_t {
    full = 0,
    compact = 1, // one byte per column, each an ASCII code point in the template's attributes
};

struct RowState {
    // Full row: columns at or beyond it are known to equal the template. Compact row: bytes stored.
    std::int32_t filled;
    RowMeta meta;
    RowForm form;
};

// A cell read without changing how its row is stored.
struct CellRead {
    const Cell* cell; // null when synthesised or out of range
    Cell value;       // meaningful when synthesised
    bool synthesised;
};

enum class CapacityChange : std::uint8_t {
    unchanged = 0,
    grown = 1,   // arrays reallocated, content carried over
    refused = 2, // too large or memory refused; the grid is as before
};

// The grid's cached answer to whether any visible cell blinks, valid at one content generation.
enum class BlinkScanState : std::uint8_t {
    unknown = 0,
    none = 1, // no blinking cell
    some = 2,
};

struct ShapedRowEntry {
    std::int32_t row;
    std::uint32_t key;
    std::int32_t epoch;
    std::int32_t count;
};

// Ready-made cells handed to the span writers.
using RowView = std::span<const Cell>;

// Whether a wide-character repair raises `filled` over the cells it blanked.
enum class FilledWidthClaim : std::uint8_t {
    leave = 0,
    raise = 1,
};

enum class RectangleScrollDirection : std::uint8_t {
    up = 0,
    down = 1,
};

enum class RowShiftDirection : std::uint8_t {
    towardsHigherColumns = 0, // insertion
    towardsLowerColumns = 1,  // deletion
};

// What a short narrow run write did; a declined one changed nothing.
enum class ShortRunWrite : std::uint8_t {
    written = 0,
    declined = 1, // the row needs the general path: a wide character at an edge, a double-width row,
                  // a scrolled-in blank, text out of the row itself
};

// A translated run maps each byte 0x20..0x7E through a table of this many code points.
inline constexpr int runTranslationEntries = 95;

// Writes count copies of value: short runs cell by cell, long ones by doubling copies of the prefix.
void fillCells(Cell* cells, int count, const Cell& value);

// The cells of a terminal's primary and alternate screens. Each screen is a ring of row slots whose
// origin moves on a full-screen scroll; plain ASCII rows stay compact (one byte per column) until
// something needs full cells; the row a full-screen scroll brings in may stay an unwritten deferred
// blank. Rows given to operations are screen rows; the grid maps them to slots. Readers may change
// how a row is stored, never what it holds, so every call runs under the terminal's model lock.
struct CellGrid {
    CellGrid();
    ~CellGrid();
    CellGrid(const CellGrid&) = delete;
    CellGrid& operator=(const CellGrid&) = delete;

    // Capacity -------------------------------------------------------------------------------------
    void freeBuffers();
    void init(int rows, int columns);
    CapacityChange ensureCapacity(int rows, int columns);
    // Moves the content into storage just large enough for the current size when the storage is
    // many times larger (see excessCapacityFactor); keeps it as it is when memory is refused.
    void releaseExcessCapacity();
    bool holdsExcessCapacity(int rows, int columns) const;
    // Moves the screens' rows into storage of exactly this capacity; the rows it adds are empty and
    // read as the template up to visibleColumns, the width the grid is to show.
    CapacityChange moveStorage(int newRows, int newColumns, int visibleColumns);
    void resize(int rows, int columns, Modes::ReflowMode reflowMode);
    void resetRowPointers();

    // Slots ----------------------------------------------------------------------------------------
    bool hasStorage() const { return cellStore[0] != nullptr; }
    // Inline: every write and every row lookup of the byte pipeline passes through it.
    int physicalRowSlot(int screen, int row) const
    {
        if (static_cast<unsigned>(screen) > 1 || static_cast<unsigned>(row) >= static_cast<unsigned>(rowCount))
            return row;
        // Written for a conditional move: the rows a redraw visits fall on either side of the wrap at random.
        const int slot = row + ringOrigin[screen];
        const int wrapped = slot - rowCount;
        return wrapped >= 0 ? wrapped : slot;
    }
    Cell* rowPtrAt(int screen, int row);
    const Cell* rowPtrAt(int screen, int row) const;
    Cell* rowPtrAtSlot(int screen, int slot) const;
    void materializeCompactRow(int screen, int slot) const;
    void materializeAllCompactRows() const;
    void materializeCompactRows(int screen) const;
    void resolveDeferredBlankSlot(int screen) const;
    void rotateRowRingToOrigin(int screen);
    RowState& rowStateAt(int screen, int row) const { return rowStates[screen][physicalRowSlot(screen, row)]; }
    RowMeta* rowMeta(int row);
    void resetRowMeta(int row);
    const RowMeta& rowMetaAt(int row) const
    {
        if (row < 0 || row >= rowCapacity || !rowStates[activeScreen])
            return normalRowMeta;
        return rowStates[activeScreen][physicalRowSlot(activeScreen, row)].meta;
    }
    // The RowMeta word of any screen's row for the row-metadata views: rows without state give the
    // scratch word, zeroed.
    RowMeta& rowMetaOf(ScreenMode screen, int row)
    {
        const int s = screenIndex(screen);
        if (s > 1 || row < 0 || row >= rowCapacity || !rowStates[s]) {
            scratchMeta = {};
            return scratchMeta;
        }
        return rowStates[s][physicalRowSlot(s, row)].meta;
    }
    void noteFilled(int row, int width);

    // Reads ----------------------------------------------------------------------------------------
    const Cell* cellAt(int row, int column) const;
    const Cell* cellAt(ScreenMode screen, int row, int column) const;
    const Cell* logicalCellAt(int row, int column) const;
    const Cell* materializedLogicalCellAt(int screen, int slot, int column) const;
    CellRead logicalCellReadAt(int row, int column) const;
    std::optional<Cell> logicalCellValueAt(int row, int column) const;
    // logicalCellValueAt for count cells of a row from column first, without changing how the row is
    // stored; the number read (none outside the grid, fewer past its width).
    int readLogicalCells(int row, int first, int count, Cell* out) const;
    std::optional<std::span<const std::uint8_t>> compactASCIIRow(int row) const;
    std::span<const Cell> rowCells(int row) const;
    std::span<const Cell> rowCells(ScreenMode screen, int row) const;
    void readRow(int row, Cell* out) const;
    void readRow(ScreenMode screen, int row, Cell* out) const;
    int rowContentWidth(int row) const;
    int rowContentWidth(ScreenMode screen, int row) const;

    // Writes (one row of the active screen unless a screen is named) ------------------------------
    void setCell(RowIndex row, ColumnIndex column, const Cell& cell);
    // setCell for each cell of the view at columns column.., finding the row once.
    void setCellRun(int row, int column, RowView view);
    void setCellKnownDiff(RowIndex row, ColumnIndex column, const Cell& cell);
    void setCellKnownDiffOrdinary(RowIndex row, ColumnIndex column, const Cell& cell);
    void setRowSpan(int row, int column, RowView view);
    void setRowSpan(ScreenMode screen, int row, int column, RowView view);
    void writeRunRow(int row, int column, RowView view, const Cell& blank);
    void writeASCIIRun(int row, int column, const Cell& runCell, std::string_view bytes);
    // `table` holds runTranslationEntries code points for the bytes 0x20..0x7E.
    void writeTranslatedRun(int row, int column, const Cell& runCell, std::string_view bytes, const std::uint16_t* table);
    // Without a table each byte is its own code point. The column must not be negative.
    void writeRun(int row, int column, const Cell& runCell, std::string_view bytes, const std::uint16_t* table = nullptr);
    void writeRunFromCompactBytes(int row, int column, const Cell& runCell, std::string_view bytes,
                                  const std::uint16_t* table = nullptr);
    void writeRunToDeferredBlank(int slot, int row, int first, int last, const Cell& runCell, std::string_view bytes,
                                 const std::uint16_t* table = nullptr);
    // Writes bytes (for columns first..last) into a compact row or a whole-row deferred slot; false
    // when the row or the cell cannot be stored compact and the caller must write full cells.
    bool writeCompactASCIIRun(int slot, int row, int first, int last, const Cell& runCell, std::string_view bytes,
                              bool knownDifferent = false);
    void writeWideCodePointRun(int row, int column, const Cell& runCell, std::span<const std::uint32_t> codePoints);
    // Printable ASCII (one cell per byte, no translation) at columns column.. of a single-width row,
    // finding the row once for the wide-edge check, the row-form choice and the store; declines
    // without changing anything where the general writers are needed.
    ShortRunWrite writeShortASCIIRun(int row, int column, const Cell& runCell, std::string_view bytes);
    // setRowSpan for the cells of one text run, all of one pen (blink and size as the first cell's),
    // whose writer already knows whether any of them is wide and whether any base code point is
    // shaped: the row's flags need no pass over the cells.
    void writeTextRunSpan(int row, int column, RowView view, bool anyMulticell, bool anyShaping);
    // The store both span writers share, for a span inside one row of the active screen: the row's
    // cells when they changed (the row is marked changed), null when they already held the span.
    Cell* storeRowSpan(int row, int column, RowView view);
    void writeWideCell(int row, int column, const Cell& lead, const Cell& continuation, const Cell& blank);
    void fillCellRun(int row, int column, const Cell& cell, int count);
    void eraseRowRange(int row, int first, int last, const Cell& blank);
    void eraseRow(int row, const Cell& blank);
    void eraseRowRangeInactive(int row, int first, int last, const Cell& blank);
    void clearWideOverlap(int row, int first, int last, const Cell& blank);
    void clearWideOverlapEdges(int row, int first, int last, const Cell& blank);
    void blankRunSpillOutsideWindow(int row, Cell* cells, int first, int last, const Cell& blank, FilledWidthClaim claim);
    // Change records of one written row of the active screen; the compact writes and the erases
    // record only these, cell writers add noteWrittenCell.
    void markRowChanged(int row);
    void noteWrittenCell(const Cell& cell);
    bool isTemplateEqual(const Cell& cell) const { return cell == blankTemplate; }

    // Scrolling and lanes ----------------------------------------------------------------------------
    void scrollRegion(RowIndex top, RowIndex bottom, int n, const Cell& blank);
    void scrollFullViewportUpOne(const Cell& blank);
    void scrollFullViewportUpOneWithBlank(const Cell& blank, bool templateBlank);
    void scrollFullViewportUpOneDefaultBlank();
    void scrollRectangleCells(int top, int bottom, int left, int right, int count, const Cell& blank,
                              RectangleScrollDirection direction);
    // Copies the rectangle's columns of one row to another; returns the last column copied.
    int copyRowCells(int destination, int source, int left, int right, int hint);
    void shiftRowCells(int row, int first, int end, int count, const Cell& blank, RowShiftDirection direction);
    void recordPendingScroll(int top, int bottom, int n);
    void scrollLaneRotateOnly(const Cell& blank);
    void scrollLaneCommit(int rotations);
    // False when the deferral is refused (a full batch, another row, memory refused): the caller
    // then commits the lane and scrolls the band itself.
    bool bandLaneDefer(int row, int left, int right, const Cell& blank);
    void bandLaneCommit(int top, int bottom, int left, int right, int count, const Cell& blank);
    // Puts the parked bottom row back and ends the batch without scrolling.
    void restoreBandLane();

    // Damage and paint -----------------------------------------------------------------------------
    void markDirtyRange(int from, int to);
    void bumpRowRange(int from, int to);
    void invalidateShadow();
    void requestFullRedraw();
    bool hasUnpaintedWork() const;
    void setAlternateActive(ScreenMode screen);
    PaintSession beginPaint();
    void shadowShiftRows(int top, int bottom, int n);
    void foldPendingRows();
    // Records columns first..last of a row as changed even where the cells compare equal to what was
    // painted; the row is marked dirty. When the bitmap cannot be stored the next paint is a full one.
    void markDirtyColumns(int row, int first, int last);
    bool rowHasDirtyColumns(int row) const;
    void clearRowDirtyColumns(int row);
    // Empties the bitmap and makes it invalid until a writer fills it again.
    void clearDirtyColumns();
    // Drops the rows marked since the last fold without marking them dirty.
    void forgetPendingRows()
    {
        pendingRowsValid = 0;
        pendingRowsFrom = 0;
        pendingRowsTo = 0;
    }
    Cell* shadowRow(int row) const { return shadow + static_cast<std::size_t>(row) * columnCapacity; }
    std::uint32_t rowGeneration(int row) const;
    bool lookupShapedRow(int row, std::uint32_t key, Cell* out, int count) const;
    void storeShapedRow(int row, std::uint32_t key, const Cell* cells, int count) const;
    void dropShapedRowCache() const;

    // Members ------------------------------------------------------------------------------------
    std::int32_t rowCount = 0;
    std::int32_t columnCount = 0;
    std::int32_t rowCapacity = 0;
    std::int32_t columnCapacity = 0;
    Cell* cellStore[2] = {};
    Cell** rowSlots[2] = {};
    RowState* rowStates[2] = {};
    RowMeta scratchMeta = {};
    static constexpr RowMeta normalRowMeta {};
    std::int32_t ringOrigin[2] = {};
    // Band lane (row pointers parked while a margin-bounded scroll is deferred).
    FallibleVector<Cell*> bandSavedRows;
    FallibleVector<Cell> bandRows;
    std::int32_t bandStride = 0;
    std::int32_t bandCount = 0;
    std::int32_t bandSavedFilled = 0;
    RowMeta bandSavedMeta = {};
    Cell blankTemplate = defaultBlankCell;
    std::int32_t activeScreen = 0;
    // Per screen at most one slot whose columns deferredStart..deferredEnd-1 read as the template
    // while its memory still holds the old row. Resolving it is a read-side effect, hence mutable.
    mutable std::int32_t deferredSlot[2] = {-1, -1};
    mutable std::int32_t deferredEnd[2] = {};
    mutable std::int32_t deferredStart[2] = {};
    // Damage records: what the painter last drew and what may differ from it.
    Cell* shadow = nullptr;
    std::uint8_t shadowValid = 0;
    std::uint8_t fullRedraw = 0;
    std::uint8_t changedSincePaint = 0;
    std::uint8_t hasBlink = 0;
    std::uint64_t blinkPaintMark = 0;
    std::uint64_t writeCount = 0; // the content generation
    // The blink scan's cache: a reader's memo, not part of the visible state, hence mutable.
    mutable std::uint64_t blinkScanWriteCount = 0;
    mutable BlinkScanState blinkScanResult = BlinkScanState::unknown;
    // Raised when the text blink phase flips; the next frame's damage drain takes it.
    std::uint8_t blinkPhaseChanged = 0;
    std::uint8_t hasSizedText = 0;
    std::uint8_t* rowDirty = nullptr;
    std::uint32_t* rowGenerations = nullptr;
    std::uint8_t pendingRowsValid = 0;
    std::int32_t pendingRowsFrom = 0;
    std::int32_t pendingRowsTo = 0;
    // Columns changed in ways the cell compare cannot see, one bitmap of dirtyColumnBytesPerRow bytes
    // per row (bit c % 8 of byte c / 8: column c); read only while dirtyColumnsValid is set.
    FallibleVector<std::uint8_t> dirtyColumns;
    std::int32_t dirtyColumnBytesPerRow = 0;
    std::uint8_t dirtyColumnsValid = 0;
    // Shaped display rows keyed by row generation; not part of the visible state, hence mutable.
    mutable std::int32_t shapedSlots = 0;
    mutable ShapedRowEntry* shapedEntries = nullptr;
    mutable Cell* shapedCells = nullptr;
    mutable std::int32_t cacheEpoch = 1;
    std::int32_t pendingScrollTop = 0;
    std::int32_t pendingScrollBottom = 0;
    std::int32_t pendingScrollCount = 0;
    std::int32_t pendingScrollScreen = 0;
    std::uint8_t pendingScroll = 0;
    std::uint64_t paintCount = 0; // the paint epoch: passes that acknowledged a row or a scroll
};

} // namespace Halcyrune
