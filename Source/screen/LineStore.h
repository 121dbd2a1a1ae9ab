#pragma once

// The scrollback history of the primary screen: a bounded ring of rows whose cells are packed
// into 8,192-cell blocks. Cold blocks are folded into compact row forms and decoded again on
// demand into a small cache of decoded blocks. Logical line numbers are kept through sparse
// checkpoints, one per 64 rows. Readers on other threads scan it through snapshots.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/SystemFacts.h"
#include "screen/PenTables.h"
#include "text/Cell.h"
#include "text/FallibleVector.h"
#include "text/RowMeta.h"

namespace Halcyrune::Screen {

struct Model;

struct ScrollLine {
    Cell* cells = nullptr; // null for an empty row, and while its folded block is not decoded
    std::int32_t length = 0;
    std::uint8_t wrapped = 0;
    LineAttribute lineAttribute = LineAttribute::single;
    std::uint8_t mark = 0;
    std::uint8_t needsShaping = 0;
};

// Never written: code point 0, no flags, default colours.
bool isUnwrittenCell(const Cell& cell);
// The row's length without its trailing unwritten cells.
int writtenLength(const ScrollLine& line);

struct LineStore {
    static constexpr int blockCells = 8192;
    static constexpr int maxRowCells = 1024;
    static constexpr int decodedBlockCount = 4;
    static constexpr std::uint64_t appendLimit = (std::uint64_t(1) << 63) - 1;

    struct CellStorageDeleter {
        void operator()(Cell* cells) const;
    };
    using CellStorage = std::unique_ptr<Cell[], CellStorageDeleter>;
    static CellStorage allocateCells(); // 8,192 cells, null when refused

    // Bits 0-31 form offset, 32-47 length, 48 wrapped, 49 needsShaping, 56-63 lineAttribute.
    using FormEntry = std::uint64_t;

    struct FoldedForms {
        std::vector<std::uint8_t> bytes;
        std::vector<FormEntry> entries;
        SharedPens pens;
    };

    struct Block {
        CellStorage storage;
        std::int32_t cellCapacity = 0;
        std::int32_t usedCells = 0;
        std::int32_t lineCount = 0;
        std::uint64_t firstIndex = 0;
        std::uint32_t sequence = 0;
        std::uint8_t folded = 0;
        std::uint8_t unfoldable = 0;
        std::unique_ptr<FoldedForms> forms;
    };

    struct BlockDirectory {
        std::uint64_t slotCapacity = 0;
        std::unique_ptr<Block[]> slots;
        std::uint64_t head = 0;
        std::uint64_t count = 0;

        Block& operator[](std::uint64_t i)
        {
            std::uint64_t slot = head + i;
            if (slot >= slotCapacity)
                slot -= slotCapacity;
            return slots[slot];
        }
        const Block& operator[](std::uint64_t i) const { return const_cast<BlockDirectory&>(*this)[i]; }
        Block& front() { return (*this)[0]; }
        Block& back() { return (*this)[count - 1]; }

        bool reserve(std::uint64_t n);
        void pushBack(Block&& block);  // the caller has reserved room
        void pushFront(Block&& block); // the caller has reserved room
        void popBack();
        void popFront();
        void clear();
    };

    struct DecodedBlock {
        std::uint32_t sequence = 0; // 0 = free
        CellStorage cells;
        std::uint64_t lastUse = 0;
    };

    enum class LineContinuity : std::uint8_t { starts = 0, continues = 1 };

    struct FrontLine {
        std::uint64_t number = 0;
        LineContinuity continuity = LineContinuity::starts;
    };

    // Shared by the store and every snapshot taken from it, and kept alive by the last of them.
    // A reader announces the block it reads in readingBlock; the writer raises floor before it
    // frees a block and, when that block is being read, parks its memory here for the reader to
    // free on its way out. Every in-place change of rows raises generation.
    struct ReaderGate {
        std::atomic<std::uint32_t> readingBlock{0}; // 0 = none
        std::atomic<std::uint32_t> floor{0};        // blocks below it are retired; writer only
        std::atomic<std::uint32_t> generation{0};
        std::atomic<std::int32_t> readers{0};       // registered snapshots
        std::unique_ptr<PAL::PriorityInheritingLock> lock; // arrives with the first snapshot
        std::atomic<Cell*> deferredStorage{nullptr};
        std::atomic<FoldedForms*> deferredForms{nullptr};

        ~ReaderGate() { releaseDeferred(); }
        void releaseDeferred();
    };

    // One row of a snapshot: bits 0-15 length, 16 wrapped, 17 needsShaping, 24-31 lineAttribute.
    struct RowFacts {
        std::uint32_t word = 0;

        static RowFacts of(const ScrollLine& line);
        int length() const { return static_cast<int>(word & 0xFFFF); }
        bool wrapped() const { return (word >> 16) & 1; }
        bool needsShaping() const { return (word >> 17) & 1; }
        LineAttribute lineAttribute() const { return static_cast<LineAttribute>(word >> 24); }
    };

    // The rows of one block (or, with sequence 0, empty rows before the front block) as captured.
    struct SnapshotRegion {
        std::uint64_t firstIndex = 0;
        std::uint64_t endIndex = 0;
        std::uint32_t blockSequence = 0;
        std::uint8_t folded = 0;
        const Cell* cells = nullptr; // unfolded: the first non-empty row's cells, once facts are in
        const std::uint8_t* formBytes = nullptr;
        std::size_t formBytesSize = 0;
        const FormEntry* formEntries = nullptr;
        std::size_t formEntryCount = 0;
        const Pen* pens = nullptr;
        std::size_t penCount = 0;
        std::uint64_t blockFirstIndex = 0; // folded: formEntries[k] describes row index blockFirstIndex + k
        std::uint32_t factsIndex = 0;
        std::uint8_t factsCaptured = 0;
    };

    // Logical line numbers first..end-1.
    struct SnapshotRange {
        std::uint64_t first = 0;
        std::uint64_t end = 0;
    };

    // A reader's view of the history, captured under the model lock and read off it one region at
    // a time through RegionRead.
    struct Snapshot {
        std::shared_ptr<ReaderGate> gate;
        std::unique_ptr<PAL::PriorityInheritingLock> lock; // moves into a gate that has none
        std::uint32_t generation = 0;
        std::uint64_t firstIndex = 0;
        std::uint64_t endIndex = 0;
        std::uint64_t endNumber = 0;
        std::uint64_t frontNumber = 0;
        std::uint8_t frontContinues = 0;
        FallibleVector<SnapshotRegion> regions;
        FallibleVector<RowFacts> facts;
        std::uint8_t registered = 0;

        Snapshot() = default;
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;
        ~Snapshot();
    };

    // Reading one region off the model lock: holds the gate's lock and announces the region's
    // block for the scope's life. Read the region only while valid.
    struct RegionRead {
        ReaderGate* held = nullptr;
        bool valid = false;

        RegionRead(const Snapshot& snapshot, const SnapshotRegion& region);
        ~RegionRead();
        RegionRead(const RegionRead&) = delete;
        RegionRead& operator=(const RegionRead&) = delete;
    };

    struct LineRun {
        int first = 0;
        int count = 0;
        bool operator==(const LineRun&) const = default;
    };

    struct RowPosition {
        std::uint64_t number = 0;
        std::uint64_t offset = 0;
        bool operator==(const RowPosition&) const = default;
    };

    BlockDirectory directory;
    CellStorage spareStorage;
    std::unique_ptr<ScrollLine[]> lines;
    std::int32_t capacity = 0;
    std::int32_t head = 0;
    std::int32_t count = 0;
    std::int32_t frontBlockEvicted = 0;
    std::uint64_t appendedTotal = 0;
    std::uint32_t nextBlockSequence = 1;
    std::unique_ptr<std::uint64_t[]> checkpoints;
    std::uint64_t checkpointCount = 0;
    std::uint64_t endIndex = 0;
    std::uint64_t firstNumber = 0;
    std::uint64_t nextNumber = 0;
    std::uint64_t highestNumber = 0;
    LineContinuity frontContinues = LineContinuity::starts;
    DecodedBlock decoded[decodedBlockCount];
    std::uint64_t decodeTick = 0;
    std::shared_ptr<ReaderGate> gate;

    // With compactRows set (a terminal's history sets it), rows enter history in their compact row
    // form (the form folding gives cold blocks) whenever the form can carry them; only the rows it
    // cannot carry, and rows appended while a reader would see the newest block's forms move, take
    // full cells. Without it every row takes full cells until idle work folds its block. The encoder
    // keeps the pen numbering of the newest block between appends.
    std::uint8_t compactRows = 0;
    struct RowEncoder;
    struct RowEncoderDeleter {
        void operator()(RowEncoder* encoder) const;
    };
    std::unique_ptr<RowEncoder, RowEncoderDeleter> encoder;
    // Forms of released blocks, emptied with their capacity kept, for the next blocks to reuse.
    static constexpr int spareFormsLimit = 4;
    std::unique_ptr<FoldedForms> spareForms[spareFormsLimit];
    // Rows appended since idle work last looked for cold blocks to fold.
    std::uint32_t rowsSinceFoldCheck = 0;
    static constexpr std::uint32_t foldCheckRows = 1024;

    LineStore() = default;
    LineStore(const LineStore&) = delete;
    LineStore& operator=(const LineStore&) = delete;
    ~LineStore();

    // Lifetime
    void init(int limit);
    void dispose();

    // Appending
    void append(const Cell* cells, int length, LineAttribute lineAttribute, std::uint8_t mark, bool wrapped,
                bool needsShaping);
    void appendDefaultASCII(std::span<const std::uint8_t> text, int length, LineAttribute lineAttribute,
                            std::uint8_t mark, bool wrapped, bool needsShaping);
    // n rows of no cells, as n appends of an empty row would leave them.
    void appendEmptyRows(std::int64_t n, LineAttribute lineAttribute, std::uint8_t mark, bool wrapped, bool needsShaping);
    // Rows of the grid's compact text, not wrapped and of no attribute, mark or shaping, as
    // appendDefaultASCII takes them, while each goes straight into the newest block's bytes; the
    // rows taken, from the first. The caller appends the next one the general way.
    std::size_t appendPlainRowsInPlace(std::span<const std::span<const std::uint8_t>> rows);

    // Reading; positions count from 0 = oldest.
    ScrollLine* at(int p);
    const ScrollLine* at(int p) const { return const_cast<LineStore*>(this)->at(p); }
    const ScrollLine* resolved(int p) const { return at(p); }
    std::uint64_t frontLineNumber() const;
    std::optional<RowPosition> positionAt(int p) const;
    // The number of the row's logical line; none when out of range or when the line began in
    // evicted history.
    std::optional<std::uint64_t> lineNumberAt(int p) const;
    std::optional<LineRun> logicalLine(std::uint64_t number) const;
    std::optional<LineRun> openLine() const;
    std::uint64_t oldestIndex() const { return endIndex - static_cast<std::uint64_t>(count); }
    // The memory the store holds: its ring, checkpoints, block directory, storage and forms.
    std::uint64_t heldBytes() const;

    // Removing and renumbering
    void evictOldest();
    void dropOldest(int n);
    void dropNewest(int n);
    void clear();
    bool prepend(std::span<const ScrollLine> rows, FrontLine front, int dropCount);
    void restartNumbering(std::uint64_t first, LineContinuity continuity);
    void renumberBlockSequences();

    // Folding and decoding
    bool foldColdBlocks(int budget);
    // Idle work after a stretch of output: once foldCheckRows rows have arrived since the last
    // look, folds one cold block. True when it looked.
    bool foldColdBlocksWhenDue();
    void foldBlock(std::size_t position);
    void decodeLine(int position);
    // The cells of the row at `position` for one read: its own cells when it has them, else its
    // form decoded into `scratch` (at least its length); null when it has none or cannot be read.
    // Unlike `at`, nothing is decoded into the shared buffers.
    const Cell* rowCellsForReading(int position, std::span<Cell> scratch) const;
    static bool decodeRowForm(std::span<const std::uint8_t> form, std::span<const Pen> pens, std::span<Cell> out);
    void forgetDecodedBlock(DecodedBlock& buffer);
    void releaseBlock(Block& block);

    // Snapshots for readers on other threads (writer side, model lock held).
    bool captureSnapshot(Snapshot& snapshot, std::uint64_t factsBudget,
                         std::optional<SnapshotRange> range = std::nullopt);
    bool captureRegionFacts(Snapshot& snapshot, std::size_t region);
    // Needs no store: a snapshot may outlive the store it was taken from.
    static void releaseSnapshot(Snapshot& snapshot);

    // Reader coordination
    void quiesceReaders();
    void retireFrontBlock(Block& block);

    // Internals shared by the store's own translation units.
    ScrollLine& slotAt(int p)
    {
        int slot = head + p;
        if (slot >= capacity)
            slot -= capacity;
        return lines[slot];
    }
    const ScrollLine& slotAt(int p) const { return const_cast<LineStore*>(this)->slotAt(p); }
    std::uint64_t numberAt(int p) const;
    std::size_t blockHoldingIndex(std::uint64_t index) const;
    std::uint64_t blockEndIndex(std::size_t position) const;
    void detachBlockRows(std::size_t position);
    void freeDecodedBuffers();
    void giveBackStorage(CellStorage storage);
    void giveBackForms(std::unique_ptr<FoldedForms> forms);
    void sharePensOfNewest(FoldedForms& fresh, bool readers);
    void forgetPenNumbering(std::uint32_t sequence); // the block's pens are about to change
    void forgetPenNumbering();                       // every block's
    std::unique_ptr<FoldedForms> takeSpareForms();

private:
    bool unlinkOldest(); // true when the row was non-empty
    enum class Source : std::uint8_t { cells, text };
    void appendRow(Source source, const Cell* cells, std::span<const std::uint8_t> text, int length,
                   LineAttribute lineAttribute, std::uint8_t mark, bool wrapped, bool needsShaping);
    void copyRowInto(Cell* destination, Source source, const Cell* cells, std::span<const std::uint8_t> text,
                     int n) const;
    // A row to append: its cells, or (cells null) the grid's compact text of it.
    struct RowInput {
        const Cell* cells;
        std::span<const std::uint8_t> text;
    };
    bool appendTextInPlace(std::span<const std::uint8_t> text, int n, LineAttribute lineAttribute, std::uint8_t mark,
                           bool wrapped, bool needsShaping);
    bool appendCompact(const RowInput& row, int n, LineAttribute lineAttribute, bool wrapped, bool needsShaping);
    // Plain rows the newest block takes as they stand: how many, their text lengths and form bytes,
    // and how many of the oldest rows they evict.
    struct PlainRowsPlan {
        static constexpr std::uint64_t maxRows = 512;
        std::size_t rows = 0;
        std::size_t formBytes = 0;
        std::size_t evictions = 0;
        std::size_t textLengths[maxRows];
    };
    PlainRowsPlan planPlainRows(std::span<const std::span<const std::uint8_t>> rows, std::uint32_t pen) const;
    void keepRowsThatFit(PlainRowsPlan& plan, std::size_t bytesRoom, std::size_t entriesRoom, std::uint32_t pen) const;
    void evictOldestUnretiring(std::size_t n);
    void recordUnwrappedRows(std::size_t n);
    void noteEmptyRowInForms(LineAttribute lineAttribute, bool wrapped);
    void recordRow(Cell* cells, int n, LineAttribute lineAttribute, std::uint8_t mark, bool wrapped, bool needsShaping);
};

// Idle work: folds up to `budget` cold blocks of the terminal's history; true while more remain.
bool foldColdScrollback(Model& terminal, int budget);
// Idle work at the end of a drain pass: LineStore::foldColdBlocksWhenDue on the terminal's history.
bool foldColdScrollbackWhenDue(Model& terminal);

constexpr std::uint64_t formEntry(std::uint32_t offset, int length, bool wrapped, bool needsShaping,
                                  LineAttribute lineAttribute)
{
    return std::uint64_t(offset) | (std::uint64_t(std::uint16_t(length)) << 32) | (std::uint64_t(wrapped) << 48)
           | (std::uint64_t(needsShaping) << 49) | (std::uint64_t(lineAttribute) << 56);
}
constexpr std::uint32_t formEntryOffset(std::uint64_t entry) { return static_cast<std::uint32_t>(entry); }
constexpr int formEntryLength(std::uint64_t entry) { return static_cast<int>((entry >> 32) & 0xFFFF); }

} // namespace Halcyrune::Screen
