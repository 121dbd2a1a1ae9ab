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

struct ResizeTestAccess : ResizeTest {
    using ResizeTest::newline;
    using ResizeTest::type;
};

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

namespace {

// Random lines of letters, spaces, wide characters and right-to-left letters in a few pens.
std::vector<std::pair<std::u32string, Pen>> randomText(std::mt19937& random, int lineCount, int maximumLength)
{
    static constexpr char32_t alphabet[] = U"abcdefghij klmnop 中文字한글あい אבג";
    const std::size_t alphabetSize = std::char_traits<char32_t>::length(alphabet);
    std::vector<std::pair<std::u32string, Pen>> lines;
    for (int i = 0; i < lineCount; ++i) {
        const int length = std::uniform_int_distribution<int>(0, maximumLength)(random);
        std::u32string line;
        for (int k = 0; k < length; ++k)
            line += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabetSize - 1)(random)];
        Pen pen = defaultPen;
        if (random() % 3 == 0)
            pen.foreground = static_cast<std::uint16_t>(random() % 16);
        lines.emplace_back(line, pen);
    }
    return lines;
}

void typeLines(Terminal& terminal, const std::vector<std::pair<std::u32string, Pen>>& lines)
{
    for (const auto& [line, pen] : lines) {
        ResizeTestAccess::type(terminal, line, pen);
        ResizeTestAccess::newline(terminal);
    }
}

} // namespace

TEST_F(Reflow, ReflowingBackRestoresTheLogicalLines)
{
    std::mt19937 random(20261212);
    for (int trial = 0; trial < 12; ++trial) {
        Terminal subject;
        subject.scrollbackLimit = 100000;
        typeLines(subject, randomText(random, 40, 260));
        const std::vector<Line> original = logicalLines(subject);
        for (int step = 0; step < 3; ++step) {
            const int width = std::uniform_int_distribution<int>(2, 300)(random);
            SCOPED_TRACE(testing::Message() << "trial " << trial << " width " << width);
            ASSERT_EQ(resizeTo(subject, 24, width), 1u);
            ASSERT_EQ(resizeTo(subject, 24, 80), 1u);
            ASSERT_EQ(logicalLines(subject), original);
        }
    }
}

TEST_F(Reflow, CompletedDeferredReflowEqualsDirectReflow)
{
    std::mt19937 random(7);
    const auto lines = randomText(random, 300, 200);
    for (const int width : {100, 57, 80 + 1, 23}) {
        SCOPED_TRACE(width);
        Terminal deferred;
        Terminal direct;
        deferred.scrollbackLimit = direct.scrollbackLimit = 2000;
        typeLines(deferred, lines);
        typeLines(direct, lines);
        type(deferred, U"prompt$ ");
        type(direct, U"prompt$ ");

        ASSERT_EQ(resizeTo(deferred, 24, width, Modes::ReflowMode::rewrap, Modes::AnchorMode::plain,
                           Modes::ResizeUrgency::live), 1u);
        EXPECT_EQ(deferred.pendingReflowColumns, width);
        ASSERT_EQ(resizeTo(deferred, 24, width), 1u);
        EXPECT_EQ(deferred.pendingReflowColumns, 0);
        ASSERT_EQ(resizeTo(direct, 24, width), 1u);

        std::vector<bool> deferredWrapped;
        std::vector<bool> directWrapped;
        EXPECT_EQ(allRows(deferred, &deferredWrapped), allRows(direct, &directWrapped));
        EXPECT_EQ(deferredWrapped, directWrapped);
        EXPECT_EQ(deferred.scrollbackCount, direct.scrollbackCount);
        EXPECT_EQ(deferred.screens[0].cursorRow, direct.screens[0].cursorRow);
        EXPECT_EQ(deferred.screens[0].cursorColumn, direct.screens[0].cursorColumn);
        // Nothing left to do at this size.
        EXPECT_EQ(resizeTo(deferred, 24, width), 0u);
    }
}
