/*
 * Feeds host output to small terminals, refreshes a cache from them and reads from encodedRows how
 * much work that took. The counter is a running total, so the tests compare it before and after a
 * refresh. The dictionaries passed to refresh number the pens that records name, which ties the
 * cached bytes to one dictionary epoch. The later tests bring terminal and grid out of step by
 * hand and put them back before the terminal is destroyed.
 */
#include <gtest/gtest.h>

#include "ProtocolFixtures.h"
#include "protocol/ContentHashes.h"
#include "protocol/RowEncodingCache.h"
#include "screen/Resize.h"
#include "vt/Resize.h"
#include "vt/TestTerminal.h"

// The row cache of one screen: a refresh encodes the rows whose cells or attributes changed, every row
// after a roll or a new size, blank records for rows the grid does not hold, and tries a failed row
// again.

namespace Halcyrune::ProtocolTest {
namespace {

using namespace Protocol::Sync;

// Three attribute bytes, then seven zero counts: cells, text bytes, pen runs, link runs, second
// code points, text references and lone leads.
constexpr const char* blankRecord = "00 00 00 00 00 00 00 00 00 00";

TEST(RowEncodingCache, RefreshEncodesOnlyWhatChanged)
{
    Testing::TestTerminal t(4, 20);
    t.feed("one\r\ntwo");
    PaneDictionaries dictionaries;
    RowEncodingCache cache;
    ASSERT_TRUE(cache.refresh(*t, ScreenMode::primary, dictionaries));
    EXPECT_EQ(cache.encodedRows, 4u);
    ASSERT_EQ(cache.rows.size(), 4u);
    EXPECT_EQ(hexOf(cache.rows[3].bytes), blankRecord);
    const std::vector<std::uint64_t> hashes = hashesOf(cache);
    for (std::size_t row = 0; row < 4; ++row)
        EXPECT_EQ(hashes[row], rowHash(cache.rows[row].bytes));
    EXPECT_EQ(hashes[2], hashes[3]) << "equal rows, equal hashes";

    struct Step {
        const char* what;
        std::string bytes;
        std::uint64_t encoded; // by the refresh after the bytes
    };
    const Step steps[] = {
        {"nothing changed", "", 0},
        {"one cell", "\x1b[2;1HT", 1},
        {"a line attribute", "\x1b[3;1H\x1b#6", 1},
        {"the other screen", "\x1b[?1049h\x1b[2JAlt", 0},
    };
    // The steps add up on one terminal. The last one writes to the alternate screen only, while
    // the refresh still asks for the primary one.
    for (const Step& step : steps) {
        t.feed(step.bytes);
        const std::uint64_t before = cache.encodedRows;
        ASSERT_TRUE(cache.refresh(*t, ScreenMode::primary, dictionaries)) << step.what;
        EXPECT_EQ(cache.encodedRows - before, step.encoded) << step.what;
    }
    EXPECT_EQ(cache.rows[2].attributes.lineAttribute, 1);

    // Pen numbers from the old epoch no longer hold after a roll, so even unchanged rows have to
    // be encoded again.
    dictionaries.roll();
    const std::uint64_t before = cache.encodedRows;
    ASSERT_TRUE(cache.refresh(*t, ScreenMode::primary, dictionaries));
    EXPECT_EQ(cache.encodedRows - before, 4u) << "a new epoch";
    EXPECT_EQ(cache.epoch, dictionaries.epoch);
}

TEST(RowEncodingCache, NewColumnCountEncodesEveryRow)
{
    Testing::TestTerminal t(6, 80);
    t.feed("text");
    PaneDictionaries dictionaries;
    RowEncodingCache cache;
    ASSERT_TRUE(cache.refresh(*t, ScreenMode::primary, dictionaries));
    resize(*t, 6, 100, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain, Modes::ResizeUrgency::complete);
    const std::uint64_t before = cache.encodedRows;
    ASSERT_TRUE(cache.refresh(*t, ScreenMode::primary, dictionaries));
    // Trailing default blanks are not written to a record, so its bytes would not show the new
    // width; the counter does.
    EXPECT_EQ(cache.encodedRows - before, 6u);
    EXPECT_EQ(cache.columns, 100);
    EXPECT_EQ(cache.scratch.size(), 100u);
}

TEST(RowEncodingCache, RowsBeyondTheGridAreBlank)
{
    Testing::TestTerminal t(3, 10);
    t.feed("abc\r\n\x1b[7mdef\x1b[0m\r\nghijklmnop");
    PaneDictionaries dictionaries;
    RowEncodingCache atGridSize;
    ASSERT_TRUE(atGridSize.refresh(*t, ScreenMode::primary, dictionaries));

    // A terminal whose size ran ahead of its grid: two rows and five columns more.
    t->rows += 2;
    t->columns += 5;
    RowEncodingCache ahead;
    const bool refreshed = ahead.refresh(*t, ScreenMode::primary, dictionaries);
    // The sizes go back before the first ASSERT, which on failure would leave the test with a
    // terminal that disagrees with its grid.
    t->rows -= 2;
    t->columns -= 5;
    ASSERT_TRUE(refreshed);
    ASSERT_EQ(ahead.rows.size(), 5u);
    for (std::size_t row = 0; row < 3; ++row)
        EXPECT_EQ(ahead.rows[row].bytes, atGridSize.rows[row].bytes) << "row " << row;
    // The cells are padded to 10 + 5 columns, yet the bytes above stay equal because the blank
    // tail is not written.
    EXPECT_EQ(ahead.rows[2].cells.size(), 15u);
    for (std::size_t row = 3; row < 5; ++row) {
        EXPECT_EQ(hexOf(ahead.rows[row].bytes), blankRecord) << "row " << row;
        EXPECT_TRUE(ahead.rows[row].valid);
    }
}

TEST(RowEncodingCache, FailedRowIsTriedAgain)
{
    Testing::TestTerminal t(4, 10);
    t.feed("a\r\nb\r\nc\r\nd");
    PaneDictionaries dictionaries;
    RowEncodingCache cache;
    Cell* third = t->grid->rowPtrAt(0, 2);
    // A surrogate has no UTF-8 form, so this row cannot be encoded.
    third[0].codePoint = 0xD800;
    EXPECT_FALSE(cache.refresh(*t, ScreenMode::primary, dictionaries));
    ASSERT_EQ(cache.rows.size(), 4u);
    EXPECT_TRUE(cache.rows[0].valid && cache.rows[1].valid);
    EXPECT_FALSE(cache.rows[2].valid);
    EXPECT_TRUE(cache.rows[2].bytes.empty());
    // The failed attempt counts too: rows 0, 1 and 2 make 3, and row 3 is not reached. The next
    // refresh keeps the two valid rows and adds rows 2 and 3, which makes 5.
    EXPECT_EQ(cache.encodedRows, 3u) << "the refresh stops at the failed row";

    third[0].codePoint = 'c';
    ASSERT_TRUE(cache.refresh(*t, ScreenMode::primary, dictionaries));
    EXPECT_EQ(cache.encodedRows, 5u) << "the failed row and the one after it";
    EXPECT_TRUE(cache.rows[2].valid);

    std::unique_ptr<CellGrid> grid = std::move(t->grid);
    EXPECT_FALSE(cache.refresh(*t, ScreenMode::primary, dictionaries)) << "no grid";
    t->grid = std::move(grid);
}

} // namespace
} // namespace Halcyrune::ProtocolTest
