/*
 * Checks when parsed output becomes a frame: at once, after a hold with a time limit, or not yet.
 * A drain pass parses scripted bytes and either offers a frame to the host or leaves it pending;
 * publishHeldFrameIfDue then returns the microseconds still to wait, or nothing once no wait
 * remains. Holds are measured on a microsecond clock in the fixture and on the global fakeTicks,
 * and neither moves unless a test moves it. The presentation tests ask a separate question,
 * whether a window should delay drawing, and pass their times in directly.
 */
#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include "vt/BytePipeline.h"

using namespace Halcyrune;
using namespace Halcyrune::Testing;
using Runtime::AdmitReason;
using Runtime::SyncFrameReason;
using Runtime::TerminalRuntime;
using Step = ScriptedStream::Step;

namespace {

// A runtime whose coherence clock and tick clock the test moves, and a host that records the frames it
// is offered.
struct CoherenceFixture {
    // The flood test alone gives a frame interval, since it is the one that checks pacing.
    explicit CoherenceFixture(std::uint32_t frameInterval = 0)
    {
        useFakeClock();
        Runtime::RuntimeInitParameters parameters;
        runtime.init(parameters);
        runtime.setEventSink(&sink);
        runtime.coherenceClock = &clock;
        host.frameInterval = frameInterval;
    }

    Terminal& terminal() { return *runtime.borrowTermForRender(); }

    // One drain pass over the bytes, ending because the stream would block.
    Runtime::DrainOutcome pass(std::string bytes)
    {
        adoptScript(runtime, {Step::data(std::move(bytes))});
        return runtime.drainAvailable(host);
    }

    // Shows what the fixture was made with, so that later frames are compared with it.
    void takeFirstFrame()
    {
        // The first frame is due to the size, whatever the text, so it is taken here and later
        // reasons come from the test's own output. The ASSERTs leave only this helper when they
        // fail; the calling test goes on.
        pass("ready");
        advance(2000);
        ASSERT_TRUE(runtime.publishHeldFrameIfDue(host) == std::nullopt);
        ASSERT_EQ(host.frames.size(), 1u);
        ASSERT_EQ(runtime.lastReason, AdmitReason::sizeChanged);
        // A tenth of a second, so that the first frame is too old to hold back the next through
        // pacing.
        advance(100000);
    }

    // Moves the microsecond clock only. A test of a tick-based limit must raise fakeTicks as well.
    void advance(std::uint64_t microseconds) { clock.now += microseconds; }
    std::size_t frames() const { return host.frames.size(); }

    struct MovedClock final : Runtime::CoherenceClock {
        std::uint64_t now = 5'000'000;
        std::uint64_t nowMicroseconds() override { return now; }
    } clock;
    RecordingHost host;
    RecordingSink sink;
    // Declared last so that it is destroyed first, while the clock and the sink it points to still
    // exist.
    TerminalRuntime runtime;
};

} // namespace

// No time is advanced after the pass: the end of the update is enough to show the frame, without
// the wait for quiet.
TEST(FrameCoherence, ASynchronizedUpdateClosedWithinOnePassIsShownAtOnce)
{
    CoherenceFixture fixture;
    fixture.takeFirstFrame();
    fixture.pass("\x1b[?2026hredrawn\x1b[?2026l");
    ASSERT_EQ(fixture.frames(), 2u);
    EXPECT_EQ(fixture.runtime.lastReason, AdmitReason::syncUpdateEnded);
    EXPECT_EQ(fixture.host.frames.back(), SyncFrameReason::syncUpdateEnded);
    EXPECT_FALSE(fixture.runtime.frameHeld);
}

// A program may open an update and never close it. The hold lasts 60 ticks, and the next tick ends
// the update, shows the frame and asks for a full redraw. If the grid was resized meanwhile, the
// runtime's reason is the size, while the host is told "forced" in both cases.
TEST(FrameCoherence, ASynchronizedUpdateLeftOpenIsEndedAfterItsTimeLimit)
{
    struct Case {
        const char* name;
        bool resized;
        AdmitReason reason;
    };
    const Case cases[] = {
        {"same size", false, AdmitReason::forced},
        {"resized while held", true, AdmitReason::sizeChanged},
    };
    for (const Case& c : cases) {
        CoherenceFixture fixture;
        fixture.takeFirstFrame();
        fixture.pass("\x1b[?2026hhalf a redraw");
        EXPECT_EQ(fixture.frames(), 1u) << c.name;
        EXPECT_TRUE(fixture.runtime.frameHeld) << c.name;
        if (c.resized)
            fixture.runtime.resizeGrid(30, 100, Modes::ReflowMode::keepLines);
        // Cleared after the resize, so that the 1 checked at the end must come from the hold
        // running out.
        fixture.terminal().grid->fullRedraw = 0;

        // The hold started at the first admission; for 60 ticks nothing is shown.
        for (int tick = 0; tick < 60; ++tick) {
            ++fakeTicks;
            fixture.advance(16666);
            const auto wait = fixture.runtime.publishHeldFrameIfDue(fixture.host);
            ASSERT_TRUE(wait.has_value()) << c.name;
            EXPECT_GT(*wait, 0u) << c.name;
        }
        EXPECT_EQ(fixture.frames(), 1u) << c.name;
        EXPECT_EQ(fixture.terminal().synchronizedOutput, 1) << c.name;

        // The 61st tick is the first one past the limit.
        ++fakeTicks;
        fixture.advance(16666);
        EXPECT_EQ(fixture.runtime.publishHeldFrameIfDue(fixture.host), std::nullopt) << c.name;
        ASSERT_EQ(fixture.frames(), 2u) << c.name;
        EXPECT_EQ(fixture.runtime.lastReason, c.reason) << c.name;
        EXPECT_EQ(fixture.host.frames.back(), SyncFrameReason::forced) << c.name;
        EXPECT_EQ(fixture.terminal().synchronizedOutput, 0) << c.name;
        EXPECT_EQ(fixture.terminal().grid->fullRedraw, 1) << c.name << ": the whole grid is drawn again";
    }
}

// Each limit is tested on both sides. For output that stops, 1999 microseconds after the pass
// there is 1 left to wait; at 2000 the frame is shown, and its latency is the full 2000 because
// the clock stood still during the pass.
TEST(FrameCoherence, HeldChangesAreShownOnceTheirLimitPasses)
{
    struct Case {
        const char* name;
        const char* bytes;
        std::uint64_t limit; // microseconds after the pass
        AdmitReason reason;
    };
    const Case cases[] = {
        {"a cursor hidden and never shown again", "\x1b[?25lredrawing", 33334, AdmitReason::forced},
        {"an escape sequence split across reads", "text\x1b[3", 33334, AdmitReason::forced},
        {"output that stops", "text", 2000, AdmitReason::quiet},
    };
    for (const Case& c : cases) {
        CoherenceFixture fixture;
        fixture.takeFirstFrame();
        fixture.pass(c.bytes);
        EXPECT_EQ(fixture.frames(), 1u) << c.name;

        fixture.advance(c.limit - 1);
        const auto wait = fixture.runtime.publishHeldFrameIfDue(fixture.host);
        EXPECT_EQ(wait, std::optional<std::uint64_t>(1)) << c.name;
        EXPECT_EQ(fixture.frames(), 1u) << c.name;

        fixture.advance(1);
        EXPECT_EQ(fixture.runtime.publishHeldFrameIfDue(fixture.host), std::nullopt) << c.name;
        ASSERT_EQ(fixture.frames(), 2u) << c.name;
        EXPECT_EQ(fixture.runtime.lastReason, c.reason) << c.name;
        EXPECT_EQ(fixture.runtime.lastFrameLatencyMicroseconds, c.limit) << c.name;
    }
}

// A pass that uses up its byte budget shows a frame even though more output is waiting, or a
// steady flood would leave the screen unchanged. Ending inside an escape sequence does not prevent
// this; only the recorded reason differs.
TEST(FrameCoherence, EveryFloodPassAtItsByteBudgetIsShownAsPacingAllows)
{
    constexpr std::size_t budget = 1 << 20;
    struct Case {
        const char* name;
        std::string tail; // the last bytes of the pass
        AdmitReason reason;
    };
    const Case cases[] = {
        {"at a boundary", "abc", AdmitReason::intervalOrFlood},
        {"inside an escape sequence", "\x1b[3", AdmitReason::forced},
    };
    for (const Case& c : cases) {
        CoherenceFixture fixture(16667);
        fixture.takeFirstFrame();
        // Exactly one budget long with its tail, so the first pass stops right after the tail.
        std::string flood(budget - c.tail.size(), 'x');
        flood += c.tail;
        // The second pass starts with "1m", which completes the split sequence as ESC[31m. 2 +
        // 1048576 bytes are left for it, so it too ends on its budget.
        const auto outcome = fixture.pass(flood + "1m" + flood);
        EXPECT_EQ(outcome.end, Runtime::DrainPassEnd::byteBudget) << c.name;
        ASSERT_EQ(fixture.frames(), 2u) << c.name;
        EXPECT_EQ(fixture.runtime.lastReason, c.reason) << c.name;
        EXPECT_EQ(fixture.host.frames.back(), SyncFrameReason::byteBudget) << c.name;

        // The next budget-ending pass comes sooner than the host's frame interval: no frame.
        fixture.advance(10000);
        // Calls the runtime directly, because pass() would replace the script and drop the bytes
        // still unread.
        EXPECT_EQ(fixture.runtime.drainAvailable(fixture.host).end, Runtime::DrainPassEnd::byteBudget) << c.name;
        EXPECT_EQ(fixture.frames(), 2u) << c.name;
    }
}

// Both services leave the host alone when there is nothing to do. With mode 97 on, the idle
// service returns the ticks left until the display goes dark: 108000 after fresh activity, 107900
// once 100 have passed, and none when it is dark.
TEST(FrameCoherence, HeldFramesAndTheDisplayIdleTimer)
{
    CoherenceFixture fixture;
    EXPECT_EQ(fixture.runtime.publishHeldFrameIfDue(fixture.host), std::nullopt) << "nothing pending";
    EXPECT_EQ(fixture.frames(), 0u);

    EXPECT_EQ(fixture.runtime.serviceDisplayIdle(fixture.host).delay, std::nullopt) << "mode 97 is off";
    // Output counts as activity at the time of its read.
    fixture.runtime.readClock.readTicks = fakeTicks.load();
    // Parsed directly and not through a drain pass, which is why the read time above is set by
    // hand.
    VT::processBytes(&fixture.terminal(), "\x1b[?97h");
    const TerminalRuntime::DisplayIdleService armed = fixture.runtime.serviceDisplayIdle(fixture.host);
    EXPECT_EQ(armed.delay, std::optional<Ticks>(108000));
    fakeTicks += 100;
    const TerminalRuntime::DisplayIdleService later = fixture.runtime.serviceDisplayIdle(fixture.host);
    EXPECT_EQ(later.delay, std::optional<Ticks>(107900));
    EXPECT_FALSE(later.published);

    // Half an hour later the display goes dark, and that is shown at once.
    fakeTicks += 107900;
    const TerminalRuntime::DisplayIdleService dark = fixture.runtime.serviceDisplayIdle(fixture.host);
    EXPECT_TRUE(dark.published);
    EXPECT_EQ(dark.delay, std::nullopt);
    ASSERT_EQ(fixture.frames(), 1u);
    EXPECT_EQ(fixture.host.frames.back(), SyncFrameReason::forced);
    EXPECT_EQ(fixture.runtime.readSnapshot().modes.displayPoweredDown, 1);
}

// The release needs no time to pass: the frame comes out at once, although the limit for a split
// sequence is far from reached, and nothing remains for a later call to show.
TEST(FrameCoherence, ReleasingTheHeldFrameLeavesNothingPending)
{
    CoherenceFixture fixture;
    fixture.takeFirstFrame();
    fixture.pass("text\x1b[3");
    EXPECT_TRUE(fixture.runtime.frameHeld);
    fixture.runtime.releaseHeldFrame(fixture.host);
    ASSERT_EQ(fixture.frames(), 2u);
    EXPECT_EQ(fixture.runtime.lastReason, AdmitReason::forced) << "the parser was inside a sequence";
    EXPECT_EQ(fixture.host.frames.back(), SyncFrameReason::forced);
    EXPECT_FALSE(fixture.runtime.frameHeld);
    EXPECT_EQ(fixture.runtime.publishHeldFrameIfDue(fixture.host), std::nullopt);
}

// An erase is often followed by the new contents, and drawing between the two would flicker. The
// wait ends when no read has come for 6 ms or when 50 ms have passed since the erase, whichever is
// first. At 49999 with a read at 44000 the gap is 5999, so the frame is still held; at 50000 it is
// released despite a read 1 microsecond earlier.
TEST(FrameCoherence, PresentationWaitsWhileAnEraseIsFollowedByMoreOutput)
{
    struct Probe {
        std::uint32_t at;       // microseconds after the erase was seen
        std::uint32_t lastRead; // microseconds after the erase
        bool withheld;
    };
    const Probe probes[] = {
        {0, 0, true},
        {20000, 15000, true},
        {49999, 44000, true},
        {50000, 49999, false}, // the erase window is over
    };
    const Probe quietProbes[] = {
        {0, 0, true},
        {7000, 1000, false}, // no read for 6 ms
    };
    // A new fixture for each series, because a released frame stays released and would spoil the
    // probes after it. Within a series the order matters too: the call at 0 is the one that sees
    // the erase.
    for (const auto& series : {std::span<const Probe>(probes), std::span<const Probe>(quietProbes)}) {
        CoherenceFixture fixture;
        Terminal& terminal = fixture.terminal();
        EXPECT_FALSE(fixture.runtime.shouldWithholdPresentation(&terminal, fakeTicks, 1'000'001));
        VT::processBytes(&terminal, "\x1b[2J");
        // All times are offsets from this moment, the first at which the erase can be noticed.
        const std::uint32_t erase = 2'000'001;
        for (const Probe& probe : series) {
            fixture.runtime.lastReadMicroseconds = erase + probe.lastRead;
            EXPECT_EQ(fixture.runtime.shouldWithholdPresentation(&terminal, fakeTicks, erase + probe.at), probe.withheld)
                << probe.at;
        }
        // Once released, later reads no longer hold the frame.
        fixture.runtime.lastReadMicroseconds = erase + 60000;
        EXPECT_FALSE(fixture.runtime.shouldWithholdPresentation(&terminal, fakeTicks, erase + 60001));
    }
}

// Ticks alone decide here, so the microseconds stay at 1. The call past the limit does more than
// answer: it also ends the update in the terminal. It must come last for that reason.
TEST(FrameCoherence, PresentationWaitsForAnOpenSynchronizedUpdate)
{
    CoherenceFixture fixture;
    Terminal& terminal = fixture.terminal();
    VT::processBytes(&terminal, "\x1b[?2026h");
    const Ticks start = fakeTicks;
    EXPECT_TRUE(fixture.runtime.shouldWithholdPresentation(&terminal, start, 1));
    EXPECT_TRUE(fixture.runtime.shouldWithholdPresentation(&terminal, start + 60, 1));
    EXPECT_TRUE(fixture.runtime.shouldWithholdPresentation(&terminal, start - 5, 1)) << "a clock that went back";
    EXPECT_FALSE(fixture.runtime.shouldWithholdPresentation(&terminal, start + 61, 1));
    EXPECT_EQ(terminal.synchronizedOutput, 0);
}

// The second pass shows the cursor 5000 microseconds after it was hidden, and 2000 more without
// output are enough for a frame. That is 7000 in all, well before the 33334 of the hidden-cursor
// hold, and the reason is quiet instead of forced.
TEST(FrameCoherence, ACursorShownAgainEndsTheHiddenCursorHold)
{
    CoherenceFixture fixture;
    fixture.takeFirstFrame();
    fixture.pass("\x1b[?25lhalf");
    fixture.advance(5000);
    EXPECT_EQ(fixture.runtime.publishHeldFrameIfDue(fixture.host), std::optional<std::uint64_t>(33334 - 5000));
    fixture.pass("done\x1b[?25h");
    fixture.advance(2000);
    EXPECT_EQ(fixture.runtime.publishHeldFrameIfDue(fixture.host), std::nullopt);
    ASSERT_EQ(fixture.frames(), 2u);
    EXPECT_EQ(fixture.runtime.lastReason, AdmitReason::quiet);
}
