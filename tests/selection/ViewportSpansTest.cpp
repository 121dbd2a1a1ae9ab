#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "osc/OSCTerminal.h"
#include "screen/RowViews.h"
#include "selection/CaretGesture.h"
#include "selection/Session.h"
#include "selection/SevenPixelMeasurer.h"
#include "selection/ViewportSpans.h"
#include "vt/TestTerminal.h"

namespace Halcyrune::Rendering {
inline void PrintTo(const SelectionRowSpan& s, std::ostream* out)
{
    *out << '{' << s.row << ", " << s.firstColumn << ".." << s.lastColumn << ", letters " << s.startSubColumn << '/'
         << s.endSubColumn << ", run " << s.codePointStart << '/' << s.codePointEnd << '}';
}
} // namespace Halcyrune::Rendering

using namespace Halcyrune;
using namespace Halcyrune::Selection;
using namespace Halcyrune::Testing;
using Rendering::SelectionRowSpan;

namespace {

constexpr double noPosition = std::numeric_limits<double>::quiet_NaN();

// A span of whole cells, outside any run.
SelectionRowSpan cells(int row, int first, int last)
{
    return {row, first, last, 0, 0, -1, -1};
}

// A pane's session over a terminal, and the spans its selection draws.
struct ViewSpans : ::testing::Test {
    OSCTerminal t {24, 80};
    SevenPixelMeasurer measurer;
    Session session;
    ViewportEnds ends;

    ViewSpans()
    {
        installClient(*t, &measurer);
        init(session);
    }
    ~ViewSpans() override { installClient(*t, static_cast<TextMeasureClient*>(nullptr)); }

    // A character selection between two buffer cells.
    void select(int row1, int column1, int row2, int column2)
    {
        selectRegion(&session.selection, Screen::historyRowCount(*t) + t->rows, t->columns,
            SelectionBounds {row1, column1, row2, column2, 0, 0, 0});
        session.selection.mode = SelectionMode::character;
    }

    std::vector<SelectionRowSpan> spans(int viewOffset = 0)
    {
        std::vector<SelectionRowSpan> out(static_cast<std::size_t>(viewportSpanCapacity(t->rows, t->columns)));
        out.resize(static_cast<std::size_t>(viewportSpansAndEnds(session, *t, viewOffset, out, ends)));
        return out;
    }
};

TEST_F(ViewSpans, EachVisibleRowOfTheSelectionGetsItsColumns)
{
    t.feed("zero\r\none\r\ntwo 456789\r\nthree\r\nfour 56789\r\n");
    select(2, 5, 4, 5);
    EXPECT_EQ(spans(), (std::vector {cells(2, 5, 79), cells(3, 0, 79), cells(4, 0, 5)}));
    EXPECT_TRUE(ends.valid);
    EXPECT_EQ((std::vector {ends.startRow, ends.startColumn, ends.endRow, ends.endColumn}),
        (std::vector {2, 5, 4, 5}));
    EXPECT_EQ(viewportSpans(session, *t, 0, std::span<SelectionRowSpan>()), 0) << "no room, nothing written";

    // Letters of a character selection's ends stay with the cells they cut.
    session.selection.startLetter = 1;
    session.selection.endLetter = 2;
    std::vector<SelectionRowSpan> cut = spans();
    ASSERT_EQ(cut.size(), 3u);
    EXPECT_EQ(cut.front().startSubColumn, 1);
    EXPECT_EQ(cut.back().endSubColumn, 2);

    session.selection.active = 0;
    EXPECT_TRUE(spans().empty());
    EXPECT_FALSE(ends.valid);
}

TEST_F(ViewSpans, ASelectionStartingAboveTheViewStartsAtItsTopRow)
{
    TestTerminal small {5, 20};
    for (int line = 0; line < 12; ++line)
        small.feed("line " + std::to_string(line) + (line < 11 ? "\r\n" : ""));
    const int history = Screen::historyRowCount(*small);
    ASSERT_EQ(history, 7);
    selectRegion(&session.selection, history + 5, 20, SelectionBounds {1, 3, history + 1, 4, 0, 0, 0});
    std::vector<SelectionRowSpan> out(static_cast<std::size_t>(viewportSpanCapacity(5, 20)));
    const int count = viewportSpansAndEnds(session, *small, 0, out, ends);
    out.resize(static_cast<std::size_t>(count));
    EXPECT_EQ(out, (std::vector {cells(0, 0, 19), cells(1, 0, 4)}));
    EXPECT_EQ((std::vector {ends.startRow, ends.startColumn, ends.endRow, ends.endColumn}), (std::vector {0, 0, 1, 4}));

    // Scrolled back by three rows the view shows buffer rows 4 to 8.
    out.assign(out.capacity(), SelectionRowSpan {});
    out.resize(static_cast<std::size_t>(viewportSpansAndEnds(session, *small, 3, out, ends)));
    EXPECT_EQ(out, (std::vector {cells(0, 0, 19), cells(1, 0, 19), cells(2, 0, 19), cells(3, 0, 19), cells(4, 0, 4)}));
}

TEST_F(ViewSpans, BothHalvesOfADoubleHeightLineShowTheSameColumns)
{
    t.feed("\x1b#3hello\r\n\x1b#4hello\r\n");
    struct Case {
        int row1, column1, row2, column2;
        std::vector<SelectionRowSpan> expected;
    };
    const Case cases[] = {
        {0, 1, 0, 3, {cells(0, 1, 3), cells(1, 1, 3)}}, // the top half alone
        {1, 1, 1, 3, {cells(0, 1, 3), cells(1, 1, 3)}}, // the bottom half alone
        {0, 2, 1, 1, {cells(0, 2, 79), cells(1, 2, 79)}}, // both: the top half's columns win
    };
    for (const Case& c : cases) {
        select(c.row1, c.column1, c.row2, c.column2);
        EXPECT_EQ(spans(), c.expected) << c.row1 << ',' << c.column1 << ' ' << c.row2 << ',' << c.column2;
    }
}

TEST_F(ViewSpans, ASizedCharacterIsHighlightedOverItsWholeBlock)
{
    t.feed("ab\x1b]66;s=2;X\x1b\\cd");
    select(0, 2, 0, 2); // the character's first cell on its top row
    EXPECT_EQ(spans(), (std::vector {cells(0, 2, 3), cells(1, 2, 3)}));
    select(0, 0, 0, 1); // beside it: nothing more
    EXPECT_EQ(spans(), (std::vector {cells(0, 0, 1)}));
    select(0, 1, 0, 2); // joined to the span before it
    EXPECT_EQ(spans(), (std::vector {cells(0, 1, 3), cells(1, 2, 3)}));
}

// "Hi you" at scale 2 over five cells: ten columns on two rows; H and i share columns 0 and 1, the
// space takes 2 and 3, y and o 4 and 5, u 6 and 7.
TEST_F(ViewSpans, AScaledRunSaysWhichOfItsLettersAreSelectedOnEachOfItsRows)
{
    t.feed("\x1b]66;p=1:s=2:c=5;Hi you\x1b\\");
    select(0, 0, 0, 3); // up to the third letter
    EXPECT_EQ(spans(), (std::vector {SelectionRowSpan {0, 0, 3, 0, 0, 0, 3}, SelectionRowSpan {1, 0, 3, 0, 0, 0, 3}}));
    select(1, 4, 1, 4); // y and o from the lower row
    EXPECT_EQ(spans(), (std::vector {SelectionRowSpan {0, 4, 5, 0, 0, 3, 5}, SelectionRowSpan {1, 4, 5, 0, 0, 3, 5}}));
    // Starting between the letters of a cell: o alone of the cell y and o share.
    select(0, 4, 0, 5);
    session.selection.startLetter = 1;
    EXPECT_EQ(spans(), (std::vector {SelectionRowSpan {0, 4, 5, 1, 0, 4, 5}, SelectionRowSpan {1, 4, 5, 1, 0, 4, 5}}));
    // Past the letters into the run's blank cells, and on to the row's end: the blank cells join the
    // last letter's span.
    select(0, 6, 0, 20);
    EXPECT_EQ(spans(),
        (std::vector {SelectionRowSpan {0, 6, 9, 0, 0, 5, 6}, cells(0, 10, 79), SelectionRowSpan {1, 6, 9, 0, 0, 5, 6}}));
}

TEST(ViewportSpanCollection, EmptyViewsAndTheCapacity)
{
    EXPECT_EQ(viewportSpanCapacity(24, 80), 1008);
    EXPECT_EQ(viewportSpanCapacity(0, 80), 0);
    EXPECT_EQ(viewportSpanCapacity(24, 0), 0);
    const auto anyCell = [](void*, int, int) -> std::uint32_t { return 'x'; };
    SelectionRowSpan out[8];
    const SelectionBounds bounds {0, 0, 3, 5, 0, 0, 0};
    EXPECT_EQ(collectViewportSpans(bounds, SelectionMode::character, Viewport {0, 10, 0}, anyCell, nullptr, nullptr,
                  nullptr, out, nullptr, nullptr),
        0);
    EXPECT_EQ(collectViewportSpans(bounds, SelectionMode::rectangular, Viewport {4, 10, 1}, anyCell, nullptr,
                  nullptr, nullptr, out, nullptr, nullptr),
        3);
    EXPECT_EQ(out[0], cells(0, 0, 5));
    // The output fills and stops.
    EXPECT_EQ(collectViewportSpans(bounds, SelectionMode::rectangular, Viewport {4, 10, 0}, anyCell, nullptr,
                  nullptr, nullptr, std::span(out, 2), nullptr, nullptr),
        2);
}

TEST(ViewportSpanCollection, SpansAreCutAroundBlocksThatDrawTheirOwnHighlight)
{
    const Selection::CellRectangle block {2, 10, 3, 5}; // rows 2 to 4, columns 10 to 14
    struct Case {
        const char* name;
        SelectionRowSpan span;
        std::vector<SelectionRowSpan> expected;
    };
    const Case cases[] = {
        {"over both sides", {3, 4, 20, 1, 2, -1, -1}, {{3, 4, 9, 1, 0, -1, -1}, {3, 15, 20, 0, 2, -1, -1}}},
        {"into it", {2, 4, 12, 1, 2, -1, -1}, {{2, 4, 9, 1, 0, -1, -1}}},
        {"inside it", {4, 10, 14, 1, 2, -1, -1}, {{4, 10, 9, 1, 2, -1, -1}}},
        {"out of it", {4, 12, 30, 1, 2, -1, -1}, {{4, 15, 30, 0, 2, -1, -1}}},
        {"beside it", {3, 15, 30, 1, 2, -1, -1}, {{3, 15, 30, 1, 2, -1, -1}}},
        {"above it", {1, 0, 79, 1, 2, -1, -1}, {{1, 0, 79, 1, 2, -1, -1}}},
    };
    for (const Case& c : cases) {
        std::vector<SelectionRowSpan> out(4);
        out[0] = c.span;
        out.resize(static_cast<std::size_t>(cutSpansAroundRectangles(out, 1, std::span(&block, 1))));
        EXPECT_EQ(out, c.expected) << c.name;
    }
    // Without room the part right of the block is lost, the left part kept.
    SelectionRowSpan full[1] = {{3, 4, 20, 0, 0, -1, -1}};
    EXPECT_EQ(cutSpansAroundRectangles(full, 1, std::span(&block, 1)), 1);
    EXPECT_EQ(full[0], cells(3, 4, 9));
    // Two blocks on a row cut one span three ways.
    const Selection::CellRectangle two[] = {{0, 2, 1, 2}, {0, 6, 1, 2}};
    std::vector<SelectionRowSpan> out(4);
    out[0] = cells(0, 0, 9);
    out.resize(static_cast<std::size_t>(cutSpansAroundRectangles(out, 1, two)));
    EXPECT_EQ(out, (std::vector {cells(0, 0, 1), cells(0, 4, 5), cells(0, 8, 9)}));
}

TEST_F(ViewSpans, TheDrawnSelectionStaysPutBetweenBatchesAndMovesWithItsTextOnOutput)
{
    t.feed("\x1b[6;1Hhello world\x1b[24;1H");
    select(5, 0, 5, 4);
    EXPECT_EQ(spans(), (std::vector {cells(5, 0, 4)}));
    EXPECT_EQ(spans(), (std::vector {cells(5, 0, 4)})) << "a second frame with no output between";
    t.feed("one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(spans(), (std::vector {cells(2, 0, 4)}));
    EXPECT_EQ(spans(1), (std::vector {cells(3, 0, 4)}));
    EXPECT_EQ(copiedText(session, *t), "hello");
    t.feed("\x1b[3;1H\x1b[2K");
    EXPECT_EQ(spans(), std::vector<SelectionRowSpan> {}) << "its line erased";
    EXPECT_FALSE(session.selection.active);
}

TEST(ViewportSpanCollection, ACharacterSelectionOverScreenRowsLiesOnBufferRows)
{
    TestTerminal small {3, 10};
    small.feed("a\r\nb\r\nc\r\nd\r\ne");
    const SelectionState state = characterSelectionOverVisibleRows(*small, SelectionBounds {0, 1, 2, 3, 0, 4, 5});
    EXPECT_TRUE(state.active);
    EXPECT_EQ(state.mode, SelectionMode::character);
    EXPECT_EQ((std::vector {state.anchorRow, state.anchorColumn, state.headRow, state.headColumn, state.startLetter,
                  state.endLetter}),
        (std::vector {2, 1, 4, 3, 0, 0}));
}

// Pointer positions resolved to carets, and the selections a press and a drag between them make.
struct CaretSelection : ViewSpans {
    void press(int row, double x)
    {
        const int caret = static_cast<int>(std::lround(x));
        ASSERT_TRUE(beginGesture(session, *t, row, static_cast<int>(x), 1, 0, GestureStyle {}, x, row + 0.5)
            || isGestureOpen(session));
        configureCharacterCaretGesture(session, *t, resolveSelectionCaret(*t, 0, row, caret, x, row + 0.5));
    }
    bool drag(int row, double x)
    {
        const int caret = static_cast<int>(std::lround(x));
        return dragCharacterCaretGesture(session, *t, resolveSelectionCaret(*t, 0, row, caret, x, row + 0.5), 0);
    }
};

TEST_F(CaretSelection, OrdinaryCellsAreSelectedBetweenTheCaretsNearestThePointer)
{
    t.feed("hello world");
    press(0, 3.3);
    EXPECT_TRUE(session.caretArmed);
    EXPECT_EQ(session.caretAnchorColumn, 3);
    EXPECT_EQ(session.caretAnchorEndColumn, 3);
    EXPECT_FALSE(drag(0, 3.2)) << "the pointer has not left the pressed caret";
    EXPECT_FALSE(session.selection.active);
    EXPECT_TRUE(drag(0, 4.4));
    EXPECT_EQ(copiedText(session, *t), "l");
    EXPECT_EQ(spans(), (std::vector {cells(0, 3, 3)}));
    EXPECT_TRUE(drag(0, 2.4));
    EXPECT_EQ(spans(), (std::vector {cells(0, 2, 2)}));
    drag(0, 3.3);
    EXPECT_FALSE(session.selection.active) << "back on the press caret after moving";
    endGesture(session);

    // Between two points, as the snapshot's option asks.
    selectBetweenPoints(session, *t, 0.4, 0.5, 3.6, 0.5);
    EXPECT_EQ(copiedText(session, *t), "hell");
    EXPECT_FALSE(isGestureOpen(session));
    selectBetweenPoints(session, *t, 8.6, 0.5, 5.2, 0.5);
    EXPECT_EQ(copiedText(session, *t), " wor");
}

TEST_F(CaretSelection, CaretsOfWideLinesRunsAndTheRowsEnd)
{
    t.feed("plain\r\n\x1b#6wide line\r\n");
    struct Case {
        int row;
        int column;
        double x;
        int caretColumn, letter, endColumn, endLetter;
    };
    const Case cases[] = {
        {1, 9, 9.0, 5, 0, 5, 0}, // x halved on a double-width line, then rounded
        {1, 9, noPosition, 5, 0, 5, 0}, // without x the column is halved
        {0, 80, noPosition, 80, 0, 80, 0}, // after the last column
        {0, 2, 2.4, 2, 0, 2, 0},
    };
    for (const Case& c : cases) {
        const CaretResolution caret = resolveSelectionCaret(*t, 0, c.row, c.column, c.x);
        EXPECT_EQ((std::vector {caret.row, caret.column, caret.letter, caret.endColumn, caret.endLetter}),
            (std::vector {c.row, c.caretColumn, c.letter, c.endColumn, c.endLetter}))
            << c.row << ',' << c.x;
    }
    // A caret at the column count is taken, with no letters.
    beginGesture(session, *t, 0, 79, 1, 0, GestureStyle {}, 79.9, 0.5);
    configureCharacterCaretGesture(session, *t, CaretResolution {0, 80, 5, 3, 80, 2});
    EXPECT_EQ(session.caretAnchorColumn, 80);
    EXPECT_EQ(session.caretAnchorLetter, 0);
    EXPECT_EQ(session.caretAnchorEndLetter, 0);
}

// "abcdef" in five cells of ten pixels, each letter seven pixels wide: a and b in cell 0, c in 1, d and
// e in 2, f in 3.
TEST_F(CaretSelection, InAProportionalRunThePressedLetterAndTheDraggedOnesAreSelected)
{
    t.feed("\x1b]66;p=1:c=5;abcdef\x1b\\");
    const CaretResolution onC = resolveSelectionCaret(*t, 0, 0, 2, 1.6, 0.5);
    EXPECT_EQ((std::vector {onC.column, onC.letter, onC.endColumn, onC.endLetter}), (std::vector {1, 0, 2, 0}));
    const CaretResolution onE = resolveSelectionCaret(*t, 0, 0, 3, 3.0, 0.5);
    EXPECT_EQ((std::vector {onE.column, onE.letter, onE.endColumn, onE.endLetter}), (std::vector {2, 1, 3, 0}));
    const CaretResolution past = resolveSelectionCaret(*t, 0, 0, 5, 4.6, 0.5);
    EXPECT_EQ((std::vector {past.column, past.endColumn}), (std::vector {5, 5}));

    press(0, 1.6); // on c, the third letter
    EXPECT_TRUE(drag(0, 2.4)); // on d
    EXPECT_EQ(copiedText(session, *t), "cd");
    EXPECT_EQ(spans(), (std::vector {SelectionRowSpan {0, 1, 2, 0, 1, -1, -1}}));
    EXPECT_TRUE(drag(0, 0.8)); // back on b: b and c
    EXPECT_EQ(copiedText(session, *t), "bc");
}

} // namespace
