/*
 * Checks when the caret blinks and where it is drawn, with times passed in so that no test waits.
 * The blink tests compute a phase from the facts, the terminal and a time in microseconds, then
 * turn the phase into a timer delay in milliseconds. The presentation tests draw frames at times
 * in seconds, and each frame depends on what the pane kept from the one before: the held cursor,
 * the end of its hold and its hiding time. The last test runs the timer callbacks through the
 * application's hooks.
 */
#include "linux/CursorPresentation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "linux/Application.h"
#include "ViewFixtures.h"
#include "vt/TestTerminal.h"

namespace Halcyrune::Linux {
namespace {

using Testing::TestTerminal;

// A blinking caret in an active window; the blink started, and the user last typed, at time 0.
CaretBlinkFacts blinking()
{
    CaretBlinkFacts facts;
    facts.windowActive = true;
    // The whole cycle in milliseconds; the timeout on the next line is in seconds, as the rows
    // around 10,000,000 microseconds show.
    facts.caretBlinkTime = 1200;
    facts.caretBlinkTimeout = 10;
    return facts;
}

void makeBlink(TestTerminal& t)
{
    // Style 1 is the blinking block. A later test removes the conditions set here one at a time
    // and expects a solid caret.
    t->cursorStyle = 1;
    t->configuredCursorBlinks = true;
    t->windowFocused = true;
}

TEST(CaretBlinkPhase, TwelveHundredMillisecondCycle)
{
    TestTerminal t(4, 10);
    makeBlink(t);
    struct Row {
        std::int64_t now;
        std::int64_t untilChange;
        float opacity;
    };
    // The 1,200,000 microsecond cycle has four quarters: full, fading out, hidden, fading in. A
    // fade takes eight steps of 37,500. At 350,000 the fade is 50,000 old, so one step is done:
    // opacity 1 - 1/8 = 0.875, with 25,000 left to the next. At 9,999,990 the next step is 12,510
    // away, but the blink ends at 10,000,001, so the wait is 11.
    const Row rows[] = {
        {0, 300'000, 1.0f},          // full for 300 ms
        {299'999, 1, 1.0f},
        {300'000, 37'500, 1.0f},     // the fade's first step
        {337'500, 37'500, 0.875f},
        {350'000, 25'000, 0.875f},
        {562'500, 37'500, 0.125f},   // the eighth step
        {600'000, 300'000, 0.0f},    // hidden for 300 ms
        {899'999, 1, 0.0f},
        {900'000, 37'500, 0.0f},     // fading in from 0
        {937'500, 37'500, 0.125f},
        {1'162'500, 37'500, 0.875f},
        {1'200'000, 300'000, 1.0f},  // the next cycle
        {9'999'990, 11, 0.75f},      // the timeout cuts the wait short
        {10'000'000, 1, 0.75f},
        {10'000'001, -1, 1.0f},      // solid once the timeout passed without activity
    };
    const CaretBlinkFacts facts = blinking();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.now));
        const CaretPhase phase = caretBlinkPhase(facts, &*t, row.now);
        EXPECT_EQ(phase.untilChange, row.untilChange);
        EXPECT_FLOAT_EQ(phase.opacity, row.opacity);
    }
}

TEST(CaretBlinkPhase, SolidBeforeTheEpochAndWithTheTerminalsOwnPeriod)
{
    TestTerminal t(4, 10);
    makeBlink(t);
    CaretBlinkFacts facts = blinking();
    facts.caretBlinkEpoch = 500'000; // a key press put the cycle half a period ahead
    CaretPhase phase = caretBlinkPhase(facts, &*t, 0);
    // 500,000 until the cycle starts, plus its first full quarter of 300,000.
    EXPECT_EQ(phase.untilChange, 800'000);
    EXPECT_EQ(phase.opacity, 1.0f);

    // The terminal's period replaces the toolkit's 1200: a quarter is now 150,000 and a fade step
    // 150,000 / 8 = 18,750.
    t->cursorBlinkPeriod = 600;
    facts.caretBlinkEpoch = 0;
    phase = caretBlinkPhase(facts, &*t, 150'000);
    EXPECT_EQ(phase.untilChange, 18'750);
    EXPECT_EQ(phase.opacity, 1.0f);
    phase = caretBlinkPhase(facts, &*t, 300'000);
    EXPECT_EQ(phase.untilChange, 150'000);
    EXPECT_EQ(phase.opacity, 0.0f);
}

TEST(CaretBlinkPhase, AnyMissingConditionKeepsTheCaretSolid)
{
    struct Case {
        const char* name;
        void (*change)(TestTerminal&, CaretBlinkFacts&);
    };
    const Case cases[] = {
        {"steady style", [](TestTerminal& t, CaretBlinkFacts&) { t->cursorStyle = 2; }},
        {"configured steady shape", [](TestTerminal& t, CaretBlinkFacts&) { t->cursorStyle = 0; t->configuredCursorBlinks = false; }},
        {"terminal unfocused", [](TestTerminal& t, CaretBlinkFacts&) { t->windowFocused = false; }},
        {"window inactive", [](TestTerminal&, CaretBlinkFacts& f) { f.windowActive = false; }},
        {"toolkit blink off", [](TestTerminal&, CaretBlinkFacts& f) { f.caretBlink = false; }},
        {"no period", [](TestTerminal&, CaretBlinkFacts& f) { f.caretBlinkTime = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh terminal for each case, so one removed condition does not carry over to the
        // next.
        TestTerminal t(4, 10);
        makeBlink(t);
        CaretBlinkFacts facts = blinking();
        c.change(t, facts);
        // 700,000 falls in the hidden quarter, between 600,000 and 900,000, so a blinking caret
        // would have opacity 0. Full opacity can only come from the condition that was removed.
        const CaretPhase phase = caretBlinkPhase(facts, &*t, 700'000);
        EXPECT_EQ(phase.untilChange, -1);
        EXPECT_EQ(phase.opacity, 1.0f);
    }
    EXPECT_EQ(caretBlinkPhase(blinking(), nullptr, 700'000).untilChange, -1);

    // A configured blinking shape under style 0 blinks: block 2 less the blink flag is odd.
    TestTerminal t(4, 10);
    makeBlink(t);
    t->cursorStyle = 0;
    t->configuredCursorShape = VT::CursorShape::Bar;
    // Opacity 0 at the hidden time proves that it blinks.
    EXPECT_EQ(caretBlinkPhase(blinking(), &*t, 700'000).opacity, 0.0f);
}

TEST(CaretBlinkTimer, ArmedOnlyForAShownCursorOnTheLiveScreen)
{
    TestTerminal t(4, 10);
    // Rounded up so the timer does not fire before the change: 37,500 microseconds is 37.5 ms, so
    // 38. Longer waits are cut to a minute, and a phase of -1, which has no next change, arms
    // nothing.
    EXPECT_EQ(caretBlinkTimerDelay(&*t, 0, true, {37'500, 0.5f}), 38u);
    EXPECT_EQ(caretBlinkTimerDelay(&*t, 0, true, {1, 0.5f}), 1u);
    EXPECT_EQ(caretBlinkTimerDelay(&*t, 0, true, {90'000'000, 1.0f}), 60'000u);
    EXPECT_EQ(caretBlinkTimerDelay(&*t, 0, true, {-1, 1.0f}), std::nullopt);
    EXPECT_EQ(caretBlinkTimerDelay(&*t, 3, true, {37'500, 0.5f}), std::nullopt);
    EXPECT_EQ(caretBlinkTimerDelay(&*t, 0, false, {37'500, 0.5f}), std::nullopt);
    EXPECT_EQ(caretBlinkTimerDelay(nullptr, 0, true, {37'500, 0.5f}), std::nullopt);
    t->cursorVisible = false;
    EXPECT_EQ(caretBlinkTimerDelay(&*t, 0, true, {37'500, 0.5f}), std::nullopt);
}

// A pane whose frames are drawn at the given times, 60 Hz unless said otherwise.
struct CursorFixture {
    CursorFixture() : t(4, 10) { }

    // The pane and the context persist between calls, so a frame sees the cursor that the previous
    // frame presented. Tests must therefore draw one frame before a move in order to have a cell
    // to hold.
    CursorOverlay frameAt(double time, double interval = 1.0 / 60)
    {
        CursorFrame frame;
        frame.frameTime = time;
        frame.interval = interval;
        return resolvePresentedCursorOverlay(pane, &*t, context, frame);
    }
    // Reads the cell from the state to be drawn, which during a hold differs from the terminal's
    // own cursor.
    static std::pair<int, int> cell(CursorOverlay const& overlay) { return {overlay.state.row, overlay.state.column}; }

    TestTerminal t;
    LinuxPane pane;
    RasterContext context;
};

TEST(CursorPresentation, AMovedCursorKeepsItsOldCellForAtMostOneFrame)
{
    struct Case {
        double interval;
        double heldUntil; // seconds after the move
    };
    // The hold is the shorter of 16 ms and one frame: at 60 Hz a frame lasts 16.7 ms, so 16 ms
    // wins; at 144 Hz the frame of 6.9 ms does.
    for (const Case c : {Case {1.0 / 60, 0.016}, Case {1.0 / 144, 1.0 / 144}}) {
        SCOPED_TRACE(c.interval);
        CursorFixture f;
        f.t.feed("ab");
        // With nothing held yet, the first frame shows the cursor where it is.
        EXPECT_EQ(CursorFixture::cell(f.frameAt(1.0)), std::make_pair(0, 2));
        f.t.feed("\r\n");
        CursorOverlay overlay = f.frameAt(2.0, c.interval);
        EXPECT_EQ(overlay.hasState, 1);
        EXPECT_EQ(CursorFixture::cell(overlay), std::make_pair(0, 2)) << "still at the old cell";
        EXPECT_TRUE(f.pane.cursorPresenting);
        EXPECT_DOUBLE_EQ(f.pane.cursorHoldUntil, 2.0 + c.heldUntil);
        // Rounded up, so the timer never fires before the hold ends.
        const std::uint32_t wait = cursorPresentationDelay(f.pane, 2.0).value_or(0);
        // Taking off 1e-6 keeps a floating-point excess on an exact 16 ms from being rounded to
        // 17.
        EXPECT_GE(wait, std::ceil(c.heldUntil * 1000 - 1e-6));
        EXPECT_LE(wait, std::ceil(c.heldUntil * 1000 - 1e-6) + 1);
        EXPECT_EQ(CursorFixture::cell(f.frameAt(2.0 + c.heldUntil / 2, c.interval)), std::make_pair(0, 2));
        overlay = f.frameAt(2.0 + c.heldUntil, c.interval);
        EXPECT_EQ(CursorFixture::cell(overlay), std::make_pair(1, 0)) << "at the new cell once the hold ends";
        EXPECT_FALSE(f.pane.cursorPresenting);
        EXPECT_EQ(f.pane.cursorHoldUntil, 0);
        EXPECT_EQ(cursorPresentationDelay(f.pane, 2.1), std::nullopt);
    }
}

TEST(CursorPresentation, AMoveRightAfterInputIsItsEchoAndIsShownAtOnce)
{
    CursorFixture f;
    f.t.feed("ab");
    f.frameAt(1.0);
    // The frame at 2.0 comes 50 ms after this input, which is within the echo window.
    f.pane.inputSentAt = 1.95;
    f.t.feed("c");
    CursorOverlay const echoed = f.frameAt(2.0);
    EXPECT_EQ(CursorFixture::cell(echoed), std::make_pair(0, 3)) << "the echo moves the cursor in its own frame";
    EXPECT_FALSE(f.pane.cursorPresenting);
    EXPECT_EQ(cursorPresentationDelay(f.pane, 2.0), std::nullopt) << "no second frame to settle it";
    // Output that comes later than an echo would is held as any output is.
    f.t.feed("\r\n");
    // Measured from the input at 1.95, this frame is 100 ms past the window, so the line break is
    // held like other output.
    EXPECT_EQ(CursorFixture::cell(f.frameAt(2.05 + echoWindowSeconds)), std::make_pair(0, 3));
    EXPECT_TRUE(f.pane.cursorPresenting);
}

TEST(CursorPresentation, AHiddenCursorLingersFiftyMilliseconds)
{
    CursorFixture f;
    f.t.feed("abc");
    f.frameAt(1.0);
    f.t.feed("\x1b[?25l");
    CursorOverlay overlay = f.frameAt(1.010);
    EXPECT_EQ(overlay.visible, 0);
    EXPECT_EQ(CursorFixture::cell(overlay), std::make_pair(0, 3));
    // The 50 ms run from the frame that first found the cursor hidden: 1.010 + 0.050.
    EXPECT_DOUBLE_EQ(f.pane.cursorHideAt, 1.060);
    // The range takes 50 or 51, since the difference of the two times may come out slightly above
    // 50 ms and be rounded up.
    EXPECT_NEAR(cursorPresentationDelay(f.pane, 1.010).value_or(0), 50.5, 0.5) << "50 ms, rounded up";
    EXPECT_EQ(CursorFixture::cell(f.frameAt(1.059)), std::make_pair(0, 3));
    overlay = f.frameAt(1.060);
    EXPECT_EQ(overlay.state.row, -1) << "gone after 50 ms";
    EXPECT_FALSE(f.pane.cursorHeld);
    // Shown again: no cursor was held, so it appears at once where it is.
    f.t.feed("\x1b[?25h");
    EXPECT_EQ(CursorFixture::cell(f.frameAt(1.070)), std::make_pair(0, 3));
}

TEST(CursorPresentation, TheHeldCursorFollowsTheBlinkButNotTheShape)
{
    CursorFixture f;
    f.frameAt(1.0);
    // Set by hand to a position between cells, to show that a held cursor is put back on its whole
    // cell.
    f.pane.presentedCursorState.fractionalPosition = true;
    f.pane.presentedCursorState.fractionalColumn = 0.5f;
    // The letter moves the cursor, which starts the hold, and the escape sequence asks for a
    // steady bar.
    f.t.feed("x\x1b[6 q");
    const CursorOverlay overlay = f.frameAt(1.001);
    EXPECT_EQ(CursorFixture::cell(overlay), std::make_pair(0, 0));
    EXPECT_EQ(overlay.shape, Rendering::CursorShape::Bar) << "the overlay says bar";
    EXPECT_EQ(overlay.state.shape, Rendering::CursorShape::Block) << "the held state keeps its shape";
    EXPECT_FALSE(overlay.state.fractionalPosition);
    EXPECT_EQ(overlay.state.fractionalColumn, 0.0f);
}

TEST(CursorPresentation, ChangesThatForgetTheHeldCursor)
{
    struct Case {
        const char* name;
        void (*change)(CursorFixture&);
        double nextFrame;
    };
    const Case cases[] = {
        {"resize", [](CursorFixture& f) { f.t->rows = 3; }, 1.001},
        {"scrolled back", [](CursorFixture& f) { f.pane.viewOffset = 1; }, 1.001},
        {"alternate screen", [](CursorFixture& f) { f.t.feed("\x1b[?1049h"); }, 1.001},
        {"time ran backwards", [](CursorFixture&) {}, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CursorFixture f;
        f.t.feed("ab");
        f.frameAt(1.0);
        f.t.feed("\r\n");
        // Applied after the move. Without it, a frame at 1.001 would still be inside the hold and
        // show the old cell at row 0, column 2.
        c.change(f);
        const CursorOverlay overlay = f.frameAt(c.nextFrame);
        EXPECT_EQ(f.pane.cursorHoldUntil, 0) << "no hold on the old cell";
        EXPECT_FALSE(f.pane.cursorPresenting);
        EXPECT_NE(CursorFixture::cell(overlay), std::make_pair(0, 2));
    }
}

TEST(CursorPresentation, NoCellNoCursorAndAnUnknownClockShowsTheCurrentCell)
{
    CursorFixture f;
    f.t->statusDisplayType = VT::StatusDisplay::hostWritable;
    // Row 4 in the sequence counts from 1, so this is the last of the terminal's four rows, index
    // 3.
    f.t.feed("\x1b[4;1H");
    // A row of -1 means there is no cell to draw the cursor in.
    EXPECT_EQ(f.frameAt(1.0).state.row, -1) << "the status line takes the last row";
    f.t->statusDisplayType = VT::StatusDisplay::none;
    EXPECT_EQ(CursorFixture::cell(f.frameAt(1.1)), std::make_pair(3, 0));

    f.t.feed("\x1b[1;1H");
    // The cursor has just left row 3 and would be held there, but a time that is not a number
    // can't be compared with the end of a hold.
    const CursorOverlay overlay = f.frameAt(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(CursorFixture::cell(overlay), std::make_pair(0, 0));
    EXPECT_EQ(CursorFixture::cell(f.frameAt(1.2, 0)), std::make_pair(0, 0));

    LinuxPane pane;
    RasterContext context;
    const CursorOverlay none = resolvePresentedCursorOverlay(pane, nullptr, context, CursorFrame {});
    EXPECT_EQ(none.state.row, -1);
    // A state is supplied even without a terminal; its row of -1 says that nothing is to be drawn.
    EXPECT_EQ(none.hasState, 1);
}

TEST(CursorPresentation, TheDelayIsClampedToOneSecond)
{
    LinuxPane pane;
    pane.cursorHoldUntil = 5.0;
    // Four seconds remain, cut to 1000 ms.
    EXPECT_EQ(cursorPresentationDelay(pane, 1.0), 1000u);
    // The hold ended a second ago, yet the delay is 1 and not 0 or negative, so the timer still
    // fires to settle the cursor.
    EXPECT_EQ(cursorPresentationDelay(pane, 6.0), 1u);
    pane.cursorHideAt = 1.0004;
    // 0.4 ms is rounded up to 1, while the hold still pending until 5.0 would have given 1000.
    EXPECT_EQ(cursorPresentationDelay(pane, 1.0), 1u) << "the hide time wins";
}

TEST(CursorPresentation, ThePanesOwnTerminalAndTheTimersCallbacks)
{
    Testing::ViewWindow window(1);
    LinuxPane& pane = window.pane(0);
    window.feed(0, "abc");
    // This overload takes no terminal and uses the one the pane owns.
    const CursorOverlay overlay = resolvePresentedCursorOverlay(pane, 1.0, 1.0 / 60);
    EXPECT_EQ(overlay.hasState, 1);
    EXPECT_EQ(CursorFixture::cell(overlay), std::make_pair(0, 3));

    int repaints = 0;
    int caretRepaints = 0;
    bool mapped = false;
    app().hooks.requestRepaint = [&] { ++repaints; };
    app().viewHooks.requestCaretBlinkRepaint = [&] { ++caretRepaints; };
    app().viewHooks.pictureIsMapped = [&](LinuxPane&) { return mapped; };
    // A made-up id, not a live timer. The callback must clear the field itself, since returning
    // false makes GLib remove the source.
    pane.cursorPresentationTimer = 7;
    EXPECT_FALSE(onCursorPresentationDue(pane));
    EXPECT_EQ(pane.cursorPresentationTimer, 0u);
    // The timer field is cleared even when nothing is painted, so a later frame can arm a new one.
    EXPECT_EQ(repaints, 0) << "an unmapped picture draws nothing";
    mapped = true;
    EXPECT_FALSE(onCursorPresentationDue(pane));
    EXPECT_EQ(repaints, 1);
    app().caretBlinkTimer = 9;
    EXPECT_FALSE(onCaretBlinkDue());
    EXPECT_EQ(app().caretBlinkTimer, 0u);
    // A blink step goes through a hook of its own, so the count of ordinary repaints stays at 1.
    EXPECT_EQ(caretRepaints, 1);
    EXPECT_EQ(repaints, 1) << "a blink step is not a content change";
    app().hooks = {};
}

} // namespace
} // namespace Halcyrune::Linux
