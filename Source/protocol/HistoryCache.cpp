/*
 * Turns history lines into self-contained records and back, and packs the newest lines of a cache
 * into a snapshot bounded in bytes and memory. A record holds the row form, then the pen, link and
 * cluster tables it refers to, then flags and width. Encoding renumbers a line's references so
 * that the tables hold just the entries in use; decoding has to step over the row form to reach
 * the tables before it can read any cells. The snapshot walks down from the head, encoding line by
 * line until a budget is reached, and fills in the line count last.
 */
#include "protocol/HistoryCache.h"

#include "codec/FastUTF8.h"
#include "protocol/PaneDictionaries.h"
#include "protocol/RowRecords.h"
#include "protocol/WireSizes.h"
#include "screen/LineStore.h"
#include "screen/RowForms.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

namespace Halcyrune::Protocol::Sync {

namespace {

constexpr std::uint64_t maxLineWidth = 0xFFFF;
constexpr std::uint64_t maxLineLinks = 0xFFFF;
constexpr std::uint64_t maxLineClusters = 0x7FFF; // a text reference has fifteen bits
constexpr std::uint64_t maxClusterCodePoints = 4096;
constexpr std::size_t maxLinkParameterBytes = 32;
constexpr std::size_t maxLinkURIBytes = 2048;
constexpr std::size_t penWireBytes = 20;

// What the snapshot leaves free at every step, and what a line costs it at least.
constexpr std::uint64_t snapshotSpareBytes = 19;
constexpr std::uint64_t lineMemoryFloor = 144;

// The limit counts bytes, not characters. Encoding and decoding both apply this test, so a link
// that can be written also passes when read back.
bool isLinkText(const std::string& text, std::size_t limit)
{
    return text.size() <= limit && std::memchr(text.data(), 0, text.size()) == nullptr
        && Codec::FastUTF8::validate(text.data(), text.size());
}

// The line tables of one record: pens, links and clusters numbered in the order the row form meets
// them, each entry remembered by the 1-based position it had in the decoded line.
struct LineTableNames {
    std::vector<Pen> pens;
    // Zero-based indices into pens, unlike the slots below, where 0 has to mean not met.
    std::unordered_map<PaneDictionaries::PenKey, std::uint32_t, PaneDictionaries::PenKeyHash> penPositions;
    std::vector<std::uint32_t> links;    // decoded-line positions, in table order
    std::vector<std::uint32_t> clusters; // the same for clusters
    std::vector<std::uint32_t> linkSlots;    // by decoded-line position: table position + 1, 0 not met
    std::vector<std::uint32_t> clusterSlots;

    // Must run before a line's cells are renumbered, because the slot tables are sized for that
    // line. The extra slot is for position 0, which stands for no reference.
    void reset(const DecodedLine& line)
    {
        pens.clear();
        penPositions.clear();
        links.clear();
        clusters.clear();
        linkSlots.assign(line.links.size() + 1, 0);
        clusterSlots.assign(line.clusters.size() + 1, 0);
    }

    // Numbers positions in order of first use: 5, 2, 5 become 1, 2, 1 and order holds 5, 2. A
    // position outside the line's table becomes 0, so the cell loses that reference instead of
    // pointing at nothing.
    static std::uint32_t slotOf(std::uint32_t position, std::vector<std::uint32_t>& slots, std::vector<std::uint32_t>& order)
    {
        if (position == 0 || position >= slots.size())
            return 0;
        if (slots[position] == 0) {
            order.push_back(position);
            slots[position] = static_cast<std::uint32_t>(order.size());
        }
        return slots[position];
    }

    // The cell as the record carries it: link and text reference renumbered into the tables.
    Cell renumbered(Cell cell)
    {
        cell.linkID = static_cast<std::uint16_t>(slotOf(cell.linkID, linkSlots, links));
        setTextRefID(cell, static_cast<std::uint16_t>(slotOf(textRefID(cell), clusterSlots, clusters)));
        return cell;
    }

    std::uint32_t indexOf(const Pen& pen)
    {
        const PaneDictionaries::PenKey key = PaneDictionaries::keyOf(pen);
        // The next free index is offered; a key met before keeps its old index, so equal keys
        // share one pen.
        const auto [at, added] = penPositions.try_emplace(key, static_cast<std::uint32_t>(pens.size()));
        if (added)
            pens.push_back(pen);
        return at->second;
    }
    std::uint32_t indexOfNotLast(const Pen& pen) { return indexOf(pen); }

    // Has to follow the renumbering and the row form, as these fill the tables. The reader here
    // expects no IDs, so a record is written with writeIDs false.
    void writeTables(WireWriter& writer, const DecodedLine& line, bool writeIDs) const
    {
        writer.varint(pens.size());
        for (const Pen& pen : pens)
            writePen(writer, pen);
        writer.varint(links.size());
        for (std::size_t i = 0; i < links.size(); ++i) {
            // The stored positions are 1-based, hence the step back by one.
            const HistoryLink& link = line.links[links[i] - 1];
            if (writeIDs)
                writer.u16(static_cast<std::uint16_t>(i + 1));
            writer.utf8(link.idParameter);
            writer.utf8(link.uri);
        }
        writer.varint(clusters.size());
        for (std::size_t i = 0; i < clusters.size(); ++i) {
            const std::vector<std::uint32_t>& cluster = line.clusters[clusters[i] - 1];
            if (writeIDs)
                writer.u16(static_cast<std::uint16_t>(i + 1));
            writer.varint(cluster.size());
            for (const std::uint32_t codePoint : cluster)
                writer.varint(codePoint);
        }
    }
};

// Holds a line to the same limits the decoder enforces. The caps on links and clusters also keep
// the renumbered references within 16 and 15 bits.
bool isWritableLine(const DecodedLine& line)
{
    if (line.cells.size() > maxLineWidth || line.links.size() > maxLineLinks || line.clusters.size() > maxLineClusters)
        return false;
    for (const HistoryLink& link : line.links)
        if (!isLinkText(link.idParameter, maxLinkParameterBytes) || !isLinkText(link.uri, maxLinkURIBytes))
            return false;
    for (const auto& cluster : line.clusters) {
        if (cluster.size() > maxClusterCodePoints)
            return false;
        if (!std::all_of(cluster.begin(), cluster.end(), Screen::detail::isScalarValue))
            return false;
    }
    return true;
}

Pen readPen(WireReader& reader)
{
    std::uint8_t bytes[penWireBytes];
    for (std::uint8_t& byte : bytes)
        byte = reader.u8();
    Pen pen;
    std::memcpy(&pen, bytes, sizeof pen); // the wire form is the pen's own little-endian layout
    return pen;
}

// Steps over a row form without reading its cells, so that what follows it can be found.
bool skipRowForm(WireReader& reader)
{
    // Reads a count and then that many entries. Each varint takes at least one byte, so a count
    // above the bytes left cannot be honest and is refused before the loop.
    const auto skipPairs = [&](int varintsPerEntry) {
        const std::uint64_t count = reader.varint();
        if (!reader.ok || count > reader.remaining())
            return false;
        for (std::uint64_t i = 0; i < count * varintsPerEntry && reader.ok; ++i)
            reader.varint();
        return reader.ok;
    };
    reader.varint(); // the cell count
    const std::uint64_t textBytes = reader.varint();
    if (!reader.ok || textBytes > reader.remaining())
        return false;
    reader.position += textBytes;
    // The five lists lie in this order and && runs them left to right, stopping at the first that
    // fails.
    return skipPairs(2) && skipPairs(2) && skipPairs(2) && skipPairs(2) && skipPairs(1);
}

std::optional<std::vector<std::uint32_t>> readCluster(WireReader& reader)
{
    const std::uint64_t count = reader.varint();
    // Checked before the vector is allocated, so a short record cannot ask for a large one.
    if (!reader.ok || count > maxClusterCodePoints || count > reader.remaining())
        return std::nullopt;
    std::vector<std::uint32_t> cluster(count);
    for (std::uint32_t& codePoint : cluster) {
        const std::uint64_t value = reader.varint();
        // The range is tested on the 64-bit value; narrowed first, 0x100000041 would pass as 0x41.
        if (!reader.ok || value > 0x10FFFF || !Screen::detail::isScalarValue(static_cast<std::uint32_t>(value)))
            return std::nullopt;
        codePoint = static_cast<std::uint32_t>(value);
    }
    return cluster;
}

bool readTables(WireReader& reader, std::vector<Pen>& pens, DecodedLine& line)
{
    const std::uint64_t penCount = reader.varint();
    // With 50 bytes left at most two pens of 20 bytes can follow. This also means readPen does not
    // run out of bytes.
    if (!reader.ok || penCount > reader.remaining() / penWireBytes)
        return false;
    pens.resize(penCount);
    for (Pen& pen : pens)
        pen = readPen(reader);
    const std::uint64_t linkCount = reader.varint();
    if (!reader.ok || linkCount > maxLineLinks || linkCount > reader.remaining() / 2)
        return false;
    line.links.resize(linkCount);
    for (HistoryLink& link : line.links) {
        link.idParameter = std::string(reader.utf8(maxLinkParameterBytes));
        link.uri = std::string(reader.utf8(maxLinkURIBytes));
        if (!reader.ok || !isLinkText(link.idParameter, maxLinkParameterBytes) || !isLinkText(link.uri, maxLinkURIBytes))
            return false;
    }
    const std::uint64_t clusterCount = reader.varint();
    if (!reader.ok || clusterCount > maxLineClusters || clusterCount > reader.remaining())
        return false;
    line.clusters.reserve(clusterCount);
    for (std::uint64_t i = 0; i < clusterCount; ++i) {
        auto cluster = readCluster(reader);
        if (!cluster)
            return false;
        line.clusters.push_back(std::move(*cluster));
    }
    return reader.ok;
}

// The charge against the snapshot's memory budget. It counts sizes rather than capacities, so
// spare room in the vectors does not change it.
std::uint64_t memoryEstimate(const DecodedLine& line)
{
    std::uint64_t size = lineMemoryFloor + line.cells.size() * sizeof(Cell);
    for (const HistoryLink& link : line.links)
        size += sizeof link + link.idParameter.size() + link.uri.size();
    for (const auto& cluster : line.clusters)
        size += sizeof cluster + cluster.size() * sizeof(std::uint32_t);
    return size;
}

// Overwrites four existing bytes, lowest first: 0x0102 is stored as 02 01 00 00.
void patchU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// full ends the snapshot with the lines it already has; failed discards the whole snapshot.
enum class Offer : std::uint8_t { taken, full, failed };

struct SnapshotWriter {
    std::uint64_t byteBudget = 0;
    std::uint64_t memoryLeft = 0;
    std::vector<std::uint8_t>& out;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> record;

    Offer offer(std::uint64_t index, const DecodedLine& line)
    {
        // A cheap test before any line is measured. The unsigned subtraction relies on out being
        // no larger than the budget, which holds because the budget covers the header and each
        // taken entry leaves the spare bytes free.
        if (byteBudget - out.size() < snapshotSpareBytes || memoryLeft < lineMemoryFloor)
            return Offer::full;
        const std::uint64_t estimate = memoryEstimate(line);
        if (estimate > memoryLeft)
            return Offer::full;
        // The encoder appends, so the reused buffer must be emptied. Encoding aside gives the
        // record's size before anything reaches out.
        record.clear();
        if (!encodeHistoryLine(line, historyLineLimit, record))
            return Offer::failed;
        // Flag byte, index, length and record: 200 record bytes make 1 + 8 + 2 + 200 = 211. With a
        // budget of 1000 that entry is taken while out holds at most 770 bytes.
        const std::uint64_t entry = 1 + 8 + varintSize(record.size()) + record.size();
        if (out.size() + entry + snapshotSpareBytes > byteBudget)
            return Offer::full;
        // Charged only once both budgets have admitted the line, so a refused line costs nothing.
        memoryLeft -= estimate;
        WireWriter writer {&out};
        // Carries bit 1 of the flags alone: flags 2 and 3 give 1, flags 1 gives 0.
        writer.u8(static_cast<std::uint8_t>((line.flags >> 1) & 1));
        writer.u64(index);
        writer.varint(record.size());
        writer.bytes(record);
        ++count;
        return Offer::taken;
    }
};

} // namespace

bool encodeHistoryLine(const DecodedLine& line, std::uint64_t limit, std::vector<std::uint8_t>& out)
{
    // Scratch kept per thread, so its storage is reused from line to line without locking.
    thread_local Screen::detail::RowFormWriter form;
    thread_local LineTableNames names;
    thread_local std::vector<Cell> cells;
    if (!isWritableLine(line))
        return false;
    // out may already hold other data; the limit and the rollback count from here.
    const std::size_t start = out.size();
    try {
        names.reset(line);
        cells.resize(line.cells.size());
        std::transform(line.cells.begin(), line.cells.end(), cells.begin(),
                       [](const Cell& cell) { return names.renumbered(cell); });
        WireWriter writer {&out};
        Screen::detail::KeptReferences kept;
        if (form.write(cells.data(), static_cast<int>(cells.size()), names, writer, kept)) {
            names.writeTables(writer, line, false);
            writer.varint(line.flags);
            writer.varint(line.cells.size());
            if (out.size() - start <= limit)
                return true;
        }
    } catch (const std::bad_alloc&) {
    }
    // Reached when the row form is refused, the record exceeds the limit or memory runs out.
    // Cutting back to start removes the partial record and leaves earlier bytes alone.
    out.resize(start);
    return false;
}

std::optional<DecodedLine> decodeHistoryLine(std::span<const std::uint8_t> bytes)
{
    WireReader reader(bytes);
    if (!skipRowForm(reader))
        return std::nullopt;
    const std::span<const std::uint8_t> form = bytes.first(reader.position);
    DecodedLine line;
    std::vector<Pen> pens;
    if (!readTables(reader, pens, line))
        return std::nullopt;
    const std::uint64_t flags = reader.varint();
    const std::uint64_t width = reader.varint();
    // Bytes left over after the width make the record invalid, and the width is bounded before it
    // sizes the cells.
    if (!reader.ok || !reader.atEnd() || flags > 0xFFFFFFFF || width > maxLineWidth)
        return std::nullopt;
    line.flags = static_cast<std::uint32_t>(flags);
    line.cells.resize(width);
    if (!Screen::LineStore::decodeRowForm(form, pens, line.cells))
        return std::nullopt;
    // References are 1-based with 0 for none, so one equal to the table size names the last entry
    // and only a larger one is refused.
    for (const Cell& cell : line.cells)
        if (cell.linkID > line.links.size() || textRefID(cell) > line.clusters.size())
            return std::nullopt;
    return line;
}

HistorySnapshot HistoryCache::snapshot(std::uint64_t byteBudget, std::uint64_t memoryBudget) const
{
    HistorySnapshot result;
    if (byteBudget < historySnapshotHeaderBytes || firstIdentity.isZero() || secondIdentity.isZero() || generation == 0)
        return result;
    std::vector<std::uint8_t>& out = result.bytes;
    out.reserve(historySnapshotHeaderBytes);
    out.insert(out.end(), {'S', 'C', 'H', '1'});
    WireWriter writer {&out};
    putID128(writer, firstIdentity);
    putID128(writer, secondIdentity);
    writer.u32(generation);
    writer.u64(base);
    writer.u64(head);
    writer.u64(third);
    // Holds the place of the line count, which is known only after the last offer.
    writer.u32(0);

    SnapshotWriter lines {byteBudget, memoryBudget, out};
    Offer offer = Offer::taken;
    // The pending line counts only when it sits exactly at the head; being the newest, it is
    // offered first.
    if (pending && pending->index == head)
        offer = lines.offer(pending->index, pending->line);
    // Starts at the first key not below head and steps back before each offer: with keys 3, 4, 5
    // and head 6 the order is 5, 4, 3. The first line that does not fit ends the walk, so no
    // smaller, older line is taken past it.
    for (auto at = this->lines.lower_bound(head); offer == Offer::taken && at != this->lines.begin();) {
        --at;
        offer = lines.offer(at->first, at->second);
    }
    if (offer == Offer::failed)
        return {};
    // The count is the last header field, so it starts four bytes before the header's end.
    patchU32(out, historySnapshotHeaderBytes - 4, lines.count);
    result.memoryUsed = memoryBudget - lines.memoryLeft;
    result.ok = true;
    return result;
}

// Reads just the map's last key: 9 gives 10, and an empty map gives base.
std::uint64_t HistoryCache::contiguousHead() const { return lines.empty() ? base : lines.rbegin()->first + 1; }

} // namespace Halcyrune::Protocol::Sync
