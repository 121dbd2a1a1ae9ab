#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "screen/RowViews.h"
#include "selection/SearchController.h"
#include "selection/SearchProjection.h"
#include "vt/TestTerminal.h"

using namespace Halcyrune;
using namespace Halcyrune::Search;

namespace {

Request query(const std::string& text, std::uint64_t labelLimit = 0)
{
    Request request;
    request.text = text;
    request.regularExpression = 1;
    request.caseRule = 1;
    request.labelLimit = labelLimit;
    return request;
}

struct Searched {
    Testing::TestTerminal t;
    std::mutex model;
    std::shared_ptr<SearchController> controller;

    Searched(int rows, int columns, const std::string& bytes, int scrollback = 800) : t(rows, columns)
    {
        t->scrollbackLimit = scrollback;
        t.feed(bytes);
        controller = SearchController::make(*t, model);
    }
    Status search(const std::string& text, std::uint64_t labelLimit = 0)
    {
        return controller->searchAndWait(query(text, labelLimit), 30000);
    }
    // Output arrives: the runtime's hook runs under the model lock after each drain.
    void output(const std::string& bytes)
    {
        std::lock_guard lock(model);
        t.feed(bytes);
        controller->noteModelChanged(*t);
    }
    Status settle()
    {
        while (controller->runSlice()) {
        }
        return controller->status();
    }
    std::int64_t stepped(StepDirection direction)
    {
        std::lock_guard lock(model);
        controller->step(direction);
        return controller->status().activeOrdinal;
    }
    void refill(std::int64_t ordinal, StepDirection direction)
    {
        std::lock_guard lock(model);
        controller->queueRefill(ordinal, direction);
    }
    struct Window {
        std::uint64_t first = 0;
        std::size_t size = 0;
        std::int32_t active = -1;
        std::string activeText; // the row of the active match
        bool operator==(const Window&) const = default;
    };
    Window window()
    {
        std::lock_guard lock(model);
        Window w {controller->windowFirstOrdinal(), controller->windowSize(), controller->activeIndex(), {}};
        const std::vector<Label> labels = controller->labels();
        if (w.active >= 0 && std::size_t(w.active) < labels.size())
            w.activeText = labels[std::size_t(w.active)].text;
        return w;
    }
};

std::string numberedLines(int count, const std::string& word)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += word + " " + std::to_string(i) + "\r\n";
    return out;
}

} // namespace

TEST(SearchController, QueriesRestartOnlyWhenTheyChangeOrAreAskedAgain)
{
    Searched s(4, 20, "foo bar foo");
    EXPECT_TRUE(s.controller->setQuery(query("foo")));
    EXPECT_FALSE(s.controller->setQuery(query("foo")));
    const Status first = s.settle();
    EXPECT_EQ(first.matchCount, 2);
    EXPECT_TRUE(first.complete);
    EXPECT_FALSE(s.controller->hasWork());

    // Asked again once complete, the same query searches afresh.
    const Status again = s.search("foo");
    EXPECT_EQ(again.generation, first.generation + 1);
    EXPECT_EQ(again.matchCount, 2);
    EXPECT_TRUE(again.complete);
}

TEST(SearchController, EmptyAndInvalidQueriesCompleteWithoutMatches)
{
    struct Case {
        std::string text;
        bool invalid;
    };
    for (const Case& c : {Case {"", false}, Case {"(", true}, Case {"(" + std::string(140, 'x') + ")", true}}) {
        Searched s(4, 20, "foo (bar)");
        const Status status = s.search(c.text);
        EXPECT_TRUE(status.complete) << c.text;
        EXPECT_EQ(status.matchCount, 0) << c.text;
        EXPECT_EQ(status.invalidPattern, c.invalid) << c.text;
        EXPECT_EQ(status.activeOrdinal, -1) << c.text;
    }
}

TEST(SearchController, TheBottomMostLastMatchIsActiveAndDrawn)
{
    Searched s(4, 20, "foo bar foo");
    const Status status = s.search("foo");
    ASSERT_EQ(status.activeOrdinal, 0);
    std::lock_guard lock(s.model);
    const Screen::ScrollSearch::Segment* active = Screen::ScrollSearch::activeMatch(*s.t);
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->column, 8);
    EXPECT_EQ(active->width, 3);
    EXPECT_EQ(Screen::ScrollSearch::segmentCount(*s.t), 2);
}

TEST(SearchController, SteppingWrapsOnlyOnceComplete)
{
    Searched s(4, 20, "foo foo foo");
    ASSERT_EQ(s.search("foo").matchCount, 3);
    EXPECT_EQ(s.stepped(StepDirection::next), 1);
    EXPECT_EQ(s.stepped(StepDirection::next), 2);
    EXPECT_EQ(s.stepped(StepDirection::next), 0);
    EXPECT_EQ(s.stepped(StepDirection::previous), 2);

    // With history still to search the count is not final: no wrap.
    Searched busy(3, 20, numberedLines(50, "x") + "foo foo foo");
    ASSERT_TRUE(busy.controller->setQuery(query("foo")));
    Status status;
    while (busy.controller->runSlice() && (status = busy.controller->status()).matchCount < 3) {
    }
    ASSERT_EQ(status.matchCount, 3);
    ASSERT_FALSE(status.complete);
    EXPECT_EQ(busy.stepped(StepDirection::next), 1);
    EXPECT_EQ(busy.stepped(StepDirection::next), 2);
    // Past the last known match the steps wait for the final count instead of wrapping.
    EXPECT_EQ(busy.stepped(StepDirection::next), 2);
    EXPECT_EQ(busy.stepped(StepDirection::next), 2);
    EXPECT_FALSE(busy.controller->status().complete);
    status = busy.settle();
    EXPECT_TRUE(status.complete);
    EXPECT_EQ(status.activeOrdinal, 1); // ordinal 4 of 3 matches
}

TEST(SearchController, HistoryMatchesCountNewestFirstAfterTheScreen)
{
    Searched s(3, 20, numberedLines(40, "foo") + "foo last");
    const Status status = s.search("foo");
    EXPECT_TRUE(status.complete);
    EXPECT_EQ(status.matchCount, 41);
    EXPECT_FALSE(status.truncated);

    std::lock_guard lock(s.model);
    // Stepping towards older text reaches the newest history line after the screen's lines.
    for (int i = 0; i < 3; ++i)
        s.controller->step(StepDirection::next);
    const std::vector<Label> none = s.controller->labels();
    EXPECT_TRUE(none.empty()); // the bar asks for no labels
    EXPECT_EQ(s.controller->status().activeOrdinal, 3);
}

TEST(SearchController, LabelsAreCappedAndCarryTheirRow)
{
    Searched s(30, 40, std::string(30 * 40 - 1, 'a'));
    ASSERT_GT(s.search("a", 500).matchCount, 1000);
    std::lock_guard lock(s.model);
    const std::vector<Label> labels = s.controller->labels();
    ASSERT_EQ(labels.size(), 200u);
    EXPECT_EQ(labels.front().text, std::string(39, 'a'));
    EXPECT_EQ(labels.front().row, Screen::historyRowCount(*s.t) + 29);
}

TEST(SearchController, ScreenOutputRescansAndAScreenSwitchRestarts)
{
    Searched s(3, 20, numberedLines(10, "foo") + "bar");
    ASSERT_EQ(s.search("foo").matchCount, 10);

    // Writes on the screen only: history counts stay, the screen is searched again.
    s.output("\x1b[3;1Hfoo"); // over "bar"
    Status status = s.settle();
    EXPECT_TRUE(status.complete);
    EXPECT_EQ(status.matchCount, 11);

    // The alternate screen has no history: the job starts over there.
    s.output("\x1b[?1049h\x1b[Hfoo");
    status = s.settle();
    EXPECT_TRUE(status.complete);
    EXPECT_EQ(status.matchCount, 1);
}

TEST(SearchController, TheSharedWorkerRunsAScheduledController)
{
    Searched s(3, 20, numberedLines(30, "foo") + "foo");
    struct Counter final : SearchListener {
        std::atomic<int> changes {0};
        void searchChanged() override { ++changes; }
    } counter;
    std::atomic<int>& changes = counter.changes;
    s.controller->setListener(&counter);
    ASSERT_TRUE(s.controller->setQuery(query("foo")));
    SearchExecutor::shared().schedule(s.controller);
    Status status;
    for (int i = 0; i < 5000 && !(status = s.controller->status()).complete; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(status.complete);
    EXPECT_EQ(status.matchCount, 31);
    EXPECT_GT(changes.load(), 0);
    s.controller->detach();
}

// The window holds 16,384 consecutive ordinals; stepping out of it refills it around the new one from
// the per-line counts. Line "foo i" is the ordinal 39,999 - i.
TEST(SearchController, SteppingPastTheWindowRefillsIt)
{
    Searched s(3, 20, numberedLines(40000, "foo") + "x\r\nx\r\nx", 50000);
    Request request = query("foo", 200);
    Status status = s.controller->searchAndWait(request, 30000);
    ASSERT_TRUE(status.complete);
    ASSERT_EQ(status.matchCount, 40000);
    EXPECT_TRUE(status.truncated);

    // Labels stop at 200: the active one must lie among the first hits of the window.
    auto activeRow = [](std::int64_t ordinal) { return "foo " + std::to_string(39999 - ordinal); };
    s.refill(16383, StepDirection::previous);
    status = s.settle();
    EXPECT_EQ(status.activeOrdinal, 16383);
    EXPECT_EQ(s.window().first, 0u);
    EXPECT_EQ(s.window().active, 16383);

    EXPECT_EQ(s.stepped(StepDirection::next), 16383); // asked for; the window is refilled on the worker
    EXPECT_FALSE(s.controller->status().complete);
    status = s.settle();
    EXPECT_TRUE(status.complete);
    EXPECT_EQ(status.activeOrdinal, 16384);
    EXPECT_EQ(s.window(), (Searched::Window {16384, 16384, 0, activeRow(16384)}));

    // Previous out of the window: the new one ends just after the target, which is its last hit.
    EXPECT_EQ(s.stepped(StepDirection::previous), 16384);
    status = s.settle();
    EXPECT_EQ(status.activeOrdinal, 16383);
    Searched::Window window = s.window();
    EXPECT_EQ(window.first, 0u);
    EXPECT_EQ(window.active, 16383);

    s.refill(16385, StepDirection::next);
    s.settle();
    ASSERT_EQ(s.window().first, 16385u);
    EXPECT_EQ(s.stepped(StepDirection::previous), 16385);
    status = s.settle();
    EXPECT_EQ(status.activeOrdinal, 16384);
    window = s.window();
    EXPECT_EQ(window.first, 1u);
    EXPECT_EQ(window.size, 16384u);
    EXPECT_EQ(window.active, 16383);

    // Stepping previous from ordinal 0 of a complete search wraps to the oldest match, far outside.
    s.refill(0, StepDirection::next);
    s.settle();
    EXPECT_EQ(s.stepped(StepDirection::previous), 0);
    status = s.settle();
    EXPECT_EQ(status.activeOrdinal, 39999);
    window = s.window();
    EXPECT_EQ(window.first, 39999u - 16383u);
    EXPECT_EQ(window.active, 16383);
    std::lock_guard lock(s.model);
    const Screen::ScrollSearch::Segment* active = Screen::ScrollSearch::activeMatch(*s.t);
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->row, Screen::historyRowCount(*s.t) - 40000); // the oldest line
}

TEST(SearchController, ResultsFollowOutputThatScrollsAndEvictsLines)
{
    // 5 screen rows; history holds at most 30 lines (the store keeps at least 24).
    Searched s(5, 20, numberedLines(20, "foo") + "x", 30);
    // What a search started afresh finds: the incremental results must agree with it.
    auto fresh = [&] { return SearchController::make(*s.t, s.model)->searchAndWait(query("foo"), 30000).matchCount; };
    Status status = s.search("foo", 200);
    ASSERT_EQ(status.matchCount, 20);
    for (int i = 0; i < 6; ++i)
        s.stepped(StepDirection::next);
    const std::string activeText = s.window().activeText;
    ASSERT_EQ(activeText, "foo 13");

    // Two more matching lines push older ones into history: the active match keeps its text and
    // moves up by the two new ordinals.
    s.output("\r\n" + numberedLines(2, "foo new"));
    status = s.settle();
    EXPECT_TRUE(status.complete);
    EXPECT_EQ(status.matchCount, 22);
    EXPECT_EQ(status.activeOrdinal, 8);
    EXPECT_EQ(s.window().activeText, activeText);

    // Lines without matches evict the oldest: their matches leave the count.
    s.output(numberedLines(25, "x"));
    status = s.settle();
    EXPECT_TRUE(status.complete);
    EXPECT_LT(status.matchCount, 22);
    EXPECT_EQ(status.matchCount, fresh());
}

TEST(SearchController, AnEmptySearchAnswersARefillWithoutAWindow)
{
    Searched s(3, 20, "foo");
    ASSERT_TRUE(s.search("").complete);
    s.refill(5, StepDirection::next);
    EXPECT_TRUE(s.controller->hasWork());
    const Status status = s.settle();
    EXPECT_TRUE(status.complete);
    EXPECT_EQ(status.matchCount, 0);
    EXPECT_EQ(status.activeOrdinal, -1);
    EXPECT_EQ(s.window().size, 0u);
}

TEST(SearchController, LabelsReadTheTextASearchReads)
{
    // A wide character covers two cells and a combining mark joins its base: neither adds a space.
    Searched s(3, 30, "\xe6\x97\xa5\xe6\x9c\xac e\xcc\x81 foo");
    ASSERT_EQ(s.search("foo", 10).matchCount, 1);
    std::lock_guard lock(s.model);
    const std::vector<Label> labels = s.controller->labels();
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].text, "\xe6\x97\xa5\xe6\x9c\xac e\xcc\x81 foo");
    EXPECT_EQ(labels[0].column, 7);
}
