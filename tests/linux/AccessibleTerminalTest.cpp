// What a screen reader is told of a pane: the snapshot of real terminals, the text queries over it, and
// when changes are announced (on a clock of the test's own).

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "linux/AccessibleTerminal.h"
#include "osc/OSCTerminal.h"
#include "vt/TestTerminal.h"

namespace Halcyrune::Linux::Accessibility {
namespace {

using Testing::TestTerminal;
using Testing::utf8;

// A null selection stands for no selection at all.
Snapshot snapshotOf(TestTerminal& t, const SelectionState* selection = nullptr, int viewOffset = 0)
{
    return snapshot(&*t, viewOffset, selection);
}

// Both columns are included, so cells(0, 2, 3) selects two cells. The anchor is at the left and
// the head at the right, on the same row.
SelectionState cells(int row, int firstColumn, int lastColumn)
{
    SelectionState state;
    state.active = 1;
    state.anchorRow = state.headRow = row;
    state.anchorColumn = firstColumn;
    state.headColumn = lastColumn;
    return state;
}

// Offsets count code points and columns count cells, and the two drift apart in the first row. The
// wide character is one offset over two columns, while the e and its two marks are three offsets
// on one column. The first row thus has ten characters and a line feed, and the second adds ten
// more: 21.
TEST(AccessibleSnapshot, EveryCharacterKnowsItsCells)
{
    TestTerminal t(2, 20);
    t.feed(utf8(U"abc\u4E2Dxe\u0301\u0302 0\r\n0123456789"));
    const Snapshot s = snapshotOf(t);
    EXPECT_EQ(s.text, utf8(U"abc\u4E2Dxe\u0301\u0302 0\n0123456789"));
    ASSERT_EQ(characterCount(s), 21u);
    // The cells are given as row, column and width. The table has an entry for offset 21 too, one
    // past the last character, so that a caret at the very end has a place.
    struct Case {
        const char* what;
        std::uint32_t character;
        CharacterCell cell;
    } const cases[] = {
        {"a wide character covers both its columns", 3, {0, 3, 2}},
        {"the cell after it", 4, {0, 5, 1}},
        {"a cluster's base", 5, {0, 6, 1}},
        {"its first mark", 6, {0, 6, 1}},
        {"its second mark", 7, {0, 6, 1}},
        {"a space", 8, {0, 7, 1}},
        {"the line feed of a row whose text ends at column 8", 10, {0, 9, 1}},
        {"the end of the last row", 21, {1, 10, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.characterCells.at(c.character), c.cell) << c.what;
    // Each row has one entry more than its 20 columns.
    EXPECT_EQ(s.cellCharacters.size(), 2u * 21u);
    EXPECT_EQ(s.rows, 2);
    EXPECT_EQ(s.columns, 20);
}

TEST(AccessibleSnapshot, ACharacterTwoRowsHighIsFoundFromEitherRow)
{
    Testing::OSCTerminal t(3, 10);
    // The sequence draws its text at double size, so A covers columns 0 and 1 and B columns 2 and
    // 3, on rows 0 and 1 alike.
    t.feed("\x1b]66;s=2;AB\x07");
    const Snapshot s = snapshotOf(t);
    // The text appears once, on its upper row. The lower row adds just its line feed, at offset 3.
    ASSERT_EQ(s.text, "AB\n\n");
    EXPECT_EQ(s.characterCells.at(0), (CharacterCell {0, 0, 2}));
    EXPECT_EQ(s.characterCells.at(1), (CharacterCell {0, 2, 2}));
    EXPECT_EQ(s.characterCells.at(2), (CharacterCell {0, 4, 1}));
    // Cells are 10 by 20 from the origin, so the point (15, 25) is row 1, column 1, and (45, 25)
    // is column 4 of that row, the first one past B.
    const CellPlacement placement {{0, 0}, {10, 20}};
    EXPECT_EQ(getOffset(s, placement, 15, 25), 0u) << "the lower half of A";
    EXPECT_EQ(getOffset(s, placement, 35, 25), 1u) << "the lower right quarter of B";
    EXPECT_EQ(getOffset(s, placement, 45, 25), 3u) << "past them on the lower row: its end";
}

// The terminal is 12 columns wide, so ten digits do not wrap and the line feed takes the first
// free cell behind them.
TEST(AccessibleSnapshot, ARowEndingAtColumnNinePutsItsLineFeedAtColumnTen)
{
    TestTerminal t(2, 12);
    t.feed("0123456789\r\nz");
    const Snapshot s = snapshotOf(t);
    EXPECT_EQ(s.characterCells.at(10), (CharacterCell {0, 10, 1}));
    EXPECT_EQ(getContents(s, 10, 11), "\n");
}

TEST(AccessibleSnapshot, CaretAndSelectionCountCharactersNotUnits)
{
    TestTerminal t(2, 10);
    t.feed(utf8(U"\U0001F600ab"));
    // The emoji is one character over two columns, so a and b stand in columns 2 and 3 but at
    // offsets 1 and 2.
    const SelectionState ab = cells(0, 2, 3);
    const Snapshot s = snapshotOf(t, &ab);
    EXPECT_EQ(characterCount(s), 4u) << "three characters and the line feed";
    EXPECT_EQ(getCaretPosition(s), 3u);
    // The second number is not an exclusive end as in getContents: {1, 2} covers both letters,
    // which getContents takes as 1 to 3.
    EXPECT_EQ(getSelection(s), (TextRange {1, 2}));
    EXPECT_EQ(getContents(s, 1, 3), "ab");

    const SelectionState blanks = cells(0, 6, 8);
    EXPECT_FALSE(getSelection(snapshotOf(t, &blanks)).has_value()) << "blank cells past the text select nothing";
}

TEST(AccessibleSnapshot, NoTerminalOrNoColumnsGiveTheEmptySnapshot)
{
    TestTerminal t(2, 10);
    t.feed("text");
    // The column count is zero only while the snapshot is taken, and is put back before the
    // terminal is used again or destroyed.
    const int columns = t->columns;
    t->columns = 0;
    const Snapshot noColumns = snapshotOf(t);
    t->columns = columns;
    for (const Snapshot& s : {snapshot(nullptr, 0, nullptr), noColumns}) {
        EXPECT_TRUE(s.text.empty());
        EXPECT_TRUE(s.characterBytes.empty());
        EXPECT_TRUE(s.cellCharacters.empty());
        EXPECT_EQ(characterCount(s), 0u);
        EXPECT_EQ(getContents(s, 0, UINT_MAX), "");
        std::vector<PangoLogAttr> attributes;
        EXPECT_EQ(getContentsAt(s, attributes, 0, Granularity::word), ContentsAt {});
        EXPECT_EQ(getCaretPosition(s), 0u);
        EXPECT_FALSE(getSelection(s).has_value());
        EXPECT_FALSE(getExtents(s, {}, 0, 0).has_value());
        EXPECT_FALSE(getOffset(s, {}, 0.5f, 0.5f).has_value());
    }
}

// The rows start at offsets 0, 15 and 19 and the text has 28 characters. Ranges exclude their end;
// a reversed one gives empty text and an end that is too large is limited to the text.
TEST(AccessibleSnapshot, TextQueriesAnswerInCharacters)
{
    TestTerminal t(3, 20);
    t.feed(utf8(U"one two. Three\r\n\u00E9t\u00E9\r\nlast line"));
    const Snapshot s = snapshotOf(t);
    ASSERT_EQ(s.text, utf8(U"one two. Three\n\u00E9t\u00E9\nlast line"));
    EXPECT_EQ(getContents(s, 5, 2), "");
    EXPECT_EQ(getContents(s, 0, UINT_MAX), s.text);
    EXPECT_EQ(getContents(s, 15, 18), utf8(U"\u00E9t\u00E9"));

    // One vector is passed to all the queries. It starts empty and is filled along the way with
    // one entry for each of the 28 characters and one for the end, as Pango lays them out.
    std::vector<PangoLogAttr> attributes;
    struct Case {
        std::uint32_t offset;
        Granularity granularity;
        ContentsAt expected;
    } const cases[] = {
        {14, Granularity::line, {"one two. Three\n", 0, 15}}, // on the line feed: the line it ends
        {16, Granularity::paragraph, {utf8(U"\u00E9t\u00E9\n"), 15, 19}},
        {22, Granularity::line, {"last line", 19, 28}}, // the last row has no line feed
        {5, Granularity::word, {"two. ", 4, 9}},
        {16, Granularity::character, {"t", 16, 17}},
        {10, Granularity::sentence, {"Three\n", 9, 15}},
        {28, Granularity::word, {"", 28, 28}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getContentsAt(s, attributes, c.offset, c.granularity), c.expected) << c.offset;
    EXPECT_EQ(attributes.size(), 29u) << "the break attributes are kept for the next query";
}

// Offsets 0 to 5 are the first row with its line feed, and 6 and 7 are y and z. With the origin at
// (100, 50) and cells of 8 by 16, the wide character at column 3 starts at x = 100 + 3 * 8 = 124
// and is 16 wide. The range 1 to 8 starts at b, but its box reaches left to y in column 0 and
// right to the line feed in column 6, 7 * 8 = 56 wide.
TEST(AccessibleSnapshot, ExtentsAndOffsetsMeetTheCells)
{
    TestTerminal t(2, 10);
    t.feed(utf8(U"abc\u4E2Dx\r\nyz"));
    const Snapshot s = snapshotOf(t);
    const CellPlacement placement {{100, 50}, {8, 16}};
    struct Case {
        std::uint32_t start;
        std::uint32_t end;
        Rendering::Rect<float> rect;
    } const cases[] = {
        {2, 2, {116, 50, 0, 16}}, // empty: zero width, one row high
        {3, 4, {124, 50, 16, 16}}, // the wide character
        {1, 8, {100, 50, 56, 32}}, // across the line feed onto the next row
        {7, 99, {108, 66, 8, 16}}, // the end limited to the text
    };
    for (const Case& c : cases)
        EXPECT_EQ(getExtents(s, placement, c.start, c.end), c.rect) << c.start << ".." << c.end;
    // A reversed range and one that starts past the text have no rectangle, while an end past the
    // text is merely limited.
    EXPECT_FALSE(getExtents(s, placement, 3, 2).has_value());
    EXPECT_FALSE(getExtents(s, placement, 99, 100).has_value());

    EXPECT_EQ(getOffset(s, placement, 100 + 3.5f * 8, 52), 3u);
    EXPECT_EQ(getOffset(s, placement, 100 + 4.5f * 8, 52), 3u) << "the right half of the wide character";
    EXPECT_EQ(getOffset(s, placement, 100 + 5.5f * 8, 52), 4u);
    EXPECT_EQ(getOffset(s, placement, 100 + 1.5f * 8, 50 + 16 + 3), 7u);
    EXPECT_EQ(getOffset(s, placement, 100 + 9.5f * 8, 52), 5u) << "past the text: the row's end";
    // The grid includes its left and top edges and excludes its right and bottom ones: x = 180 and
    // y = 82 are already outside, as is x = 99.
    EXPECT_FALSE(getOffset(s, placement, 99, 52).has_value());
    EXPECT_FALSE(getOffset(s, placement, 100 + 10 * 8, 52).has_value());
    EXPECT_FALSE(getOffset(s, placement, 101, 50 + 32).has_value());
}

// An accessible terminal's state whose announcements and timers are recorded, on a clock of its own.
struct Announcements : ::testing::Test {
    AccessibleState state;
    // Time moves only when a test sets this, so the intervals are exact and no test has to wait.
    double clock = 10;
    std::vector<std::string> events;
    // The ids start at 1 and appear in the expected events, as in "remove timer 1".
    std::uint32_t nextTimer = 1;

    Announcements()
    {
        AnnounceHooks& hooks = state.hooks;
        hooks.seconds = [this] { return clock; };
        // Only records the request. Nothing fires by itself: a test plays the timer by calling
        // notifyDue.
        hooks.armTimer = [this](std::uint32_t milliseconds) {
            events.push_back("arm " + std::to_string(milliseconds));
            return nextTimer++;
        };
        hooks.removeTimer = [this](std::uint32_t timer) { events.push_back("remove timer " + std::to_string(timer)); };
        // The removed characters are read through served() while this hook runs, so it must still
        // give the old text here, and the new text by the time textInserted is called.
        hooks.textRemoved = [this](std::uint32_t start, std::uint32_t end) {
            events.push_back(span("removed", start, end));
        };
        hooks.textInserted = [this](std::uint32_t start, std::uint32_t end) {
            events.push_back(span("inserted", start, end));
        };
        hooks.caretMoved = [this] { events.push_back("caret " + std::to_string(state.served().caret)); };
        hooks.selectionMoved = [this] {
            events.push_back("selection " + std::to_string(state.served().selectionStart) + ".."
                + std::to_string(state.served().selectionEnd));
        };
    }

    // What an announcement names, read back from the text it is served.
    std::string span(char const* what, std::uint32_t start, std::uint32_t end)
    {
        return std::string(what) + " " + std::to_string(start) + ".." + std::to_string(end) + " \""
            + getContents(state.served(), start, end) + "\"";
    }

    void update(TestTerminal& t, const SelectionState* selection = nullptr)
    {
        // Origin and cell size are the same on each call, so just text, caret and selection can
        // differ between updates.
        updateTerminal(state, snapshot(&*t, 0, selection), {0, 0}, {8, 16});
    }

    // Leaves the list empty, so each expectation sees only the events since the last take.
    std::vector<std::string> take() { return std::exchange(events, {}); }
};

TEST_F(Announcements, TextChangesWithinTheIntervalAreAnnouncedOnceByTheTimer)
{
    TestTerminal t(2, 10);
    t.feed("a");
    update(t);
    EXPECT_EQ(take(), (std::vector<std::string> {"inserted 0..2 \"a\n\"", "caret 1", "selection 0..0"}));

    // Only 50 ms have passed since the last announcement, so the change is held back and a timer
    // of 150 ms is asked for, due at 10.2.
    clock = 10.05;
    t.feed("b");
    update(t);
    EXPECT_EQ(take(), (std::vector<std::string> {"arm 150"}));
    clock = 10.1;
    t.feed("c");
    update(t);
    EXPECT_TRUE(take().empty()) << "the timer armed already announces it";
    // The newest snapshot is kept in `current` while `published` stays at what the listener was
    // last told. The later announcement is the difference between the two, which joins b and c
    // into one insertion.
    EXPECT_EQ(state.current.text, "abc\n");
    EXPECT_EQ(state.published.text, "a\n");

    clock = 10.2;
    notifyDue(state);
    EXPECT_EQ(take(), (std::vector<std::string> {"inserted 1..3 \"bc\"", "caret 3", "selection 0..0"}))
        << "only what came, at its own offset";
    EXPECT_EQ(state.published.text, "abc\n");
    EXPECT_FALSE(state.notifyPending);
}

TEST_F(Announcements, ATextChangeIsAnnouncedAsTheSpanThatDiffersInCharacters)
{
    struct Case {
        char const* before;
        char const* after; // fed after `before`
        std::vector<std::string> announced;
    };
    // Offsets count characters: the l replaced in the second row is at offset 2 although the
    // accented letter before it takes two bytes. Where a repeated letter leaves the place open, as
    // with a third a, the change is put at the end.
    const Case cases[] = {
        {"abc", "\b\b\x1b[K", {"removed 1..3 \"bc\""}},
        {"h\xC3\xA9llo", "\r\x1b[2CX", {"removed 2..3 \"l\"", "inserted 2..3 \"X\""}},
        {"\xF0\x9F\x98\x80" "a", "b", {"inserted 2..3 \"b\""}},
        {"aa", "a", {"inserted 2..3 \"a\""}},
        {"one\r\ntwo", "\x1b[H1", {"removed 0..1 \"o\"", "inserted 0..1 \"1\""}},
    };
    for (const Case& c : cases) {
        TestTerminal t(2, 10);
        t.feed(c.before);
        // A whole second passes before each update, so changes are announced at once and no timer
        // comes into it. The first announcement of each row, made against the text left by the row
        // before, is thrown away by take.
        clock += 1;
        update(t);
        take();
        t.feed(c.after);
        clock += 1;
        update(t);
        std::vector<std::string> text;
        for (std::string const& event : take())
            if (event.starts_with("removed") || event.starts_with("inserted"))
                text.push_back(event);
        EXPECT_EQ(text, c.announced) << testing::PrintToString(std::string(c.before) + c.after);
    }
}

TEST_F(Announcements, CaretAndSelectionAloneAreAnnouncedAlone)
{
    TestTerminal t(2, 10);
    t.feed("abc");
    update(t);
    take();

    clock = 11;
    t.feed("\b");
    update(t);
    EXPECT_EQ(take(), (std::vector<std::string> {"caret 2"}));

    clock = 12;
    const SelectionState b = cells(0, 1, 1);
    update(t, &b);
    EXPECT_EQ(take(), (std::vector<std::string> {"selection 1..2"}));

    clock = 13;
    updateTerminal(state, snapshot(&*t, 0, &b), {4, 4}, {9, 18});
    EXPECT_TRUE(take().empty()) << "nothing changed but the placement";
    // The new placement is stored although nothing is announced.
    EXPECT_EQ(state.placement.cellSize.width, 9);

    clock = 13.1;
    t.feed("\b");
    update(t, &b);
    EXPECT_EQ(take(), (std::vector<std::string> {"caret 1"}));
    clock = 13.15;
    // Passing no selection clears it. That change comes 50 ms after the caret's, so it has to wait
    // for a timer.
    update(t);
    EXPECT_EQ(take(), (std::vector<std::string> {"arm 150"}));
    // The timer armed at 13.15 has not been played. This update comes past the interval, so it
    // removes the timer and announces everything outstanding itself, the cleared selection
    // included.
    clock = 13.4;
    t.feed("d");
    update(t);
    EXPECT_EQ(take(), (std::vector<std::string> {"remove timer 1", "removed 1..2 \"b\"", "inserted 1..2 \"d\"",
        "caret 2", "selection 0..0"}))
        << "past the interval a change is announced at once, and the timer goes";
}

TEST(AccessiblePublishing, ABurstPublishesAtMostEveryTenthOfASecondAndAlwaysItsLastChange)
{
    double last = 0;
    std::uint32_t timer = 0;
    int published = 0;
    int armed = 0;
    double now = 5;
    // Recording the time of publishing is the callback's task; the throttle measures its interval
    // from `last`.
    const auto publishNow = [&] {
        ++published;
        last = now;
    };
    const auto arm = [&] { return static_cast<std::uint32_t>(++armed); };
    // The first tick is far from `last` and publishes. The second comes 16 ms later and arms a
    // timer, whose id is stored in `timer`; as long as that is not zero, the other ticks do
    // nothing.
    for (double tick : {5.0, 5.016, 5.033, 5.05, 5.066, 5.083}) {
        now = tick;
        throttlePublish(now, last, timer, publishNow, arm);
    }
    EXPECT_EQ(published, 1);
    EXPECT_EQ(armed, 1) << "one timer for the rest of the burst";
    now = 5.1; // the timer fires
    // Zero means that no timer is armed. The code that handles a timer has to clear it, or later
    // changes would go on waiting for one that has already fired.
    timer = 0;
    publishNow();
    EXPECT_EQ(published, 2);
    now = 5.15;
    throttlePublish(now, last, timer, publishNow, arm);
    EXPECT_EQ(published, 2);
    EXPECT_EQ(armed, 2);
    // 200 ms after the last publishing and with no timer armed, a change is published directly.
    now = 5.3;
    timer = 0;
    throttlePublish(now, last, timer, publishNow, arm);
    EXPECT_EQ(published, 3);
}

} // namespace
} // namespace Halcyrune::Linux::Accessibility
