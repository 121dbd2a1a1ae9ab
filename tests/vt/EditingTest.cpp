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
    ASSERT_EQ(t->activeScreen->pendingWrap, 1);
    t.feed("\x1b[44m\x1b[K");
    EXPECT_EQ(t->activeScreen->pendingWrap, 0);
    EXPECT_EQ(t.cell(0, 79).codePoint, 0u);
    EXPECT_EQ(t.cell(0, 79).pen.background, 4);
    EXPECT_EQ(t.cell(0, 78).codePoint, U'x');
}
