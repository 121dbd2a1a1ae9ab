/*
 * Checks that a LineStore holds a bounded ring of rows whose cells live in blocks, and that rows
 * joined by the wrapped flag share one line number. Small cases fix the exact numbers expected
 * from append, eviction, clear, drop and prepend, reading the store's public counters as well as
 * its results. A long seeded run then applies random operations to the store and to a plain deque
 * and compares the two after a step. Further cases refuse allocations through a global counter, or
 * set the gate's fields by hand to stand in for a reader on another thread.
 */
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "screen/LineStore.h"
#include "screen/ScreenTestSupport.h"
#include "text/FallibleAllocation.h"

using namespace Halcyrune;
using namespace Halcyrune::Screen;
using namespace Halcyrune::ScreenTest;

namespace {

using Continuity = LineStore::LineContinuity;

// Passing wrapped as true means the text goes on in the next appended row, so the two rows share a
// line number. The whole padded row of columns cells is handed over, not just the text.
void appendText(LineStore& store, std::u32string_view text, bool wrapped = false, int columns = 80)
{
    const std::vector<Cell> row = textRow(text, columns);
    store.append(row.data(), columns, LineAttribute::single, 0, wrapped, false);
}

// Stops at writtenLength, so the padding textRow adds does not appear in the result. A missing row
// and a row without cells both give an empty string, so a test that must tell them apart has to
// look at count or at the pointer.
std::u32string rowText(const ScrollLine* line)
{
    std::u32string text;
    if (line == nullptr || line->cells == nullptr)
        return text;
    for (int i = 0; i < writtenLength(*line); ++i)
        text += static_cast<char32_t>(line->cells[i].codePoint);
    return text;
}

// Arms a global allocation counter for the life of the object. The destructor writes -1 rather
// than the earlier value, so an inner scope would also switch off an outer one. Being a
// destructor, it runs even when a failed ASSERT returns early, which keeps the refusal out of
// later tests.
struct RefusalScope {
    explicit RefusalScope(int allowed) { Halcyrune::detail::allocationsBeforeRefusal = allowed; }
    ~RefusalScope() { Halcyrune::detail::allocationsBeforeRefusal = -1; }
};

} // namespace

// Limits 0 and 1 both give one slot. The two unwrapped rows take numbers 0 and 1, and storing the
// second evicts the first, so firstNumber becomes 1 and nextNumber 2.
TEST(LineStore, LimitBelowTwoGivesARingOfOne)
{
    for (int limit : {0, 1}) {
        LineStore store;
        store.init(limit);
        EXPECT_EQ(store.capacity, 1);
        appendText(store, U"first");
        appendText(store, U"second");
        EXPECT_EQ(store.count, 1);
        EXPECT_EQ(rowText(store.at(0)), U"second");
        EXPECT_EQ(store.firstNumber, 1u);
        EXPECT_EQ(store.nextNumber, 2u);
    }
}

TEST(LineStore, LongRowsAreCutTo1024CellsAndEmptyRowsTakeNoCells)
{
    LineStore store;
    store.init(100);
    std::vector<Cell> row = textRow(U"", 2000);
    // A repeating alphabet makes neighbouring cells differ, so comparing cell 1023 ('a' + 1023 %
    // 26, which is 'j') shows that the cut keeps the front of the row without shifting it.
    for (int i = 0; i < 2000; ++i)
        row[static_cast<std::size_t>(i)] = cellOf(U'a' + static_cast<char32_t>(i % 26));
    store.append(row.data(), 2000, LineAttribute::doubleWidth, 0x04, false, true);
    ASSERT_EQ(store.count, 1);
    const ScrollLine* line = store.at(0);
    EXPECT_EQ(line->length, 1024);
    EXPECT_EQ(line->cells[1023], row[1023]);
    EXPECT_EQ(line->lineAttribute, LineAttribute::doubleWidth);
    EXPECT_EQ(line->mark, 0x04);
    EXPECT_EQ(line->needsShaping, 1);
    EXPECT_EQ(store.directory.back().usedCells, 1024);

    // A row of length 0 takes a slot in the ring but nothing in a block: count goes to 2 while the
    // block still reports 1024 used cells and one line. Code that sums lineCount over the blocks
    // therefore does not get count.
    store.append(row.data(), 0, LineAttribute::single, 0, false, false);
    EXPECT_EQ(store.count, 2);
    EXPECT_EQ(store.at(1)->cells, nullptr);
    EXPECT_EQ(store.at(1)->length, 0);
    EXPECT_EQ(store.directory.back().usedCells, 1024);
    EXPECT_EQ(store.directory.back().lineCount, 1);

    // An empty vector's data() is null: its row is stored all the same, as a row of its own.
    const std::vector<Cell> none;
    store.append(none.data(), 0, LineAttribute::single, 0, true, false);
    store.append(nullptr, 0, LineAttribute::single, 0, false, false);
    ASSERT_EQ(store.count, 4);
    EXPECT_EQ(store.at(2)->length, 0);
    EXPECT_EQ(store.at(2)->wrapped, 1);
    EXPECT_EQ(store.at(3)->length, 0);
    EXPECT_EQ(store.at(3)->wrapped, 0);

    // Nothing is stored for a null row with cells, a negative length or before init.
    store.append(nullptr, 5, LineAttribute::single, 0, false, false);
    store.append(row.data(), -1, LineAttribute::single, 0, false, false);
    EXPECT_EQ(store.count, 4);
    LineStore uninitialised;
    uninitialised.append(row.data(), 5, LineAttribute::single, 0, false, false);
    EXPECT_EQ(uninitialised.count, 0);
    EXPECT_EQ(uninitialised.at(0), nullptr);
}

TEST(LineStore, DefaultASCIIRows)
{
    LineStore store;
    store.init(10);
    const std::uint8_t text[] = {'h', 'i'};
    // The two bytes are widened to a row of 5 cells, the last 3 being default blanks, so the
    // length is 5 but the written length 2. The next two calls store nothing: a width below the
    // text's size is refused, and 1025 is refused outright where append would cut the row to 1024.
    store.appendDefaultASCII(text, 5, LineAttribute::single, 0, false, false);
    store.appendDefaultASCII(text, 1, LineAttribute::single, 0, false, false);    // shorter than the text
    store.appendDefaultASCII(text, 1025, LineAttribute::single, 0, false, false); // too long
    ASSERT_EQ(store.count, 1);
    const ScrollLine* line = store.at(0);
    EXPECT_EQ(line->length, 5);
    EXPECT_EQ(line->cells[0], cellOf(U'h'));
    EXPECT_EQ(line->cells[1], cellOf(U'i'));
    EXPECT_EQ(line->cells[2], defaultBlankCell);
    EXPECT_EQ(writtenLength(*line), 2);
}

TEST(LineStore, EvictionNumbersLinesAndTracksContinuation)
{
    LineStore store;
    store.init(3);
    // Numbering starts at 10 so that a line number cannot be mistaken for a row position in the
    // checks below.
    store.restartNumbering(10, Continuity::starts);
    appendText(store, U"a1", true); // line 10 continues
    appendText(store, U"a2");       // line 10 ends
    appendText(store, U"b");        // line 11
    EXPECT_EQ(store.nextNumber, 12u);
    EXPECT_EQ(store.frontLineNumber(), 10u);

    appendText(store, U"c"); // evicts the wrapped a1
    EXPECT_EQ(store.firstNumber, 10u);
    EXPECT_EQ(store.frontContinues, Continuity::continues);
    EXPECT_EQ(store.frontLineNumber(), store.firstNumber + 1);
    EXPECT_FALSE(store.positionAt(0)); // its line began in evicted history
    EXPECT_FALSE(store.logicalLine(10));

    // Evicting an unwrapped row is what moves firstNumber on. After c and d the next free number
    // is 14, which is also what highestNumber holds.
    appendText(store, U"d"); // evicts a2, which ends line 10
    EXPECT_EQ(store.firstNumber, 11u);
    EXPECT_EQ(store.frontContinues, Continuity::starts);
    EXPECT_EQ(store.frontLineNumber(), 11u);
    EXPECT_EQ(store.positionAt(0), (LineStore::RowPosition{11, 0}));
    EXPECT_EQ(store.highestNumber, 14u);
}

TEST(LineStore, LogicalAndOpenLines)
{
    LineStore store;
    store.init(50);
    appendText(store, U"one");           // 0
    appendText(store, U"two-a", true);   // 1
    appendText(store, U"two-b", true);   // 1
    appendText(store, U"two-c");         // 1
    appendText(store, U"three-a", true); // 2, still open
    appendText(store, U"three-b", true);

    EXPECT_EQ(store.logicalLine(0), (LineStore::LineRun{0, 1}));
    EXPECT_EQ(store.logicalLine(1), (LineStore::LineRun{1, 3}));
    EXPECT_FALSE(store.logicalLine(2)); // continues beyond the newest row
    EXPECT_FALSE(store.logicalLine(3));
    EXPECT_EQ(store.openLine(), (LineStore::LineRun{4, 2}));
    // A RowPosition pairs the line number with the characters written before the row in that line.
    // Row 3 follows "two-a" and "two-b", 5 + 5 = 10, and row 5 follows "three-a", 7. The 80-cell
    // width of the rows plays no part.
    EXPECT_EQ(store.positionAt(3), (LineStore::RowPosition{1, 10}));
    EXPECT_EQ(store.positionAt(5), (LineStore::RowPosition{2, 7}));
    EXPECT_FALSE(store.positionAt(6));
    EXPECT_FALSE(store.positionAt(-1));

    appendText(store, U"three-c");
    EXPECT_EQ(store.logicalLine(2), (LineStore::LineRun{4, 3}));
    EXPECT_FALSE(store.openLine());
}

TEST(LineStore, ClearKeepsNumbering)
{
    LineStore store;
    store.init(10);
    appendText(store, U"a");
    appendText(store, U"b", true);
    const std::uint64_t next = store.nextNumber;
    store.clear();
    EXPECT_EQ(store.count, 0);
    EXPECT_EQ(store.directory.count, 0u);
    EXPECT_EQ(store.firstNumber, next);
    EXPECT_EQ(store.frontContinues, Continuity::continues); // the newest row was wrapped
    appendText(store, U"c");
    EXPECT_EQ(store.numberAt(0), next);
    EXPECT_FALSE(store.positionAt(0)); // it continues a line whose start was cleared
    // endIndex counts rows across the clear: a, b and c make 3 although one row is left.
    EXPECT_EQ(store.endIndex, 3u);
}

TEST(LineStore, DropNewestAndOldest)
{
    LineStore store;
    store.init(20);
    // Only c is wrapped, so a to f get the numbers 0, 1, 2, 2, 3, 4 and nextNumber is 5. Dropping
    // the unwrapped f and e gives two numbers back, which leaves 3.
    for (int i = 0; i < 6; ++i)
        appendText(store, std::u32string(1, U'a' + static_cast<char32_t>(i)), i == 2);
    store.dropNewest(2);
    EXPECT_EQ(store.count, 4);
    EXPECT_EQ(store.nextNumber, 3u);
    EXPECT_EQ(rowText(store.at(3)), U"d");
    store.dropOldest(1);
    EXPECT_EQ(store.count, 3);
    EXPECT_EQ(rowText(store.at(0)), U"b");
    store.dropOldest(0);
    store.dropNewest(0);
    EXPECT_EQ(store.count, 3);

    // A count beyond the rows held empties the store instead of failing, and the blocks go too.
    store.dropNewest(100);
    EXPECT_EQ(store.count, 0);
    EXPECT_EQ(store.directory.count, 0u);
    EXPECT_EQ(store.firstNumber, store.nextNumber);
}

TEST(LineStore, PrependRestoresRowsInFrontAndDropsNewest)
{
    LineStore store;
    store.init(4);
    appendText(store, U"p");
    appendText(store, U"q");
    appendText(store, U"r");
    appendText(store, U"s");
    appendText(store, U"t"); // evicts p
    const std::vector<Cell> p = textRow(U"p", 80);
    // ScrollLine holds a non-const cell pointer, hence the cast. The vector p has to outlive the
    // prepend call, since the row points into it.
    const ScrollLine restored{const_cast<Cell*>(p.data()), 80, 0, LineAttribute::single, 0, 0};
    // The pair gives the number and continuity of the new front row, and the last argument drops
    // that many newest rows first. Dropping t makes room for p in the full ring, and endIndex
    // falls from 5 to 4.
    ASSERT_TRUE(store.prepend({&restored, 1}, {0, Continuity::starts}, 1));
    ASSERT_EQ(store.count, 4);
    EXPECT_EQ(rowText(store.at(0)), U"p");
    EXPECT_EQ(rowText(store.at(1)), U"q");
    EXPECT_EQ(rowText(store.at(3)), U"s");
    EXPECT_EQ(store.firstNumber, 0u);
    EXPECT_EQ(store.nextNumber, 4u);
    EXPECT_EQ(store.endIndex, 4u);
    EXPECT_EQ(store.logicalLine(2), (LineStore::LineRun{2, 1}));
    // Block sequences must stay consecutive after a prepend, so blocks added in front have to be
    // numbered downwards from the old first one.
    for (std::uint64_t i = 1; i < store.directory.count; ++i)
        EXPECT_EQ(store.directory[i].sequence, store.directory[i - 1].sequence + 1);

    // Refused: too long, too many for the ring, a non-empty row without cells, a bad drop count.
    const std::vector<Cell> wide = textRow(U"x", 1100);
    const ScrollLine tooLong{const_cast<Cell*>(wide.data()), 1100, 0, LineAttribute::single, 0, 0};
    const ScrollLine noCells{nullptr, 3, 0, LineAttribute::single, 0, 0};
    const ScrollLine two[] = {restored, restored};
    EXPECT_FALSE(store.prepend({&tooLong, 1}, {0, Continuity::starts}, 1));
    // Dropping one of 4 rows leaves room for one, so two rows do not fit. The checks after these
    // calls show that a refused prepend leaves the rows as they were, including the newest one it
    // was asked to drop.
    EXPECT_FALSE(store.prepend({two, 2}, {0, Continuity::starts}, 1));
    EXPECT_FALSE(store.prepend({&noCells, 1}, {0, Continuity::starts}, 1));
    EXPECT_FALSE(store.prepend({&restored, 1}, {0, Continuity::starts}, 5));
    EXPECT_EQ(store.count, 4);
    EXPECT_EQ(rowText(store.at(3)), U"s");
}

TEST(LineStore, RefusedBlockAllocationDropsTheRow)
{
    LineStore store;
    store.init(10);
    // Armed after init, so the refusal falls on the block the first append needs. The row is lost
    // as a whole: count, nextNumber and endIndex all stay 0, so no number is spent on a row that
    // was not stored.
    RefusalScope refuse(0);
    appendText(store, U"lost");
    EXPECT_EQ(store.count, 0);
    EXPECT_EQ(store.nextNumber, 0u);
    EXPECT_EQ(store.endIndex, 0u);
}

TEST(LineStore, FullRingRecyclesBlockStorage)
{
    // 1,024-cell rows fill a block every 8 rows; once the ring is full, appending must keep
    // working with every allocation refused.
    LineStore store;
    store.init(20);
    std::vector<Cell> row = textRow(U"", 1024);
    // Forty rows fill five blocks of 8, so the first append under refusal already needs another
    // block and can get it only from storage that eviction has freed.
    for (int i = 0; i < 40; ++i) {
        row[0] = cellOf(static_cast<char32_t>(U'A' + i % 26));
        store.append(row.data(), 1024, LineAttribute::single, 0, false, false);
    }
    RefusalScope refuse(0);
    for (int i = 0; i < 200; ++i) {
        // Code points from 0x4E00 up do not occur in the warm-up rows and differ per pass, so old
        // contents left in reused storage would fail the check.
        row[0] = cellOf(static_cast<char32_t>(0x4E00 + i));
        store.append(row.data(), 1024, LineAttribute::single, 0, false, false);
        ASSERT_EQ(store.count, 20);
        ASSERT_EQ(store.at(19)->cells[0].codePoint, static_cast<std::uint32_t>(0x4E00 + i));
    }
    EXPECT_EQ(store.nextNumber, 240u);
}

TEST(LineStore, WrittenLengthIgnoresTrailingUnwrittenCells)
{
    std::vector<Cell> row = textRow(U"ab", 6);
    // An underline value alone does not make a cell written, so the length stays 2. A background
    // colour in cell 5 does, and the length becomes 6, taking in the blank cells between.
    row[4].pen.underline = 3; // only the flags and the two colours decide
    ScrollLine line{row.data(), 6, 0, LineAttribute::single, 0, 0};
    EXPECT_EQ(writtenLength(line), 2);
    row[5].pen.background = 4;
    EXPECT_EQ(writtenLength(line), 6);
    EXPECT_EQ(writtenLength(ScrollLine{}), 0);
}

// Random appends, drops, clears, prepends and folds checked against a plain list of rows.
TEST(LineStore, AgreesWithAPlainModel)
{
    // The stored length and the written part are kept apart because offsets within a line count
    // written cells only. The tag is the code point of the first written cell and identifies the
    // row.
    struct ModelRow {
        int length;
        int written;
        bool wrapped;
        std::uint32_t tag;
    };
    std::deque<ModelRow> model;
    std::uint64_t firstNumber = 0, nextNumber = 0;
    bool frontContinues = false;

    LineStore store;
    const int capacity = 300;
    store.init(capacity);
    // The fixed seed, with plain remainders instead of library distributions, gives the same
    // sequence on every platform, so a step number printed by a failure can be reached again.
    std::mt19937 random(1234);
    std::uint32_t tag = 0x100;
    std::vector<Cell> cells(1024);

    // Fills the shared buffer up to the row's length and leaves older cells beyond it, so the
    // result must be used before the next call. Code points span tag to tag + 6 and tags rise by
    // 8, so no two rows share one.
    auto makeRow = [&](const ModelRow& r) {
        for (int i = 0; i < r.length; ++i)
            cells[static_cast<std::size_t>(i)] = i < r.written ? cellOf(r.tag + static_cast<std::uint32_t>(i) % 7) : defaultBlankCell;
    };
    // A wrapped row has the same number as the row after it. With firstNumber 5 and rows wrapped,
    // ended, ended, the numbers are 5, 5, 6, and asking for the position past the end gives 7, the
    // next number.
    auto numberOf = [&](std::size_t p) {
        std::uint64_t n = firstNumber;
        for (std::size_t q = 0; q < p; ++q)
            n += model[q].wrapped ? 0 : 1;
        return n;
    };

    for (int step = 0; step < 6000; ++step) {
        const int action = static_cast<int>(random() % 100);
        if (action < 80) {
            ModelRow r;
            const int shape = static_cast<int>(random() % 10);
            // One row in ten is empty, two in ten have the full 1024 cells and the rest have 1 to
            // 200, so blocks fill unevenly.
            r.length = shape == 0 ? 0 : shape < 3 ? 1024 : static_cast<int>(random() % 200) + 1;
            r.written = r.length == 0 ? 0 : static_cast<int>(random() % static_cast<unsigned>(r.length + 1));
            r.wrapped = random() % 3 == 0;
            r.tag = tag += 8;
            makeRow(r);
            store.append(cells.data(), r.length, LineAttribute::single, 0, r.wrapped, false);
            // On a full ring the model drops its front row before adding the new one. The flag
            // must be read before pop_front, because the evicted row's wrapped flag decides
            // whether the new front continues a line.
            if (static_cast<int>(model.size()) == capacity) {
                frontContinues = model.front().wrapped;
                if (!model.front().wrapped)
                    ++firstNumber;
                model.pop_front();
            }
            model.push_back(r);
            if (!r.wrapped)
                ++nextNumber;
        } else if (action < 85) {
            const int n = static_cast<int>(random() % 20);
            store.dropNewest(n);
            // Dropping a row that ended a line reopens that line, so its number is given back.
            // Dropping a wrapped row leaves nextNumber alone.
            for (int i = 0; i < n && !model.empty(); ++i) {
                if (!model.back().wrapped)
                    --nextNumber;
                model.pop_back();
            }
            if (model.empty())
                firstNumber = nextNumber;
        } else if (action < 88) {
            const int n = static_cast<int>(random() % 20);
            store.dropOldest(n);
            for (int i = 0; i < n && !model.empty(); ++i) {
                frontContinues = model.front().wrapped;
                if (!model.front().wrapped)
                    ++firstNumber;
                model.pop_front();
            }
        } else if (action < 89) {
            store.clear();
            if (!model.empty())
                frontContinues = model.back().wrapped;
            model.clear();
            firstNumber = nextNumber;
        } else if (action < 93) {
            // Put some rows back in front, as an undone line feed does.
            const int dropCount = static_cast<int>(random() % 3);
            // Room is the free slots plus those the drop opens: 299 rows and a drop of 2 leave
            // room for 3.
            const int room = capacity - static_cast<int>(model.size()) + std::min<int>(dropCount, static_cast<int>(model.size()));
            const int k = std::min(room, static_cast<int>(random() % 12));
            // Prepend refuses a drop count above the row count, which would fail the assertion
            // below, so such a step is skipped along with its comparisons.
            if (dropCount > static_cast<int>(model.size()))
                continue;
            std::vector<std::vector<Cell>> storage;
            std::vector<ScrollLine> rows;
            std::vector<ModelRow> added;
            for (int i = 0; i < k; ++i) {
                // Braces evaluate their elements from left to right, which keeps the order of the
                // random calls fixed.
                ModelRow r{static_cast<int>(random() % 300), 0, random() % 2 == 0, tag += 8};
                r.written = r.length;
                makeRow(r);
                // Each row needs its own copy because makeRow overwrites the shared buffer. These
                // copies die with this step while later steps still read the rows, so prepend must
                // have copied the cells.
                storage.emplace_back(cells.begin(), cells.begin() + r.length);
                added.push_back(r);
            }
            for (int i = 0; i < k; ++i)
                rows.push_back(ScrollLine{storage[static_cast<std::size_t>(i)].data(), added[static_cast<std::size_t>(i)].length,
                                          added[static_cast<std::size_t>(i)].wrapped, LineAttribute::single, 0, 0});
            const std::uint64_t frontNumber = random() % 1000;
            const bool continues = random() % 2 == 0;
            ASSERT_TRUE(store.prepend(rows, {frontNumber, continues ? Continuity::continues : Continuity::starts}, dropCount));
            // With no rows to put in front, the given number and continuity are ignored and the
            // call is just a drop of the newest rows.
            if (k == 0) {
                for (int i = 0; i < dropCount; ++i) {
                    if (!model.back().wrapped)
                        --nextNumber;
                    model.pop_back();
                }
                if (model.empty())
                    firstNumber = nextNumber;
            } else {
                // No number is given back here, because nextNumber is recounted from the new front
                // once the rows and firstNumber are in place.
                for (int i = 0; i < dropCount; ++i)
                    model.pop_back();
                model.insert(model.begin(), added.begin(), added.end());
                firstNumber = frontNumber;
                frontContinues = continues;
                nextNumber = numberOf(model.size());
            }
        } else {
            // The model is left untouched: folding must not change what the store returns, and the
            // checks below confirm it.
            store.foldColdBlocks(1 + static_cast<int>(random() % 3));
        }

        ASSERT_EQ(store.count, static_cast<int>(model.size())) << step;
        ASSERT_EQ(store.nextNumber, nextNumber) << step;
        if (!model.empty()) {
            ASSERT_EQ(store.firstNumber, firstNumber) << step;
            ASSERT_EQ(store.frontContinues == Continuity::continues, frontContinues) << step;
        }
        // Every row's first cell, then spot checks of whole rows, numbers and lines.
        for (std::size_t p = 0; p < model.size(); ++p) {
            const ScrollLine* line = store.at(static_cast<int>(p));
            if (model[p].written > 0) {
                ASSERT_EQ(line->cells[0].codePoint, model[p].tag) << step << " row " << p;
            }
        }
        for (int probe = 0; probe < 4 && !model.empty(); ++probe) {
            const std::size_t p = random() % model.size();
            const ModelRow& r = model[p];
            const ScrollLine* line = store.at(static_cast<int>(p));
            ASSERT_NE(line, nullptr);
            ASSERT_EQ(line->length, r.length);
            ASSERT_EQ(line->wrapped != 0, r.wrapped);
            ASSERT_EQ(writtenLength(*line), r.written) << step << " row " << p;
            for (int i = 0; i < r.written; ++i)
                ASSERT_EQ(line->cells[i].codePoint, r.tag + static_cast<std::uint32_t>(i) % 7) << step << " row " << p;

            // Walks back to the row that starts this line. Reaching row 0 while the front
            // continues an earlier line means the start is gone, so no position can exist.
            std::size_t first = p;
            while (first > 0 && model[first - 1].wrapped)
                --first;
            const auto position = store.positionAt(static_cast<int>(p));
            if (first == 0 && frontContinues) {
                ASSERT_FALSE(position) << step;
            } else {
                std::uint64_t offset = 0;
                for (std::size_t q = first; q < p; ++q)
                    offset += static_cast<std::uint64_t>(model[q].written);
                ASSERT_TRUE(position) << step;
                ASSERT_EQ(*position, (LineStore::RowPosition{numberOf(p), offset})) << step;
                std::size_t last = p;
                while (last + 1 < model.size() && model[last].wrapped)
                    ++last;
                // The run is expected only when the walk forward ends on an unwrapped row. If the
                // newest row is still wrapped, the line is open and the lookup gives nothing.
                const auto run = store.logicalLine(numberOf(p));
                if (model[last].wrapped) {
                    ASSERT_FALSE(run) << step;
                } else {
                    ASSERT_EQ(run, (LineStore::LineRun{static_cast<int>(first), static_cast<int>(last - first + 1)}))
                        << step;
                }
            }
        }
    }
}

TEST(LineStore, EvictingTheBlockAReaderIsReadingDefersItsRelease)
{
    LineStore store;
    store.init(8);
    std::vector<Cell> row = textRow(U"r", 1024);
    for (int i = 0; i < 8; ++i)
        store.append(row.data(), 1024, LineAttribute::single, 0, false, false); // one full block
    ASSERT_NE(store.gate, nullptr);
    // Both the sequence and the cell pointer are taken before the evictions, since afterwards
    // front() and at(0) refer to the next block.
    const std::uint32_t sequence = store.directory.front().sequence;
    Cell* cells = store.at(0)->cells;
    // Poses as a reader inside the first block, so evicting it must not free its cells.
    store.gate->readers = 1;
    store.gate->readingBlock = sequence;

    for (int i = 0; i < 8; ++i)
        store.append(row.data(), 1024, LineAttribute::single, 0, false, false); // evicts the whole first block
    // The block has left the directory and floor has moved one past its sequence, yet its storage
    // is parked in deferredStorage. That pointer equals the first row's cells because the row sits
    // at the start of the block.
    EXPECT_EQ(store.directory.count, 1u);
    EXPECT_EQ(store.gate->floor.load(), sequence + 1);
    EXPECT_EQ(store.gate->deferredStorage.load(), cells); // still readable
    EXPECT_EQ(cells[0].codePoint, U'r');

    // Once readingBlock no longer names the block, releaseDeferred lets the storage go, so cells
    // must not be read after this point.
    store.gate->readingBlock = 0;
    store.gate->releaseDeferred();
    EXPECT_EQ(store.gate->deferredStorage.load(), nullptr);

    const std::uint32_t generation = store.gate->generation;
    store.clear();
    EXPECT_EQ(store.gate->generation, generation + 1);
}
