#pragma once

// The writing side of the compact row form history keeps its rows in: the text of a row's
// characters, a run list of their pens (numbered per block), their links and the few characters
// with two code points, pooled text or a lone lead. Used when a row enters history and when idle
// work folds a cold block; LineStore::decodeRowForm reads it back.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "codec/Wire.h"
#include "screen/RunLists.h"
#include "text/Cell.h"

namespace Halcyrune::Screen::detail {

// Pens one table holds: the blocks sharing it close when a row would take it beyond.
constexpr std::size_t maxBlockPens = 8192;
constexpr std::size_t maxRowPens = 1024; // a row's cells
constexpr std::uint16_t multicellLeadBit = 0x0100;

inline bool sameCell(const Cell& a, const Cell& b) { return std::memcmp(&a, &b, sizeof(Cell)) == 0; }
inline bool samePen(const Pen& a, const Pen& b) { return std::memcmp(&a, &b, sizeof(Pen)) == 0; }

inline bool isScalarValue(std::uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// What a lead cell's covered neighbour holds: no text, the lead's pen with the continuation flag.
inline Cell continuationOf(const Cell& lead)
{
    Cell cell = lead;
    cell.codePoint = 0;
    cell.extraCodePoint = 0;
    cell.textRef = 0;
    cell.pen.flags = AttributeSet::fromRaw(static_cast<std::uint16_t>((lead.pen.flags.raw() & 0xF4FF) | 0x0200));
    return cell;
}

// Whether `next` is exactly what continuationOf(lead) gives, compared field by field.
inline bool isContinuationOf(const Cell& next, const Cell& lead)
{
    static_assert(offsetof(Pen, flags) == 0 && sizeof(AttributeSet) == 2);
    const auto flags = static_cast<std::uint16_t>((lead.pen.flags.raw() & 0xF4FF) | 0x0200);
    return next.codePoint == 0 && next.extraCodePoint == 0 && next.textRef == 0 && next.linkID == lead.linkID
           && next.pen.flags.raw() == flags
           && std::memcmp(reinterpret_cast<const std::uint8_t*>(&next.pen) + 2,
                          reinterpret_cast<const std::uint8_t*>(&lead.pen) + 2, sizeof(Pen) - 2)
                  == 0;
}

struct PenKey {
    std::uint32_t words[5];
};

// Each of the key's three words goes through its own multiply, so a pen that differs from another
// in any field lands elsewhere with a handful of instructions instead of a chain over five words.
struct PenKeyHash {
    std::uint64_t operator()(const PenKey& key) const
    {
        std::uint64_t first, second;
        std::memcpy(&first, key.words, sizeof first);
        std::memcpy(&second, key.words + 2, sizeof second);
        std::uint64_t h = (first ^ 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull;
        h ^= (second ^ (h >> 31)) * 0x94D049BB133111EBull;
        h ^= (key.words[4] + (h >> 29)) * 0xD6E8FEB86659FD93ull;
        return h ^ (h >> 32);
    }
};

inline PenKey keyOf(const Pen& pen)
{
    static_assert(sizeof(Pen) == sizeof(PenKey));
    PenKey key;
    std::memcpy(key.words, &pen, sizeof(Pen));
    return key;
}

// Numbers the distinct pens of one table in order of first use. Open addressing over a table
// more than twice the size of the largest pen table a row can push it to, so it never fills.
class PenNumbering {
public:
    PenNumbering() { std::fill(std::begin(slots_), std::end(slots_), empty); }
    explicit PenNumbering(std::vector<Pen>& pens) : PenNumbering() { pens_ = &pens; }

    // Numbers the pens of another table, keeping the indexes it already gave them.
    void attach(std::vector<Pen>& pens)
    {
        std::fill(std::begin(slots_), std::end(slots_), empty);
        last_ = empty;
        std::fill(std::begin(recent_), std::end(recent_), empty);
        lastAdded_ = false;
        pens_ = &pens;
        for (std::size_t i = 0; i < pens.size() && i < tableSize / 2; ++i) {
            std::size_t slot = PenKeyHash{}(keyOf(pens[i])) & (tableSize - 1);
            while (slots_[slot] != empty)
                slot = (slot + 1) & (tableSize - 1);
            slots_[slot] = static_cast<std::uint16_t>(i);
        }
    }
    const std::vector<Pen>* table() const { return pens_; }

    std::uint32_t indexOf(const Pen& pen)
    {
        if (last_ != empty && samePen((*pens_)[last_], pen))
            return last_;
        return indexOfNotLast(pen);
    }

    // For a caller that has just seen `pen` differ from the last pen looked up.
    std::uint32_t indexOfNotLast(const Pen& pen)
    {
        std::vector<Pen>& pens = *pens_;
        // A row of mixed text goes back and forth between its narrow, wide and emoji pens; one that
        // brings a new pen at every cell (a colour each) would only pay for the comparisons.
        if (!lastAdded_) {
            for (std::uint16_t& recent : recent_) {
                if (recent != empty && samePen(pens[recent], pen)) {
                    std::swap(recent, last_);
                    return last_;
                }
            }
        }
        std::size_t slot = PenKeyHash{}(keyOf(pen)) & (tableSize - 1);
        while (slots_[slot] != empty) {
            if (samePen(pens[slots_[slot]], pen)) {
                lastAdded_ = false;
                return remember(slots_[slot]);
            }
            slot = (slot + 1) & (tableSize - 1);
        }
        const auto index = static_cast<std::uint16_t>(pens.size());
        pens.push_back(pen);
        slots_[slot] = index;
        lastAdded_ = true;
        return remember(index);
    }

private:
    std::uint16_t remember(std::uint16_t index)
    {
        recent_[1] = recent_[0];
        recent_[0] = last_;
        return last_ = index;
    }

    static constexpr std::size_t tableSize = 32768;
    static_assert(tableSize >= 2 * (maxBlockPens + maxRowPens));
    static constexpr std::uint16_t empty = 0xFFFF;
    std::vector<Pen>* pens_ = nullptr;
    std::uint16_t slots_[tableSize];
    std::uint16_t last_ = empty;
    std::uint16_t recent_[2] = {empty, empty}; // the pens before the last, most recent first
    bool lastAdded_ = false;                     // the last pen looked up by its hash was new
};

// Writes UTF-8 through a raw pointer into room made beforehand; callers pass scalar values only.
inline std::uint8_t* putUTF8(std::uint8_t* p, std::uint32_t cp)
{
    if (cp < 0x80) {
        *p++ = static_cast<std::uint8_t>(cp);
    } else if (cp < 0x800) {
        *p++ = static_cast<std::uint8_t>(0xC0 | (cp >> 6));
        *p++ = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *p++ = static_cast<std::uint8_t>(0xE0 | (cp >> 12));
        *p++ = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    } else {
        *p++ = static_cast<std::uint8_t>(0xF0 | ((cp >> 18) & 0x07));
        *p++ = static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F));
        *p++ = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    }
    return p;
}

static_assert(offsetof(Cell, pen) == 4 && offsetof(Cell, extraCodePoint) == 24 && offsetof(Cell, textRef) == 30);
static_assert(std::endian::native == std::endian::little); // a pen's flags are the low half of cellWord(cell, 0) >> 32

// The 64-bit word at a byte offset of a cell: its pen lies at 4..23, everything beyond the pen at
// 24..31.
inline std::uint64_t cellWord(const Cell& cell, std::size_t offset)
{
    std::uint64_t word;
    std::memcpy(&word, reinterpret_cast<const std::uint8_t*>(&cell) + offset, sizeof word);
    return word;
}

// What history's own forms do with a cell's links and text references: keep them as numbers. The
// Sync row records (protocol/RowRecords.cpp) check and note them instead, and number their pens in
// the pane's dictionaries.
struct KeptReferences {
    // A second code point that the cell does not announce makes the row unwritable.
    static constexpr bool refusesUnannouncedCodePoint = true;
    static bool textReference(const Cell&) { return true; }
    static void link(std::uint16_t) {}
};

struct RowFormWriter {
    // Scratch for the row's form, only ever grown: its length and text size go last into room
    // before the text, its lists after the text, and the form leaves in one copy.
    std::vector<std::uint8_t> text;
    RunList penRuns, linkRuns;
    GapList codePointCounts, textReferences, loneLeads;

    // Appends the form of one row; false when a cell holds what the form cannot carry: a code point
    // that is not a scalar value, or a second code point the cell does not announce.
    bool write(const Cell* cells, int n, PenNumbering& numbering, Protocol::Sync::WireWriter& out)
    {
        KeptReferences kept;
        return write(cells, n, numbering, out, kept);
    }

    // The same walk with another pen numbering (indexOf and indexOfNotLast) and another treatment of
    // references: references.textReference(cell) may refuse the row, references.link(id) sees every
    // cell's link id that is not 0.
    template <typename Numbering, typename References>
    bool write(const Cell* cells, int n, Numbering& numbering, Protocol::Sync::WireWriter& out, References& references)
    {
        int m = n;
        while (m > 0 && sameCell(cells[m - 1], defaultBlankCell))
            --m;
        // Only ever grown: rows of every length pass through, and growing it back zero-filled the
        // difference each time.
        if (text.size() < headRoom + 8 * static_cast<std::size_t>(m))
            text.resize(headRoom + 8 * static_cast<std::size_t>(m));
        penRuns.clear();
        linkRuns.clear();
        codePointCounts.clear();
        textReferences.clear();
        loneLeads.clear();
        std::uint8_t* p = text.data() + headRoom;
        bool anyLink = false;
        const Cell* runCell = nullptr; // a cell in the open pen run: equal pens need no lookup
        std::uint64_t t = 0;
        for (int i = 0; i < m; ++t) {
            if (runCell) {
                // The common stretch: narrow characters in the open run's pen with nothing else
                // attached. Not when that pen is a lead's: each lead needs its continuation checked.
                const int start = i;
                const std::uint64_t penWords = cellWord(*runCell, 0) >> 32;
                const std::uint64_t w1 = cellWord(*runCell, 8);
                const std::uint64_t w2 = cellWord(*runCell, 16);
                const bool leadPen = (runCell->pen.flags.raw() & multicellLeadBit) != 0;
                while (i < m && !leadPen) {
                    const Cell& c = cells[i];
                    const std::uint64_t a = cellWord(c, 0);
                    if ((a >> 32) != penWords || cellWord(c, 8) != w1 || cellWord(c, 16) != w2 || cellWord(c, 24) != 0)
                        break;
                    const auto cp = static_cast<std::uint32_t>(a);
                    if (cp < 0x80) {
                        *p++ = static_cast<std::uint8_t>(cp);
                    } else if (cp < 0x800) {
                        // Accented Latin, Greek, Cyrillic: a scalar value by its range.
                        p[0] = static_cast<std::uint8_t>(0xC0 | (cp >> 6));
                        p[1] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
                        p += 2;
                    } else {
                        if (!isScalarValue(cp))
                            break;
                        p = putUTF8(p, cp);
                    }
                    ++i;
                }
                if (i > start) {
                    const auto stretch = static_cast<std::uint64_t>(i - start);
                    penRuns.runs.back().count += stretch;
                    if (anyLink) {
                        if (linkRuns.runs.back().value == 0)
                            linkRuns.runs.back().count += stretch;
                        else
                            linkRuns.runs.push_back({stretch, 0});
                    }
                    t += stretch;
                    if (i >= m)
                        break;
                }
                if (leadPen) {
                    // The stretch of a wide script: leads in the open run's pen with nothing else
                    // attached, each followed by its continuation: continuationOf such a lead, whose
                    // first word is the lead's pen with the continuation's flags, the rest the
                    // lead's pen and zeros. Compared a word at a time from registers: a continuation
                    // built in memory and read back at once stalls on the stores that built it.
                    const std::uint64_t continuationWord =
                        ((penWords & ~std::uint64_t{0xFFFF}) | ((penWords & 0xF4FF) | 0x0200)) << 32;
                    std::uint64_t pairs = 0;
                    while (i + 1 < m) {
                        const Cell& c = cells[i];
                        const std::uint64_t a = cellWord(c, 0);
                        const auto cp = static_cast<std::uint32_t>(a);
                        const Cell& next = cells[i + 1];
                        if ((a >> 32) != penWords || cellWord(c, 8) != w1 || cellWord(c, 16) != w2 || cellWord(c, 24) != 0
                            || cellWord(next, 0) != continuationWord || cellWord(next, 8) != w1
                            || cellWord(next, 16) != w2 || cellWord(next, 24) != 0)
                            break;
                        if (cp - 0x800 < 0xD800 - 0x800) {
                            // Han, kana, Hangul: three bytes and a scalar value by their range.
                            p[0] = static_cast<std::uint8_t>(0xE0 | (cp >> 12));
                            p[1] = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
                            p[2] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
                            p += 3;
                        } else {
                            if (!isScalarValue(cp))
                                break;
                            p = putUTF8(p, cp);
                        }
                        i += 2;
                        ++pairs;
                    }
                    if (pairs > 0) {
                        penRuns.runs.back().count += pairs;
                        if (anyLink) {
                            if (linkRuns.runs.back().value == 0)
                                linkRuns.runs.back().count += pairs;
                            else
                                linkRuns.runs.push_back({pairs, 0});
                        }
                        t += pairs;
                        if (i >= m)
                            break;
                    }
                }
            }
            const Cell& cell = cells[i];
            const std::uint32_t cp = cell.codePoint;
            if (cp < 0x80) {
                *p++ = static_cast<std::uint8_t>(cp);
            } else {
                if (!isScalarValue(cp))
                    return false;
                p = putUTF8(p, cp);
            }
            if ((cell.textRef | cell.extraCodePoint | cell.linkID) != 0) [[unlikely]] {
                if (cell.textRef & 1) {
                    if (!isScalarValue(cell.extraCodePoint))
                        return false;
                    p = putUTF8(p, cell.extraCodePoint);
                    codePointCounts.add(t, 2);
                } else if (cell.extraCodePoint != 0 && References::refusesUnannouncedCodePoint) {
                    return false;
                }
                if (cell.textRef >> 1) {
                    if (!references.textReference(cell))
                        return false;
                    textReferences.add(t, cell.textRef >> 1);
                }
                if (cell.linkID != 0) {
                    references.link(cell.linkID);
                    if (!anyLink) {
                        anyLink = true;
                        if (t > 0)
                            linkRuns.runs.push_back({t, 0});
                    }
                }
            }
            if (anyLink)
                linkRuns.add(cell.linkID);
            if (runCell && samePen(runCell->pen, cell.pen)) {
                ++penRuns.runs.back().count;
            } else {
                // The open run's pen was the last one looked up.
                penRuns.add(runCell ? numbering.indexOfNotLast(cell.pen) : numbering.indexOf(cell.pen));
                runCell = &cell;
            }
            if (cell.pen.flags.raw() & multicellLeadBit) [[unlikely]] {
                if (i + 1 < m && isContinuationOf(cells[i + 1], cell)) {
                    i += 2;
                    continue;
                }
                loneLeads.add(t);
            }
            ++i;
        }
        const auto textSize = static_cast<std::size_t>(p - rowText());
        putTail(static_cast<std::uint64_t>(m), textSize, anyLink, out);
        return true;
    }

    // The UTF-8 text of the last row written.
    const std::uint8_t* rowText() const { return text.data() + headRoom; }

private:
    static constexpr std::size_t varintBytes = 10;
    static constexpr std::size_t headRoom = 2 * varintBytes; // the row's length and its text size

    static std::uint8_t* putVarint(std::uint8_t* p, std::uint64_t value)
    {
        while (value >= 0x80) {
            *p++ = static_cast<std::uint8_t>((value & 0x7F) | 0x80);
            value >>= 7;
        }
        *p++ = static_cast<std::uint8_t>(value);
        return p;
    }

    static std::uint8_t* putRuns(std::uint8_t* p, const RunList& list)
    {
        p = putVarint(p, list.runs.size());
        for (const RunList::Run& run : list.runs) {
            p = putVarint(p, run.count);
            p = putVarint(p, run.value);
        }
        return p;
    }

    static std::uint8_t* putGaps(std::uint8_t* p, const GapList& list, EntryValue withValues)
    {
        p = putVarint(p, list.entries.size());
        std::uint64_t previous = 0;
        for (const GapList::Entry& entry : list.entries) {
            p = putVarint(p, entry.position - previous);
            previous = entry.position;
            if (withValues == EntryValue::present)
                p = putVarint(p, entry.value);
        }
        return p;
    }

    // The row's length, its text and its lists, as RunList::write and GapList::write give them,
    // through one pointer into the scratch around the text and one append: a row of mixed text
    // writes two dozen small numbers, and a capacity check for each byte showed in the profile.
    void putTail(std::uint64_t m, std::size_t textSize, bool anyLink, Protocol::Sync::WireWriter& out)
    {
        const std::size_t numbers = 1 + 2 * penRuns.runs.size() + 1 + (anyLink ? 2 * linkRuns.runs.size() : 0) + 1
                                    + 2 * codePointCounts.entries.size() + 1 + 2 * textReferences.entries.size() + 1
                                    + loneLeads.entries.size();
        const std::size_t needed = headRoom + textSize + varintBytes * numbers;
        if (text.size() < needed)
            text.resize(needed);
        std::uint8_t head[headRoom];
        const auto headSize = static_cast<std::size_t>(putVarint(putVarint(head, m), textSize) - head);
        std::uint8_t* const start = text.data() + headRoom - headSize;
        std::memcpy(start, head, headSize);
        std::uint8_t* p = text.data() + headRoom + textSize;
        p = putRuns(p, penRuns);
        if (anyLink)
            p = putRuns(p, linkRuns);
        else
            *p++ = 0;
        p = putGaps(p, codePointCounts, EntryValue::present);
        p = putGaps(p, textReferences, EntryValue::present);
        p = putGaps(p, loneLeads, EntryValue::none);
        out.out->insert(out.out->end(), start, p);
    }
};

} // namespace Halcyrune::Screen::detail
