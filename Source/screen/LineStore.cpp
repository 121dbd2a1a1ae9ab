#include "screen/LineStore.h"

#include "screen/RowForms.h"
#include "text/FallibleAllocation.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Halcyrune::Screen {

namespace {

constexpr std::uint64_t checkpointStride = 64;

// Room for `extra` more elements, growing geometrically; false when refused.
template <typename T>
bool makeRoom(std::vector<T>& v, std::size_t extra, std::size_t initial)
{
    if (v.capacity() - v.size() >= extra)
        return true;
    try {
        v.reserve(std::max({v.capacity() * 2, v.size() + extra, initial}));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

template <typename T>
std::unique_ptr<T[]> allocateArray(std::uint64_t n)
{
    if (n == 0 || n > SIZE_MAX / sizeof(T))
        return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(n)]());
}

} // namespace

bool isUnwrittenCell(const Cell& cell)
{
    return cell.codePoint == 0 && cell.pen.flags.isEmpty() && cell.pen.foreground == defaultColor
           && cell.pen.background == defaultColor;
}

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

void LineStore::giveBackStorage(CellStorage storage)
{
    if (!spareStorage)
        spareStorage = std::move(storage);
}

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

std::unique_ptr<LineStore::FoldedForms> LineStore::takeSpareForms()
{
    for (std::unique_ptr<FoldedForms>& spare : spareForms) {
        if (spare)
            return std::move(spare);
    }
    return std::unique_ptr<FoldedForms>(new (std::nothrow) FoldedForms);
}

struct LineStore::RowEncoder {
    detail::PenNumbering numbering;
    std::uint32_t numberedSequence = 0; // 0: numbering nothing
    const std::vector<Pen>* numberedPens = nullptr;
    detail::RowFormWriter writer;
    std::vector<std::uint8_t> form;
    Cell textRow[maxRowCells];

    void numberPensOf(FoldedForms& forms, std::uint32_t sequence)
    {
        if (numberedSequence != sequence || numberedPens != &forms.pens) {
            numbering.attach(forms.pens);
            numberedSequence = sequence;
            numberedPens = &forms.pens;
        }
    }

    // Encodes a row into `form` with the pens of the block `sequence`; false when the form cannot
    // carry the row.
    bool encode(const RowInput& row, int n, FoldedForms& forms, std::uint32_t sequence)
    {
        numberPensOf(forms, sequence);
        form.clear();
        Protocol::Sync::WireWriter out{&form};
        try {
            if (row.cells)
                return writer.write(row.cells, n, numbering, out);
            return encodeText(row.text, n);
        } catch (const std::bad_alloc&) {
            numberedSequence = 0;
            return false;
        }
    }

    // Rows of ASCII characters in the default pen, byte 0 for a cell never written, followed by
    // unwritten cells: the grid's compact text. Their form is the one the row writer gives the same
    // cells, written without expanding them: the bytes up to the last written one, one pen run
    // over them and no other lists.
    static constexpr std::size_t textFormOverhead = 4 * 10 + 6; // four varints, list counts

    // The length of the row's text without its trailing unwritten bytes; none when a byte is
    // beyond ASCII (not the grid's compact text after all).
    static std::optional<std::size_t> plainTextLength(std::span<const std::uint8_t> text, int n)
    {
        std::size_t m = std::min(text.size(), static_cast<std::size_t>(std::max(n, 0)));
        while (m > 0 && text[m - 1] == 0)
            --m;
        std::uint8_t high = 0;
        for (std::size_t i = 0; i < m; ++i)
            high |= text[i];
        if (high >= 0x80)
            return std::nullopt;
        return m;
    }

    // Writes the form of the first m bytes of text, whose pen has index `pen`, to `out`, which has
    // room for m + textFormOverhead bytes; returns its size.
    static std::size_t putTextForm(std::uint8_t* out, const std::uint8_t* text, std::size_t m, std::uint32_t pen)
    {
        std::uint8_t* p = putVarint(out, m);
        p = putVarint(p, m);
        if (m > 0) {
            std::memcpy(p, text, m);
            p += m;
            *p++ = 1;
            p = putVarint(p, m);
            p = putVarint(p, pen);
        } else {
            *p++ = 0;
        }
        for (int list = 0; list < 4; ++list) // links, code point counts, text references, lone leads
            *p++ = 0;
        return static_cast<std::size_t>(p - out);
    }

    bool encodeText(std::span<const std::uint8_t> text, int n)
    {
        const std::optional<std::size_t> m = plainTextLength(text, n);
        if (!m) {
            // The cells say what the bytes are.
            const int cells = std::min(static_cast<int>(text.size()), n);
            for (int i = 0; i < cells; ++i) {
                textRow[i] = defaultBlankCell;
                textRow[i].codePoint = text[static_cast<std::size_t>(i)];
            }
            Protocol::Sync::WireWriter out{&form};
            return writer.write(textRow, cells, numbering, out);
        }
        const std::uint32_t pen = *m > 0 ? numbering.indexOf(defaultPen) : 0;
        form.resize(*m + textFormOverhead);
        form.resize(putTextForm(form.data(), text.data(), *m, pen));
        return true;
    }

    static std::uint8_t* putVarint(std::uint8_t* p, std::uint64_t value)
    {
        while (value >= 0x80) {
            *p++ = static_cast<std::uint8_t>((value & 0x7F) | 0x80);
            value >>= 7;
        }
        *p++ = static_cast<std::uint8_t>(value);
        return p;
    }
};

void LineStore::RowEncoderDeleter::operator()(RowEncoder* encoder) const { delete encoder; }

void LineStore::forgetPenNumbering(std::uint32_t sequence)
{
    if (encoder && encoder->numberedSequence == sequence)
        encoder->numberedSequence = 0;
}

bool LineStore::BlockDirectory::reserve(std::uint64_t n)
{
    if (n <= slotCapacity)
        return true;
    std::unique_ptr<Block[]> fresh = allocateArray<Block>(n);
    if (!fresh)
        return false;
    for (std::uint64_t i = 0; i < count; ++i)
        fresh[i] = std::move((*this)[i]);
    slots = std::move(fresh);
    slotCapacity = n;
    head = 0;
    return true;
}

void LineStore::BlockDirectory::pushBack(Block&& block)
{
    (*this)[count] = std::move(block);
    ++count;
}

void LineStore::BlockDirectory::pushFront(Block&& block)
{
    head = head == 0 ? slotCapacity - 1 : head - 1;
    slots[head] = std::move(block);
    ++count;
}

void LineStore::BlockDirectory::popBack()
{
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

void LineStore::BlockDirectory::clear()
{
    while (count > 0)
        popBack();
}

// ---- lifetime ------------------------------------------------------------------------------

LineStore::~LineStore()
{
    dispose();
    gate.reset();
}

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
    capacity = limit < 2 ? 1 : limit;
    lines = allocateArray<ScrollLine>(static_cast<std::uint64_t>(capacity));
    head = count = frontBlockEvicted = 0;
    checkpointCount = (static_cast<std::uint64_t>(capacity) >> 6) + 2;
    checkpoints = allocateArray<std::uint64_t>(checkpointCount);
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

// ---- appending -----------------------------------------------------------------------------

void LineStore::append(const Cell* cells, int length, std::uint8_t lineAttribute, std::uint8_t mark, bool wrapped,
                       bool needsShaping)
{
    // An empty row's cells may be null (an empty vector's data()); it is still a row.
    if ((cells == nullptr && length > 0) || length < 0 || !lines)
        return;
    appendRow(Source::cells, cells, {}, length, lineAttribute, mark, wrapped, needsShaping);
}

void LineStore::appendDefaultASCII(std::span<const std::uint8_t> text, int length, std::uint8_t lineAttribute,
                                   std::uint8_t mark, bool wrapped, bool needsShaping)
{
    if (length < 0 || length > maxRowCells || static_cast<std::size_t>(length) < text.size() || !lines)
        return;
    appendRow(Source::text, nullptr, text, length, lineAttribute, mark, wrapped, needsShaping);
}

void LineStore::copyRowInto(Cell* destination, Source source, const Cell* cells, std::span<const std::uint8_t> text,
                            int n) const
{
    if (source == Source::cells) {
        std::memcpy(static_cast<void*>(destination), cells, sizeof(Cell) * static_cast<std::size_t>(n));
        return;
    }
    const int textCells = static_cast<int>(text.size());
    for (int i = 0; i < n; ++i) {
        destination[i] = defaultBlankCell;
        destination[i].codePoint = i < textCells ? text[static_cast<std::size_t>(i)] : 0;
    }
}

void LineStore::appendRow(Source source, const Cell* cells, std::span<const std::uint8_t> text, int length,
                          std::uint8_t lineAttribute, std::uint8_t mark, bool wrapped, bool needsShaping)
{
    const int n = std::min(length, maxRowCells);
    if (appendedTotal >= appendLimit || (!wrapped && nextNumber == UINT64_MAX))
        return;

    if (n > 0 && compactRows) {
        if (!encoder)
            encoder.reset(new (std::nothrow) RowEncoder);
        if (encoder) {
            const RowInput row = source == Source::text ? RowInput{nullptr, text} : RowInput{cells, {}};
            if (appendCompact(row, n, lineAttribute, wrapped, needsShaping)) {
                recordRow(nullptr, n, lineAttribute, mark, wrapped, needsShaping);
                return;
            }
        }
    }

    const bool full = count == capacity;
    const bool oldestNonEmpty = full && slotAt(0).length > 0;
    const bool evictionRetiresFront =
        oldestNonEmpty && directory.count > 0 && frontBlockEvicted + 1 >= directory.front().lineCount;

    Cell* destination = nullptr;
    bool fast = n > 0 && directory.count > 0 && !evictionRetiresFront;
    if (fast) {
        Block& newest = directory.back();
        fast = newest.cellCapacity - newest.usedCells >= n;
    }
    if (fast) {
        // The front block keeps rows, so the eviction needs no block bookkeeping.
        if (full && unlinkOldest())
            ++frontBlockEvicted;
    } else {
        const std::uint64_t blocks = directory.count;
        bool needBlock = false;
        if (n > 0) {
            needBlock = blocks == 0 || (blocks == 1 && evictionRetiresFront)
                        || directory.back().cellCapacity - directory.back().usedCells < n;
        }
        CellStorage fresh;
        if (needBlock) {
            const bool recycleFront = evictionRetiresFront && (!gate || gate->readers.load() == 0)
                                      && directory.front().storage != nullptr;
            if (!recycleFront && !spareStorage) {
                fresh = allocateCells();
                if (!fresh)
                    return;
            }
            const std::uint64_t needed = blocks + (evictionRetiresFront ? 0 : 1);
            if (needed > directory.slotCapacity) {
                if (directory.slotCapacity > UINT64_MAX / 2)
                    return;
                if (!directory.reserve(std::max(directory.slotCapacity * 2, needed)))
                    return;
            }
        }
        if (full)
            evictOldest();
        if (needBlock) {
            Block block;
            block.storage = fresh ? std::move(fresh) : std::move(spareStorage);
            if (!block.storage) // the front block's storage went to the gate after all
                block.storage = allocateCells();
            if (!block.storage)
                return;
            block.cellCapacity = blockCells;
            block.firstIndex = endIndex;
            block.sequence = nextBlockSequence++;
            directory.pushBack(std::move(block));
        } else if (n == 0) {
            noteEmptyRowInForms(lineAttribute, wrapped);
        }
    }
    if (n > 0) {
        Block& newest = directory.back();
        destination = newest.storage.get() + newest.usedCells;
        copyRowInto(destination, source, cells, text, n);
        newest.usedCells += n;
        ++newest.lineCount;
    }
    recordRow(destination, n, lineAttribute, mark, wrapped, needsShaping);
}

// The newest block's forms hold an entry for every row index up to the end of history, empty rows
// included; an empty row appended while a forms block is the newest gets its entry there.
void LineStore::noteEmptyRowInForms(std::uint8_t lineAttribute, bool wrapped)
{
    if (directory.count == 0)
        return;
    Block& newest = directory.back();
    if (!newest.folded || !newest.forms || newest.forms->entries.size() != endIndex - newest.firstIndex)
        return;
    FoldedForms& forms = *newest.forms;
    if (forms.entries.size() == forms.entries.capacity() && gate && gate->readers.load() > 0)
        quiesceReaders(); // the entries move: no snapshot may keep pointing at them
    if (!makeRoom(forms.entries, 1, 256))
        return;
    forms.entries.push_back(
        formEntry(static_cast<std::uint32_t>(forms.bytes.size()), 0, wrapped, false, lineAttribute));
}

bool LineStore::appendCompact(const RowInput& row, int n, std::uint8_t lineAttribute, bool wrapped, bool needsShaping)
{
    const bool readers = gate && gate->readers.load() > 0;
    const bool full = count == capacity;
    const bool oldestNonEmpty = full && slotAt(0).length > 0;
    const bool evictionRetiresFront =
        oldestNonEmpty && directory.count > 0 && frontBlockEvicted + 1 >= directory.front().lineCount;

    // The newest block takes the row when it is a forms block with room for its cells and pens
    // and its entries reach the end of history. While readers hold snapshots its forms must not
    // move, so then the row must also fit their reserved room.
    Block* target = nullptr;
    if (directory.count > 0 && !(directory.count == 1 && evictionRetiresFront)) {
        Block& newest = directory.back();
        const std::size_t newPens = static_cast<std::size_t>(n);
        if (newest.folded && newest.forms && newest.usedCells + n <= blockCells
            && newest.forms->entries.size() == endIndex - newest.firstIndex
            && (!readers || newest.forms->pens.capacity() - newest.forms->pens.size() >= newPens)) {
            FoldedForms& forms = *newest.forms;
            const std::size_t pensBefore = forms.pens.size();
            const bool encoded = encoder->encode(row, n, forms, newest.sequence);
            if (!encoded || forms.pens.size() > detail::maxBlockPens) {
                // Pens the row brought are taken back; a row too colourful for the block opens
                // the next one.
                if (forms.pens.size() != pensBefore) {
                    forms.pens.resize(pensBefore);
                    encoder->numberedSequence = 0;
                }
                if (!encoded)
                    return false;
            } else {
                const bool fits = forms.bytes.capacity() - forms.bytes.size() >= encoder->form.size()
                                  && forms.entries.capacity() > forms.entries.size();
                if (fits || (!readers && makeRoom(forms.bytes, encoder->form.size(), 4096)
                             && makeRoom(forms.entries, 1, 256)))
                    target = &newest;
            }
        }
    }

    std::unique_ptr<FoldedForms> fresh;
    bool evicted = false;
    if (!target) {
        const std::uint64_t needed = directory.count + (evictionRetiresFront ? 0 : 1);
        if (needed > directory.slotCapacity) {
            if (directory.slotCapacity > UINT64_MAX / 2
                || !directory.reserve(std::max(directory.slotCapacity * 2, needed)))
                return false;
        }
        if (evictionRetiresFront && directory.front().forms && !readers) {
            // A full history turns its oldest block over: its forms, with their room, take the row.
            evictOldest();
            evicted = true;
        }
        fresh = takeSpareForms();
        if (!fresh)
            return false;
        if (!encoder->encode(row, n, *fresh, nextBlockSequence) || !makeRoom(fresh->bytes, encoder->form.size(), 4096)
            || !makeRoom(fresh->entries, 1, 256)) {
            encoder->numberedSequence = 0;
            giveBackForms(std::move(fresh));
            return false;
        }
    }

    if (full && !evicted)
        evictOldest();
    if (!target) {
        // The block that was the newest is complete: its forms give back the room they will not use.
        if (directory.count > 0 && !readers) {
            Block& previous = directory.back();
            if (previous.forms) {
                previous.forms->bytes.shrink_to_fit();
                previous.forms->entries.shrink_to_fit();
                previous.forms->pens.shrink_to_fit();
                if (encoder->numberedSequence == previous.sequence)
                    encoder->numberedSequence = 0;
            }
        }
        Block block;
        block.forms = std::move(fresh);
        block.folded = 1;
        block.firstIndex = endIndex;
        block.sequence = nextBlockSequence++;
        directory.pushBack(std::move(block));
        target = &directory.back();
    }
    FoldedForms& forms = *target->forms;
    forms.entries.push_back(
        formEntry(static_cast<std::uint32_t>(forms.bytes.size()), n, wrapped, needsShaping, lineAttribute));
    forms.bytes.insert(forms.bytes.end(), encoder->form.begin(), encoder->form.end());
    target->usedCells += n;
    ++target->lineCount;
    return true;
}

void LineStore::recordRow(Cell* cells, int n, std::uint8_t lineAttribute, std::uint8_t mark, bool wrapped,
                          bool needsShaping)
{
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
    if (endIndex % checkpointStride == 0)
        checkpoints[(endIndex / checkpointStride) % checkpointCount] = nextNumber;
    ++endIndex;
    if (!wrapped) {
        ++nextNumber;
        highestNumber = std::max(highestNumber, nextNumber);
    }
}

// ---- reading -------------------------------------------------------------------------------

ScrollLine* LineStore::at(int p)
{
    if (p < 0 || p >= count || !lines)
        return nullptr;
    ScrollLine& line = slotAt(p);
    if (line.length > 0 && line.cells == nullptr)
        decodeLine(p);
    return &line;
}

std::uint64_t LineStore::heldBytes() const
{
    constexpr std::uint64_t storageBytes = sizeof(Cell) * blockCells;
    std::uint64_t bytes = sizeof(ScrollLine) * static_cast<std::uint64_t>(capacity)
                          + sizeof(std::uint64_t) * checkpointCount + sizeof(Block) * directory.slotCapacity;
    for (std::uint64_t i = 0; i < directory.count; ++i) {
        const Block& block = directory[i];
        if (block.storage)
            bytes += storageBytes;
        if (block.forms)
            bytes += block.forms->bytes.capacity() + sizeof(FormEntry) * block.forms->entries.capacity()
                     + sizeof(Pen) * block.forms->pens.capacity();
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
    const std::uint64_t first = firstNumber + (frontContinues == LineContinuity::continues ? 1 : 0);
    return std::min(first, nextNumber);
}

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
    std::uint64_t offset = 0;
    for (int q = p - 1; q >= 0 && slotAt(q).wrapped; --q)
        offset += static_cast<std::uint64_t>(writtenLength(*at(q)));
    return RowPosition{*number, offset};
}

std::optional<LineStore::LineRun> LineStore::logicalLine(std::uint64_t number) const
{
    if (count == 0 || !lines || !checkpoints)
        return std::nullopt;
    if (number < frontLineNumber() || number >= nextNumber)
        return std::nullopt;

    // Bisect the checkpoints of held rows for the last one numbered below the line, then walk.
    const std::uint64_t oldest = oldestIndex();
    const std::uint64_t firstCheckpoint = (oldest + checkpointStride - 1) / checkpointStride;
    const std::uint64_t endCheckpoint = (endIndex + checkpointStride - 1) / checkpointStride;
    std::uint64_t low = firstCheckpoint, high = endCheckpoint; // first checkpoint numbered >= number
    while (low < high) {
        const std::uint64_t mid = low + (high - low) / 2;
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

std::optional<LineStore::LineRun> LineStore::openLine() const
{
    if (count == 0 || !lines || !slotAt(count - 1).wrapped)
        return std::nullopt;
    int q = count - 1;
    while (q > 0 && slotAt(q - 1).wrapped)
        --q;
    if (q == 0 && frontContinues == LineContinuity::continues)
        return std::nullopt;
    return LineRun{q, count - q};
}

// ---- removing ------------------------------------------------------------------------------

bool LineStore::unlinkOldest()
{
    ScrollLine& oldest = slotAt(0);
    if (!oldest.wrapped) {
        ++firstNumber;
        frontContinues = LineContinuity::starts;
    } else {
        frontContinues = LineContinuity::continues;
    }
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
    while (directory.count > 0 && frontBlockEvicted >= directory.front().lineCount) {
        Block& front = directory.front();
        frontBlockEvicted -= front.lineCount;
        retireFrontBlock(front);
        directory.popFront();
    }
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
        if (!line.wrapped)
            --nextNumber;
        --endIndex;
        if (directory.count > 0) {
            Block& newest = directory.back();
            // A folded block keeps one entry per row index, empty rows included; trim them all.
            if (newest.folded && newest.forms && endIndex >= newest.firstIndex) {
                FoldedForms& forms = *newest.forms;
                const std::uint64_t entry = endIndex - newest.firstIndex;
                if (entry < forms.entries.size()) {
                    forms.bytes.resize(std::min<std::size_t>(forms.bytes.size(), formEntryOffset(forms.entries[entry])));
                    forms.entries.resize(static_cast<std::size_t>(entry));
                }
            }
            if (line.length > 0) {
                newest.usedCells = std::max(0, newest.usedCells - line.length);
                --newest.lineCount;
                const bool only = directory.count == 1;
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
    if (count == 0) {
        directory.clear();
        freeDecodedBuffers();
        head = frontBlockEvicted = 0;
        firstNumber = nextNumber;
    }
}

void LineStore::clear()
{
    quiesceReaders();
    if (count > 0)
        frontContinues = slotAt(count - 1).wrapped ? LineContinuity::continues : LineContinuity::starts;
    firstNumber = nextNumber;
    while (directory.count > 0) {
        releaseBlock(directory.back());
        directory.popBack();
    }
    spareStorage.reset();
    freeDecodedBuffers();
    if (encoder)
        encoder->numberedSequence = 0;
    for (int p = 0; p < count; ++p)
        slotAt(p) = ScrollLine{};
    head = count = frontBlockEvicted = 0;
}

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
    for (int i = 0; i < dropCount; ++i) {
        if (!slotAt(count - 1 - i).wrapped)
            --lineTotal;
    }
    std::uint64_t blocksNeeded = 0;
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
    if (front.number > UINT64_MAX - lineTotal)
        return false;
    if (blocksNeeded > UINT32_MAX - 1 - std::uint64_t(nextBlockSequence))
        return false;

    // Pack the rows into fresh blocks before touching the store, so that a refusal changes nothing.
    std::unique_ptr<Block[]> added = blocksNeeded ? allocateArray<Block>(blocksNeeded) : nullptr;
    std::unique_ptr<ScrollLine[]> records = allocateArray<ScrollLine>(k);
    if ((blocksNeeded && !added) || !records || !directory.reserve(directory.count + blocksNeeded))
        return false;
    std::uint64_t used = 0;
    for (std::uint64_t i = 0; i < k; ++i) {
        const ScrollLine& row = rows[i];
        records[i] = row;
        records[i].cells = nullptr;
        if (row.length == 0)
            continue;
        if (used == 0 || added[used - 1].cellCapacity - added[used - 1].usedCells < row.length) {
            Block& block = added[used];
            block.storage = allocateCells();
            if (!block.storage)
                return false;
            block.cellCapacity = blockCells;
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
        first.lineCount -= frontBlockEvicted;
        frontBlockEvicted = 0;
        for (std::uint64_t i = 0; i < directory.count; ++i)
            directory[i].firstIndex = directory[i].firstIndex - oldest + k;
    }

    const int added32 = static_cast<int>(k);
    head = (head - added32 % capacity + capacity) % capacity;
    for (int i = 0; i < added32; ++i)
        slotAt(i) = records[static_cast<std::size_t>(i)];
    count += added32;
    endIndex = static_cast<std::uint64_t>(count);
    nextBlockSequence += static_cast<std::uint32_t>(used);
    for (std::uint64_t i = used; i > 0; --i)
        directory.pushFront(std::move(added[i - 1]));

    renumberBlockSequences();
    restartNumbering(front.number, front.continuity);
    return true;
}

// ---- numbering -----------------------------------------------------------------------------

void LineStore::restartNumbering(std::uint64_t first, LineContinuity continuity)
{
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
    if (encoder)
        encoder->numberedSequence = 0;
    for (DecodedBlock& buffer : decoded)
        forgetDecodedBlock(buffer);
    for (std::uint64_t i = 0; i < directory.count; ++i)
        directory[i].sequence = nextBlockSequence++;
    if (gate)
        gate->floor.store(directory.count > 0 ? directory.front().sequence : nextBlockSequence);
}

} // namespace Halcyrune::Screen
