/*
 * Tests two layers of the history format: a single line encoded as a record, and a snapshot that
 * packs many such records behind a header. Lines taken from recorded terminals and lines built by
 * hand are encoded, decoded and compared, and damaged or unencodable ones must be refused. For
 * snapshots, a small cache is filled with numbered lines, written out under a byte budget and a
 * memory budget, and parsed again by entriesOf, which decodes each record with the same function
 * the line tests exercise. The snapshot checks therefore rest on the record checks.
 */
#include <gtest/gtest.h>

#include "ProtocolFixtures.h"
#include "RecordedSessions.h"
#include "RowRecordInputs.h"
#include "protocol/HistoryCache.h"
#include "protocol/PaneDictionaries.h"
#include "screen/CellText.h"
#include "screen/RowSpace.h"

#include <map>

// History lines as records and the SCH1 snapshot of a replica's cached history: the round trip of every
// line real host output leaves, the records refused, and what a snapshot takes within its budgets.

namespace Halcyrune::ProtocolTest {
namespace {

using namespace Protocol::Sync;

// A terminal's line apart from the terminal: its links and pooled texts become the line's own lists,
// numbered as the cells first meet them.
DecodedLine decodedLineOf(const Terminal& terminal, std::span<const Cell> cells, bool wrapped)
{
    // Cells are copied and their IDs rewritten, so the terminal stays as it was. Numbers start at
    // 1 because 0 means no link or no text: cells with link IDs 7, 7, 3 come out as 1, 1, 2.
    DecodedLine line;
    line.flags = wrapped ? 2 : 0;
    std::map<std::uint16_t, std::uint16_t> links, clusters;
    for (Cell cell : cells) {
        cell = withWireUnderline(cell);
        if (cell.linkID != 0) {
            const auto [at, added] = links.try_emplace(cell.linkID, static_cast<std::uint16_t>(line.links.size() + 1));
            if (added) {
                const auto definition = linkDefinition(terminal, cell.linkID);
                // An ID the terminal has no definition for still gets an entry, an empty one, so
                // that the numbers given to later links keep matching their places in the list.
                line.links.push_back(definition ? HistoryLink {definition->idParameter, definition->uri} : HistoryLink {});
            }
            cell.linkID = at->second;
        }
        if (textRefID(cell) != 0) {
            const auto [at, added] = clusters.try_emplace(textRefID(cell), static_cast<std::uint16_t>(line.clusters.size() + 1));
            if (added) {
                const auto text = cellStoredText(terminal, cell);
                line.clusters.emplace_back(text.begin(), text.end());
            }
            setTextRefID(cell, at->second);
        }
        line.cells.push_back(cell);
    }
    return line;
}

// Empty when every line of both buffers comes back from its record as it was.
std::string roundTripViolation(Terminal& terminal)
{
    for (const Screen::Buffer buffer : {Screen::Buffer::primary, Screen::Buffer::alternate}) {
        const Screen::RowSpace space = Screen::makeRowSpace(terminal, buffer);
        for (int row = 0; row < space.size(); ++row) {
            const Screen::RowSpace::Row cells = space.cellsOf(row);
            const DecodedLine line = decodedLineOf(terminal, {cells.cells, static_cast<std::size_t>(cells.extent)},
                                                   space.isWrapped(row));
            Bytes record;
            if (!encodeHistoryLine(line, historyLineLimit, record))
                return "row " + std::to_string(row) + " refused";
            const auto decoded = decodeHistoryLine(record);
            // Compares the line by value first. The second encoding below then shows that the
            // record is canonical: decoding and encoding again must give the same bytes.
            if (!decoded || !(*decoded == line))
                return "row " + std::to_string(row) + " changed";
            Bytes again;
            if (!encodeHistoryLine(*decoded, historyLineLimit, again) || again != record)
                return "row " + std::to_string(row) + " encoded otherwise the second time";
        }
    }
    return "";
}

TEST(HistoryLineRoundTrip, EveryLineOfTheRecordedSessions)
{
    const int sessions = forEachRecordedSession([](const std::string& name, Terminal& terminal) {
        EXPECT_EQ(roundTripViolation(terminal), "") << name;
    });
    // Without a lower bound on the number of sessions the test would pass when no recordings were
    // found.
    EXPECT_GT(sessions, 20);
}

Cell plainCell(std::uint32_t codePoint) { return Cell {codePoint, defaultPen, 0, 0, 0}; }

DecodedLine lineOf(std::string_view text)
{
    DecodedLine line;
    // Makes one cell from each byte, with no UTF-8 decoding. The cast keeps bytes above 0x7F
    // positive where char is signed: 0xED becomes 237 and not a huge code point.
    for (const char c : text)
        line.cells.push_back(plainCell(static_cast<unsigned char>(c)));
    return line;
}

TEST(HistoryLineRecord, LinksAndClustersTravelInTheLinesOwnTables)
{
    DecodedLine line = lineOf("ab");
    line.cells.resize(4, defaultBlankCell);
    // No cell uses the first link, so the encoder drops it and the second link, number 2 here,
    // comes back as number 1.
    line.links = {{"", "https://unused.example"}, {"x", "https://example.org"}};
    line.clusters = {{0x1F468, 0x200D, 0x1F469}};
    line.cells[0].linkID = 2;
    line.cells[1].extraCodePoint = 0x301;
    line.cells[1].textRef = 1 | (1 << 1);
    line.flags = 6;
    Bytes record;
    ASSERT_TRUE(encodeHistoryLine(line, historyLineLimit, record));
    const auto decoded = decodeHistoryLine(record);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->links, (std::vector<HistoryLink> {{"x", "https://example.org"}})) << "only the links cells use";
    EXPECT_EQ(decoded->cells[0].linkID, 1);
    EXPECT_EQ(decoded->clusters, line.clusters);
    EXPECT_EQ(decoded->flags, 6u);
    EXPECT_EQ(decoded->cells.size(), 4u) << "the width comes back with the trailing blanks";
    EXPECT_EQ(decoded->cells[3], defaultBlankCell);

    // The limit is one byte less than the record needs. The output is the record itself, and the
    // loop over its prefixes further down relies on this refusal leaving it unchanged.
    EXPECT_FALSE(encodeHistoryLine(line, record.size() - 1, record)) << "over the limit";
    const std::pair<const char*, DecodedLine> refused[] = {
        {"a surrogate", lineOf("\xED")},
        {"a link URI over 2048 bytes", [] {
             DecodedLine l = lineOf("a");
             // One byte over the limit. The cell has to refer to the link, since a link no cell
             // uses is not written and its length would not matter.
             l.links = {{"", std::string(2049, 'u')}};
             l.cells[0].linkID = 1;
             return l;
         }()},
        {"a cluster with a surrogate", [] {
             DecodedLine l = lineOf("a");
             l.clusters = {{0xD800}};
             l.cells[0].textRef = 2;
             return l;
         }()},
    };
    // Takes each pair by value because the table is const and the surrogate case still has to be
    // altered.
    for (auto [name, bad] : refused) {
        if (std::string(name) == "a surrogate")
            bad.cells[0].codePoint = 0xD800;
        Bytes out {9};
        EXPECT_FALSE(encodeHistoryLine(bad, historyLineLimit, out)) << name;
        EXPECT_EQ(out, Bytes {9}) << name << ": nothing appended";
    }

    // A record has to account for exactly its own bytes: no strict prefix decodes, and neither
    // does the record with a byte added.
    for (std::size_t n = 0; n < record.size(); ++n)
        EXPECT_FALSE(decodeHistoryLine(std::span(record).first(n))) << "cut to " << n;
    Bytes longer = record;
    longer.push_back(0);
    EXPECT_FALSE(decodeHistoryLine(longer)) << "a byte left over";
}

struct SnapshotEntry {
    std::uint8_t flag = 0;
    std::uint64_t index = 0;
    DecodedLine line;
};

// The header's line count and the entries, each record read back; fails the test on any fault.
std::vector<SnapshotEntry> entriesOf(const Bytes& bytes)
{
    std::vector<SnapshotEntry> entries;
    EXPECT_GE(bytes.size(), historySnapshotHeaderBytes);
    if (bytes.size() < historySnapshotHeaderBytes)
        return entries;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "SCH1");
    // The line count sits at offset 64, which makes the header 68 bytes with it. Reader positions
    // count from there, so 64 has to be added back when slicing the whole snapshot.
    WireReader reader {std::span(bytes).subspan(64)};
    const std::uint32_t count = reader.u32();
    for (std::uint32_t i = 0; i < count && reader.ok; ++i) {
        SnapshotEntry entry;
        entry.flag = reader.u8();
        entry.index = reader.u64();
        const std::uint64_t length = reader.varint();
        EXPECT_TRUE(reader.ok && length <= reader.remaining());
        // The expectation above only records a failure and goes on, so this break is what keeps
        // the slice below from running past the end.
        if (!reader.ok || length > reader.remaining())
            break;
        const auto line = decodeHistoryLine(std::span(bytes).subspan(64 + reader.position, length));
        EXPECT_TRUE(line) << "entry " << i;
        entry.line = line.value_or(DecodedLine {});
        // The record was decoded through its own span, so the reader has to be moved past it by
        // hand to reach the next entry.
        reader.position += length;
        entries.push_back(entry);
    }
    EXPECT_TRUE(reader.ok && reader.atEnd());
    return entries;
}

HistoryCache cacheOfLines(int count)
{
    HistoryCache cache;
    cache.firstIdentity = {1, 2};
    cache.secondIdentity = {3, 4};
    cache.generation = 5;
    cache.base = 100;
    for (int i = 0; i < count; ++i) {
        DecodedLine line = lineOf("line " + std::to_string(i));
        // The base is even, so lines with an even index are the wrapped ones. The snapshot test
        // relies on this to predict the entry flags.
        line.flags = i % 2 == 0 ? 2 : 0;
        cache.lines[100 + i] = line;
    }
    cache.head = 100 + count;
    cache.third = 9;
    return cache;
}

TEST(HistorySnapshot, NewestLinesBelowTheHeadWithinTheBudgets)
{
    HistoryCache empty = cacheOfLines(0);
    EXPECT_EQ(empty.contiguousHead(), 100u);
    // The arguments are the byte budget, then the memory budget. An empty cache still needs 68
    // bytes for its header, so 68 succeeds and 67 fails outright.
    const HistorySnapshot none = empty.snapshot(68, 1 << 20);
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.bytes.size(), 68u);
    EXPECT_EQ(hexOf(std::span(none.bytes).subspan(36, 8)), "05 00 00 00 64 00 00 00") << "generation, then base";
    EXPECT_FALSE(empty.snapshot(67, 1 << 20).ok);

    HistoryCache cache = cacheOfLines(6);
    EXPECT_EQ(cache.contiguousHead(), 106u);
    cache.head = 104; // lines 104 and 105 are at or above it
    cache.pending = HistoryCache::PendingLine {104, lineOf("pending")};
    const HistorySnapshot full = cache.snapshot(1 << 20, 1 << 20);
    ASSERT_TRUE(full.ok);
    auto entries = entriesOf(full.bytes);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].index, 104u);
    EXPECT_EQ(entries[0].line, lineOf("pending"));
    for (std::size_t i = 1; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].index, 104u - i) << "newest first";
        EXPECT_EQ(entries[i].line, cache.lines[entries[i].index]);
        EXPECT_EQ(entries[i].flag, entries[i].index % 2 == 0 ? 1 : 0);
    }
    EXPECT_GT(full.memoryUsed, 5u * 144);

    // Takes three average entries off the full size, leaving the header and about two entries.
    // Entries differ in length, hence the check for at most two and not exactly two.
    const std::size_t twoEntries = full.bytes.size() - (full.bytes.size() - 68) / 5 * 3;
    const HistorySnapshot cut = cache.snapshot(68, 1 << 20);
    EXPECT_TRUE(cut.ok && entriesOf(cut.bytes).empty()) << "68 bytes: the header alone";
    EXPECT_LE(entriesOf(cache.snapshot(twoEntries + 19, 1 << 20).bytes).size(), 2u) << "the byte budget";
    // A memory budget of 143 admits no line at all, yet the snapshot is still produced, with
    // nothing counted as used.
    EXPECT_EQ(entriesOf(cache.snapshot(1 << 20, 143).bytes).size(), 0u) << "the memory budget";
    EXPECT_EQ(cache.snapshot(1 << 20, 143).memoryUsed, 0u);

    // Unlike a tight budget, these faults fail the whole snapshot. A line that cannot be encoded
    // is not skipped to save the rest.
    const std::pair<const char*, void (*)(HistoryCache&)> refusals[] = {
        {"a zero first identity", [](HistoryCache& c) { c.firstIdentity = {}; }},
        {"a zero second identity", [](HistoryCache& c) { c.secondIdentity = {}; }},
        {"generation 0", [](HistoryCache& c) { c.generation = 0; }},
        {"a line no record can carry", [](HistoryCache& c) { c.lines.begin()->second.cells[0].codePoint = 0xD800; }},
    };
    for (const auto& [name, spoil] : refusals) {
        HistoryCache spoilt = cacheOfLines(3);
        spoil(spoilt);
        EXPECT_FALSE(spoilt.snapshot(1 << 20, 1 << 20).ok) << name;
    }
}

} // namespace
} // namespace Halcyrune::ProtocolTest
