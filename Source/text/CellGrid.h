#pragma once

#include "text/Cell.h"
#include "text/FallibleVector.h"
#include "text/RowMeta.h"
#include "text/StrongIndex.h"

#include <cstdint>
#include <optional>
#include <span>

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

struct ShapedRowEntry {
    std::int32_t row;
    std::uint32_t key;
    std::int32_t epoch;
    std::int32_t count;
};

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
    void resize(int rows, int columns, Modes::ReflowMode reflowMode);
    void resetRowPointers();

    // Slots ----------------------------------------------------------------------------------------
    bool hasStorage() const { return cellStore[0] != nullptr; }
    int physicalRowSlot(int screen, int row) const;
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
    const RowMeta& rowMetaAt(int row) const;
    // The RowMeta word of any screen's row for the row-metadata views: rows without state give the
    // scratch word, zeroed.
    RowMeta& rowMetaOf(ScreenMode screen, int row);
    void noteFilled(int row, int width);

    // Reads ----------------------------------------------------------------------------------------
    const Cell* cellAt(int row, int column) const;
    const Cell* cellAt(ScreenMode screen, int row, int column) const;
    const Cell* logicalCellAt(int row, int column) const;
    const Cell* materializedLogicalCellAt(int screen, int slot, int column) const;
    CellRead logicalCellReadAt(int row, int column) const;
    std::optional<Cell> logicalCellValueAt(int row, int column) const;
    std::optional<std::span<const std::uint8_t>> compactASCIIRow(int row) const;
    std::span<const Cell> rowCells(int row) const;
    std::span<const Cell> rowCells(ScreenMode screen, int row) const;
    void readRow(int row, Cell* out) const;
    void readRow(ScreenMode screen, int row, Cell* out) const;
    int rowContentWidth(int row) const;
    int rowContentWidth(ScreenMode screen, int row) const;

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
    std::uint64_t writeCount = 0;
    std::uint64_t blinkScanWriteCount = 0; // the frame capture's blink scan cache
    std::uint8_t blinkScanResult = 0;
    std::uint8_t hasSizedText = 0;
    std::uint8_t* rowDirty = nullptr;
    std::uint32_t* rowGenerations = nullptr;
    std::uint8_t pendingRowsValid = 0;
    std::int32_t pendingRowsFrom = 0;
    std::int32_t pendingRowsTo = 0;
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
    std::uint64_t paintCount = 0;
};

} // namespace Halcyrune
