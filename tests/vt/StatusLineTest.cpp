/*
 * Feeds escape sequences to a test terminal and checks that text, cursor movement and editing act
 * on the status row once it is active, while the main display stays as it was. To write there, a
 * test first picks the host-writable type with CSI 2 $ ~ and then activates the row with CSI 1 $
 * }; in the other order the activation is ignored. Results are read back from statusRowCells and
 * statusColumn.
 */
#include <gtest/gtest.h>

#include "vt/StatusLine.h"
#include "vt/TestTerminal.h"

#include <string>

using namespace Halcyrune;
using namespace Halcyrune::Testing;

namespace {

// The status row's text up to the screen width, never-written cells as dots.
std::string statusText(TestTerminal& t)
{
    std::string text;
    // The pointer is null while there is no status row, for instance after type 0; that reads as
    // empty text.
    if (!t->statusRowCells)
        return text;
    for (int column = 0; column < t->columns; ++column) {
        const std::uint32_t codePoint = t->statusRowCells[column].codePoint;
        text += codePoint ? static_cast<char>(codePoint) : '.';
    }
    // For a row of dots alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // text is erased.
    text.erase(text.find_last_not_of('.') + 1);
    return text;
}

} // namespace

TEST(StatusLine, HostWritableStatusLineTakesTheText)
{
    TestTerminal t;
    t.feed("\x1b[2$~\x1b[1$}\x1b[1mabc");
    EXPECT_EQ(statusText(t), "abc");
    EXPECT_EQ(t.rowText(0), "");
    EXPECT_EQ(t.cursorColumn(), 0);
    EXPECT_EQ(t->statusColumn, 3);
    EXPECT_TRUE(t->statusRowCells[0].pen.flags.contains(VT::Attribute::bold));

    // Back to the main display.
    t.feed("\x1b[0$}def");
    EXPECT_EQ(t.rowText(0), "def");
    EXPECT_EQ(statusText(t), "abc");
}

TEST(StatusLine, SelectionRules)
{
    TestTerminal t;
    t.feed("\x1b[1$}");
    EXPECT_EQ(t->statusLineActive, 0) << "DECSASD 1 needs the host-writable type";
    t.feed("\x1b[1$~\x1b[1$}");
    EXPECT_EQ(t->statusLineActive, 0);
    t.feed("\x1b[3$~");
    EXPECT_EQ(int(t->statusDisplayType), 1) << "types above 2 are ignored";

    t.feed("\x1b[2$~\x1b[1$}x");
    EXPECT_EQ(t->statusLineActive, 1);
    t.feed("\x1b[2$~");
    EXPECT_EQ(statusText(t), "x") << "the same type keeps the row";
    t.feed("\x1b[0$~");
    EXPECT_EQ(t->statusLineActive, 0);
    EXPECT_EQ(t->statusRowCells, nullptr);
    EXPECT_EQ(t->statusColumn, 0);
    // Choosing the type again does not restore the earlier activation; that takes a new CSI 1 $ }.
    t.feed("\x1b[2$~");
    EXPECT_EQ(t->statusLineActive, 0);
}

TEST(StatusLine, CursorAndEditingFunctionsWorkOnTheStatusRow)
{
    struct Case {
        const char* bytes;
        const char* text;
        int column;
    };
    // Columns are 1-based in the sequences and 0-based in the results, so CSI 3 G gives 2. After
    // abcdef the column is 6: two back and one forward give 5.
    const Case cases[] = {
        {"abcdef\x1b[3G", "abcdef", 2},
        {"abcdef\x1b[1;3H", "abcdef", 2},
        {"abcdef\x1b[999G", "abcdef", 79},
        {"abcdef\x1b[2D\x1b[C", "abcdef", 5},
        {"abcdef\x1b[99D", "abcdef", 0},
        {"abcdef\x1b[2j\x1b[a", "abcdef", 5},
        {"abcdef\x1b[3G\x1b[2@", "ab..cdef", 2},
        {"abcdef\x1b[3G\x1b[2P", "abef", 2},
        {"abcdef\x1b[3G\x1b[2X", "ab..ef", 2},
        {"abcdef\x1b[3G\x1b[K", "ab", 2},
        {"abcdef\x1b[3G\x1b[1K", "...def", 2},
        {"abcdef\x1b[3G\x1b[2K", "", 2},
        {"abcdef\x1b[3G\x1b[7K", "", 2},
        {"abcdef\x1b[3G\x1b[J", "ab", 2},
        {"abcdef\x1b[3G\x1b[3J", "abcdef", 2},
        {"abcdef\x1b[3G\b", "abcdef", 1},
        {"abcdef\r", "abcdef", 0},
        {"abcdef\x1b[3G\t", "abcdef", 8},
        {"abcdef\x1b[75G\t", "abcdef", 79},
    };
    for (const Case& c : cases) {
        TestTerminal t;
        t.feed("\x1b[2$~\x1b[1$}");
        t.feed(c.bytes);
        EXPECT_EQ(statusText(t), c.text) << c.bytes;
        EXPECT_EQ(t->statusColumn, c.column) << c.bytes;
        EXPECT_EQ(t.cursorColumn(), 0) << c.bytes;
        EXPECT_EQ(t.rowText(0), "") << c.bytes;
    }
}

TEST(StatusLine, ErasedCellsTakeThePenColours)
{
    TestTerminal t;
    // The pen is bold on background 1, but the erased cell takes over the background alone.
    t.feed("\x1b[2$~\x1b[1$}abc\x1b[1G\x1b[41;1m\x1b[X");
    EXPECT_EQ(t->statusRowCells[0].codePoint, 0u);
    EXPECT_EQ(t->statusRowCells[0].pen.background, 1);
    EXPECT_TRUE(t->statusRowCells[0].pen.flags.isEmpty());
    t->eraseColorMode = 1;
    t.feed("\x1b[2G\x1b[X");
    EXPECT_EQ(t->statusRowCells[1], defaultBlankCell);
}

TEST(StatusLine, RightToLeftInsertShiftsTowardsTheStart)
{
    TestTerminal t;
    t.feed("\x1b[2$~\x1b[1$}abc");
    t->rightToLeftMode = 1;
    t->insertMode = 1;
    // X lands in column 2 and pushes the row left: a drops off the start, and the cursor steps
    // down to 1.
    t.feed("\x1b[3GX");
    EXPECT_EQ(statusText(t), "bcX");
    EXPECT_EQ(t->statusColumn, 1);
    t->insertMode = 0;
    // At column 0 there is no further step to the left, so Z overwrites Y.
    t.feed("\x1b[1GYZ");
    EXPECT_EQ(statusText(t), "ZcX");
    EXPECT_EQ(t->statusColumn, 0);
}

TEST(StatusLine, WritingStopsAtTheLastColumn)
{
    TestTerminal t(24, 10);
    t.feed("\x1b[2$~\x1b[1$}0123456789AB");
    EXPECT_EQ(statusText(t), "0123456789");
    // The column rests at 10, one past the last cell, and A and B are dropped instead of wrapping.
    EXPECT_EQ(t->statusColumn, 10);
    EXPECT_EQ(t.rowText(0), "");
}
