/*
 * Tests turning a row of code points from stored order into display order, with Arabic letters
 * replaced by their joined forms. The shape helper runs the function under test on buffers as long
 * as the source, and the tests compare the return flag, the shaped output and the map back to
 * source positions. The last test calls the form choice directly, which explains the forms seen in
 * the row tests.
 */
#include <gtest/gtest.h>

#include <vector>

#include "text/VisualShaping.h"

using namespace Halcyrune::Unicode;

namespace {

// Results for one row. Both vectors are as long as the source, and index[i] is the source position
// that output[i] came from.
struct Shaped {
    bool transformed;
    std::vector<std::uint32_t> output;
    std::vector<std::uint16_t> index;
};

Shaped shape(const std::vector<std::uint32_t>& source)
{
    Shaped result;
    // The buffers start with values that no case expects, so a slot the function leaves unwritten
    // shows up as a mismatch rather than passing as 0.
    result.output.assign(source.size(), 0xDEAD);
    result.index.assign(source.size(), 0xBEEF);
    result.transformed = shapeVisualRow(source.data(), result.output.data(), result.index.data(),
                                        static_cast<int>(source.size()));
    return result;
}

TEST(VisualShaping, ArabicFormsAndLamAlef)
{
    struct Case {
        const char* what;
        std::vector<std::uint32_t> source;
        std::vector<std::uint32_t> output;
        std::vector<std::uint16_t> index;
    };
    // Lam and alef merge into one ligature, yet the row keeps its length. In "salam" the ligature
    // 0xFEFC takes the slot of the alef (index 2), and the slot of the lam (index 1) holds 0.
    const Case cases[] = {
        {"salam", {0x0633, 0x0644, 0x0627, 0x0645}, {0xFEE1, 0xFEFC, 0, 0xFEB3}, {3, 2, 1, 0}},
        {"beh alone", {0x0628}, {0xFE8F}, {0}},
        {"two behs", {0x0628, 0x0628}, {0xFE90, 0xFE91}, {1, 0}},
        {"three behs", {0x0628, 0x0628, 0x0628}, {0xFE90, 0xFE92, 0xFE91}, {2, 1, 0}},
        {"lam alef alone", {0x0644, 0x0622}, {0xFEF5, 0}, {1, 0}},
        {"alef does not join forward", {0x0627, 0x0628}, {0xFE8F, 0xFE8D}, {1, 0}},
        {"transparent mark between", {0x0628, 0x064E, 0x0628}, {0xFE90, 0x064E, 0xFE91}, {2, 1, 0}},
        {"tatweel joins", {0x0640, 0x0628}, {0xFE90, 0x0640}, {1, 0}},
        {"alef maksura medial", {0x0628, 0x0649, 0x0628}, {0xFE90, 0xFBE9, 0xFE91}, {2, 1, 0}},
    };
    for (const Case& c : cases) {
        Shaped s = shape(c.source);
        EXPECT_TRUE(s.transformed) << c.what;
        EXPECT_EQ(s.output, c.output) << c.what;
        EXPECT_EQ(s.index, c.index) << c.what;
    }
}

TEST(VisualShaping, Reordering)
{
    // Only the Hebrew letters turn around; Latin, the space after the run and the digits stay.
    Shaped s = shape({'a', 'b', 'c', 0x05D0, 0x05D1, ' ', '1', '2'});
    EXPECT_TRUE(s.transformed);
    EXPECT_EQ(s.output, (std::vector<std::uint32_t>{'a', 'b', 'c', 0x05D1, 0x05D0, ' ', '1', '2'}));
    EXPECT_EQ(s.index, (std::vector<std::uint16_t>{0, 1, 2, 4, 3, 5, 6, 7}));

    // A space between two Hebrew letters belongs to the run and turns with it, so index becomes 2,
    // 1, 0. The space in the row above follows its run and stays put.
    s = shape({0x05D0, ' ', 0x05D1});
    EXPECT_EQ(s.output, (std::vector<std::uint32_t>{0x05D1, ' ', 0x05D0}));
    EXPECT_EQ(s.index, (std::vector<std::uint16_t>{2, 1, 0}));

    // Arabic-Indic digits split the runs and keep their order.
    s = shape({0x05D0, 0x05D1, 0x0661, 0x0662, 0x05D2});
    EXPECT_EQ(s.output, (std::vector<std::uint32_t>{0x05D1, 0x05D0, 0x0661, 0x0662, 0x05D2}));
    EXPECT_EQ(s.index, (std::vector<std::uint16_t>{1, 0, 2, 3, 4}));
}

TEST(VisualShaping, LeftToRightRowsAreCopied)
{
    // Arabic-Indic digits and a joiner alone do not make a row right-to-left. The function returns
    // false but still fills both buffers, with a plain copy and the positions 0 to 4.
    Shaped s = shape({'h', 'i', 0x0661, 0x0662, 0x200D});
    EXPECT_FALSE(s.transformed);
    EXPECT_EQ(s.output, (std::vector<std::uint32_t>{'h', 'i', 0x0661, 0x0662, 0x200D}));
    EXPECT_EQ(s.index, (std::vector<std::uint16_t>{0, 1, 2, 3, 4}));

    std::uint32_t out = 7;
    std::uint16_t index = 7;
    // With a length of 1 this letter would be transformed, so the false results below come from
    // the length alone. Zero and negative lengths must leave both buffers at 7.
    const std::uint32_t source = 0x0628;
    EXPECT_FALSE(shapeVisualRow(&source, &out, &index, 0));
    EXPECT_FALSE(shapeVisualRow(&source, &out, &index, -3));
    EXPECT_EQ(out, 7u);
    EXPECT_EQ(index, 7);
}

TEST(VisualShaping, ResolveForm)
{
    using J = JoiningType;
    // The second argument is the joining type of the letter before, the third that of the letter
    // after. The result is the offset from the isolated form: for beh, 0xFE8F + 0 stands alone, +
    // 1 joins back, + 2 joins forward and + 3 joins both ways.
    EXPECT_EQ(resolveForm(0x0628, J::NonJoining, J::NonJoining), 0);
    EXPECT_EQ(resolveForm(0x0628, J::DualJoining, J::NonJoining), 1);
    EXPECT_EQ(resolveForm(0x0628, J::NonJoining, J::DualJoining), 2);
    EXPECT_EQ(resolveForm(0x0628, J::JoinCausing, J::RightJoining), 3);
    // Alef joins only to the letter before it, so it gets 1 even when both neighbours could join,
    // and 0 when only the next one could.
    EXPECT_EQ(resolveForm(0x0627, J::DualJoining, J::DualJoining), 1);
    EXPECT_EQ(resolveForm(0x0627, J::NonJoining, J::DualJoining), 0);
    // Hamza and Latin letters have no joined forms, so their neighbours make no difference.
    EXPECT_EQ(resolveForm(0x0621, J::DualJoining, J::DualJoining), 0);
    EXPECT_EQ(resolveForm('a', J::DualJoining, J::DualJoining), 0);
}

} // namespace
