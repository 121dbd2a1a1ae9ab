#pragma once

// The palette's matcher: a query against one row's text, ASCII letters folded, judged by where the
// query's characters land (the start, a word start, anywhere contiguous, or word by word).

#include <cstdint>
#include <string_view>
#include <vector>

namespace Halcyrune::CommandPalette {

// Better kinds are smaller; rankings sort ascending on it.
enum class MatchKind : std::int32_t {
    Empty = 0, // the query is empty
    Prefix = 1,
    WordPrefix = 2, // contiguous from a word start other than 0
    Substring = 3,
    WordSubsequence = 4, // each character at a word start or right after the one before
};

struct FuzzyMatch {
    bool matched = false;
    MatchKind kind = MatchKind::Empty;
    std::int32_t start = 0; // the first candidate index used; 0 without positions
    std::vector<std::int32_t> positions; // candidate code-point indices, ascending, one per query character
};

// UTF-8 to code points, leniently (a byte that starts no whole sequence stands for itself), with
// "A"-"Z" folded to lower case.
std::vector<char32_t> decodeQuery(std::string_view text);
std::vector<char32_t> decodeCandidate(std::string_view text);

FuzzyMatch fuzzyMatchDecoded(const std::vector<char32_t>& query, const std::vector<char32_t>& candidate);
// Decodes the candidate only for a non-empty query.
FuzzyMatch fuzzyMatchDecoded(const std::vector<char32_t>& query, std::string_view candidate);

} // namespace Halcyrune::CommandPalette
