/*
 * Turns typed text into an ordered list of row ids with the label positions to highlight.
 * setActive stores a scope's commands and decodes their labels and keywords into a parallel list;
 * rankedResults indexes both lists with the same number, so replacing one without the other breaks
 * it. A blank query lists everything without matching, while other queries collect the matches
 * with a sort key, sort them and build the results from the stored indices. interpretInput and
 * rankedOptions are static and work from their arguments alone.
 */
#include "palette/Engine.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

namespace Halcyrune::CommandPalette {

namespace {

// The length in bytes of the palette white space that starts `text` at `at`, 0 for none.
std::size_t spaceAt(std::string_view text, std::size_t at)
{
    // Reading past the end yields 0, which no test below accepts, so a sequence cut off at the end
    // of the text is not white space.
    const auto byte = [&](std::size_t k) { return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u; };
    const unsigned first = byte(0);
    if (first == 0x09 || first == 0x20)
        return 1;
    if (first == 0xC2 && byte(1) == 0xA0)
        return 2;
    // U+2000 to U+200A and U+202F, as UTF-8.
    if (first == 0xE2 && byte(1) == 0x80 && ((byte(2) >= 0x80 && byte(2) <= 0x8A) || byte(2) == 0xAF))
        return 3;
    if (first == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80)
        return 3;
    return 0;
}

// The length of the palette white space that ends `text`, 0 for none.
std::size_t spaceBefore(std::string_view text)
{
    const std::size_t n = text.size();
    // The length found must equal the number of bytes left, so white space that stops short of the
    // end is not taken.
    for (std::size_t length : {std::size_t {1}, std::size_t {2}, std::size_t {3}})
        if (n >= length && spaceAt(text, n - length) == length)
            return length;
    return 0;
}

char foldedByte(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
}

bool labelBefore(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // Compared unsigned so that UTF-8 bytes above 0x7F sort after ASCII whether or not char is
        // signed.
        return static_cast<unsigned char>(foldedByte(x)) < static_cast<unsigned char>(foldedByte(y));
    });
}

// A kept command or option with its sort key; options carry no length (0).
struct Ranked {
    std::int32_t kind;
    std::int32_t start;
    std::int32_t length;
    std::size_t index;
    std::vector<std::int32_t> positions;
};

// By kind, then start, then length; ties keep list order.
void sortRanked(std::vector<Ranked>& kept)
{
    std::stable_sort(kept.begin(), kept.end(), [](const Ranked& a, const Ranked& b) {
        if (a.kind != b.kind)
            return a.kind < b.kind;
        if (a.start != b.start)
            return a.start < b.start;
        return a.length < b.length;
    });
}

// Counts the bytes that are not UTF-8 continuation bytes (0x80 to 0xBF): "é" is C3 A9 and counts
// once.
std::int32_t codePointCount(std::string_view text)
{
    return static_cast<std::int32_t>(std::count_if(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x80 || byte > 0xBF;
    }));
}

} // namespace

std::string_view trimQuery(std::string_view query)
{
    while (std::size_t length = spaceAt(query, 0))
        query.remove_prefix(length);
    while (std::size_t length = spaceBefore(query))
        query.remove_suffix(length);
    return query;
}

void Engine::setActive(Scope newScope, std::vector<PaletteCommand> newCommands)
{
    scope = newScope;
    commands = std::move(newCommands);
    decoded.clear();
    decoded.reserve(commands.size());
    for (const PaletteCommand& command : commands) {
        DecodedCommand entry;
        entry.label = decodeCandidate(command.label);
        entry.keywords.reserve(command.keywords.size());
        for (const std::string& keyword : command.keywords)
            entry.keywords.push_back(decodeCandidate(keyword));
        decoded.push_back(std::move(entry));
    }
}

Interpretation Engine::interpretInput(std::string_view text, Scope current, TerminalAvailability availability)
{
    Interpretation result {current, std::string(text), false};
    // A prefix is read in the Commands scope only; elsewhere a leading "#" or "/" stays part of
    // the query.
    if (text.empty() || current != Scope::Commands)
        return result;
    const bool terminal = availability != TerminalAvailability::None;
    Scope selected;
    switch (text.front()) {
    case '#': selected = Scope::Settings; break;
    case ':': selected = Scope::GoTo; break;
    case '@': selected = Scope::Blocks; break;
    case '/': selected = Scope::Find; break;
    default: return result;
    }
    // Settings can be chosen without a terminal; the other prefixes then stay ordinary text.
    if (selected != Scope::Settings && !terminal)
        return result;
    result.scope = selected;
    // The prefixes are one byte each, so "#font" leaves "font".
    result.query = std::string(text.substr(1));
    result.scopeChanged = true;
    return result;
}

std::vector<PaletteResult> Engine::rankedResults(std::string_view query) const
{
    const std::string_view trimmed = trimQuery(query);
    std::vector<PaletteResult> results;
    if (trimmed.empty()) {
        std::vector<std::size_t> order(commands.size());
        for (std::size_t k = 0; k < order.size(); ++k)
            order[k] = k;
        // Go-to and block rows keep the order they were given in.
        if (scope != Scope::GoTo && scope != Scope::Blocks)
            std::stable_sort(order.begin(), order.end(),
                [&](std::size_t a, std::size_t b) { return labelBefore(commands[a].label, commands[b].label); });
        results.reserve(order.size());
        for (std::size_t k : order)
            results.push_back({commands[k].id, false, {}});
        return results;
    }

    const std::vector<char32_t> decodedQuery = decodeQuery(trimmed);
    std::vector<Ranked> kept;
    for (std::size_t k = 0; k < commands.size(); ++k) {
        FuzzyMatch match = fuzzyMatchDecoded(decodedQuery, decoded[k].label);
        if (match.matched) {
            kept.push_back({static_cast<std::int32_t>(match.kind), match.start, codePointCount(commands[k].label), k,
                std::move(match.positions)});
            // A label match settles it; keywords are not tried, even if one would match better.
            continue;
        }
        std::optional<FuzzyMatch> best;
        for (const std::vector<char32_t>& keyword : decoded[k].keywords) {
            FuzzyMatch keywordMatch = fuzzyMatchDecoded(decodedQuery, keyword);
            // Strictly smaller, so the first of several keywords with the same kind wins, even if
            // a later one matches nearer its start.
            if (keywordMatch.matched && (!best || keywordMatch.kind < best->kind))
                best = std::move(keywordMatch);
        }
        // Label kinds end at 4 and keyword kinds begin at 11 (Prefix, 1 + 10). Positions stay
        // empty because they would index the keyword, not the label shown.
        if (best) // keyword matches rank after every label match
            kept.push_back({static_cast<std::int32_t>(best->kind) + 10, best->start, codePointCount(commands[k].label),
                k, {}});
    }
    sortRanked(kept);
    results.reserve(kept.size());
    for (Ranked& entry : kept)
        results.push_back({commands[entry.index].id, false, std::move(entry.positions)});
    return results;
}

std::vector<PaletteResult> Engine::rankedOptions(
    std::string_view query, const std::vector<PaletteOption>& options, std::int32_t current)
{
    const std::string_view trimmed = trimQuery(query);
    std::vector<PaletteResult> results;
    if (trimmed.empty()) {
        results.reserve(options.size());
        // A current of -1 equals no index, so no option is marked.
        for (std::size_t k = 0; k < options.size(); ++k)
            results.push_back({std::to_string(k), static_cast<std::int32_t>(k) == current, {}});
        return results;
    }
    if (options.empty())
        return results;
    const std::vector<char32_t> decodedQuery = decodeQuery(trimmed);
    std::vector<Ranked> kept;
    for (std::size_t k = 0; k < options.size(); ++k) {
        FuzzyMatch match = fuzzyMatchDecoded(decodedQuery, std::string_view(options[k].label));
        // Length 0 leaves equal kinds and starts in list order, where commands would put the
        // shorter label first.
        if (match.matched)
            kept.push_back({static_cast<std::int32_t>(match.kind), match.start, 0, k, std::move(match.positions)});
    }
    sortRanked(kept);
    results.reserve(kept.size());
    // The index is the option's place in the unsorted list, so the id and the current mark survive
    // the sort.
    for (Ranked& entry : kept)
        results.push_back(
            {std::to_string(entry.index), static_cast<std::int32_t>(entry.index) == current, std::move(entry.positions)});
    return results;
}

} // namespace Halcyrune::CommandPalette
