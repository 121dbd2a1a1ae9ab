/*
 * Checks the hyperlink table from hashing a key to finding which ids are free again. Links are
 * stored under the hash of either their URI or their id parameter, and lookups must name the same
 * kind of key. Ids still used by a grid are marked in a bit set, and the unmarked ones are then
 * collected for reuse.
 */
#include <gtest/gtest.h>

#include "text/CellGrid.h"
#include "text/HyperlinkTable.h"

#include "text/GridFixture.h"

#include <memory>

using namespace Halcyrune;
using namespace Halcyrune::Attributes::Hyperlinks;

// The lengths 0, 1, 8 and 20 cover no word, a partial word, exactly one word, and two words with a
// four-byte tail.
TEST(HyperlinkTable, KeyHashFoldsEightByteWordsAndIsNeverZero)
{
    // Values worked out independently from the hash's definition.
    EXPECT_EQ(keyHash(""), 0x67F80C33u);
    EXPECT_EQ(keyHash("a"), 0x377013D2u);
    EXPECT_EQ(keyHash("12345678"), 0x31171E0Eu);
    EXPECT_EQ(keyHash("https://example.com/"), 0xED5F40A7u);
    EXPECT_NE(keyHash("ab"), keyHash("ba"));
}

TEST(HyperlinkTable, StoredLinksAreFoundByTheirKindOfKey)
{
    auto table = std::make_unique<Table>();
    std::int32_t start = 0;
    std::int32_t count = 0;
    storeLink(*table, start, count, keyHash("https://x/"), 7, "", "https://x/");
    storeLink(*table, start, count, keyHash("doc"), 8, "doc", "https://y/");
    EXPECT_EQ(count, 2);

    // Clearing cachedID makes the next findLink search the table; the cachedLinkID call after it
    // shows that the search filled the cache again.
    table->cachedID = 0;
    EXPECT_EQ(findLink(*table, start, count, "https://x/", false), 7);
    EXPECT_EQ(cachedLinkID(*table, "https://x/", false), 7);
    EXPECT_EQ(cachedLinkID(*table, "https://x/", true), 0) << "the cache remembers the kind of key";
    EXPECT_EQ(findLink(*table, start, count, "doc", true), 8);
    // A link with an id parameter is not found by its URI, nor a plain link by an id parameter.
    EXPECT_EQ(findLink(*table, start, count, "https://y/", false), 0);
    EXPECT_EQ(findLink(*table, start, count, "https://x/", true), 0);

    EXPECT_EQ(slotOfID(*table, start, count, 8), 1);
    EXPECT_EQ(slotOfID(*table, start, count, 9), -1);
    EXPECT_EQ(slotOfID(*table, start, count, 0), -1);
}

TEST(HyperlinkTable, GridScanCoversBothScreensHiddenRowsAndHiddenColumns)
{
    CellGrid grid;
    grid.init(24, 80);
    Cell cell = Testing::cellOf('x');
    auto stamp = [&](int screen, int row, int column, std::uint16_t id) {
        cell.linkID = id;
        grid.rowPtrAt(screen, row)[column] = cell;
    };
    stamp(0, 0, 0, 11);
    stamp(1, 23, 5, 12);
    stamp(0, 20, 3, 13);  // hidden by the height shrink below
    stamp(1, 2, 79, 14);  // hidden by the width shrink below
    grid.resize(10, 40, Modes::ReflowMode::keepLines);
    // A compact row's cells are the template with its code points.
    Testing::storeCompactRow(grid, 5, "plain");
    // The compact row stores just its text, so id 15 can be found only through the template.
    grid.blankTemplate.linkID = 15;

    LinkIDMarks marks;
    markGridLinks(grid, marks);
    for (std::uint16_t id : {11, 12, 13, 14, 15})
        EXPECT_TRUE(marks.test(id)) << id;
    // An id that was not stamped must stay clear, or a scan that marks everything would pass.
    EXPECT_FALSE(marks.test(16));
}

TEST(HyperlinkTable, UnmarkedIdsAreListedInIncreasingOrder)
{
    LinkIDMarks marks;
    marks.set();
    marks.reset(3);
    marks.reset(65535);
    FallibleVector<std::uint16_t> freeIDs;
    ASSERT_TRUE(collectUnmarkedLinkIDs(marks, freeIDs));
    ASSERT_EQ(freeIDs.size(), 2u);
    EXPECT_EQ(freeIDs[0], 3);
    EXPECT_EQ(freeIDs[1], 65535);

    // The same vector is passed again, so the collector must replace its contents: appending would
    // give 65537 entries instead of 65535.
    marks.reset();
    ASSERT_TRUE(collectUnmarkedLinkIDs(marks, freeIDs));
    EXPECT_EQ(freeIDs.size(), 65535u) << "id 0 is never handed out";
}
