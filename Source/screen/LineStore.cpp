/*
 * Holds a terminal's history rows in a ring of slots, while their cells lie packed in blocks that
 * a directory keeps from oldest to newest, plain or folded. Two counters run side by side: the row
 * index grows with each row recorded, the line number only when a row ends its line, so a wrapped
 * run shares one number. Checkpoints tie the two together and let lookups start near their target.
 * Rows enter at the newest end by recording or at the oldest by `prepend`, and leave at either
 * end. `init` has to succeed before rows are recorded, and operations that rewrite or drop newer
 * rows quiesce readers first.
 */
#include "screen/LineStore.h"

#include "screen/RowForms.h"
#include "text/FallibleAllocation.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Halcyrune::Screen {

namespace {

// One row index in 64 has its line number stored. `init` sizes the table with a shift by 6, so the
// two must change together.
constexpr std::uint64_t checkpointStride = 64;

// Null means a zero count, a size that would overflow, or refused memory. Callers for whom zero is
// legitimate must test for it themselves, as `prepend` does.
template <typename T>
std::unique_ptr<T[]> allocateArray(std::uint64_t n)
{
    // Dividing the limit instead of multiplying `n` keeps the check itself from overflowing.
    if (n == 0 || n > SIZE_MAX / sizeof(T))
        return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(n)]());
}

} // namespace

// A blank with a coloured background or any pen flag counts as written, because dropping it would
// change what is shown.
bool isUnwrittenCell(const Cell& cell)
{
    return cell.codePoint == 0 && cell.pen.flags.isEmpty() && cell.pen.foreground == defaultColor
           && cell.pen.background == defaultColor;
}

// Only the unwritten tail is cut: 80 cells whose last 50 are unwritten give 30, while gaps further
// left still count. A folded row has null cells and gives 0, so it must be decoded through `at`
// first.
int writtenLength(const ScrollLine& line)
{
    if (line.length <= 0 || line.cells == nullptr)
        return 0;
    int n = line.length;
    while (n > 0 && isUnwrittenCell(line.cells[n - 1]))
        --n;
    return n;
}

// ---- storage -------------------------------------------------------------------------------

void LineStore::CellStorageDeleter::operator()(Cell* cells) const { Halcyrune::releaseBlock(cells); }

LineStore::CellStorage LineStore::allocateCells()
{
    return CellStorage(static_cast<Cell*>(allocateBlock(sizeof(Cell) * blockCells)));
}

// One storage at most is kept for reuse. When the place is taken, the argument is freed as it goes
// out of scope.
void LineStore::giveBackStorage(CellStorage storage)
{
    if (!spareStorage)
        spareStorage = std::move(storage);
}

// Contents are cleared before parking, so a later taker starts with empty forms. With no free
// place left, the forms are destroyed on return.
void LineStore::giveBackForms(std::unique_ptr<FoldedForms> forms)
{
    if (!forms)
        return;
    for (std::unique_ptr<FoldedForms>& spare : spareForms) {
        if (!spare) {
            forms->bytes.clear();
            forms->entries.clear();
            forms->pens.clear();
            spare = std::move(forms);
            return;
        }
    }
}

// Moving out of a spare leaves its place empty for the next return. With no spare a new object is
// made, and the result is null if memory is refused.
std::unique_ptr<LineStore::FoldedForms> LineStore::takeSpareForms()
{
    for (std::unique_ptr<FoldedForms>& spare : spareForms) {
        if (spare)
            return std::move(spare);
    }
    return std::unique_ptr<FoldedForms>(new (std::nothrow) FoldedForms);
}

// Grows to exactly `n` slots. On refusal the old slots stay untouched.
bool LineStore::BlockDirectory::reserve(std::uint64_t n)
{
    if (n <= slotCapacity)
        return true;
    std::unique_ptr<Block[]> fresh = allocateArray<Block>(n);
    if (!fresh)
        return false;
    // The ring is unrolled on the way: with 4 slots and `head` 3, blocks in slots 3, 0 and 1 move
    // to 0, 1 and 2. That is why `head` restarts at zero.
    for (std::uint64_t i = 0; i < count; ++i)
        fresh[i] = std::move((*this)[i]);
    slots = std::move(fresh);
    slotCapacity = n;
    head = 0;
    return true;
}

// There is no capacity check, so room must have been reserved beforehand.
void LineStore::BlockDirectory::pushBack(Block&& block)
{
    (*this)[count] = std::move(block);
    ++count;
}

void LineStore::BlockDirectory::pushFront(Block&& block)
{
    // Steps back one slot, from slot 0 round to the last. Without reserved slots the subtraction
    // would wrap below zero.
    head = head == 0 ? slotCapacity - 1 : head - 1;
    slots[head] = std::move(block);
    ++count;
}

void LineStore::BlockDirectory::popBack()
{
    // Assigning an empty block frees whatever storage and forms the old one still owned. The
    // directory must not be empty here.
    back() = Block{};
    if (--count == 0)
        head = 0;
}

void LineStore::BlockDirectory::popFront()
{
    front() = Block{};
    head = head + 1 == slotCapacity ? 0 : head + 1;
    if (--count == 0)
        head = 0;
}

// Empties the blocks but keeps the slot array; `dispose` frees that separately.
void LineStore::BlockDirectory::clear()
{
    while (count > 0)
        popBack();
}

// ---- lifetime ------------------------------------------------------------------------------

LineStore::~LineStore()
{
    // Disposal quiesces readers, so it comes before this store lets go of the gate.
    dispose();
    gate.reset();
}

// Line numbers survive a new start: `firstNumber` takes over `nextNumber`, so numbers from before
// are not handed out again here. An existing gate is kept too.
void LineStore::init(int limit)
{
    dispose();
    if (!gate) {
        try {
            gate = std::make_shared<ReaderGate>();
        } catch (const std::bad_alloc&) {
            // Without a gate no snapshot can be taken; the store itself works.
        }
    }
    // Zero and negative limits still give a ring of one row, which keeps the modulo by `capacity`
    // in `prepend` valid.
    capacity = limit < 2 ? 1 : limit;
    lines = allocateArray<ScrollLine>(static_cast<std::uint64_t>(capacity));
    head = count = frontBlockEvicted = 0;
    // Enough that no two held checkpoints share an entry: 1000 consecutive rows contain at most 16
    // multiples of 64, and this gives 15 + 2 = 17.
    checkpointCount = (static_cast<std::uint64_t>(capacity) >> 6) + 2;
    checkpoints = allocateArray<std::uint64_t>(checkpointCount);
    // Both arrays exist or neither does, so a null `lines` alone marks a store without storage.
    if (!lines || !checkpoints) {
        lines.reset();
        checkpoints.reset();
        checkpointCount = 0;
    }
    endIndex = 0;
    firstNumber = nextNumber;
}

void LineStore::dispose()
{
    // Must come first, since everything below frees memory that a reader could be using.
    quiesceReaders();
    directory.clear();
    directory.slots.reset();
    directory.slotCapacity = 0;
    directory.head = 0;
    spareStorage.reset();
    for (std::unique_ptr<FoldedForms>& spare : spareForms)
        spare.reset();
    encoder.reset();
    freeDecodedBuffers();
    lines.reset();
    checkpoints.reset();
    checkpointCount = 0;
    capacity = head = count = frontBlockEvicted = 0;
}

void LineStore::freeDecodedBuffers()
{
    for (DecodedBlock& buffer : decoded)
        buffer = DecodedBlock{};
}

// ---- recording -----------------------------------------------------------------------------

void LineStore::recordRow(Cell* cells, int n, LineAttribute lineAttribute, std::uint8_t mark, bool wrapped,
                          bool needsShaping)
{
    // The slot just past the newest row. On a full ring that would be the oldest row's slot, so
    // the caller has to evict first. The cells are not copied and must outlive the record.
    ScrollLine& line = slotAt(count);
    line.cells = cells;
    line.length = n;
    line.wrapped = wrapped ? 1 : 0;
    line.lineAttribute = lineAttribute;
    line.mark = mark;
    line.needsShaping = needsShaping ? 1 : 0;
    ++count;
    ++appendedTotal;
    ++rowsSinceFoldCheck;
    // Runs before the counters move, so the entry holds this row's own number. At `endIndex` 128
    // with `nextNumber` 90, entry 2 (modulo the table size) becomes 90.
    if (endIndex % checkpointStride == 0)
        checkpoints[(endIndex / checkpointStride) % checkpointCount] = nextNumber;
    ++endIndex;
    // A wrapped row leaves its line open, so the next row gets the same number. `highestNumber`
    // keeps its peak even when `dropNewest` lowers `nextNumber`.
    if (!wrapped) {
        ++nextNumber;
        highestNumber = std::max(highestNumber, nextNumber);
    }
}

// Records the `n` rows just written past the newest as rows of no cells of their own (forms hold
// them), unwrapped, each a line of its own.
void LineStore::recordUnwrappedRows(std::size_t n)
{
    const auto rowCount = static_cast<std::uint64_t>(n);
    // Rounds up to the next multiple of 64. With `endIndex` 100, `nextNumber` 70 and 50 rows, the
    // only checkpoint is index 128, numbered 70 + 28 = 98, since each row here advances both
    // counters by one.
    const std::uint64_t firstCheckpoint = (endIndex + checkpointStride - 1) / checkpointStride * checkpointStride;
    for (std::uint64_t index = firstCheckpoint; index < endIndex + rowCount; index += checkpointStride)
        checkpoints[(index / checkpointStride) % checkpointCount] = nextNumber + (index - endIndex);
    count += static_cast<std::int32_t>(n);
    appendedTotal += rowCount;
    rowsSinceFoldCheck += static_cast<std::uint32_t>(n);
    endIndex += rowCount;
    nextNumber += rowCount;
    highestNumber = std::max(highestNumber, nextNumber);
}

// ---- reading -------------------------------------------------------------------------------

ScrollLine* LineStore::at(int p)
{
    if (p < 0 || p >= count || !lines)
        return nullptr;
    // Folded rows have a length but null cells and are decoded on demand. Callers still check
    // `cells`, as decoding may leave it null. The pointer refers to a ring slot, which later holds
    // another row.
    ScrollLine& line = slotAt(p);
    if (line.length > 0 && line.cells == nullptr)
        decodeLine(p);
    return &line;
}

std::uint64_t LineStore::heldBytes() const
{
    // Storage counts at full block size however little of it is used, and vectors count by
    // capacity, because the aim is memory held rather than memory filled.
    constexpr std::uint64_t storageBytes = sizeof(Cell) * blockCells;
    std::uint64_t bytes = sizeof(ScrollLine) * static_cast<std::uint64_t>(capacity)
                          + sizeof(std::uint64_t) * checkpointCount + sizeof(Block) * directory.slotCapacity;
    const SharedPens* counted = nullptr; // only consecutive blocks share a pen table
    for (std::uint64_t i = 0; i < directory.count; ++i) {
        const Block& block = directory[i];
        if (block.storage)
            bytes += storageBytes;
        if (!block.forms)
            continue;
        bytes += block.forms->bytes.capacity() + sizeof(FormEntry) * block.forms->entries.capacity();
        // Comparing with the previous folded block counts a shared table once: blocks using tables
        // A, A, B add two tables.
        if (!counted || !counted->sameTableAs(block.forms->pens))
            bytes += sizeof(Pen) * block.forms->pens.capacity();
        counted = &block.forms->pens;
    }
    if (spareStorage)
        bytes += storageBytes;
    for (const std::unique_ptr<FoldedForms>& forms : spareForms)
        if (forms)
            bytes += forms->bytes.capacity() + sizeof(FormEntry) * forms->entries.capacity()
                     + sizeof(Pen) * forms->pens.capacity();
    for (const DecodedBlock& buffer : decoded)
        if (buffer.cells)
            bytes += storageBytes;
    return bytes;
}

std::uint64_t LineStore::frontLineNumber() const
{
    if (count == 0)
        return nextNumber;
    // If the front row continues an evicted line, that line is incomplete and the first whole one
    // has the next number. The cap matters when all held rows belong to one open line: with both
    // counters at 40, the result is 40 and not 41.
    const std::uint64_t first = firstNumber + (frontContinues == LineContinuity::continues ? 1 : 0);
    return std::min(first, nextNumber);
}

// Starts at the nearest checkpoint at or before the row and counts line ends from there, under 64
// steps. With oldest index 100, `p` 50 is index 150, so the walk starts at index 128, row 28. For
// `p` 10 the checkpoint, index 64, is already evicted, and counting starts at the front with
// `firstNumber`. `p` must be a held row.
std::uint64_t LineStore::numberAt(int p) const
{
    const std::uint64_t oldest = oldestIndex();
    const std::uint64_t index = oldest + static_cast<std::uint64_t>(p);
    const std::uint64_t checkpointRow = index - index % checkpointStride;
    int q = 0;
    std::uint64_t number = firstNumber;
    if (checkpointRow >= oldest) {
        q = static_cast<int>(checkpointRow - oldest);
        number = checkpoints[(checkpointRow / checkpointStride) % checkpointCount];
    }
    for (; q < p; ++q) {
        if (!slotAt(q).wrapped)
            ++number;
    }
    return number;
}

std::optional<std::uint64_t> LineStore::lineNumberAt(int p) const
{
    if (p < 0 || p >= count || !lines || !checkpoints)
        return std::nullopt;
    // Rows belonging to a line whose beginning was evicted get no number. Walking back over
    // wrapped rows reaches the front exactly in that case.
    if (frontContinues == LineContinuity::continues) {
        int q = p - 1;
        while (q >= 0 && slotAt(q).wrapped)
            --q;
        if (q < 0)
            return std::nullopt;
    }
    return numberAt(p);
}

std::optional<LineStore::RowPosition> LineStore::positionAt(int p) const
{
    const std::optional<std::uint64_t> number = lineNumberAt(p);
    if (!number)
        return std::nullopt;
    // Sums the written cells of the line's earlier rows, so padding at a row's end does not shift
    // the offset. `at` may have to decode folded rows for this.
    std::uint64_t offset = 0;
    for (int q = p - 1; q >= 0 && slotAt(q).wrapped; --q)
        offset += static_cast<std::uint64_t>(writtenLength(*at(q)));
    return RowPosition{*number, offset};
}

std::optional<LineStore::LineRun> LineStore::logicalLine(std::uint64_t number) const
{
    if (count == 0 || !lines || !checkpoints)
        return std::nullopt;
    // Turns away a front line whose start is gone, and the line still being written, whose number
    // is `nextNumber`; `openLine` finds that one.
    if (number < frontLineNumber() || number >= nextNumber)
        return std::nullopt;

    // Bisect the checkpoints of held rows for the last one numbered below the line, then walk.
    const std::uint64_t oldest = oldestIndex();
    const std::uint64_t firstCheckpoint = (oldest + checkpointStride - 1) / checkpointStride;
    const std::uint64_t endCheckpoint = (endIndex + checkpointStride - 1) / checkpointStride;
    std::uint64_t low = firstCheckpoint, high = endCheckpoint; // first checkpoint numbered >= number
    while (low < high) {
        const std::uint64_t mid = low + (high - low) / 2;
        // Strictly below, because a checkpoint with the same number may sit in the middle of the
        // wrapped line, and starting there would miss its first rows.
        if (checkpoints[mid % checkpointCount] < number)
            low = mid + 1;
        else
            high = mid;
    }
    int q = 0;
    std::uint64_t current = firstNumber;
    if (low > firstCheckpoint) {
        const std::uint64_t row = (low - 1) * checkpointStride;
        q = static_cast<int>(row - oldest);
        current = checkpoints[(low - 1) % checkpointCount];
    }
    // `current` is the number of row `q`, so the walk stops on the first row of the wanted line.
    while (q < count && current < number) {
        if (!slotAt(q).wrapped)
            ++current;
        ++q;
    }
    if (q >= count || current != number)
        return std::nullopt;
    const int first = q;
    while (slotAt(q).wrapped) {
        if (q + 1 >= count)
            return std::nullopt;
        ++q;
    }
    return LineRun{first, q - first + 1};
}

// Finds the wrapped rows at the newest end that no unwrapped row has closed yet. Nothing is
// returned when the newest row ends its line.
std::optional<LineStore::LineRun> LineStore::openLine() const
{
    if (count == 0 || !lines || !slotAt(count - 1).wrapped)
        return std::nullopt;
    int q = count - 1;
    while (q > 0 && slotAt(q - 1).wrapped)
        --q;
    // The run reaches the front and its beginning was evicted, so the line cannot be given whole.
    if (q == 0 && frontContinues == LineContinuity::continues)
        return std::nullopt;
    return LineRun{q, count - q};
}

// ---- removing ------------------------------------------------------------------------------

bool LineStore::unlinkOldest()
{
    ScrollLine& oldest = slotAt(0);
    // Evicting an unwrapped row finishes its line, so the front moves to the next number. After a
    // wrapped one the new front row is the rest of the same line.
    if (!oldest.wrapped) {
        ++firstNumber;
        frontContinues = LineContinuity::starts;
    } else {
        frontContinues = LineContinuity::continues;
    }
    // Read before the slot is wiped. Blocks count only rows with cells, so callers must leave
    // empty rows out of `frontBlockEvicted`.
    const bool nonEmpty = oldest.length > 0;
    oldest = ScrollLine{};
    head = head + 1 == capacity ? 0 : head + 1;
    --count;
    return nonEmpty;
}

void LineStore::evictOldest()
{
    if (count == 0 || !lines)
        return;
    if (!unlinkOldest())
        return;
    ++frontBlockEvicted;
    // A block keeps its full `lineCount` while its rows are evicted, and goes once the evicted
    // count reaches it: a block of 120 rows leaves at its 120th eviction.
    while (directory.count > 0 && frontBlockEvicted >= directory.front().lineCount) {
        Block& front = directory.front();
        frontBlockEvicted -= front.lineCount;
        retireFrontBlock(front);
        directory.popFront();
    }
}

// Evicts the oldest `n` rows, which the caller knows to leave the front block holding rows.
void LineStore::evictOldestUnretiring(std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        frontBlockEvicted += unlinkOldest() ? 1 : 0;
}

void LineStore::dropOldest(int n)
{
    for (int i = std::min(n, count); i > 0; --i)
        evictOldest();
}

void LineStore::dropNewest(int n)
{
    if (n < 1 || count == 0)
        return;
    quiesceReaders();
    for (int i = std::min(n, count); i > 0; --i) {
        ScrollLine& line = slotAt(count - 1);
        // An unwrapped row had closed a line, so removing it reopens that number for the next row
        // recorded.
        if (!line.wrapped)
            --nextNumber;
        // From here on `endIndex` is the index of the row being dropped, which the trimming below
        // relies on.
        --endIndex;
        if (directory.count > 0) {
            Block& newest = directory.back();
            // A folded block keeps one entry per row index, empty rows included; trim them all.
            if (newest.folded && newest.forms && endIndex >= newest.firstIndex) {
                FoldedForms& forms = *newest.forms;
                const std::uint64_t entry = endIndex - newest.firstIndex;
                if (entry < forms.entries.size()) {
                    // Bytes are cut where the dropped row's form begins, then its entry goes. With
                    // `firstIndex` 200 and `endIndex` 205, entries 0 to 4 remain.
                    forms.bytes.resize(std::min<std::size_t>(forms.bytes.size(), formEntryOffset(forms.entries[entry])));
                    forms.entries.resize(static_cast<std::size_t>(entry));
                }
            }
            if (line.length > 0) {
                newest.usedCells = std::max(0, newest.usedCells - line.length);
                --newest.lineCount;
                const bool only = directory.count == 1;
                // When this block is also the front one, its `lineCount` still includes evicted
                // rows. With 10 rows of which 7 were evicted, it is finished after 3 drops, at 7
                // and not at 0.
                if (newest.lineCount <= (only ? frontBlockEvicted : 0)) {
                    releaseBlock(newest);
                    directory.popBack();
                    if (only)
                        frontBlockEvicted = 0;
                }
            }
        }
        line = ScrollLine{};
        --count;
    }
    spareStorage.reset();
    // Rows without cells may have been the last to go, so whatever remains is reset here, and
    // numbering resumes at `nextNumber`.
    if (count == 0) {
        directory.clear();
        freeDecodedBuffers();
        head = frontBlockEvicted = 0;
        firstNumber = nextNumber;
    }
}

// Forgets all rows but keeps the slot array, the checkpoints and the running numbers, so recording
// can go on at once.
void LineStore::clear()
{
    quiesceReaders();
    // Has to be read before the slots are wiped. If the newest row was wrapped, the next one
    // recorded continues a line whose beginning is gone.
    if (count > 0)
        frontContinues = slotAt(count - 1).wrapped ? LineContinuity::continues : LineContinuity::starts;
    firstNumber = nextNumber;
    while (directory.count > 0) {
        releaseBlock(directory.back());
        directory.popBack();
    }
    spareStorage.reset();
    freeDecodedBuffers();
    forgetPenNumbering();
    for (int p = 0; p < count; ++p)
        slotAt(p) = ScrollLine{};
    head = count = frontBlockEvicted = 0;
}

// Puts copies of `rows` before the held ones, after dropping the newest `dropCount`, and renumbers
// everything from `front`. False means the held rows and their numbers are unchanged. With no rows
// given, `front` is ignored.
bool LineStore::prepend(std::span<const ScrollLine> rows, FrontLine front, int dropCount)
{
    const std::uint64_t k = rows.size();
    if (dropCount < 0 || dropCount > count)
        return false;
    if (k == 0) {
        dropNewest(dropCount);
        return true;
    }
    if (!lines || static_cast<std::uint64_t>(capacity - count + dropCount) < k)
        return false;

    // Validate the rows and count the logical lines the store will number.
    std::uint64_t lineTotal = nextNumber - firstNumber;
    // Dropped rows that end a line take their number with them, so the total must not include
    // them.
    for (int i = 0; i < dropCount; ++i) {
        if (!slotAt(count - 1 - i).wrapped)
            --lineTotal;
    }
    std::uint64_t blocksNeeded = 0;
    // A dry run of the packing below, which must follow the same rule: a row that does not fit
    // opens a new block. Rows filling 60%, 60% and 30% of a block need two, the third going behind
    // the second.
    int roomLeft = 0;
    for (const ScrollLine& row : rows) {
        if (row.length < 0 || row.length > maxRowCells || (row.length > 0 && row.cells == nullptr))
            return false;
        if (!row.wrapped) {
            if (lineTotal == UINT64_MAX)
                return false;
            ++lineTotal;
        }
        if (row.length > roomLeft) {
            ++blocksNeeded;
            roomLeft = blockCells;
        }
        roomLeft -= row.length;
    }
    // The number after the last line, `front.number + lineTotal`, must still fit in 64 bits.
    if (front.number > UINT64_MAX - lineTotal)
        return false;
    if (blocksNeeded > UINT32_MAX - 1 - std::uint64_t(nextBlockSequence))
        return false;

    // Pack the rows into fresh blocks before touching the store, so that a refusal changes nothing.
    std::unique_ptr<Block[]> added = blocksNeeded ? allocateArray<Block>(blocksNeeded) : nullptr;
    std::unique_ptr<ScrollLine[]> records = allocateArray<ScrollLine>(k);
    // Directory room is reserved now, so adding the blocks at the end cannot fail halfway.
    if ((blocksNeeded && !added) || !records || !directory.reserve(directory.count + blocksNeeded))
        return false;
    std::uint64_t used = 0;
    for (std::uint64_t i = 0; i < k; ++i) {
        const ScrollLine& row = rows[i];
        records[i] = row;
        // The caller's pointer must not stay in the record; it is replaced by the copy's address
        // below.
        records[i].cells = nullptr;
        if (row.length == 0)
            continue;
        if (used == 0 || added[used - 1].cellCapacity - added[used - 1].usedCells < row.length) {
            Block& block = added[used];
            block.storage = allocateCells();
            if (!block.storage)
                return false;
            block.cellCapacity = blockCells;
            // Already the final index, because the oldest row gets index 0 once the rows are in.
            block.firstIndex = i;
            block.sequence = nextBlockSequence + static_cast<std::uint32_t>(used);
            ++used;
        }
        Block& block = added[used - 1];
        Cell* destination = block.storage.get() + block.usedCells;
        std::memcpy(static_cast<void*>(destination), row.cells, sizeof(Cell) * static_cast<std::size_t>(row.length));
        block.usedCells += row.length;
        ++block.lineCount;
        records[i].cells = destination;
    }

    // Needed even though `dropNewest` does it too, as that returns early when nothing is to be
    // dropped.
    quiesceReaders();
    dropNewest(dropCount);

    // Detach every decoded block now: forgetting finds blocks by rising sequence, which the new
    // front blocks would break until the sequences are renumbered below.
    for (DecodedBlock& buffer : decoded)
        forgetDecodedBlock(buffer);

    const std::uint64_t oldest = oldestIndex();
    if (directory.count > 0) {
        Block& first = directory.front();
        if (first.firstIndex < oldest) {
            // Entries of evicted rows are removed so that entry 0 belongs to the oldest held row
            // again. With offsets 0, 40, 90 and one row gone, 40 bytes are cut and the rest become
            // 0 and 50.
            if (first.folded && first.forms) {
                FoldedForms& forms = *first.forms;
                const std::uint64_t gone = std::min<std::uint64_t>(oldest - first.firstIndex, forms.entries.size());
                const std::uint32_t cut = gone < forms.entries.size() ? formEntryOffset(forms.entries[gone])
                                                                       : static_cast<std::uint32_t>(forms.bytes.size());
                forms.bytes.erase(forms.bytes.begin(), forms.bytes.begin() + cut);
                forms.entries.erase(forms.entries.begin(), forms.entries.begin() + static_cast<std::ptrdiff_t>(gone));
                for (FormEntry& entry : forms.entries)
                    entry -= cut;
            }
            first.firstIndex = oldest;
        }
        // Settles the evicted rows in the block's own count, because `frontBlockEvicted` is about
        // to apply to a different front block.
        first.lineCount -= frontBlockEvicted;
        frontBlockEvicted = 0;
        // Shifts block starts to the new index base: start 500 with oldest index 480 and 30 new
        // rows becomes 50.
        for (std::uint64_t i = 0; i < directory.count; ++i)
            directory[i].firstIndex = directory[i].firstIndex - oldest + k;
    }

    const int added32 = static_cast<int>(k);
    // Moves `head` back by `k` slots: with capacity 100, `head` 10 and 30 rows it becomes 80, and
    // the new rows fill slots 80 to 99 and 0 to 9.
    head = (head - added32 % capacity + capacity) % capacity;
    for (int i = 0; i < added32; ++i)
        slotAt(i) = records[static_cast<std::size_t>(i)];
    count += added32;
    endIndex = static_cast<std::uint64_t>(count);
    nextBlockSequence += static_cast<std::uint32_t>(used);
    // Pushed in reverse, so that the first new block ends up at the very front.
    for (std::uint64_t i = used; i > 0; --i)
        directory.pushFront(std::move(added[i - 1]));

    renumberBlockSequences();
    // Comes after `endIndex` and the slots are final, since it rebuilds the checkpoints from them.
    restartNumbering(front.number, front.continuity);
    return true;
}

// ---- numbering -----------------------------------------------------------------------------

void LineStore::restartNumbering(std::uint64_t first, LineContinuity continuity)
{
    // Recounts every held row from `first`. Checkpoints are rewritten along the way, as old
    // entries would send lookups to wrong numbers.
    firstNumber = first;
    frontContinues = continuity;
    std::uint64_t running = first;
    const std::uint64_t oldest = oldestIndex();
    for (int p = 0; p < count; ++p) {
        const std::uint64_t index = oldest + static_cast<std::uint64_t>(p);
        if (index % checkpointStride == 0 && checkpoints)
            checkpoints[(index / checkpointStride) % checkpointCount] = running;
        if (!slotAt(p).wrapped)
            ++running;
    }
    nextNumber = running;
    highestNumber = std::max(highestNumber, nextNumber);
}

void LineStore::renumberBlockSequences()
{
    // Pen numbering and decoded copies are let go while the old sequences still stand, because
    // decoded blocks are matched to directory blocks by sequence.
    forgetPenNumbering();
    for (DecodedBlock& buffer : decoded)
        forgetDecodedBlock(buffer);
    // Numbers continue from `nextBlockSequence` instead of restarting, so the new ones lie above
    // those handed out before and rise from oldest to newest.
    for (std::uint64_t i = 0; i < directory.count; ++i)
        directory[i].sequence = nextBlockSequence++;
    // The floor is the front block's new sequence or, with no blocks, the one the next block will
    // get.
    if (gate)
        gate->floor.store(directory.count > 0 ? directory.front().sequence : nextBlockSequence);
}

} // namespace Halcyrune::Screen
