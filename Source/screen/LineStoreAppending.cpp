#include "screen/LineStore.h"

#include "screen/RowForms.h"

#include <algorithm>
#include <cstring>
#include <new>

// Rows entering history: in their compact form when it can carry them, else as full cells.

namespace Halcyrune::Screen {

namespace {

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

bool makeRoom(SharedPens& pens, std::size_t extra)
{
    if (pens.capacity() - pens.size() >= extra)
        return true;
    try {
        return makeRoom(pens.writable(), extra, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The most pens a row can bring to a block's table: the writer numbers a pen only where a run of
// them starts, and text rows all have the default pen.
std::size_t penRunBound(const Cell* cells, int n)
{
    if (!cells)
        return 1;
    std::size_t runs = n > 0 ? 1 : 0;
    for (int i = 1; i < n; ++i)
        runs += !detail::samePen(cells[i].pen, cells[i - 1].pen);
    return runs;
}

// Room for `total` elements in all, taken exactly; false when refused.
template <typename T>
bool reserveTotal(std::vector<T>& v, std::size_t total)
{
    if (v.capacity() >= total)
        return true;
    try {
        v.reserve(total);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Forms a block is done with give back their spare room only when it is worth a copy.
template <typename T>
void shrinkIfSparse(std::vector<T>& v)
{
    if (v.capacity() - v.size() > v.size() / 16)
        v.shrink_to_fit();
}

// A table the next block goes on with keeps its room for that block's pens.
void shrinkIfSparse(SharedPens& pens)
{
    if (!pens.shared() && pens.capacity() - pens.size() > pens.size() / 16)
        pens.shrink_to_fit();
}

// Room a block opened while a reader holds a snapshot keeps from the start: its forms cannot grow
// until the reader lets go, and a block per row would balloon history.
constexpr std::size_t heldBlockBytes = 3 * static_cast<std::size_t>(LineStore::blockCells);
constexpr std::size_t heldBlockEntries = 512;
constexpr std::size_t heldBlockPens = 256;

} // namespace

struct LineStore::RowEncoder {
    detail::PenNumbering numbering;
    std::uint32_t numberedSequence = 0; // 0: numbering nothing
    std::uint64_t numberedSerial = 0;   // the pen table numbered: blocks that share it need no new numbering
    detail::RowFormWriter writer;
    std::vector<std::uint8_t> form;
    // The default pen's index in the block the last text row went to; a row written in place
    // checks that the newest block's pens still hold it there.
    std::uint32_t plainPen = UINT32_MAX;
    Cell textRow[maxRowCells];

    void numberPensOf(FoldedForms& forms, std::uint32_t sequence)
    {
        if (numberedSequence == 0 || numberedSerial == 0 || numberedSerial != forms.pens.serial()) {
            numbering.attach(forms.pens.writable());
            numberedSerial = forms.pens.serial();
        }
        numberedSequence = sequence;
    }

    // Encodes a row into `form` with the pens of the block `sequence`; false when the form cannot
    // carry the row.
    bool encode(const RowInput& row, int n, FoldedForms& forms, std::uint32_t sequence)
    {
        form.clear();
        Protocol::Sync::WireWriter out{&form};
        try {
            numberPensOf(forms, sequence);
            if (row.cells)
                return writer.write(row.cells, n, numbering, out);
            return encodeText(row.text, n);
        } catch (const std::bad_alloc&) {
            numberedSequence = 0;
            return false;
        }
    }

    // Encodes a row's cells at the end of `into`, with the pens of the block `sequence`; false when
    // the form cannot carry the row, with `into` as it was.
    bool encodeCellsInto(const Cell* cells, int n, FoldedForms& forms, std::uint32_t sequence,
                         std::vector<std::uint8_t>& into)
    {
        const std::size_t before = into.size();
        Protocol::Sync::WireWriter out{&into};
        try {
            numberPensOf(forms, sequence);
            if (writer.write(cells, n, numbering, out))
                return true;
        } catch (const std::bad_alloc&) {
            numberedSequence = 0;
        }
        into.resize(before);
        return false;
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
        // Eight bytes at a time, the last eight overlapping the others: this runs for every line
        // that scrolls off.
        std::uint64_t high = 0;
        if (m >= 8) {
            for (std::size_t i = 0; i + 8 <= m; i += 8) {
                std::uint64_t word;
                std::memcpy(&word, text.data() + i, 8);
                high |= word;
            }
            std::uint64_t last;
            std::memcpy(&last, text.data() + m - 8, 8);
            high |= last;
        } else {
            for (std::size_t i = 0; i < m; ++i)
                high |= text[i];
        }
        if (high & 0x8080808080808080ull)
            return std::nullopt;
        return m;
    }

    static std::size_t varintSize(std::uint64_t value)
    {
        std::size_t size = 1;
        for (; value >= 0x80; value >>= 7)
            ++size;
        return size;
    }

    // The size putTextForm gives m bytes of text in pen `pen`.
    static std::size_t textFormSize(std::size_t m, std::uint32_t pen)
    {
        return m > 0 ? 3 * varintSize(m) + m + 1 + varintSize(pen) + 4 : 7;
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
        if (*m > 0)
            plainPen = pen;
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

void LineStore::forgetPenNumbering()
{
    if (encoder)
        encoder->numberedSequence = 0;
}

// ---- appending -----------------------------------------------------------------------------

void LineStore::append(const Cell* cells, int length, LineAttribute lineAttribute, std::uint8_t mark, bool wrapped,
                       bool needsShaping)
{
    // An empty row's cells may be null (an empty vector's data()); it is still a row.
    if ((cells == nullptr && length > 0) || length < 0 || !lines)
        return;
    appendRow(Source::cells, cells, {}, length, lineAttribute, mark, wrapped, needsShaping);
}

void LineStore::appendDefaultASCII(std::span<const std::uint8_t> text, int length, LineAttribute lineAttribute,
                                   std::uint8_t mark, bool wrapped, bool needsShaping)
{
    if (length < 0 || length > maxRowCells || static_cast<std::size_t>(length) < text.size() || !lines)
        return;
    if (appendTextInPlace(text, length, lineAttribute, mark, wrapped, needsShaping))
        return;
    appendRow(Source::text, nullptr, text, length, lineAttribute, mark, wrapped, needsShaping);
}

void LineStore::appendEmptyRows(std::int64_t n, LineAttribute lineAttribute, std::uint8_t mark, bool wrapped,
                                bool needsShaping)
{
    if (!lines)
        return;
    // What appendRow does for a row of no cells, without its questions about cells and blocks.
    for (std::int64_t done = 0; done < n; ++done) {
        if (appendedTotal >= appendLimit || (!wrapped && nextNumber == UINT64_MAX))
            return;
        if (count == capacity)
            evictOldest();
        noteEmptyRowInForms(lineAttribute, wrapped);
        recordRow(nullptr, 0, lineAttribute, mark, wrapped, needsShaping);
    }
}

// The common case of plain text scrolling off a full screen: the row's form goes straight into
// the newest block's bytes, without the encoder's scratch form and its second copy. Only when the
// newest block takes the row as it stands (a forms block with room for its cells, entries up to the
// end of history, the default pen numbered already, bytes that need not move under a reader) and
// the eviction a full history makes leaves the front block in place; else the general way.
bool LineStore::appendTextInPlace(std::span<const std::uint8_t> text, int n, LineAttribute lineAttribute,
                                  std::uint8_t mark, bool wrapped, bool needsShaping)
{
    if (n == 0 || !compactRows || !encoder || directory.count == 0 || appendedTotal >= appendLimit
        || (!wrapped && nextNumber == UINT64_MAX))
        return false;
    Block& newest = directory.back();
    if (!newest.folded || !newest.forms || newest.usedCells + n > blockCells)
        return false;
    FoldedForms& forms = *newest.forms;
    if (forms.entries.size() != endIndex - newest.firstIndex)
        return false;
    const bool full = count == capacity;
    if (full && slotAt(0).length > 0 && frontBlockEvicted + 1 >= directory.front().lineCount)
        return false;
    const std::optional<std::size_t> m = RowEncoder::plainTextLength(text, n);
    if (!m)
        return false;
    const std::uint32_t pen = encoder->plainPen;
    if (*m > 0 && (pen >= forms.pens.size() || !detail::samePen(forms.pens[pen], defaultPen)))
        return false;
    const std::size_t size = RowEncoder::textFormSize(*m, pen);
    if (forms.bytes.capacity() - forms.bytes.size() < size || forms.entries.capacity() == forms.entries.size()) {
        if (gate && gate->readers.load() > 0)
            return false;
        if (!makeRoom(forms.bytes, size, 4096) || !makeRoom(forms.entries, 1, 256))
            return false;
    }
    if (full)
        evictOldest();
    const std::size_t offset = forms.bytes.size();
    forms.entries.push_back(formEntry(static_cast<std::uint32_t>(offset), n, wrapped, needsShaping, lineAttribute));
    forms.bytes.resize(offset + size);
    RowEncoder::putTextForm(forms.bytes.data() + offset, text.data(), *m, pen);
    newest.usedCells += n;
    ++newest.lineCount;
    recordRow(nullptr, n, lineAttribute, mark, wrapped, needsShaping);
    return true;
}

// The rows are taken in three passes: which of them the newest block takes as they stand, with the
// eviction each would make checked against the front block; then the evictions; then their forms
// and records, with the room for all of them made once.
std::size_t LineStore::appendPlainRowsInPlace(std::span<const std::span<const std::uint8_t>> rows)
{
    if (!lines || !compactRows || !encoder || directory.count == 0)
        return 0;
    Block& newest = directory.back();
    if (!newest.folded || !newest.forms)
        return 0;
    FoldedForms& forms = *newest.forms;
    const std::uint32_t pen = encoder->plainPen;
    if (pen >= forms.pens.size() || !detail::samePen(forms.pens[pen], defaultPen)
        || forms.entries.size() != endIndex - newest.firstIndex)
        return 0;
    PlainRowsPlan plan = planPlainRows(rows, pen);
    const std::size_t bytesRoom = forms.bytes.capacity() - forms.bytes.size();
    const std::size_t entriesRoom = forms.entries.capacity() - forms.entries.size();
    if (bytesRoom < plan.formBytes || entriesRoom < plan.rows) {
        // While a reader holds a snapshot the forms must not move: the rows that fit are taken.
        if (gate && gate->readers.load() > 0)
            keepRowsThatFit(plan, bytesRoom, entriesRoom, pen);
        else if (!makeRoom(forms.bytes, plan.formBytes, 4096) || !makeRoom(forms.entries, plan.rows, 256))
            return 0;
    }
    const std::size_t taken = plan.rows;
    if (taken == 0)
        return 0;
    evictOldestUnretiring(plan.evictions);
    std::size_t offset = forms.bytes.size();
    forms.bytes.resize(offset + plan.formBytes);
    std::uint8_t* out = forms.bytes.data();
    int cells = 0;
    for (std::size_t i = 0; i < taken; ++i) {
        const int n = static_cast<int>(rows[i].size());
        forms.entries.push_back(formEntry(static_cast<std::uint32_t>(offset), n, false, false, LineAttribute::single));
        offset += RowEncoder::putTextForm(out + offset, rows[i].data(), plan.textLengths[i], pen);
        ScrollLine& line = slotAt(count + static_cast<int>(i));
        line = ScrollLine{};
        line.length = n;
        cells += n;
    }
    newest.usedCells += cells;
    newest.lineCount += static_cast<std::int32_t>(taken);
    recordUnwrappedRows(taken);
    return taken;
}

LineStore::PlainRowsPlan LineStore::planPlainRows(std::span<const std::span<const std::uint8_t>> rows,
                                                  std::uint32_t pen) const
{
    PlainRowsPlan plan;
    const Block& newest = directory[directory.count - 1];
    const Block& front = directory[0];
    const bool frontIsNewest = directory.count == 1;
    const std::uint64_t rowLimit = std::min<std::uint64_t>({rows.size(), PlainRowsPlan::maxRows,
                                                            appendLimit - std::min(appendedTotal, appendLimit),
                                                            UINT64_MAX - nextNumber});
    // A front block that keeps more rows than the group could evict outlasts every eviction.
    const bool frontOutlastsGroup =
        !frontIsNewest && static_cast<std::uint64_t>(std::max(front.lineCount - frontBlockEvicted, 0)) > rowLimit;
    int usedCells = newest.usedCells;
    std::int32_t frontEvicted = frontBlockEvicted;
    for (std::uint64_t i = 0; i < rowLimit; ++i) {
        const std::span<const std::uint8_t> text = rows[i];
        const int n = static_cast<int>(text.size());
        if (n == 0 || n > maxRowCells || usedCells + n > blockCells)
            break;
        // A full history evicts its oldest row first; that must leave the front block in place.
        const bool evicts = static_cast<std::uint64_t>(count) + i >= static_cast<std::uint64_t>(capacity);
        bool oldestNonEmpty = false;
        // Rows of this batch that a small history would evict again are left to the general way.
        if (evicts && plan.evictions >= static_cast<std::size_t>(count))
            break;
        if (evicts && !frontOutlastsGroup) {
            oldestNonEmpty = slotAt(static_cast<int>(plan.evictions)).length > 0;
            const std::int32_t frontLines = front.lineCount + (frontIsNewest ? static_cast<std::int32_t>(i) : 0);
            if (oldestNonEmpty && frontEvicted + 1 >= frontLines)
                break;
        }
        const std::optional<std::size_t> m = RowEncoder::plainTextLength(text, n);
        if (!m)
            break;
        plan.textLengths[i] = *m;
        plan.formBytes += RowEncoder::textFormSize(*m, pen);
        usedCells += n;
        if (evicts) {
            ++plan.evictions;
            frontEvicted += oldestNonEmpty ? 1 : 0;
        }
        ++plan.rows;
    }
    return plan;
}

void LineStore::keepRowsThatFit(PlainRowsPlan& plan, std::size_t bytesRoom, std::size_t entriesRoom,
                                std::uint32_t pen) const
{
    std::size_t rowsThatFit = 0;
    std::size_t bytes = 0;
    for (; rowsThatFit < std::min(plan.rows, entriesRoom); ++rowsThatFit) {
        const std::size_t size = RowEncoder::textFormSize(plan.textLengths[rowsThatFit], pen);
        if (bytes + size > bytesRoom)
            break;
        bytes += size;
    }
    plan.rows = rowsThatFit;
    plan.formBytes = bytes;
    const std::size_t after = static_cast<std::size_t>(count) + rowsThatFit;
    plan.evictions = after > static_cast<std::size_t>(capacity) ? after - static_cast<std::size_t>(capacity) : 0;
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
                          LineAttribute lineAttribute, std::uint8_t mark, bool wrapped, bool needsShaping)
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
void LineStore::noteEmptyRowInForms(LineAttribute lineAttribute, bool wrapped)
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

// A new block goes on with the newest block's pen table while a row cannot take it beyond its
// limit. Not under a reader: the new block reserves room in its own table then.
void LineStore::sharePensOfNewest(FoldedForms& fresh, bool readers)
{
    if (readers || directory.count == 0)
        return;
    const Block& newest = directory.back();
    if (newest.folded && newest.forms && newest.forms->pens.size() + detail::maxRowPens <= detail::maxBlockPens)
        fresh.pens.shareWith(newest.forms->pens);
}

bool LineStore::appendCompact(const RowInput& row, int n, LineAttribute lineAttribute, bool wrapped, bool needsShaping)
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
    // Where the row's form went straight into the target's bytes; SIZE_MAX when it is still to be
    // copied there from the encoder's.
    std::size_t placedAt = SIZE_MAX;
    if (directory.count > 0 && !(directory.count == 1 && evictionRetiresFront)) {
        Block& newest = directory.back();
        const std::size_t newPens = readers ? penRunBound(row.cells, n) : 0;
        if (newest.folded && newest.forms && newest.usedCells + n <= blockCells
            && newest.forms->entries.size() == endIndex - newest.firstIndex
            && (!readers || newest.forms->pens.capacity() - newest.forms->pens.size() >= newPens)) {
            FoldedForms& forms = *newest.forms;
            const std::size_t pensBefore = forms.pens.size();
            // Without readers the block's bytes may move: a row of cells is encoded at their end,
            // sparing the copy from the encoder's form, and taken back if the block cannot keep it.
            const bool direct = !readers && row.cells;
            const std::size_t bytesBefore = forms.bytes.size();
            const bool encoded = direct ? encoder->encodeCellsInto(row.cells, n, forms, newest.sequence, forms.bytes)
                                        : encoder->encode(row, n, forms, newest.sequence);
            if (!encoded || forms.pens.size() > detail::maxBlockPens) {
                // Pens the row brought are taken back; a row too colourful for the block opens
                // the next one.
                forms.bytes.resize(std::min(forms.bytes.size(), bytesBefore));
                if (forms.pens.size() != pensBefore) {
                    forms.pens.resize(pensBefore);
                    encoder->numberedSequence = 0;
                }
                if (!encoded)
                    return false;
            } else if (direct) {
                if (makeRoom(forms.entries, 1, 256)) {
                    target = &newest;
                    placedAt = bytesBefore;
                } else {
                    forms.bytes.resize(bytesBefore);
                    forms.pens.resize(pensBefore);
                    encoder->numberedSequence = 0;
                }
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
        // A steady stream of rows fills each block much as it filled the one before: room for that
        // from the start spares the block's bytes their doubling copies.
        std::size_t likelyBytes = 0;
        std::size_t likelyEntries = 0;
        std::size_t likelyPens = 0;
        if (directory.count > 0 && directory.back().forms) {
            const FoldedForms& previous = *directory.back().forms;
            likelyBytes = previous.bytes.size() + previous.bytes.size() / 32;
            likelyEntries = previous.entries.size() + previous.entries.size() / 32;
            likelyPens = previous.pens.size() + previous.pens.size() / 32;
        }
        sharePensOfNewest(*fresh, readers);
        // A table of its own starts with the room the last one took: colourful output fills a table
        // in every block, and growing it by doubling copied the pens over and over.
        if (!readers && !fresh->pens.shared() && !reserveTotal(fresh->pens.writable(), likelyPens)) {
            giveBackForms(std::move(fresh));
            return false;
        }
        if (!encoder->encode(row, n, *fresh, nextBlockSequence) || !reserveTotal(fresh->bytes, likelyBytes)
            || !reserveTotal(fresh->entries, likelyEntries)
            || !makeRoom(fresh->bytes, std::max(encoder->form.size(), readers ? heldBlockBytes : 0), 4096)
            || !makeRoom(fresh->entries, readers ? heldBlockEntries : 1, 256)
            || !makeRoom(fresh->pens, readers ? heldBlockPens : 0)) {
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
                shrinkIfSparse(previous.forms->bytes);
                shrinkIfSparse(previous.forms->entries);
                shrinkIfSparse(previous.forms->pens);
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
    const std::size_t offset = placedAt != SIZE_MAX ? placedAt : forms.bytes.size();
    forms.entries.push_back(formEntry(static_cast<std::uint32_t>(offset), n, wrapped, needsShaping, lineAttribute));
    if (placedAt == SIZE_MAX)
        forms.bytes.insert(forms.bytes.end(), encoder->form.begin(), encoder->form.end());
    target->usedCells += n;
    ++target->lineCount;
    return true;
}

} // namespace Halcyrune::Screen
