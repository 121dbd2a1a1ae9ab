/*
 * Matches a decoded query against a decoded candidate and reports which code points were hit. Both
 * sides go through the same decoding and ASCII folding, since the comparison itself is exact.
 * fuzzyMatchDecoded tries the kinds from best to worst and returns the first that succeeds:
 * prefix, word prefix, substring, then word by word, first with a greedy pass and then with a
 * table search for what the greedy pass misses.
 */
#include "palette/FuzzyMatcher.h"

#include <cstddef>

namespace Halcyrune::CommandPalette {

namespace {

// The exact search's table is refused beyond this many cells; the greedy pass is always tried.
constexpr std::size_t exactSearchCellLimit = 1'000'000;

std::vector<char32_t> decode(std::string_view text)
{
    std::vector<char32_t> out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t needed = 0;
        char32_t value = lead;
        if (lead >= 0xC0 && lead <= 0xDF) {
            needed = 1;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            value = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF7) {
            needed = 3;
            value = lead & 0x07;
        }
        // The last continuation byte must lie inside the text, otherwise the loop below would read
        // past its end.
        bool whole = needed > 0 && i + needed < text.size();
        if (whole) {
            for (std::size_t k = 1; k <= needed; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                if (next < 0x80 || next > 0xBF) {
                    whole = false;
                    break;
                }
                // For "é", C3 A9: 0x03 shifted left by 6, combined with 0x29, gives 0xE9.
                value = (value << 6) | (next & 0x3F);
            }
        }
        if (whole) {
            out.push_back(value);
            i += needed + 1;
        } else {
            out.push_back(lead); // a byte that starts no whole sequence stands for itself
            // Moves one byte only, so the bytes after a broken lead are decoded on their own.
            ++i;
        }
    }
    return out;
}

std::vector<char32_t> folded(std::string_view text)
{
    std::vector<char32_t> out = decode(text);
    // Folding replaces code points one for one, so match positions still fit the original label.
    for (char32_t& c : out)
        if (c >= U'A' && c <= U'Z')
            c += 0x20;
    return out;
}

FuzzyMatch rangeMatch(MatchKind kind, std::int32_t start, std::int32_t count)
{
    FuzzyMatch match;
    match.matched = true;
    match.kind = kind;
    match.start = start;
    match.positions.reserve(static_cast<std::size_t>(count));
    for (std::int32_t k = 0; k < count; ++k)
        match.positions.push_back(start + k);
    return match;
}

bool isWordStart(const std::vector<char32_t>& text, std::size_t index)
{
    if (index == 0)
        return true;
    const char32_t before = text[index - 1];
    return before == U' ' || before == U'-' || before == U'/' || before == U':' || before == U'\u25B8';
}

// Needs at + query.size() <= candidate.size(), which the caller's length check and loop bounds
// ensure.
bool occursAt(const std::vector<char32_t>& query, const std::vector<char32_t>& candidate, std::size_t at)
{
    for (std::size_t k = 0; k < query.size(); ++k)
        if (candidate[at + k] != query[k])
            return false;
    return true;
}

// Needs at least one position, and reads the first before the vector is moved away.
FuzzyMatch subsequenceMatch(std::vector<std::int32_t> positions)
{
    FuzzyMatch match;
    match.matched = true;
    match.kind = MatchKind::WordSubsequence;
    match.start = positions.front();
    match.positions = std::move(positions);
    return match;
}

} // namespace

std::vector<char32_t> decodeQuery(std::string_view text)
{
    return folded(text);
}

std::vector<char32_t> decodeCandidate(std::string_view text)
{
    return folded(text);
}

FuzzyMatch fuzzyMatchDecoded(const std::vector<char32_t>& query, const std::vector<char32_t>& candidate)
{
    const std::size_t n = query.size();
    const std::size_t m = candidate.size();
    if (n == 0) {
        FuzzyMatch empty;
        empty.matched = true;
        return empty;
    }
    if (m < n)
        return {};
    const auto count = static_cast<std::int32_t>(n);
    if (occursAt(query, candidate, 0))
        return rangeMatch(MatchKind::Prefix, 0, count);
    for (std::size_t k = 1; k + n <= m; ++k)
        if (isWordStart(candidate, k) && occursAt(query, candidate, k))
            return rangeMatch(MatchKind::WordPrefix, static_cast<std::int32_t>(k), count);
    // Word starts have already failed above, so a hit here is at none of them.
    for (std::size_t k = 1; k + n <= m; ++k)
        if (occursAt(query, candidate, k))
            return rangeMatch(MatchKind::Substring, static_cast<std::int32_t>(k), count);

    // Greedy: each query character at the first word start, or right after the previous one.
    std::vector<std::int32_t> positions;
    positions.reserve(n);
    std::size_t i = 0;
    std::int64_t previous = -1;
    // This pass never goes back: for "abc" in "ab bc" it takes a at 0 and b at 1, then finds no c
    // it may use.
    for (std::size_t l = 0; l < m && i < n; ++l) {
        if (candidate[l] == query[i] && (isWordStart(candidate, l) || static_cast<std::int64_t>(l) == previous + 1)) {
            positions.push_back(static_cast<std::int32_t>(l));
            previous = static_cast<std::int64_t>(l);
            ++i;
        }
    }
    if (i == n)
        return subsequenceMatch(std::move(positions));
    // A query and candidate of 1,000 code points each are still searched; with a larger product, a
    // match the greedy pass missed counts as none.
    if (m * n > exactSearchCellLimit)
        return {};

    // Exact: reachable[i][j] says whether query[i..) fits in candidate[j..) with query[i-1] at j-1.
    const std::size_t width = m + 1;
    std::vector<std::uint8_t> reachable((n + 1) * width, 0);
    auto at = [&](std::size_t qi, std::size_t cj) -> std::uint8_t& { return reachable[qi * width + cj]; };
    // An exhausted query fits anywhere. In the other rows column m stays 0, as characters are left
    // but no text.
    for (std::size_t j = 0; j <= m; ++j)
        at(n, j) = 1;
    // Rows run from the last query character back to the first because each cell reads the row
    // after it.
    for (std::size_t qi = n; qi-- > 0;) {
        bool jumpFromHere = false; // some word start j' >= j with a match that continues
        for (std::size_t j = m; j-- > 0;) {
            const bool same = candidate[j] == query[qi] && at(qi + 1, j + 1);
            if (same && isWordStart(candidate, j))
                jumpFromHere = true;
            at(qi, j) = same || jumpFromHere ? 1 : 0;
        }
    }
    if (!at(0, 0))
        return {};
    positions.clear();
    std::int64_t p = -1;
    for (std::size_t qi = 0; qi < n; ++qi) {
        const auto next = static_cast<std::size_t>(p + 1);
        std::int64_t chosen = -1;
        // Continuing directly is preferred, but only if the rest still fits: for "abc" in "ab bc",
        // b at 1 is refused because at(2, 2) is 0, and the search jumps to b at 3, giving 0, 3, 4.
        if (next < m && candidate[next] == query[qi] && at(qi + 1, next + 1)) {
            chosen = static_cast<std::int64_t>(next);
        } else {
            for (auto j = static_cast<std::size_t>(p + 2); j < m; ++j) {
                if (isWordStart(candidate, j) && candidate[j] == query[qi] && at(qi + 1, j + 1)) {
                    chosen = static_cast<std::int64_t>(j);
                    break;
                }
            }
        }
        // Each step lands on a cell marked reachable, so a choice exists; this return keeps -1 out
        // of the positions.
        if (chosen < 0)
            return {};
        positions.push_back(static_cast<std::int32_t>(chosen));
        p = chosen;
    }
    return subsequenceMatch(std::move(positions));
}

// rankedOptions uses this overload, as option labels are not kept decoded.
FuzzyMatch fuzzyMatchDecoded(const std::vector<char32_t>& query, std::string_view candidate)
{
    if (query.empty()) {
        FuzzyMatch empty;
        empty.matched = true;
        return empty;
    }
    return fuzzyMatchDecoded(query, decodeCandidate(candidate));
}

} // namespace Halcyrune::CommandPalette
