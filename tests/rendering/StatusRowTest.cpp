/*
 * Feeds escape sequences to a test terminal and checks the row of cells that fillStatusRow makes
 * from its state. One display type reports the cursor and the frame size, the other shows text the
 * host wrote into separate storage. The helpers turn a refused fill into an empty optional and a
 * filled row into a string to compare. The last test checks that reading the storage through a
 * const terminal does not allocate it.
 */
#include <gtest/gtest.h>

#include "rendering/StatusRow.h"
#include "vt/TestTerminal.h"

#include <optional>
#include <string>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Rendering;
using namespace Halcyrune::Testing;

namespace {

const char* const indicatorType = "\x1b[1$~";
const char* const hostWritableType = "\x1b[2$~";

// The status row a frame of rows x columns would show, or nothing when there is none.
std::optional<std::vector<Cell>> shownStatusRow(const Terminal* terminal, int rows, int columns, int scrollOffset = 0)
{
    // A negative count must become zero before the cast, or it would wrap to a huge size. The
    // cells start as Cell {}, not defaultBlankCell, so one the fill left out does not pass for a
    // blank.
    std::vector<Cell> cells(std::size_t(columns > 0 ? columns : 0), Cell {});
    if (!fillStatusRow(terminal, rows, columns, scrollOffset, cells))
        return std::nullopt;
    return cells;
}

// The row's text with blanks trimmed from the end; a cell that is not exactly the default blank and
// has no character shows as '?'.
std::string statusText(const std::vector<Cell>& cells)
{
    std::string text;
    for (const Cell& cell : cells) {
        if (cell == defaultBlankCell)
            text += ' ';
        else if (cell.codePoint == 0)
            text += '?';
        else
            Unicode::appendUTF8(text, cell.codePoint);
    }
    // For a row of blanks find_last_not_of gives npos, and adding 1 wraps it to 0, so the whole
    // text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

} // namespace

TEST(StatusRow, IndicatorShowsTheCursorAndTheGridSize)
{
    TestTerminal t;
    t.feed(indicatorType);

    auto row = shownStatusRow(&*t, 24, 80);
    ASSERT_TRUE(row);
    EXPECT_EQ(statusText(*row), "Line 1, Column 1  (80x24)");
    Cell letter = defaultBlankCell;
    letter.codePoint = 'L';
    EXPECT_EQ((*row)[0], letter);
    // The text is 25 characters long and takes cells 0 to 24, so the blanks must start at 25.
    for (std::size_t column = 25; column < row->size(); ++column)
        ASSERT_EQ((*row)[column], defaultBlankCell) << column;

    row = shownStatusRow(&*t, 24, 10);
    ASSERT_TRUE(row);
    EXPECT_EQ(statusText(*row), "Line 1, Co");

    t.feed("\x1b[5;17H");
    row = shownStatusRow(&*t, 30, 132);
    ASSERT_TRUE(row);
    EXPECT_EQ(statusText(*row), "Line 5, Column 17  (132x30)") << "the size is the frame's, the cursor the terminal's";

    t.feed("\x1b[?1049h\x1b[2;3H");
    EXPECT_EQ(statusText(*shownStatusRow(&*t, 24, 80)), "Line 2, Column 3  (80x24)") << "the active screen's cursor";
}

TEST(StatusRow, NothingToShow)
{
    TestTerminal indicator;
    indicator.feed(indicatorType);
    TestTerminal none;
    TestTerminal unknownType;
    unknownType->statusDisplayType = static_cast<VT::StatusDisplay>(3);

    struct Case {
        const char* name;
        const Terminal* terminal;
        int rows;
        int columns;
        int scrollOffset;
    };
    // The indicator entries differ from a drawable 24 x 80 frame at offset 0 in one value, so that
    // value alone causes the refusal.
    const Case cases[] = {
        {"scrolled back", &*indicator, 24, 80, 1},
        {"no status display", &*none, 24, 80, 0},
        {"display type 3", &*unknownType, 24, 80, 0},
        {"no terminal", nullptr, 24, 80, 0},
        {"no rows", &*indicator, 0, 80, 0},
        {"no columns", &*indicator, 24, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(shownStatusRow(c.terminal, c.rows, c.columns, c.scrollOffset));
    }

    std::vector<Cell> tooShort(79, Cell {});
    EXPECT_FALSE(fillStatusRow(&*indicator, 24, 80, 0, tooShort));
    EXPECT_EQ(tooShort[0], Cell {}) << "a refused fill writes nothing";
}

TEST(StatusRow, HostWritableShowsTheHostsTextOnBlanks)
{
    TestTerminal t;
    t.feed(hostWritableType);
    auto row = shownStatusRow(&*t, 24, 80);
    ASSERT_TRUE(row) << "shown before anything was written";
    for (const Cell& cell : *row)
        ASSERT_EQ(cell, defaultBlankCell);

    t.feed("\x1b[1$}\x1b[1mab\x1b[0$}");
    // Only two characters were written, yet the storage has its full length, so cell 4 exists for
    // the next step to overwrite.
    ASSERT_EQ(statusRow(*t).size(), std::size_t(statusRowCellCount));
    // A cell of storage left with every byte zero is shown as the default blank too.
    *statusCellAt(*t, 4) = Cell {};
    row = shownStatusRow(&*t, 24, 80);
    ASSERT_TRUE(row);
    EXPECT_EQ(statusText(*row), "ab");
    EXPECT_TRUE((*row)[1].pen.flags.contains(VT::Attribute::bold));
    EXPECT_EQ((*row)[4], defaultBlankCell);

    // A frame wider than the storage shows blanks past its end.
    row = shownStatusRow(&*t, 24, statusRowCellCount + 100);
    ASSERT_TRUE(row);
    EXPECT_EQ(statusText(*row), "ab");
    EXPECT_EQ(row->back(), defaultBlankCell);
}

TEST(StatusRow, ReadingACellNeverCreatesTheRow)
{
    TestTerminal t;
    // Constness picks the overload, so the reading form is tested only by calls that go through
    // this reference.
    const Terminal& reader = *t;
    EXPECT_TRUE(statusRow(reader).empty());
    EXPECT_EQ(*statusCellAt(reader, 0), defaultBlankCell);
    EXPECT_TRUE(statusRow(*t).empty()) << "the reading form allocates nothing";

    t.feed(hostWritableType);
    t.feed("\x1b[1$}xyz");
    // The lowest int is spelled as a subtraction because 2147483648 does not fit an int.
    for (int column : {-1, statusRowCellCount, -2147483647 - 1})
        EXPECT_EQ(*statusCellAt(reader, column), defaultBlankCell) << column;
    // Comparing addresses shows that a column in range yields the stored cell itself, not a copy.
    EXPECT_EQ(statusCellAt(reader, 2), &statusRow(reader)[2]);
    EXPECT_EQ(statusCellAt(reader, 2)->codePoint, std::uint32_t('z'));
}
