/*
 * Tests the trigger engine from its pattern language up to a terminal that applies rules to
 * finished rows. The pattern tests compile a program and ask for its first span on a line. The
 * engine tests add rules and character classes to bounded tables and evaluate whole lines under
 * one shared step budget. The terminal tests create the engine through rule specifications and
 * read the results back from the event log and the stored highlights. Spans count from zero and
 * include their last column throughout.
 */
#include <gtest/gtest.h>

#include "vt/TestTerminal.h"

#include "runtime/Services.h"
#include "runtime/Triggers.h"
#include "vt/Services.h"

#include <string>

using namespace Halcyrune;
using Halcyrune::Testing::TestTerminal;
using Triggers::CaseSensitivity;
using Triggers::Span;

namespace {

// A failed compile is reported with the pattern, but the test goes on, so a single bad entry in a
// table does not hide the others.
Triggers::Program compiled(const char* pattern, CaseSensitivity sensitivity = CaseSensitivity::sensitive)
{
    Triggers::Program program;
    EXPECT_TRUE(Triggers::compile(pattern, sensitivity, program)) << pattern;
    return program;
}

std::optional<Span> spanOf(const char* pattern, std::string_view line,
                           CaseSensitivity sensitivity = CaseSensitivity::sensitive)
{
    const Triggers::Program program = compiled(pattern, sensitivity);
    // Each call starts with the full budget, so no case can be cut short by the steps of an
    // earlier one.
    std::int64_t budget = Triggers::stepBudget;
    return Triggers::matchSpan(program, line, nullptr, budget);
}

// The engine's matches of one rule on one line.
int ruleMatches(const char* pattern, std::string_view line)
{
    // Goes through the engine and not matchSpan, because the engine leaves out empty matches that
    // matchSpan does report.
    auto engine = std::make_unique<Triggers::Engine>();
    EXPECT_TRUE(engine->addRule(pattern, Triggers::Action::notify, nullptr, CaseSensitivity::sensitive));
    Triggers::Matched matches[4];
    return engine->evaluateLine(line, matches);
}

} // namespace

TEST(TriggerPatterns, WhatCompiles)
{
    Triggers::Program program;
    // Refused are a repeat on top of a repeat, a repeat with nothing before it and a class that is
    // not closed. In x[] the bracket right after the opening one is a member, so that class is
    // still open at the end.
    for (const char* refused : {"a**", "*a", "^+", "[abc", "[", "[^", "a+?", "x[]"})
        EXPECT_FALSE(Triggers::compile(refused, CaseSensitivity::sensitive, program)) << refused;
    EXPECT_FALSE(Triggers::compile(nullptr, CaseSensitivity::sensitive, program));
    // The same program object went through all the failed attempts, so a refusal must leave it
    // marked as not compiled.
    EXPECT_FALSE(program.compiled);

    const std::string tokens127(127, 'a');
    EXPECT_TRUE(Triggers::compile(tokens127.c_str(), CaseSensitivity::sensitive, program));
    EXPECT_EQ(program.tokenCount, 127);
    EXPECT_FALSE(Triggers::compile((tokens127 + "a").c_str(), CaseSensitivity::sensitive, program));
    // The end anchor counts against the limit too: after 127 letters there is no room for it.
    EXPECT_FALSE(Triggers::compile((tokens127 + "$").c_str(), CaseSensitivity::sensitive, program));
    EXPECT_TRUE(Triggers::compile(("^^" + std::string(126, 'a') + "*$").c_str(), CaseSensitivity::sensitive, program));

    // An empty pattern is valid and has no tokens. On a line it matches empty at column 0.
    EXPECT_TRUE(Triggers::compile("", CaseSensitivity::sensitive, program));
    EXPECT_EQ(program.tokenCount, 0);
}

TEST(TriggerPatterns, Matching)
{
    // The rows fix the rules of the syntax. ^ is an anchor only at the front and $ only at the
    // end, so a$b looks for a real dollar sign. A closing bracket placed first and a dash placed
    // last are plain members of a class, and a reversed range such as z-a works like a-z.
    struct Case {
        const char* pattern;
        const char* line;
        // No value means no match. An empty match has its first and last column equal, just like a
        // match of one character: a* on baaa gives 0 to 0 although it covers nothing.
        std::optional<Span> span;
    } const cases[] = {
        {"a*", "baaa", Span {0, 0}},
        {"a+", "baaa", Span {1, 3}},
        {"^$", "", Span {0, 0}},
        {"^$", "x", std::nullopt},
        {"$", "abc", Span {3, 3}},
        {"a$b", "xa$b", Span {1, 3}},
        {"a$b", "ab", std::nullopt},
        {"\\", "a\\b", Span {1, 1}},
        {"\\.d", "x.d", Span {1, 2}},
        {"\\.", "xad", std::nullopt},
        {"x^", "ax^", Span {1, 2}},
        {"[]a]+", "x]a]y", Span {1, 3}},
        {"[a-]+", "b-a-c", Span {1, 3}},
        {"[z-a]+", "9mq9", Span {1, 2}},
        {"[^0-9]+", "12ab3", Span {2, 3}},
        {"[\\]]", "a]", Span {1, 1}},
        {"colou?r", "the color", Span {4, 8}},
        {"^err", "err err", Span {0, 2}},
        {"^err", " err", std::nullopt},
        {"a.*z", "xa1z2z", Span {1, 5}},
        {"[0-9]+ ms$", "took 12 ms", Span {5, 9}},
        {"[0-9]+ ms$", "took 12 ms.", std::nullopt},
        // Anchored at the end, a shorter run of the last repeat still ends there.
        {"[ab]*b?$", "xab", Span {1, 2}},
        {"", "abc", Span {0, 0}},
        {"[0-9]+ tests? failed", "ok, 3 test failed", Span {4, 16}},
        {"[0-9]+ tests? failed", "12 tests failed", Span {0, 14}},
        {"[0-9]+ tests? failed", "12 tests passed", std::nullopt},
        {"x[0-9]*abc", "ab x12ab x9abc", Span {9, 13}},
        {"xyz", "zzxyz", Span {2, 4}},
        {"Segmentation fault", "Segmentation faul Segmentation fault", Span {18, 35}},
        {"[0-9]+ms", "5ms", Span {0, 2}},
    };
    // The leftmost start wins, then the longest run: a.*z on xa1z2z starts at 1 and reaches the
    // last z at 5. A failed start must not hide a later one, as with x12ab before x9abc, where the
    // match begins at 9.
    for (const Case& c : cases)
        EXPECT_EQ(spanOf(c.pattern, c.line), c.span) << c.pattern << " on " << c.line;
}

TEST(TriggerPatterns, CaseInsensitivity)
{
    EXPECT_EQ(spanOf("ERROR", "an error", CaseSensitivity::insensitive), (Span {3, 7}));
    EXPECT_EQ(spanOf("ERROR", "Error", CaseSensitivity::insensitive), (Span {0, 4}));
    EXPECT_EQ(spanOf("ERROR", "error Error", CaseSensitivity::sensitive), std::nullopt);
    EXPECT_EQ(spanOf("ERROR", "error ERROR", CaseSensitivity::sensitive), (Span {6, 10}));
    // Folding applies to class ranges as well, so b falls within A-C.
    EXPECT_EQ(spanOf("[A-C]", "xb", CaseSensitivity::insensitive), (Span {1, 1}));
    // A negated class folds before it negates: A counts as a and is excluded, which leaves b at
    // column 1.
    EXPECT_EQ(spanOf("[^a]", "Ab", CaseSensitivity::insensitive), (Span {1, 1}));
}

TEST(TriggerEngine, EmptyMatchesAreNotReported)
{
    // matchSpan does give a span for this pattern and line, so the zero here is the engine's own
    // filter. Without it a rule such as a* would fire on each row.
    EXPECT_EQ(ruleMatches("a*", "baaa"), 0);
    EXPECT_EQ(ruleMatches("^$", ""), 0);
    EXPECT_EQ(ruleMatches("$", "abc"), 0);
    EXPECT_EQ(ruleMatches("x?", "abc"), 0);
    EXPECT_EQ(ruleMatches("a+", "baaa"), 1);
}

TEST(TriggerEngine, RulesAndClassesAreBounded)
{
    auto engine = std::make_unique<Triggers::Engine>();
    for (int i = 0; i < Triggers::maximumRules; ++i)
        ASSERT_TRUE(engine->addRule("x", Triggers::Action::notify, nullptr, CaseSensitivity::sensitive));
    // A full table refuses the entry and leaves the count as it was, so the rules already
    // installed are not disturbed.
    EXPECT_FALSE(engine->addRule("x", Triggers::Action::notify, nullptr, CaseSensitivity::sensitive));
    EXPECT_EQ(engine->ruleCount, 64);
    for (int i = 0; i < Triggers::maximumClasses; ++i)
        ASSERT_TRUE(engine->addCharacterClass("c", "[a-z]+", CaseSensitivity::sensitive));
    EXPECT_FALSE(engine->addCharacterClass("c", "[a-z]+", CaseSensitivity::sensitive));
    EXPECT_EQ(engine->classCount, 32);

    auto other = std::make_unique<Triggers::Engine>();
    // A pattern that does not compile takes no slot.
    EXPECT_FALSE(other->addRule("a**", Triggers::Action::notify, nullptr, CaseSensitivity::sensitive));
    EXPECT_EQ(other->ruleCount, 0);
    const std::string argument(300, 'z');
    ASSERT_TRUE(other->addRule("x", Triggers::Action::notify, argument.c_str(), CaseSensitivity::sensitive));
    // Arguments are cut to 255 characters and class names to 31 without failing the call, so a
    // long argument can arrive shortened.
    EXPECT_EQ(std::string(other->actions[0].argument), std::string(255, 'z'));
    ASSERT_TRUE(other->addCharacterClass(std::string(40, 'n').c_str(), "x", CaseSensitivity::sensitive));
    EXPECT_EQ(std::string(other->classNames[0]), std::string(31, 'n'));
}

TEST(TriggerEngine, TheStepBudgetIsSharedByTheRulesOfALine)
{
    auto engine = std::make_unique<Triggers::Engine>();
    ASSERT_TRUE(engine->addRule("a", Triggers::Action::notify, "first", CaseSensitivity::sensitive));
    ASSERT_TRUE(engine->addRule("aa", Triggers::Action::copy, nullptr, CaseSensitivity::sensitive));
    // The line below has no b or c, so this pattern tries a huge number of ways to divide the
    // letters among its repeats before it could fail. It stands third so that two cheap rules have
    // already matched.
    ASSERT_TRUE(engine->addRule("a*a*a*a*a*a*a*a*a*[bc]", Triggers::Action::notify, nullptr, CaseSensitivity::sensitive));
    // These 61 rules would match the line at once. That they report nothing shows that an
    // exhausted budget ends the evaluation for all later rules too.
    while (engine->ruleCount < Triggers::maximumRules)
        ASSERT_TRUE(engine->addRule("a", Triggers::Action::highlight, nullptr, CaseSensitivity::sensitive));
    const std::string line(100, 'a');
    Triggers::Matched matches[Triggers::maximumRules];
    bool exhausted = false;
    const int count = engine->evaluateLine(line, matches, &exhausted);
    EXPECT_TRUE(exhausted);
    // Asserted and not just expected, since the lines below read both entries.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(matches[0].rule, 0);
    EXPECT_EQ(matches[0].action, Triggers::Action::notify);
    EXPECT_STREQ(matches[0].argument, "first");
    EXPECT_EQ(matches[0].span, (Span {0, 0}));
    EXPECT_EQ(matches[1].rule, 1);
    EXPECT_EQ(matches[1].span, (Span {0, 1}));

    // A line without the runaway gives every rule its match, and the flag is clear.
    EXPECT_EQ(engine->evaluateLine("aab", matches, &exhausted), 64);
    // The earlier exhaustion leaves no trace: the budget starts anew with each line and the flag
    // is written again.
    EXPECT_FALSE(exhausted);
    // The output holds fewer: the first rules fill it.
    EXPECT_EQ(engine->evaluateLine("aab", std::span<Triggers::Matched>(matches, 5)), 5);
}

TEST(TriggerEngine, CharacterClassesWidenASelection)
{
    auto engine = std::make_unique<Triggers::Engine>();
    ASSERT_TRUE(engine->addCharacterClass("path", "/[a-z/.]+", CaseSensitivity::sensitive));
    ASSERT_TRUE(engine->addCharacterClass("number", "[0-9]+", CaseSensitivity::sensitive));
    const std::string_view line = "see /usr/lib/x.so at 4096";
    // Column 8 is the slash before lib, yet the span starts at 4. The search has to find the match
    // that covers the column and not one that begins there.
    EXPECT_EQ(engine->expandSelection(line, 8), (Span {4, 16}));
    EXPECT_EQ(engine->expandSelection(line, 22), (Span {21, 24}));
    // Column 1 lies in see, which neither class covers. The columns -1 and 25 lie outside the line
    // of 25 characters and give no span either.
    EXPECT_EQ(engine->expandSelection(line, 1), std::nullopt);
    EXPECT_EQ(engine->expandSelection(line, -1), std::nullopt);
    EXPECT_EQ(engine->expandSelection(line, 25), std::nullopt);

    auto anchored = std::make_unique<Triggers::Engine>();
    ASSERT_TRUE(anchored->addCharacterClass("head", "^[a-z]+", CaseSensitivity::sensitive));
    EXPECT_EQ(anchored->expandSelection("abc def", 1), (Span {0, 2}));
    // The anchor refers to the start of the line, so the second word is not covered even though
    // its letters fit the class.
    EXPECT_EQ(anchored->expandSelection("abc def", 5), std::nullopt);
}

TEST(TriggerTerminal, RuleSpecificationsAndTheTerminalsEngine)
{
    TestTerminal t(Runtime::services());
    // The specification is checked before an engine is made, so an unknown action leaves the
    // terminal without one.
    EXPECT_FALSE(Triggers::addRuleSpec(&*t, "x", "beep", CaseSensitivity::sensitive));
    EXPECT_EQ(t->triggerEngine, nullptr);
    EXPECT_FALSE(Triggers::addRuleSpec(nullptr, "x", "copy", CaseSensitivity::sensitive));
    EXPECT_FALSE(Triggers::addRuleSpec(&*t, nullptr, "copy", CaseSensitivity::sensitive));

    ASSERT_TRUE(Triggers::addRuleSpec(&*t, "done", "Notify:Build done", CaseSensitivity::sensitive));
    ASSERT_TRUE(Triggers::addRuleSpec(&*t, "x", "copy", CaseSensitivity::sensitive));
    // The specification is split at its first colon only, which keeps a:b whole in the argument.
    ASSERT_TRUE(Triggers::addRuleSpec(&*t, "y", "RUN_COMMAND:notify-send a:b", CaseSensitivity::sensitive));
    // Valid only until the engine is cleared further down, so it must not be used after that.
    const Triggers::Engine& engine = *t->triggerEngine;
    EXPECT_EQ(engine.actions[0].action, Triggers::Action::notify);
    EXPECT_STREQ(engine.actions[0].argument, "Build done");
    EXPECT_EQ(engine.actions[1].action, Triggers::Action::copy);
    // An action without an argument stores an empty string, so readers need no null check.
    EXPECT_STREQ(engine.actions[1].argument, "");
    EXPECT_EQ(engine.actions[2].action, Triggers::Action::runCommand);
    EXPECT_STREQ(engine.actions[2].argument, "notify-send a:b");
    EXPECT_EQ(Triggers::ruleCount(&*t), 3);

    // The engine exists by now but has no character classes, so there is nothing to widen the
    // selection with.
    EXPECT_EQ(Triggers::expandWordSelection(&*t, "abc", 0), std::nullopt);
    EXPECT_FALSE(Triggers::addCharacterClass(*t, "word", nullptr, CaseSensitivity::sensitive));
    ASSERT_TRUE(Triggers::addCharacterClass(*t, "word", "[a-z]+", CaseSensitivity::sensitive));
    EXPECT_EQ(Triggers::characterClassCount(&*t), 1);
    EXPECT_EQ(Triggers::expandWordSelection(&*t, "ab cd", 4), (Span {3, 4}));
    std::int32_t first = -1;
    std::int32_t last = -1;
    // The terminal reaches the same widening through its services, where the columns come back
    // through the last two parameters.
    ASSERT_TRUE(t->services().expandTriggerWord(*t->triggerEngine, "ab cd", 0, first, last));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 1);

    Triggers::clear(&*t);
    // Clearing discards the engine with its rules and classes. Counting rules afterwards, or with
    // no terminal at all, gives 0.
    EXPECT_EQ(t->triggerEngine, nullptr);
    EXPECT_EQ(Triggers::ruleCount(&*t), 0);
    EXPECT_EQ(Triggers::ruleCount(nullptr), 0);
}

TEST(TriggerTerminal, FinishedRowsMeetTheRules)
{
    TestTerminal t(Runtime::services());
    ASSERT_TRUE(Triggers::addRuleSpec(&*t, "error", "highlight", CaseSensitivity::sensitive));
    ASSERT_TRUE(Triggers::addRuleSpec(&*t, "error", "notify:look", CaseSensitivity::sensitive));
    // Matches empty on any row, so it must add nothing to the log.
    ASSERT_TRUE(Triggers::addRuleSpec(&*t, "^", "notify:empty", CaseSensitivity::sensitive));
    t.feed("no problem\r\nan error here\r\n");
    EXPECT_EQ(Triggers::highlightCount(&*t), 1);
    std::int32_t row = -1;
    std::int32_t first = -1;
    std::int32_t last = -1;
    ASSERT_TRUE(Triggers::highlightAt(&*t, 0, &row, &first, &last));
    EXPECT_EQ(row, 1);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(last, 7);
    // Both rules matched the row, but only the one with the highlight action stored a span, so
    // index 1 is past the end.
    EXPECT_FALSE(Triggers::highlightAt(&*t, 1, &row, &first, &last));
    // Entries come in the order in which the rules were added. The highlight is logged as action
    // 4, and its missing argument leaves nothing before the bar.
    const std::vector<std::string> expected = {"trigger 4 |error 3 7", "trigger 1 look|error 3 7"};
    std::vector<std::string> triggers;
    for (const std::string& entry : t.log)
        if (entry.starts_with("trigger "))
            triggers.push_back(entry);
    EXPECT_EQ(triggers, expected);
}

TEST(TriggerTerminal, AFullHighlightRingGivesTheOldestSurvivingFirst)
{
    TestTerminal t(Runtime::services(), 4, 20);
    ASSERT_TRUE(Triggers::addRuleSpec(&*t, "[0-9]+", "highlight", CaseSensitivity::sensitive));
    // The indentation repeats after ten lines and marks each highlight by its column. Of 70
    // highlights the ring keeps 64, so the oldest left is the one for i = 6, at column 6.
    for (int i = 0; i < 70; ++i)
        t.feed(std::string(static_cast<std::size_t>(i % 10), ' ') + "7\r\n");
    EXPECT_EQ(Triggers::highlightCount(&*t), 64);
    std::int32_t row = -1;
    std::int32_t first = -1;
    // Outputs the caller does not need may be null.
    ASSERT_TRUE(Triggers::highlightAt(&*t, 0, &row, &first, nullptr));
    // Rows 0-5 were overwritten; the oldest left is the seventh line printed.
    EXPECT_EQ(first, 6);
    std::int32_t lastRow = -1;
    ASSERT_TRUE(Triggers::highlightAt(&*t, 63, &lastRow, nullptr, nullptr));
    // The newest highlight is 63 rows after the oldest, more than this small terminal can show, so
    // stored rows go on counting as lines scroll away.
    EXPECT_EQ(lastRow - row, 63);
}
