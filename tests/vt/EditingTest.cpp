#include <gtest/gtest.h>

#include "vt/TestTerminal.h"

#include <string>

using namespace Halcyrune;
using namespace Halcyrune::Testing;

namespace {

void fill(TestTerminal& t)
{
    for (int row = 0; row < t->rows; ++row)
        t.feed("\x1b[" + std::to_string(row + 1) + "H" + std::string(static_cast<std::size_t>(t->columns), 'x'));
}

int writtenRows(TestTerminal& t)
{
    int count = 0;
    for (int row = 0; row < t->rows; ++row)
        count += !t.rowText(row).empty();
    return count;
}

} // namespace

TEST(Erase, EachParameterAppliesInTurn)
{
    TestTerminal t;
    fill(t);
    t.feed("\x1b[12;40H\x1b[1;2J");
    EXPECT_EQ(writtenRows(t), 0);

    fill(t);
    t.feed("\x1b[12;40H\x1b[0;1K");
    EXPECT_EQ(t.rowText(11), "");
    EXPECT_EQ(writtenRows(t), 23);

    fill(t);
    t.feed("\x1b[12;40H\x1b[J");
    EXPECT_EQ(t.rowText(11), std::string(39, 'x'));
    EXPECT_EQ(writtenRows(t), 12);
    t.feed("\x1b[1K");
    EXPECT_EQ(t.rowText(11), "");
}

TEST(Erase, ClearsPendingWrapAndUsesThePenColours)
{
    TestTerminal t;
    t.feed(std::string(80, 'x'));
    ASSERT_TRUE(t.cursor().pendingWrap);
    t.feed("\x1b[44m\x1b[K");
    EXPECT_FALSE(t.cursor().pendingWrap);
    EXPECT_EQ(t.cell(0, 79).codePoint, 0u);
    EXPECT_EQ(t.cell(0, 79).pen.background, 4);
    EXPECT_EQ(t.cell(0, 78).codePoint, U'x');
}

TEST(Editing, CharactersAtTheCursor)
{
    struct Case {
        const char* bytes;
        const char* text;
    };
    const Case cases[] = {
        {"abcdef\x1b[3G\x1b[2@", "ab  cdef"},
        {"abcdef\x1b[3G\x1b[0@", "ab cdef"},
        {"abcdef\x1b[3G\x1b[2P", "abef"},
        {"abcdef\x1b[3G\x1b[P", "abdef"},
        {"abcdef\x1b[3G\x1b[2X", "ab  ef"},
        {"abcdef\x1b[3G\x1b[99X", "ab"},
    };
    for (const Case& c : cases) {
        TestTerminal t;
        t.feed(c.bytes);
        EXPECT_EQ(t.rowText(0), c.text) << c.bytes;
        EXPECT_EQ(t.cursorColumn(), 2) << c.bytes;
    }

    // ECH 10 at column 75 of 80 erases to the end of the row; the pending wrap goes first.
    TestTerminal t;
    t.feed(std::string(80, 'x'));
    t.feed("\x1b[76G\x1b[10X");
    EXPECT_EQ(t.rowText(0), std::string(75, 'x'));
    t.feed(std::string(5, 'y'));
    ASSERT_TRUE(t.cursor().pendingWrap);
    t.feed("\x1b[@");
    EXPECT_FALSE(t.cursor().pendingWrap);
    EXPECT_EQ(t.rowText(0), std::string(75, 'x') + "yyyy");
}

TEST(Editing, LinesInsideTheRegion)
{
    TestTerminal t;
    for (int row = 0; row < 6; ++row)
        t.feed("\x1b[" + std::to_string(row + 1) + "H" + std::string(1, static_cast<char>('A' + row)));
    t.feed("\x1b[2;5r\x1b[3;4H\x1b[L");
    EXPECT_EQ(t.rowText(2), "");
    EXPECT_EQ(t.rowText(3), "C");
    EXPECT_EQ(t.rowText(4), "D");
    EXPECT_EQ(t.rowText(5), "F");
    EXPECT_EQ(t.cursorColumn(), 0);
    t.feed("\x1b[2M");
    EXPECT_EQ(t.rowText(2), "D");
    EXPECT_EQ(t.rowText(3), "");
    EXPECT_EQ(t.rowText(5), "F");
    // Below the region IL does nothing.
    t.feed("\x1b[6;1H\x1b[L");
    EXPECT_EQ(t.rowText(5), "F");
}

TEST(Editing, EraseInFieldUsesTheTabStops)
{
    TestTerminal t;
    t.feed(std::string(30, 'x') + "\x1b[12G\x1b[N");
    EXPECT_EQ(t.rowText(0), std::string(11, 'x') + "     " + std::string(14, 'x'));
    t.feed("\x1b[12G\x1b[2N");
    EXPECT_EQ(t.rowText(0), std::string(8, 'x') + "        " + std::string(14, 'x'));
}

TEST(Editing, IndexColumnsFromTheVT420On)
{
    TestTerminal t;
    t.feed("abc\x1b[1G\x1b" "6");
    EXPECT_EQ(t.rowText(0), " abc");
    t.feed("\x1b[80G\x1b" "9");
    EXPECT_EQ(t.rowText(0), "abc");
    t->operatingLevel = 63;
    t.feed("\x1b[1G\x1b" "6");
    EXPECT_EQ(t.rowText(0), "abc");
}
