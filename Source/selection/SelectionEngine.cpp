/*
 * Holds a selection as an anchor, a head and optional letter offsets, and resolves it to ordered,
 * inclusive bounds on request. A selection starts by setting both ends at once; update then moves
 * the head, and getBoundsWide reads the state together with the grid callbacks without changing
 * it. Word expansion tests cells against a thread-local engine pointer, which EngineScope installs
 * for one call and puts back afterwards, with the default table standing in for null. Positions
 * are clamped to the grid when stored and again when resolved, so a grid that has shrunk in
 * between still yields cells inside it.
 */
#include "selection/SelectionEngine.h"

#include <algorithm>
#include <string_view>

namespace Halcyrune::Selection {

namespace {

// Builds a bit table with one bit per ASCII code: byte c / 8, bit c % 8. For example '_' is 95, so
// it sets bit 7 of byte 11.
constexpr Engine makeDefaultEngine()
{
    Engine engine;
    auto add = [&engine](unsigned from, unsigned to) {
        for (unsigned c = from; c <= to; ++c)
            engine.wordBytes[c / 8] = static_cast<std::uint8_t>(engine.wordBytes[c / 8] | (1u << (c % 8)));
    };
    add('0', '9');
    add('A', 'Z');
    add('a', 'z');
    add('_', '_');
    // Marks the table as usable; engineIsWordByte turns to the default engine when this is 0.
    engine.initialised = 1;
    return engine;
}

bool gridIsEmpty(int rows, int columns)
{
    return rows <= 0 || columns <= 0;
}
// Needs rows above 0, because std::clamp is undefined when its upper limit is below its lower one.
// Callers test gridIsEmpty first.
int clampRow(int row, int rows)
{
    return std::clamp(row, 0, rows - 1);
}
int clampColumn(int column, int columns)
{
    return std::clamp(column, 0, columns - 1);
}

// Calls flags without a null test, so the caller has to make sure it is set.
bool isContinuation(FlagsCallback flags, void* context, int row, int column)
{
    return (flags(context, row, column) & continuationFlag) != 0;
}

// Moves an end off the right half of a wide character onto its lead.
int leadColumn(FlagsCallback flags, void* context, int row, int column)
{
    // Column 0 ends the walk even if it is flagged as a continuation, so the result never goes
    // negative.
    while (column > 0 && isContinuation(flags, context, row, column))
        --column;
    return column;
}

// Widens an end over the continuation cells that follow it.
int widenedEnd(FlagsCallback flags, void* context, int row, int column, int columns)
{
    if (!flags)
        return column;
    while (column + 1 < columns && isContinuation(flags, context, row, column + 1))
        ++column;
    return column;
}

// Numbers cells in reading order, so two positions compare as single values: row 2, column 5 on 80
// columns is 165. The cast comes before the multiplication so that the product is formed in 64
// bits.
std::int64_t linear(int row, int column, int columns)
{
    return static_cast<std::int64_t>(row) * columns + column;
}

// Restores the previous word engine when the call that installed one returns.
class EngineScope {
public:
    // Null installs the default engine, not the one already in force. Just the pointer is kept, so
    // the engine must outlive the scope.
    explicit EngineScope(const Engine* engine)
        : previous_(currentSelectionEngine)
    {
        currentSelectionEngine = engine ? engine : &g_defaultEngine;
    }
    ~EngineScope() { currentSelectionEngine = previous_; }
    // A copy would restore the pointer a second time, at the wrong moment.
    EngineScope(const EngineScope&) = delete;
    EngineScope& operator=(const EngineScope&) = delete;

private:
    const Engine* previous_;
};

// Overwrites both ends and resets the letters and the region flag. A caller that wants any of
// those set must do so after this call.
void setLinear(SelectionState& state, SelectionMode mode, int anchorRow, int anchorColumn, int headRow, int headColumn)
{
    state.active = 1;
    state.mode = mode;
    state.anchorRow = anchorRow;
    state.anchorColumn = anchorColumn;
    state.headRow = headRow;
    state.headColumn = headColumn;
    state.explicitRegion = 0;
    state.startLetter = 0;
    state.endLetter = 0;
}

} // namespace

// Built at compile time, so it can be used during the start-up of other translation units whatever
// their order.
constinit const Engine g_defaultEngine = makeDefaultEngine();
// Null means the default engine. Each thread has its own pointer, so an EngineScope on one thread
// does not affect word tests on another.
constinit thread_local const Engine* currentSelectionEngine = nullptr;

void init(SelectionState* state)
{
    if (state)
        *state = SelectionState {};
}

void initEngine(Engine* engine)
{
    if (engine)
        *engine = g_defaultEngine;
}

bool engineIsWordByte(const Engine* engine, std::uint32_t c)
{
    // Codes above 127 are never word characters, which also keeps the index c / 8 at 15 or below.
    if (!engine || c > 127)
        return false;
    if (!engine->initialised)
        engine = &g_defaultEngine;
    return (engine->wordBytes[c / 8] >> (c % 8)) & 1;
}

bool isWordCharacter(std::uint32_t c)
{
    return engineIsWordByte(currentSelectionEngine ? currentSelectionEngine : &g_defaultEngine, c);
}

bool isRectangular(const SelectionState* state)
{
    return state && state->mode == SelectionMode::rectangular;
}

bool hasSelection(const SelectionState* state)
{
    return state && state->active;
}

// Drops just the active flag and leaves the ends in place. update ignores an inactive state, so a
// new selection has to be started before the head can move again.
void clear(SelectionState* state)
{
    if (state)
        state->active = 0;
}

// Returns true when this call ended a selection, so a second call returns false. It requires the
// value 1 exactly, while hasSelection accepts any nonzero value.
bool clearForUserInput(SelectionState* state)
{
    if (!state || state->active != 1)
        return false;
    state->active = 0;
    return true;
}

void begin(SelectionState* state, int rows, int columns, int row, int column, SelectionMode mode)
{
    if (!state)
        return;
    // An empty grid still gives an active selection at 0, 0; getBoundsWide reports no bounds for
    // as long as the grid stays empty.
    if (gridIsEmpty(rows, columns)) {
        row = 0;
        column = 0;
    } else {
        row = clampRow(row, rows);
        column = clampColumn(column, columns);
    }
    setLinear(*state, mode, row, column, row, column);
}

void update(SelectionState* state, int rows, int columns, int row, int column)
{
    if (!state || !state->active || gridIsEmpty(rows, columns))
        return;
    state->headRow = clampRow(row, rows);
    state->headColumn = clampColumn(column, columns);
    // The letters belonged to the previous pair of ends, so a moved head goes back to whole cells.
    // Anchor, mode and region flag stay as they were.
    state->startLetter = 0;
    state->endLetter = 0;
}

void setCharacterSpan(SelectionState* state, int rows, int columns, int row, int fromColumn, int toColumn)
{
    if (!state || gridIsEmpty(rows, columns))
        return;
    row = clampRow(row, rows);
    const int anchor = clampColumn(fromColumn, columns);
    // An end left of the start collapses to one cell. On 80 columns, 10 to 5 gives 10 to 10, and
    // 10 to 200 gives 10 to 79.
    const int head = std::min(std::max(toColumn, anchor), columns - 1);
    setLinear(*state, SelectionMode::character, row, anchor, row, head);
}

void selectRegion(SelectionState* state, int rows, int columns, const SelectionBounds& bounds)
{
    if (!state || gridIsEmpty(rows, columns))
        return;
    setLinear(*state, SelectionMode::character, clampRow(bounds.startRow, rows),
        clampColumn(bounds.startColumn, columns), clampRow(bounds.endRow, rows),
        clampColumn(bounds.endColumn, columns));
    // Has to follow setLinear, which resets the flag to 0.
    state->explicitRegion = 1;
}

// On an empty grid the end works out as -1, but selectRegion returns before using it.
void selectAll(SelectionState* state, int rows, int columns)
{
    SelectionBounds bounds;
    bounds.endRow = rows - 1;
    bounds.endColumn = columns - 1;
    selectRegion(state, rows, columns, bounds);
}

// In line mode getBoundsWide takes the columns from the grid width at that time, so the selection
// still covers whole rows if the width changes.
void expandToLine(SelectionState* state, int rows, int columns, int row)
{
    if (!state || gridIsEmpty(rows, columns))
        return;
    row = clampRow(row, rows);
    setLinear(*state, SelectionMode::line, row, 0, row, columns - 1);
}

// Finds the word around a cell by walking outwards both ways, crossing a row edge where wrapped
// says the upper row continues on the next. With 80 columns and a word from row 3, column 78 to
// row 4, column 2, any cell of it gives those same ends. A blank expands over its neighbouring
// blanks in the row, and other characters stand alone.
WordBounds wordBoundsMultiRow(int rows, int columns, CellCallback cell, void* cellContext, WrappedCallback wrapped,
    void* wrappedContext, int row, int column)
{
    if (gridIsEmpty(rows, columns))
        return {};
    row = clampRow(row, rows);
    column = clampColumn(column, columns);
    WordBounds word {row, column, row, column};
    const std::uint32_t c = cell ? cell(cellContext, row, column) : 0;
    if (c > 127)
        return word;

    if (isWordCharacter(c)) {
        int r = row;
        int col = column;
        for (;;) {
            // The candidate is kept apart from r and col, so when the loop breaks they still name
            // the last cell that belonged to the word.
            int nextRow = r;
            int nextColumn = col - 1;
            if (col == 0) {
                // The test for row 0 comes first so that wrapped is never asked about row -1.
                if (!wrapped || r == 0 || !wrapped(wrappedContext, r - 1))
                    break;
                nextRow = r - 1;
                nextColumn = columns - 1;
            }
            if (!isWordCharacter(cell(cellContext, nextRow, nextColumn)))
                break;
            r = nextRow;
            col = nextColumn;
        }
        word.startRow = r;
        word.startColumn = col;

        r = row;
        col = column;
        for (;;) {
            int nextRow = r;
            int nextColumn = col + 1;
            if (col == columns - 1) {
                // Here the row asked about is r itself, since it is the upper of the two rows; the
                // last row has no successor and ends the walk.
                if (!wrapped || r + 1 >= rows || !wrapped(wrappedContext, r))
                    break;
                nextRow = r + 1;
                nextColumn = 0;
            }
            if (!isWordCharacter(cell(cellContext, nextRow, nextColumn)))
                break;
            r = nextRow;
            col = nextColumn;
        }
        word.endRow = r;
        word.endColumn = col;
        return word;
    }

    // Matches the space character alone, so a never-written cell (0) ends the stretch. Wrapped
    // rows are not followed here.
    if (c == U' ' && cell) {
        while (word.startColumn > 0 && cell(cellContext, row, word.startColumn - 1) == U' ')
            --word.startColumn;
        while (word.endColumn + 1 < columns && cell(cellContext, row, word.endColumn + 1) == U' ')
            ++word.endColumn;
    }
    return word;
}

// Stores the word's ends in character mode, which fixes them: later calls to getBoundsWide do not
// search for the word again.
void expandToWord(SelectionState* state, int rows, int columns, int row, int column, CellCallback cell, void* context,
    WrappedCallback wrapped, void* wrappedContext)
{
    if (!state || gridIsEmpty(rows, columns))
        return;
    const WordBounds word = wordBoundsMultiRow(rows, columns, cell, context, wrapped, wrappedContext, row, column);
    setLinear(*state, SelectionMode::character, word.startRow, word.startColumn, word.endRow, word.endColumn);
}

// The punctuation of paths, addresses and options; quotes, angle brackets, braces, the vertical line,
// circumflex and grave accent end a token.
constexpr std::string_view smartTokenPunctuation = "!#$%&'()*+,-./:;=?@[]\\_~";
// The doubled backslash is an escape and counts as one character.
static_assert(smartTokenPunctuation.size() == 24);

// The apostrophe is in the set and the double quote is not, so don't is one token while a
// double-quoted path is taken without its quotes.
bool isSmartTokenByte(std::uint16_t c)
{
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        return true;
    // The range test comes before the cast, since char may be signed and 0 would otherwise be
    // looked up as a character.
    return c > 0 && c < 128 && smartTokenPunctuation.find(static_cast<char>(c)) != std::string_view::npos;
}

namespace {

bool isSmartTokenCell(CellCallback cell, void* context, int row, int column)
{
    const std::uint32_t c = cell(context, row, column);
    // The upper limit has to be tested before narrowing: 0x10041 cut to 16 bits would be 0x41 and
    // pass as 'A'.
    return c <= 0xFFFF && isSmartTokenByte(static_cast<std::uint16_t>(c));
}

} // namespace

// Grows a token both ways within one row. In "see /usr/bin now" starting at column 0, a click on
// column 5 selects columns 4 to 11. On false the state is untouched, so the caller can try another
// expansion.
bool expandToSmartToken(
    SelectionState* state, int rows, int columns, int row, int column, CellCallback cell, void* context)
{
    if (!state || !cell || gridIsEmpty(rows, columns))
        return false;
    row = clampRow(row, rows);
    column = clampColumn(column, columns);
    if (!isSmartTokenCell(cell, context, row, column))
        return false;
    int first = column;
    while (first > 0 && isSmartTokenCell(cell, context, row, first - 1))
        --first;
    int last = column;
    while (last + 1 < columns && isSmartTokenCell(cell, context, row, last + 1))
        ++last;
    setLinear(*state, SelectionMode::character, row, first, row, last);
    return true;
}

void doubleClickExpand(SelectionState* state, int rows, int columns, int row, int column, CellCallback cell,
    void* context, const Engine* engine, SmartTokenMode smartToken)
{
    if (!state || gridIsEmpty(rows, columns))
        return;
    // A token found here stays in character mode, so a later update moves the head cell by cell
    // and not word by word.
    if (smartToken == SmartTokenMode::on && expandToSmartToken(state, rows, columns, row, column, cell, context))
        return;
    {
        const EngineScope scope(engine);
        expandToWord(state, rows, columns, row, column, cell, context, nullptr, nullptr);
    }
    // Set after expandToWord, which leaves character mode. From now on getBoundsWide expands both
    // ends to words again, using the engine and wrap callback in force at that call, so the result
    // can reach past the single row searched here.
    state->mode = SelectionMode::word;
}

// Resolves the state to bounds whose start does not come after their end. On false, out is not
// written.
bool getBoundsWide(const SelectionState* state, int rows, int columns, CellCallback cell, void* cellContext,
    FlagsCallback flags, void* flagsContext, SelectionBounds* out, WrappedCallback wrapped, void* wrappedContext)
{
    if (!state || !state->active || gridIsEmpty(rows, columns) || !out)
        return false;
    SelectionBounds bounds;
    bounds.explicitRegion = state->explicitRegion;

    int anchorRow = clampRow(state->anchorRow, rows);
    int anchorColumn = clampColumn(state->anchorColumn, columns);
    int headRow = clampRow(state->headRow, rows);
    int headColumn = clampColumn(state->headColumn, columns);
    // Both ends go to their lead cells before they are compared, so two halves of one wide
    // character count as the same position.
    if (flags) {
        anchorColumn = leadColumn(flags, flagsContext, anchorRow, anchorColumn);
        headColumn = leadColumn(flags, flagsContext, headRow, headColumn);
    }
    // Equal positions count as anchor first, which lets a selection inside a single cell keep its
    // letters.
    const bool anchorFirst = linear(anchorRow, anchorColumn, columns) <= linear(headRow, headColumn, columns);

    switch (state->mode) {
    // Rows and columns are sorted independently: anchor 5, 20 and head 2, 8 give rows 2 to 5 and
    // columns 8 to 20.
    case SelectionMode::rectangular:
        bounds.startRow = std::min(anchorRow, headRow);
        bounds.endRow = std::max(anchorRow, headRow);
        bounds.startColumn = std::min(anchorColumn, headColumn);
        bounds.endColumn = widenedEnd(flags, flagsContext, bounds.endRow, std::max(anchorColumn, headColumn), columns);
        break;
    case SelectionMode::line:
        bounds.startRow = std::min(anchorRow, headRow);
        bounds.endRow = std::max(anchorRow, headRow);
        bounds.startColumn = 0;
        bounds.endColumn = columns - 1;
        break;
    // Expands both ends and takes the outer edges, so the anchor's word stays whole when dragging
    // backwards. In "foo bar baz", an anchor in baz and a head in foo give columns 0 to 10.
    case SelectionMode::word: {
        WordBounds anchor
            = wordBoundsMultiRow(rows, columns, cell, cellContext, wrapped, wrappedContext, anchorRow, anchorColumn);
        WordBounds head
            = wordBoundsMultiRow(rows, columns, cell, cellContext, wrapped, wrappedContext, headRow, headColumn);
        anchor.endColumn = widenedEnd(flags, flagsContext, anchor.endRow, anchor.endColumn, columns);
        head.endColumn = widenedEnd(flags, flagsContext, head.endRow, head.endColumn, columns);
        const WordBounds& first = anchorFirst ? anchor : head;
        const WordBounds& last = anchorFirst ? head : anchor;
        bounds.startRow = first.startRow;
        bounds.startColumn = first.startColumn;
        bounds.endRow = last.endRow;
        bounds.endColumn = last.endColumn;
        break;
    }
    case SelectionMode::character:
    default:
        if (!anchorFirst) {
            bounds.startRow = headRow;
            bounds.startColumn = headColumn;
            bounds.endRow = anchorRow;
            bounds.endColumn = widenedEnd(flags, flagsContext, anchorRow, anchorColumn, columns);
        } else {
            bounds.startRow = anchorRow;
            bounds.startColumn = anchorColumn;
            bounds.endRow = headRow;
            // A positive end letter stops the selection inside the head cell, so the end is not
            // widened over the continuation cells after it.
            bounds.endColumn
                = state->endLetter <= 0 ? widenedEnd(flags, flagsContext, headRow, headColumn, columns) : headColumn;
            bounds.startLetter = state->startLetter;
            bounds.endLetter = state->endLetter;
        }
        break;
    }
    *out = bounds;
    return true;
}

bool getBoundsWideWith(const SelectionState* state, int rows, int columns, CellCallback cell, void* cellContext,
    FlagsCallback flags, void* flagsContext, SelectionBounds* out, const Engine* engine, WrappedCallback wrapped,
    void* wrappedContext)
{
    const EngineScope scope(engine);
    return getBoundsWide(state, rows, columns, cell, cellContext, flags, flagsContext, out, wrapped, wrappedContext);
}

// Returns -1 for a row with nothing in it. Written spaces count as printed, and so does a
// continuation cell even if its own code point is 0.
int lastPrintedColumn(
    int row, int columns, CellCallback cell, void* cellContext, FlagsCallback flags, void* flagsContext)
{
    for (int column = columns - 1; column >= 0; --column) {
        if (cell && cell(cellContext, row, column) != 0)
            return column;
        if (flags && isContinuation(flags, flagsContext, row, column))
            return column;
    }
    return -1;
}

// A row without text has the single slot 0. With lastPrinted -1, column 7 becomes 0; with
// lastPrinted 3 it stays 7.
int caretSlot(int column, int lastPrinted)
{
    return lastPrinted >= 0 ? column : 0;
}

// Turns two carets, each a cell and a letter offset in it, into inclusive cell ends. On 80
// columns, carets at row 0, column 3 and row 1, column 0, both with letter 0, become positions 3
// and 80; the end steps back to 79, which is row 0, column 79.
void charDragLinear(SelectionState* state, int rows, int columns, int row1, int column1, int letter1, int row2,
    int column2, int letter2)
{
    if (!state || columns <= 0)
        return;
    letter1 = std::max(letter1, 0);
    letter2 = std::max(letter2, 0);
    // Left unclamped, so a caret just past the last column is the first position of the next row,
    // and stepping back from it lands on the last column.
    std::int64_t start = linear(row1, column1, columns);
    std::int64_t end = linear(row2, column2, columns);
    if (start == end && letter1 == letter2) {
        state->active = 0;
        return;
    }
    // Sorting here makes the anchor the earlier end, the order in which getBoundsWide passes the
    // letters on.
    if (start > end || (start == end && letter1 > letter2)) {
        std::swap(start, end);
        std::swap(letter1, letter2);
    }
    // A caret before a cell (letter 0) ends the selection at the previous cell.
    if (letter2 == 0)
        --end;

    auto rowOf = [&](std::int64_t position) {
        // With no rows the upper limit would be -1, below the lower one, so 0 is returned without
        // clamping.
        return rows <= 0 ? 0 : static_cast<int>(std::clamp<std::int64_t>(position / columns, 0, rows - 1));
    };
    auto columnOf = [&](std::int64_t position) {
        return rows <= 0 ? 0 : static_cast<int>(std::clamp<std::int64_t>(position % columns, 0, columns - 1));
    };
    setLinear(*state, SelectionMode::character, rowOf(start), columnOf(start), rowOf(end), columnOf(end));
    // Set after setLinear, which zeroes both letters.
    state->startLetter = letter1;
    state->endLetter = letter2;
}

} // namespace Halcyrune::Selection
