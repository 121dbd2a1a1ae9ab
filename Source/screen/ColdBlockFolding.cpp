// Folding of cold history blocks into compact row forms, and decoding them back.

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/Wire.h"
#include "screen/LineStore.h"
#include "screen/Model.h"
#include "screen/RowForms.h"
#include "screen/RunLists.h"

namespace Halcyrune::Screen {

using Protocol::Sync::WireReader;
using Protocol::Sync::WireWriter;

namespace {

// Upper bound on the row indices one folded block may span. foldBlock marks a block with more than
// this unfoldable before it allocates anything.
constexpr std::uint64_t maxFoldedRowIndices = 32768;
constexpr std::size_t maxPens = 1024; // a folded block numbers its pens in a table of its own
using detail::continuationOf;
using detail::isScalarValue;
using detail::multicellLeadBit;
using detail::PenNumbering;
using detail::RowFormWriter;

// Decodes one code point of text already validated as UTF-8.
std::uint32_t nextCodePoint(const std::uint8_t*& p)
{
    // There are no bounds checks here: the text must be whole, valid UTF-8, and the caller must
    // have made sure that p is before the end. p is left on the first byte of the next code point.
    const std::uint8_t b = *p++;
    if (b < 0x80)
        return b;
    if (b < 0xE0) {
        const std::uint32_t cp = (std::uint32_t(b & 0x1F) << 6) | (p[0] & 0x3F);
        p += 1;
        return cp;
    }
    if (b < 0xF0) {
        // Example: the bytes E2 82 AC give 0x2 << 12, 0x02 << 6 and 0x2C, which combine to 0x20AC.
        const std::uint32_t cp = (std::uint32_t(b & 0x0F) << 12) | (std::uint32_t(p[0] & 0x3F) << 6) | (p[1] & 0x3F);
        p += 2;
        return cp;
    }
    const std::uint32_t cp = (std::uint32_t(b & 0x07) << 18) | (std::uint32_t(p[0] & 0x3F) << 12)
                             | (std::uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    p += 3;
    return cp;
}

// Counts the bytes that are not continuation bytes (binary 10xxxxxx), so valid text yields one per
// code point without being decoded.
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
    // The fields are read in a fixed order: cell count, text, pen runs, link runs, then the three
    // gap lists. Any inconsistency returns false, by which time part of out may already be
    // written, so a caller must not use the cells after a failure.
    WireReader reader(form);
    const std::uint64_t outSize = out.size();
    // m counts the cells the form describes, continuations included. Cells from m up to the row's
    // length are filled with blanks at the end.
    const std::uint64_t m = reader.varint();
    if (!reader.ok || m > outSize)
        return false;
    // A cell holds at most two code points of at most four bytes each, hence eight bytes per cell
    // of the row.
    const std::string_view text = reader.utf8(8 * outSize);
    if (!reader.ok)
        return false;
    const std::uint64_t codePoints = countCodePoints(text);
    if (codePoints > 2 * m)
        return false;

    RunCursor penRuns;
    // t is the number of characters, as the pen runs cover them one by one. With an empty pen
    // table there is no valid pen index, so such a form may hold no characters at all.
    const std::uint64_t t = penRuns.read(reader, m, pens.empty() ? 0 : pens.size() - 1);
    if (!reader.ok || t > codePoints || (t > 0 && pens.empty()))
        return false;
    RunCursor linkRuns;
    // Links cover either all t characters or none. A total of zero means that the row has no links
    // and linkID stays 0.
    const std::uint64_t linkTotal = linkRuns.read(reader, t, 0xFFFF);
    if (!reader.ok || (linkTotal != t && linkTotal != 0))
        return false;
    // These lists are sparse, naming just the exceptional characters: those with a second code
    // point, those with pooled text, and leads that stand without a continuation.
    GapCursor counts, references, loneLeads;
    counts.read(reader, t, EntryValue::present, 2);
    references.read(reader, t, EntryValue::present, 0x7FFF);
    loneLeads.read(reader, t, EntryValue::none, 0);
    if (!reader.ok)
        return false;

    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* textEnd = p + text.size();
    std::uint64_t written = 0;
    const bool plain = linkTotal == 0 && !counts.pending && !references.pending && !loneLeads.pending;
    if (plain) {
        // Most rows: one code point per character, no links, no pooled text and every lead
        // followed by its continuation; the pen runs are filled a run at a time.
        for (std::uint64_t i = 0; i < t;) {
            const std::uint64_t penIndex = penRuns.next();
            if (penIndex >= pens.size())
                return false;
            // next() has already taken one character of the run and offsetLeft holds the rest. For
            // a run of five, offsetLeft is 4, run becomes 5 and offsetLeft drops to 0, so the
            // following next() begins a new run.
            const std::uint64_t run = std::min<std::uint64_t>(1 + penRuns.offsetLeft, t - i);
            penRuns.offsetLeft -= run - 1;
            Cell pattern = defaultBlankCell;
            pattern.pen = pens[penIndex];
            const bool lead = pattern.pen.flags.raw() & multicellLeadBit;
            // One continuation serves the whole run, because its characters share a pen and a
            // plain row has neither links nor pooled text.
            const Cell continuation = continuationOf(pattern);
            std::uint64_t k = 0;
            // Both bounds are tested once for the whole run: enough cells remain, and at least one
            // byte per character. The loop stops at the first non-ASCII byte, and the checked loop
            // below carries on from the same k.
            if (!lead && run <= m - written && run <= static_cast<std::uint64_t>(textEnd - p)) {
                // ASCII narrow characters, the common case, without the per-cell checks.
                Cell* o = out.data() + written;
                for (; k < run && p[k] < 0x80; ++k) {
                    std::memcpy(static_cast<void*>(o + k), &pattern, sizeof(Cell));
                    o[k].codePoint = p[k];
                }
                p += k;
                written += k;
            }
            for (; k < run; ++k) {
                if (written >= m || p >= textEnd)
                    return false;
                Cell& cell = out[written++];
                cell = pattern;
                cell.codePoint = *p < 0x80 ? *p++ : nextCodePoint(p);
                // A lead fills two cells, itself and its continuation, so the room in the row has
                // to be tested a second time.
                if (lead) {
                    if (written >= m)
                        return false;
                    out[written++] = continuation;
                }
            }
            i += run;
        }
    }
    for (std::uint64_t i = plain ? t : 0; i < t; ++i) {
        if (written >= m || p >= textEnd)
            return false;
        std::uint64_t k = 1;
        // Characters without an entry have one code point. An entry below 2 would restate that
        // default and is rejected.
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
        // The low bit tells that the cell has an extra code point, and the id sits above it. Id 5
        // with two code points gives 1 + 2 * 5 = 11; the largest id, 0x7FFF, gives at most 65535,
        // which still fits 16 bits.
        std::uint16_t textRef = k == 2 ? 1 : 0;
        if (auto id = references.valueAt(i)) {
            if (*id == 0)
                return false;
            textRef = static_cast<std::uint16_t>(textRef + 2 * *id);
        }
        cell.textRef = textRef;
        ++written;
        const bool lead = cell.pen.flags.raw() & multicellLeadBit;
        // A lone-lead entry on a character that is not a lead is malformed. On a real lead it
        // means that no continuation cell is written after it.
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
    // The characters must fill exactly m cells and use up the text; a shortfall or a surplus means
    // that the form's parts disagree.
    if (written != m || p != textEnd)
        return false;
    for (std::uint64_t i = m; i < outSize; ++i)
        out[i] = defaultBlankCell;
    return reader.atEnd();
}

// Binary search for the first block that starts above the index, then one step back. With first
// indices 0, 100 and 250, index 120 stops at low = 2 and returns 1. Returns directory.count when
// the index precedes the first block or the directory is empty. The blocks must be in ascending
// order of firstIndex.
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

// The end is exclusive: the first index of the next block, or endIndex for the newest one.
std::uint64_t LineStore::blockEndIndex(std::size_t position) const
{
    return position + 1 < directory.count ? directory[position + 1].firstIndex : endIndex;
}

// Makes a folded row readable by decoding its whole block into one of the decoded buffers and
// pointing the rows there. Nothing is reported on failure: the row's cells simply stay null.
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

    // Buffers are tried in order of cost: one that already holds this block, a free one with cells
    // allocated, a free one without, and finally the least recently used. A sequence of 0 marks a
    // buffer as free.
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
        // The rows of the evicted block still point into this buffer. They must be detached first,
        // or they would show the cells of the block decoded next.
        forgetDecodedBlock(*buffer);
    }
    if (!buffer->cells) {
        buffer->cells = allocateCells();
        if (!buffer->cells)
            return;
    }

    const FoldedForms& forms = *block.forms;
    // The oldest rows of the block may already be gone from the store, and slotAt counts from the
    // oldest row kept, so the walk may not start below it.
    const std::uint64_t first = std::max(block.firstIndex, oldest);
    const std::uint64_t end = blockEndIndex(b);
    std::uint64_t used = 0;
    const bool extending = buffer->sequence == block.sequence;
    for (std::uint64_t index = first; index < end; ++index) {
        ScrollLine& line = slotAt(static_cast<int>(index - oldest));
        if (line.length <= 0)
            continue;
        if (extending && line.cells != nullptr) {
            // Decoded before; rows the block received since are decoded after it.
            used = static_cast<std::uint64_t>(line.cells - buffer->cells.get()) + static_cast<std::uint64_t>(line.length);
            continue;
        }
        // Entries are counted from the block's first index, not from the first row still kept.
        // With firstIndex 1000 and oldest 1010, the first row decoded uses entry 10.
        const std::uint64_t entry = index - block.firstIndex;
        if (entry >= forms.entries.size() || used + static_cast<std::uint64_t>(line.length) > blockCells)
            break;
        // An entry stores just the start of its form. The form ends where the next one starts, or
        // at the end of the bytes for the last entry.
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
    // Set even when the loop stopped early, because rows decoded before that point into the buffer
    // and have to be found again when it is reused.
    buffer->sequence = block.sequence;
    buffer->lastUse = ++decodeTick;
}

// Reads one row without changing the store: a folded row that is not decoded goes into scratch,
// and no decoded buffer is taken or evicted. The result may therefore point into scratch and lasts
// only as long as its contents. Returns null for a bad position, a scratch shorter than the row,
// or a form that does not decode.
const Cell* LineStore::rowCellsForReading(int position, std::span<Cell> scratch) const
{
    if (position < 0 || position >= count || !lines)
        return nullptr;
    const ScrollLine& line = slotAt(position);
    if (line.length <= 0 || line.cells != nullptr)
        return line.cells;
    const std::uint64_t index = oldestIndex() + static_cast<std::uint64_t>(position);
    const std::size_t b = blockHoldingIndex(index);
    if (b >= directory.count || static_cast<std::size_t>(line.length) > scratch.size())
        return nullptr;
    const Block& block = directory[b];
    if (!block.folded || !block.forms)
        return nullptr;
    const FoldedForms& forms = *block.forms;
    const std::uint64_t entry = index - block.firstIndex;
    if (entry >= forms.entries.size())
        return nullptr;
    const std::uint32_t from = formEntryOffset(forms.entries[entry]);
    const std::uint32_t to = entry + 1 < forms.entries.size() ? formEntryOffset(forms.entries[entry + 1])
                                                              : static_cast<std::uint32_t>(forms.bytes.size());
    if (from > to || to > forms.bytes.size())
        return nullptr;
    const std::span<Cell> out = scratch.first(static_cast<std::size_t>(line.length));
    if (!decodeRowForm({forms.bytes.data() + from, to - from}, forms.pens, out))
        return nullptr;
    return out.data();
}

// Clears the cell pointers of the block's rows that are still kept. Starting at the oldest row
// keeps the unsigned subtraction from wrapping.
void LineStore::detachBlockRows(std::size_t position)
{
    const Block& block = directory[position];
    const std::uint64_t oldest = oldestIndex();
    const std::uint64_t end = blockEndIndex(position);
    for (std::uint64_t index = std::max(block.firstIndex, oldest); index < end; ++index)
        slotAt(static_cast<int>(index - oldest)).cells = nullptr;
}

// Frees the buffer for another block but keeps its cells allocated for reuse. The block is found
// by binary search, which needs sequences in ascending order. Rows are detached only if the block
// is folded, since the rows of an unfolded block do not depend on the buffer.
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

// Hands back what the block owns and frees any decoded buffer holding it. Row pointers are not
// cleared here, so the block's rows must not be read through them afterwards.
void LineStore::releaseBlock(Block& block)
{
    giveBackStorage(std::move(block.storage));
    forgetPenNumbering(block.sequence);
    giveBackForms(std::move(block.forms));
    block.cellCapacity = 0;
    for (DecodedBlock& buffer : decoded) {
        if (buffer.sequence == block.sequence)
            buffer.sequence = 0;
    }
}

// ---- folding -------------------------------------------------------------------------------

bool LineStore::foldColdBlocks(int budget)
{
    // The two newest blocks are left out, so with fewer than three there is no candidate and the
    // subtraction below cannot wrap. A true result means that an eligible block was left over.
    if (directory.count < 3)
        return false;
    const std::size_t candidates = directory.count - 2;
    // Folding clears row pointers and gives cell storage back while a reader might be using them.
    // With readers present nothing is folded, and the result just tells whether work is waiting.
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
        // The budget counts attempts, so a block that turns out unfoldable uses it up as well.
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

// Folds at most one block per foldCheckRows rows counted. A true result means that the check ran,
// not that a block was folded.
bool LineStore::foldColdBlocksWhenDue()
{
    if (rowsSinceFoldCheck < foldCheckRows)
        return false;
    rowsSinceFoldCheck = 0;
    foldColdBlocks(1);
    return true;
}

bool foldColdScrollbackWhenDue(Model& terminal)
{
    return terminal.lineStore ? terminal.lineStore->foldColdBlocksWhenDue() : false;
}

// Works in three stages: encode the rows, decode them again for comparison, and only then give up
// the storage. Until the last stage the rows keep their cells, so an early return loses nothing.
// Running out of memory leaves the block eligible, while a row that cannot be represented marks it
// unfoldable.
void LineStore::foldBlock(std::size_t position)
{
    if (position >= directory.count)
        return;
    Block& block = directory[position];
    if (block.folded || !block.storage)
        return;
    const std::uint64_t oldest = oldestIndex();
    const std::uint64_t end = blockEndIndex(position);
    // Rows older than this are gone. Raising the first index makes entry 0 belong to the first row
    // still kept, which later lookups rely on when they subtract firstIndex.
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
        // An estimate to limit regrowth: eight bytes per row and one per used cell, so 100 rows
        // with 4000 used cells reserve 4800 bytes.
        forms->bytes.reserve(static_cast<std::size_t>(8 * (end - block.firstIndex))
                             + static_cast<std::size_t>(block.usedCells));
        forms->entries.reserve(static_cast<std::size_t>(end - block.firstIndex));
        auto numbering = std::make_unique<PenNumbering>(forms->pens.writable());
        RowFormWriter rowWriter;
        WireWriter writer{&forms->bytes};
        for (std::uint64_t index = block.firstIndex; index < end; ++index) {
            const ScrollLine& line = slotAt(static_cast<int>(index - oldest));
            // Pushed before the row is written, so that the offset is where its form starts. Empty
            // rows get an entry too, which keeps entry numbers equal to the index minus
            // firstIndex.
            forms->entries.push_back(formEntry(static_cast<std::uint32_t>(forms->bytes.size()), line.length,
                                               line.wrapped, line.needsShaping, line.lineAttribute));
            if (line.length <= 0)
                continue;
            if (!rowWriter.write(line.cells, line.length, *numbering, writer) || forms->pens.size() > maxPens) {
                markUnfoldable();
                return;
            }
        }
        // Entry offsets are 32 bits wide; beyond that they would have wrapped, so the forms are
        // discarded.
        if (forms->bytes.size() > UINT32_MAX) {
            markUnfoldable();
            return;
        }
        forms->bytes.shrink_to_fit();
        forms->pens.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        return; // left as it was; a later idle call may try again
    }

    // The spare storage is used first to save an allocation, and giveBackStorage takes it back
    // after the comparison.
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
        // The comparison is bytewise over whole cells, so a difference in any field, not just the
        // visible text, rejects the fold.
        equal = decodeRowForm({forms->bytes.data() + from, to - from}, forms->pens, {out, n})
                && std::memcmp(out, line.cells, n * sizeof(Cell)) == 0;
        used += n;
    }
    giveBackStorage(std::move(verification));
    if (!equal) {
        markUnfoldable();
        return;
    }
    // The pointers lead into the storage given back next, so they are cleared first. From here on
    // the rows are read through the forms.
    for (std::uint64_t index = block.firstIndex; index < end; ++index)
        slotAt(static_cast<int>(index - oldest)).cells = nullptr;
    giveBackStorage(std::move(block.storage));
    block.cellCapacity = 0;
    block.folded = 1;
    block.forms = std::move(forms);
}

} // namespace Halcyrune::Screen
