/*
 * Checks how code point sequences are split into grapheme clusters by a state machine fed one
 * adjacent pair at a time. A state is reset on the first code point, and each later pair is then
 * asked whether its second member stays in the current cluster. One test runs whole sequences
 * through that loop and compares cluster lengths; the other two read the state's fields after a
 * reset or after conjunct steps. The reset has to come first, because the answer for a pair
 * depends on what the state has gathered so far.
 */
#include <gtest/gtest.h>

#include <vector>

#include "text/GraphemeBreak.h"

using namespace Halcyrune::Unicode;

namespace {

// Cluster lengths (in code points) of a sequence, found the way the print path finds them.
std::vector<int> clusterSizes(const std::vector<std::uint32_t>& text)
{
    std::vector<int> sizes;
    GraphemeState state;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The first code point has no predecessor, so it opens a cluster outright. That also
        // guarantees sizes is not empty when back() is used below; an empty text returns an empty
        // vector.
        if (i == 0) {
            graphemeStateReset(state, text[0]);
            sizes.push_back(1);
        } else if (graphemeExtends(state, text[i - 1], text[i])) {
            ++sizes.back();
        } else {
            // No reset happens at a break, so graphemeExtends must itself leave the state
            // describing the new cluster. The "two flags" case depends on it: four regional
            // indicators give {2, 2}.
            sizes.push_back(1);
        }
    }
    return sizes;
}

TEST(Grapheme, Segmentation)
{
    struct Case {
        const char* what;
        std::vector<std::uint32_t> text;
        std::vector<int> sizes;
    };
    // The sizes of a case add up to its number of code points. In "two ZWJs" the second ZWJ still
    // joins the cluster, but the emoji after it no longer does, hence {3, 1}.
    const Case cases[] = {
        {"CR LF", {0x0D, 0x0A}, {2}},
        {"LF CR", {0x0A, 0x0D}, {1, 1}},
        {"LF then mark", {0x0A, 0x0301}, {1, 1}},
        {"letter and mark", {0x61, 0x0301}, {2}},
        {"ZWSP is Other", {0x61, 0x200B}, {1, 1}},
        {"mark after ZWSP", {0x200B, 0x0301}, {2}},
        {"control before mark", {0x85, 0x0301}, {1, 1}},
        {"line separator", {0x61, 0x2028}, {1, 1}},
        {"family", {0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}, {5}},
        {"two ZWJs", {0x1F468, 0x200D, 0x200D, 0x1F469}, {3, 1}},
        {"pictographic, mark, ZWJ", {0x1F468, 0x0301, 0x200D, 0x1F469}, {4}},
        {"letter ZWJ pictographic", {0x61, 0x200D, 0x1F469}, {2, 1}},
        {"emoji with modifier", {0x1F44D, 0x1F3FD}, {2}},
        {"emoji variation", {0x2764, 0xFE0F}, {2}},
        {"two flags", {0x1F1E6, 0x1F1E7, 0x1F1E8, 0x1F1E9}, {2, 2}},
        {"three regional indicators", {0x1F1E6, 0x1F1E7, 0x1F1E8}, {2, 1}},
        {"flag, mark, indicator", {0x1F1E6, 0x1F1E7, 0x0301, 0x1F1E8}, {3, 1}},
        {"L V T", {0x1100, 0x1161, 0x11A8}, {3}},
        {"LV T", {0xAC00, 0x11A8}, {2}},
        {"LVT V", {0xAC01, 0x1161}, {1, 1}},
        {"L L LV", {0x1100, 0x1100, 0xAC00}, {3}},
        {"prepend joins", {0x0600, 0x0661}, {2}},
        {"prepend before LF", {0x0600, 0x0A}, {1, 1}},
        {"KA VIRAMA SSA", {0x0915, 0x094D, 0x0937}, {3}},
        {"KA VIRAMA ZWNJ SSA", {0x0915, 0x094D, 0x200C, 0x0937}, {3, 1}},
        {"KA NUKTA VIRAMA SSA", {0x0915, 0x093C, 0x094D, 0x0937}, {4}},
        {"KA VIRAMA ZWJ SSA", {0x0915, 0x094D, 0x200D, 0x0937}, {4}},
        {"conjunct chain", {0x0915, 0x094D, 0x0937, 0x094D, 0x0915}, {5}},
        {"KA SSA", {0x0915, 0x0937}, {1, 1}},
        {"KA SSA VIRAMA", {0x0915, 0x0937, 0x094D}, {1, 2}},
        {"Myanmar linker", {0x1000, 0x1039, 0x1001}, {3}},
        {"Thai SARA AM", {0x0E01, 0x0E33}, {2}},
        {"spacing mark ends conjunct", {0x0915, 0x094D, 0x093E, 0x0937}, {3, 1}},
        {"above U+10FFFF", {0x61, 0x110000, 0x0301}, {1, 2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clusterSizes(c.text), c.sizes) << c.what;
}

TEST(Grapheme, StateReset)
{
    // Starting from ones makes a field that the reset forgets show up as a 1 below.
    GraphemeState state{1, 1, 1, 1, 1};
    graphemeStateReset(state, 0x41);
    EXPECT_EQ(state.riCount, 0);
    EXPECT_EQ(state.pictographic, 0);
    EXPECT_EQ(state.zwjArmed, 0);
    EXPECT_EQ(state.lastProps, 0);
    EXPECT_EQ(state.incb, 0);

    graphemeStateReset(state, 0x1F1E6);
    EXPECT_EQ(state.riCount, 1);
    graphemeStateReset(state, 0x1F600);
    EXPECT_EQ(state.pictographic, 1);
    EXPECT_EQ(state.lastProps, 0x86);
    graphemeStateReset(state, 0x0915);
    EXPECT_EQ(state.incb, 1);
}

TEST(Grapheme, IncbAdvance)
{
    // The steps share one state, so their order matters: the nukta keeps 1, the virama raises it
    // to 2, ZWJ leaves it there and ZWNJ drops it to 0.
    GraphemeState state;
    graphemeStateReset(state, 0x0915);
    graphemeIncbAdvance(state, 0x093C);
    EXPECT_EQ(state.incb, 1);
    graphemeIncbAdvance(state, 0x094D);
    EXPECT_EQ(state.incb, 2);
    graphemeIncbAdvance(state, 0x200D);
    EXPECT_EQ(state.incb, 2);
    graphemeIncbAdvance(state, 0x200C);
    EXPECT_EQ(state.incb, 0);
    graphemeIncbAdvance(state, 0x11F42);
    EXPECT_EQ(state.incb, 2);
}

} // namespace
