#include "screen/ResizeFixture.h"

#include <gtest/gtest.h>

#include <random>

using namespace Halcyrune;
using Halcyrune::Testing::ResizeTest;

namespace {

std::u32string repeated(char32_t character, int count)
{
    return std::u32string(static_cast<std::size_t>(count), character);
}

std::u32string letters(int count)
{
    std::u32string text;
    for (int i = 0; i < count; ++i)
        text += static_cast<char32_t>(U'a' + i % 26);
    return text;
}

class Reflow : public ResizeTest {};

} // namespace

TEST_F(Reflow, LongLineRewrapsToEachWidth)
{
    type(letters(120));
    newline(terminal);
    type(U"$ ");
    EXPECT_EQ(screenTexts()[0].size(), 80u);
    EXPECT_TRUE(screenWrapped(0));

    ASSERT_EQ(resizeTo(24, 100), 1u);
    std::vector<std::string> rows = screenTexts();
    EXPECT_EQ(rows[0].size(), 100u);
    EXPECT_TRUE(screenWrapped(0));
    EXPECT_EQ(rows[1].size(), 20u);
    EXPECT_FALSE(screenWrapped(1));
    EXPECT_EQ(rows[2], "$ ");
    EXPECT_EQ(state().cursorRow, 2);
    EXPECT_EQ(state().cursorColumn, 2);

    ASSERT_EQ(resizeTo(24, 80), 1u);
    rows = screenTexts();
    EXPECT_EQ(rows[0].size(), 80u);
    EXPECT_EQ(rows[1].size(), 40u);
    EXPECT_EQ(rows[1].substr(0, 3), "cde");
    EXPECT_EQ(rows[2], "$ ");
}

TEST_F(Reflow, WideCharacterThatNoLongerFitsStartsTheNextRow)
{
    type(repeated(U'a', 98) + U"中b");
    ASSERT_EQ(resizeTo(24, 99), 1u);
    const std::vector<std::string> rows = screenTexts();
    EXPECT_EQ(rows[0], std::string(98, 'a'));
    EXPECT_TRUE(screenWrapped(0));
    EXPECT_EQ(rows[1], "W#b");
    EXPECT_FALSE(screenWrapped(1));
}
