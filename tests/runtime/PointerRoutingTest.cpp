/*
 * Sends pointer and wheel events through the routing code and compares the bytes, selection
 * changes and hints that come out. A Pane keeps what one event leaves for the next, so the order
 * of calls inside a test matters: modes are fed first, then a press, its motion and its release.
 * Functions for button codes, chords, policy and pointer shapes are called directly. Event rows
 * and columns count from 0, while cell reports to the program count from 1.
 */
#include <gtest/gtest.h>

#include "preferences/Values.h"
#include "runtime/PointerRouting.h"
#include "runtime/TerminalAccess.h"
#include "selection/Session.h"
#include "vt/BytePipeline.h"
#include "vt/Replies.h"
#include "vt/Terminal.h"
#include "vt/WindowOperations.h"

#include <limits>
#include <memory>
#include <string>

using namespace Halcyrune;
using namespace Halcyrune::Input;
// Named, not anonymous: the tests share a batch with others whose own panes and kinds would clash.
namespace PointerRoutingTesting {

using Kind = PointerFact::Kind;

// A pane: its terminal, selection session, pointer ladder and the policy of the default preferences.
struct Pane {
    // Expected edge positions, such as row 4 and column 19, rest on this default size.
    Pane(int columns = 20, int rows = 5)
        : terminal(Runtime::TerminalAccess::makeTerminal(columns, rows, Modes::ReflowMode::keepLines, false))
    {
        Selection::init(selection);
    }

    // Modes are switched by sequences fed here, on the same path as program output.
    void feed(std::string_view bytes) { VT::processBytes(terminal.get(), bytes); }

    // Time is counted in ticks. With the default, all events fall on the same tick, so time limits
    // matter only where a test passes its own values.
    PointerRoute route(PointerFact fact, Ticks now = 100)
    {
        return routePointer(ladder, *terminal, &selection, fact, policy, now);
    }

    // Uses the same ladder as route(), but takes neither a time nor the selection.
    ScrollRoute scroll(ScrollFact fact) { return routeScroll(ladder, *terminal, fact, tuning); }

    std::unique_ptr<Terminal> terminal;
    Selection::Session selection;
    // Carries state from one event to the next, so tests that must start from nothing make a new
    // Pane or a ladder of their own.
    PointerLadder ladder;
    PointerPolicy policy = pointerPolicyFromPreferences(Preferences::Values {});
    Screen::ScrollTuning::Policy tuning;
};

// Builds a fact without modifiers. The fractional position sits exactly on the left and top edge
// of the cell, so tests about carets overwrite it.
PointerFact event(Kind kind, PointerButton button, std::int64_t row, std::int64_t column)
{
    PointerFact fact;
    fact.kind = kind;
    fact.button = button;
    fact.row = row;
    fact.column = column;
    fact.columnPosition = static_cast<double>(column);
    fact.rowPosition = static_cast<double>(row);
    // Motion counts as a drag by default; a test of plain hovering has to clear this.
    fact.buttonHeld = kind == Kind::motion;
    return fact;
}

PointerFact press(std::int64_t row, std::int64_t column, PointerButton button = PointerButton::left)
{
    return event(Kind::press, button, row, column);
}

PointerFact release(std::int64_t row, std::int64_t column, PointerButton button = PointerButton::left)
{
    return event(Kind::release, button, row, column);
}

PointerFact motion(std::int64_t row, std::int64_t column, PointerButton button = PointerButton::left)
{
    return event(Kind::motion, button, row, column);
}

PointerFact shifted(PointerFact fact)
{
    fact.shift = true;
    return fact;
}


TEST(PointerCodes, ButtonsWheelsAndModifiersHaveTheirXtermCodes)
{
    // The first three buttons take 0 to 2, no button is 3, and buttons 8 to 11 start at 128.
    const std::pair<PointerButton, int> buttons[] = {
        {PointerButton::left, 0},     {PointerButton::middle, 1},   {PointerButton::right, 2},
        {PointerButton::other, 0},    {PointerButton::none, 3},     {PointerButton::button8, 128},
        {PointerButton::button9, 129}, {PointerButton::button10, 130}, {PointerButton::button11, 131},
    };
    for (auto [button, code] : buttons)
        EXPECT_EQ(xtermButtonCode(button), code) << static_cast<int>(button);
    // A value outside the enumeration gets 0, the same as an unnamed button.
    EXPECT_EQ(xtermButtonCode(static_cast<PointerButton>(9)), 0);

    // Vertical motion gives 64 or 65 by its sign, horizontal 66 or 67. With (2, 1) the larger
    // horizontal part decides.
    EXPECT_EQ(xtermWheelButtonCode(wheelDirectionFromScrollDelta(0, 1)), 64);
    EXPECT_EQ(xtermWheelButtonCode(wheelDirectionFromScrollDelta(0, -1)), 65);
    EXPECT_EQ(xtermWheelButtonCode(wheelDirectionFromScrollDelta(2, 1)), 66);
    EXPECT_EQ(xtermWheelButtonCode(wheelDirectionFromScrollDelta(-2, 1)), 67);
    // An unknown direction falls back to 65, the code for a downward wheel.
    EXPECT_EQ(xtermWheelButtonCode(static_cast<WheelDirection>(7)), 65);
    // The part with the larger magnitude wins and keeps its sign: 4 is more than 3, so the result
    // is -4.
    EXPECT_EQ(wheelDominantDelta(3, -4), -4);
    EXPECT_EQ(wheelDominantDelta(5, -4), 5);
    // Shift adds 4, Alt 8 and Control 16, together 28. These are added to button codes, as in 1 +
    // 4 = 5 for Shift with the middle button.
    EXPECT_EQ(xtermMouseModifiers(true, true, true), 28);
    EXPECT_EQ(xtermMouseModifiers(false, true, false), 8);
}

TEST(PointerCodes, ChordSpecsNameModifiersLoosely)
{
    // The four numbers stand for Super, Control, Alt and Shift in this order. Case and blanks do
    // not matter, and an unknown name is skipped without spoiling the rest: "hyper+shift" is Shift
    // alone.
    const std::pair<const char*, ModifierChord> cases[] = {
        {"shift", {0, 0, 0, 1}},
        {" Ctrl + ALT ", {0, 1, 1, 0}},
        {"control+option", {0, 1, 1, 0}},
        {"cmd", {1, 0, 0, 0}},
        {"win+meta", {1, 0, 1, 0}},
        {"opt", {0, 0, 1, 0}},
        {"", {}},
        {"hyper+shift", {0, 0, 0, 1}},
        {"controll", {}}, // longer than any name
    };
    for (auto [chordText, chord] : cases)
        EXPECT_EQ(chordFromSpec(chordText), chord) << chordText;

    // A chord has to match exactly, so Shift with Control is not the Shift chord. An empty chord
    // is not held even when no modifier is down; otherwise an unset preference would apply to each
    // plain event.
    PointerFact fact;
    fact.shift = true;
    EXPECT_TRUE(chordHeld(chordFromSpec("shift"), fact));
    fact.control = true;
    EXPECT_FALSE(chordHeld(chordFromSpec("shift"), fact));
    EXPECT_FALSE(chordHeld(ModifierChord {}, PointerFact {}));
}

TEST(PointerCodes, MotionDedupForgetsPixelsOnAPress)
{
    MotionDedup dedup;
    EXPECT_TRUE(dedup.shouldReport(1, 2));
    EXPECT_FALSE(dedup.shouldReport(1, 2));
    // Pixels are remembered apart from cells, so the cell reported before does not suppress this
    // one.
    EXPECT_TRUE(dedup.shouldReport1016(10, 10));
    EXPECT_FALSE(dedup.shouldReport1016(10, 10));
    // The press stores its cell, so motion inside that cell stays silent, but it drops the stored
    // pixel, and the same pixel is reported once more.
    dedup.notePress(1, 2);
    EXPECT_FALSE(dedup.shouldReport(1, 2));
    EXPECT_TRUE(dedup.shouldReport1016(10, 10));
}

TEST(PointerRouting, ALeftPressIsReportedUnlessTheSelectChordIsHeld)
{
    Pane pane;
    pane.feed("\x1b[?1000h\x1b[?1006h");
    // Row 0, column 0 is sent as 1;1. The final M marks a press and the m below a release.
    EXPECT_EQ(pane.route(press(0, 0)).reportBytes(), "\x1b[<0;1;1M");
    EXPECT_EQ(pane.route(release(0, 0)).reportBytes(), "\x1b[<0;1;1m");

    // Shift is the select chord of the default policy, so the press starts a selection and the
    // program hears nothing of it.
    const PointerRoute selecting = pane.route(shifted(press(0, 0)));
    EXPECT_EQ(selecting.reportBytes(), "");
    EXPECT_TRUE(selecting.handled);
    EXPECT_TRUE(selecting.gestureActive);
    // Ends the selecting gesture before other buttons are tried.
    pane.route(shifted(release(0, 0)));

    // Other buttons are reported whatever the modifiers; Shift shows in the code.
    EXPECT_EQ(pane.route(shifted(press(1, 2, PointerButton::middle))).reportBytes(), "\x1b[<5;3;2M");
    // Column comes before row, each counted from 1, so (1, 2) is sent as 3;2. Shift adds 4 to the
    // right button's 2.
    EXPECT_EQ(pane.route(shifted(press(1, 2, PointerButton::right))).reportBytes(), "\x1b[<6;3;2M");
}

TEST(PointerRouting, AReportedPressClearsTheSelection)
{
    Pane pane;
    pane.feed("hello world");
    // Tracking is still off, so this drag selects text and is not reported.
    pane.route(press(0, 0));
    pane.route(motion(0, 4));
    pane.route(release(0, 4));
    ASSERT_TRUE(pane.selection.selection.active);

    pane.feed("\x1b[?1000h");
    const PointerRoute route = pane.route(press(2, 2));
    // The older encoding sends one byte per value with 32 added: button 0 is a blank, and column 2
    // and row 2 are each 3 + 32, the character #.
    EXPECT_EQ(route.reportBytes(), "\x1b[M ##");
    // The press went to the program, but the caller still has to redraw, since the old selection
    // vanished with it.
    EXPECT_TRUE(route.selectionChanged);
    EXPECT_TRUE(route.repaint);
    EXPECT_FALSE(pane.selection.selection.active);
}

TEST(PointerRouting, MotionIsReportedOncePerCellOrPixel)
{
    Pane pane;
    pane.feed("\x1b[?1003h\x1b[?1006h");
    PointerFact hover = motion(1, 1, PointerButton::none);
    hover.buttonHeld = false;
    // 35 is 3 for no button plus 32 for motion.
    EXPECT_EQ(pane.route(hover).reportBytes(), "\x1b[<35;2;2M");
    hover.pixelX = 15; // a new pixel, the same cell
    hover.pixelY = 25;
    EXPECT_EQ(pane.route(hover).reportBytes(), "");
    hover.column = 2;
    EXPECT_EQ(pane.route(hover).reportBytes(), "\x1b[<35;3;2M");

    pane.feed("\x1b[?1016h");
    // In pixel mode the position is sent as given, without adding 1. It goes out although the cell
    // is unchanged, because this pixel was not reported before.
    EXPECT_EQ(pane.route(hover).reportBytes(), "\x1b[<35;15;25M");
    EXPECT_EQ(pane.route(hover).reportBytes(), "");
    hover.pixelX = 16;
    EXPECT_EQ(pane.route(hover).reportBytes(), "\x1b[<35;16;25M");

    // Positions beyond the text area are limited to it.
    publishPixelGeometry(*pane.terminal, {10, 20, 200, 100, 0, 0});
    // The text area was set to 200 by 100 pixels, so 500 becomes 200, while 25 fits and stays.
    hover.pixelX = 500;
    EXPECT_EQ(pane.route(hover).reportBytes(), "\x1b[<35;200;25M");
}

TEST(PointerRouting, HighlightTrackingEndsWithTheReleaseCell)
{
    Pane pane;
    pane.feed("\x1b[?1001h");
    // Under mode 1001 the press is reported as usual and leaves a tracking request open, which the
    // next release answers in a form of its own.
    const PointerRoute start = pane.route(press(1, 2));
    EXPECT_EQ(start.reportBytes(), "\x1b[M #\"");
    EXPECT_TRUE(start.highlightTracking);

    const PointerRoute end = pane.route(release(3, 7));
    // Column and row are counted from 1 and then raised by 32, hence the 33.
    EXPECT_EQ(end.reportBytes(), std::string("\x1b[t") + char(7 + 33) + char(3 + 33));
    EXPECT_TRUE(end.highlightTracking);
    EXPECT_TRUE(end.handled);
    // Nothing is pending any more: the next release is an ordinary report.
    EXPECT_EQ(pane.route(release(3, 7)).reportBytes(), "\x1b[M#($");

    pane.route(press(1, 2));
    // Row 9, column 40 lies outside the grid of 20 by 5, so the answer names the pressed cell
    // instead: column 3 and row 2, counted from 1.
    const PointerRoute outside = pane.route(release(9, 40));
    EXPECT_EQ(outside.reportBytes(), std::string("\x1b[t") + char(3 + 32) + char(2 + 32));
}

TEST(PointerRouting, AClickOnThePromptLineMovesTheCursorWithArrowKeys)
{
    Pane pane(10, 5);
    pane.feed("\x1b[?2001h$ abcdefghijklmn"); // the line wraps once; the cursor is at row 1, column 6
    pane.route(press(0, 4));
    // The cursor is 10 + 6 = 16 cells into the wrapped line and the click is at 4, which makes 12
    // steps to the left across the wrap.
    EXPECT_EQ(pane.route(release(0, 4)).keyBytes(), "\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D");

    // Nothing answers the keys, so the cursor is still at column 6. A click at 8, past the text,
    // asks for 2 steps to the right.
    pane.route(press(1, 8));
    EXPECT_EQ(pane.route(release(1, 8)).keyBytes(), "\x1b[C\x1b[C");

    // Application cursor keys.
    pane.feed("\x1b[?1h");
    pane.route(press(1, 7));
    EXPECT_EQ(pane.route(release(1, 7)).keyBytes(), "\x1bOC");

    // Another logical line, a release elsewhere, or a double click send nothing.
    pane.route(press(3, 1));
    EXPECT_EQ(pane.route(release(3, 1)).keyBytes(), "");
    pane.route(press(1, 2));
    EXPECT_EQ(pane.route(release(1, 3)).keyBytes(), "");
    PointerFact second = press(1, 2);
    second.clickCount = 2;
    pane.route(second);
    // The release repeats the click count of its press, as a front end reports both halves of a
    // double click.
    PointerFact secondRelease = release(1, 2);
    secondRelease.clickCount = 2;
    EXPECT_EQ(pane.route(secondRelease).keyBytes(), "");
    // Too late.
    pane.route(press(1, 2), 100);
    // The press was at tick 100, so this release comes 31 ticks later and no longer counts as a
    // click.
    EXPECT_EQ(pane.route(release(1, 2), 131).keyBytes(), "");
}

TEST(PointerRouting, ARepeatedRightReleaseDeletesTheSelectedCharactersAtThePrompt)
{
    Pane pane(10, 5);
    pane.feed("\x1b[?2003h\xe4\xb8\xad" "a"); // 中 covers columns 0 and 1, a is at column 2
    pane.route(press(0, 0));
    PointerFact overA = motion(0, 2);
    overA.columnPosition = 2.7; // the caret after a
    pane.route(overA);
    pane.route(release(0, 2));
    ASSERT_TRUE(pane.selection.selection.active);

    // A single right click only leaves the selection as it is; nothing is deleted until the click
    // count reaches 2.
    EXPECT_EQ(pane.route(press(0, 2, PointerButton::right), 200).keyBytes(), "");
    EXPECT_EQ(pane.route(release(0, 2, PointerButton::right), 201).keyBytes(), "");
    PointerFact again = press(0, 2, PointerButton::right);
    again.clickCount = 2;
    pane.route(again, 210);
    PointerFact againRelease = release(0, 2, PointerButton::right);
    againRelease.clickCount = 2;
    // One delete byte for each character, not each column: the selection covers three columns but
    // two characters.
    EXPECT_EQ(pane.route(againRelease, 211).keyBytes(), "\x7f\x7f");
}

TEST(PointerRouting, TheDragHintShowsOnTheFirstThreeDragsUnderTracking)
{
    Pane pane;
    pane.feed("\x1b[?1002h");
    for (int drag = 1; drag <= 4; ++drag) {
        // Each round uses the same ticks, so the fourth drag goes without a hint because of the
        // count and not because time has passed.
        pane.route(press(0, 0), 100);
        PointerFact drag2 = motion(0, 2);
        drag2.hintAllowed = true;
        const PointerRoute route = pane.route(drag2, 101);
        // 2 is the hint for dragging under tracking, and 0 means that none is started.
        EXPECT_EQ(route.hint, drag <= 3 ? 2 : 0) << drag;
        pane.route(release(0, 2), 102);
    }
    // The third drag started its hint at tick 101. It shows through tick 280 and is gone at 281,
    // which is also the tick the ladder names for its expiry.
    EXPECT_EQ(hintShowing(pane.ladder, 101 + 179), 2);
    EXPECT_EQ(hintShowing(pane.ladder, 101 + 180), 0);
    EXPECT_EQ(hintExpiryTicks(pane.ladder), 101u + 180u);

    // A drag of one cell shows nothing.
    Pane near;
    near.feed("\x1b[?1002h");
    near.route(press(0, 0));
    // One row down and one column across still counts as a single cell.
    PointerFact short1 = motion(1, 1);
    short1.hintAllowed = true;
    EXPECT_EQ(near.route(short1).hint, 0);
}

TEST(PointerRouting, PointerLockSendsRelativeMotionInPixelMode)
{
    Pane pane;
    pane.feed("\x1b[?1006h");
    // Set in the terminal directly; the test needs the mode to be on, not the sequence that
    // requests it.
    pane.terminal->pointer.mode7403 = true;
    PointerFact moved = motion(3, 3, PointerButton::none);
    moved.deltaX = 5;
    moved.deltaY = -2;
    PointerRoute route = pane.route(moved);
    // The motion is taken even though no report goes out, so the caller does not use it for
    // anything else.
    EXPECT_TRUE(route.handled);
    EXPECT_EQ(route.reportBytes(), ""); // without 1016 nothing is sent

    pane.feed("\x1b[?1016h");
    // Relative motion is sent around 32768 so that no field turns negative: 5 becomes 32773 and -2
    // becomes 32766.
    EXPECT_EQ(pane.route(moved).reportBytes(), "\x1b[<35;32773;32766M");
    // Without movement there is nothing to send, even in pixel mode.
    moved.deltaX = 0;
    moved.deltaY = 0;
    EXPECT_EQ(pane.route(moved).reportBytes(), "");
}

TEST(PointerScroll, TheWheelBecomesCursorKeysOnTheAlternateScreen)
{
    Pane pane;
    ScrollFact notch;
    notch.dy = 1;
    const ScrollRoute primary = pane.scroll(notch);
    // On the primary screen no bytes are produced; the caller is told to move the view by the
    // given number of lines.
    EXPECT_TRUE(primary.scrollsViewport);
    EXPECT_EQ(primary.lines, 1);

    // Both modes are needed: 1049 shows the alternate screen and 1007 turns the wheel into cursor
    // keys there.
    pane.feed("\x1b[?1049h\x1b[?1007h");
    EXPECT_EQ(pane.scroll(notch).text(), "\x1b[A");
    notch.dy = -1;
    EXPECT_EQ(pane.scroll(notch).text(), "\x1b[B");
    pane.feed("\x1b[?1h");
    notch.dy = 1;
    EXPECT_EQ(pane.scroll(notch).text(), "\x1bOA");

    notch.dy = 500;
    const ScrollRoute burst = pane.scroll(notch);
    // A notch of 500 would ask for 500 keys of 3 bytes. The text stops at 170 whole keys, 510
    // bytes, so no sequence is cut in the middle.
    EXPECT_EQ(burst.length, 170u * 3u);
    EXPECT_TRUE(burst.handled);

    notch.dy = 0;
    EXPECT_EQ(pane.scroll(notch).length, 0u);
}

TEST(PointerScroll, UnderTrackingTheWheelIsReported)
{
    Pane pane;
    pane.feed("\x1b[?1000h\x1b[?1006h");
    ScrollFact notch;
    notch.dy = 1;
    notch.row = 1;
    notch.column = 4;
    notch.control = true;
    // 64 for the upward wheel plus 16 for Control gives 80.
    EXPECT_EQ(pane.scroll(notch).text(), "\x1b[<80;5;2M");

    // A touchpad sends one report per line, its fractions carried over.
    ScrollFact swipe;
    swipe.precise = true;
    swipe.dy = -2.5;
    // -2.5 lines give two downward reports and leave -0.5. The next -0.5 makes that a full line
    // and brings the third.
    EXPECT_EQ(pane.scroll(swipe).text(), "\x1b[<65;1;1M\x1b[<65;1;1M");
    swipe.dy = -0.5;
    EXPECT_EQ(pane.scroll(swipe).text(), "\x1b[<65;1;1M");
    swipe.dy = 0.4;
    // 0.4 of a line upward is not enough for a report, so the event counts as not handled.
    EXPECT_FALSE(pane.scroll(swipe).handled);
}

TEST(PointerLock, TheReleaseChordMustBeHeldFor30Ticks)
{
    PointerLadder ladder;
    notePointerLockGrab(ladder, true);
    PointerLockKeyState keys;
    keys.control = true;
    keys.super = true;
    // Noting the chord starts its clock at tick 1000; the tick function only checks whether the
    // time has passed.
    notePointerLockChord(ladder, keys, 1000);
    EXPECT_FALSE(tickPointerLockChord(ladder, keys, 1029));
    // Tells the caller how long to sleep: 30 - 29 leaves 1 tick. When no chord is being timed the
    // answer is 0, as after the release below.
    EXPECT_EQ(pointerLockChordTicksUntilDeadline(ladder, 1029), 1u);
    EXPECT_TRUE(tickPointerLockChord(ladder, keys, 1030));
    EXPECT_FALSE(tickPointerLockChord(ladder, keys, 1031)); // released once
    EXPECT_EQ(pointerLockChordTicksUntilDeadline(ladder, 1031), 0u);

    notePointerLockChord(ladder, keys, 2000);
    keys.shift = true;
    notePointerLockChord(ladder, keys, 2010);
    keys.shift = false;
    // Shift broke the chord at tick 2010. Control and Super alone do not bring the old clock back,
    // as no new start was noted after that.
    EXPECT_FALSE(tickPointerLockChord(ladder, keys, 2040));

    // Not grabbed: nothing is held.
    notePointerLockGrab(ladder, false);
    notePointerLockChord(ladder, keys, 3000);
    EXPECT_FALSE(tickPointerLockChord(ladder, keys, 3100));
}

TEST(PointerLock, TheHintShowsOnTheFirstThreeGrabsOnly)
{
    PointerLadder ladder;
    for (int grab = 1; grab <= 4; ++grab) {
        notePointerLockGrab(ladder, true);
        notePointerLockGrab(ladder, true); // already grabbed: not counted again
        // Here 1 is the hint for a grabbed pointer. The repeated call above must not use up one of
        // the three showings.
        EXPECT_EQ(hintShowing(ladder, 0), grab <= 3 ? 1 : 0) << grab;
        // Letting go is what makes the next grab count as a new one.
        notePointerLockGrab(ladder, false);
    }
}

TEST(PointerPolicy, ReportingStateFollowsTheChords)
{
    const PointerPolicy policy = pointerPolicyFromPreferences(Preferences::Values {});
    // By default Shift selects text and Alt selects a block, in the field order of the chord test.
    EXPECT_EQ(policy.selectChord, (ModifierChord {0, 0, 0, 1}));
    EXPECT_EQ(policy.blockSelectChord, (ModifierChord {0, 0, 1, 0}));
    EXPECT_TRUE(policy.linksOverrideReporting);
    EXPECT_EQ(policy.deleteByte, 0x7F);

    PointerReportingState state = pointerReportingState({{0, 0, 0, 1}, true, false}, policy);
    EXPECT_TRUE(state.reporting);
    EXPECT_TRUE(state.selectChordHeld);
    // The policy allows links to win over reporting, but that needs Super held alone, as in the
    // next state, and not Shift.
    EXPECT_FALSE(state.linksOverride);
    state = pointerReportingState({{1, 0, 0, 0}, true, false}, policy);
    EXPECT_TRUE(state.superAlone);
    EXPECT_TRUE(state.linksOverride);
    EXPECT_TRUE(pointerReportingState({{}, false, true}, policy).blockSelectChordHeld);
}

TEST(PointerPolicy, TheViewKeepsItsTextWhileSelectingOrWhenAskedTo)
{
    // The policy is asked only when the view is scrolled back and no selection is under way. At
    // offset 0 the view is already live.
    EXPECT_TRUE(isSnapPolicyConsulted(SelectionPresence::none, 3));
    EXPECT_FALSE(isSnapPolicyConsulted(SelectionPresence::selecting, 3));
    EXPECT_FALSE(isSnapPolicyConsulted(SelectionPresence::none, 0));

    // An empty result means that the view shows the live screen and no offset has to be kept.
    EXPECT_EQ(viewportAfterOutput(SelectionPresence::none, 3, OutputSnapPolicy::returnToLive, 100, 10), std::nullopt);
    EXPECT_EQ(viewportAfterOutput(SelectionPresence::selecting, 3, OutputSnapPolicy::returnToLive, 100, 0), 3);
    // To keep the same text in sight the offset grows by the lines added: 3 + 10 = 13. With only
    // 11 lines of history it stops at 11.
    EXPECT_EQ(viewportAfterOutput(SelectionPresence::none, 3, OutputSnapPolicy::hold, 100, 10), 13);
    EXPECT_EQ(viewportAfterOutput(SelectionPresence::none, 3, OutputSnapPolicy::hold, 11, 10), 11);
    EXPECT_EQ(viewportAfterOutput(SelectionPresence::none, 0, OutputSnapPolicy::hold, 11, 10), std::nullopt);
}

TEST(PointerPolicy, TheHoverShapeFollowsTheContextAndTheProgram)
{
    using Shape = PAL::MousePointerShape;
    Pane pane;
    const Terminal* t = pane.terminal.get();
    struct Case {
        PointerShapeContext context;
        Shape shape;
    };
    // The rows with two flags fix the order: the forced default beats a link, and a running
    // selection beats the area past the text.
    const Case free[] = {
        {{}, Shape::text},
        {{.forceDefault = true, .overLink = true}, Shape::standard},
        {{.overLink = true}, Shape::pointer},
        {{.dragging = true}, Shape::grab},
        {{.blockSelect = true}, Shape::crosshair},
        {{.pastText = true}, Shape::standard},
        {{.pastText = true, .selecting = true}, Shape::text},
    };
    for (const Case& c : free)
        EXPECT_EQ(pointerShape(t, c.context), c.shape);
    // Without a terminal there are no modes to look at, and the text shape is used.
    EXPECT_EQ(pointerShape(nullptr, {}), Shape::text);

    pane.feed("\x1b[?1000h");
    EXPECT_EQ(pointerShape(t, {}), Shape::standard);
    // Under tracking the block chord alone changes nothing, since the program gets the press. The
    // crosshair appears once the selection override is held as well.
    EXPECT_EQ(pointerShape(t, {.blockSelect = true}), Shape::standard);
    EXPECT_EQ(pointerShape(t, {.selectionOverride = true}), Shape::text);
    EXPECT_EQ(pointerShape(t, {.blockSelect = true, .selectionOverride = true}), Shape::crosshair);

    // A shape the program set wins over everything but a link.
    pane.feed("\x1b]22;grab\x1b\\");
    EXPECT_EQ(pointerShape(t, {}), Shape::grab);
    EXPECT_EQ(pointerShape(t, {.overLink = true}), Shape::pointer);
}

TEST(PointerRouting, TheLocatorReportsAPressInCells)
{
    Pane pane;
    pane.feed("\x1b[1;2'z\x1b[1'{"); // locator on in cells, button-down events
    PointerFact down = press(2, 3);
    down.locatorModifiers = 4; // the buttons held, as the front end reports them
    const PointerRoute route = pane.route(down);
    EXPECT_TRUE(route.handled);
    // The locator report gives the event, the buttons held, then row and column counted from 1 and
    // the page: row 2, column 3 come out as 3;4.
    EXPECT_EQ(std::string_view(route.locator, route.locatorLength), "\x1b[2;4;3;4;1&w");
    // The locator answer travels in a buffer of its own, so the mouse report stays empty.
    EXPECT_EQ(route.reportBytes(), "");
}

TEST(PointerRouting, APlainPressSelectsBetweenTheCaretsNearestThePointer)
{
    Pane pane;
    pane.feed("abcdefgh");
    // Takes a fractional column: the whole part is the cell and the fraction decides which edge of
    // it is nearer. The row position lies in the middle of the row.
    const auto at = [](Kind kind, double x) {
        PointerFact fact = event(kind, PointerButton::left, 0, static_cast<std::int64_t>(x));
        fact.columnPosition = x;
        fact.rowPosition = 0.5;
        return fact;
    };
    const auto selected = [&] { return Selection::copiedText(pane.selection, *pane.terminal); };
    pane.route(at(Kind::press, 3.3));
    EXPECT_TRUE(pane.selection.caretArmed);
    // 3.3 is nearer to the left edge of column 3 than to the right one.
    EXPECT_EQ(pane.selection.caretAnchorColumn, 3);
    struct Step {
        double x;
        const char* text;
    };
    // The caret is the nearest column edge and the anchor stays at 3. 4.4 gives 4, so column 3 is
    // selected; 2.4 gives 2, so it is column 2; 6.6 gives 7, which takes in columns 3 to 6.
    const Step steps[] = {
        {3.2, ""}, // still on the pressed caret: nothing yet
        {4.4, "d"},
        {2.4, "c"},
        {3.4, ""}, // back on the pressed caret after moving
        {6.6, "defg"},
    };
    for (const Step& step : steps) {
        // A change is reported for steps that select nothing too, so the caller redraws when the
        // selection becomes empty.
        EXPECT_TRUE(pane.route(at(Kind::motion, step.x)).selectionChanged) << step.x;
        EXPECT_EQ(selected(), step.text) << step.x;
    }
    // Below the screen the caret goes to the last row's end.
    PointerFact below = at(Kind::motion, 2.0);
    // The grid has 5 rows, so row 9 is limited to row 4, and the head goes to column 19 whatever
    // the pointer's column is.
    below.row = 9;
    pane.route(below);
    EXPECT_EQ(pane.selection.selection.headRow, 4);
    EXPECT_EQ(pane.selection.selection.headColumn, 19);
    pane.route(at(Kind::release, 6.6));

    // A Shift press, an Alt press, a double click and a press at an unknown position drive cells.
    PointerFact shift = shifted(at(Kind::press, 1.2));
    PointerFact alt = at(Kind::press, 1.2);
    alt.alt = true;
    PointerFact twice = at(Kind::press, 1.2);
    twice.clickCount = 2;
    PointerFact unknown = at(Kind::press, 1.2);
    // NaN marks the position as unknown, so no nearest edge can be worked out from it.
    unknown.columnPosition = std::numeric_limits<double>::quiet_NaN();
    for (const PointerFact& fact : {shift, alt, twice, unknown}) {
        pane.route(fact);
        EXPECT_FALSE(pane.selection.caretArmed);
        // Each press is ended before the next one, so no gesture carries over.
        pane.route(at(Kind::release, 1.2));
    }
}

TEST(PointerRouting, TektronixGraphicInputAnswersOnePressThenLetsGo)
{
    Pane pane(20, 5);
    publishPixelGeometry(*pane.terminal, {.cellWidth = 10, .cellHeight = 20, .textAreaWidth = 200, .textAreaHeight = 100});
    // The first sequence enters Tektronix mode, and ESC with SUB starts graphic input, which waits
    // for a press or a key.
    pane.feed("\x1b[?38h\x1b\x1a");
    EXPECT_EQ(pointerShape(pane.terminal.get(), {}), PAL::MousePointerShape::crosshair);
    PointerFact centre = press(2, 10);
    // The middle of a text area of 200 by 100 pixels, so the answer is half of the page in both
    // directions.
    centre.pixelX = 100;
    centre.pixelY = 50;

    // Motion is taken during graphic input but does not answer it.
    EXPECT_TRUE(pane.route(motion(1, 1)).tektronixInput);
    const PointerRoute answered = pane.route(centre);
    EXPECT_TRUE(answered.handled);
    EXPECT_TRUE(answered.tektronixInput);
    char reply[16] = {};
    // The address is sent in two 5-bit halves, each raised by 32. 2048 / 4 is 512, or 16 * 32 + 0,
    // sent as 0x30 and 0x20. 1560 / 4 is 390, or 12 * 32 + 6, sent as 0x2C and 0x26.
    const std::int32_t length = drainOutput(pane.terminal.get(), reply);
    // "l", then x 2048 and y 1560 as 10-bit address bytes, then CR.
    EXPECT_EQ(std::string(reply, std::size_t(std::max(length, 0))), "l\x30\x20\x2c\x26\r");

    const PointerRoute after = pane.route(release(2, 10));
    EXPECT_FALSE(after.tektronixInput) << "the report ended graphic input";
    EXPECT_FALSE(pane.route(press(2, 10, PointerButton::right)).tektronixInput);
    EXPECT_EQ(drainOutput(pane.terminal.get(), reply), 0);
    EXPECT_EQ(pointerShape(pane.terminal.get(), {}), PAL::MousePointerShape::standard);

    // Past the page's corner the address is clamped to it.
    pane.feed("\x1b\x1a");
    PointerFact outside = press(0, 19, PointerButton::right);
    outside.pixelX = 500;
    outside.pixelY = -3;
    EXPECT_TRUE(pane.route(outside).tektronixInput);
    const std::int32_t clamped = drainOutput(pane.terminal.get(), reply);
    // The right button answers with "r". x stops at 1023, or 31 * 32 + 31, which gives "?" twice.
    // A y above the top edge stops at 779, or 24 * 32 + 11, which gives "8" and "+".
    EXPECT_EQ(std::string(reply, std::size_t(std::max(clamped, 0))), "r??8+\r");
}

TEST(PointerRouting, TektronixGraphicInputAnswersATypedKeyWithTheCrosshair)
{
    Pane pane(20, 5);
    publishPixelGeometry(*pane.terminal, {.cellWidth = 10, .cellHeight = 20, .textAreaWidth = 200, .textAreaHeight = 100});
    char reply[16] = {};
    EXPECT_FALSE(tektronixKeyReport(pane.ladder, *pane.terminal, 'q')) << "not in Tektronix mode";
    pane.feed("\x1b[?38h\x1b\x1a");
    PointerFact moved = motion(0, 0);
    // A key event has no position of its own, so the answer uses the one this motion left behind.
    moved.pixelX = 100;
    moved.pixelY = 50;
    EXPECT_TRUE(pane.route(moved).tektronixInput);
    // A refused key leaves graphic input running, which is why the q that follows is still
    // answered.
    EXPECT_FALSE(tektronixKeyReport(pane.ladder, *pane.terminal, '\r')) << "only printable keys answer";
    EXPECT_TRUE(tektronixKeyReport(pane.ladder, *pane.terminal, 'q'));
    const std::int32_t length = drainOutput(pane.terminal.get(), reply);
    EXPECT_EQ(std::string(reply, std::size_t(std::max(length, 0))), "q\x30\x20\x2c\x26\r");
    EXPECT_FALSE(tektronixKeyReport(pane.ladder, *pane.terminal, 'q')) << "graphic input has ended";
}

TEST(PointerRouting, APointerEventOverAnInteractiveBlockIsReportedToItsProgram)
{
    Pane pane(20, 5);
    // "hello brave world" 10 cells wide at (1, 2), one cell per character; the second block does not
    // ask for the pointer.
    pane.feed("\x1b[2;3H\x1b]7404;M=1:i=5:D=9:w=10:h=3:C=1;{\\rtf1 hello brave world}\x1b\\");
    // This block covers columns 12 to 15 of row 0. It lacks the M=1 of the first one, so a press
    // on it is reported as an ordinary cell.
    pane.feed("\x1b[1;13H\x1b]7404;i=6:w=4:h=1:C=1;{\\rtf1 calm}\x1b\\");
    pane.feed("\x1b[?1000h");
    const auto at = [](Kind kind, std::int64_t row, double x) {
        PointerFact fact = event(kind, PointerButton::left, row, static_cast<std::int64_t>(x));
        fact.columnPosition = x;
        fact.rowPosition = static_cast<double>(row) + 0.5;
        return fact;
    };
    PointerFact controlled = at(Kind::press, 2, 3.4);
    controlled.control = true;
    PointerFact centred = at(Kind::press, 3, 5.9);
    // Without a known position the middle of the cell is used: column 5 counts as 5.5.
    centred.columnPosition = std::numeric_limits<double>::quiet_NaN();
    PointerFact scrolledBack = at(Kind::press, 1, 4.5);
    // The view is scrolled back by one line, so the row under the pointer is not the block's row
    // on the live screen.
    scrolledBack.viewportOffset = 1;
    struct Case {
        const char* name;
        PointerFact fact;
        const char* report;
    };
    // x and y are the terminal cell from 1, c the nearest caret and k the character, counted in
    // the block's text, which starts at column 2. 4.2 - 2 = 2.2 gives 2 for both; 4.7 gives caret
    // 3. The text wraps after "hello " and "brave ", so the second row starts at 6 and the third
    // at 12: 12 + 3.5 gives character 15 and caret 16.
    const Case cases[] = {
        {"press", at(Kind::press, 1, 4.2), "\x1b]7405;a=p:i=5:D=9:e=p:b=0:m=0:x=5:y=2:c=2:k=2\x1b\\"},
        {"right half", at(Kind::press, 1, 4.7), "\x1b]7405;a=p:i=5:D=9:e=p:b=0:m=0:x=5:y=2:c=3:k=2\x1b\\"},
        {"release", at(Kind::release, 1, 4.2), "\x1b]7405;a=p:i=5:D=9:e=r:b=0:m=0:x=5:y=2:c=2:k=2\x1b\\"},
        {"control, second row", controlled, "\x1b]7405;a=p:i=5:D=9:e=p:b=0:m=16:x=4:y=3:c=7:k=7\x1b\\"},
        {"cell centre", centred, "\x1b]7405;a=p:i=5:D=9:e=p:b=0:m=0:x=6:y=4:c=16:k=15\x1b\\"},
        {"motion unreported by mode 1000", at(Kind::motion, 1, 4.2), ""},
        {"beside the block", at(Kind::press, 0, 1.5), "\x1b[M \"!"},
        {"a block not reporting", at(Kind::press, 0, 13.5), "\x1b[M .!"},
        {"view scrolled back", scrolledBack, "\x1b[M %\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pane.route(c.fact).reportBytes(), c.report) << c.name;

    // Under button-event tracking a drag over the block is reported, every time.
    pane.feed("\x1b[?1002h");
    // 6.2 - 2 = 4.2 gives 4 for both positions. Unlike motion over plain cells, the same place is
    // sent again.
    EXPECT_EQ(pane.route(at(Kind::motion, 1, 6.2)).reportBytes(),
              "\x1b]7405;a=p:i=5:D=9:e=m:b=0:m=0:x=7:y=2:c=4:k=4\x1b\\");
    EXPECT_EQ(pane.route(at(Kind::motion, 1, 6.2)).reportBytes(),
              "\x1b]7405;a=p:i=5:D=9:e=m:b=0:m=0:x=7:y=2:c=4:k=4\x1b\\");

    // Without tracking a double click selects a word of the block's text.
    pane.feed("\x1b[?1002l\x1b[?1000l");
    // Row 2, column 3 lies on "brave", the block's second line.
    PointerFact twice = at(Kind::press, 2, 3.4);
    twice.clickCount = 2;
    pane.route(twice);
    pane.route(at(Kind::release, 2, 3.4));
    EXPECT_EQ(Selection::copiedText(pane.selection, *pane.terminal), "brave");
}

} // namespace PointerRoutingTesting
