// The number texts, the choice of scope by the first character typed, and the ranking of commands and
// options.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "palette/Engine.h"
#include "palette/NumberTexts.h"

namespace Halcyrune::CommandPalette {
namespace {

// Fills only the id and the label. Category, keywords and control keep their defaults, so a test
// sets them itself where they matter.
PaletteCommand plain(std::string id, std::string label)
{
    PaletteCommand command;
    command.id = std::move(id);
    command.label = std::move(label);
    return command;
}

// Some of the key-binding actions in catalog order, and the theme chooser.
std::vector<PaletteCommand> someActions()
{
    // The three "Clear" commands stand longest first, the reverse of the order the ranking test
    // expects, so a result that merely kept the catalog order would fail.
    std::vector<PaletteCommand> commands {plain("copy", "Copy"), plain("scroll_to_top", "Scroll to Top"),
        plain("toggle_fullscreen", "Toggle Fullscreen"), plain("clear_scrollback", "Clear Scrollback"),
        plain("clear_screen", "Clear Screen"), plain("clear", "Clear"), plain("select_all", "Select All")};
    PaletteCommand theme = plain("beam.theme", "Change Theme");
    theme.category = "Appearance";
    // The label "Change Theme" does not contain "colour", so a query for that word can reach this
    // command only through this list.
    theme.keywords = {"colors", "colour", "scheme", "appearance"};
    theme.control = ControlKind::Choice;
    commands.push_back(theme);
    return commands;
}

// Keeps the ranked order, so one comparison checks both which results came back and in what order.
std::vector<std::string> idsOf(const std::vector<PaletteResult>& results)
{
    std::vector<std::string> ids;
    for (const PaletteResult& result : results)
        ids.push_back(result.id);
    return ids;
}

TEST(NumberTexts, ValuesRangesAndSteps)
{
    struct Case {
        double value;
        double step;
        const char* text;
    };
    // The step sets how many decimals are shown and does not snap the value: 14.25 with step 5
    // gives "14", not "15". Trailing zeros go, so 12.5 with step 0.25 is not "12.50". Halves round
    // away from zero (2.5 to 3, -2.5 to -3), and -0.04, which rounds to zero, must lose its sign.
    // A step of 0 shows one decimal, and even a step of 0.00001 shows no more than four.
    const Case cases[] = {{12.346, 0.01, "12.35"}, {12.5, 0.25, "12.5"}, {12, 0.25, "12"}, {2.5, 1, "3"},
        {-2.5, 1, "-3"}, {-0.04, 0.1, "0"}, {0.75, 0, "0.8"}, {1.23456, 0.0001, "1.2346"},
        {1.23456, 0.00001, "1.2346"}, {14.25, 5, "14"}};
    for (const Case& c : cases)
        EXPECT_EQ(Settings::formatNumber(c.value, c.step), c.text) << c.value << " step " << c.step;

    // The step follows the width of the range: a width of 1 gives 0.1, widths of 9.9 and 50 give
    // 1, and 50.5 is already wide enough for 5.
    EXPECT_EQ(Settings::sliderStep(0, 1), 0.1);
    EXPECT_EQ(Settings::sliderStep(0, 50), 1);
    EXPECT_EQ(Settings::sliderStep(0.1, 10), 1);
    EXPECT_EQ(Settings::sliderStep(0, 50.5), 5);
    // Ends given in reverse order yield the same step as 0 to 50.5.
    EXPECT_EQ(Settings::sliderStep(50.5, 0), 5);

    EXPECT_EQ(Settings::valuePreview(14, 0.25, "pt"), "14 pt");
    EXPECT_EQ(Settings::valuePreview(14, 0.25, ""), "14");
    // The ends are joined by an en dash, which stays distinct from the minus sign of a negative
    // end, and the unit appears once, after the upper end.
    EXPECT_EQ(Settings::rangeHint(6, 96, 0.25, "pt"), "6\u201396 pt");
    EXPECT_EQ(Settings::rangeHint(-2, 4, 0.01, "pt"), "-2\u20134 pt");
    EXPECT_EQ(Settings::rangeHint(0, 1, 0.05, ""), "0\u20131");
}

TEST(PaletteEngine, TheFirstCharacterChoosesTheScope)
{
    struct Case {
        const char* text;
        Scope current;
        TerminalAvailability availability;
        Scope scope;
        const char* query;
        bool changed;
    };
    const auto none = TerminalAvailability::None;
    const auto terminal = TerminalAvailability::Available;
    // '#' switches scope even without a terminal, while ':', '@' and '/' need one and otherwise
    // stay in the query as plain text. A switch takes the character out of the query, so "#font"
    // becomes "font". The character counts only in first place, hence "a#" is left alone, and "/x"
    // typed in the Settings scope does not switch either.
    const Case cases[] = {
        {"#font", Scope::Commands, none, Scope::Settings, "font", true},
        {":", Scope::Commands, none, Scope::Commands, ":", false},
        {"@", Scope::Commands, none, Scope::Commands, "@", false},
        {"/x", Scope::Commands, none, Scope::Commands, "/x", false},
        {":ta", Scope::Commands, terminal, Scope::GoTo, "ta", true},
        {"@git", Scope::Commands, terminal, Scope::Blocks, "git", true},
        {"/err", Scope::Commands, terminal, Scope::Find, "err", true},
        {"a#", Scope::Commands, terminal, Scope::Commands, "a#", false},
        {"/x", Scope::Settings, terminal, Scope::Settings, "/x", false},
        {"", Scope::Commands, terminal, Scope::Commands, "", false},
    };
    for (const Case& c : cases) {
        const Interpretation result = Engine::interpretInput(c.text, c.current, c.availability);
        EXPECT_EQ(result.scope, c.scope) << c.text;
        EXPECT_EQ(result.query, c.query) << c.text;
        EXPECT_EQ(result.scopeChanged, c.changed) << c.text;
    }
}

TEST(PaletteEngine, CommandsRankByKindStartLengthThenKeywords)
{
    Engine engine;
    engine.setActive(Scope::Commands, someActions());
    // All three labels match as a prefix at position 0, so length decides: 5, 12 and 16
    // characters.
    EXPECT_EQ(idsOf(engine.rankedResults("cle")),
        (std::vector<std::string> {"clear", "clear_screen", "clear_scrollback"}));

    // "Scroll to Top" matches 'colour' nowhere; "Change Theme" only through its keyword, last, unmarked.
    PaletteCommand colourful = plain("x", "Colourful");
    // The hyphens split the label into the words Co, l and our, so "colour" matches only by pieces
    // at word starts and ranks below the prefix match of "Colourful".
    PaletteCommand subsequence = plain("y", "Co-l-our");
    std::vector<PaletteCommand> commands = someActions();
    commands.push_back(colourful);
    commands.push_back(subsequence);
    engine.setActive(Scope::Commands, commands);
    const std::vector<PaletteResult> colour = engine.rankedResults("colour");
    ASSERT_EQ(idsOf(colour), (std::vector<std::string> {"x", "y", "beam.theme"}));
    EXPECT_EQ(colour[0].matched, (std::vector<std::int32_t> {0, 1, 2, 3, 4, 5}));
    // Matched positions refer to the label, and a keyword hit has none to mark there.
    EXPECT_TRUE(colour[2].matched.empty());

    // An empty query lists by label, letters folded; blocks and go-to keep their order.
    const std::vector<std::string> sorted = idsOf(engine.rankedResults(" \xE3\x80\x80"));
    // The query consists of an ASCII space and the wide space U+3000. Both are trimmed, so it
    // counts as empty. "Change Theme" sorts before "Clear" because h comes before l.
    EXPECT_EQ(sorted.front(), "beam.theme");
    EXPECT_EQ(sorted[1], "clear");
    EXPECT_TRUE(engine.rankedResults("\xE2\x80\xA8").empty()); // U+2028 is no space here
    // Both the ids and the labels are in descending order here, so sorting by either would swap
    // the two and be noticed.
    engine.setActive(Scope::Blocks, {plain("beam.block.9", "zsh"), plain("beam.block.3", "ls")});
    EXPECT_EQ(idsOf(engine.rankedResults("")), (std::vector<std::string> {"beam.block.9", "beam.block.3"}));
}

TEST(PaletteEngine, OptionsRankWithoutLengthOrKeywords)
{
    const std::vector<PaletteOption> options {{"Solarized Dark"}, {"Dracula"}, {"Dark Pastel"}, {"Noir"}};
    // The last argument is the index of the current option, and -1 means that none is current.
    const std::vector<PaletteResult> all = Engine::rankedOptions("", options, -1);
    ASSERT_EQ(all.size(), 4u);
    for (const PaletteResult& result : all)
        EXPECT_FALSE(result.current);
    // Index 3 is also found at place 3, so an empty query leaves the options in their given order.
    // Sorted by label, "Solarized Dark" would stand there.
    EXPECT_TRUE(Engine::rankedOptions("", options, 3)[3].current);

    const std::vector<PaletteResult> dark = Engine::rankedOptions(" dark ", options, 1);
    // An option's id is its index as text: "2" is "Dark Pastel" and "0" is "Solarized Dark". The
    // spaces around the query are trimmed.
    EXPECT_EQ(idsOf(dark), (std::vector<std::string> {"2", "0"})); // prefix before word prefix
    // Positions count from the start of the label: "Solarized" and the space take 0 to 9.
    EXPECT_EQ(dark[1].matched, (std::vector<std::int32_t> {10, 11, 12, 13}));
    EXPECT_TRUE(Engine::rankedOptions("x", {}, -1).empty());
}

} // namespace
} // namespace Halcyrune::CommandPalette
