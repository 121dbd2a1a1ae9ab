// The matcher, case by case: kind, start and the positions a query takes in a candidate.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "palette/FuzzyMatcher.h"

namespace Halcyrune::CommandPalette {
namespace {

TEST(FuzzyMatcher, QueriesMatchByKindStartAndPositions)
{
    struct Case {
        const char* query;
        const char* candidate;
        bool matched;
        MatchKind kind;
        std::int32_t start;
        std::vector<std::int32_t> positions;
    };
    const Case cases[] = {
        {"", "", true, MatchKind::Empty, 0, {}},
        {"", "Change Theme", true, MatchKind::Empty, 0, {}},
        {"chan", "Change Theme", true, MatchKind::Prefix, 0, {0, 1, 2, 3}},
        {"THEME", "Change Theme", true, MatchKind::WordPrefix, 7, {7, 8, 9, 10, 11}},
        {"eme", "Change Theme", true, MatchKind::Substring, 9, {9, 10, 11}},
        {"ct", "Change Theme", true, MatchKind::WordSubsequence, 0, {0, 7}},
        {"chth", "Change Theme", true, MatchKind::WordSubsequence, 0, {0, 1, 7, 8}},
        {"cth", "Change Theme", true, MatchKind::WordSubsequence, 0, {0, 7, 8}},
        {"ab", "xab", true, MatchKind::Substring, 1, {1, 2}},
        {"ax", "a-b-x", true, MatchKind::WordSubsequence, 0, {0, 4}},
        {"abc", "a ab-c", true, MatchKind::WordSubsequence, 2, {2, 3, 5}}, // only the exact search finds it
        {"bd", "abcd", false, MatchKind::Empty, 0, {}},
        {"b", "a_b", true, MatchKind::Substring, 2, {2}}, // underscores start no word
        {"b", "a\tb", true, MatchKind::Substring, 2, {2}},
        {"b", "a\xE2\x96\xB8" "b", true, MatchKind::WordPrefix, 2, {2}},
        {"abcd", "abc", false, MatchKind::Empty, 0, {}},
        {"dcba", "abcd", false, MatchKind::Empty, 0, {}},
        {"\xC3\x89", "\xC3\xA9", false, MatchKind::Empty, 0, {}}, // only ASCII folds
    };
    for (const Case& c : cases) {
        const FuzzyMatch match = fuzzyMatchDecoded(decodeQuery(c.query), std::string_view(c.candidate));
        SCOPED_TRACE(std::string(c.query) + " / " + c.candidate);
        EXPECT_EQ(match.matched, c.matched);
        EXPECT_EQ(match.kind, c.kind);
        EXPECT_EQ(match.start, c.start);
        EXPECT_EQ(match.positions, c.positions);
    }
}

TEST(FuzzyMatcher, DecodingIsLenientAndFoldsOnlyAsciiLetters)
{
    EXPECT_EQ(decodeCandidate("\xFF"), (std::vector<char32_t> {0xFF}));
    EXPECT_EQ(decodeCandidate("\xE2\x96"), (std::vector<char32_t> {0xE2, 0x96}));
    EXPECT_EQ(decodeCandidate("\x80" "A\xC3\x89z"), (std::vector<char32_t> {0x80, U'a', 0xC9, U'z'}));
    EXPECT_EQ(decodeQuery("\xF0\x9F\x98\x80Q"), (std::vector<char32_t> {0x1F600, U'q'}));
    EXPECT_EQ(decodeQuery("\xC3" "A"), (std::vector<char32_t> {0xC3, U'a'})); // a lead before a non-continuation
}

TEST(FuzzyMatcher, TheExactSearchIsBoundedBySize)
{
    const std::vector<char32_t> longQuery(1001, U'a');
    EXPECT_FALSE(fuzzyMatchDecoded(longQuery, std::vector<char32_t>(1000, U'a')).matched);

    // The greedy pass fails on "a ab-c" and only the exact search finds the match; past a million table
    // cells it is not tried.
    const std::vector<char32_t> query = decodeQuery("abc");
    std::vector<char32_t> candidate = decodeCandidate("a ab-c");
    EXPECT_TRUE(fuzzyMatchDecoded(query, candidate).matched);
    candidate.resize(400'000, U'x');
    EXPECT_FALSE(fuzzyMatchDecoded(query, candidate).matched);
}

} // namespace
} // namespace Halcyrune::CommandPalette
