#pragma once

// Output triggers: rules that pair a small byte pattern with an action, matched against every row the
// terminal finishes, and named character classes that widen a double-click selection to a word of a
// given shape. Everything is fixed-size; matching allocates nothing and is bounded by a step budget.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace Triggers {

enum class Action : std::uint8_t {
    none = 0,
    notify = 1,
    copy = 2,
    setTitle = 3,
    highlight = 4,
    runCommand = 5,
    webhook = 6,
};

enum class CaseSensitivity : std::uint8_t {
    sensitive = 0,
    insensitive = 1,
};

// A compiled pattern. An all-zero program matches nothing.
struct Program {
    enum class TokenType : std::uint8_t { end = 0, literal = 1, any = 2, byteClass = 3, negatedClass = 4 };
    enum class Quantifier : std::uint8_t { once = 0, zeroOrMore = 1, oneOrMore = 2, zeroOrOne = 3 };

    struct Token {
        TokenType type = TokenType::end;
        Quantifier quantifier = Quantifier::once;
        std::uint8_t set[32] = {}; // bit (b mod 8) of byte (b / 8)
        std::uint8_t literal = 0;  // folded to lower case when the program ignores case
    };
    static constexpr int maximumTokens = 127;

    Token tokens[maximumTokens + 1];
    std::int32_t tokenCount = 0;
    bool caseInsensitive = false;
    bool anchoredStart = false;
    bool anchoredEnd = false;
    bool compiled = false;
    // Derived when compiled, so that starts that cannot begin a match cost nothing: the bytes the
    // first token that must consume one accepts, and whether the pattern can match nothing at all.
    bool nullable = false;
    std::int16_t onlyStartByte = -1; // the one byte that can start a match, when there is one
    bool startBytes[256] = {};
    // The bytes every match begins with, when the pattern starts with plain literals.
    char literalPrefix[16] = {};
    std::uint8_t literalPrefixLength = 0;
    // The longest run of plain literals anywhere in the pattern: a line without it cannot match.
    char requiredLiteral[16] = {};
    std::uint8_t requiredLiteralLength = 0;
    // Which byte of each literal a search looks for first: the one least common in text.
    std::uint8_t prefixKey = 0;
    std::uint8_t requiredKey = 0;
};

// An inclusive byte range of a line.
struct Span {
    std::int32_t first = 0;
    std::int32_t last = 0;
    bool operator==(const Span&) const = default;
};

struct Matched {
    std::int32_t rule = 0;
    Action action = Action::none;
    const char* argument = nullptr; // valid while the engine is unchanged
    Span span;
};

inline constexpr int maximumRules = 64;
inline constexpr int maximumClasses = 32;
inline constexpr std::int64_t stepBudget = 1000000;

struct Engine {
    struct RuleAction {
        Action action = Action::none;
        char argument[256] = {};
    };

    RuleAction actions[maximumRules];
    Program programs[maximumRules];
    std::int32_t ruleCount = 0;
    char classNames[maximumClasses][32] = {};
    Program classPrograms[maximumClasses];
    std::int32_t classCount = 0;

    // False when the table is full or the pattern does not compile; the argument keeps 255 bytes.
    bool addRule(const char* pattern, Action action, const char* argument, CaseSensitivity sensitivity);
    bool addCharacterClass(const char* name, const char* pattern, CaseSensitivity sensitivity);
    // At most one match per rule, rules in order, all sharing one step budget; exhausted (when given)
    // tells whether the budget ran out. A rule whose match is empty reports nothing.
    int evaluateLine(std::string_view line, std::span<Matched> output, bool* exhausted = nullptr) const;
    // The first class match that covers the index.
    std::optional<Span> expandSelection(std::string_view line, std::int32_t index) const;
};

// Zeroes the program, then compiles the pattern into it; false for a null or malformed pattern.
bool compile(const char* pattern, CaseSensitivity sensitivity, Program& program);
// The leftmost match as first found; an empty match is the one-byte span at its index.
std::optional<Span> matchSpan(const Program& program, std::string_view line, bool* exhausted, std::int64_t& budget);

std::optional<Action> actionFromName(std::string_view name);

// The terminal's engine, created empty when it has none (null only when memory is refused).
Engine* engineEnsure(Terminal& terminal);
// "action" or "action:argument"; false for a null pointer or an unknown action, which leaves the
// terminal as it was.
bool addRuleSpec(Terminal* terminal, const char* pattern, const char* actionText, CaseSensitivity sensitivity);
bool addCharacterClass(Terminal& terminal, const char* name, const char* pattern, CaseSensitivity sensitivity);
void clear(Terminal* terminal);
int ruleCount(const Terminal* terminal);
int characterClassCount(const Terminal* terminal);
std::optional<Span> expandWordSelection(const Terminal* terminal, std::string_view line, std::int32_t index);
// The highlights the core recorded, oldest first.
int highlightCount(const Terminal* terminal);
bool highlightAt(const Terminal* terminal, int index, std::int32_t* row, std::int32_t* first, std::int32_t* last);

} // namespace Triggers
} // namespace Halcyrune
