/*
 * Tests the terminal's bell bookkeeping and its detection of password prompts. Rings go through a
 * route and prompt changes to the window, and both land in one event log that the tests compare in
 * order. Most prompt tests write cells straight into the grid and then settle the prompt by hand;
 * the later ones feed bytes, where settling happens at the end of each chunk. An announced prompt,
 * a detected one and the line discipline compete for the same active state, and much of the code
 * checks which of them wins.
 */
#include <gtest/gtest.h>

#include "vt/TestTerminal.h"

#include "platform/ProcessFacts.h"
#include "vt/Bell.h"
#include "vt/Terminal.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace Halcyrune;

namespace {

using Testing::EventLog;
using Testing::TestTerminal;

// Only the line discipline matters to the prompt; the rest answers "nothing known".
class FixedFacts final : public PAL::ProcessFacts {
public:
    std::optional<PAL::LineDiscipline> lineDiscipline() override { return discipline; }
    // Set by the test before settling. Left empty, it stands for settings that cannot be read, and
    // the screen decides.
    std::optional<PAL::LineDiscipline> discipline;

    std::string foregroundName() override { return {}; }
    bool foregroundIsShell() override { return true; }
    std::optional<std::int32_t> foregroundProcessGroup() override { return std::nullopt; }
    void setTreeChangeNotifier(bool (*)(void*), void*, void (*)(void*)) override {}
    bool deliversTreeEdges() const override { return false; }
    void observeProcesses(std::span<const std::int32_t>) override {}
    std::string foregroundCurrentDirectory() override { return {}; }
    std::string ttyName() override { return {}; }
    bool hasRunningChild() override { return false; }
    std::int32_t gatherProcesses(std::span<PAL::Process::Record>) override { return 0; }
    bool sendSignalToProcessGroup(std::int32_t, std::int32_t) override { return false; }
};

// Canonical input without echo is the combination that means a hidden entry; the other
// combinations used here do not by themselves start a prompt.
PAL::LineDiscipline discipline(bool canonical, bool echo)
{
    PAL::LineDiscipline result;
    result.canonical = canonical;
    result.echo = echo;
    return result;
}

// Writes text into a row of the active screen from column 0 and puts the cursor after it.
void showLine(Terminal& terminal, int row, std::u32string_view text)
{
    // Writing to the grid directly keeps the byte parser out, so the prompt state changes only
    // when the test settles it. The text must fit the row, since nothing here cuts it off.
    Cell* cells = terminal.grid->rowPtrAt(terminal.activeScreenIndex, row);
    // Blanking first removes what an earlier call left on the row; a fixture is reused with lines
    // of different lengths.
    for (int column = 0; column < terminal.columns; ++column)
        cells[column] = defaultBlankCell;
    for (std::size_t i = 0; i < text.size(); ++i)
        cells[i].codePoint = text[i];
    terminal.activeScreen()->cursorRow = row;
    terminal.activeScreen()->cursorColumn = static_cast<int>(text.size());
}

// A terminal with detection on whose window records the reported prompt states.
struct PromptFixture {
    PromptFixture() { setPasswordDetect(&terminal, true); }
    // Shows the line, settles once and returns the resulting state. Without facts only the screen
    // and the terminal's own flags count.
    bool settle(std::u32string_view line, PAL::ProcessFacts* facts = nullptr)
    {
        showLine(terminal, 3, line);
        settlePasswordPrompt(terminal, facts);
        return passwordPromptActive(&terminal);
    }

    // Must stay the first member: terminal and log are references into it, and members are
    // initialised in the order they are declared.
    TestTerminal t;
    Terminal& terminal = *t;
    EventLog& log = t.log;
};

} // namespace

TEST(Bell, RingingRecordsTheBellAndAdvancesTheCountOnlyForANewPendingBell)
{
    TestTerminal t;
    Terminal& terminal = *t;
    installClient(terminal, static_cast<EffectRoute*>(nullptr));
    ringBell(terminal); // no route installed: still recorded
    EXPECT_EQ(terminal.bellSeen, 1);
    EXPECT_EQ(terminal.bellPending, 1);
    EXPECT_EQ(terminal.bellCount, 1);

    installClient(terminal, &t.bell);
    // Only the seen flag is cleared here and the bell is still pending, so the next ring sets the
    // flag and calls the route again but leaves the count at 1.
    terminal.bellSeen = 0;
    ringBell(terminal);
    EXPECT_EQ(terminal.bellSeen, 1);
    EXPECT_EQ(terminal.bellCount, 1);
    EXPECT_EQ(t.log, (EventLog {"bell"}));

    // Once the pending bell is taken, the next ring counts as a new one and the count goes to 2.
    terminal.bellPending = 0;
    ringBell(terminal);
    EXPECT_EQ(terminal.bellCount, 2);
    EXPECT_EQ(t.log, (EventLog {"bell", "bell"}));
}

TEST(PasswordPrompt, TextBeforeTheCursorDecides)
{
    struct Case {
        std::u32string_view line;
        bool active;
    };
    // A prompt needs a colon as the last thing before the cursor, not counting trailing spaces,
    // and one of password, passphrase or passcode in any letter case. "Password" lacks the colon,
    // "password: x" has text after it, and "Username:" lacks the word.
    const Case cases[] = {
        {U"Password: ", true},
        {U"Password:", true},
        {U"[sudo] password for ana:   ", true},
        {U"Enter passphrase for key '/home/ana/.ssh/id_ed25519':", true},
        {U"PIN PASSCODE:", true},
        {U"Password", false},
        {U"password: x", false},
        {U"Username:", false},
        {U"pass word:", false},
        {U"", false},
        {U"Pässword:", false}, // the non-ASCII letter reads as a space
    };
    for (const Case& c : cases) {
        // A new fixture for each case keeps an active prompt from one line from affecting the
        // next.
        PromptFixture fixture;
        EXPECT_EQ(fixture.settle(c.line), c.active) << std::string(c.line.begin(), c.line.end());
    }
}

TEST(PasswordPrompt, OnlyTheCellsBeforeTheCursorCount)
{
    PromptFixture fixture;
    showLine(fixture.terminal, 5, U"Password: ");
    // The whole prompt stays on the row, but only columns 0 to 3 lie before the cursor, so neither
    // the full word nor the colon is seen.
    fixture.terminal.activeScreen()->cursorColumn = 4; // "Pass"
    settlePasswordPrompt(fixture.terminal, nullptr);
    EXPECT_FALSE(passwordPromptActive(&fixture.terminal));

    // Wide continuations and sized text read as spaces, so they cannot form the word.
    showLine(fixture.terminal, 5, U"Password:");
    Cell* cells = fixture.terminal.grid->rowPtrAt(0, 5);
    // Cell 8 is the colon of "Password:". Read as a space it leaves the word without its colon, so
    // there is no prompt.
    cells[8].pen.flags.insert(VT::Attribute::multicellContinuation);
    settlePasswordPrompt(fixture.terminal, nullptr);
    EXPECT_FALSE(passwordPromptActive(&fixture.terminal));
    // The colon counts again from here, so the next result depends only on the sizing of cell 0,
    // which turns the P into a space and breaks the word.
    cells[8].pen.flags = {};
    PenFields::textSizeSlot.set(cells[0].pen.sizing, 2);
    settlePasswordPrompt(fixture.terminal, nullptr);
    EXPECT_FALSE(passwordPromptActive(&fixture.terminal));
}

TEST(PasswordPrompt, ChangesAreReportedOnceEach)
{
    PromptFixture fixture;
    fixture.settle(U"Password: ");
    fixture.settle(U"Password: ");
    fixture.settle(U"$ ");
    fixture.settle(U"$ ");
    // Four settles give two events, because settling to the state already held reports nothing.
    EXPECT_EQ(fixture.log, (EventLog {"window.password 1", "window.password 0"}));
}

TEST(PasswordPrompt, CanonicalInputWithEchoOffIsAPromptWhateverTheScreenShows)
{
    PromptFixture fixture;
    FixedFacts facts;
    // Echo off in canonical mode outranks the screen: "$ " alone is not a prompt, yet the state
    // becomes active.
    facts.discipline = discipline(true, false);
    EXPECT_TRUE(fixture.settle(U"$ ", &facts));
    // The same rule works the other way: with echo on, the password text on the screen is ignored.
    facts.discipline = discipline(true, true);
    EXPECT_FALSE(fixture.settle(U"Password: ", &facts));
    // Raw input, or no readable settings: the screen decides.
    facts.discipline = discipline(false, false);
    EXPECT_TRUE(fixture.settle(U"Password: ", &facts));
    facts.discipline.reset();
    EXPECT_FALSE(fixture.settle(U"$ ", &facts));
}

TEST(PasswordPrompt, DetectionStaysOutWhenOffAnnouncedOrAnsweredElsewhere)
{
    PromptFixture fixture;
    setPasswordDetect(&fixture.terminal, false);
    EXPECT_FALSE(fixture.settle(U"Password: "));

    setPasswordDetect(&fixture.terminal, true);
    // While a prompt is announced, settling leaves it alone, so "$ " does not end it.
    fixture.terminal.passwordPromptAnnounced = 1;
    VT::setPasswordPromptActive(fixture.terminal, Modes::PasswordPrompt::active);
    EXPECT_TRUE(fixture.settle(U"$ "));
    // Both the flag and the state are put back by hand, since clearing the flag alone would leave
    // the prompt active until the next settle.
    fixture.terminal.passwordPromptAnnounced = 0;
    VT::setPasswordPromptActive(fixture.terminal, Modes::PasswordPrompt::inactive);
    EXPECT_FALSE(fixture.settle(U"$ "));

    // With this set, the password text is not taken as a prompt even though detection is on.
    fixture.terminal.replies.repliesAnsweredElsewhere = 1;
    EXPECT_FALSE(fixture.settle(U"Password: "));
    // Both events come from the two direct calls; none of the settles changed the state.
    EXPECT_EQ(fixture.log, (EventLog {"window.password 1", "window.password 0"}));
}

TEST(PasswordPrompt, TurningDetectionOffEndsADetectedPromptButNotAnAnnouncedOne)
{
    PromptFixture fixture;
    // An ASSERT, because the next step means nothing unless a detected prompt is active.
    ASSERT_TRUE(fixture.settle(U"Password: "));
    setPasswordDetect(&fixture.terminal, false);
    EXPECT_FALSE(passwordPromptActive(&fixture.terminal));

    setPasswordDetect(&fixture.terminal, true);
    fixture.terminal.passwordPromptAnnounced = 1;
    VT::setPasswordPromptActive(fixture.terminal, static_cast<Modes::PasswordPrompt>(1));
    // The prompt is now an announced one, so turning detection off must not end it or add an
    // event. The three events below are the detection, its end and the announcement.
    setPasswordDetect(&fixture.terminal, false);
    EXPECT_TRUE(passwordPromptActive(&fixture.terminal));
    EXPECT_EQ(fixture.log, (EventLog {"window.password 1", "window.password 0", "window.password 1"}));

    // Values other than 1 are inactive.
    VT::setPasswordPromptActive(fixture.terminal, static_cast<Modes::PasswordPrompt>(7));
    EXPECT_FALSE(passwordPromptActive(&fixture.terminal));
    // A null terminal reads as having no prompt, and the setter below only has to return.
    EXPECT_FALSE(passwordPromptActive(nullptr));
    setPasswordDetect(nullptr, true);
}

TEST(PasswordPrompt, APromptPrintedByTheProgramIsReportedOnceAfterTheChunk)
{
    TestTerminal t;
    setPasswordDetect(t.terminal.get(), true);
    // The prompt line arrives in two parts. The first chunk ends in "[sudo] " and reports nothing,
    // the second completes the prompt and reports it, and the empty third finds no change.
    t.feed("$ sudo ls\r\n[sudo] ");
    t.feed("Password: ");
    t.feed("");
    EXPECT_EQ(t.log, (EventLog {"window.password 1"}));

    // The line discipline, when the caller passes it, outranks the screen.
    FixedFacts facts;
    facts.discipline = discipline(true, true);
    // Even an empty chunk settles the prompt, so echo being on ends it although "Password: " is
    // still on the screen.
    VT::processBytes(t.terminal.get(), "", &facts);
    EXPECT_EQ(t.log.back(), "window.password 0");
}

TEST(Bell, BelInTheOutputRingsThroughTheRoute)
{
    TestTerminal t;
    // The second BEL sits inside a DCS string and still rings. Both reach the route, but nothing
    // takes the pending bell in between, so the count stays at 1.
    t.feed("\a\x1bP\a\x1b\\");
    EXPECT_EQ(t.log, (EventLog {"bell", "bell"}));
    EXPECT_EQ(t->bellCount, 1);
    EXPECT_EQ(t->bellSeen, 1);
}

TEST(PasswordPrompt, HardResetKeepsDetectionAndEndsAnActivePrompt)
{
    TestTerminal t;
    setPasswordDetect(t.terminal.get(), true);
    // Leaves a pending bell and a count of 1 behind, so the checks after the reset can show that
    // both survive it.
    t.feed("\a");
    t.feed("Password: ");
    // Drops the bell and the prompt's start from the log, so what remains comes from the reset
    // alone: first the end of the prompt, then the redraw request.
    t.log.clear();
    hardReset(*t);
    EXPECT_TRUE(t->passwordDetect);
    EXPECT_FALSE(passwordPromptActive(t.terminal.get()));
    EXPECT_EQ(t->bellPending, 1);
    EXPECT_EQ(t->bellCount, 1);
    EXPECT_EQ(t.log, (EventLog {"window.password 0", "window.invalidate"}));
}
