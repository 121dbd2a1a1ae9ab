// The palette's state machine driven as a user drives it: open, type, move, drill in, confirm.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "palette/BeamSession.h"

namespace Halcyrune::CommandPalette {
namespace {

using Kind = BeamAction::Kind;

PaletteCommand command(std::string id, std::string label, ControlKind control = ControlKind::Plain)
{
    PaletteCommand made;
    made.id = std::move(id);
    made.label = std::move(label);
    made.control = control;
    return made;
}

// Each byte is sent as a code point of its own, so this helper suits ASCII only. The cast keeps a
// negative char from turning into a huge code point.
void type(BeamSession& session, std::string_view text)
{
    for (char c : text)
        session.apply(BeamEvent::Text, static_cast<unsigned char>(c));
}

// An open palette with a font size editor in Settings and a theme chooser in Commands.
BeamSession openSession(std::int32_t rows = 0)
{
    BeamSession session;
    std::vector<PaletteCommand> commands;
    // Numbering from 100 gives all labels three digits, so their text order and numeric order
    // agree.
    for (std::int32_t k = 0; k < rows; ++k)
        commands.push_back(command("action." + std::to_string(k), "Action " + std::to_string(100 + k)));
    commands.push_back(command("beam.theme", "Change Theme", ControlKind::Choice));
    session.setCommands(Scope::Commands, commands);
    session.setCommands(Scope::Settings, {command("beam.setting.font.size", "font \u00B7 size", ControlKind::Number)});
    session.setOptions("beam.theme", {{"Noir"}, {"Dracula"}, {"Solarized Dark"}}, 0);
    // The fields are the value 14, the range 6 to 96, the step 0.25 and the unit.
    session.setNumber("beam.setting.font.size", PaletteNumber {14, 6, 96, 0.25, "pt"});
    session.activateScope(Scope::Commands);
    // Toggle opens the palette last, after commands, options and numbers are in place. Without
    // extra rows the Commands list holds just the theme chooser.
    session.apply(BeamEvent::Toggle);
    return session;
}

TEST(BeamSession, TheNumberEditorStepsAndFallsBackToTheStoredValue)
{
    BeamSession session = openSession();
    // A # typed into the list switches to the Settings scope and is not kept as query text.
    type(session, "#");
    EXPECT_EQ(session.activeScope, Scope::Settings);
    ASSERT_EQ(session.state.rows.size(), 1u);
    EXPECT_TRUE(session.state.rows[0].drillable);
    EXPECT_EQ(session.apply(BeamEvent::DrillIn).kind, Kind::None);
    EXPECT_TRUE(session.state.numberEditing);
    EXPECT_EQ(session.state.drillTitle, "font \u00B7 size");
    EXPECT_EQ(session.state.query, "14");
    EXPECT_EQ(session.state.message, "6\u201396 pt");
    // Previous means up in the editor, so it adds one step: 14 becomes 14.25.
    session.apply(BeamEvent::Previous);
    EXPECT_EQ(session.state.query, "14.25");
    type(session, "x");
    EXPECT_EQ(session.state.query, "14.25x");
    // The text 14.25x is not a number, so the run carries the stored 14. The step had changed only
    // the text, never the stored value.
    const BeamAction action = session.apply(BeamEvent::Activate);
    EXPECT_EQ(action.kind, Kind::Run);
    EXPECT_EQ(action.id, "beam.setting.font.size");
    EXPECT_EQ(action.number, 14);
    EXPECT_FALSE(session.state.open);
    EXPECT_FALSE(session.state.numberEditing);
}

// Spaces and tabs around a number are allowed, but any other extra character rejects the text as a
// whole. Readable values outside the range are clamped, so 2 gives 6; inf, nan and blank text fall
// back to 14.
TEST(BeamSession, TheEditorsTextIsReadWhollyOrNotAtAll)
{
    struct Case {
        const char* text;
        double number;
    };
    // The stored value is 14 in 6..96; '1e3' reads as 1000 and is clamped.
    const Case cases[] = {{" 12.5\t", 12.5}, {"12px", 14}, {"", 14}, {"   ", 14}, {"1e3", 96}, {"inf", 14},
        {"nan", 14}, {"7", 7}, {"2", 6}};
    for (const Case& c : cases) {
        BeamSession session = openSession();
        type(session, "#");
        session.apply(BeamEvent::Activate);
        ASSERT_TRUE(session.state.numberEditing);
        // The editor opens with 14 already in it, which has to be erased or the typed text would
        // be added to it.
        while (!session.state.query.empty())
            session.apply(BeamEvent::Backspace);
        type(session, c.text);
        const BeamAction action = session.apply(BeamEvent::ActivateModified);
        EXPECT_EQ(action.kind, Kind::Run) << c.text;
        EXPECT_TRUE(action.modified);
        EXPECT_EQ(action.number, c.number) << "'" << c.text << "'";
    }
    BeamSession session = openSession();
    // With a range up to 5000 the same 1e3 comes through as 1000, which shows that the 96 above
    // came from clamping. The command itself is Plain, so the number registered for its id is what
    // makes it editable.
    session.setNumber("n", PaletteNumber {5, 0, 5000, 1, ""});
    session.setCommands(Scope::Commands, {command("n", "Number")});
    session.apply(BeamEvent::Activate);
    while (!session.state.query.empty())
        session.apply(BeamEvent::Backspace);
    type(session, "1e3");
    EXPECT_EQ(session.apply(BeamEvent::Activate).number, 1000);
}

TEST(BeamSession, DrillingIntoOptionsAndTheDeepSearch)
{
    BeamSession session = openSession();
    ASSERT_EQ(session.state.rows.size(), 1u);
    session.apply(BeamEvent::Activate); // drillable: drills in, runs nothing
    EXPECT_EQ(session.drillId, "beam.theme");
    ASSERT_EQ(session.state.rows.size(), 3u);
    EXPECT_EQ(session.state.selected, 0); // the current option
    EXPECT_TRUE(session.state.rows[0].current);

    // "#" while drilled switches the list behind, and the theme's options stay shown.
    type(session, "#");
    EXPECT_EQ(session.activeScope, Scope::Settings);
    EXPECT_EQ(session.state.query, "");
    EXPECT_EQ(session.state.rows.size(), 3u);
    type(session, "zz");
    EXPECT_TRUE(session.state.rows.empty());
    EXPECT_EQ(session.state.message, "no matching values");
    session.apply(BeamEvent::Back);
    EXPECT_TRUE(session.drillId.empty());
    EXPECT_EQ(session.state.query, ""); // the text before the drill

    // From the unscoped list, an option is found by name and runs with its index.
    session.apply(BeamEvent::Cancel);
    EXPECT_EQ(session.activeScope, Scope::Commands);
    // The search looks inside choosers as well. The match carries its parent's label as detail and
    // cannot be drilled into, so Activate runs it at once, with index 1 because Dracula is the
    // second option.
    type(session, "dracu");
    ASSERT_EQ(session.state.rows.size(), 1u);
    EXPECT_EQ(session.state.rows[0].detail, "Change Theme");
    EXPECT_FALSE(session.state.rows[0].drillable);
    const BeamAction action = session.apply(BeamEvent::Activate);
    EXPECT_EQ(action.kind, Kind::Run);
    EXPECT_EQ(action.id, "beam.theme");
    EXPECT_EQ(action.optionIndex, 1);
    EXPECT_FALSE(session.state.open);

    BeamSession missing = openSession();
    missing.setCommands(Scope::Commands, {command("gone", "Gone")});
    // No options were ever set for this id, so the drill shows a message of its own, distinct from
    // the one for a filter that matches nothing.
    missing.enterDrill("gone", missing.state.rows[0]);
    EXPECT_EQ(missing.state.message, "no values");
}

// Moves stop at both ends instead of wrapping round. The list scrolls only as far as needed: with
// ten visible rows the selection reaches row 9 without scrolling, and row 10 moves the top to 1.
TEST(BeamSession, MovesKeepTheSelectionInView)
{
    BeamSession session = openSession(24); // 25 rows, 10 visible
    ASSERT_EQ(session.state.rows.size(), 25u);
    session.apply(BeamEvent::Previous);
    EXPECT_EQ(session.state.selected, 0);
    for (int k = 0; k < 9; ++k)
        session.apply(BeamEvent::Next);
    EXPECT_EQ(session.state.scrollTop, 0);
    session.apply(BeamEvent::Next);
    EXPECT_EQ(session.state.selected, 10);
    EXPECT_EQ(session.state.scrollTop, 1);
    session.apply(BeamEvent::First);
    session.apply(BeamEvent::PageDown);
    EXPECT_EQ(session.state.selected, 10);
    session.apply(BeamEvent::Last);
    EXPECT_EQ(session.state.selected, 24);
    // The last page starts at 25 - 10 = 15, so the view does not run past the final row.
    EXPECT_EQ(session.state.scrollTop, 15);
    session.apply(BeamEvent::Next);
    EXPECT_EQ(session.state.selected, 24);
    // A viewport of zero rows must not upset the page and scroll arithmetic; the top still ends at
    // 0.
    session.setViewportRows(0);
    session.apply(BeamEvent::First);
    session.apply(BeamEvent::PageUp);
    EXPECT_EQ(session.state.scrollTop, 0);

    type(session, "qqq");
    EXPECT_EQ(session.state.message, "no matches");
    const std::uint64_t before = session.state.revision;
    session.apply(BeamEvent::Next);
    // With no rows the selection is -1 and Next cannot move it, yet the step raises the revision
    // by one.
    EXPECT_EQ(session.state.selected, -1);
    EXPECT_EQ(session.state.revision, before + 1);
}

TEST(BeamSession, StepsThatChangeNothingAreNotCounted)
{
    BeamSession session = openSession();
    const std::uint64_t revision = session.state.revision;
    // Neither an event value of 14 nor Backspace on an empty query does anything, so the revision
    // must stay put.
    EXPECT_EQ(session.apply(static_cast<BeamEvent>(14)).kind, Kind::None);
    EXPECT_EQ(session.apply(BeamEvent::Backspace).kind, Kind::None); // empty query
    EXPECT_EQ(session.state.revision, revision);

    // Backspace takes a whole character and never leaves the scope.
    type(session, "#");
    // The accented letter goes in as one code point and is stored as two bytes. Backspace must
    // remove both, or half a character would remain.
    session.apply(BeamEvent::Text, U'\u00E9');
    EXPECT_EQ(session.state.query, "\xC3\xA9");
    session.apply(BeamEvent::Backspace);
    EXPECT_EQ(session.state.query, "");
    EXPECT_EQ(session.activeScope, Scope::Settings);

    // Closing keeps the scope; opening clears the text.
    type(session, "size");
    EXPECT_EQ(session.apply(BeamEvent::Toggle).kind, Kind::Closed);
    // Events other than the opening one have no effect while the palette is closed.
    EXPECT_EQ(session.apply(BeamEvent::Next).kind, Kind::None);
    session.apply(BeamEvent::Toggle);
    EXPECT_EQ(session.state.scope, Scope::Settings);
    EXPECT_EQ(session.state.query, "");

    // Back clears the text, then closes; Cancel in a scope returns to the unscoped list.
    type(session, "x");
    // Back works in stages: it first clears the text and keeps the palette open. Only after Cancel
    // has left the scope does a Back on empty text close it here.
    EXPECT_EQ(session.apply(BeamEvent::Back).kind, Kind::None);
    EXPECT_TRUE(session.state.open);
    EXPECT_EQ(session.apply(BeamEvent::Cancel).kind, Kind::None);
    EXPECT_EQ(session.activeScope, Scope::Commands);
    EXPECT_EQ(session.apply(BeamEvent::Back).kind, Kind::Closed);
}

} // namespace
} // namespace Halcyrune::CommandPalette
