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

    Searched(int rows, int columns, const std::string& bytes) : t(rows, columns)
    {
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
    EXPECT_EQ(busy.stepped(StepDirection::next), 2);
    EXPECT_EQ(busy.stepped(StepDirection::previous), 1);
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
    std::atomic<int> changes {0};
    s.controller->setChangedCallback([](void* context) { ++*static_cast<std::atomic<int>*>(context); }, &changes);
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
