/*
 * Exercises TerminalRuntime mainly through drainAvailable, the call that reads a stream, parses
 * the bytes into the terminal model and reports what the pass did in a DrainOutcome. Some tests
 * launch a real shell and drain until it closes; others adopt a ScriptedStream whose steps fix
 * what the reads return, so that the ends of passes are exact. The test thread makes the passes
 * itself, and tests that depend on time set fakeTicks. The remaining tests cover what surrounds a
 * pass: taps and sinks for input and replies, the counting of event sinks, the process tree signal
 * and the names derived from a launch command.
 */
#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"

#include <thread>

using namespace Halcyrune;
using namespace Halcyrune::Testing;
using Runtime::DrainOutcome;
using Runtime::DrainPassEnd;
using Runtime::TerminalRuntime;
using Step = ScriptedStream::Step;


// The reply is 44 bytes long, which is the count dd waits for. Raw mode is needed because the
// reply has no newline, and a terminal in line mode would keep it from dd; echo is off so that the
// reply is not shown a second time.
TEST(TerminalRuntime, RepliesReachTheChild)
{
    RuntimeFixture fixture;
    // The child reads back the reply to its own query, with ESC made visible.
    ASSERT_TRUE(fixture.runtime.launch(
        shellCommand(R"(stty raw -echo; printf "\033[c"; dd bs=1 count=44 2>/dev/null | tr "\033" E)"), {}));
    const DrainOutcome outcome = drainUntilClosed(fixture.runtime, fixture.host);
    ASSERT_TRUE(outcome.closed);
    EXPECT_EQ(fixture.row(0), "E[?65;1;2;4;6;7;8;9;15;16;17;18;21;22;28;29c");
}

TEST(TerminalRuntime, TheChildsExitEndsTmuxControlMode)
{
    RuntimeFixture fixture;
    ASSERT_TRUE(fixture.runtime.launch(shellCommand(R"(printf '\033P1000p%%output %%1 hi\n')"), {}));
    // Both flags are set before the first pass, since the control-mode introducer is recognised
    // while output is parsed, and the child may have written it already.
    fixture.terminal().tmuxClient.enabled = true;
    fixture.terminal().tmuxClient.detect = true;
    ASSERT_TRUE(drainUntilClosed(fixture.runtime, fixture.host).closed);
    EXPECT_FALSE(Protocol::Tmux::isActive(fixture.terminal().tmuxClient));
    // The exit notice is the terminal's own output again, not a control-mode line.
    EXPECT_EQ(fixture.row(0), "hi");
    EXPECT_EQ(fixture.row(1), "[Process exited]");
}

TEST(TerminalRuntime, AnExitedChildIsShownOnce)
{
    RuntimeFixture fixture;
    ASSERT_TRUE(fixture.runtime.launch(shellCommand("printf hi"), {}));
    const DrainOutcome outcome = drainUntilClosed(fixture.runtime, fixture.host);
    ASSERT_TRUE(outcome.closed);
    EXPECT_EQ(outcome.end, DrainPassEnd::streamClosed);
    EXPECT_FALSE(outcome.failed);
    EXPECT_TRUE(outcome.factsChanged);
    EXPECT_EQ(fixture.row(0), "hi");
    EXPECT_EQ(fixture.row(1), "[Process exited]");
    // The output takes row 0 and the notice row 1, so the cursor rests at the start of row 2. The
    // repeated passes below must leave it there, which shows that no second notice was written.
    const CursorState cursor = cursorOf(fixture.terminal());
    EXPECT_EQ(cursor.row, 2);
    EXPECT_EQ(cursor.column, 0);
    EXPECT_FALSE(cursor.visible);

    // Later passes see the closed stream again and add nothing.
    for (int pass = 0; pass < 2; ++pass) {
        const DrainOutcome again = fixture.runtime.drainAvailable(fixture.host);
        EXPECT_TRUE(again.closed);
        EXPECT_EQ(again.end, DrainPassEnd::streamClosed);
        EXPECT_EQ(again.bytes, 0);
        EXPECT_FALSE(again.factsChanged);
    }
    EXPECT_EQ(fixture.row(1), "[Process exited]");
    EXPECT_EQ(fixture.row(2), "");
    EXPECT_EQ(cursorOf(fixture.terminal()).row, 2);

    // The launch name stays; the foreground facts are gone.
    const Session::ProcessState state = fixture.runtime.processStateCopy();
    EXPECT_EQ(state.launchName, "sh");
    EXPECT_EQ(state.foregroundName, "");
    EXPECT_EQ(state.processGroup, 0u);
}

// A recorded window size wins over the terminal's own, and a second launch on a running child
// succeeds without starting anything. The size is checked from the child's side, by asking stty.
TEST(TerminalRuntime, LaunchAppliesTheWindowSizeAndStartsOneChild)
{
    struct Case {
        const char* name;
        Runtime::WindowSize recorded;
        const char* reported;
    };
    const Case cases[] = {
        {"the terminal's size before any window size is known", {}, "30 100"},
        {"a recorded window size", {true, 90, 20, 900, 400}, "20 90"},
    };
    for (const Case& c : cases) {
        RuntimeFixture fixture(100, 30);
        fixture.runtime.recordedWindowSize = c.recorded;
        // The read keeps the child alive until the newline is sent further down, so the second
        // launch meets a stream that is still open.
        ASSERT_TRUE(fixture.runtime.launch(shellCommand("read line; stty size"), {}));
        PAL::PTYStream* first = fixture.runtime.ptyStream();
        EXPECT_TRUE(fixture.runtime.launch(shellCommand("echo second"), {})) << c.name;
        EXPECT_EQ(fixture.runtime.ptyStream(), first) << c.name;
        // Still one after two launches: the second one did not apply the size again.
        EXPECT_EQ(fixture.runtime.windowSizesApplied.load(), 1u) << c.name;

        fixture.runtime.sendInputBytes("\n");
        ASSERT_TRUE(drainUntilClosed(fixture.runtime, fixture.host).closed) << c.name;
        bool found = false;
        // The terminal echoes the newline that was sent, so the size is not on the first row.
        // Searching the rows avoids depending on where it lands.
        for (int row = 0; row < 30; ++row)
            found = found || fixture.row(row) == c.reported;
        EXPECT_TRUE(found) << c.name << ": " << fixture.row(0) << "|" << fixture.row(1);
        EXPECT_EQ(fixture.runtime.processStateCopy().launchName, "sh");
    }
}

TEST(TerminalRuntime, ALaunchThatStartsNothingKeepsNoStream)
{
    RuntimeFixture fixture;
    Runtime::LaunchCommand refused = shellCommand("true");
    // An entry without an equals sign makes the launch fail, and the failed launch must leave no
    // stream or descriptor behind.
    refused.environment = {"not an entry"};
    refused.keepProgramName = 0;
    EXPECT_FALSE(fixture.runtime.launch(refused, {}));
    EXPECT_EQ(fixture.runtime.stream(), nullptr);
    EXPECT_EQ(fixture.runtime.streamFileDescriptor(), -1);
    // The launch name was applied all the same, in its login form.
    EXPECT_EQ(fixture.runtime.processStateCopy().launchName, "-sh");
    EXPECT_EQ(fixture.runtime.drainAvailable(fixture.host).end, DrainPassEnd::streamIdle);
}

// One pass takes at most 1048576 bytes, so that a flood cannot keep the caller in it. The script
// holds 4 bytes more: the first pass ends on its budget with morePending set, and the second takes
// "tail", meets the end of the script and clears the mark.
TEST(TerminalRuntime, APassOfAMebibyteLeavesMoreToDo)
{
    RuntimeFixture fixture;
    adoptScript(fixture.runtime, {Step::data(std::string(1048576, 'x') + "tail")});
    const DrainOutcome first = fixture.runtime.drainAvailable(fixture.host);
    EXPECT_EQ(first.end, DrainPassEnd::byteBudget);
    EXPECT_EQ(first.bytes, 1048576);
    EXPECT_TRUE(fixture.runtime.morePending.load());
    EXPECT_FALSE(fixture.runtime.inDrain.load());

    const DrainOutcome second = fixture.runtime.drainAvailable(fixture.host);
    EXPECT_EQ(second.end, DrainPassEnd::wouldBlock);
    EXPECT_EQ(second.bytes, 4);
    EXPECT_TRUE(second.drained);
    EXPECT_FALSE(fixture.runtime.morePending.load());
    EXPECT_EQ(second.columns, 80);
    EXPECT_EQ(second.rows, 24);
    // At 80 columns a mebibyte of x fills more than 13000 rows, far beyond the 24 on screen.
    EXPECT_GT(second.historyRows, 0u);
}

TEST(TerminalRuntime, ASynchronizedUpdateEndingInAChunkIsCountedAndFramed)
{
    RuntimeFixture fixture;
    // Keeps the reasons in call order, so the test can tell a frame shown at the end of the update
    // from one shown later.
    struct Recorder final : Runtime::FrameListener {
        std::vector<Runtime::SyncFrameReason> reasons;
        void syncFrameReady(Runtime::SyncFrameReason reason) override { reasons.push_back(reason); }
    } recorder;
    std::vector<Runtime::SyncFrameReason>& frames = recorder.reasons;
    fixture.host.frameListener = &recorder;
    adoptScript(fixture.runtime, {Step::data("\x1b[?2026hA\x1b[?2026lB")});
    const DrainOutcome outcome = fixture.runtime.drainAvailable(fixture.host);
    // Two mode sequences of 8 bytes and two letters make 18: the bytes after the end of the update
    // are counted in the same pass, even though the chunk is split there for the frame.
    EXPECT_EQ(outcome.bytes, 18);
    EXPECT_EQ(fixture.runtime.syncClears, 1u);
    EXPECT_EQ(fixture.row(0), "AB");
    // The update's end is shown at once; what follows it waits until the output is quiet.
    EXPECT_EQ(frames, (std::vector<Runtime::SyncFrameReason> {Runtime::SyncFrameReason::syncUpdateEnded}));
    EXPECT_TRUE(fixture.runtime.frameHeld);
    // The pause lets the output count as quiet, and the next call then publishes the held frame.
    // It returns no further wait because nothing is held any more. The listener is told "forced"
    // while the runtime records "quiet": the two reasons are separate enumerations.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    EXPECT_EQ(fixture.runtime.publishHeldFrameIfDue(fixture.host), std::nullopt);
    EXPECT_EQ(frames, (std::vector<Runtime::SyncFrameReason> {Runtime::SyncFrameReason::syncUpdateEnded,
                                                              Runtime::SyncFrameReason::forced}));
    EXPECT_EQ(fixture.runtime.lastReason, Runtime::AdmitReason::quiet);
}

TEST(TerminalRuntime, ATransferStopsParsingUntilItIsResumed)
{
    RuntimeFixture fixture;
    CollectedBytes tap;
    std::string& seen = tap.bytes;
    fixture.runtime.outputTap = &tap;
    // Without lingering a pass ends at the first would-block step, which keeps the later "after"
    // out of the passes before it.
    fixture.runtime.lingerFactor = 0;
    fixture.runtime.setTransferDetection(true);
    // The control byte is joined on separately because a hex escape takes all hex digits that
    // follow: written in one literal, the B and the zeros would become part of the escape.
    const std::string chunk = std::string("hello **") + '\x18' + "B00000000000000\r\n";
    ScriptedStream& script = adoptScript(fixture.runtime, {Step::data(chunk), Step::status(PAL::streamWouldBlock),
                                                           Step::data("after")});
    const DrainOutcome cut = fixture.runtime.drainAvailable(fixture.host);
    EXPECT_EQ(cut.end, DrainPassEnd::cutByOwner);
    // The pass counts the whole chunk as read, though only the text before the transfer header
    // reaches the screen. The rest is kept for resumeAfterTransfer.
    EXPECT_EQ(cut.bytes, static_cast<std::int32_t>(chunk.size()));
    EXPECT_EQ(fixture.row(0), "hello");
    EXPECT_TRUE(fixture.runtime.transferPending.load());
    // The detection switches itself off with the hit.
    EXPECT_FALSE(fixture.runtime.transferDetection.load());
    EXPECT_EQ(fixture.runtime.transferKind, Network::Transfer::zmodem);
    ASSERT_EQ(fixture.sink.count(Runtime::EventKind::transferDetected), 1);
    for (const Runtime::Event& event : fixture.sink.events) {
        if (event.kind == Runtime::EventKind::transferDetected) {
            EXPECT_EQ(event.value, Network::Transfer::zmodem);
        }
    }
    // The tap gets the raw bytes as they are read, the kept part included. That is why the final
    // check expects the chunk once and not twice after it is parsed on resuming.
    EXPECT_EQ(seen, chunk);

    // Nothing is read while the transfer is pending.
    const int reads = script.reads;
    EXPECT_EQ(fixture.runtime.drainAvailable(fixture.host).bytes, 0);
    EXPECT_EQ(script.reads, reads);

    // Resumed, the kept output is shown before anything newer.
    fixture.runtime.resumeAfterTransfer();
    // Two passes are needed: the scripted would-block ends the first one after the kept output,
    // and the second reads "after". The control byte leaves no glyph, so the row shows the
    // asterisks directly followed by the B.
    fixture.runtime.drainAvailable(fixture.host);
    fixture.runtime.drainAvailable(fixture.host);
    EXPECT_EQ(fixture.row(0), "hello **B00000000000000");
    EXPECT_EQ(fixture.row(1), "after");
    EXPECT_EQ(seen, chunk + "after");
}

// The draining thread hears of parsed output while the pass still lingers, with the text in the model.
TEST(TerminalRuntime, ALingeringPassOffersWhatItParsed)
{
    // Copies row 0 inside the callback itself. Reading it after the pass would give "abc" for both
    // offers and would not show that the text was in the model when the offer was made.
    struct Offers final : Runtime::OutputWaitingListener {
        Offers(RuntimeFixture* fixture, std::vector<std::string> rows) : fixture(fixture), rows(std::move(rows)) {}
        void outputWaiting() override { rows.push_back(fixture->row(0)); }
        RuntimeFixture* fixture;
        std::vector<std::string> rows;
    };
    struct Case {
        std::uint8_t lingerFactor;
        std::vector<std::string> rows;
    };
    // With factor 1 the pass waits past the would-block and reads "c" too: 3 bytes, offers at "ab"
    // and "abc". With factor 0 it ends at the would-block with 2 bytes and makes no offer.
    for (const Case& c : {Case {1, {"ab", "abc"}}, Case {0, {}}}) {
        RuntimeFixture fixture;
        Offers offers {&fixture, {}};
        fixture.runtime.outputWaitingListener = &offers;
        fixture.runtime.lingerFactor = c.lingerFactor;
        adoptScript(fixture.runtime, {Step::data("ab"), Step::status(PAL::streamWouldBlock), Step::data("c")});
        const DrainOutcome outcome = fixture.runtime.drainAvailable(fixture.host);
        EXPECT_EQ(outcome.bytes, c.lingerFactor == 0 ? 2 : 3) << int(c.lingerFactor);
        EXPECT_EQ(offers.rows, c.rows) << int(c.lingerFactor);
    }
}

TEST(TerminalRuntime, BellsCloserThanSixTicksSoundOnce)
{
    struct Case {
        Ticks gap;
        int sounded;
    };
    // The bells come at ticks 5000 and 5005, where the second is silent, or at 5000 and 5006,
    // where both sound.
    for (const Case c : {Case {5, 1}, Case {6, 2}}) {
        RuntimeFixture fixture;
        fixture.runtime.lingerFactor = 0;
        // The would-block between the bells gives each a pass of its own, so the clock can be
        // moved in between.
        adoptScript(fixture.runtime, {Step::data("\a"), Step::status(PAL::streamWouldBlock), Step::data("\a")});
        int sounded = 0;
        std::uint32_t routed = 0;
        fakeTicks = 5000;
        for (int pass = 0; pass < 2; ++pass) {
            const DrainOutcome outcome = fixture.runtime.drainAvailable(fixture.host);
            sounded += outcome.bell != 0 ? 1 : 0;
            routed += outcome.routedBells;
            if (outcome.bell != 0) {
                EXPECT_EQ(outcome.bell, 1);
                EXPECT_FALSE(outcome.bellUnfocused);
            }
            fakeTicks += c.gap;
        }
        EXPECT_EQ(sounded, c.sounded) << "gap " << c.gap;
        // The routed count includes the silenced bell: the spacing limits what sounds, not what is
        // counted.
        EXPECT_EQ(routed, 2u) << "gap " << c.gap;
    }
}

TEST(TerminalRuntime, TheBellRouteCountSaturates)
{
    TerminalRuntime::BellRoute route;
    // One below the maximum: the first ring reaches 0xFFFFFFFF and the second stays there, where
    // plain addition would wrap to 0 and look like no bell at all.
    route.routedBells = 0xFFFFFFFEu;
    route.ringBell();
    route.ringBell();
    EXPECT_EQ(route.routedBells.load(), 0xFFFFFFFFu);
}

// A device status query is answered with ESC [ 0 n. While the stream refuses writes, the answer
// has to stay queued and be reported as pending, or the child would wait for it forever.
TEST(TerminalRuntime, RepliesTheStreamRefusesWaitForTheNextPass)
{
    RuntimeFixture fixture;
    ScriptedStream& script = adoptScript(fixture.runtime, {Step::data("\x1b[5n")});
    script.acceptsWrites = false;
    fixture.runtime.drainAvailable(fixture.host);
    EXPECT_EQ(script.written, "");
    EXPECT_TRUE(fixture.runtime.repliesPending.load());
    EXPECT_TRUE(fixture.runtime.hasPendingWrite());

    // A pass that reads nothing still writes them once the stream takes them.
    script.acceptsWrites = true;
    const DrainOutcome quiet = fixture.runtime.drainAvailable(fixture.host);
    EXPECT_EQ(quiet.bytes, 0);
    EXPECT_EQ(script.written, "\x1b[0n");
    EXPECT_FALSE(fixture.runtime.repliesPending.load());
}

// The clock moves on by 100 ticks after the pass, but the terminal keeps the tick of the read, so
// its time does not depend on when somebody asks.
TEST(TerminalRuntime, TheTerminalsTimeIsWhenItsOutputWasRead)
{
    RuntimeFixture fixture;
    adoptScript(fixture.runtime, {Step::data("x")});
    fakeTicks = 7000;
    fixture.runtime.drainAvailable(fixture.host);
    fakeTicks = 7100;
    EXPECT_EQ(Runtime::terminalNow(fixture.terminal()), Ticks {7000});
    EXPECT_EQ(Runtime::ticksNow(), Ticks {7100});
}

// 3000 queries of 3 bytes bring 3000 replies of 44 bytes, 132000 in all. Pieces of at most 4096
// bytes mean at least 33 deliveries, and put together they must give the replies complete and in
// order.
TEST(TerminalRuntime, RepliesWithoutAStreamGoToTheTapAndTheSink)
{
    RuntimeFixture fixture;
    // One log shared by tap and sink, since two separate ones would not show which of them was
    // called first.
    struct Recorded {
        std::vector<std::string> log; // "tap ..." and "sink ..." in call order
    } recorded;
    struct Logged final : Runtime::ByteTap {
        Logged(Recorded& recorded, std::string prefix) : recorded(recorded), prefix(std::move(prefix)) {}
        void take(std::string_view bytes) override { recorded.log.push_back(prefix + std::string(bytes)); }
        Recorded& recorded;
        std::string prefix;
    } tap {recorded, "tap "}, sink {recorded, "sink "};
    fixture.runtime.inputTap = &tap;
    fixture.runtime.inputSink = &sink;
    std::string queries;
    for (int i = 0; i < 3000; ++i)
        queries += "\x1b[c";
    std::string_view rest = queries;
    // A call may consume less than it is given, so the loop goes on with the rest. The model lock
    // is taken anew for each chunk and is free again before flushReplies hands the bytes out.
    while (!rest.empty()) {
        std::lock_guard lock(fixture.modelMutex);
        rest.remove_prefix(fixture.runtime.feedChunkUpToSyncClear(rest).consumed);
    }
    fixture.runtime.flushReplies();

    std::string expected;
    for (int i = 0; i < 3000; ++i)
        expected += "\x1b[?65;1;2;4;6;7;8;9;15;16;17;18;21;22;28;29c";
    std::string delivered;
    ASSERT_EQ(recorded.log.size() % 2, 0u);
    // Entries come in pairs: the tap gets a piece and the sink gets the same piece right after it.
    // The 4 cut off is the length of "tap ".
    for (std::size_t i = 0; i < recorded.log.size(); i += 2) {
        const std::string piece = recorded.log[i].substr(4);
        EXPECT_EQ(recorded.log[i + 1], "sink " + piece);
        EXPECT_LE(piece.size(), 4096u);
        delivered += piece;
    }
    EXPECT_EQ(delivered, expected);
    EXPECT_GT(fixture.sink.count(Runtime::EventKind::outputParsed), 0);
}

TEST(TerminalRuntime, InputGoesToTheStreamOrTheSink)
{
    RuntimeFixture fixture;
    CollectedBytes sink;
    CollectedBytes tap;
    std::string& sunk = sink.bytes;
    std::string& tapped = tap.bytes;
    // Input with nowhere to go is dropped and not queued: neither the tap nor the sink installed
    // next ever sees it.
    fixture.runtime.sendInputBytes("lost"); // neither a stream nor a sink
    fixture.runtime.inputTap = &tap;
    fixture.runtime.inputSink = &sink;
    fixture.runtime.sendInputBytes("ls\r");
    fixture.runtime.sendInputBytes("");
    EXPECT_EQ(sunk, "ls\r");
    EXPECT_EQ(tapped, "ls\r");

    // Once there is a stream it takes the input in place of the sink, while the tap goes on seeing
    // both kinds.
    ScriptedStream& script = adoptScript(fixture.runtime, {});
    fixture.runtime.sendInputBytes("pwd\r");
    EXPECT_EQ(script.written, "pwd\r");
    EXPECT_EQ(sunk, "ls\r");
    EXPECT_EQ(tapped, "ls\rpwd\r");
    EXPECT_FALSE(fixture.runtime.hasPendingWrite());
}

TEST(TerminalRuntime, ExternalPassesAndMissingParts)
{
    RuntimeFixture fixture;
    // Without a stream an external pass does nothing.
    EXPECT_EQ(fixture.runtime.finishExternalDrainPass(fixture.host, 10, DrainPassEnd::wouldBlock).rows, 0);
    adoptScript(fixture.runtime, {});
    // These passes had their reading done elsewhere and only report a byte count. With 0 bytes and
    // a would-block the stream counts as drained; with 100 bytes it does not yet, as more may have
    // arrived.
    const DrainOutcome idle = fixture.runtime.finishExternalDrainPass(fixture.host, 0, DrainPassEnd::wouldBlock);
    EXPECT_TRUE(idle.drained);
    const DrainOutcome busy = fixture.runtime.finishExternalDrainPass(fixture.host, 100, DrainPassEnd::wouldBlock);
    EXPECT_FALSE(busy.drained);
    EXPECT_EQ(busy.rows, 24);
    EXPECT_FALSE(fixture.runtime.foldColdScrollback(fixture.host, 4)); // no scrollback yet

    fixture.runtime.suspended = true;
    EXPECT_EQ(fixture.runtime.drainAvailable(fixture.host).bytes, 0);

    // Closing drops the terminal and detaches the event sink. The calls after it must still answer
    // without a terminal.
    fixture.runtime.close();
    EXPECT_EQ(fixture.runtime.borrowTermForRender(), nullptr);
    EXPECT_EQ(fixture.sink.attachCount.count(), 0u);
    EXPECT_FALSE(fixture.runtime.foldColdScrollback(fixture.host, 4));
    EXPECT_EQ(fixture.runtime.eraseGeneration(), 0u);
    // All 3 bytes are reported as consumed although nothing parses them; a loop that feeds until
    // its input is empty would otherwise never end.
    EXPECT_EQ(fixture.runtime.feedChunkUpToSyncClear("abc").consumed, 3u);
}

TEST(TerminalRuntime, EventSinksAreCountedWhileAttached)
{
    // The sinks are declared outside the block so that they outlive the runtime, whose destruction
    // is the last detachment checked. Setting the same sink twice must leave its count at 1.
    RecordingSink first;
    RecordingSink second;
    {
        TerminalRuntime runtime;
        runtime.setEventSink(&first);
        runtime.setEventSink(&first);
        EXPECT_EQ(first.attachCount.count(), 1u);
        runtime.setEventSink(&second);
        EXPECT_EQ(first.attachCount.count(), 0u);
        EXPECT_EQ(second.attachCount.count(), 1u);
        runtime.emit(Runtime::EventKind::titleChanged, 7);
        ASSERT_EQ(second.events.size(), 1u);
        EXPECT_EQ(second.events[0].value, 7u);
    }
    EXPECT_EQ(second.attachCount.count(), 0u);
}

// EXPECT_DEATH runs its block in a child process and matches the text against what that process
// writes to stderr. The first block releases a count that was never raised; the second destroys a
// sink while a runtime still points to it.
TEST(TerminalRuntimeDeathTest, MisusedAttachCountsStopTheProgram)
{
    EXPECT_DEATH(
        {
            Runtime::AttachCount count;
            count.release();
        },
        "released more often");
    EXPECT_DEATH(
        {
            auto sink = std::make_unique<RecordingSink>();
            TerminalRuntime runtime;
            runtime.setEventSink(sink.get());
            sink.reset();
        },
        "still attached");
}

TEST(TerminalRuntime, TheProcessTreeSignal)
{
    auto signal = std::make_shared<Runtime::ProcessTreeSignal>();
    std::shared_ptr<PAL::Waker> waker = PAL::makeWaker();
    ASSERT_TRUE(waker);
    signal->waker = waker;
    signal->changed = false;
    // The context holds a second reference to the signal and is given up through
    // releaseProcessTreeContext, never deleted here. The use count of 1 further down shows that
    // this reference went with it; a null context is accepted.
    auto* context = new Runtime::ProcessTreeContext {signal};
    EXPECT_TRUE(Runtime::processTreeChanged(context));
    EXPECT_TRUE(signal->changed.load());
    EXPECT_EQ(signal->generation.load(), 1u);
    PAL::Watch watch {waker->handle(), PAL::Watch::readable, 0};
    // With a timeout of 0 the wait only looks at the present state, so a result of 1 means that
    // the change had already woken the waker.
    EXPECT_EQ(PAL::waitForReadiness({&watch, 1}, 0), 1);
    Runtime::releaseProcessTreeContext(context);
    Runtime::releaseProcessTreeContext(nullptr);
    EXPECT_EQ(signal.use_count(), 1);

    // A pseudo-terminal delivers no tree changes: it lets go of the notifier's context at once.
    RuntimeFixture fixture;
    fixture.runtime.processTreeSignal->changed = false;
    ASSERT_TRUE(fixture.runtime.launch(shellCommand("true"), {}));
    EXPECT_TRUE(fixture.runtime.processTreeSignal->changed.load());
    EXPECT_EQ(fixture.runtime.processTreeSignal.use_count(), 1);
}

TEST(TerminalRuntime, TitleSeedNames)
{
    struct Case {
        std::vector<std::string> arguments;
        std::int32_t keepProgramName;
        const char* display;
        const char* seed;
    };
    // The display name loses the directory and a leading dash. The seed has the dash of a login
    // shell unless keepProgramName is set, and "-bash" does not get a second one. In 0x100 the low
    // byte is 0, so it counts as not set.
    const Case cases[] = {
        {{"/bin/zsh", "-i"}, 0, "zsh", "-zsh"},
        {{"-bash"}, 0, "bash", "-bash"},
        {{"/usr/bin/htop"}, 1, "htop", "htop"},
        {{"vim"}, 0x100, "vim", "-vim"}, // only the low byte counts
        {{}, 0, "", ""},
    };
    for (const Case& c : cases) {
        Runtime::LaunchCommand command;
        command.arguments = c.arguments;
        command.keepProgramName = c.keepProgramName;
        EXPECT_EQ(command.displayShellName(), c.display);
        EXPECT_EQ(command.titleSeedName(), c.seed);
    }
}
