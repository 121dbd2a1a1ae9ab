// The visible screen as one text for screen readers: where each cell's text begins, the caret and the
// selection as UTF-16 offsets, on real terminals fed real bytes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "osc/OSCTerminal.h"
#include "screen/RowViews.h"
#include "selection/SelectionEngine.h"
#include "selection/TextProjection.h"
#include "vt/TestTerminal.h"

using namespace Halcyrune;
// Named one by one: the test programs are built in batches, and Selection has a CellRectangle too.
using Halcyrune::Accessibility::CellTextBoundary;
using Halcyrune::Accessibility::caretInProjection;
using Halcyrune::Accessibility::positionInProjection;
using Halcyrune::Accessibility::projectVisibleText;
using Halcyrune::Accessibility::TextProjection;
using namespace Halcyrune::Testing;

namespace {

// An expected UTF-16 offset. The column may equal the column count, which names the row's end.
struct Boundary {
    int row;
    int column;
    std::uint32_t units;
};

// A row has one boundary per column and one more for its end, so the index steps by columns + 1:
// with ten columns, row 1 column 2 is cell 13. at() throws on an index outside the table instead
// of reading past it.
std::uint32_t unitsAt(const TextProjection& projection, int row, int column)
{
    return projection.cells.at(static_cast<std::size_t>(row * (projection.columns + 1) + column)).units;
}

// The byte offset of every boundary points at the same place of the text as its UTF-16 offset.
void expectBytesAgreeWithUnits(const TextProjection& projection, const char* what)
{
    for (const CellTextBoundary& cell : projection.cells) {
        std::uint32_t units = 0;
        for (std::size_t i = 0; i < cell.bytes; ++i) {
            const auto byte = static_cast<unsigned char>(projection.text[i]);
            // Counts a code point at its lead byte and skips continuation bytes. A lead of 0xF0 or
            // above starts a four-byte sequence, which is a surrogate pair in UTF-16. For an emoji
            // and "x", byte 5 gives 2 + 1 = 3 units.
            if ((byte & 0xC0) != 0x80)
                units += byte >= 0xF0 ? 2 : 1;
        }
        EXPECT_EQ(units, cell.units) << what << ": boundary at byte " << cell.bytes;
    }
}

// In the sized case A and B each cover two columns and two rows. Column 1 of row 0 already reads
// 1, where B begins. Row 1 repeats the offsets 0 to 2 although it has no text, but its own end is
// 3, past the first line feed, and row 2 begins at 4.
TEST(TextProjection, RowsBecomeLinesAndCellsKeepWhereTheirTextBegins)
{
    struct Case {
        const char* what;
        int rows;
        int columns;
        std::u32string bytes;
        std::string text;
        std::vector<Boundary> boundaries;
    } const cases[] = {
        {"a row of letters and spaces loses its trailing spaces; a cell past them is at the row's end", 3, 10,
            U"\r\nab   ", "\nab\n", {{1, 0, 1}, {1, 2, 3}, {1, 5, 3}, {1, 10, 3}, {2, 0, 4}, {2, 10, 4}}},
        {"a character above U+FFFF counts two units", 2, 10, U"\U0001F600x", "\U0001F600x\n",
            {{0, 0, 0}, {0, 2, 2}, {0, 3, 3}, {0, 10, 3}}},
        {"a wide character's continuation cell begins where the next cell does", 2, 10, U"\u4E2Da", "\u4E2Da\n",
            {{0, 1, 1}, {0, 2, 1}, {0, 3, 2}}},
        {"a cluster's code points all belong to its cell", 2, 10, U"e\u0301\u0302x", "e\u0301\u0302x\n",
            {{0, 0, 0}, {0, 1, 3}, {0, 2, 4}}},
        {"never-written cells inside the text are spaces", 2, 10, U"a\x1b[3Cb", "a   b\n", {{0, 4, 4}, {0, 5, 5}}},
        {"the row's end of an empty last row is the text's end", 2, 4, U"abcd", "abcd\n", {{0, 4, 4}, {1, 0, 5}}},
        {"a sized character's text is in its first cell; the rows below it share its boundaries", 3, 10,
            U"\x1b]66;s=2;AB\x07", "AB\n\n",
            {{0, 1, 1}, {0, 2, 1}, {0, 4, 2}, {1, 0, 0}, {1, 1, 1}, {1, 3, 2}, {1, 4, 3}, {2, 0, 4}}},
    };
    for (const Case& c : cases) {
        OSCTerminal t(c.rows, c.columns);
        t.feed(utf8(c.bytes));
        const TextProjection projection = projectVisibleText(*t, 0);
        EXPECT_EQ(projection.text, c.text) << c.what;
        ASSERT_EQ(projection.cells.size(), static_cast<std::size_t>(c.rows * (c.columns + 1))) << c.what;
        for (const Boundary& b : c.boundaries)
            EXPECT_EQ(unitsAt(projection, b.row, b.column), b.units) << c.what << " at " << b.row << ',' << b.column;
        expectBytesAgreeWithUnits(projection, c.what);
    }
}

TEST(TextProjection, LinesCoverEachRowWithoutItsLineFeed)
{
    TestTerminal t(3, 8);
    t.feed("one\r\n\r\n\xF0\x9F\x98\x80z");
    const TextProjection projection = projectVisibleText(*t, 0);
    // Starts step over the line feeds: "one" ends at 3, so the empty line is at 4 and the emoji at
    // 5. The last length is 2 + 1 units.
    ASSERT_EQ(projection.lines.size(), 3u);
    EXPECT_EQ(projection.lines[0].start, 0u);
    EXPECT_EQ(projection.lines[0].length, 3u);
    EXPECT_EQ(projection.lines[1].start, 4u);
    EXPECT_EQ(projection.lines[1].length, 0u);
    EXPECT_EQ(projection.lines[2].start, 5u);
    EXPECT_EQ(projection.lines[2].length, 3u);
}

TEST(TextProjection, NoRowsProjectToNothing)
{
    TestTerminal t(4, 10);
    t.feed("text");
    const int rows = t->rows;
    // The row count is zero just for the projection and is put back before the checks, so the
    // terminal is destroyed with the size it was built with.
    t->rows = 0;
    const TextProjection projection = projectVisibleText(*t, 0);
    t->rows = rows;
    EXPECT_TRUE(projection.text.empty());
    EXPECT_TRUE(projection.lines.empty());
    EXPECT_TRUE(projection.cells.empty());
    EXPECT_FALSE(positionInProjection(projection, 0, 0, 0).has_value());
}

TEST(TextProjection, ThePositionOfACaretMovesByLettersInsideTheCell)
{
    TestTerminal t(2, 6);
    // Letters are code points while results are UTF-16 units. "e" and its accent take units 0 and
    // 1, the emoji 2 and 3, its mark 4 and "x" 5, so the row ends at 6. A column past the row is
    // clamped to that end, but a row outside the view gives no position.
    t.feed(utf8(U"e\u0301\U0001F600\u0302x"));
    const TextProjection projection = projectVisibleText(*t, 0);
    struct Case {
        int row, column, letters;
        std::optional<std::uint32_t> units;
    } const cases[] = {
        {0, 0, 0, 0u},
        {0, 0, 1, 1u},
        {0, 0, 5, 2u}, // never past the cell's own text
        {0, 1, 1, 4u}, // the emoji and its mark: two units, then one
        {0, 1, 2, 5u},
        {0, 99, 3, unitsAt(projection, 0, 6)}, // clamped to the row's end, where letters do not apply
        {-1, 0, 0, std::nullopt},
        {2, 0, 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(positionInProjection(projection, c.row, c.column, c.letters), c.units)
            << c.row << ',' << c.column << '+' << c.letters;
}

// Ten numbered lines in a terminal of four rows: six in history, "l6" to "l9" on screen.
struct ScrolledTerminal : ::testing::Test {
    TestTerminal t {4, 10};
    int history = 0;

    ScrolledTerminal()
    {
        // The last line has no line feed, so the cursor stays on its row and six of the ten lines
        // scroll off.
        t.feed("l0\r\nl1\r\nl2\r\nl3\r\nl4\r\nl5\r\nl6\r\nl7\r\nl8\r\nl9");
        history = Screen::historyRowCount(*t);
    }

    // Rows count from the oldest history row, so screen row 0 is row history. The state is marked
    // active because an inactive one projects to nothing.
    SelectionState selection(int anchorRow, int anchorColumn, int headRow, int headColumn, int startLetter = 0,
        int endLetter = 0) const
    {
        SelectionState state;
        state.active = 1;
        state.anchorRow = anchorRow;
        state.anchorColumn = anchorColumn;
        state.headRow = headRow;
        state.headColumn = headColumn;
        state.startLetter = startLetter;
        state.endLetter = endLetter;
        return state;
    }
};

TEST_F(ScrolledTerminal, TheCaretIsTheCursorOnlyAtTheBottom)
{
    ASSERT_EQ(history, 6);
    const TextProjection bottom = projectVisibleText(*t, 0);
    EXPECT_EQ(bottom.text, "l6\nl7\nl8\nl9");
    // Four rows of two letters and three line feeds make 11 units, and the cursor stands after the
    // last letter.
    EXPECT_EQ(caretInProjection(bottom, *t, 0), std::optional<std::uint32_t>(11));
    const TextProjection back = projectVisibleText(*t, 2);
    EXPECT_EQ(back.text, "l4\nl5\nl6\nl7");
    EXPECT_FALSE(caretInProjection(back, *t, 2).has_value());
}

TEST_F(ScrolledTerminal, ASelectionIsClippedToTheView)
{
    const TextProjection view = projectVisibleText(*t, 0);
    using Selection::ProjectedSelection;
    // The rows begin at 0, 3, 6 and 9, and the pairs are start and length. The first case is cut
    // to start at 0 and includes the head's cell, the "l" at 3, so its length is 4. In the letters
    // case the start skips "l" and the end keeps one letter of the second cell, leaving "6". When
    // the head comes first, the start stays at 1, not moved on by a letter.
    struct Case {
        const char* what;
        SelectionState state;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> expected;
    } const cases[] = {
        {"from the middle of a row above the view to the middle of the second visible row",
            selection(history - 2, 1, history + 1, 0), std::pair {0u, 4u}},
        {"ending on the last column ends at the row's end", selection(history, 1, history + 1, 9),
            std::pair {1u, 4u}},
        {"a head before its anchor is ordered", selection(history + 2, 1, history, 1, 1, 1), std::pair {1u, 7u}},
        {"letters move the ends inside their cells", selection(history, 0, history, 1, 1, 1), std::pair {1u, 1u}},
        {"running below the view ends at the last row's end", selection(history + 3, 0, history + 9, 0),
            std::pair {9u, 2u}},
        {"wholly above the view", selection(0, 0, history - 1, 5), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<ProjectedSelection> got = Selection::selectionInProjection(view, c.state, history, 0);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (got) {
            EXPECT_EQ(got->start, c.expected->first) << c.what;
            EXPECT_EQ(got->length, c.expected->second) << c.what;
        }
    }
    SelectionState inactive = selection(history, 0, history, 1);
    inactive.active = 0;
    EXPECT_FALSE(Selection::selectionInProjection(view, inactive, history, 0).has_value());
    const TextProjection back = projectVisibleText(*t, 2);
    // Two rows back, the view begins at buffer row history - 2, which is row 0 of this projection.
    const auto scrolled = Selection::selectionInProjection(back, selection(history - 2, 0, history - 2, 1), history, 2);
    ASSERT_TRUE(scrolled.has_value()) << "a history row on view";
    EXPECT_EQ(scrolled->start, 0u);
    EXPECT_EQ(scrolled->length, 2u);
}

} // namespace
