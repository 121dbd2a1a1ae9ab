/*
 * Runs regular expression searches over the scrollback from a snapshot, without holding the
 * terminal while rows are read. scanHistory captures the snapshot, steps a HistoryScan until it
 * ends and gathers hits, reported lines and deferred lines in a Found. Lines whose text needs the
 * terminal are deferred, and scanHistoryLine matches them afterwards. The tests set small screens
 * and history limits, so that wrapping and eviction fall on known rows.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/SystemFacts.h"
#include "screen/RowViews.h"
#include "selection/HistoryScan.h"
#include "SearchTestSupport.h"
#include "vt/TestTerminal.h"

using namespace Halcyrune;
using namespace Halcyrune::Search;
using Halcyrune::Screen::LineStore;
using Halcyrune::Screen::ScrollSearch::CaseSensitivity;
using Halcyrune::Screen::ScrollSearch::CompiledRegex;

namespace {

// The scan and the later scanHistoryLine get the same form, so a deferred line is matched on the
// same terms as the others.
constexpr auto historyForm = Unicode::NormalizationForm::NFC;


// A default result of budgetSpent cannot be mistaken for an end state: a scan that never ran fails
// a check for finished.
struct Found {
    std::vector<HistoryHit> hits;
    std::vector<std::uint64_t> lines;
    std::vector<std::uint64_t> deferred;
    HistoryScan::StepResult result = HistoryScan::StepResult::budgetSpent;
};

// The context must be the Found given to step() or scanHistoryLine(), since the cast is unchecked.
// Returning true for each hit lets the tests collect them all.
bool collectHistoryHit(void* context, const HistoryHit& hit)
{
    static_cast<Found*>(context)->hits.push_back(hit);
    return true;
}

bool collectHistoryLine(void* context, std::uint64_t line)
{
    static_cast<Found*>(context)->lines.push_back(line);
    return true;
}

// Steps a scan of the terminal's whole history one region at a time, as the controller does; `lock`
// guards the terminal when another thread writes to it.
Found scanHistory(Terminal& terminal, const std::string& pattern, std::mutex* lock = nullptr)
{
    Found found;
    LineStore::Snapshot snapshot;
    snapshot.lock = PAL::makePriorityInheritingLock();
    {
        // A unique_lock made without a mutex owns nothing, so one path serves both callers. The
        // block ends before the scan starts, which leaves a writer free to add and evict rows
        // between steps.
        std::unique_lock<std::mutex> held = lock ? std::unique_lock<std::mutex>(*lock) : std::unique_lock<std::mutex>();
        if (!terminal.lineStore || !terminal.lineStore->captureSnapshot(snapshot, 64)) {
            found.result = HistoryScan::StepResult::unreadable;
            return found;
        }
    }
    HistoryScan scan;
    scan.begin(snapshot, Testing::searchProgram(pattern), historyForm);
    for (;;) {
        // A budget of 1 makes the scan stop as often as it can, so that resuming between regions
        // is tested too.
        found.result = scan.step(1, collectHistoryHit, &found, collectHistoryLine);
        if (found.result == HistoryScan::StepResult::needsFacts) {
            std::unique_lock<std::mutex> held = lock ? std::unique_lock<std::mutex>(*lock) : std::unique_lock<std::mutex>();
            // The scan works from the highest remaining index down, so the region it waits for is
            // regionsRemaining() - 1. Reading the facts touches the live store and needs the lock
            // again; it fails if the rows have gone meanwhile.
            if (!terminal.lineStore->captureRegionFacts(snapshot, scan.regionsRemaining() - 1)) {
                found.result = HistoryScan::StepResult::unreadable;
                break;
            }
        } else if (found.result != HistoryScan::StepResult::budgetSpent) {
            break;
        }
    }
    found.deferred = scan.deferredLines();
    return found;
}

// Line numbers count logical lines, not rows, so all rows of a wrapped line share one. A missing
// row fails the test and yields the largest value, which avoids reading an empty optional.
std::uint64_t lineOfHistoryRow(Testing::TestTerminal& t, int row)
{
    const std::optional<std::uint64_t> line = t->lineStore->lineNumberAt(row);
    EXPECT_TRUE(line);
    return line.value_or(~std::uint64_t(0));
}

} // namespace

TEST(HistoryScan, WrappedLinesAreOneTextAndTheOpenLineIsTheScreens)
{
    Testing::TestTerminal t(3, 10);
    std::string wrapped(30, '.');
    wrapped.replace(8, 3, "XYZ");   // across the first and second rows
    wrapped.replace(18, 3, "XYZ");  // across the second and third
    std::string open(35, '-');
    open.replace(4, 3, "XYZ");
    t.feed(wrapped + "\r\nplain\r\n" + open); // the last line runs from history onto the screen
    // The text takes 3 + 1 + 4 = 8 rows, of which the screen shows three. The fifth history row is
    // the start of the open line and contains an XYZ that must not be reported.
    ASSERT_EQ(Screen::historyRowCount(*t), 5);

    const Found found = scanHistory(*t, "XYZ");
    EXPECT_EQ(found.result, HistoryScan::StepResult::finished);
    const std::uint64_t first = lineOfHistoryRow(t, 0);
    // Offsets count through the whole wrapped line and the end is exclusive: 18 to 21 crosses from
    // the second row into the third.
    EXPECT_EQ(found.hits, (std::vector<HistoryHit> {{first, 8, 11}, {first, 18, 21}}));
    // Every whole line reports, newest first, matches or not; the open line is left to the screen scan.
    EXPECT_EQ(found.lines, (std::vector<std::uint64_t> {first + 1, first}));
    EXPECT_TRUE(found.deferred.empty());
}

TEST(HistoryScan, APartialLineAtTheEvictedFrontIsNotMatched)
{
    Testing::TestTerminal t(2, 10);
    t->scrollbackLimit = 4;
    // The first line has 25 characters and fills three rows. With the four short lines that makes
    // seven; two stay on screen, and the limit of four evicts one of the other five.
    t.feed(std::string(22, '.') + "bar\r\n1\r\n2\r\n3\r\n4");
    ASSERT_EQ(Screen::historyRowCount(*t), 4); // the long line's first row is gone
    ASSERT_EQ(t->lineStore->frontContinues, LineStore::LineContinuity::continues);

    const Found bar = scanHistory(*t, "bar");
    EXPECT_EQ(bar.result, HistoryScan::StepResult::finished);
    // "bar" is still stored, in the third row of the long line, but its offset of 22 cannot be
    // known once the start is lost.
    EXPECT_TRUE(bar.hits.empty());
    EXPECT_EQ(bar.lines.size(), 2u); // "1" and "2" only
    EXPECT_EQ(scanHistory(*t, "[12]").hits.size(), 2u);
}

// The first line holds a cluster kept in the terminal's pool, which the snapshot alone cannot
// resolve. The scan must name that line as deferred instead of reporting a miss.
TEST(HistoryScan, LinesWithPooledClustersAreDeferredThenMatchedWithTheTerminal)
{
    Testing::TestTerminal t(2, 20);
    t.feed("x \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB foo\r\nfoo\r\n\r\n");
    const Found found = scanHistory(*t, "foo");
    const std::uint64_t pooled = lineOfHistoryRow(t, 0);
    EXPECT_EQ(found.hits, (std::vector<HistoryHit> {{pooled + 1, 0, 3}}));
    EXPECT_EQ(found.deferred, std::vector<std::uint64_t> {pooled});

    Found later;
    scanHistoryLine(*t, pooled, Testing::searchProgram("foo"), historyForm, collectHistoryHit, &later, collectHistoryLine);
    // x, space, the emoji's two cells, space: "foo" starts at the sixth written cell.
    EXPECT_EQ(later.hits, (std::vector<HistoryHit> {{pooled, 5, 8}}));
    EXPECT_EQ(later.lines, std::vector<std::uint64_t> {pooled});
}

TEST(HistoryScan, RowsEvictedAfterTheSnapshotAreUnreadable)
{
    Testing::TestTerminal t(2, 200);
    t->scrollbackLimit = 100;
    const std::string line(200, 'x');
    for (int i = 0; i < 120; ++i)
        t.feed(line);
    LineStore::Snapshot snapshot;
    snapshot.lock = PAL::makePriorityInheritingLock();
    ASSERT_TRUE(t->lineStore->captureSnapshot(snapshot, 1000));
    // 300 new rows against a limit of 100 replace all that the snapshot refers to. The scan has to
    // notice this, not return an empty result as if nothing matched.
    for (int i = 0; i < 300; ++i)
        t.feed(line);
    HistoryScan scan;
    scan.begin(snapshot, Testing::searchProgram("y"), historyForm);
    Found found;
    EXPECT_EQ(scan.step(1, collectHistoryHit, &found, collectHistoryLine), HistoryScan::StepResult::unreadable);
}

// The writer keeps scrolling lines through a short history while a scan reads it on another thread;
// the scan finishes or finds its rows gone, and never reads retired storage (the sanitizers watch).
TEST(HistoryScan, AScanOnAnotherThreadSurvivesEviction)
{
    Testing::TestTerminal t(4, 120);
    t->scrollbackLimit = 200;
    std::mutex model;
    // 119 characters on 120 columns never wrap, so each line is one row and eviction cannot leave
    // part of a line at the front.
    const std::string line = std::string(119, 'w') + "\r\n";
    // Fills the history beyond its limit of 200 first, so that each line the writer adds evicts
    // another from the start.
    for (int i = 0; i < 300; ++i)
        t.feed(line);
    std::atomic<bool> stop {false};
    std::thread writer([&] {
        while (!stop) {
            std::lock_guard<std::mutex> held(model);
            t.feed(line);
        }
    });
    int finished = 0;
    int unreadable = 0;
    for (int round = 0; round < 40; ++round) {
        const Found found = scanHistory(*t, "w{119}", &model);
        ASSERT_TRUE(found.result == HistoryScan::StepResult::finished
            || found.result == HistoryScan::StepResult::unreadable);
        if (found.result == HistoryScan::StepResult::finished) {
            ++finished;
            // A line consists of exactly 119 w's and so matches once; a lost or doubled row would
            // make the two counts differ.
            EXPECT_EQ(found.hits.size(), found.lines.size());
        } else {
            ++unreadable;
        }
    }
    // The flag has to be set before join(), or the writer would loop forever. The join comes
    // before the locals that the thread uses by reference are destroyed.
    stop = true;
    writer.join();
    // Timing decides how the rounds divide, so the sum is checked and neither count alone.
    EXPECT_EQ(finished + unreadable, 40);
}
