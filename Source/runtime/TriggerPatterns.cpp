/*
 * Compiles small patterns of literals, dots, classes, anchors and repeat signs into token lists,
 * and searches lines with them. Compilation also derives hints from the tokens: the bytes a match
 * can begin with, a literal prefix and a literal that must occur. The search uses them to dismiss
 * lines and skip starts cheaply, then lets a greedy backtracking matcher decide at the starts that
 * remain. The matcher draws on a step budget owned by the caller, so one budget can span several
 * starts or patterns.
 */
#include "runtime/Triggers.h"
#include "runtime/TriggersDetail.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune::Triggers {

namespace {

using TokenType = Program::TokenType;
using Quantifier = Program::Quantifier;

std::uint8_t foldCase(std::uint8_t byte)
{
    return byte >= 'A' && byte <= 'Z' ? static_cast<std::uint8_t>(byte - 'A' + 'a') : byte;
}

bool isLetter(std::uint8_t byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

void addMember(Program::Token& token, std::uint8_t byte, bool caseInsensitive)
{
    // The set holds one bit per byte value: 'a' is 97, so index 12, bit 1.
    token.set[byte / 8] = static_cast<std::uint8_t>(token.set[byte / 8] | 1u << (byte % 8));
    // Flipping 0x20 swaps the case of letters alone; without this test '[' (0x5B) would bring in
    // '{' (0x7B).
    if (caseInsensitive && isLetter(byte)) {
        const auto other = static_cast<std::uint8_t>(byte ^ 0x20);
        token.set[other / 8] = static_cast<std::uint8_t>(token.set[other / 8] | 1u << (other % 8));
    }
}

bool isMember(const Program::Token& token, std::uint8_t byte)
{
    return (token.set[byte / 8] >> (byte % 8) & 1u) != 0;
}

bool accepts(const Program::Token& token, std::uint8_t byte, bool caseInsensitive)
{
    // Folding the line's byte is enough: compile stores literals folded and class sets hold both
    // cases, so "[^a]" also refuses 'A' when case is ignored.
    if (caseInsensitive)
        byte = foldCase(byte);
    switch (token.type) {
    case TokenType::literal:
        return byte == token.literal;
    case TokenType::any:
        return true;
    case TokenType::byteClass:
        return isMember(token, byte);
    case TokenType::negatedClass:
        return !isMember(token, byte);
    case TokenType::end:
        return false;
    }
    return false;
}

// One class member, plain or escaped; advances past it.
std::uint8_t takeMember(const char*& at)
{
    // A backslash right before the terminating zero stands for itself, which keeps at from
    // stepping over the end.
    if (at[0] == '\\' && at[1] != '\0') {
        at += 2;
        return static_cast<std::uint8_t>(at[-1]);
    }
    return static_cast<std::uint8_t>(*at++);
}

// Reads "[...]" or "[^...]" from after the "["; false when it is not closed.
bool compileClass(const char*& at, Program::Token& token, bool caseInsensitive)
{
    token.type = TokenType::byteClass;
    if (*at == '^') {
        token.type = TokenType::negatedClass;
        ++at;
    }
    for (bool first = true;; first = false) {
        if (*at == '\0')
            return false;
        // A "]" in first place is a member, so "[]a]" holds ']' and 'a'.
        if (*at == ']' && !first) {
            ++at;
            return true;
        }
        const std::uint8_t low = takeMember(at);
        // A "-" right before the closing bracket is an ordinary member, as in "[a-]".
        if (at[0] == '-' && at[1] != ']' && at[1] != '\0') {
            ++at;
            const std::uint8_t high = takeMember(at);
            // Reversed ends are accepted, so "[9-0]" equals "[0-9]". The counter is an int because
            // an eight-bit one could not pass 255 to end the loop.
            for (int byte = std::min(low, high); byte <= std::max(low, high); ++byte)
                addMember(token, static_cast<std::uint8_t>(byte), caseInsensitive);
        } else {
            addMember(token, low, caseInsensitive);
        }
    }
}

bool isQuantifier(char c)
{
    return c == '*' || c == '+' || c == '?';
}

Quantifier quantifierOf(char c)
{
    return c == '*' ? Quantifier::zeroOrMore : c == '+' ? Quantifier::oneOrMore : Quantifier::zeroOrOne;
}

// How often a byte turns up in program output, roughly: searches look for the rarest byte of a
// literal first, so that common letters do not stop the scan at every word.
int commonness(std::uint8_t byte)
{
    constexpr std::string_view lettersByFrequency = "etaoinshrdlcumwfgypbvkjxqz";
    if (byte == ' ')
        return 100;
    if (const std::size_t rank = lettersByFrequency.find(static_cast<char>(byte)); rank != std::string_view::npos)
        return 90 - static_cast<int>(rank) * 2;
    if (byte >= '0' && byte <= '9')
        return 45;
    if (byte >= 'A' && byte <= 'Z')
        return 30;
    return byte < 0x80 ? 20 : 5;
}

std::uint8_t rarestIndex(const char* literal, int length)
{
    int best = 0;
    // Ties keep the earlier index. In "error:" the colon scores 20 and the letters 74 or more, so
    // the key is 5.
    for (int i = 1; i < length; ++i)
        if (commonness(static_cast<std::uint8_t>(literal[i])) < commonness(static_cast<std::uint8_t>(literal[best])))
            best = i;
    return static_cast<std::uint8_t>(best);
}

// The first start at or after from where the literal stands in the line, or -1.
std::int32_t findLiteral(std::string_view line, std::int32_t from, const char* literal, int length, int key)
{
    const auto size = static_cast<std::int32_t>(line.size());
    // Jumps to the key byte and works back to the start: for "error:" with key 5, the colon at 9
    // in "see error: x" gives start 4. Beginning at from + key keeps the result from falling
    // before from.
    for (std::int32_t at = from + key; at < size;) {
        const void* hit = std::memchr(line.data() + at, literal[key], static_cast<std::size_t>(size - at));
        if (!hit)
            return -1;
        const auto index = static_cast<std::int32_t>(static_cast<const char*>(hit) - line.data());
        const std::int32_t start = index - key;
        if (start + length <= size && std::memcmp(line.data() + start, literal, static_cast<std::size_t>(length)) == 0)
            return start;
        at = index + 1;
    }
    return -1;
}

// Which bytes can begin a match: those of every leading optional token and of the first one that
// must consume a byte. A pattern whose tokens are all optional can match at any start.
void deriveStarts(Program& program)
{
    // Stays true unless some token must consume a byte. "a?b*c" collects a, b and c as start bytes
    // and is not nullable.
    program.nullable = true;
    for (int t = 0; t < program.tokenCount; ++t) {
        const Program::Token& token = program.tokens[t];
        for (int byte = 0; byte < 256; ++byte)
            if (accepts(token, static_cast<std::uint8_t>(byte), program.caseInsensitive))
                program.startBytes[byte] = true;
        if (token.quantifier == Quantifier::once || token.quantifier == Quantifier::oneOrMore) {
            program.nullable = false;
            break;
        }
    }
    // The literal searches compare exact bytes, so both literals stay empty when case is ignored.
    if (!program.caseInsensitive) {
        for (int t = 0; t < program.tokenCount && program.literalPrefixLength < sizeof program.literalPrefix; ++t) {
            const Program::Token& token = program.tokens[t];
            if (token.type != TokenType::literal || token.quantifier != Quantifier::once)
                break;
            program.literalPrefix[program.literalPrefixLength++] = static_cast<char>(token.literal);
        }
    }
    if (!program.caseInsensitive) {
        int runStart = 0;
        // Finds the longest run of unrepeated literals, the first one on a tie. Going one step
        // past the last token closes a run that reaches the end, as " errors" does in "[0-9]+
        // errors".
        for (int t = 0; t <= program.tokenCount; ++t) {
            const Program::Token& token = program.tokens[t];
            const bool plain = t < program.tokenCount && token.type == TokenType::literal && token.quantifier == Quantifier::once;
            if (plain)
                continue;
            // A run too long for the buffer is cut; its beginning must still occur in every match.
            const int runLength = std::min<int>(t - runStart, sizeof program.requiredLiteral);
            if (runLength > program.requiredLiteralLength) {
                for (int i = 0; i < runLength; ++i)
                    program.requiredLiteral[i] = static_cast<char>(program.tokens[runStart + i].literal);
                program.requiredLiteralLength = static_cast<std::uint8_t>(runLength);
            }
            runStart = t + 1;
        }
    }
    program.prefixKey = rarestIndex(program.literalPrefix, program.literalPrefixLength);
    program.requiredKey = rarestIndex(program.requiredLiteral, program.requiredLiteralLength);
    const auto count = std::count(std::begin(program.startBytes), std::end(program.startBytes), true);
    if (count == 1)
        program.onlyStartByte = static_cast<std::int16_t>(
            std::find(std::begin(program.startBytes), std::end(program.startBytes), true) - std::begin(program.startBytes));
}

// The backtracking matcher: the end index of a match of tokens t.. from byte i, or -1. Every call
// costs a step; once the budget is spent every call fails.
std::int32_t run(const Program& program, int t, std::string_view line, std::int32_t i, std::int64_t& budget)
{
    // Taken before the subtraction: a budget of 1 serves one call, and the next takes it to -1. A
    // negative budget is how callers learn that a step was refused.
    const bool spent = budget <= 0;
    --budget;
    if (spent)
        return -1;
    const Program::Token& token = program.tokens[t];
    const auto length = static_cast<std::int32_t>(line.size());
    // Recursion goes one level deeper per token. compile writes no end token itself, so the slot
    // after the last token has to be one by default.
    if (token.type == TokenType::end)
        return !program.anchoredEnd || i == length ? i : -1;
    const auto acceptsAt = [&](std::int32_t at) {
        return at < length && accepts(token, static_cast<std::uint8_t>(line[static_cast<std::size_t>(at)]),
                                      program.caseInsensitive);
    };
    switch (token.quantifier) {
    case Quantifier::once:
        return acceptsAt(i) ? run(program, t + 1, line, i + 1, budget) : -1;
    case Quantifier::zeroOrOne:
        if (acceptsAt(i)) {
            const std::int32_t end = run(program, t + 1, line, i + 1, budget);
            if (end >= 0)
                return end;
        }
        return run(program, t + 1, line, i, budget);
    case Quantifier::zeroOrMore:
    case Quantifier::oneOrMore: {
        // The longest repeat is counted without spending steps, then given back a byte at a time.
        // "a+ab" on "aaab" counts 3 and fails, then takes 2 and ends at 4.
        std::int32_t count = 0;
        while (acceptsAt(i + count))
            ++count;
        const std::int32_t minimum = token.quantifier == Quantifier::oneOrMore ? 1 : 0;
        for (std::int32_t take = count; take >= minimum; --take) {
            const std::int32_t end = run(program, t + 1, line, i + take, budget);
            if (end >= 0)
                return end;
        }
        return -1;
    }
    }
    return -1;
}

// The next start at or after from where a match can begin; the line's length when only the empty
// end can, -1 when none can.
std::int32_t nextStart(const Program& program, std::string_view line, std::int32_t from)
{
    const auto length = static_cast<std::int32_t>(line.size());
    if (program.nullable)
        return from;
    // A one-byte prefix is left to onlyStartByte, which covers it.
    if (program.literalPrefixLength > 1) {
        return findLiteral(line, from, program.literalPrefix, program.literalPrefixLength, program.prefixKey);
    }
    if (program.onlyStartByte >= 0) {
        const void* found = from < length ? std::memchr(line.data() + from, program.onlyStartByte,
                                                        static_cast<std::size_t>(length - from))
                                          : nullptr;
        return found ? static_cast<std::int32_t>(static_cast<const char*>(found) - line.data()) : -1;
    }
    for (std::int32_t at = from; at < length; ++at)
        if (program.startBytes[static_cast<std::uint8_t>(line[static_cast<std::size_t>(at)])])
            return at;
    return -1;
}

} // namespace

bool compile(const char* pattern, CaseSensitivity sensitivity, Program& program)
{
    // Clears what an earlier compile left, so old hints and class bits do not mix with the new
    // pattern.
    program = Program {};
    if (!pattern)
        return false;
    const bool caseInsensitive = sensitivity == CaseSensitivity::insensitive;
    program.caseInsensitive = caseInsensitive;
    const char* at = pattern;
    while (*at == '^') {
        program.anchoredStart = true;
        ++at;
    }
    int count = 0;
    while (*at != '\0') {
        // A quantifier met here has no token to repeat, as in "*x" or "a**", since a token's own
        // one is consumed below. Failing clears the program, so findMatch will refuse it.
        if (isQuantifier(*at) || count == Program::maximumTokens) {
            program = Program {};
            return false;
        }
        // "$" is an anchor only as the last character; in "a$b" it is a literal.
        if (at[0] == '$' && at[1] == '\0') {
            program.anchoredEnd = true;
            break;
        }
        Program::Token& token = program.tokens[count];
        if (*at == '.') {
            token.type = TokenType::any;
            ++at;
        } else if (*at == '[') {
            ++at;
            if (!compileClass(at, token, caseInsensitive)) {
                program = Program {};
                return false;
            }
        } else {
            token.type = TokenType::literal;
            // An escape yields the next character itself, so "\n" means the letter n. A lone
            // backslash at the end is a literal.
            const auto byte = static_cast<std::uint8_t>(at[0] == '\\' && at[1] != '\0' ? at[1] : at[0]);
            at += at[0] == '\\' && at[1] != '\0' ? 2 : 1;
            token.literal = caseInsensitive ? foldCase(byte) : byte;
        }
        if (isQuantifier(*at))
            token.quantifier = quantifierOf(*at++);
        ++count;
    }
    program.tokenCount = count;
    program.compiled = true;
    // Comes last because it reads the finished tokens and tokenCount.
    deriveStarts(program);
    return true;
}

namespace Detail {

// Tries this one start and returns an exclusive end or -1. It checks neither compiled nor
// anchoredStart, which is left to the caller.
std::int32_t matchFrom(const Program& program, std::string_view line, std::int32_t start, std::int64_t& budget)
{
    return run(program, 0, line, start, budget);
}

std::optional<Found> findMatch(const Program& program, std::string_view line, std::int64_t& budget)
{
    if (!program.compiled)
        return std::nullopt;
    // A line without the required literal is dismissed by a scan that costs no steps.
    if (program.requiredLiteralLength > 0
        && findLiteral(line, 0, program.requiredLiteral, program.requiredLiteralLength, program.requiredKey) < 0)
        return std::nullopt;
    const auto length = static_cast<std::int32_t>(line.size());
    if (program.anchoredStart) {
        // The length test guards line[0]; a nullable pattern may still match an empty line.
        if (!program.nullable && (length == 0 || !program.startBytes[static_cast<std::uint8_t>(line[0])]))
            return std::nullopt;
        const std::int32_t end = run(program, 0, line, 0, budget);
        return end >= 0 ? std::optional<Found>(Found {0, end}) : std::nullopt;
    }
    // The leftmost start that matches wins. A start equal to the length is allowed for empty
    // matches: "x*$" on "ab" fails at 0 and 1, then gives start 2, length 0.
    for (std::int32_t start = nextStart(program, line, 0); start >= 0 && start <= length;
         start = start < length ? nextStart(program, line, start + 1) : -1) {
        const std::int32_t end = run(program, 0, line, start, budget);
        if (end >= 0)
            return Found {start, end - start};
        if (budget < 0)
            break;
    }
    return std::nullopt;
}

} // namespace Detail

// Unlike evaluateLine, this sets exhausted but does not reset it, so the flag must be cleared
// beforehand and can collect over several calls.
std::optional<Span> matchSpan(const Program& program, std::string_view line, bool* exhausted, std::int64_t& budget)
{
    const std::optional<Detail::Found> found = Detail::findMatch(program, line, budget);
    if (!found) {
        if (exhausted && budget < 0)
            *exhausted = true;
        return std::nullopt;
    }
    // An empty match is widened to one byte, because length 0 would put last before first: start 2
    // gives 2 to 2.
    return Span {found->start, found->start + std::max(found->length, 1) - 1};
}

} // namespace Halcyrune::Triggers
