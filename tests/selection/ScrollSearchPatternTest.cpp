/*
 * Checks three parts of scrollback search: compiling patterns and reporting their matches,
 * refusing bad patterns with a message, and reading grid cells as text to search. Matches arrive
 * through a callback with a context pointer, which fills a Collector and ends the walk when it
 * returns false; matchesOf turns that into a plain vector the tests can compare. Offsets and
 * lengths are in bytes of the UTF-8 line, not in characters or cells. The cell test uses a small
 * terminal for parsed text and a hand-made cell for codes that the parser would not store.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "selection/ScrollSearch.h"
#include "vt/TestTerminal.h"

using namespace Halcyrune;
using namespace Halcyrune::Screen::ScrollSearch;

namespace {

using Matches = std::vector<std::pair<std::size_t, std::size_t>>;

struct Collector {
    Matches matches;
    // The default is never reached in practice, so the walk then runs to the end of the line.
    std::size_t stopAfter = SIZE_MAX;
};

// The match is stored before the limit is checked, so a stopAfter of 1 keeps one match and then
// answers false: with "a" on "aaa" only {0, 1} is collected.
bool collect(void* context, std::size_t offset, std::size_t length)
{
    auto& collector = *static_cast<Collector*>(context);
    collector.matches.emplace_back(offset, length);
    return collector.matches.size() < collector.stopAfter;
}

Matches matchesOf(const CompiledRegex& program, std::string_view line, std::size_t stopAfter = SIZE_MAX)
{
    Collector collector;
    collector.stopAfter = stopAfter;
    forEachLineMatch(program, line, collect, &collector);
    return collector.matches;
}

} // namespace

TEST(ScrollSearchPatterns, CompileAndMatchTable)
{
    struct Case {
        const char* name;
        std::string pattern;
        bool literal;
        CaseSensitivity caseRule;
        // Rows that give {} get the enumerator with value zero.
        Unicode::NormalizationForm form;
        std::string line;
        // Byte offset and byte length of each match: the e-acute after "caf" is {3, 2} because it
        // takes two bytes.
        Matches expected;
        std::size_t stopAfter = SIZE_MAX;
    };
    // The length is passed because construction from the bare literal would stop at the NUL and
    // leave only "a".
    const std::string nul("a\0b", 3);
    const std::vector<Case> cases = {
        {"127 bytes compile", std::string(127, 'q'), false, CaseSensitivity::sensitive, {}, std::string(127, 'q'),
            {{0, 127}}},
        {"a literal dot is a dot", "a.b", true, CaseSensitivity::sensitive, {}, "axb a.b", {{4, 3}}},
        {"a literal NUL matches a NUL", nul, true, CaseSensitivity::sensitive, {}, "ab " + nul, {{3, 3}}},
        {"a literal e-acute stays its bytes", "\xC3\xA9", true, CaseSensitivity::sensitive, {}, "caf\xC3\xA9",
            {{3, 2}}},
        {"case rule 1 folds case", "abc", false, CaseSensitivity::insensitive, {}, "xABC", {{1, 3}}},
        {"case rule 0 keeps case", "abc", false, CaseSensitivity::sensitive, {}, "xABC", {}},
        {"form none compares NFC", "\xC3\xA9", false, CaseSensitivity::sensitive, Unicode::NormalizationForm::None,
            Unicode::normalizeUTF8("e\xCC\x81", Unicode::NormalizationForm::NFC), {{0, 2}}},
        {"empty matches at every offset", "x*", false, CaseSensitivity::sensitive, {}, "ab", {{0, 0}, {1, 0}, {2, 0}}},
        {"a start anchor sees the whole line", "^a", false, CaseSensitivity::sensitive, {}, "aaa", {{0, 1}}},
        {"a visitor answering false stops", "a", false, CaseSensitivity::sensitive, {}, "aaa", {{0, 1}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        // A literal row is escaped first, so the dot in "a.b" skips "axb" at offset 0 and matches
        // at offset 4.
        const std::string pattern = c.literal ? escapeLiteral(c.pattern) : c.pattern;
        const std::optional<CompiledRegex> program = compilePattern(pattern, c.caseRule, c.form, error);
        // Ends the test on a failed compile, since the next line dereferences the program.
        ASSERT_TRUE(program) << error;
        EXPECT_EQ(matchesOf(*program, c.line, c.stopAfter), c.expected);
    }
}

TEST(ScrollSearchPatterns, RefusedPatternsSayWhy)
{
    std::string error;
    // One byte more than the 127 that the table above compiles.
    EXPECT_FALSE(compilePattern(std::string(128, 'q'), CaseSensitivity::sensitive, {}, error));
    EXPECT_EQ(error, "pattern too long");
    // The limit counts the escaped pattern: 64 dots escape to 128 bytes.
    EXPECT_FALSE(compilePattern(escapeLiteral(std::string(64, '.')), CaseSensitivity::sensitive, {}, error));
    EXPECT_EQ(error, "pattern too long");
    // Cleared so that the message checked below can only come from this compile.
    error.clear();
    EXPECT_FALSE(compilePattern("a(b", CaseSensitivity::sensitive, {}, error));
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error, "pattern too long");
    // A default-constructed program holds no pattern and reports no match, not even an empty one.
    EXPECT_TRUE(matchesOf(CompiledRegex(), "abc").empty());
    // The NUL becomes the four characters \x00 and the dot gains a backslash, while the two bytes
    // of e-acute and the underscore pass through unchanged.
    EXPECT_EQ(escapeLiteral(std::string("a\0.\xC3\xA9_", 6)), std::string("a\\x00\\.\xC3\xA9_"));
}

TEST(ScrollSearchCellText, CellsReadAsTheirSearchableText)
{
    Testing::TestTerminal t(4, 10);
    // A letter, a wide character and a combining sequence; a control code never reaches a cell through
    // the parser, so that cell is made by hand below.
    t.feed("A\xE4\xB8\x80" "e\xCC\x81");
    CellTextScratch scratch;
    // Copies the view into a string at once, because every call shares the same scratch.
    const auto text = [&](const Cell& cell, const Terminal* terminal = nullptr) {
        const std::optional<std::string_view> view
            = cellSearchText(terminal, &cell, Unicode::NormalizationForm::NFC, scratch);
        // The marker keeps a cell whose text can't be resolved apart from a continuation cell,
        // whose text is validly empty.
        return view ? std::string(*view) : std::string("<unresolved>");
    };
    EXPECT_EQ(text(t.cell(0, 0)), "A");
    EXPECT_EQ(text(t.cell(0, 1)), "\xE4\xB8\x80"); // the wide character's lead carries its text
    EXPECT_EQ(text(t.cell(0, 2)), "");             // its continuation adds nothing
    EXPECT_EQ(text(t.cell(0, 3)), "\xC3\xA9");     // e and the combining acute, composed
    EXPECT_EQ(text(t.cell(0, 9)), " ");            // never written
    EXPECT_EQ(text(t.cell(3, 0)), " ");
    Cell control = defaultBlankCell;
    control.codePoint = 0x07;
    EXPECT_EQ(text(control), " ");
    control.codePoint = 0x7F;
    EXPECT_EQ(text(control), " ");
    EXPECT_EQ(std::string(*cellSearchText(nullptr, nullptr, {}, scratch)), " "); // beyond the row

    // A cluster kept in the terminal's pool needs the terminal.
    t.feed("\r\n\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB");
    const Cell pooled = t.cell(1, 0);
    ASSERT_GE(pooled.textRef, 2);
    // Without a terminal there is no pool to look the cluster up in, so the result is nullopt
    // rather than a blank.
    EXPECT_EQ(text(pooled), "<unresolved>");
    EXPECT_EQ(text(pooled, &*t), "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB");
}
