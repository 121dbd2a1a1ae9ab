/*
 * Tests how link targets become the 16-bit ids that cells carry, and how ids are reused once fresh
 * ones run out. intern looks for a known link by id parameter or URI and otherwise takes an id and
 * records it in a ring of 64 links, where uri and LinkRun::kindForLinkID look ids up. Leaving the
 * ring does not free an id, because cells may still carry it. When nextLinkID is 0 and freeLinkIDs
 * is empty, intern scans the places whose cells can be shown again, so the tests stamp ids there
 * and check which id comes out.
 */
#include <gtest/gtest.h>

#include "screen/Hyperlinks.h"
#include "screen/LineStore.h"
#include "vt/Terminal.h"

#include <array>
#include <functional>
#include <string>

using namespace Halcyrune;
using namespace Halcyrune::Attributes;
using Hyperlinks::intern;
using Hyperlinks::uri;

namespace {

// Turns a null result into a text that can be compared and printed, since a std::string must not
// be built from a null pointer.
std::string uriOf(const Terminal& terminal, std::uint16_t id)
{
    const char* stored = uri(&terminal, id);
    return stored ? stored : "(none)";
}

std::string numbered(int i)
{
    return "https://example.com/" + std::to_string(i);
}

// Writes the cell directly, without intern, so an id can be on screen without having an entry in
// the link table.
void stampLink(Terminal& terminal, int screen, int row, int column, std::uint16_t id)
{
    Cell cell = defaultBlankCell;
    cell.codePoint = 'x';
    cell.linkID = id;
    terminal.grid->rowPtrAt(screen, row)[column] = cell;
}

Screen::LineStore& makeHistory(Terminal& terminal, int limit)
{
    terminal.lineStore = std::make_unique<Screen::LineStore>();
    terminal.lineStore->init(limit);
    terminal.lineStore->restartNumbering(0, Screen::LineStore::LineContinuity::starts);
    return *terminal.lineStore;
}

// Appends a full 1,024-cell row, so eight rows fill a block; the cell at column 5 carries the id.
void appendLinkedRow(Screen::LineStore& history, std::uint16_t id)
{
    std::vector<Cell> row(1024, defaultBlankCell);
    row[5].codePoint = 'h';
    row[5].linkID = id;
    history.append(row.data(), static_cast<int>(row.size()), LineAttribute::single, 0, false, false);
}

// A terminal whose fresh ids are used up and whose free list is empty: the next new link scans.
void exhaustFreshIDs(Terminal& terminal)
{
    // Id 0 means no link, so a counter at 0 has no fresh id left. The same state follows when ids
    // 1 to 65,535 have been handed out.
    terminal.nextLinkID = 0;
}

} // namespace

TEST(Hyperlinks, SameURIOrSameIdParameterGivesTheSameID)
{
    Terminal terminal;
    const std::uint16_t first = intern(&terminal, "", "https://a/");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(terminal.activeLinkID, 1);
    // Opening another link also replaces the cached one, so the next lookup of the first URI has
    // to search the ring.
    const std::uint16_t other = intern(&terminal, "", "https://b/");
    EXPECT_EQ(other, 2);
    EXPECT_EQ(intern(&terminal, "", "https://a/"), first) << "found in the ring, not only in the cache";
    EXPECT_EQ(intern(&terminal, "", "https://a/"), first);
    EXPECT_EQ(terminal.activeLinkID, first);

    const std::uint16_t withID = intern(&terminal, "doc", "https://c/");
    // With an id parameter, the parameter alone is the key: a different URI gives the same link
    // and does not overwrite the stored one.
    EXPECT_EQ(intern(&terminal, "doc", "https://elsewhere/"), withID);
    EXPECT_EQ(uriOf(terminal, withID), "https://c/") << "the first URI stays";
    // An id parameter and a plain URI are separate keys.
    EXPECT_NE(intern(&terminal, "", "https://c/"), withID);
    EXPECT_NE(intern(&terminal, "https://a/", "https://a/"), first);
    // The five are a, b, "doc", plain c, and the link whose id parameter is a's URI; the repeated
    // calls added nothing.
    EXPECT_EQ(terminal.linkCount, 5);

    // A 31-byte id parameter is remembered; a longer one never matches.
    const std::string id31(31, 'i');
    const std::uint16_t at31 = intern(&terminal, id31, "https://d/");
    // Pushes the id31 link out of the cache, so the match below must come from the copy of the
    // parameter kept in the ring.
    intern(&terminal, "", "https://b/");
    EXPECT_EQ(intern(&terminal, id31, "https://d/"), at31);
    const std::string id32(32, 'i');
    const std::uint16_t at32 = intern(&terminal, id32, "https://d/");
    EXPECT_NE(intern(&terminal, id32, "https://d/"), at32);
}

TEST(Hyperlinks, URIsOf2048BytesOrMoreGetANewIDEveryTime)
{
    Terminal terminal;
    const std::string longest = "https://x/" + std::string(2047 - 10, 'a');
    const std::uint16_t kept = intern(&terminal, "", longest);
    intern(&terminal, "", "https://other/");
    EXPECT_EQ(intern(&terminal, "", longest), kept) << "2,047 bytes are still a key";

    for (std::size_t length : {2048u, 5000u}) {
        const std::string tooLong = "https://x/" + std::string(length - 10, 'b');
        const std::uint16_t a = intern(&terminal, "", tooLong);
        const std::uint16_t b = intern(&terminal, "", tooLong);
        EXPECT_NE(a, 0);
        EXPECT_NE(a, b);
        // The stored text is cut to 2,047 bytes. Two long URIs could share that beginning, so it
        // does not serve as a key, and each call gives a new id.
        EXPECT_EQ(uriOf(terminal, b), tooLong.substr(0, 2047));
    }
}

TEST(Hyperlinks, TheSixtyFifthLinkEvictsTheFirst)
{
    Terminal terminal;
    std::array<std::uint16_t, 65> ids {};
    for (int i = 0; i < 65; ++i)
        ids[i] = intern(&terminal, "", numbered(i));
    EXPECT_EQ(terminal.linkCount, 64);
    // The ring is full at 64, so link 65 overwrites slot 0 and the oldest entry is now in slot 1.
    EXPECT_EQ(terminal.linkStart, 1);
    EXPECT_EQ(uri(&terminal, ids[0]), nullptr);
    EXPECT_EQ(uriOf(terminal, ids[1]), numbered(1));
    EXPECT_EQ(uriOf(terminal, ids[64]), numbered(64));
    EXPECT_EQ(LinkRun::kindForLinkID(&terminal, ids[0]), LinkRun::LinkKind::none);
    EXPECT_EQ(LinkRun::kindForLinkID(&terminal, ids[1]), LinkRun::LinkKind::url);
    // Ids 1 to 65 are used and fresh ones remain, so the link gets 66. Its old id 1 is not handed
    // out again, as cells might still carry it.
    const std::uint16_t again = intern(&terminal, "", numbered(0));
    EXPECT_EQ(again, 66) << "an evicted link is a new link";
}

TEST(Hyperlinks, EvictionForgetsTheCachedLink)
{
    Terminal terminal;
    for (int i = 0; i < 64; ++i)
        intern(&terminal, "", numbered(i));
    // The oldest link becomes the cached one, then a link that cannot be cached evicts it.
    const std::uint16_t oldest = intern(&terminal, "", numbered(0));
    EXPECT_EQ(oldest, 1);
    intern(&terminal, "", std::string(3000, 'z'));
    // Finding a link again does not renew its place in the ring, so link 0 was still the oldest
    // and was evicted. A stale cache would return id 1 here, which no longer has a URI.
    const std::uint16_t reopened = intern(&terminal, "", numbered(0));
    EXPECT_NE(reopened, oldest);
    EXPECT_EQ(uriOf(terminal, reopened), numbered(0));
}

TEST(Hyperlinks, EmptyURIClosesTheLinkAndAbsentThingsGiveNothing)
{
    Terminal terminal;
    EXPECT_EQ(intern(&terminal, "doc", ""), 0);
    EXPECT_EQ(Hyperlinks::table(&terminal), nullptr) << "closing a link creates no table";
    const std::uint16_t id = intern(&terminal, "", "mailto:a@b");
    // Closing only sets the active id to 0. The entry stays, because cells written earlier still
    // need their URI.
    EXPECT_EQ(intern(&terminal, "", ""), 0);
    EXPECT_EQ(terminal.activeLinkID, 0);
    EXPECT_EQ(uriOf(terminal, id), "mailto:a@b");
    EXPECT_EQ(LinkRun::kindForLinkID(&terminal, id), LinkRun::LinkKind::mailto);

    EXPECT_EQ(uri(&terminal, 0), nullptr);
    EXPECT_EQ(uri(&terminal, 999), nullptr);
    EXPECT_EQ(uri(nullptr, id), nullptr);
    EXPECT_EQ(intern(nullptr, "", "https://a/"), 0);
    EXPECT_EQ(Hyperlinks::table(static_cast<Terminal*>(nullptr)), nullptr);
    EXPECT_EQ(LinkRun::kindForLinkID(nullptr, id), LinkRun::LinkKind::none);
    EXPECT_EQ(LinkRun::kindForLinkID(&terminal, 0), LinkRun::LinkKind::none);
}

TEST(Hyperlinks, ResetReturnsToTheInitialState)
{
    Terminal terminal;
    EXPECT_EQ(Hyperlinks::table(&terminal), nullptr);
    intern(&terminal, "", "https://a/");
    intern(&terminal, "", "halcyrune:settings");
    // The countdown and the free list are filled by hand, because two ordinary links would leave
    // both untouched and the reset would have nothing to clear there.
    terminal.linkReclaimCountdown = 9;
    ASSERT_TRUE(terminal.freeLinkIDs.tryPushBack(5));
    ASSERT_NE(Hyperlinks::table(&terminal), nullptr);
    EXPECT_EQ(LinkRun::kindForLinkID(&terminal, 2), LinkRun::LinkKind::internal);

    Hyperlinks::reset(terminal);
    EXPECT_EQ(Hyperlinks::table(&terminal), nullptr);
    EXPECT_EQ(terminal.activeLinkID, 0);
    EXPECT_EQ(terminal.nextLinkID, 1);
    EXPECT_EQ(terminal.linkCount, 0);
    EXPECT_EQ(terminal.linkStart, 0);
    EXPECT_TRUE(terminal.freeLinkIDs.empty());
    EXPECT_EQ(terminal.linkReclaimCountdown, 0);
    EXPECT_EQ(intern(&terminal, "", "https://b/"), 1);
}

TEST(Hyperlinks, FreshIDsRunOutThenTheHighestFreeIDIsReused)
{
    Terminal terminal;
    for (int i = 1; i <= 65535; ++i)
        ASSERT_EQ(intern(&terminal, "", numbered(i)), i);
    EXPECT_EQ(terminal.nextLinkID, 0);
    // Only the live table entries (65,472..65,535) and ids on screen stay taken.
    stampLink(terminal, 0, 3, 7, 65471);
    EXPECT_EQ(intern(&terminal, "", "https://new/"), 65470);
    EXPECT_EQ(uriOf(terminal, 65470), "https://new/");
    EXPECT_EQ(intern(&terminal, "", "https://newer/"), 65469);
    // The scan found ids 1 to 65,470 free, and two of them have been handed out since. The second
    // came from the list without another scan.
    EXPECT_EQ(terminal.freeLinkIDs.size(), 65468u);
}

// Each place that can show a cell again keeps its id from being handed out anew.
TEST(Hyperlinks, ReclaimScanKeepsIDsThatCanStillBeShown)
{
    // Declared outside the loop because the terminal is given the row's address and reads it
    // during intern.
    Cell statusRow[maximumGridColumns] = {};
    struct Place {
        const char* name;
        std::function<void(Terminal&)> stamp;
    };
    // Each entry puts the highest id, 65,535, in one place. If the scan sees it, the new link gets
    // 65,534; if the scan misses that place, 65,535 is handed out and the test names the place.
    const Place places[] = {
        {"primary screen", [](Terminal& t) { stampLink(t, 0, 23, 79, 65535); }},
        {"alternate screen", [](Terminal& t) { stampLink(t, 1, 0, 0, 65535); }},
        {"active link", [](Terminal& t) { t.activeLinkID = 65535; }},
        {"status row", [&](Terminal& t) {
             statusRow[1023].linkID = 65535;
             t.statusRowCells = statusRow;
         }},
        {"row hidden by a height shrink", [](Terminal& t) {
             stampLink(t, 0, 20, 1, 65535);
             t.grid->resize(12, 80, Modes::ReflowMode::keepLines);
         }},
        {"column hidden by a width shrink", [](Terminal& t) {
             stampLink(t, 1, 2, 70, 65535);
             t.grid->resize(24, 40, Modes::ReflowMode::keepLines);
         }},
        {"scroll lane blank", [](Terminal& t) { t.scrollLaneBlank.linkID = 65535; }},
        {"history row", [](Terminal& t) {
             // The id sits in the middle of three rows, so looking only at the oldest or the
             // newest row would miss it.
             Screen::LineStore& history = makeHistory(t, 100);
             appendLinkedRow(history, 7);
             appendLinkedRow(history, 65535);
             appendLinkedRow(history, 0);
         }},
    };
    for (const Place& place : places) {
        Terminal terminal;
        statusRow[1023] = {};
        place.stamp(terminal);
        exhaustFreshIDs(terminal);
        EXPECT_EQ(intern(&terminal, "", "https://new/"), 65534) << place.name;
    }
    // The counterpart to the loop: with the id stamped nowhere, the scan does return 65,535.
    Terminal nowhere;
    exhaustFreshIDs(nowhere);
    EXPECT_EQ(intern(&nowhere, "", "https://new/"), 65535) << "an id no cell holds is reused";
}

TEST(Hyperlinks, ReclaimScanReadsFoldedHistoryAndForgetsEvictedRows)
{
    Terminal terminal;
    Screen::LineStore& history = makeHistory(terminal, 40);
    // The linked row is the oldest of 32, which fill four blocks, so it lies in the first block to
    // be folded.
    appendLinkedRow(history, 65535);
    for (int i = 0; i < 31; ++i)
        appendLinkedRow(history, 0);
    ASSERT_TRUE(history.foldColdBlocks(1));
    ASSERT_EQ(history.directory[0].folded, 1);
    // A folded row has no cells to point at, so the scan must decode it to find the id.
    ASSERT_EQ(history.slotAt(0).cells, nullptr);
    exhaustFreshIDs(terminal);
    EXPECT_EQ(intern(&terminal, "", "https://new/"), 65534) << "the folded row still shows 65,535";

    // Once the row has scrolled out of the history its id is free again.
    for (int i = 0; i < 40; ++i)
        appendLinkedRow(history, 0);
    // The first scan left a full free list that does not contain 65,535. Only an empty list makes
    // the next link scan again and notice that the row is gone.
    terminal.freeLinkIDs.clear();
    EXPECT_EQ(intern(&terminal, "", "https://newer/"), 65535);
}

TEST(Hyperlinks, AnUnreadableHistoryRowStopsTheReclaim)
{
    Terminal terminal;
    Screen::LineStore& history = makeHistory(terminal, 40);
    for (int i = 0; i < 32; ++i)
        appendLinkedRow(history, 0);
    ASSERT_TRUE(history.foldColdBlocks(1));
    history.directory[0].forms->bytes.clear(); // its rows can no longer be decoded
    ASSERT_EQ(history.at(0)->cells, nullptr);
    exhaustFreshIDs(terminal);
    // The scan cannot tell which ids the unreadable row holds, so it frees none and the link is
    // dropped. Handing out an id anyway could make that row show a foreign URI.
    EXPECT_EQ(intern(&terminal, "", "https://new/"), 0);
    EXPECT_EQ(terminal.linkReclaimCountdown, 4095);
}

TEST(Hyperlinks, ARowHiddenByAShrinkNeverShowsAnUnrelatedURIWhenItReturns)
{
    Terminal terminal;
    // Leaves a single fresh id, so the kept link takes it and the first of the later links already
    // has to scan.
    terminal.nextLinkID = 65535;
    const std::uint16_t kept = intern(&terminal, "", "https://kept/");
    ASSERT_EQ(kept, 65535);
    stampLink(terminal, 0, 22, 0, kept);
    terminal.grid->resize(10, 80, Modes::ReflowMode::keepLines);
    // Sixty-four links push the kept one out of the table, so from here only the hidden cell still
    // holds on to its id.
    for (int i = 0; i < 64; ++i)
        intern(&terminal, "", numbered(i));
    ASSERT_EQ(uri(&terminal, kept), nullptr) << "evicted from the table";

    terminal.freeLinkIDs.clear(); // the next link scans again
    const std::uint16_t next = intern(&terminal, "", "https://unrelated/");
    EXPECT_NE(next, 0);
    EXPECT_NE(next, kept);
    terminal.grid->resize(24, 80, Modes::ReflowMode::keepLines);
    EXPECT_EQ(terminal.grid->cellAt(22, 0)->linkID, kept) << "the row comes back with its old id";
    // The returned cell shows no link at all, which is harmless, whereas a reused id would have
    // sent it to the unrelated URI.
    EXPECT_EQ(uri(&terminal, kept), nullptr);
}

TEST(Hyperlinks, WithEveryIDInUseLinksAreDroppedAndTheScanBacksOff)
{
    Terminal terminal;
    // 100 x 700 cells hold every id from 1 to 65,535 once.
    terminal.grid->resize(100, 700, Modes::ReflowMode::keepLines);
    ASSERT_EQ(terminal.grid->rowCount, 100);
    // Row id / 700 and column id % 700 give each id its own cell: 65,535 lands in row 93, column
    // 435.
    for (int id = 1; id <= 65535; ++id)
        stampLink(terminal, 0, id / 700, id % 700, static_cast<std::uint16_t>(id));
    exhaustFreshIDs(terminal);

    EXPECT_EQ(intern(&terminal, "", "https://a/"), 0);
    EXPECT_EQ(terminal.activeLinkID, 0);
    EXPECT_EQ(terminal.linkReclaimCountdown, 4095);
    // A dropped link must not be cached, or the next call would take the failure for a known link.
    EXPECT_EQ(Hyperlinks::table(&terminal)->cachedID, 0);

    // An id that leaves the screen is found only by the scan after the back-off.
    stampLink(terminal, 0, 777 / 700, 777 % 700, 0);
    // Each of these 4,095 calls lowers the countdown by one and gives up without a scan, which
    // spares a full search for every link while ids are scarce.
    for (int attempt = 0; attempt < 4095; ++attempt)
        ASSERT_EQ(intern(&terminal, "", "https://a/"), 0) << attempt;
    EXPECT_EQ(terminal.linkReclaimCountdown, 0);
    EXPECT_EQ(intern(&terminal, "", "https://a/"), 777);
    EXPECT_EQ(terminal.activeLinkID, 777);
    EXPECT_EQ(intern(&terminal, "", "https://a/"), 777) << "known links still resolve while ids are scarce";
}
