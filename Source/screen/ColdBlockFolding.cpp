// Folding of cold history blocks into compact row forms, and decoding them back.

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/Wire.h"
#include "screen/LineStore.h"
#include "screen/Model.h"
#include "screen/RunLists.h"

namespace Halcyrune::Screen {

using Protocol::Sync::WireReader;
using Protocol::Sync::WireWriter;

namespace {

constexpr std::uint64_t maxFoldedRowIndices = 32768;
constexpr std::size_t maxPens = 1024;
constexpr std::uint16_t multicellLeadBit = 0x0100;

bool sameCell(const Cell& a, const Cell& b) { return std::memcmp(&a, &b, sizeof(Cell)) == 0; }
bool samePen(const Pen& a, const Pen& b) { return std::memcmp(&a, &b, sizeof(Pen)) == 0; }

bool isScalarValue(std::uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// What a lead cell's covered neighbour holds: no text, the lead's pen with the continuation flag.
Cell continuationOf(const Cell& lead)
{
    Cell cell = lead;
    cell.codePoint = 0;
    cell.extraCodePoint = 0;
    cell.textRef = 0;
    cell.pen.flags = AttributeSet::fromRaw(static_cast<std::uint16_t>((lead.pen.flags.raw() & 0xF4FF) | 0x0200));
    return cell;
}

struct PenKey {
    std::uint32_t words[5];
};

struct PenKeyHash {
    std::uint64_t operator()(const PenKey& key) const
    {
        std::uint64_t h = (key.words[0] ^ 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull;
        for (int i = 1; i < 5; ++i)
            h = (h ^ (h >> 29) ^ key.words[i]) * 0xBF58476D1CE4E5B9ull;
        return h ^ (h >> 29);
    }
};

PenKey keyOf(const Pen& pen)
{
    static_assert(sizeof(Pen) == sizeof(PenKey));
    PenKey key;
    std::memcpy(key.words, &pen, sizeof(Pen));
    return key;
}

// Numbers the distinct pens of one block in order of first use. Open addressing over a table
// twice the size of the largest pen table a row can push it to, so it never fills.
class PenNumbering {
public:
    explicit PenNumbering(std::vector<Pen>& pens) : pens_(pens) { std::fill(std::begin(slots_), std::end(slots_), empty); }

    std::uint32_t indexOf(const Pen& pen)
    {
        if (last_ != empty && samePen(pens_[last_], pen))
            return last_;
        std::size_t slot = PenKeyHash{}(keyOf(pen)) & (tableSize - 1);
        while (slots_[slot] != empty) {
            if (samePen(pens_[slots_[slot]], pen))
                return last_ = slots_[slot];
            slot = (slot + 1) & (tableSize - 1);
        }
        const auto index = static_cast<std::uint16_t>(pens_.size());
        pens_.push_back(pen);
        slots_[slot] = index;
        return last_ = index;
    }

private:
    static constexpr std::size_t tableSize = 4096;
    static constexpr std::uint16_t empty = 0xFFFF;
    std::vector<Pen>& pens_;
    std::uint16_t slots_[tableSize];
    std::uint16_t last_ = empty;
};

struct RowFormWriter {
    std::vector<std::uint8_t> text;
    RunList penRuns, linkRuns;
    GapList codePointCounts, textReferences, loneLeads;

    // Appends the form of one row; false when a cell holds a code point that is not a scalar value.
    bool write(const Cell* cells, int n, PenNumbering& numbering, WireWriter& out)
    {
        int m = n;
        while (m > 0 && sameCell(cells[m - 1], defaultBlankCell))
            --m;
        text.clear();
        penRuns.clear();
        linkRuns.clear();
        codePointCounts.clear();
        textReferences.clear();
        loneLeads.clear();
        bool anyLink = false;
        std::uint64_t t = 0;
        for (int i = 0; i < m; ++t) {
            const Cell& cell = cells[i];
            if (!isScalarValue(cell.codePoint))
                return false;
            Protocol::Sync::appendUTF8(text, cell.codePoint);
            if (cell.textRef & 1) {
                if (!isScalarValue(cell.extraCodePoint))
                    return false;
                Protocol::Sync::appendUTF8(text, cell.extraCodePoint);
                codePointCounts.add(t, 2);
            }
            if (cell.textRef >> 1)
                textReferences.add(t, cell.textRef >> 1);
            penRuns.add(numbering.indexOf(cell.pen));
            linkRuns.add(cell.linkID);
            anyLink = anyLink || cell.linkID != 0;
            if (cell.pen.flags.raw() & multicellLeadBit) {
                if (i + 1 < m && sameCell(cells[i + 1], continuationOf(cell))) {
                    i += 2;
                    continue;
                }
                loneLeads.add(t);
            }
            ++i;
        }
        out.varint(static_cast<std::uint64_t>(m));
        out.varint(text.size());
        out.bytes(text);
        penRuns.write(out);
        if (anyLink)
            linkRuns.write(out);
        else
            out.varint(0);
        codePointCounts.write(out, EntryValue::present);
        textReferences.write(out, EntryValue::present);
        loneLeads.write(out, EntryValue::none);
        return true;
    }
};

// Decodes one code point of text already validated as UTF-8.
std::uint32_t nextCodePoint(const std::uint8_t*& p)
{
    const std::uint8_t b = *p++;
    if (b < 0x80)
        return b;
    if (b < 0xE0) {
        const std::uint32_t cp = (std::uint32_t(b & 0x1F) << 6) | (p[0] & 0x3F);
        p += 1;
        return cp;
    }
    if (b < 0xF0) {
        const std::uint32_t cp = (std::uint32_t(b & 0x0F) << 12) | (std::uint32_t(p[0] & 0x3F) << 6) | (p[1] & 0x3F);
        p += 2;
        return cp;
    }
    const std::uint32_t cp = (std::uint32_t(b & 0x07) << 18) | (std::uint32_t(p[0] & 0x3F) << 12)
                             | (std::uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    p += 3;
    return cp;
}

std::uint64_t countCodePoints(std::string_view text)
{
    std::uint64_t n = 0;
    for (char c : text)
        n += (static_cast<std::uint8_t>(c) & 0xC0) != 0x80;
    return n;
}

} // namespace

// ---- decoding ------------------------------------------------------------------------------

bool LineStore::decodeRowForm(std::span<const std::uint8_t> form, std::span<const Pen> pens, std::span<Cell> out)
{
    WireReader reader(form);
    const std::uint64_t outSize = out.size();
    const std::uint64_t m = reader.varint();
    if (!reader.ok || m > outSize)
        return false;
    const std::string_view text = reader.utf8(8 * outSize);
    if (!reader.ok)
        return false;
    const std::uint64_t codePoints = countCodePoints(text);
    if (codePoints > 2 * m)
        return false;

    RunCursor penRuns;
    const std::uint64_t t = penRuns.read(reader, m, pens.empty() ? 0 : pens.size() - 1);
    if (!reader.ok || t > codePoints || (t > 0 && pens.empty()))
        return false;
    RunCursor linkRuns;
    const std::uint64_t linkTotal = linkRuns.read(reader, t, 0xFFFF);
    if (!reader.ok || (linkTotal != t && linkTotal != 0))
        return false;
    GapCursor counts, references, loneLeads;
    counts.read(reader, t, EntryValue::present, 2);
    references.read(reader, t, EntryValue::present, 0x7FFF);
    loneLeads.read(reader, t, EntryValue::none, 0);
    if (!reader.ok)
        return false;

    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* textEnd = p + text.size();
    std::uint64_t written = 0;
    for (std::uint64_t i = 0; i < t; ++i) {
        if (written >= m || p >= textEnd)
            return false;
        std::uint64_t k = 1;
        if (auto entry = counts.valueAt(i)) {
            if (*entry < 2)
                return false;
            k = *entry;
        }
        Cell& cell = out[written];
        cell = defaultBlankCell;
        cell.codePoint = nextCodePoint(p);
        if (k == 2) {
            if (p >= textEnd)
                return false;
            cell.extraCodePoint = nextCodePoint(p);
        }
        const std::uint64_t penIndex = penRuns.next();
        if (penIndex >= pens.size())
            return false;
        cell.pen = pens[penIndex];
        cell.linkID = static_cast<std::uint16_t>(linkTotal ? linkRuns.next() : 0);
        std::uint16_t textRef = k == 2 ? 1 : 0;
        if (auto id = references.valueAt(i)) {
            if (*id == 0)
                return false;
            textRef = static_cast<std::uint16_t>(textRef + 2 * *id);
        }
        cell.textRef = textRef;
        ++written;
        const bool lead = cell.pen.flags.raw() & multicellLeadBit;
        if (loneLeads.valueAt(i)) {
            if (!lead)
                return false;
        } else if (lead) {
            if (written >= m)
                return false;
            out[written] = continuationOf(cell);
            ++written;
        }
    }
    if (written != m || p != textEnd)
        return false;
    for (std::uint64_t i = m; i < outSize; ++i)
        out[i] = defaultBlankCell;
    return reader.atEnd();
}

std::size_t LineStore::blockHoldingIndex(std::uint64_t index) const
{
    // The last block whose first index is at or below the index.
    std::size_t low = 0, high = directory.count;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (directory[mid].firstIndex <= index)
            low = mid + 1;
        else
            high = mid;
    }
    return low == 0 ? directory.count : low - 1;
}

std::uint64_t LineStore::blockEndIndex(std::size_t position) const
{
    return position + 1 < directory.count ? directory[position + 1].firstIndex : endIndex;
}

void LineStore::decodeLine(int position)
{
    if (position < 0 || position >= count || directory.count == 0)
        return;
    const std::uint64_t oldest = oldestIndex();
    const std::size_t b = blockHoldingIndex(oldest + static_cast<std::uint64_t>(position));
    if (b >= directory.count)
        return;
    Block& block = directory[b];
    if (!block.folded || !block.forms)
        return;

    DecodedBlock* buffer = nullptr;
    for (DecodedBlock& candidate : decoded) {
        if (candidate.sequence == block.sequence)
            buffer = &candidate;
    }
    if (!buffer) {
        for (DecodedBlock& candidate : decoded) {
            if (candidate.sequence == 0 && candidate.cells) {
                buffer = &candidate;
                break;
            }
        }
    }
    if (!buffer) {
        for (DecodedBlock& candidate : decoded) {
            if (candidate.sequence == 0) {
                buffer = &candidate;
                break;
            }
        }
    }
    if (!buffer) {
        buffer = &decoded[0];
        for (DecodedBlock& candidate : decoded) {
            if (candidate.lastUse < buffer->lastUse)
                buffer = &candidate;
        }
        forgetDecodedBlock(*buffer);
    }
    if (!buffer->cells) {
        buffer->cells = allocateCells();
        if (!buffer->cells)
            return;
    }

    const FoldedForms& forms = *block.forms;
    const std::uint64_t first = std::max(block.firstIndex, oldest);
    const std::uint64_t end = blockEndIndex(b);
    std::uint64_t used = 0;
    for (std::uint64_t index = first; index < end; ++index) {
        ScrollLine& line = slotAt(static_cast<int>(index - oldest));
        if (line.length <= 0)
            continue;
        const std::uint64_t entry = index - block.firstIndex;
        if (entry >= forms.entries.size() || used + static_cast<std::uint64_t>(line.length) > blockCells)
            break;
        const std::uint32_t from = formEntryOffset(forms.entries[entry]);
        const std::uint32_t to = entry + 1 < forms.entries.size() ? formEntryOffset(forms.entries[entry + 1])
                                                                  : static_cast<std::uint32_t>(forms.bytes.size());
        if (from > to || to > forms.bytes.size())
            break;
        Cell* cells = buffer->cells.get() + used;
        if (!decodeRowForm({forms.bytes.data() + from, to - from}, forms.pens,
                           {cells, static_cast<std::size_t>(line.length)}))
            break;
        line.cells = cells;
        used += static_cast<std::uint64_t>(line.length);
    }
    buffer->sequence = block.sequence;
    buffer->lastUse = ++decodeTick;
}

void LineStore::detachBlockRows(std::size_t position)
{
    const Block& block = directory[position];
    const std::uint64_t oldest = oldestIndex();
    const std::uint64_t end = blockEndIndex(position);
    for (std::uint64_t index = std::max(block.firstIndex, oldest); index < end; ++index)
        slotAt(static_cast<int>(index - oldest)).cells = nullptr;
}

void LineStore::forgetDecodedBlock(DecodedBlock& buffer)
{
    if (buffer.sequence != 0 && directory.count > 0) {
        std::size_t low = 0, high = directory.count;
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            if (directory[mid].sequence < buffer.sequence)
                low = mid + 1;
            else
                high = mid;
        }
        if (low < directory.count && directory[low].sequence == buffer.sequence && directory[low].folded)
            detachBlockRows(low);
    }
    buffer.sequence = 0;
}

void LineStore::releaseBlock(Block& block)
{
    giveBackStorage(std::move(block.storage));
    block.forms.reset();
    block.cellCapacity = 0;
    for (DecodedBlock& buffer : decoded) {
        if (buffer.sequence == block.sequence)
            buffer.sequence = 0;
    }
}

// ---- folding -------------------------------------------------------------------------------

bool LineStore::foldColdBlocks(int budget)
{
    if (directory.count < 3)
        return false;
    const std::size_t candidates = directory.count - 2;
    if (gate && gate->readers.load() > 0) {
        for (std::size_t i = 0; i < candidates; ++i) {
            if (!directory[i].folded && !directory[i].unfoldable)
                return true;
        }
        return false;
    }
    for (std::size_t i = 0; i < candidates; ++i) {
        const Block& block = directory[i];
        if (block.folded || block.unfoldable)
            continue;
        if (budget <= 0)
            return true;
        foldBlock(i);
        --budget;
    }
    return false;
}

bool foldColdScrollback(Model& terminal, int budget)
{
    return terminal.lineStore ? terminal.lineStore->foldColdBlocks(budget) : false;
}

void LineStore::foldBlock(std::size_t position)
{
    if (position >= directory.count)
        return;
    Block& block = directory[position];
    if (block.folded || !block.storage)
        return;
    const std::uint64_t oldest = oldestIndex();
    const std::uint64_t end = blockEndIndex(position);
    if (block.firstIndex < oldest)
        block.firstIndex = oldest;
    if (end - block.firstIndex > maxFoldedRowIndices) {
        block.unfoldable = 1;
        block.forms.reset();
        return;
    }

    auto markUnfoldable = [&] {
        block.unfoldable = 1;
        block.forms.reset();
    };

    std::unique_ptr<FoldedForms> forms(new (std::nothrow) FoldedForms);
    if (!forms)
        return;
    try {
        forms->bytes.reserve(static_cast<std::size_t>(8 * (end - block.firstIndex))
                             + static_cast<std::size_t>(block.usedCells));
        forms->entries.reserve(static_cast<std::size_t>(end - block.firstIndex));
        auto numbering = std::make_unique<PenNumbering>(forms->pens);
        RowFormWriter rowWriter;
        WireWriter writer{&forms->bytes};
        for (std::uint64_t index = block.firstIndex; index < end; ++index) {
            const ScrollLine& line = slotAt(static_cast<int>(index - oldest));
            forms->entries.push_back(formEntry(static_cast<std::uint32_t>(forms->bytes.size()), line.length,
                                               line.wrapped, line.needsShaping, line.lineAttribute));
            if (line.length <= 0)
                continue;
            if (!rowWriter.write(line.cells, line.length, *numbering, writer) || forms->pens.size() > maxPens) {
                markUnfoldable();
                return;
            }
        }
        if (forms->bytes.size() > UINT32_MAX) {
            markUnfoldable();
            return;
        }
        forms->bytes.shrink_to_fit();
        forms->pens.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        return; // left as it was; a later idle call may try again
    }

    CellStorage verification = spareStorage ? std::move(spareStorage) : allocateCells();
    if (!verification)
        return;

    // Every row must decode back to exactly the cells it replaces before the storage goes.
    bool equal = true;
    std::uint64_t used = 0;
    for (std::uint64_t index = block.firstIndex; index < end && equal; ++index) {
        const ScrollLine& line = slotAt(static_cast<int>(index - oldest));
        if (line.length <= 0)
            continue;
        const std::uint64_t entry = index - block.firstIndex;
        const std::uint32_t from = formEntryOffset(forms->entries[entry]);
        const std::uint32_t to = entry + 1 < forms->entries.size() ? formEntryOffset(forms->entries[entry + 1])
                                                                   : static_cast<std::uint32_t>(forms->bytes.size());
        const auto n = static_cast<std::size_t>(line.length);
        if (used + n > blockCells) {
            equal = false;
            break;
        }
        Cell* out = verification.get() + used;
        equal = decodeRowForm({forms->bytes.data() + from, to - from}, forms->pens, {out, n})
                && std::memcmp(out, line.cells, n * sizeof(Cell)) == 0;
        used += n;
    }
    giveBackStorage(std::move(verification));
    if (!equal) {
        markUnfoldable();
        return;
    }
    for (std::uint64_t index = block.firstIndex; index < end; ++index)
        slotAt(static_cast<int>(index - oldest)).cells = nullptr;
    giveBackStorage(std::move(block.storage));
    block.cellCapacity = 0;
    block.folded = 1;
    block.forms = std::move(forms);
}

} // namespace Halcyrune::Screen
