/*
 * Pins down the byte form of two compact lists and checks that their cursors read it back. A
 * RunList stores equal neighbours as a count and a value; a GapList stores each entry as its
 * distance from the one before, with or without a value. The helpers build a list and return its
 * bytes, which the tests hand to a WireReader and a cursor. Malformed bytes must leave the reader
 * marked as failed.
 */
#include <gtest/gtest.h>

#include "screen/RunLists.h"

using namespace Halcyrune;
using namespace Halcyrune::Screen;
using Protocol::Sync::WireReader;
using Protocol::Sync::WireWriter;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes writeRuns(std::initializer_list<std::uint64_t> values)
{
    RunList list;
    for (std::uint64_t v : values)
        list.add(v);
    Bytes out;
    WireWriter writer{&out};
    list.write(writer);
    return out;
}

// The entries must be given in rising order of position, since only the distance between
// neighbours is written.
Bytes writeGaps(std::initializer_list<GapList::Entry> entries, EntryValue values)
{
    GapList list;
    for (const GapList::Entry& e : entries)
        list.add(e.position, e.value);
    Bytes out;
    WireWriter writer{&out};
    list.write(writer, values);
    return out;
}

} // namespace

TEST(RunLists, RunListGoldenAndReadBack)
{
    // Two runs: three times 4, then once 7. The first byte is the number of runs, and each run
    // follows as count and value.
    const Bytes bytes = writeRuns({4, 4, 4, 7});
    EXPECT_EQ(bytes, (Bytes{0x02, 0x03, 0x04, 0x01, 0x07}));

    WireReader reader(bytes.data(), bytes.size());
    RunCursor cursor;
    // Returns the number of values, not of runs: 3 + 1 = 4. The limit of 7 is inclusive, as the
    // list holds a 7.
    EXPECT_EQ(cursor.read(reader, 10, 7), 4u);
    EXPECT_TRUE(reader.ok && reader.atEnd());
    EXPECT_EQ(cursor.next(), 4u);
    EXPECT_EQ(cursor.next(), 4u);
    EXPECT_EQ(cursor.next(), 4u);
    EXPECT_EQ(cursor.next(), 7u);
    // Past the end the cursor gives 0, which a list may also hold as a value, so a caller has to
    // go by the total from read.
    EXPECT_EQ(cursor.next(), 0u); // exhausted
}

TEST(RunLists, EmptyRunListIsOneZeroByte)
{
    const Bytes bytes = writeRuns({});
    EXPECT_EQ(bytes, Bytes{0x00});
    WireReader reader(bytes.data(), bytes.size());
    RunCursor cursor;
    // A total of 0 is also what a failed read returns; only reader.ok tells the two apart.
    EXPECT_EQ(cursor.read(reader, 0, 0), 0u);
    EXPECT_TRUE(reader.ok && reader.atEnd());
    EXPECT_EQ(cursor.next(), 0u);
}

TEST(RunLists, MalformedRunListsFail)
{
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint64_t maxTotal;
        std::uint64_t maxValue;
    };
    // Limits are checked against sums as well as single numbers: two runs of 3 make 6, above a
    // total of 5. A list that announces two runs but has two bytes left fails, since a run takes
    // at least two bytes.
    const Case cases[] = {
        {"run of count 0", {0x01, 0x00, 0x05}, 10, 10},
        {"total above maxTotal", {0x02, 0x03, 0x01, 0x03, 0x02}, 5, 10},
        {"value above maxValue", {0x01, 0x02, 0x0B}, 10, 10},
        {"more runs than maxTotal", {0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, 2, 10},
        {"more runs than the bytes can hold", {0x02, 0x01, 0x01}, 10, 10},
        {"non-minimal count", {0x01, 0x80, 0x00, 0x01}, 10, 10},
        {"truncated", {0x01, 0x01}, 10, 10},
    };
    for (const Case& c : cases) {
        WireReader reader(c.bytes.data(), c.bytes.size());
        RunCursor cursor;
        EXPECT_EQ(cursor.read(reader, c.maxTotal, c.maxValue), 0u) << c.name;
        EXPECT_FALSE(reader.ok) << c.name;
    }
    // A failed reader reads nothing more.
    const Bytes good{0x00};
    WireReader reader(good.data(), good.size());
    // The bytes hold a valid empty list, so the unmoved position shows that the flag alone stops
    // the read.
    reader.ok = false;
    RunCursor cursor;
    EXPECT_EQ(cursor.read(reader, 10, 10), 0u);
    EXPECT_EQ(reader.position, 0u);
}

TEST(RunLists, GapListGoldensAndReadBack)
{
    const Bytes withValues = writeGaps({{2, 5}, {9, 1}}, EntryValue::present);
    // Position 2 is written as it is and position 9 as 9 - 2 = 7, each followed by its value.
    // Without values, only the count and the distances remain.
    EXPECT_EQ(withValues, (Bytes{0x02, 0x02, 0x05, 0x07, 0x01}));
    const Bytes positionsOnly = writeGaps({{2, 0}, {9, 0}}, EntryValue::none);
    EXPECT_EQ(positionsOnly, (Bytes{0x02, 0x02, 0x07}));

    WireReader reader(withValues.data(), withValues.size());
    GapCursor cursor;
    ASSERT_TRUE(cursor.read(reader, 10, EntryValue::present, 5));
    EXPECT_TRUE(reader.atEnd());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    // Asks for positions in rising order, as one walks along a row; positions without an entry
    // give an empty result.
    for (std::uint64_t p = 0; p < 10; ++p) {
        if (auto v = cursor.valueAt(p))
            seen.emplace_back(p, *v);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{2, 5}, {9, 1}}));

    WireReader plain(positionsOnly.data(), positionsOnly.size());
    GapCursor plainCursor;
    ASSERT_TRUE(plainCursor.read(plain, 10, EntryValue::none, 0));
    EXPECT_FALSE(plainCursor.valueAt(1));
    // An entry without a value reads as 0, which differs from the empty result at position 1.
    EXPECT_EQ(plainCursor.valueAt(2), 0u);
    EXPECT_EQ(plainCursor.valueAt(9), 0u);
}

TEST(RunLists, GapListEdgeCases)
{
    struct Case {
        const char* name;
        Bytes bytes;
        EntryValue values;
        std::uint64_t length;
        bool accepted;
    };
    // A distance of 0 is allowed only for the first entry; later it would name the same position
    // twice. Positions must stay below the length: distances 2 and 2 reach 4, which fails for
    // length 4. The bytes 0x80 0x00 spell 0 in two bytes and are refused, although a single 0x00
    // is a valid empty list.
    const Case cases[] = {
        {"first difference 0 names position 0", {0x01, 0x00}, EntryValue::none, 4, true},
        {"two entries at one position", {0x02, 0x01, 0x00}, EntryValue::none, 4, false},
        {"entry at the length", {0x01, 0x04}, EntryValue::none, 4, false},
        {"sum reaches the length", {0x02, 0x02, 0x02}, EntryValue::none, 4, false},
        {"more entries than the length", {0x03, 0x00, 0x01, 0x01}, EntryValue::none, 2, false},
        {"more entries than the bytes", {0x02, 0x01}, EntryValue::none, 8, false},
        {"valued entries need two bytes each", {0x02, 0x01, 0x01, 0x01}, EntryValue::present, 8, false},
        {"value above maximum", {0x01, 0x01, 0x04}, EntryValue::present, 8, false},
        {"non-minimal count", {0x80, 0x00}, EntryValue::none, 8, false},
        {"empty list", {0x00}, EntryValue::present, 0, true},
    };
    for (const Case& c : cases) {
        WireReader reader(c.bytes.data(), c.bytes.size());
        GapCursor cursor;
        // The largest value allowed is 3, which is why the case holding a 4 fails. The returned
        // result and the reader's flag must agree.
        EXPECT_EQ(cursor.read(reader, c.length, c.values, 3), c.accepted) << c.name;
        EXPECT_EQ(reader.ok, c.accepted) << c.name;
    }
}
