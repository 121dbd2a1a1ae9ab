/*
 * Checks the path from clicks and drags to the cells a selection covers. Calls such as begin,
 * update and doubleClickExpand store an anchor and a head cell in a SelectionState; resolving the
 * bounds then puts the two in order and widens them to whole words, lines or wide characters.
 * Several tests look at both, since the stored cells can be narrower than the resolved ones. The
 * gesture tests at the end drive the same calls through GestureBinding, which turns presses and
 * drags into engine operations.
 */
#include <gtest/gtest.h>

#include <string>

#include "selection/Gesture.h"
#include "selection/SelectionEngine.h"
#include "selection/SelectionGrid.h"

using namespace Halcyrune;
using namespace Halcyrune::Selection;
using Testing::SelectionGrid;

namespace {

// Common form for comparing states and bounds. From a state it holds the anchor and head as
// stored, which may run backwards; from bounds it holds the start and end.
struct Cells {
    int anchorRow, anchorColumn, headRow, headColumn;
    friend bool operator==(const Cells&, const Cells&) = default;
};

Cells cellsOf(const SelectionState& state)
{
    return {state.anchorRow, state.anchorColumn, state.headRow, state.headColumn};
}

Cells cellsOf(const SelectionBounds& bounds)
{
    return {bounds.startRow, bounds.startColumn, bounds.endRow, bounds.endColumn};
}

// It shares the unnamed namespace with Cells, which is where GoogleTest's argument-dependent
// lookup searches for it.
void PrintTo(const Cells& cells, std::ostream* out)
{
    *out << "(" << cells.anchorRow << "," << cells.anchorColumn << ")-(" << cells.headRow << "," << cells.headColumn
         << ")";
}

} // namespace

TEST(SelectionWords, DoubleClickSelectsWordTokenSpacesOrOneCell)
{
    struct Case {
        const char* name;
        std::u32string text;
        int column;
        SmartTokenMode smart;
        int first, last;
        SelectionMode mode;
    };
    // The address starts at column 4 and has 19 characters, so it ends at 4 + 19 - 1 = 22. Angle
    // brackets, quotes and spaces end a smart token, which is why the quoted path stops at column
    // 8, before its space. A token is stored in character mode, which keeps its exact cells. Where
    // no token is found, as on spaces or the accented letter, the smart setting gives the same
    // word-mode result as without it.
    const Case cases[] = {
        {"word stops at the hyphen", U"a_b-c", 2, SmartTokenMode::off, 0, 2, SelectionMode::word},
        {"smart token takes the hyphen", U"a_b-c", 2, SmartTokenMode::on, 0, 4, SelectionMode::character},
        {"address alone", U"see https://x.org/a?b=1 now", 10, SmartTokenMode::on, 4, 22, SelectionMode::character},
        {"address without its brackets", U"<https://x.org/> x", 3, SmartTokenMode::on, 1, 14, SelectionMode::character},
        {"quoted path without the quotes", U"x \"/tmp/a b\"", 5, SmartTokenMode::on, 3, 8, SelectionMode::character},
        {"the word inside the address", U"see https://x.org/a?b=1 now", 5, SmartTokenMode::off, 4, 8,
            SelectionMode::word},
        {"middle of three spaces", U"ab   cd", 3, SmartTokenMode::off, 2, 4, SelectionMode::word},
        {"spaces with the smart token", U"ab   cd", 3, SmartTokenMode::on, 2, 4, SelectionMode::word},
        {"never-written cell", U"ab", 30, SmartTokenMode::off, 30, 30, SelectionMode::word},
        {"accented letter", U"caf\u00e9s", 3, SmartTokenMode::off, 3, 3, SelectionMode::word},
        {"accented letter, smart", U"caf\u00e9s", 3, SmartTokenMode::on, 3, 3, SelectionMode::word},
        {"word next to an accented letter", U"caf\u00e9s", 1, SmartTokenMode::off, 0, 2, SelectionMode::word},
        {"punctuation alone", U"a,,b", 1, SmartTokenMode::off, 1, 1, SelectionMode::word},
        {"column past the grid is clamped", U"", 99, SmartTokenMode::off, 39, 39, SelectionMode::word},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The grid has 40 columns, so a click at column 99 lands on 39, a cell never written,
        // which is selected alone.
        SelectionGrid grid(1, 40);
        grid.write(0, 0, c.text);
        SelectionState state;
        doubleClickExpand(
            &state, grid.rows, grid.columns, 0, c.column, SelectionGrid::cellAt, grid.context(), nullptr, c.smart);
        EXPECT_TRUE(hasSelection(&state));
        EXPECT_EQ(cellsOf(state), (Cells {0, c.first, 0, c.last}));
        EXPECT_EQ(state.mode, c.mode);
        EXPECT_EQ(state.explicitRegion, 0);
    }
}

TEST(SelectionWords, WideCharacterIsOneCellAndResolvesOverBothHalves)
{
    SelectionGrid grid(1, 10);
    grid.write(0, 0, U"ab");
    grid.writeWide(0, 2, U'\u4e2d');
    grid.write(0, 4, U"cd");
    SelectionState state;
    doubleClickExpand(
        &state, grid.rows, grid.columns, 0, 2, SelectionGrid::cellAt, grid.context(), nullptr, SmartTokenMode::on);
    // The state names just the lead cell in column 2; resolving the bounds adds the second half in
    // column 3, and the copy holds the character once.
    EXPECT_EQ(cellsOf(state), (Cells {0, 2, 0, 2}));
    SelectionBounds bounds;
    ASSERT_TRUE(grid.bounds(state, bounds));
    EXPECT_EQ(cellsOf(bounds), (Cells {0, 2, 0, 3}));
    EXPECT_EQ(grid.copy(state), "\u4e2d");
}

TEST(SelectionWords, WrappedWordIsWholeWhenResolvedButDoubleClickStopsAtTheRowEdge)
{
    SelectionGrid grid(3, 10);
    grid.write(0, 0, U"xx  hellow");
    // The wrap flag joins "hellow" at the end of row 0 to "orld" at the start of row 1. Without it
    // the word would resolve to row 1 alone.
    grid.setWrapped(0);
    grid.write(1, 0, U"orld yy");
    grid.write(2, 0, U"zz");

    SelectionState state;
    doubleClickExpand(
        &state, grid.rows, grid.columns, 1, 2, SelectionGrid::cellAt, grid.context(), nullptr, SmartTokenMode::off);
    // The double click looks at its own row, so the stored word starts at column 0 of row 1.
    // Resolving follows the wrap back to row 0, column 4.
    EXPECT_EQ(cellsOf(state), (Cells {1, 0, 1, 3}));
    EXPECT_EQ(state.mode, SelectionMode::word);

    SelectionBounds bounds;
    ASSERT_TRUE(grid.bounds(state, bounds));
    EXPECT_EQ(cellsOf(bounds), (Cells {0, 4, 1, 3}));
    EXPECT_EQ(grid.copy(state), "helloworld");

    // The word on the unwrapped row stops at its end.
    begin(&state, grid.rows, grid.columns, 1, 5, SelectionMode::word);
    // The anchor is in "yy" and the head in "zz". Row 1 is not wrapped, so the two words stay
    // separate and a newline is copied between them.
    update(&state, grid.rows, grid.columns, 2, 0);
    ASSERT_TRUE(grid.bounds(state, bounds));
    EXPECT_EQ(cellsOf(bounds), (Cells {1, 5, 2, 1}));
    EXPECT_EQ(grid.copy(state), "yy\nzz");
}

TEST(SelectionWords, WordModeOrdersAnchorAndHeadWords)
{
    SelectionGrid grid(2, 20);
    grid.write(0, 0, U"one two three");
    grid.write(1, 0, U"four five");
    SelectionState state;
    begin(&state, grid.rows, grid.columns, 1, 6, SelectionMode::word); // in "five"
    update(&state, grid.rows, grid.columns, 0, 5); // in "two"
    SelectionBounds bounds;
    ASSERT_TRUE(grid.bounds(state, bounds));
    // The head lies above the anchor, so the start comes from the head's word, "two" at column 4,
    // and the end from the anchor's word, "five" up to column 8. Both words stay whole whichever
    // way the drag went.
    EXPECT_EQ(cellsOf(bounds), (Cells {0, 4, 1, 8}));
    EXPECT_EQ(grid.copy(state), "two three\nfour five");
}

TEST(SelectionWords, EnginesDecideWordCharacters)
{
    Engine dashed;
    initEngine(&dashed);
    EXPECT_EQ(dashed.initialised, 1);
    // The set holds one bit per byte value, eight to an entry: '-' is 45, so this sets bit 5 of
    // entry 5.
    dashed.wordBytes['-' / 8] |= 1 << ('-' % 8);

    const Engine blank {}; // never initialised: looks up the default set
    struct Case {
        const Engine* engine;
        std::uint32_t c;
        bool word;
    };
    // The last case is 0x12D, whose low byte is 0x2D, the '-' that this engine accepts. It must
    // not match, so values above a byte may not be cut down to one before the lookup. A null
    // engine accepts nothing here, not even 'a'.
    const Case cases[] = {
        {&g_defaultEngine, 'a', true},
        {&g_defaultEngine, 'Z', true},
        {&g_defaultEngine, '0', true},
        {&g_defaultEngine, '_', true},
        {&g_defaultEngine, '-', false},
        {&g_defaultEngine, ' ', false},
        {&g_defaultEngine, 0xE9, false},
        {&dashed, '-', true},
        {&dashed, 'q', true},
        {&blank, 'q', true},
        {&blank, '-', false},
        {nullptr, 'a', false},
        {&dashed, 0x12D, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engineIsWordByte(c.engine, c.c), c.word) << std::hex << c.c;

    SelectionGrid grid(1, 20);
    grid.write(0, 0, U"x a-b y");
    SelectionState state;
    begin(&state, grid.rows, grid.columns, 0, 2, SelectionMode::word);
    SelectionBounds bounds;
    // The same state resolves to the whole "a-b" with the dashed engine and to "a" alone with the
    // default one further down, since word edges are found when the bounds are resolved and not
    // stored.
    ASSERT_TRUE(getBoundsWideWith(&state, grid.rows, grid.columns, SelectionGrid::cellAt, grid.context(),
        SelectionGrid::flagsAt, grid.context(), &bounds, &dashed, nullptr, nullptr));
    EXPECT_EQ(cellsOf(bounds), (Cells {0, 2, 0, 4}));
    // The engine is made current through shared state for the length of the call. If it stayed
    // set, the default lookup below would go on treating the hyphen as part of a word.
    EXPECT_EQ(currentSelectionEngine, nullptr); // restored after the call
    ASSERT_TRUE(grid.bounds(state, bounds));
    EXPECT_EQ(cellsOf(bounds), (Cells {0, 2, 0, 2}));

    doubleClickExpand(
        &state, grid.rows, grid.columns, 0, 4, SelectionGrid::cellAt, grid.context(), &dashed, SmartTokenMode::off);
    EXPECT_EQ(cellsOf(state), (Cells {0, 2, 0, 4}));
    EXPECT_EQ(currentSelectionEngine, nullptr);
}

TEST(SelectionWords, SmartTokenCharacters)
{
    const std::string token = "!#$%&'()*+,-./:;=?@[]\\_~09AZaz";
    const std::string other = " \"<>^`{|}\x7f\t";
    // The cast keeps the value non-negative where plain char is signed.
    for (const char c : token)
        EXPECT_TRUE(isSmartTokenByte(static_cast<unsigned char>(c))) << c;
    for (const char c : other)
        EXPECT_FALSE(isSmartTokenByte(static_cast<unsigned char>(c))) << int(c);
    EXPECT_FALSE(isSmartTokenByte(0xE9));

    // Without a cell callback or on a non-token cell the state is left as it was.
    SelectionGrid grid(1, 10);
    grid.write(0, 0, U"a b");
    SelectionState state;
    // The first call has no cell callback and the second points at the space between a and b. Both
    // return false and leave the selection inactive.
    EXPECT_FALSE(expandToSmartToken(&state, 1, 10, 0, 0, nullptr, nullptr));
    EXPECT_FALSE(expandToSmartToken(&state, 1, 10, 0, 1, SelectionGrid::cellAt, grid.context()));
    EXPECT_FALSE(hasSelection(&state));
}

TEST(SelectionBoundsTest, ResolvedEnds)
{
    // "ab" then a wide character in columns 2-3, then "cd".
    SelectionGrid grid(8, 10);
    grid.write(0, 0, U"ab");
    grid.writeWide(0, 2, U'\u4e2d');
    grid.write(0, 4, U"cd");

    struct Case {
        const char* name;
        SelectionMode mode;
        Cells state;
        Cells bounds;
    };
    // A wide character is taken whole whichever half an end falls on. As a start, column 3 moves
    // back to its lead in 2; as an end, column 2 moves on to 3. This follows the order after
    // sorting, so in "backwards onto a lead" the anchor at 2 is the end and becomes 3.
    const Case cases[] = {
        {"anchor on a continuation starts at its lead", SelectionMode::character, {0, 3, 0, 5}, {0, 2, 0, 5}},
        {"end on a lead takes its continuation", SelectionMode::character, {0, 0, 0, 2}, {0, 0, 0, 3}},
        {"backwards: the head starts", SelectionMode::character, {0, 5, 0, 3}, {0, 2, 0, 5}},
        {"backwards onto a lead", SelectionMode::character, {0, 2, 0, 0}, {0, 0, 0, 3}},
        {"rectangle from its corners", SelectionMode::rectangular, {5, 7, 2, 1}, {2, 1, 5, 7}},
        {"rectangle widened over a wide end", SelectionMode::rectangular, {0, 0, 0, 3}, {0, 0, 0, 3}},
        {"lines are whole rows", SelectionMode::line, {4, 6, 1, 3}, {1, 0, 4, 9}},
        {"cells outside the grid are clamped", SelectionMode::character, {-3, -1, 20, 40}, {0, 0, 7, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionState state;
        // The fields are set directly because begin and update clamp their cells. That way the
        // last case, with cells outside the grid, reaches the bounds code unclamped.
        state.active = 1;
        state.mode = c.mode;
        state.anchorRow = c.state.anchorRow;
        state.anchorColumn = c.state.anchorColumn;
        state.headRow = c.state.headRow;
        state.headColumn = c.state.headColumn;
        SelectionBounds bounds;
        ASSERT_TRUE(grid.bounds(state, bounds));
        EXPECT_EQ(cellsOf(bounds), c.bounds);
    }
}

TEST(SelectionBoundsTest, LettersRegionsAndRefusals)
{
    SelectionGrid grid(30, 80);
    SelectionState state;
    SelectionBounds bounds;
    EXPECT_FALSE(grid.bounds(state, bounds)); // inactive

    selectAll(&state, 30, 80);
    ASSERT_TRUE(grid.bounds(state, bounds));
    EXPECT_EQ(cellsOf(bounds), (Cells {0, 0, 29, 79}));
    EXPECT_EQ(bounds.explicitRegion, 1);

    // Letters travel with a forward selection only.
    charDragLinear(&state, 30, 80, 2, 4, 1, 2, 6, 2);
    ASSERT_TRUE(grid.bounds(state, bounds));
    EXPECT_EQ(bounds.startLetter, 1);
    EXPECT_EQ(bounds.endLetter, 2);
    EXPECT_EQ(bounds.explicitRegion, 0);
    // Swapping the columns makes the selection run backwards. The cells are put in order again,
    // but the letters are dropped to 0, because they belonged to the ends as they were before.
    std::swap(state.anchorColumn, state.headColumn);
    ASSERT_TRUE(grid.bounds(state, bounds));
    EXPECT_EQ(cellsOf(bounds), (Cells {2, 4, 2, 6}));
    EXPECT_EQ(bounds.startLetter, 0);
    EXPECT_EQ(bounds.endLetter, 0);

    // Zero rows, a null result and a null state are each refused.
    EXPECT_FALSE(getBoundsWide(&state, 0, 80, nullptr, nullptr, nullptr, nullptr, &bounds, nullptr, nullptr));
    EXPECT_FALSE(getBoundsWide(&state, 30, 80, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(getBoundsWide(nullptr, 30, 80, nullptr, nullptr, nullptr, nullptr, &bounds, nullptr, nullptr));
}

TEST(SelectionStateTest, RecordOperations)
{
    SelectionState state;
    begin(&state, 10, 20, -4, 50, SelectionMode::rectangular);
    EXPECT_TRUE(hasSelection(&state));
    EXPECT_TRUE(isRectangular(&state));
    // Row -4 becomes 0 and column 50 becomes 19, the last one. Both ends start on the same cell.
    EXPECT_EQ(cellsOf(state), (Cells {0, 19, 0, 19}));

    update(&state, 10, 20, 30, -2);
    EXPECT_EQ(cellsOf(state), (Cells {0, 19, 9, 0}));

    setCharacterSpan(&state, 10, 20, 3, 8, 2); // a span never runs backwards
    EXPECT_EQ(cellsOf(state), (Cells {3, 8, 3, 8}));
    // The last column is clamped to 19, while the one before it, lying left of the start, was
    // raised to 8.
    setCharacterSpan(&state, 10, 20, 3, 8, 99);
    EXPECT_EQ(cellsOf(state), (Cells {3, 8, 3, 19}));
    EXPECT_EQ(state.mode, SelectionMode::character);

    expandToLine(&state, 10, 20, 12);
    EXPECT_EQ(cellsOf(state), (Cells {9, 0, 9, 19}));
    EXPECT_EQ(state.mode, SelectionMode::line);

    SelectionBounds region {1, 2, 3, 4};
    selectRegion(&state, 10, 20, region);
    EXPECT_EQ(cellsOf(state), (Cells {1, 2, 3, 4}));
    EXPECT_EQ(state.explicitRegion, 1);

    // The result says whether there was a selection to drop, so a second call in a row returns
    // false.
    EXPECT_TRUE(clearForUserInput(&state));
    EXPECT_FALSE(clearForUserInput(&state));
    EXPECT_FALSE(hasSelection(&state));
    update(&state, 10, 20, 5, 5); // an inactive selection has no head to move
    // Clearing leaves the old cells in the record; 3 is still the head row of the region selected
    // above. Whether the cells mean anything is told by hasSelection.
    EXPECT_EQ(state.headRow, 3);

    // A grid without rows or columns still gives an active selection, with its cells clamped to 0.
    begin(&state, 0, 0, 5, 5, SelectionMode::character);
    EXPECT_TRUE(hasSelection(&state));
    EXPECT_EQ(cellsOf(state), (Cells {0, 0, 0, 0}));
    clear(&state);
    EXPECT_FALSE(hasSelection(&state));
    init(&state);
    EXPECT_EQ(state.mode, SelectionMode::character);

    // A null record is ignored everywhere.
    begin(nullptr, 10, 20, 0, 0, SelectionMode::character);
    selectAll(nullptr, 10, 20);
    EXPECT_FALSE(hasSelection(nullptr));
    EXPECT_FALSE(clearForUserInput(nullptr));
}

TEST(SelectionStateTest, LastPrintedColumnAndCaretSlot)
{
    SelectionGrid grid(2, 10);
    grid.write(0, 0, U"ab");
    grid.writeWide(0, 8, U'\u4e2d');
    EXPECT_EQ(
        lastPrintedColumn(0, 10, SelectionGrid::cellAt, grid.context(), SelectionGrid::flagsAt, grid.context()), 9);
    // The wide character covers columns 8 and 9. Without flags its second half cannot be told from
    // an empty cell, so the answer is 8 and not 9.
    EXPECT_EQ(lastPrintedColumn(0, 10, SelectionGrid::cellAt, grid.context(), nullptr, nullptr), 8);
    EXPECT_EQ(
        lastPrintedColumn(1, 10, SelectionGrid::cellAt, grid.context(), SelectionGrid::flagsAt, grid.context()), -1);
    EXPECT_EQ(lastPrintedColumn(0, 0, SelectionGrid::cellAt, grid.context(), nullptr, nullptr), -1);
    // Slot 5 stays although the second argument is just 3. A second argument of -1, which is what
    // lastPrintedColumn gives for an empty row, moves it to 0.
    EXPECT_EQ(caretSlot(5, 3), 5);
    EXPECT_EQ(caretSlot(5, -1), 0);
}

TEST(SelectionCarets, CharDragLinear)
{
    struct Case {
        int row1, column1, letter1, row2, column2, letter2;
        bool active;
        Cells cells;
        int startLetter, endLetter;
    };
    // A caret stands before its cell, so carets 3 and 5 select cells 3 and 4. With letter 0 the
    // later caret leaves its own cell out; with a higher letter it takes that cell and cuts it
    // there. In the last case the caret before cell (9,0) ends the selection at (3,9): stepping
    // back gives (8,9), and clamping that gives (3,9), whereas clamping first would give (2,9).
    const Case cases[] = {
        {0, 3, 0, 0, 3, 0, false, {}, 0, 0}, {0, 3, 0, 0, 5, 0, true, {0, 3, 0, 4}, 0, 0},
        {0, 5, 0, 0, 3, 0, true, {0, 3, 0, 4}, 0, 0},
        {0, 3, 1, 0, 3, 2, true, {0, 3, 0, 3}, 1, 2}, // inside one cell's run
        {0, 3, 2, 0, 3, 1, true, {0, 3, 0, 3}, 1, 2}, // the earlier caret starts
        {0, 3, -4, 0, 3, 0, false, {}, 0, 0}, // negative letters count as 0
        {0, 8, 0, 1, 0, 0, true, {0, 8, 0, 9}, 0, 0}, // a caret before a row's first cell
        {1, 2, 0, 0, 9, 3, true, {0, 9, 1, 1}, 3, 0},
        {2, 0, 0, 9, 0, 0, true, {2, 0, 3, 9}, 0, 0}, // clamped to the last row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row1 << "," << c.column1 << "," << c.letter1 << " -> " << c.row2 << ","
                                        << c.column2 << "," << c.letter2);
        SelectionState state;
        // Starting from a full selection shows that two equal carets clear what was there, and
        // that a new span drops the region flag.
        selectAll(&state, 4, 10);
        charDragLinear(&state, 4, 10, c.row1, c.column1, c.letter1, c.row2, c.column2, c.letter2);
        EXPECT_EQ(hasSelection(&state), c.active);
        // Inactive cases stop here, so their cells and letters in the table are not compared.
        if (!c.active)
            continue;
        EXPECT_EQ(cellsOf(state), c.cells);
        EXPECT_EQ(state.mode, SelectionMode::character);
        EXPECT_EQ(state.explicitRegion, 0);
        EXPECT_EQ(state.startLetter, c.startLetter);
        EXPECT_EQ(state.endLetter, c.endLetter);
    }
}

namespace {

// Gestures driving the engine over a grid, as a session binds them.
struct GestureBinding {
    SelectionGrid grid {4, 20};
    SelectionState state;
    Gesture gesture;

    // Passes the gesture's requests on to the engine with the grid and state of its binding. It
    // keeps a reference to that binding, so a copied or moved binding would still act on the old
    // one.
    struct Operations final : GestureOperations {
        GestureBinding& self;
        explicit Operations(GestureBinding& binding) : self(binding) {}
        void beginCharacter(int row, int column) override
        {
            begin(&self.state, self.grid.rows, self.grid.columns, row, column, SelectionMode::character);
        }
        void beginWord(int row, int column) override
        {
            doubleClickExpand(&self.state, self.grid.rows, self.grid.columns, row, column, SelectionGrid::cellAt,
                self.grid.context(), nullptr, SmartTokenMode::off);
        }
        void beginLine(int row, int) override { expandToLine(&self.state, self.grid.rows, self.grid.columns, row); }
        void update(int row, int column) override
        {
            // The qualified name is needed: inside this class a plain update would find the member
            // and not the engine's function. The same holds for clear and hasSelection below.
            Selection::update(&self.state, self.grid.rows, self.grid.columns, row, column);
        }
        void clear() override { Selection::clear(&self.state); }
        bool hasSelection() const override { return Selection::hasSelection(&self.state); }
    } operations {*this};

    GestureBinding()
    {
        grid.write(0, 0, U"one two three");
        gestureReset(&gesture);
    }

    // The marker tells an absent selection apart from one that copies no text.
    std::string copied() { return hasSelection(&state) ? grid.copy(state) : "<none>"; }
};

} // namespace

TEST(SelectionGestures, PressesAndDrags)
{
    GestureBinding binding;
    // A press alone selects nothing.
    EXPECT_FALSE(gestureBegin(&binding.gesture, &binding.operations, 0, 5, 1, GestureMode::normal));
    EXPECT_EQ(binding.gesture.open, 1);
    EXPECT_EQ(binding.gesture.started, 0);
    EXPECT_EQ(binding.copied(), "<none>");

    // Dragging back onto the pressed cell selects that cell.
    EXPECT_TRUE(gestureDrag(&binding.gesture, &binding.operations, 0, 9));
    // The pressed cell, column 5, is the anchor and both ends are included: columns 5 to 9 of "one
    // two three" read "wo th".
    EXPECT_EQ(binding.copied(), "wo th");
    EXPECT_TRUE(gestureDrag(&binding.gesture, &binding.operations, 0, 5));
    EXPECT_EQ(binding.copied(), "w");
    EXPECT_EQ(binding.gesture.dragColumn, 5);

    // A new single press drops the selection and says so.
    EXPECT_TRUE(gestureBegin(&binding.gesture, &binding.operations, 0, 1, 1, GestureMode::normal));
    EXPECT_EQ(binding.copied(), "<none>");

    EXPECT_TRUE(gestureBegin(&binding.gesture, &binding.operations, 0, 5, 2, GestureMode::normal));
    EXPECT_EQ(binding.copied(), "two");
    EXPECT_TRUE(gestureDrag(&binding.gesture, &binding.operations, 0, 9));
    // After a double click the drag goes on in whole words, so reaching the h in column 9 takes
    // all of "three".
    EXPECT_EQ(binding.copied(), "two three");

    EXPECT_TRUE(gestureBegin(&binding.gesture, &binding.operations, 0, 5, 3, GestureMode::normal));
    EXPECT_EQ(binding.copied(), "one two three");

    // Extending moves the moving end of the selection there is.
    EXPECT_TRUE(gestureBegin(&binding.gesture, &binding.operations, 0, 5, 2, GestureMode::normal));
    // The click count here is 1, yet the selection stays in word mode: the head moves to "one"
    // while the word "two" remains the anchor.
    EXPECT_TRUE(gestureBegin(&binding.gesture, &binding.operations, 0, 0, 1, GestureMode::extend));
    EXPECT_EQ(binding.gesture.started, 1);
    EXPECT_EQ(binding.copied(), "one two");

    // A fourth click is a single click again.
    EXPECT_TRUE(gestureBegin(&binding.gesture, &binding.operations, 0, 5, 4, GestureMode::normal));
    // The count wraps from 4 to 1, so this press drops the selection like a single click, and the
    // call returns true for that change.
    EXPECT_EQ(binding.gesture.clickCount, 1);
    EXPECT_EQ(binding.copied(), "<none>");
    // Extending without a selection is a plain press.
    EXPECT_FALSE(gestureBegin(&binding.gesture, &binding.operations, 0, 5, 1, GestureMode::extend));
    EXPECT_EQ(binding.copied(), "<none>");
}

TEST(SelectionGestures, RefusalsAndMissingOperations)
{
    Gesture gesture;
    gestureReset(&gesture);
    EXPECT_FALSE(gestureDrag(&gesture, nullptr, 1, 1)); // not open
    EXPECT_FALSE(gestureBegin(nullptr, nullptr, 0, 0, 1, GestureMode::normal));
    EXPECT_FALSE(gestureDrag(nullptr, nullptr, 0, 0));

    // Without operations the gesture still keeps its cells.
    EXPECT_TRUE(gestureBegin(&gesture, nullptr, 2, 3, 2, GestureMode::normal));
    EXPECT_TRUE(gestureDrag(&gesture, nullptr, 4, 5));
    EXPECT_EQ(gesture.pressRow, 2);
    EXPECT_EQ(gesture.pressColumn, 3);
    EXPECT_EQ(gesture.dragRow, 4);
    EXPECT_EQ(gesture.dragColumn, 5);
    EXPECT_EQ(gesture.clickCount, 2);

    gestureReset(&gesture);
    // A reset puts the click count back to 1, not 0.
    EXPECT_EQ(gesture.clickCount, 1);
    EXPECT_EQ(gesture.open, 0);
}
