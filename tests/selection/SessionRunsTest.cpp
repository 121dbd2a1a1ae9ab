#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "osc/OSCTerminal.h"
#include "selection/BoundContext.h"
#include "selection/CaretGesture.h"
#include "selection/Session.h"
#include "selection/SevenPixelMeasurer.h"
#include "vt/CellPalette.h"
#include "vt/TestTerminal.h"

using namespace Halcyrune;
using namespace Halcyrune::Selection;
using namespace Halcyrune::Testing;

namespace {

constexpr double unmeasured = std::numeric_limits<double>::quiet_NaN();

struct RunFixture : ::testing::Test {
    OSCTerminal t;
    SevenPixelMeasurer measurer;
    Session session;

    RunFixture()
    {
        installClient(*t, &measurer);
        init(session);
    }
    ~RunFixture() override { installClient(*t, static_cast<TextMeasureClient*>(nullptr)); }

    void select(int row1, int column1, int row2, int column2, SelectionMode mode = SelectionMode::character)
    {
        selectRegion(&session.selection, Screen::historyRowCount(*t) + t->rows, t->columns,
            SelectionBounds {row1, column1, row2, column2, 0, 0, 0});
        session.selection.mode = mode;
    }
    std::string copied() { return copiedText(session, *t); }
    std::string styledPlain()
    {
        const CellPalette palette = CellPalette::fromTerminalPalette(t->palette);
        return styledClipboard(session, *t, StyleColorMode::noColor, palette, StyledFont {}, StyledFlavors {}).plain;
    }
};

// "Hi you" at scale 2 over five cells: ten columns on two rows. Letters sit at the column offsets
// H 0, i 0, space 2, y 4, o 4, u 6, each two columns wide.
TEST_F(RunFixture, ScaledRunCopiesTheLettersItsRowsSelectOnce)
{
    t.feed("\x1b]66;p=1:s=2:c=5;Hi you\x1b\\");
    struct Case {
        int row1, column1, row2, column2;
        SelectionMode mode;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, 1, 79, SelectionMode::character, "Hi you"}, // both rows: once, not twice
        {1, 0, 1, 79, SelectionMode::character, "Hi you"}, // the lower row alone still carries the run
        {0, 4, 1, 5, SelectionMode::rectangular, "yo"}, // columns of y and o on both rows
        {0, 7, 0, 9, SelectionMode::character, "u"}, // from inside the last letter
        {0, 6, 1, 1, SelectionMode::character, "Hiu"}, // u on the top row, H and i on the lower one
    };
    for (const Case& c : cases) {
        select(c.row1, c.column1, c.row2, c.column2, c.mode);
        EXPECT_EQ(copied(), c.text) << c.row1 << ',' << c.column1 << ' ' << c.row2 << ',' << c.column2;
        EXPECT_EQ(styledPlain(), c.text) << c.row1 << ',' << c.column1 << ' ' << c.row2 << ',' << c.column2;
    }

    // A character selection starting between the letters of a cell: y and o share columns 4 and 5.
    select(0, 4, 0, 9);
    session.selection.startLetter = 1;
    EXPECT_EQ(copied(), "ou");
    EXPECT_EQ(styledPlain(), "ou");

    // A double click on the lower row selects the word under the pointer there.
    ASSERT_TRUE(beginGesture(session, *t, 1, 4, 2, 0, GestureStyle {}, 4.5, 1.5));
    endGesture(session);
    EXPECT_EQ(session.selection.anchorColumn, 4);
    EXPECT_EQ(session.selection.headColumn, 6);
    EXPECT_EQ(copied(), "you");
}

TEST_F(RunFixture, ScaledRunWithTextAroundIt)
{
    t.feed("ab\x1b]66;p=1:s=2:c=5;Hi you\x1b\\" "cd\r\n\r\nnext");
    select(0, 0, 2, 79);
    // The run's lower row adds only the blank cells before it.
    EXPECT_EQ(copied(), "abHi youcd\n  \nnext");
}

// "abc de" over five cells: a 0, b 0, c 1, space 2, d 2, e 3.
TEST_F(RunFixture, DoubleClickInsideARunDragsCaretToCaret)
{
    t.feed("\x1b]66;p=1:c=5;abc de\x1b\\");
    // "de" starts as the second letter of its cell: the caret gesture is armed at the word.
    ASSERT_TRUE(beginGesture(session, *t, 0, 2, 2, 0, GestureStyle {}, 2.9, 0.5));
    EXPECT_EQ(copied(), "de");
    EXPECT_TRUE(session.caretArmed);
    EXPECT_EQ(session.caretAnchorColumn, 2);
    EXPECT_EQ(session.caretAnchorLetter, 1);
    EXPECT_EQ(session.caretAnchorEndColumn, 4);
    EXPECT_EQ(session.pointerX, 2.9);

    // Dragging onto "abc" selects from its start to the end of the pressed word, whole.
    EXPECT_TRUE(dragGesture(session, *t, 0, 0, 0, 0.5, 0.5));
    EXPECT_EQ(copied(), "abc de");
    EXPECT_EQ(session.pointerX, 0.5);
    // Back on the pressed word: just the word again.
    EXPECT_TRUE(dragGesture(session, *t, 0, 3, 0, 3.5, 0.5));
    EXPECT_EQ(copied(), "de");
    endGesture(session);

    // A word of whole cells leaves the caret gesture disarmed, and the drag goes by cells.
    beginGesture(session, *t, 0, 0, 2, 0, GestureStyle {}, 0.5, 0.5);
    EXPECT_EQ(copied(), "abc");
    EXPECT_FALSE(session.caretArmed);
    // An extending press never arms it.
    GestureStyle extend;
    extend.gestureMode = 1;
    beginGesture(session, *t, 0, 2, 2, 0, extend, 2.9, 0.5);
    EXPECT_FALSE(session.caretArmed);
}

// "ab", then "cd e" over three cells (c 0, d 0, space 1, e 2), then "fg x".
TEST_F(RunFixture, DoubleClickedWordsGoOnPastTheRunsEdges)
{
    t.feed("ab\x1b]66;p=1:c=3;cd e\x1b\\fg x");
    beginGesture(session, *t, 0, 2, 2, 0, GestureStyle {}, 2.5, 0.5);
    EXPECT_EQ(copied(), "abcd");
    EXPECT_EQ(session.selection.anchorColumn, 0);
    beginGesture(session, *t, 0, 4, 2, 0, GestureStyle {}, 4.5, 0.5);
    EXPECT_EQ(copied(), "efg");
    EXPECT_EQ(session.selection.headColumn, 6);
    // A space under the pointer stays within the run.
    beginGesture(session, *t, 0, 3, 2, 0, GestureStyle {}, 3.5, 0.5);
    EXPECT_EQ(session.selection.anchorColumn, 3);
    EXPECT_EQ(session.selection.headColumn, 3);
}

TEST(CaretGesture, DragsBetweenCaretsOfOrdinaryCells)
{
    TestTerminal t;
    Session session;
    init(session);
    t.feed("hello world");
    beginGesture(session, *t, 0, 3, 1, 0, GestureStyle {}, 3.3, 0.5);
    // Armed only on an open gesture.
    configureCharacterCaretGesture(session, *t, CaretResolution {0, 3, 3, 0, 3, 0});
    ASSERT_TRUE(session.caretArmed);
    EXPECT_FALSE(dragCharacterCaretGesture(session, *t, CaretResolution {0, 3, 3, 0, 3, 0}, 0));
    EXPECT_TRUE(dragCharacterCaretGesture(session, *t, CaretResolution {0, 4, 4, 0, 4, 0}, 0));
    EXPECT_EQ(copiedText(session, *t), "l");
    EXPECT_TRUE(dragCharacterCaretGesture(session, *t, CaretResolution {0, 2, 2, 0, 2, 0}, 0));
    EXPECT_EQ(copiedText(session, *t), "l");
    EXPECT_EQ(session.selection.anchorColumn, 2);
    // Back at the press caret after moving: nothing selected.
    dragCharacterCaretGesture(session, *t, CaretResolution {0, 3, 3, 0, 3, 0}, 0);
    EXPECT_FALSE(session.selection.active);
    // A caret after the last column is accepted, without letters.
    EXPECT_TRUE(dragCharacterCaretGesture(session, *t, CaretResolution {0, 80, 80, 5, 80, 5}, 0));
    EXPECT_EQ(session.selection.headColumn, 79);
    EXPECT_EQ(session.selection.endLetter, 0);
    endGesture(session);
    configureCharacterCaretGesture(session, *t, CaretResolution {0, 1, 1, 0, 1, 0});
    EXPECT_FALSE(dragCharacterCaretGesture(session, *t, CaretResolution {0, 5, 5, 0, 5, 0}, 0));
}

// A trigger engine standing in for the selection rules: the lines it is shown and the span it answers.
struct RuleRecorder {
    std::vector<std::string> lines;
    std::vector<int> indexes;
    bool answer = true;
    std::int32_t first = 0;
    std::int32_t last = 0;
};

RuleRecorder& rules()
{
    static RuleRecorder recorder;
    return recorder;
}

VT::Services ruleServices()
{
    VT::Services services = VT::inertServices();
    services.expandTriggerWord = [](const Triggers::Engine&, std::string_view line, std::int32_t index,
                                     std::int32_t& first, std::int32_t& last) {
        rules().lines.emplace_back(line);
        rules().indexes.push_back(index);
        first = rules().first;
        last = rules().last;
        return rules().answer;
    };
    return services;
}

TEST(SelectionRules, DoubleClickTakesTheSpanTheRulesFind)
{
    rules() = {};
    const VT::Services services = ruleServices();
    TestTerminal t {services, 24, 80};
    Session session;
    init(session);
    t.feed("see http://x.io/a \xc3\xa9 now");

    // Without an engine the rules are not asked.
    beginGesture(session, *t, 0, 6, 2, 0, GestureStyle {}, unmeasured, unmeasured);
    EXPECT_EQ(copiedText(session, *t), "http");
    EXPECT_TRUE(rules().lines.empty());

    t->triggerEngine.reset(reinterpret_cast<Triggers::Engine*>(&rules())); // never dereferenced by the terminal
    rules().first = 4;
    rules().last = 16;
    beginGesture(session, *t, 0, 6, 2, 0, GestureStyle {}, unmeasured, unmeasured);
    EXPECT_EQ(copiedText(session, *t), "http://x.io/a");
    ASSERT_EQ(rules().lines.size(), 1u);
    EXPECT_EQ(rules().lines[0], "see http://x.io/a   now" + std::string(57, ' ')); // one byte per column
    EXPECT_EQ(rules().indexes[0], 6);

    // No rule matching, or a span not covering the column: the ordinary word.
    rules().answer = false;
    beginGesture(session, *t, 0, 21, 2, 0, GestureStyle {}, unmeasured, unmeasured);
    EXPECT_EQ(copiedText(session, *t), "now");
    rules().answer = true;
    rules().first = 0;
    rules().last = 2;
    beginGesture(session, *t, 0, 21, 2, 0, GestureStyle {}, unmeasured, unmeasured);
    EXPECT_EQ(copiedText(session, *t), "now");
    t->triggerEngine = nullptr;
}

TEST(CellAccess, LineAttributesOfBufferRows)
{
    TestTerminal t {24, 80};
    t.feed("plain\r\n\x1b#6wide\r\n\x1b#3AB\r\n\x1b#4AB\r\n");
    BoundContext bound;
    bound.terminal = &*t;
    const int expected[] = {0, 1, 2, 3, 0};
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(int(rowLineAttributeAt(&bound, row)), expected[row]) << row;
}

TEST(RichTextSeam, NoBlockIsEverSelected)
{
    constexpr PackedCellCut cut = PackedCellCut::of(3, 9);
    static_assert(cut.bits == 0x0000000900000003ull && cut.first() == 3 && cut.end() == 9);
    TestTerminal t;
    Session session;
    init(session);
    t.feed("hello");
    selectAllText(session, *t);
    RichText::BlockSelection records[4];
    EXPECT_EQ(blockSelections(session, *t, records), 0);
    EXPECT_EQ(copiedText(session, *t).substr(0, 5), "hello");
}

} // namespace
