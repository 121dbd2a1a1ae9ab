#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "screen/Editing.h"
#include "screen/HistoryClearing.h"
#include "screen/RowViews.h"
#include "selection/Session.h"
#include "selection/Tracking.h"
#include "selection/ViewportSpans.h"
#include "vt/TestTerminal.h"

using namespace Halcyrune;
using namespace Halcyrune::Selection;
using namespace Halcyrune::Testing;
using Input::OutputSnapPolicy;

namespace {

constexpr double unknownPosition = std::numeric_limits<double>::quiet_NaN();

struct TrackingFixture : ::testing::Test {
    TestTerminal t {24, 80};
    Session session;

    TrackingFixture() { init(session); }

    int history() { return Screen::historyRowCount(*t); }

    // Lines "<prefix>0" .. "<prefix>n-1", each ended by CR LF.
    void lines(int n, const std::string& prefix = "line ")
    {
        for (int i = 0; i < n; ++i)
            t.feed(prefix + std::to_string(i) + "\r\n");
    }

    std::string copied() { return copiedText(session, *t); }

    bool press(int row, int column, int clicks = 1, int viewOffset = 0, GestureStyle style = {})
    {
        return beginGesture(session, *t, row, column, clicks, viewOffset, style, unknownPosition, unknownPosition);
    }
    bool drag(int row, int column, int viewOffset = 0)
    {
        return dragGesture(session, *t, row, column, viewOffset, unknownPosition, unknownPosition);
    }
    // A selection made by dragging across visible cells of the live screen.
    void dragSelect(int row1, int column1, int row2, int column2, GestureStyle style = {})
    {
        press(row1, column1, 1, 0, style);
        drag(row2, column2);
        endGesture(session);
    }

    void resizeTo(int rows, int columns, bool reflow)
    {
        resize(*t, rows, columns, reflow ? Modes::ReflowMode::rewrap : Modes::ReflowMode::keepLines,
            Modes::AnchorMode::plain, Modes::ResizeUrgency::complete);
    }

    OutputFollow afterOutput(std::int64_t viewOffset, OutputSnapPolicy policy)
    {
        return updateAfterOutput(session, *t, viewOffset, policy);
    }

    // A buffer row's text, unwritten cells as spaces, trailing spaces dropped.
    std::string bufferRowText(int row)
    {
        const Screen::ResolvedRow resolved = Screen::resolveAbsoluteRow(&*t, row);
        std::string text;
        for (int c = 0; c < resolved.length && resolved.cells; ++c)
            text.push_back(resolved.cells[c].codePoint ? static_cast<char>(resolved.cells[c].codePoint) : ' ');
        return text.erase(text.find_last_not_of(' ') + 1);
    }
};

TEST_F(TrackingFixture, SelectionOnTheScreenStaysOnItsTextWhileOutputScrollsIt)
{
    t.feed("\x1b[6;1Hhello world\x1b[24;1H");
    press(5, 1, 2);
    endGesture(session);
    ASSERT_EQ(copied(), "hello");
    t.feed("one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(copied(), "hello");
    EXPECT_EQ(history(), 3);
    EXPECT_EQ(session.selection.anchorRow - history(), 2); // screen row 5 moved up by 3
    EXPECT_EQ(session.selection.headRow - history(), 2);

    // Scrolled on into history, it still copies the same text.
    lines(30);
    EXPECT_EQ(copied(), "hello");
    EXPECT_EQ(bufferRowText(session.selection.anchorRow), "hello world");
}

TEST_F(TrackingFixture, SelectionInAFullHistoryFollowsRenumberingUntilItsLineIsEvicted)
{
    setScrollbackLimit(&*t, 10); // the store keeps at least 24 rows
    lines(60);
    ASSERT_EQ(history(), 24);
    const int row = 10;
    const std::string text = bufferRowText(row);
    selectRegion(&session.selection, history() + t->rows, t->columns, SelectionBounds {row, 0, row, 79, 0, 0, 0});
    ASSERT_EQ(copied(), text);

    lines(4, "more ");
    EXPECT_EQ(copied(), text);
    EXPECT_EQ(session.selection.anchorRow, row - 4);

    lines(10, "evicting ");
    EXPECT_EQ(copied(), "");
    EXPECT_FALSE(hasSelection(&session.selection));
}

TEST_F(TrackingFixture, SelectAllCopiesAHistoryWhoseFirstRowContinuesAnEvictedLine)
{
    setScrollbackLimit(&*t, 10); // 24 rows of history
    for (int i = 0; i < 30; ++i) // lines of two rows each: the oldest history row is a second half
        t.feed(std::string("L").append(std::to_string(100 + i)).append(std::string(96, '-')).append("\r\n"));
    ASSERT_EQ(bufferRowText(0), std::string(20, '-'));
    selectAllText(session, *t);
    const std::string text = copied();
    EXPECT_EQ(text.substr(0, 21), std::string(20, '-') + "\n");
    EXPECT_NE(text.find("L129"), std::string::npos);
    // Output moves the rows, and the oldest row's line cannot be named: the selection goes.
    t.feed("more\r\n");
    EXPECT_EQ(copied(), "");
}

TEST_F(TrackingFixture, ASelectionReplacedWhileNothingHappensIsStillNamedAndFollowed)
{
    // A selection replaced directly, as the snapshot sets one: the next read, with the terminal
    // untouched since the last, must still name it, or the output after it would not carry it.
    setScrollbackLimit(&*t, 10); // the store keeps at least 24 rows
    lines(60);
    ASSERT_EQ(history(), 24);
    ASSERT_EQ(copied(), "");
    session.selection = characterSelectionOverVisibleRows(*t, SelectionBounds {2, 0, 2, 79, 0, 0, 0});
    ASSERT_EQ(copied(), bufferRowText(history() + 2));
    session.selection = characterSelectionOverVisibleRows(*t, SelectionBounds {5, 0, 5, 79, 0, 0, 0});
    const std::string text = bufferRowText(history() + 5);
    ASSERT_EQ(copied(), text);
    ASSERT_EQ(copied(), text);

    lines(4, "more ");
    EXPECT_EQ(copied(), text);
    EXPECT_EQ(bufferRowText(session.selection.anchorRow), text);
}

TEST_F(TrackingFixture, AChangeMadeOutsideTheOutputPathStillReachesTheSelection)
{
    t.feed("one\r\ntwo\r\nthree\r\nfour\x1b[3;1H");
    press(2, 1, 2);
    endGesture(session);
    ASSERT_EQ(copied(), "three");
    ASSERT_EQ(copied(), "three");
    // Erased through the screen's own operation, not through bytes: only the grid knows.
    Screen::eraseInLine(*t, 2);
    EXPECT_EQ(copied(), "");
    EXPECT_FALSE(hasSelection(&session.selection));
}

TEST_F(TrackingFixture, WhatTakesTheSelectedTextAwayDropsTheSelection)
{
    struct Case {
        const char* name;
        const char* bytes;
    };
    const Case cases[] = {
        {"alternate screen", "\x1b[?1049h"},
        {"erase in display", "\x1b[2J"},
        {"erase of its line", "\x1b[3;1H\x1b[2K"},
        {"hard reset", "\x1b" "c"},
    };
    for (const Case& c : cases) {
        TestTerminal fresh {24, 80};
        Session s;
        init(s);
        fresh.feed("one\r\ntwo\r\nthree\r\nfour");
        beginGesture(s, *fresh, 2, 1, 2, 0, GestureStyle {}, unknownPosition, unknownPosition);
        endGesture(s);
        ASSERT_EQ(copiedText(s, *fresh), "three") << c.name;
        fresh.feed(c.bytes);
        EXPECT_EQ(copiedText(s, *fresh), "") << c.name;
        EXPECT_FALSE(hasSelection(&s.selection)) << c.name;
    }
    // Writing elsewhere on the screen leaves it alone.
    t.feed("one\r\ntwo\r\nthree\r\nfour");
    press(2, 1, 2);
    endGesture(session);
    t.feed("\x1b[1;1Hxx\x1b[2;1H\x1b[2K");
    EXPECT_EQ(copied(), "three");
}

TEST_F(TrackingFixture, ResizeOnTheAlternateScreenDropsItsSelection)
{
    t.feed("\x1b[?1049habc def");
    press(0, 1, 2);
    endGesture(session);
    ASSERT_EQ(copied(), "abc");
    const std::uint32_t before = static_cast<std::uint32_t>(t->bufferRowEpoch);
    resizeTo(24, 60, false);
    SelectionState kept = session.selection;
    EXPECT_TRUE(dropSelectionAcrossResize(kept, before, *t));
    EXPECT_EQ(copied(), "");

    // A selection made after the resize stays until the next one.
    press(0, 5, 2);
    endGesture(session);
    EXPECT_EQ(copied(), "def");
    EXPECT_FALSE(dropSelectionAcrossResize(session.selection, static_cast<std::uint32_t>(t->bufferRowEpoch), *t));
    EXPECT_EQ(copied(), "def");
}

TEST_F(TrackingFixture, ReflowDropsARectangleAndRemapsLinearSelections)
{
    // "needle" straddles column 40, where the line wraps at 40 columns.
    const std::string line = std::string(37, '.') + "needle" + std::string(20, ':');
    t.feed("top\r\n" + line + "\r\nbottom");

    struct Case {
        const char* name;
        int clicks;
        int row1, column1, row2, column2;
        bool rectangular;
        std::string expected; // "" when dropped
    };
    const Case cases[] = {
        {"word", 2, 1, 38, 1, 38, false, "needle"},
        {"characters", 1, 1, 37, 1, 42, false, "needle"},
        {"characters over lines", 1, 0, 1, 1, 40, false, "op\n" + std::string(37, '.') + "need"},
        {"line", 3, 1, 5, 1, 5, false, line},
        {"rectangle", 1, 0, 1, 1, 40, true, ""},
    };
    for (const Case& c : cases) {
        TestTerminal fresh {24, 80};
        fresh.feed("top\r\n" + line + "\r\nbottom");
        Session s;
        init(s);
        GestureStyle style;
        style.rectangular = c.rectangular ? 1 : 0;
        beginGesture(s, *fresh, c.row1, c.column1, c.clicks, 0, style, unknownPosition, unknownPosition);
        if (c.clicks == 1)
            dragGesture(s, *fresh, c.row2, c.column2, 0, unknownPosition, unknownPosition);
        endGesture(s);
        const std::string before = copiedText(s, *fresh);
        ASSERT_FALSE(before.empty()) << c.name;
        if (!c.expected.empty()) {
            ASSERT_EQ(before, c.expected) << c.name;
        }

        const std::uint32_t revision = static_cast<std::uint32_t>(fresh->bufferRowEpoch);
        resize(*fresh, 24, 40, Modes::ReflowMode::rewrap, Modes::AnchorMode::plain, Modes::ResizeUrgency::complete);
        SelectionState probe = s.selection;
        EXPECT_EQ(dropSelectionAcrossResize(probe, revision, *fresh), c.rectangular) << c.name;
        EXPECT_EQ(copiedText(s, *fresh), c.expected) << c.name;
    }

    // The word's columns follow the wrap: three letters at the end of row 1, three at the start of row 2.
    press(1, 38, 2);
    endGesture(session);
    resizeTo(24, 40, true);
    ASSERT_EQ(copied(), "needle");
    EXPECT_EQ(session.selection.anchorRow, 1);
    EXPECT_EQ(session.selection.anchorColumn, 37);
    EXPECT_EQ(session.selection.headRow, 2);
    EXPECT_EQ(session.selection.headColumn, 2);
}

TEST_F(TrackingFixture, SelectionSurvivesTheManyResizesOfALiveResize)
{
    // Every reflow moves lines between history and screen; the selection must outlast any number of them.
    for (int i = 0; i < 40; ++i)
        t.feed(std::string("w").append(std::to_string(100 + i)).append(std::string(75, '.')).append("\r\n"));
    press(10, 0, 3);
    endGesture(session);
    const std::string text = copied();
    ASSERT_EQ(text.substr(0, 4), "w127");
    for (int i = 0; i < 400; ++i) {
        resizeTo(24, i % 2 ? 80 : 60, true);
        updateAfterOutput(session, *t, 0, OutputSnapPolicy::hold);
    }
    EXPECT_EQ(copied(), text);
}

TEST_F(TrackingFixture, HeldPointerReExtendsTheSelectionToTheTextNowUnderIt)
{
    for (int i = 0; i < 23; ++i)
        t.feed(std::string("r").append(std::to_string(100 + i)).append("\r\n"));
    press(10, 0);
    ASSERT_TRUE(isGestureOpen(session));
    ASSERT_FALSE(hasSelection(&session.selection));
    lines(4, "new ");
    const OutputFollow follow = afterOutput(0, OutputSnapPolicy::hold);
    EXPECT_TRUE(follow.selectionChanged);
    EXPECT_EQ(follow.viewOffset, 0);
    // From the pressed text (r110, now four rows higher) to the cell now under the pointer (r114).
    EXPECT_EQ(copied(), "r110\nr111\nr112\nr113\nr");
    EXPECT_EQ(bufferRowText(session.dragBufferRow), "r114");

    // Without output nothing changes.
    EXPECT_FALSE(afterOutput(0, OutputSnapPolicy::hold).selectionChanged);
    endGesture(session);
    EXPECT_EQ(copied(), "r110\nr111\nr112\nr113\nr");
}

TEST_F(TrackingFixture, ScrolledBackViewFollowsOutputByPolicy)
{
    struct Case {
        std::int64_t offset;
        OutputSnapPolicy policy;
        bool selection;
        std::int64_t expected;
        bool held;
    };
    const Case cases[] = {
        {50, OutputSnapPolicy::holdOnText, false, 60, true},
        {50, OutputSnapPolicy::returnToLive, false, 0, false},
        {50, OutputSnapPolicy::returnToLive, true, 60, true},
        {50, OutputSnapPolicy::hold, false, 60, true},
        {0, OutputSnapPolicy::holdOnText, false, 0, false},
        {0, OutputSnapPolicy::returnToLive, true, 0, false},
        {0, OutputSnapPolicy::hold, true, 0, false},
    };
    for (const Case& c : cases) {
        TestTerminal fresh {24, 80};
        for (int i = 0; i < 100; ++i)
            fresh.feed("line " + std::to_string(i) + "\r\n");
        Session s;
        init(s);
        if (c.selection) {
            beginGesture(s, *fresh, 2, 0, 3, 0, GestureStyle {}, unknownPosition, unknownPosition);
            endGesture(s);
        }
        updateAfterOutput(s, *fresh, c.offset, c.policy); // the delivery before
        for (int i = 0; i < 10; ++i)
            fresh.feed("more " + std::to_string(i) + "\r\n");
        const OutputFollow follow = updateAfterOutput(s, *fresh, c.offset, c.policy);
        EXPECT_EQ(follow.viewOffset, c.expected) << c.offset << ' ' << int(c.policy) << ' ' << c.selection;
        EXPECT_EQ(follow.held != 0, c.held) << c.offset << ' ' << int(c.policy) << ' ' << c.selection;
        EXPECT_EQ(hasSelection(&s.selection), c.selection);
    }
}

TEST_F(TrackingFixture, SnapPolicyComesFromTheSelectionTheOffsetAndMode1010)
{
    lines(40);
    EXPECT_EQ(outputSnapPolicy(session, *t, 5), OutputSnapPolicy::holdOnText);
    EXPECT_EQ(outputSnapPolicy(session, *t, 0), OutputSnapPolicy::hold);
    t.feed("\x1b[?1010h");
    EXPECT_EQ(outputSnapPolicy(session, *t, 5), OutputSnapPolicy::returnToLive);
    EXPECT_EQ(outputSnapPolicy(session, *t, 0), OutputSnapPolicy::hold);
    press(0, 0, 3, 5);
    EXPECT_EQ(outputSnapPolicy(session, *t, 5), OutputSnapPolicy::hold);
    t.feed("\x1b[?1010l");
    clearSelectionForReportedPress(session, GestureStyle {});
    EXPECT_EQ(outputSnapPolicy(session, *t, 5), OutputSnapPolicy::holdOnText);
}

TEST_F(TrackingFixture, AnchoredViewKeepsItsTopLineAndFallsToTheOldestWhenItIsEvicted)
{
    setScrollbackLimit(&*t, 10); // 24 rows of history
    lines(60);
    ASSERT_EQ(history(), 24);
    std::int64_t offset = 20;
    observeViewport(session, *t, offset);
    ASSERT_TRUE(session.viewportAnchorValid);
    const std::string top = bufferRowText(history() - static_cast<int>(offset));

    // Output evicts rows above the anchored line: the view stays on it.
    lines(2, "x");
    offset = afterOutput(offset, OutputSnapPolicy::holdOnText).viewOffset;
    EXPECT_EQ(offset, 22);
    EXPECT_EQ(bufferRowText(history() - static_cast<int>(offset)), top);

    // The anchored line itself is evicted: the view shows the oldest history line.
    lines(5, "y");
    const OutputFollow follow = afterOutput(offset, OutputSnapPolicy::holdOnText);
    EXPECT_EQ(follow.viewOffset, history());
    EXPECT_TRUE(follow.held);

    // Returning to the live screen drops the anchor.
    EXPECT_EQ(afterOutput(follow.viewOffset, OutputSnapPolicy::returnToLive).viewOffset, 0);
    EXPECT_FALSE(session.viewportAnchorValid);
}

TEST_F(TrackingFixture, ResizeKeepsTheTopVisibleLine)
{
    // Lines of 70 characters rewrap at 60 columns, shorter ones do not.
    for (int i = 0; i < 80; ++i) {
        const std::string label = std::string("L").append(std::to_string(100 + i));
        t.feed(label + std::string(i % 3 == 0 ? 66 : 6, '-') + "\r\n");
    }
    const int offset = 20;
    const std::string top = bufferRowText(history() - offset).substr(0, 4);
    ASSERT_EQ(top[0], 'L');

    noteViewportBeforeResize(session, *t, offset);
    resizeTo(24, 60, true);
    const int after = viewportAfterResize(session, *t, offset);
    EXPECT_GT(after, offset); // rewrapped lines above the view added rows
    EXPECT_EQ(bufferRowText(history() - after).substr(0, 4), top);

    // At the bottom there is nothing to keep.
    noteViewportBeforeResize(session, *t, 0);
    resizeTo(24, 50, true);
    EXPECT_EQ(viewportAfterResize(session, *t, 0), 0);
}

TEST_F(TrackingFixture, BusyModelMutexNeverBlocksFollowingOutputWithoutASelection)
{
    lines(40);
    t.feed("\x1b[?1010h"); // with the mode readable the view would return to the bottom
    std::mutex model;
    const Screen::HistoryFacts facts = Screen::historyFacts(&*t);
    updateAfterOutput(session, *t, model, 5, facts);

    std::atomic<bool> held {false};
    std::atomic<bool> release {false};
    std::thread ingest([&] {
        const std::lock_guard<std::mutex> lock(model);
        held = true;
        while (!release)
            std::this_thread::yield();
    });
    while (!held)
        std::this_thread::yield();
    const OutputFollow busy = updateAfterOutput(session, *t, model, 5, facts);
    release = true;
    ingest.join();
    EXPECT_EQ(busy.viewOffset, 5);
    EXPECT_TRUE(busy.held);
    EXPECT_FALSE(busy.selectionChanged);

    const OutputFollow free = updateAfterOutput(session, *t, model, 5, facts);
    EXPECT_EQ(free.viewOffset, 0);
    EXPECT_FALSE(free.held);
}

TEST_F(TrackingFixture, LockingFormTracksASelectionUnderTheLock)
{
    t.feed("\x1b[6;1Hhello world\x1b[24;1H");
    press(5, 1, 2);
    endGesture(session);
    std::mutex model;
    updateAfterOutput(session, *t, model, 0, Screen::historyFacts(&*t));
    t.feed("one\r\ntwo\r\n");
    const OutputFollow follow = updateAfterOutput(session, *t, model, 0, Screen::historyFacts(&*t));
    EXPECT_EQ(follow.viewOffset, 0);
    EXPECT_TRUE(model.try_lock());
    model.unlock();
    EXPECT_EQ(copied(), "hello");
}

TEST_F(TrackingFixture, UnchangedScreenKeepsTheSelectionOnItsScreenRow)
{
    // A screen of identical rows looks the same after more of them: the selection keeps its screen row.
    for (int i = 0; i < 30; ++i)
        t.feed("y\r\n");
    press(5, 0);
    drag(5, 0);
    endGesture(session);
    ASSERT_EQ(copied(), "y");
    const int screenRow = session.selection.anchorRow - history();
    t.feed("y\r\ny\r\n");
    EXPECT_TRUE(synchronizeBufferRows(session, *t));
    EXPECT_EQ(session.selection.anchorRow - history(), screenRow);
    EXPECT_EQ(copied(), "y");
}

TEST(ScreenDigest, HashesEachRowsWidthAndCellsWhateverTheirStorage)
{
    TestTerminal a {4, 10};
    TestTerminal b {4, 10};
    a.feed("ab\r\n\x1b[31mcd");
    b.feed("ab\r\n\x1b[31mcd");
    // Reading a cell of b's first row through the grid turns its compact form into full cells.
    ASSERT_NE(b->grid->logicalCellAt(0, 0), nullptr);
    EXPECT_EQ(screenDigest(*a), screenDigest(*b));

    // The digest as written out: FNV-1a 64 over each row's used width and its cells.
    std::uint64_t expected = 0xcbf29ce484222325ull;
    const auto mix = [&](const void* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i)
            expected = (expected ^ static_cast<const std::uint8_t*>(data)[i]) * 0x100000001b3ull;
    };
    for (int row = 0; row < 4; ++row) {
        const std::uint32_t width = static_cast<std::uint32_t>(b->grid->rowContentWidth(row));
        const std::uint8_t bytes[4] = {std::uint8_t(width), std::uint8_t(width >> 8), std::uint8_t(width >> 16),
            std::uint8_t(width >> 24)};
        mix(bytes, 4);
        for (std::uint32_t column = 0; column < width; ++column) {
            const Cell cell = *b->grid->logicalCellAt(row, static_cast<int>(column));
            mix(&cell, sizeof cell);
        }
    }
    EXPECT_EQ(screenDigest(*b), expected);

    b.feed("\x1b[m\x1b[1;1HaB");
    EXPECT_NE(screenDigest(*a), screenDigest(*b));
    b.feed("\x1b[1;2Hb");
    EXPECT_EQ(screenDigest(*a), screenDigest(*b));
    b.feed("\x1b[1;1H\x1b[1ma");
    EXPECT_NE(screenDigest(*a), screenDigest(*b)); // same text, another pen
}

} // namespace
