/*
 * Turns run lists and gap lists into varint streams and reads them back without allocating. A
 * stream is a count followed by that many items. Each read() first checks the items against the
 * caller's limits, then keeps a reader over just the checked bytes, which next() or valueAt()
 * decodes again on demand. A failed check clears reader.ok and leaves a cursor that yields
 * nothing.
 */
#include "screen/RunLists.h"

namespace Halcyrune::Screen {

using Protocol::Sync::WireReader;
using Protocol::Sync::WireWriter;

namespace {

// Nine groups of seven bits hold only 63 bits, so a 64-bit value can need a tenth byte.
constexpr std::size_t maxVarintBytes = 10;

std::uint8_t* putVarint(std::uint8_t* p, std::uint64_t value)
{
    // Low seven bits go first, with the top bit set while more follow: 300 becomes 0xAC 0x02.
    while (value >= 0x80) {
        *p++ = static_cast<std::uint8_t>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    *p++ = static_cast<std::uint8_t>(value);
    return p;
}

} // namespace

// The varints go through a pointer into a buffer on the stack, appended a batch at a time: a row in
// many pens has a run per word (or per cell), and a capacity check per byte showed in the history
// writer's profile, as did clearing room for the longest form before shrinking it to the real one.
void RunList::write(WireWriter& writer) const
{
    std::vector<std::uint8_t>& out = *writer.out;
    constexpr std::size_t batchRuns = 32;
    // Sized for the list's count and 32 pairs in their longest form, 650 bytes, so putVarint needs
    // no bounds check.
    std::uint8_t buffer[maxVarintBytes * (1 + 2 * batchRuns)];
    std::uint8_t* p = putVarint(buffer, runs.size());
    std::size_t inBatch = 0;
    for (const Run& run : runs) {
        p = putVarint(p, run.count);
        p = putVarint(p, run.value);
        if (++inBatch == batchRuns) {
            out.insert(out.end(), buffer, p);
            p = buffer;
            inBatch = 0;
        }
    }
    // Writes the last partial batch; for an empty list this is just the count, one zero byte.
    out.insert(out.end(), buffer, p);
}

void GapList::write(WireWriter& writer, EntryValue withValues) const
{
    writer.varint(entries.size());
    std::uint64_t previous = 0;
    for (const Entry& entry : entries) {
        // Positions must be added in rising order, or the unsigned difference wraps: 3, 7, 12 are
        // stored as 3, 4, 5.
        writer.varint(entry.position - previous);
        previous = entry.position;
        if (withValues == EntryValue::present)
            writer.varint(entry.value);
    }
}

std::uint64_t RunCursor::read(WireReader& reader, std::uint64_t maxTotal, std::uint64_t maxValue)
{
    *this = RunCursor{};
    if (!reader.ok)
        return 0;
    const std::uint64_t count = reader.varint();
    // A run covers at least one position and takes at least two bytes, so a larger count is
    // refused before the loop.
    if (!reader.ok || count > maxTotal || count > reader.remaining() / 2) {
        reader.ok = false;
        return 0;
    }
    const std::uint64_t start = reader.position;
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t runLength = reader.varint();
        const std::uint64_t runValue = reader.varint();
        // Comparing with what is left of maxTotal, rather than adding first, keeps total from
        // overflowing.
        if (!reader.ok || runLength == 0 || runLength > maxTotal || runValue > maxValue
            || runLength > maxTotal - total) {
            reader.ok = false;
            return 0;
        }
        total += runLength;
    }
    runs = WireReader(reader.data + start, reader.position - start);
    runsLeft = count;
    return total;
}

bool GapCursor::read(WireReader& reader, std::uint64_t length, EntryValue values, std::uint64_t maxValue)
{
    *this = GapCursor{};
    withValues = values;
    if (!reader.ok)
        return false;
    const std::uint64_t count = reader.varint();
    const std::uint64_t room = values == EntryValue::present ? reader.remaining() / 2 : reader.remaining();
    if (!reader.ok || count > length || count > room) {
        reader.ok = false;
        return false;
    }
    const std::uint64_t start = reader.position;
    std::uint64_t position = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t d = reader.varint();
        // Only the first distance may be zero; a later zero would repeat a position.
        bool bad = !reader.ok || d > length || (d == 0 && i > 0);
        position = i == 0 ? d : position + d;
        bad = bad || position >= length;
        if (!bad && values == EntryValue::present)
            bad = reader.varint() > maxValue || !reader.ok;
        if (bad) {
            reader.ok = false;
            return false;
        }
    }
    entries = WireReader(reader.data + start, reader.position - start);
    entriesLeft = count;
    // Loads the first entry, because valueAt() only compares with an entry already decoded.
    advance();
    return true;
}

} // namespace Halcyrune::Screen
