#include <gtest/gtest.h>

#include "screen/LineStore.h"
#include "screen/ScreenTestSupport.h"

#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

// Consecutive history blocks share one pen table: every row still reads back as it was appended,
// while blocks turn over, while tables fill and under a reader's snapshot.

using namespace Halcyrune;
using namespace Halcyrune::Screen;
using namespace Halcyrune::ScreenTest;

namespace {

constexpr int columns = 200;

enum class Colours { palette, newEveryWord };

struct PenTableCase {
    const char* name;
    Colours colours;
    int limit;
    int rows;
    int snapshotAfter;         // rows appended before a snapshot is held for the next 200; -1 none
    std::uint64_t maxTables;   // distinct pen tables in the directory at the end
    double maxBytesPerCell;    // held bytes at the end; 0 = not checked
};

class ColouredRows {
public:
    ColouredRows(Colours colours, std::uint32_t seed) : colours_(colours), random_(seed) {}

    std::vector<Cell> next()
    {
        std::vector<Cell> row(columns);
        for (int column = 0; column < columns;) {
            const Pen pen = nextPen();
            const int word = std::min(3 + static_cast<int>(random_() % 10), columns - column);
            for (int i = 0; i < word; ++i, ++column)
                row[static_cast<std::size_t>(column)] = cellOf(static_cast<char32_t>(U'a' + column % 26), pen);
        }
        return row;
    }

private:
    Pen nextPen()
    {
        Pen pen = penWithForeground(static_cast<std::uint16_t>(random_() % 256));
        if (colours_ == Colours::palette) {
            pen.background = static_cast<std::uint16_t>(random_() % 16);
            return pen;
        }
        pen.background = directColor;
        pen.backgroundRGB = {static_cast<std::uint8_t>(serial_ >> 16), static_cast<std::uint8_t>(serial_ >> 8),
                             static_cast<std::uint8_t>(serial_)};
        ++serial_;
        return pen;
    }

    Colours colours_;
    std::mt19937 random_;
    std::uint32_t serial_ = 0;
};

std::uint64_t distinctPenTables(const LineStore& store)
{
    std::uint64_t tables = 0;
    const SharedPens* previous = nullptr;
    for (std::uint64_t i = 0; i < store.directory.count; ++i) {
        const LineStore::Block& block = store.directory[i];
        if (!block.forms)
            continue;
        if (!previous || !previous->sameTableAs(block.forms->pens))
            ++tables;
        previous = &block.forms->pens;
    }
    return tables;
}

// Every row a snapshot holds, decoded from its region, against the rows appended.
void expectSnapshotRows(const LineStore::Snapshot& snapshot, const std::deque<std::vector<Cell>>& appended,
                        std::uint64_t firstAppendedIndex, const char* name)
{
    std::vector<Cell> cells;
    for (const LineStore::SnapshotRegion& region : snapshot.regions) {
        LineStore::RegionRead read(snapshot, region);
        ASSERT_TRUE(read.valid) << name;
        for (std::uint64_t index = region.firstIndex; index < region.endIndex; ++index) {
            const std::uint64_t k = index - region.blockFirstIndex;
            ASSERT_LT(k, region.formEntryCount) << name;
            const std::size_t from = formEntryOffset(region.formEntries[k]);
            const std::size_t to = k + 1 < region.formEntryCount ? formEntryOffset(region.formEntries[k + 1])
                                                                 : region.formBytesSize;
            cells.assign(static_cast<std::size_t>(formEntryLength(region.formEntries[k])), defaultBlankCell);
            ASSERT_TRUE(LineStore::decodeRowForm({region.formBytes + from, to - from},
                                                 {region.pens, region.penCount}, cells))
                << name << ", row " << index;
            const std::vector<Cell>& expected = appended[index - firstAppendedIndex];
            ASSERT_EQ(cells.size(), expected.size()) << name << ", row " << index;
            ASSERT_EQ(std::memcmp(cells.data(), expected.data(), sizeof(Cell) * cells.size()), 0)
                << name << ", row " << index;
        }
    }
}

TEST(PenTables, RowsOfBlocksSharingPenTablesReadBackAsAppended)
{
    static const PenTableCase cases[] = {
        // 4,097 pens in all: one table for the whole history, through every turnover.
        {"palette pens turning over", Colours::palette, 300, 3000, -1, 1, 4.0},
        // Tables fill and the next block starts another.
        {"a new colour every word", Colours::newEveryWord, 1000, 3000, -1, 6, 0},
        // Under a reader the newest table cannot move: blocks opened then number their own pens,
        // and share again once it lets go (53 blocks: without sharing, as many tables).
        {"palette pens under a snapshot", Colours::palette, 2000, 1500, 300, 30, 0},
        {"new colours under a snapshot", Colours::newEveryWord, 2000, 1500, 300, 30, 0},
    };
    for (const PenTableCase& c : cases) {
        LineStore store;
        store.compactRows = 1;
        store.init(c.limit);
        ColouredRows source(c.colours, 32);
        std::deque<std::vector<Cell>> appended; // the rows history still holds, oldest first
        std::uint64_t firstAppendedIndex = 0;
        std::unique_ptr<LineStore::Snapshot> snapshot;
        for (int i = 0; i < c.rows; ++i) {
            if (i == c.snapshotAfter) {
                snapshot = std::make_unique<LineStore::Snapshot>();
                snapshot->lock = PAL::makePriorityInheritingLock();
                ASSERT_TRUE(store.captureSnapshot(*snapshot, 1'000'000)) << c.name;
            }
            if (snapshot && i == c.snapshotAfter + 200) {
                expectSnapshotRows(*snapshot, appended, firstAppendedIndex, c.name);
                snapshot.reset();
            }
            appended.push_back(source.next());
            store.append(appended.back().data(), columns, LineAttribute::single, 0, false, false);
            if (appended.size() > static_cast<std::size_t>(c.limit)) {
                appended.pop_front();
                ++firstAppendedIndex;
            }
        }
        ASSERT_EQ(store.count, static_cast<int>(appended.size())) << c.name;
        EXPECT_GE(store.directory.count, 4u) << c.name;
        EXPECT_LE(distinctPenTables(store), c.maxTables) << c.name;
        if (c.maxBytesPerCell > 0) {
            EXPECT_LE(static_cast<double>(store.heldBytes()), c.maxBytesPerCell * store.count * columns) << c.name;
        }
        for (int p = 0; p < store.count; ++p) {
            const ScrollLine* line = store.at(p);
            ASSERT_NE(line->cells, nullptr) << c.name << ", row " << p;
            ASSERT_EQ(line->length, columns) << c.name << ", row " << p;
            ASSERT_EQ(std::memcmp(line->cells, appended[static_cast<std::size_t>(p)].data(), sizeof(Cell) * columns), 0)
                << c.name << ", row " << p;
        }
    }
}

} // namespace
