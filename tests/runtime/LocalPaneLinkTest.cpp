/*
 * Exercises the link between a terminal session and its observer inside one process, partly with a
 * real child behind it. Most tests attach an observer, feed bytes or publish a frame, poll, and
 * compare the calls written to a log. Polls go through pollEvents() or through the session's
 * takeEventFlags(). The later tests take the other direction, from the front end to the terminal
 * and its child: focus, viewport and input. Direct reads of the terminal object hold a
 * ModelReadScope, since an ingest thread may be changing it.
 */
#include <gtest/gtest.h>

#include "SessionTestSupport.h"

#include "runtime/LocalPaneLink.h"
#include "runtime/TerminalAccess.h"
#include "vt/Terminal.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Testing;
using Runtime::TerminalSession;
using LocalPaneLink = Runtime::TerminalSession::LocalPaneLink;
using Log = std::vector<std::string>;

namespace {

// Writes each call to a log that outlives it; a call may run an action (which may destroy anything).
struct Recorder final : Session::PaneLinkObserver {
    explicit Recorder(Log& log) : log(log) {}

    void frameReady(const Session::FrameReady& frame) override
    {
        // Each entry is written before its action runs, because the action may delete this
        // recorder and with it the reference to the log.
        log.push_back("frame " + std::to_string(frame.frames));
        run(onFrame);
    }
    void factsChanged() override
    {
        log.push_back("facts");
        run(onFacts);
    }
    void linkStateChanged(const Session::LinkState& state) override
    {
        // The two flags are printed as digits without a gap, so "state 11" means connected and
        // current.
        log.push_back("state " + std::to_string(state.connected) + std::to_string(state.current));
        run(onState);
    }
    static void run(const std::function<void()>& action)
    {
        // An action that was not set is skipped; calling an empty std::function would throw.
        if (action)
            action();
    }

    Log& log;
    // Set by tests that need something to happen from inside a call, and left empty where only the
    // log matters.
    std::function<void()> onFrame, onFacts, onState;
};

// Publishes one frame of what the terminal shows now, as the ingest thread does when it leaves.
void publishFrame(TerminalSession& session)
{
    {
        // The inner block ends this scope before the frame is released, so the helper no longer
        // holds the model at that point.
        TerminalSession::ModelReadScope hold(session);
        // Noting input is enough for the release below to give out a frame, even when no bytes
        // were fed since the last one.
        session.runtime().noteDrainInput();
    }
    session.runtime().releaseHeldFrame(session.drainHost());
}

Log poll(LocalPaneLink& link, Log& log)
{
    // Clearing first makes the result hold the calls of this poll alone. It is returned as a copy,
    // so later polls do not change it.
    log.clear();
    // This is the last use of link here: an action run by the observer may have destroyed it by
    // the time the call returns.
    link.pollEvents(link.clockMicroseconds());
    return log;
}

// Catches what the terminal writes back when the pane has no child.
struct CapturedInput {
    explicit CapturedInput(Runtime::TerminalRuntime& runtime) { runtime.inputSink = &sink; }
    CollectedBytes sink;
    // Bound to the sink above, so it has to be declared after it; members are initialized in
    // declaration order.
    std::string& bytes = sink.bytes;
};

// Sets the flag directly, so the reflow test needs no child process. The mutex that guards the
// flag is taken even though that test starts no ingest thread.
void setShellInFront(Runtime::TerminalRuntime& runtime, bool inFront)
{
    std::lock_guard lock(runtime.processStateMutex);
    runtime.shellInFront = inFront;
}

// Counts bytes, which equals columns only for one-byte characters such as the x of the reflow
// test.
int rowLength(SessionHarness& harness, int row) { return static_cast<int>(harness.row(row).size()); }

} // namespace

TEST(LocalPaneLink, ANewObserverHearsEverythingOnceAndThenOnlyNews)
{
    SessionHarness harness;
    TerminalSession& session = *harness.session;
    LocalPaneLink& link = session.localLink();
    Log log;
    Recorder observer(log);
    link.observe(observer);
    EXPECT_EQ(poll(link, log), (Log {"facts", "state 11"})); // no frame was published yet
    EXPECT_EQ(poll(link, log), Log {});

    publishFrame(session);
    // Facts and state did not change, so the new frame comes alone.
    EXPECT_EQ(poll(link, log), (Log {"frame 1"}));
    EXPECT_EQ(poll(link, log), Log {});

    // The attached observer again: nothing unchanged is told twice.
    link.observe(observer);
    EXPECT_EQ(poll(link, log), Log {});

    Log otherLog;
    Recorder other(otherLog);
    link.observe(other);
    // A different observer is owed everything from the start, in the order frame, facts, state,
    // although the link told all of it before.
    EXPECT_EQ(poll(link, otherLog), (Log {"frame 1", "facts", "state 11"}));
    // The last poll of this log had cleared it, so an empty log shows that the replaced observer
    // got no call.
    EXPECT_TRUE(log.empty());
}

TEST(LocalPaneLink, FactsFollowTheTerminalAndOnlyRealChangesRaiseTheRevision)
{
    SessionHarness harness;
    TerminalSession& session = *harness.session;
    LocalPaneLink& link = session.localLink();
    Log log;
    Recorder observer(log);
    link.observe(observer);
    {
        TerminalSession::ModelReadScope hold(session);
        EXPECT_EQ(link.view().facts, nullptr); // nothing built yet
    }
    session.feedBytes("\x1b]2;first\x07");
    // The first poll builds the facts. Its log is not looked at; it only gives the baselines below
    // something to count from.
    poll(link, log);
    const std::uint32_t revision = link.facts().revision;
    // The serial counts every replacement of the facts, the revision only some: a new title raises
    // both by 1, new activity stamps raise the serial alone. Comparing with baselines leaves the
    // starting numbers open.
    const std::uint64_t serial = link.factsSerial();
    EXPECT_EQ(link.facts().title, "first");
    {
        TerminalSession::ModelReadScope hold(session);
        const Session::PaneView view = link.view();
        EXPECT_EQ(view.terminal, session.terminal());
        // The view points at the link's own facts and holds no copy of them.
        EXPECT_EQ(view.facts, &link.facts());
        EXPECT_TRUE(view.authoritative);
    }

    session.feedBytes("\x1b]2;second\x07");
    EXPECT_EQ(poll(link, log), Log {"facts"});
    EXPECT_EQ(link.facts().title, "second");
    EXPECT_EQ(link.facts().revision, revision + 1);
    EXPECT_EQ(link.factsSerial(), serial + 1);

    // The activity stamps alone: the facts are replaced and reported, the revision stays.
    link.hostFacts().activityStamps = {5, 6};
    EXPECT_EQ(poll(link, log), Log {"facts"});
    EXPECT_EQ(link.facts().activityStamps, (std::array<std::uint64_t, 2> {5, 6}));
    EXPECT_EQ(link.facts().revision, revision + 1);
    EXPECT_EQ(link.factsSerial(), serial + 2);

    // A tab colour changes nothing the terminal's generations of output or progress count.
    session.feedBytes("\x1b]6;1;bg;red;brightness;200\x07");
    EXPECT_EQ(poll(link, log), Log {"facts"});
    ASSERT_TRUE(link.facts().tabColor.has_value());
    EXPECT_EQ((*link.facts().tabColor)[0], 200);

    session.feedBytes("plain output");
    EXPECT_EQ(poll(link, log), Log {});
    // Plain text changes no fact. The baseline plus 2 comes from the second title and the tab
    // colour.
    EXPECT_EQ(link.facts().revision, revision + 2);

    // A closed pane keeps its last facts, but they describe no terminal any more.
    session.tryClose();
    EXPECT_EQ(poll(link, log), Log {});
    EXPECT_EQ(link.facts().title, "second");
    EXPECT_EQ(link.view().facts, nullptr);
}

TEST(LocalPaneLink, PixelGeometryReachesTheTerminalAndTheFacts)
{
    SessionHarness harness;
    LocalPaneLink& link = harness.session->localLink();
    PixelGeometry geometry;
    geometry.cellWidth = 9;
    geometry.cellHeight = 18;
    geometry.textAreaWidth = 720;
    geometry.textAreaHeight = 432;
    // The geometry is set before an observer attaches, so the facts built by the first poll
    // already carry it. The text area fits the cells: 720 is 80 columns of 9, and 432 is 24 rows
    // of 18.
    link.setPixelGeometry(geometry);
    Log log;
    Recorder observer(log);
    link.observe(observer);
    poll(link, log);
    EXPECT_EQ(link.facts().cellWidth, 9);
    EXPECT_EQ(link.facts().cellHeight, 18);
    EXPECT_EQ(link.facts().textAreaWidth, 720);
    EXPECT_EQ(link.facts().textAreaHeight, 432);
}

TEST(LocalPaneLink, AViewOtherThanTheLiveScreenGetsNoFrames)
{
    SessionHarness harness;
    TerminalSession& session = *harness.session;
    LocalPaneLink& link = session.localLink();
    // With this view the published frame is held back, while facts and state are still told.
    link.setView(static_cast<Protocol::Sync::ViewState>(2));
    publishFrame(session);
    Log log;
    Recorder observer(log);
    link.observe(observer);
    EXPECT_EQ(poll(link, log), (Log {"facts", "state 11"}));
    link.setView(Protocol::Sync::ViewState::live);
    // The frame published meanwhile is not lost: the return to the live view brings it with the
    // next poll, without a new publish.
    EXPECT_EQ(poll(link, log), (Log {"frame 1"}));
}

TEST(LocalPaneLink, AnObserverThatDestroysItselfOrTheLinkIsLeftAlone)
{
    SessionHarness harness;
    TerminalSession& session = *harness.session;
    publishFrame(session);
    Log log;

    // Allocated with new because its own frame action deletes it. Nothing else in the test may do
    // so.
    auto* selfDestroying = new Recorder(log);
    selfDestroying->onFrame = [selfDestroying] { delete selfDestroying; };
    // A second link on the same session, apart from localLink(), so that the test can destroy it
    // while the session lives on.
    auto link = std::make_unique<LocalPaneLink>(session);
    link->observe(*selfDestroying);
    // Facts and state were due in the same poll, but nothing more is told once the observer is
    // gone.
    EXPECT_EQ(poll(*link, log), (Log {"frame 1"}));

    // The next observer is owed the frame, facts and state anew; it ends the link as it hears the
    // facts, and hears no state.
    Recorder linkEnding(log);
    linkEnding.onFacts = [&] { link.reset(); };
    link->observe(linkEnding);
    EXPECT_EQ(poll(*link, log), (Log {"frame 1", "facts"}));
    // Null proves that the action ran during the poll and that the link ended inside its own call.
    EXPECT_EQ(link, nullptr);
}

TEST(LocalPaneLink, TakingTheEventWordWhileTheObserverEndsTheSessionTouchesNothing)
{
    Preferences::Values values;
    // Created by hand and not by a harness, because the observer releases the session and no other
    // owner may release it again.
    TerminalSession* session = TerminalSession::create(values);
    session->start({});
    Log log;
    Recorder observer(log);
    observer.onState = [&] { session->release(); };
    session->registerLinkObserver(observer);
    // With this bit pending, the 0 returned below is not for want of events: the session ended
    // during the call, so its word is no longer reported.
    session->sink.word.fetch_or(TerminalSession::outputBit);
    EXPECT_EQ(session->takeEventFlags(), 0u);
    EXPECT_EQ(log, (Log {"facts", "state 11"}));
}

TEST(LocalPaneLink, TheSessionKeepsTheFrameItsOwnObserverHears)
{
    SessionHarness harness;
    TerminalSession& session = *harness.session;
    // Bytes alone raise event bits but publish no frame, so the session has nothing to keep yet.
    session.feedBytes("x");
    EXPECT_NE(session.takeEventFlags(), 0u);
    EXPECT_FALSE(session.pendingFrameReady.has_value());
    publishFrame(session);
    session.takeEventFlags();
    ASSERT_TRUE(session.pendingFrameReady.has_value());
    EXPECT_EQ(session.pendingFrameReady->frames, 1u);
    EXPECT_EQ(session.pendingFrameReady->replica, 0);

    // An observer of the front end's replaces the session's own; once it is gone the session's own
    // observer is polled again.
    Log log;
    {
        // No call takes this observer off again. Leaving the block is enough, and the session's
        // own observer takes over at the next poll.
        Recorder observer(log);
        session.registerLinkObserver(observer);
        publishFrame(session);
        session.takeEventFlags();
        EXPECT_EQ(log, (Log {"frame 2", "facts", "state 11"}));
        // The session's own observer did not hear frame 2, so its record still shows the first.
        EXPECT_EQ(session.pendingFrameReady->frames, 1u);
    }
    publishFrame(session);
    session.takeEventFlags();
    // The number is counted where frames are published, so the record jumps from 1 to 3 and the
    // frame in between is not made up for.
    EXPECT_EQ(session.pendingFrameReady->frames, 3u);
}

TEST(LocalPaneLink, HistoryRequestsAreCheckedButNeedNothing)
{
    SessionHarness harness;
    LocalPaneLink& link = harness.session->localLink();
    using Protocol::Sync::HistoryPriority;
    using Protocol::Sync::LineRange;
    // A range ends before its second number: {0, 10} and {10, 20} touch without sharing a line,
    // while {7, 7} holds none. Touching ranges are accepted, overlapping and empty ones are
    // refused.
    const std::vector<LineRange> adjacent {{0, 10}, {10, 20}};
    const std::vector<LineRange> overlapping {{0, 10}, {5, 20}};
    const std::vector<LineRange> empty {{7, 7}};
    const std::vector<LineRange> many(65, LineRange {0, 1});
    EXPECT_TRUE(link.wantHistory(HistoryPriority {}, adjacent));
    EXPECT_FALSE(link.wantHistory(HistoryPriority {}, overlapping));
    EXPECT_FALSE(link.wantHistory(HistoryPriority {}, empty));
    EXPECT_FALSE(link.wantHistory(HistoryPriority {}, many));
    // The ranges are the ones accepted above, so the refusal is due to the priority alone.
    EXPECT_FALSE(link.wantHistory(static_cast<HistoryPriority>(3), adjacent));
}

TEST(LocalPaneLink, FocusWithoutAnIngestThreadIsAppliedAtOnce)
{
    SessionHarness harness;
    TerminalSession& session = *harness.session;
    CapturedInput input(session.runtime());
    // Mode 1004 turns focus reports on; without it a change of focus would write nothing.
    session.feedBytes("\x1b[?1004h");
    session.paneLink().setFocus(Modes::FocusState::unfocused);
    {
        TerminalSession::ModelReadScope hold(session);
        EXPECT_FALSE(Runtime::TerminalAccess::focused(*session.terminal()));
    }
    session.paneLink().setFocus(Modes::FocusState::focused);
    // Loss, then gain, in the order of the calls. No poll or ingest pass was needed to get them
    // out.
    EXPECT_EQ(input.bytes, "\x1b[O\x1b[I");
}

TEST(LocalPaneLink, ResizingReflowsThePrimaryScreenOnlyWhileTheShellIsInFront)
{
    // On 80 columns the line takes a row of 80 and a row of 20. Widened to 120, a reflow joins
    // them into one row of 100, while without reflow the first row stays at 80.
    const std::string line(100, 'x');
    struct Case {
        bool shellInFront;
        bool alternate;
        int firstRowLength; // of the primary screen, after widening from 80 to 120 columns
    };
    // In the last row the program in front occupies the alternate screen, so the primary one is
    // reflowed although the shell is not in front.
    const Case cases[] = {
        {true, false, 100},
        {false, false, 80},
        {false, true, 100},
    };
    for (const Case& c : cases) {
        // Each row gets its own session, as a resize and a screen switch leave state behind.
        SessionHarness harness;
        TerminalSession& session = *harness.session;
        setShellInFront(session.runtime(), c.shellInFront);
        // The line is on the primary screen; a full-screen program may be showing the alternate one.
        session.feedBytes(line + (c.alternate ? "\x1b[?1049h" : ""));
        // Rows and columns, then the size in pixels: 960 / 120 gives cells 8 wide and 384 / 24
        // gives 16 high.
        session.paneLink().setViewport({24, 120, 960, 384});
        // Goes back to the primary screen first, so that the row measured below belongs to it.
        if (c.alternate)
            session.feedBytes("\x1b[?1049l");
        EXPECT_EQ(rowLength(harness, 0), c.firstRowLength) << c.shellInFront << c.alternate;
    }
}

TEST(LocalPaneLink, TheEraseCharacterIsReadFromTheChildsLineDiscipline)
{
    SessionHarness harness;
    // There is no child yet, so this is the fallback: 256 plus 127, the DEL character. Below, ^H
    // is 8 and gives 256 + 8 = 264.
    EXPECT_EQ(harness.session->paneLink().lineEraseCharacter(), 383);
    harness.listen();
    // The R is printed after stty has run, so waiting for it avoids asking too early. The sleep
    // keeps the child alive while its setting is read.
    ASSERT_TRUE(harness.launch("stty erase '^H'; printf R; exec sleep 30"));
    ASSERT_TRUE(harness.session->startIngest());
    ASSERT_TRUE(harness.waitUntil([&] { return harness.row(0) == "R"; }));
    EXPECT_EQ(harness.session->paneLink().lineEraseCharacter(), 264);
}

TEST(LocalPaneLink, AMebibyteSentAtOnceReachesTheChildWhole)
{
    SessionHarness harness;
    harness.listen();
    // Raw mode passes the bytes on unedited; in line mode the kernel would limit the line length
    // and wait for a newline. head stops after exactly 1048576 bytes, which lets wc print the
    // count and the child end.
    ASSERT_TRUE(harness.launch("stty raw -echo; printf R; head -c 1048576 | wc -c"));
    ASSERT_TRUE(harness.session->startIngest());
    ASSERT_TRUE(harness.waitUntil([&] { return harness.row(0).find('R') != std::string::npos; }));
    LocalPaneLink& link = harness.session->localLink();
    EXPECT_FALSE(link.send({}));

    const std::vector<std::uint8_t> bytes(1048576, 'a');
    // Far more than a pseudo-terminal takes in one write, so the rest has to follow as the child
    // reads.
    EXPECT_TRUE(link.send({Session::PaneInput::Kind::plain, bytes, {}}));
    ASSERT_TRUE(harness.waitForBits(TerminalSession::closedBit));
    // Output processing is off in raw mode, so the count may start at any column, and wc may pad
    // it. All rows are searched for that reason.
    std::string output;
    for (const std::string& row : harness.rows())
        output += row + "\n";
    EXPECT_NE(output.find("1048576"), std::string::npos) << output;
}

// A pass keeps the replies to what it read until it ends; input sent meanwhile goes out behind them,
// in the order the program asked and the user typed.
TEST(LocalPaneLink, InputSentWhileRepliesWaitGoesOutBehindThem)
{
    SessionHarness harness;
    TerminalSession& session = *harness.session;
    ScriptedStream& child = adoptScript(session.runtime(), {});
    LocalPaneLink& link = session.localLink();
    // A device attributes query, then a cursor position report; the replies wait in the terminal.
    session.feedBytes("\x1b[c\x1b[2;3H\x1b[6n");
    const std::string key = "o";
    ASSERT_TRUE(link.send({Session::PaneInput::Kind::plain,
                           std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()), {}}));
    ASSERT_GT(child.written.size(), key.size());
    // Only the start of the attributes reply is compared; what follows depends on the features the
    // terminal names.
    EXPECT_EQ(child.written.substr(0, 3), "\x1b[?");
    // The last 7 bytes are the 6 of the cursor report and the key behind them.
    EXPECT_EQ(child.written.substr(child.written.size() - 7), "\x1b[2;3Ro") << child.written;
    // Nothing is sent twice: later input follows at once.
    const std::string replies = child.written.substr(0, child.written.size() - key.size());
    const std::string more = "k\r";
    ASSERT_TRUE(link.send({Session::PaneInput::Kind::plain,
                           std::span(reinterpret_cast<const std::uint8_t*>(more.data()), more.size()), {}}));
    EXPECT_EQ(child.written, replies + "ok\r");
}

TEST(LocalPaneLink, AViewportResizesTheGridAndThePseudoTerminal)
{
    SessionHarness harness;
    harness.listen();
    // read holds the child until the test sends a line end, so stty reports the size after the
    // resize.
    ASSERT_TRUE(harness.launch("printf 'R\\r\\n'; read x; stty size"));
    ASSERT_TRUE(harness.session->startIngest());
    ASSERT_TRUE(harness.waitUntil([&] { return harness.row(0) == "R"; }));
    LocalPaneLink& link = harness.session->localLink();
    link.setViewport({40, 120, 960, 640});
    {
        TerminalSession::ModelReadScope hold(*harness.session);
        EXPECT_EQ(harness.session->terminal()->rows, 40);
        EXPECT_EQ(harness.session->terminal()->columns, 120);
    }
    // A carriage return, as the Enter key sends it. The line discipline turns it into the newline
    // that read waits for.
    const std::uint8_t newline[] = {'\r'};
    ASSERT_TRUE(link.send({Session::PaneInput::Kind::plain, newline, {}}));
    ASSERT_TRUE(harness.waitForBits(TerminalSession::closedBit));
    const std::vector<std::string> rows = harness.rows();
    // stty asks the kernel for rows and columns, so this checks the pseudo-terminal apart from the
    // grid read above.
    EXPECT_NE(std::find(rows.begin(), rows.end(), "40 120"), rows.end());
}

TEST(RemoteWorkspaceVerbs, ALocalSessionSendsNothingAndSaysSo)
{
    SessionHarness harness;
    TerminalSession& session = *harness.session;
    CapturedInput input(session.runtime());
    session.feedBytes("screen text");
    // One known bit is set beforehand, so a bit that the calls add or clear would show in the
    // comparison below.
    session.sink.word.store(TerminalSession::titleBit);
    using Verb = TerminalSession::PaneVerb;
    for (Verb verb : {Verb::splitFirstOrientation, Verb::splitSecondOrientation, Verb::close, Verb::zoom, Verb::focus})
        EXPECT_EQ(session.requestRemoteWorkspaceVerb(verb), TerminalSession::VerbRequest::notSent);
    Session::WorkspaceIntent intent;
    intent.kind = Session::WorkspaceIntentType::split;
    EXPECT_FALSE(session.sendRemoteWorkspaceVerb(intent));
    session.sendTmuxCommandLine("x");
    session.sendTmuxCommandLine("");
    EXPECT_EQ(input.bytes, "");
    EXPECT_EQ(session.sink.word.load(), TerminalSession::titleBit);
    EXPECT_EQ(harness.row(0), "screen text");
}
