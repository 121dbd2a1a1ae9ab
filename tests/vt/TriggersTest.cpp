/*
 * Feeds bytes to a terminal whose trigger service is replaced by a scripted engine, then checks
 * which rows a line feed offers as text and what becomes of the matches. The service callbacks and
 * the tests meet in one shared engine: a test scripts its matches and rule count, feeds a line,
 * then reads back the lines recorded. Building the rules clears that engine, so matches have to be
 * set after the rules object exists. The last tests cover the highlight ring on its own, the
 * marker for a row already evaluated, and auto print.
 */
#include <gtest/gtest.h>

#include "vt/Services.h"
#include "vt/TestTerminal.h"
#include "vt/Triggers.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Testing;

namespace {

// A stand-in trigger engine: records every line it is shown and answers with scripted matches.
struct ScriptedEngine {
    std::vector<std::string> lines;
    std::vector<VT::TriggerMatch> matches;
    int ruleCount = 1;
};

// The callbacks capture nothing, so they and the tests reach the same state through this one
// static object.
ScriptedEngine& engine()
{
    static ScriptedEngine instance;
    return instance;
}

// A service table answering from the scripted engine, which it resets; terminals built with
// services() match their rows through it.
class TriggerRules {
public:
    // Starts from the inert table and replaces just the two trigger callbacks. A second instance
    // built within a test would wipe the lines and matches of the first.
    TriggerRules() : m_services(VT::inertServices())
    {
        engine() = {};
        VT::Services& services = m_services;
        services.evaluateTriggerLine = [](Triggers::Engine&, std::string_view line, VT::TriggerMatch* out, int capacity) {
            engine().lines.emplace_back(line);
            // Clamped so that a long script never writes past the caller's array; matches beyond
            // the capacity are dropped.
            const int count = std::min(capacity, static_cast<int>(engine().matches.size()));
            std::copy_n(engine().matches.begin(), count, out);
            return count;
        };
        services.triggerRuleCount = [](const Triggers::Engine&) { return engine().ruleCount; };
    }
    TriggerRules(const TriggerRules&) = delete;
    TriggerRules& operator=(const TriggerRules&) = delete;

    const VT::Services& services() const { return m_services; }

    // The terminal never dereferences the engine itself: any distinct address stands for one.
    static Triggers::Engine* token() { return reinterpret_cast<Triggers::Engine*>(&engine()); }

private:
    VT::Services m_services;
};

} // namespace

TEST(Triggers, FinishedRowsAreOfferedAsText)
{
    TriggerRules rules;
    TestTerminal t {rules.services()};
    t->triggerEngine.reset(TriggerRules::token());
    // The control byte \x01 takes no cell, so it is missing from the text offered.
    t.feed("hello \x01world\n\n");
    // The second line feed leaves a row that was never written: it is not offered.
    ASSERT_EQ(engine().lines.size(), 1u);
    EXPECT_EQ(engine().lines[0], "hello world");

    // Starting at column 5 leaves four unwritten cells, which are offered as spaces. The two-byte
    // é also becomes a single space, so "x", é, "y" reads "x y".
    t.feed("\x1b[3;5Hx\xc3\xa9y\n");
    ASSERT_EQ(engine().lines.size(), 2u);
    EXPECT_EQ(engine().lines[1], "    x y");

    // An engine without rules evaluates nothing.
    engine().ruleCount = 0;
    // This row still holds the text written above, so the rule count of 0 is what keeps it from
    // being offered again.
    t.feed("\x1b[3;5H\n");
    EXPECT_EQ(engine().lines.size(), 2u);
    t->triggerEngine = nullptr;
}

TEST(Triggers, MatchesHighlightRunOrReachTheClient)
{
    TriggerRules rules;
    // The numbers are the first and last column, both inclusive. On "hello world", 0 to 4 gives
    // "hello"; 3 to 2 is an empty range, reported with no text and not highlighted; 6 to 99 gives
    // "world", cut at the end of the line while the event still carries 99.
    engine().matches = {
        {VT::triggerHighlight, "", 0, 4},
        {VT::triggerHighlight, "", 3, 2},
        {VT::triggerRunCommand, "make", 6, 99},
        {7, "note", 6, 99},
    };
    // Declared before the terminal, so it outlives the terminal that is handed its address.
    ScriptedPolicy policy;
    TestTerminal t {rules.services()};
    installClient(*t, &policy);
    t->triggerEngine.reset(TriggerRules::token());
    t.feed("\x1b[2Hhello world\n");
    EXPECT_EQ(t->triggerHighlights.count, 1);
    EXPECT_EQ(t->triggerHighlights.at(0).absoluteRow, 1);
    EXPECT_EQ(t->triggerHighlights.at(0).last, 4);
    EXPECT_EQ(t.log, (EventLog {"trigger 4 |hello 0 4", "trigger 4 | 3 2", "trigger 5 make|world 6 99",
                                "trigger 7 note|world 6 99"}));

    t.log.clear();
    // Denying the capability removes just the run-command event. The same row is matched again,
    // and its highlight is appended a second time rather than merged, which brings the count to 2.
    policy.set(Capability::triggerCommand, CapabilityDecision::deny);
    t.feed("\x1b[2H\n");
    EXPECT_EQ(t.log, (EventLog {"trigger 4 |hello 0 4", "trigger 4 | 3 2", "trigger 7 note|world 6 99"}));
    EXPECT_EQ(t->triggerHighlights.count, 2);
    t->triggerEngine = nullptr;
}

TEST(Triggers, HighlightRingKeepsTheNewestSixtyFour)
{
    // Rows 0 to 64 are appended, one more than the ring holds. Row 0 is overwritten, so index 0 is
    // now the oldest survivor, row 1, and index 63 is the newest, row 64.
    VT::TriggerHighlightRing ring;
    for (int i = 0; i < 65; ++i)
        ring.append({i, 0, 1});
    EXPECT_EQ(ring.count, 64);
    EXPECT_EQ(ring.at(0).absoluteRow, 1);
    EXPECT_EQ(ring.at(63).absoluteRow, 64);
}

TEST(Triggers, RowAlreadyEvaluatedByThePrintPathIsNotOfferedAgain)
{
    TriggerRules rules;
    TestTerminal t {rules.services()};
    t->triggerEngine.reset(TriggerRules::token());
    t.feed("abc");
    // Marks row 0 as already evaluated. The line feed then skips it once and puts the marker back
    // to -1, so it does not suppress a later row.
    t->lastTriggerRow = 0;
    t.feed("\n");
    EXPECT_TRUE(engine().lines.empty());
    EXPECT_EQ(t->lastTriggerRow, -1);
    t->triggerEngine = nullptr;
}

TEST(Triggers, AutoPrintWritesTheRowLeft)
{
    TestTerminal t;
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    t->printSink = sink;
    t->autoPrintMode = 1;
    // Trailing blanks are trimmed, an empty row still prints its newline, and the wide character
    // is written once although it fills two cells. The literal is split before "d" because a hex
    // escape would otherwise take that letter as another digit.
    t.feed("ab  \r\n\r\nc\xe4\xb8\x80" "d\r\n");
    std::rewind(sink);
    char text[64] = {};
    const std::size_t length = std::fread(text, 1, sizeof text - 1, sink);
    EXPECT_EQ(std::string(text, length), "ab\n\nc\xe4\xb8\x80" "d\n");
}
