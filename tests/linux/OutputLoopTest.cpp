/*
 * Drives the repaint loop tick by tick on a fake clock and checks which panes are drawn, when the
 * clock rests, and how session events reach the window. Tests that need the loop build a FakeLoop
 * first and their panes second, then feed escape sequences, call requestRepaint or
 * applyPaneDelivery, and run a tick by hand. The hooks record what happened instead of drawing or
 * beeping. State is shared through the App that app() returns, so FakeLoop must reset it between
 * tests. The wake-up and drain tests near the end run the real GLib main context instead.
 */
#include "linux/OutputLoop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ViewFixtures.h"
#include "linux/Application.h"
#include "linux/LiveConfiguration.h"
#include "platform/PTYStream.h"
#include "preferences/LiveStore.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/TerminalSession.h"
#include "text/CellGrid.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {
namespace {

using Runtime::TerminalSession;
using Testing::ViewWindow;

// The App's loop on a fake clock, with the window's side recorded; put back as it was afterwards.
class FakeLoop {
public:
    FakeLoop()
    {
        App& application = app();
        // Seconds and microseconds come from one field, so 100 also reads as 100000000. Ticks are
        // a separate field: a test can move blinking and withholding on without moving the idle
        // timeout, and the other way round.
        application.loopClock = {[this] { return seconds; }, [this] { return std::int64_t(seconds * 1e6); },
            [this] { return ticks; }};
        // The destructor does not clear this time. Each fake clock starts at 100 again, so a
        // request left at 105 by an earlier test would lie in the future.
        application.lastRepaintRequest = 0;
        LoopHooks& hooks = application.loopHooks;
        hooks.paneAreaMapped = [] { return true; };
        // The count doubles as the tick's id. It is raised before it is returned, so the first id
        // is 1; an id of 0 stands for no installed tick.
        hooks.installTick = [this] {
            ++installs;
            return std::uint32_t(installs);
        };
        hooks.removeTick = [this](std::uint32_t) { ++removals; };
        // Nothing is rendered and the pane's presented size stays as it was. The frame changes
        // must be copied here, during the draw, because they are back to FrameChanges::any once
        // the tick has ended.
        hooks.drawPane = [this](LinuxPane& pane, ModelScope* scope) {
            drawn.push_back(&pane);
            // A null pointer and an empty scope both count as no hold.
            scopes.push_back(scope && scope->has_value());
            changes.push_back(app().frameChanges);
        };
        hooks.displayBeep = [this] { ++beeps; };
        hooks.errorBell = [this] { ++errorBells; };
        hooks.presentWindow = [this] { ++presents; };
        application.viewHooks.sendBanner = [this](PaneBanner const& banner) { banners.push_back(banner); };
        application.viewHooks.windowIsActive = [this] { return windowActive; };
    }
    // Emptying the hooks drops the lambdas that point into this object or into a test's own
    // locals, so the App keeps no reference to them. Locals are destroyed in reverse order, so a
    // window declared after the loop is torn down while the hooks are still in place.
    ~FakeLoop()
    {
        App& application = app();
        application.loopHooks = {};
        application.viewHooks = {};
        application.loopClock = monotonicLoopClock();
        // Tests compare these flags and counts with fixed values, such as a tickCount of 1 or a
        // hopCount of 0, so nothing may carry over from one test to the next.
        application.repaintPending = false;
        application.outputRepaintPending = false;
        application.tickCallbackId = 0;
        application.tickRunning = false;
        application.frameStatistics = {};
        application.blinkTick = 0;
    }
    // The hooks capture this object's address, so a copy would record nothing while the App went
    // on calling into the first one.
    FakeLoop(FakeLoop const&) = delete;
    FakeLoop& operator=(FakeLoop const&) = delete;

    // Runs one tick and says what it drew.
    std::vector<LinuxPane*> tick()
    {
        // The three per-draw records are cleared together so that one index means the same draw in
        // each of them. Installs, beeps and banners are left to add up over the whole test.
        drawn.clear();
        scopes.clear();
        changes.clear();
        keep = tickFrame(app());
        return drawn;
    }

    // Time stands still unless a test changes these two fields.
    double seconds = 100;
    Ticks ticks = 1000;
    bool windowActive = false;
    // What the last tickFrame returned: true if the clock is to go on ticking, false if it may
    // rest.
    bool keep = false;
    int installs = 0;
    int removals = 0;
    int beeps = 0;
    int errorBells = 0;
    int presents = 0;
    std::vector<LinuxPane*> drawn;
    std::vector<bool> scopes; // whether each drawn pane came with the tick's hold of its model
    std::vector<FrameChanges> changes; // what each drawn pane was told may have changed
    std::vector<PaneBanner> banners;
};

Terminal& terminalOf(LinuxPane& pane)
{
    return *pane.session->terminal();
}

// The clock rests at the tick that drew what was asked, so that the next echo starts a frame at once
// rather than at the next tick of a clock left running.
TEST(FrameClock, RepaintRequestsCoalesceIntoOneTickThatStopsOnceItHasDrawn)
{
    FakeLoop loop;
    ViewWindow window(2);
    requestRepaint(RepaintCause::content);
    requestRepaint(RepaintCause::content);
    requestRepaint(RepaintCause::caretBlink);
    // Three requests with two different causes share one installed tick, whose id is the 1 that
    // the hook returned.
    EXPECT_EQ(loop.installs, 1);
    EXPECT_EQ(app().tickCallbackId, 1u);
    EXPECT_TRUE(app().tickRunning);

    // Every visible pane is drawn once per tick, the first child first.
    EXPECT_EQ(loop.tick(), (std::vector<LinuxPane*> {&window.pane(0), &window.pane(1)}));
    // The tick both returns false and clears its own id and running flag. With either left set, a
    // later request could take the clock to be running still.
    EXPECT_FALSE(loop.keep);
    EXPECT_FALSE(app().repaintPending);
    EXPECT_EQ(app().tickCallbackId, 0u);
    EXPECT_FALSE(app().tickRunning);
    EXPECT_EQ(app().frameStatistics.tickCount, 1u);

    // A caret step draws a frame but does not keep the clock alive; the next content request installs
    // a new tick.
    loop.seconds += 5;
    requestRepaint(RepaintCause::caretBlink);
    EXPECT_EQ(loop.installs, 2);
    EXPECT_EQ(loop.tick().size(), 2u);
    EXPECT_FALSE(loop.keep);
}

// The request is not lost while no tick can run: it stays pending and its time, 100, is recorded.
TEST(FrameClock, NoTickIsInstalledWhileThePaneAreaIsNotMapped)
{
    FakeLoop loop;
    app().loopHooks.paneAreaMapped = [] { return false; };
    requestRepaint(RepaintCause::content);
    EXPECT_EQ(loop.installs, 0);
    EXPECT_TRUE(app().repaintPending);
    EXPECT_EQ(app().lastRepaintRequest.load(), loop.seconds);
}

TEST(FrameClock, ASynchronizedUpdateLeftOpenIsWithheldSixtyTicksThenDrawnWhole)
{
    FakeLoop loop;
    ViewWindow window(1);
    // The sequence ending in 2026h opens a synchronized update, and nothing here closes it.
    window.feed(0, "\033[?2026hhalf a screen");
    Terminal& terminal = terminalOf(window.pane(0));
    // Cleared so that the nonzero value checked at the end can only have been set by the ticks
    // below.
    terminal.grid->fullRedraw = 0;
    requestRepaint(RepaintCause::content);
    Ticks const start = loop.ticks;
    // Elapsed ticks 0 to 60 inclusive make 61 withheld frames. The loop leaves the clock at 61
    // elapsed, and the next tick is the one that gives up waiting.
    for (; loop.ticks - start <= 60; ++loop.ticks) {
        ASSERT_TRUE(loop.tick().empty()) << "tick " << loop.ticks - start;
        ASSERT_TRUE(loop.keep);
    }
    EXPECT_EQ(app().frameStatistics.withheldCount, 61u);
    EXPECT_EQ(loop.tick().size(), 1u);
    // Giving up also ends the synchronized mode and marks the grid for a full redraw, so the
    // half-written screen is drawn whole and later frames are not withheld.
    EXPECT_FALSE(terminal.synchronizedOutput);
    EXPECT_NE(terminal.grid->fullRedraw, 0);
}

TEST(FrameClock, AnEndedSynchronizedUpdateIsDrawnAtOnce)
{
    FakeLoop loop;
    ViewWindow window(1);
    // The update opens and closes within one feed, so the mode is already off when the tick looks
    // and no frame counts as withheld.
    window.feed(0, "\033[?2026hwhole\033[?2026l");
    requestRepaint(RepaintCause::content);
    EXPECT_EQ(loop.tick().size(), 1u);
    EXPECT_EQ(app().frameStatistics.withheldCount, 0u);
}

TEST(FrameClock, GridsFollowTheWidgetSizesOnTheNextTickEvenWithoutAFrame)
{
    FakeLoop loop;
    ViewWindow window(1);
    std::array<double, 2> area {800, 400};
    std::array<double, 2> picture {400, 200};
    // Both hooks read the local arrays by reference, so assigning to area or picture later acts as
    // a resize that the next tick discovers by itself.
    app().loopHooks.paneAreaSize = [&area] { return std::optional(area); };
    app().loopHooks.pictureSize = [&picture](LinuxPane&) { return std::optional(picture); };
    // Turns the cell size from device pixels into widget units. The floor of 1 keeps an unset
    // scale of 0 from dividing by zero.
    double const scale = std::max(app().deviceScale, 1);
    double const cellWidth = app().rasterContext.cellWidth() / scale;
    double const cellHeight = app().rasterContext.cellHeight() / scale;
    std::array<double, 4> const margins = paneMargins(Preferences::values());

    LinuxPane& pane = window.pane(0);
    // Sets the pane up as if a 400 by 200 picture had already been presented, in device pixels:
    // 800 by 400 at a scale of 2. Without this the first tick would see a new size and draw.
    pane.presentedWidth = float(400 * app().deviceScale);
    pane.presentedHeight = float(200 * app().deviceScale);
    pane.columns = int(400 / cellWidth);
    pane.rows = int(200 / cellHeight);
    EXPECT_TRUE(loop.tick().empty()) << "nothing changed";
    // The window's grid is the pane area less its margins, rounded down. With cells 8 wide and
    // side margins of 4 each, (800 - 8) / 8 gives 99 columns. The pane's own grid, checked further
    // down, divides the picture size with no margins taken off.
    EXPECT_EQ(app().windowColumns, int((800 - margins[0] - margins[1]) / cellWidth));
    EXPECT_EQ(app().windowRows, int((400 - margins[2] - margins[3]) / cellHeight));

    area = {1000, 600};
    picture = {600, 300};
    loop.seconds += 1;
    EXPECT_EQ(loop.tick().size(), 1u) << "a new picture size asks for a frame";
    EXPECT_EQ(app().windowColumns, int((1000 - margins[0] - margins[1]) / cellWidth));
    EXPECT_EQ(app().windowRows, int((600 - margins[2] - margins[3]) / cellHeight));
    EXPECT_EQ(pane.columns, int(600 / cellWidth));
    EXPECT_EQ(pane.rows, int(300 / cellHeight));
}

// The recording hook stores no presented size, as a frame that fails to draw does not.
TEST(FrameClock, AFrameThatFailsToDrawWaitsForItsNextCause)
{
    FakeLoop loop;
    ViewWindow window(1);
    std::array<double, 2> picture {400, 200};
    app().loopHooks.pictureSize = [&picture](LinuxPane&) { return std::optional(picture); };
    // No presented size has been set up here, so the 400 by 200 picture counts as new.
    EXPECT_EQ(loop.tick().size(), 1u) << "a new picture size asks for a frame";
    for (int tick = 0; tick < 3; ++tick) {
        // The presented size still differs from the picture on each of these ticks, but that size
        // has had its one request. Drawing again on the mismatch alone would repeat a failing
        // frame for ever and keep the clock awake.
        loop.seconds += 0.05;
        EXPECT_TRUE(loop.tick().empty()) << "tick " << tick;
    }
    EXPECT_FALSE(loop.keep);

    picture = {500, 200};
    EXPECT_EQ(loop.tick().size(), 1u) << "another size";
    EXPECT_TRUE(loop.tick().empty());
    requestRepaint(RepaintCause::content);
    EXPECT_EQ(loop.tick().size(), 1u) << "new content";
    EXPECT_TRUE(loop.tick().empty());
}

// A pane whose frame is still in flight when it has been drawn asks for the next tick from inside the draw;
// that tick draws it again, and then the clock rests.
TEST(FrameClock, APaneAskingForAFrameWhileItIsDrawnIsDrawnAtTheNextTick)
{
    FakeLoop loop;
    ViewWindow window(1);
    int asksLeft = 2;
    // Replaces the recording hook, so only loop.drawn is filled in this test; scopes and changes
    // stay empty.
    app().loopHooks.drawPane = [&](LinuxPane& pane, ModelScope*) {
        loop.drawn.push_back(&pane);
        if (asksLeft > 0) {
            --asksLeft;
            // This request arrives in the middle of a tick. A tick that cleared the pending
            // request after drawing, rather than before, would lose it. With two asks there are
            // three drawn ticks and then an empty one.
            requestRepaint(RepaintCause::content);
        }
    };
    requestRepaint(RepaintCause::content);
    EXPECT_EQ(loop.tick().size(), 1u);
    EXPECT_EQ(loop.tick().size(), 1u) << "asked for during the first draw";
    EXPECT_EQ(loop.tick().size(), 1u) << "asked for during the second draw";
    EXPECT_TRUE(loop.tick().empty());
}

// One echo reported several times is drawn once: a report asks for a frame only when the active pane's
// screen changed since its last frame.
TEST(FrameClock, OutputIsDrawnOnceHoweverOftenItIsReported)
{
    FakeLoop loop;
    ViewWindow window(1);
    LinuxPane& pane = window.pane(0);
    PaneDelivery output;
    output.contentChanged = true;
    struct Step {
        char const* bytes; // fed before the reports; null: none
        int reports;
        std::size_t drawn;
    };
    // The steps build on each other, since each compares the screen with what the step before it
    // drew. The palette step writes no text but still needs a frame, because cells already on the
    // screen can change colour.
    Step const steps[] = {
        {"a", 1, 1},     // the first frame
        {nullptr, 3, 0}, // the same echo again
        {"b", 3, 1},     // new output, reported thrice
        {"\033]4;1;rgb:12/34/56\007", 1, 1}, // a palette change
        {nullptr, 1, 0},
    };
    for (Step const& step : steps) {
        if (step.bytes)
            window.feed(0, step.bytes);
        for (int report = 0; report < step.reports; ++report)
            applyPaneDelivery(pane, output);
        EXPECT_EQ(loop.tick().size(), step.drawn) << (step.bytes ? step.bytes : "(no bytes)");
        // A second tick finds nothing, so the extra reports were merged into the first frame and
        // not queued behind it.
        EXPECT_TRUE(loop.tick().empty());
    }
    // A report of what is drawn already starts no tick; new output does.
    int const installs = loop.installs;
    applyPaneDelivery(pane, output);
    EXPECT_EQ(loop.installs, installs);
    window.feed(0, "c");
    applyPaneDelivery(pane, output);
    EXPECT_EQ(loop.installs, installs + 1);
}

// A frame asked for by the active pane's output alone (a key's echo) may be drawn in the rows that
// changed; one asked for by anything else too is drawn whole, and a caret step is the caret's alone.
TEST(FrameClock, WhatAFrameMayChangeFollowsWhatAskedForIt)
{
    FakeLoop loop;
    ViewWindow window(1);
    PaneDelivery output;
    output.contentChanged = true;
    struct Case {
        char const* what;
        bool output;
        std::optional<RepaintCause> also;
        FrameChanges changes;
    };
    // A caret step does not widen an output frame, as the third case shows, while a content
    // request turns the same output into a frame where anything may have changed.
    Case const cases[] = {
        {"a caret step", false, RepaintCause::caretBlink, FrameChanges::caretOnly},
        {"output", true, std::nullopt, FrameChanges::output},
        {"output and a caret step", true, RepaintCause::caretBlink, FrameChanges::output},
        {"output and another cause", true, RepaintCause::content, FrameChanges::any},
        {"another cause", false, RepaintCause::content, FrameChanges::any},
    };
    int letter = 0;
    for (Case const& one : cases) {
        SCOPED_TRACE(one.what);
        if (one.output) {
            // Fresh bytes are needed in each output case, a then b then c, because a report on an
            // unchanged screen asks for no frame.
            window.feed(0, std::string(1, char('a' + letter++)));
            applyPaneDelivery(window.pane(0), output);
        }
        if (one.also)
            requestRepaint(*one.also);
        EXPECT_EQ(loop.tick().size(), 1u);
        EXPECT_EQ(loop.changes, std::vector<FrameChanges> {one.changes});
        // The narrower value lasts only for the tick; afterwards it falls back to the widest one,
        // so a narrow value cannot limit a later frame by mistake.
        EXPECT_EQ(app().frameChanges, FrameChanges::any);
    }
}

// A program writing in a pane beside the active one is seen as it writes, not only when something
// else next asks for a frame.
TEST(FrameClock, OutputBesideTheActivePaneIsDrawnAtTheNextTick)
{
    FakeLoop loop;
    ViewWindow window(2);
    // Picks the pane that is not active, whichever of the two that is.
    int const beside = activePane() == &window.pane(0) ? 1 : 0;
    requestRepaint(RepaintCause::content);
    EXPECT_EQ(loop.tick().size(), 2u);
    EXPECT_TRUE(loop.tick().empty());
    window.feed(beside, "output");
    PaneDelivery output;
    output.contentChanged = true;
    applyPaneDelivery(window.pane(beside), output);
    // Output in one pane gives a frame of the whole window, so both panes are drawn, and the tick
    // after it rests.
    EXPECT_EQ(loop.tick().size(), 2u);
    EXPECT_TRUE(loop.tick().empty());
}

// A report that comes while the ingest thread holds the model cannot be checked without waiting for it:
// it starts a tick, which finds nothing new to draw and rests a quarter of a frame later.
TEST(FrameClock, OutputReportedWhileTheModelIsBusyIsCheckedAtTheTick)
{
    FakeLoop loop;
    ViewWindow window(1);
    LinuxPane& pane = window.pane(0);
    // The child only sleeps, so its stream stays open without output and the real ingest thread
    // has nothing to add to the screen during the test.
    ASSERT_TRUE(pane.session->runtime().launch(
        Runtime::LaunchCommand::fromArguments({"/bin/sh", "-c", "sleep 30"}), PAL::TerminalIdentity {}));
    ASSERT_TRUE(pane.session->startIngest());
    requestRepaint(RepaintCause::content);
    ASSERT_EQ(loop.tick().size(), 1u);
    PaneDelivery output;
    output.contentChanged = true;
    applyPaneDelivery(pane, output);
    EXPECT_EQ(loop.installs, 1) << "the report finds its output drawn";

    // Another thread holds the model, as the ingest thread does while it parses.
    std::promise<void> held;
    std::promise<void> release;
    std::thread ingest([&] {
        // The held promise is set only once the lock is taken, so the report below surely finds
        // the model busy.
        std::lock_guard const busy(pane.session->drainHost().modelMutex);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    // This must return without waiting for the model: the lock is let go only by the set_value
    // that follows, so a blocking lock here would hang the test.
    applyPaneDelivery(pane, output);
    release.set_value();
    ingest.join();
    EXPECT_EQ(loop.installs, 2);
    EXPECT_LT(app().tickIdleTimeout, 1.0 / 60);
    // Half the idle timeout keeps the clock going and the second half ends it. The extra 0.001
    // seconds takes the sum clearly past the limit despite rounding.
    loop.seconds += app().tickIdleTimeout / 2;
    EXPECT_TRUE(loop.tick().empty());
    EXPECT_TRUE(loop.keep);
    loop.seconds += app().tickIdleTimeout / 2 + 0.001;
    EXPECT_TRUE(loop.tick().empty());
    EXPECT_FALSE(loop.keep);
}

TEST(FrameClock, TheActivePaneIsDrawnUnderTheTicksHoldOfItsModel)
{
    FakeLoop loop;
    ViewWindow window(2);
    LinuxPane* const active = activePane();
    ASSERT_NE(active, nullptr);
    ASSERT_TRUE(active->session->runtime().launch(
        Runtime::LaunchCommand::fromArguments({"/bin/sh", "-c", "sleep 30"}), PAL::TerminalIdentity {}));
    ASSERT_TRUE(active->session->startIngest());
    requestRepaint(RepaintCause::content);
    std::vector<LinuxPane*> const drawn = loop.tick();
    ASSERT_EQ(drawn.size(), 2u);
    // Compared by pane and not by position, so the check holds whichever of the two is active. The
    // pane beside it is drawn without a hold from the tick.
    for (std::size_t index = 0; index < drawn.size(); ++index)
        EXPECT_EQ(loop.scopes[index], drawn[index] == active) << "pane " << index;
}

TEST(FrameClock, BlinkingTextAsksForAFrameWhenItsPhaseLooksDifferent)
{
    FakeLoop loop;
    ViewWindow window(1);
    // Sets the blink attribute for one word and resets it after. No repaint is requested, so a
    // frame can come only from the blink itself.
    window.feed(0, "\033[5mblink\033[m");
    struct Case {
        Ticks now;
        bool repaint;
    } const cases[] = {
        {1, false},  // slow and fast phases still full
        {15, false},
        {17, true},  // the fast blink has begun to fade
        {60, false}, // a whole cycle on
        {33, true},  // the slow blink fades
    };
    for (Case const& c : cases) {
        // Puts the last drawn phase back to tick 0, so each case compares its own tick with 0 and
        // their order does not matter. Tick 60 draws nothing although most time has passed,
        // because its phase looks like that of tick 0.
        app().blinkTick = 0;
        loop.ticks = c.now;
        EXPECT_EQ(loop.tick().size(), c.repaint ? 1u : 0u) << c.now;
    }
}

TEST(FrameClock, AMovingProgressSegmentKeepsTheClockTickingWithoutDrawingPanes)
{
    FakeLoop loop;
    ViewWindow window(2);
    int redraws = 0;
    app().viewHooks.showProgressArea = [](bool) {};
    app().viewHooks.redrawProgressArea = [&redraws] { ++redraws; };
    PaneDelivery progress;
    progress.progressChanged = true;

    // A progress report in state 3 has no percentage, so its segment moves with time.
    window.feed(0, "\033]9;4;3\007"); // not the focused pane
    applyPaneDelivery(window.pane(0), progress);
    EXPECT_EQ(loop.installs, 1);
    // The clock was installed for the progress segment alone; no pane frame is pending, which is
    // why the tick below draws no pane and yet wants to go on.
    EXPECT_FALSE(app().repaintPending);
    loop.seconds += 1;
    double const phase = app().progressPhase;
    EXPECT_TRUE(loop.tick().empty());
    EXPECT_TRUE(loop.keep);
    EXPECT_NE(app().progressPhase, phase);

    // State 0 removes the progress, and with it the only reason to keep ticking.
    window.feed(0, "\033]9;4;0\007");
    applyPaneDelivery(window.pane(0), progress);
    EXPECT_TRUE(loop.tick().empty());
    EXPECT_FALSE(loop.keep);
    EXPECT_GT(redraws, 1);
}

TEST(FrameClock, TheViewOffsetStaysWithinTheHistory)
{
    FakeLoop loop;
    ViewWindow window(1);
    LinuxPane& pane = window.pane(0);
    // Ten lines are more than the window has rows, so some scroll into the history. Its length is
    // read from the terminal and not assumed.
    for (int i = 0; i < 10; ++i)
        window.feed(0, "line\r\n");
    int const history = terminalOf(pane).scrollbackCount;
    ASSERT_GT(history, 0);
    struct Case {
        std::int32_t offset;
        std::int32_t clamped;
    } const cases[] = {{-3, 0}, {0, 0}, {history, history}, {history + 50, history}};
    for (Case const& c : cases) {
        pane.viewOffset = c.offset;
        // With a history of 7 rows, an offset of 57 becomes 7 and -3 becomes 0; both ends of the
        // range are allowed values.
        clampActivePaneViewOffset(&terminalOf(pane));
        EXPECT_EQ(pane.viewOffset, c.clamped) << c.offset;
    }
    pane.viewOffset = 4;
    // Without a terminal there is no history to look back into, so the offset of 4 goes to 0.
    clampActivePaneViewOffset(nullptr);
    EXPECT_EQ(pane.viewOffset, 0);
}

TEST(PaneDelivery, EventBitsAndTheSnapshotNameWhatChanged)
{
    Runtime::RuntimeSnapshot snapshot;
    snapshot.mousePointerMode = true;
    snapshot.historyRowsVisible = 12;
    snapshot.historyAppendedTotal = 40;
    snapshot.bufferRowEpoch = 3;
    BellRecord const bell {3, true, false, true};
    std::uint32_t const flags = TerminalSession::outputBit | TerminalSession::bellBit | TerminalSession::titleBit
        | TerminalSession::progressBit | TerminalSession::triggerBit | TerminalSession::closedBit;
    // The 2 is the bell count and the last argument is the pointer mode known before. Against the
    // snapshot's true, 0 is a change, while the 1 passed further down is not.
    PaneDelivery const delivery = deliveryFromSnapshot(snapshot, flags, bell, 2, 0);
    EXPECT_TRUE(delivery.contentChanged);
    EXPECT_EQ(delivery.bellStyle, 3);
    EXPECT_EQ(delivery.bellRaise, 1);
    EXPECT_EQ(delivery.bellNotify, 1);
    EXPECT_EQ(delivery.bellCount, 2u);
    EXPECT_TRUE(delivery.titleChanged);
    EXPECT_TRUE(delivery.progressChanged);
    EXPECT_TRUE(delivery.triggersQueued);
    EXPECT_TRUE(delivery.childExited);
    EXPECT_TRUE(delivery.pointerModeChanged);
    EXPECT_FALSE(delivery.notificationsQueued);
    EXPECT_FALSE(delivery.directoryReported);
    EXPECT_EQ(delivery.history.historyRows, 12);
    EXPECT_EQ(delivery.history.appendedTotal, 40u);
    EXPECT_EQ(delivery.history.bufferRowEpoch, 3);

    // Without the bell bit the record is not read; the same pointer mode is no change.
    PaneDelivery const quiet = deliveryFromSnapshot(snapshot, TerminalSession::searchBit, bell, 0, 1);
    EXPECT_EQ(quiet.bellStyle, 0);
    EXPECT_FALSE(quiet.pointerModeChanged);
    EXPECT_TRUE(quiet.searchChanged);

    Runtime::DrainOutcome outcome;
    outcome.bytes = 5;
    outcome.closed = true;
    outcome.directoryChanged = true;
    // The drain's outcome supplies content, exit and directory, and the flags supply the rest. No
    // earlier pointer mode is passed in to compare with, so the mode is reported as changed.
    PaneDelivery const drained = deliveryFromDrain(outcome, TerminalSession::notificationBit);
    EXPECT_TRUE(drained.contentChanged);
    EXPECT_TRUE(drained.childExited);
    EXPECT_TRUE(drained.directoryReported);
    EXPECT_TRUE(drained.notificationsQueued);
    EXPECT_TRUE(drained.pointerModeChanged);
    EXPECT_FALSE(drained.progressChanged);
}

TEST(PaneDelivery, TheBellSoundsAsItsStyleSaysAndNotifiesOnlyAnUnfocusedTerminal)
{
    // Style works as two bits, 1 for audible and 2 for visual, so 3 is both. The display beep
    // needs the audible bit, while the error bell and the tab's mark follow from either. Style 0
    // stops everything, even with notify set, and a count of 2 still beeps once.
    struct Case {
        std::uint8_t style;
        std::uint32_t count;
        std::uint8_t notify;
        int beeps;
        int errorBells;
        std::size_t banners;
        bool unseen;
    } const cases[] = {
        {0, 1, 1, 0, 0, 0, false}, // audible and visual both off: nothing
        {1, 0, 0, 0, 0, 0, false}, // no bell rang
        {1, 1, 0, 1, 1, 0, true},
        {2, 1, 0, 0, 1, 0, true},  // visual only: the tab is marked, no display beep
        {3, 2, 1, 1, 1, 1, true},
    };
    for (Case const& c : cases) {
        // Built anew for each case so that the counts start from zero. Its window is inactive by
        // default, so the pane counts as unfocused.
        FakeLoop loop;
        ViewWindow window(1);
        LinuxPane& pane = window.pane(0);
        PaneDelivery delivery;
        delivery.bellStyle = c.style;
        delivery.bellCount = c.count;
        delivery.bellNotify = c.notify;
        applyPaneDelivery(pane, delivery);
        EXPECT_EQ(loop.beeps, c.beeps) << int(c.style);
        EXPECT_EQ(loop.errorBells, c.errorBells) << int(c.style);
        EXPECT_EQ(pane.bellUnseen, c.unseen) << int(c.style);
        // An assertion that stops the test, since the lines below read the first banner.
        ASSERT_EQ(loop.banners.size(), c.banners) << int(c.style);
        if (c.banners) {
            EXPECT_EQ(loop.banners[0].id, "halcyrune-bell");
            EXPECT_EQ(loop.banners[0].title, "Halcyrune");
            EXPECT_EQ(loop.banners[0].body, "The terminal bell rang.");
        }
    }
}

TEST(PaneDelivery, ABellInTheFocusedPaneOfAnActiveWindowIsSeen)
{
    FakeLoop loop;
    // A bell counts as seen only if the window is active and the pane has the focus. Pane 0 meets
    // just the first condition and is marked.
    loop.windowActive = true;
    ViewWindow window(2);
    PaneDelivery delivery;
    delivery.bellStyle = 1;
    delivery.bellCount = 1;
    applyPaneDelivery(window.pane(1), delivery); // the focused pane
    applyPaneDelivery(window.pane(0), delivery);
    EXPECT_FALSE(window.pane(1).bellUnseen);
    EXPECT_TRUE(window.pane(0).bellUnseen);
}

TEST(PaneDelivery, QueuedRequestsAreServicedInOrderAndEmptied)
{
    FakeLoop loop;
    ViewWindow window(1);
    LinuxPane& pane = window.pane(0);
    TerminalSession& session = *pane.session;
    // Queues two notifications through the parser, in two different escape forms. The window
    // requests and trigger reports below are pushed straight into the session's queues.
    window.feed(0, "\033]777;notify;Build;done\007\033]9;first\007");
    session.windowRequests.push_back({TerminalSession::WindowRequestKind::attention});
    session.windowRequests.push_back({TerminalSession::WindowRequestKind::stealFocus});
    session.windowRequests.push_back({TerminalSession::WindowRequestKind::columnMode});
    // Reports whose action does nothing are passed over without a trace.
    session.triggerReports.push_back({Triggers::Action::none, "x", "y"});
    session.triggerReports.push_back({Triggers::Action::none, "", ""});

    PaneDelivery delivery;
    delivery.notificationsQueued = true;
    delivery.windowRequestsQueued = true;
    delivery.triggersQueued = true;
    servicePaneQueues(pane, delivery);
    EXPECT_TRUE(session.notificationRequests.empty());
    EXPECT_TRUE(session.windowRequests.empty());
    EXPECT_TRUE(session.triggerReports.empty());
    // Three window requests were queued and one presentation came of them: the other kinds leave
    // the queue without presenting the window.
    EXPECT_EQ(loop.presents, 1);
    ASSERT_EQ(loop.banners.size(), 2u);
    EXPECT_EQ(loop.banners[0].title, "done");
    EXPECT_EQ(loop.banners[0].body, "Build");
    EXPECT_EQ(loop.banners[1].title, "first");
}

TEST(PaneDelivery, AWebhookTriggerSaysOncePerProcessThatNothingIsSent)
{
    FakeLoop loop;
    ViewWindow window(1);
    Runtime::TriggerEffect effect;
    effect.kind = Runtime::TriggerEffectKind::webhook;
    effect.url = "https://example.invalid/hook";
    // One capture spans both calls, so the exact comparison also shows that the second call
    // printed nothing. This has to be the first webhook effect the process applies, because later
    // ones are silent.
    testing::internal::CaptureStderr();
    applyTriggerEffect(window.pane(0), effect);
    applyTriggerEffect(window.pane(0), effect);
    std::string const said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "halcyrune-linux: webhook triggers are enabled in config but this frontend sends none — the GTK "
                    "build links no HTTP client\n");
    EXPECT_TRUE(loop.banners.empty());
}

TEST(PaneDelivery, ProgramsAreStartedWithoutAShell)
{
    // An empty argument list names no program, so it is refused.
    EXPECT_FALSE(spawnWithoutShell({}, "run_command trigger"));
    EXPECT_TRUE(spawnWithoutShell({"true"}, "run_command trigger"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(spawnWithoutShell({"/nonexistent/program", "x"}, "run_command trigger"));
    std::string const said = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The system's own error text follows the colon and is left unchecked.
    EXPECT_EQ(said.rfind("halcyrune-linux: run_command trigger failed to launch /nonexistent/program: ", 0), 0u)
        << said;
}

// Runs the main loop until the condition holds (or about five seconds pass).
template <typename Condition>
bool iterateUntil(Condition condition)
{
    // Each round runs ready sources without blocking and sleeps a millisecond only if there were
    // none, so a busy context uses up its 5000 rounds sooner. The condition is called again and
    // again and must have no side effects.
    for (int i = 0; i < 5000 && !condition(); ++i)
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

TEST(IngestWakeUp, TheIdleCallbackDeliversThePanesEvents)
{
    FakeLoop loop;
    ViewWindow window(1);
    LinuxPane& pane = window.pane(0);
    window.feed(0, "\033]777;notify;Build;done\007");
    // The signal takes a reference on the pane's token, which keeps the token alive until the idle
    // callback has run, even if the pane is gone by then.
    std::uint32_t const references = pane.token->references;
    // Signals from another thread, as ingest does. Joining it first means the callback is queued
    // but has not run, since nothing has turned the main context yet.
    std::thread([&pane] { onIngestDrainSignal(pane); }).join();
    EXPECT_EQ(pane.token->references, references + 1);
    ASSERT_TRUE(iterateUntil([&] { return !loop.banners.empty(); }));
    EXPECT_EQ(loop.banners[0].title, "done");
    EXPECT_EQ(app().frameStatistics.hopCount, 1u);
    // The banner appears while the callback is still at work, so the release of its reference is
    // waited for separately.
    EXPECT_TRUE(iterateUntil([&] { return pane.token->references == references; }));
}

TEST(IngestWakeUp, AWakeUpForAPaneClosedMeanwhileDoesNothing)
{
    FakeLoop loop;
    auto pane = std::make_unique<LinuxPane>();
    TerminalSession* const session = TerminalSession::create(Preferences::values());
    session->start(Runtime::RuntimeInitParameters {.columns = 20, .rows = 4});
    pane->installOwnedSession(session);
    pane->session = session;
    session->feedBytes("\033]777;notify;Build;done\007");
    std::thread([&pane] { onIngestDrainSignal(*pane); }).join();
    // Destroys the pane between the signal and its callback. The callback is still queued and must
    // learn from the token that there is no pane left to use.
    pane.reset();
    // Runs until no source is ready, so the queued callback has had its turn before the checks
    // that nothing happened.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_TRUE(loop.banners.empty());
    EXPECT_EQ(app().frameStatistics.hopCount, 0u);
}

TEST(MainLoopDrain, TheWatchDrainsTheChildsOutputAndEndsWithTheStream)
{
    FakeLoop loop;
    LinuxPane pane;
    TerminalSession* const session = TerminalSession::create(Preferences::values());
    session->start(Runtime::RuntimeInitParameters {.columns = 40, .rows = 4});
    pane.installOwnedSession(session);
    pane.session = session;
    // The doubled backslashes leave the escapes for the shell's printf to translate. The child
    // writes text, sets the window title and exits, which closes the stream.
    ASSERT_TRUE(session->runtime().launch(
        Runtime::LaunchCommand::fromArguments({"/bin/sh", "-c", "printf 'hello\\033]2;named\\007'; exit 3"}),
        PAL::TerminalIdentity {}));
    watchPaneOutput(pane);
    ASSERT_NE(pane.ptyWatch, 0u);
    // The watch clears its own id when the stream ends, so a zero here means that the output was
    // drained to its end and not just that some arrived.
    EXPECT_TRUE(iterateUntil([&] { return pane.ptyWatch == 0; }));
    EXPECT_TRUE(pane.lastDrain.closed);
    Terminal& terminal = *session->terminal();
    EXPECT_EQ(terminal.titles.windowTitle.view(), "named");
    // Removed while the pane still exists, because a source left in the main context could run
    // later with a destroyed pane.
    removePaneSources(pane);
}

} // namespace
} // namespace Halcyrune::Linux
