/*
 * Exercises the services a terminal session offers its front end and checks the bytes sent toward
 * the child, the published state and the values returned. Apart from the pane without a terminal
 * and the pointer wire limits, the tests start a 20 by 5 session through SessionHarness, feed it
 * escape sequences to set modes, then call the service under test. SentInput has to be attached
 * before the call whose output is checked. Tests that install a clipboard client or plant search
 * state hold the model with ModelReadScope meanwhile and let go before calling the service.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "SessionTestSupport.h"
#include "osc/Clipboard.h"
#include "runtime/PointerRouting.h"
#include "runtime/TerminalSession.h"
#include "selection/Session.h"
#include "vt/BytePipeline.h"
#include "vt/Terminal.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Testing;

namespace {

// What the session sends its child when the pane has no pseudo-terminal.
struct SentInput {
    // The runtime gets the address of the member, so the bytes it sends land in this value and can
    // be compared directly after each call.
    explicit SentInput(Runtime::TerminalRuntime& runtime) { runtime.inputSink = &sink; }
    CollectedBytes sink;
    // An alias of the sink's own string: clearing it empties the sink, so a test can check a
    // second step without the first step's bytes.
    std::string& bytes = sink.bytes;
};

// Holds the chord clock at a tick for the life of the value.
struct FakeTicks {
    // The tick travels through an environment variable, which is process-wide. The destructor
    // removes it so that later tests in the same process don't inherit a frozen clock.
    explicit FakeTicks(Ticks now) { set(now); }
    ~FakeTicks() { unsetenv("HALCYRUNE_FAKE_TICKS"); }
    // The last argument makes setenv overwrite; with 0 the first tick would stay and the clock
    // could not advance.
    void set(Ticks now) { setenv("HALCYRUNE_FAKE_TICKS", std::to_string(now).c_str(), 1); }
};

// A clipboard that holds "hi" and answers reads later, as the desktop's does.
class DeferredClipboard final : public ClipboardClient {
public:
    void writeClipboardItems(ClipboardBuffer, std::span<const ClipboardItem>) override {}
    std::int32_t readClipboardTypes(ClipboardBuffer, std::span<char>) override { return -1; }
    std::int32_t readClipboardItem(ClipboardBuffer, std::string_view, std::span<char>) override { return -1; }
    void writeClipboard(ClipboardBuffer, std::span<const char>) override {}
    // Writes the two bytes without a terminator and returns their count, so the reply's payload is
    // the base64 of exactly "hi", which is aGk=.
    std::int32_t readClipboard(ClipboardBuffer, std::span<char> output) override
    {
        std::memcpy(output.data(), "hi", 2);
        return 2;
    }
    void provideClipboardReadBytes(ClipboardBuffer, std::span<const char>) override {}
    void provideClipboardReadItems(ClipboardBuffer, std::span<const ClipboardItem>) override {}
    // Answering true steers a read to requestClipboardRead, which leaves it open until the test
    // calls resolveClipboardRead.
    bool requiresAsynchronousClipboardRead() override { return true; }
    bool requestClipboardRead(ClipboardBuffer, std::string_view selectors, ClipboardReadConfirmation) override
    {
        // Copies the selectors, because the view need not outlive this call and the test compares
        // them later.
        requests.emplace_back(selectors);
        return true;
    }

    std::vector<std::string> requests;
};

// Builds a press at the left edge of a cell, counted from 0. The kind stays at its default, which
// serves as the press; tests turn the same fact into a motion or a release by setting kind.
Input::PointerFact leftPress(std::int64_t row, std::int64_t column)
{
    Input::PointerFact fact;
    fact.row = row;
    fact.column = column;
    fact.columnPosition = static_cast<double>(column);
    fact.rowPosition = static_cast<double>(row);
    return fact;
}

} // namespace

TEST(SessionServices, AReportedPressReachesTheChild)
{
    SessionHarness harness(20, 5);
    Runtime::TerminalSession& session = *harness.session;
    SentInput sent(session.runtime());
    // Mode 1000 asks for button reports and 1006 picks the SGR form, so the expected bytes are
    // readable decimal numbers.
    session.feedBytes("\x1b[?1000h\x1b[?1006h");
    Selection::Session selection;
    Selection::init(selection);

    const std::uint64_t flags = session.pointerFact(leftPress(0, 0), &selection);
    // Button 0 at column 1, row 1: the report counts from 1 where the fact counts from 0. The
    // final M marks a press, a release would end in m.
    EXPECT_EQ(sent.bytes, "\x1b[<0;1;1M");
    // The result packs several answers into one integer. Bits 16 to 23 say whether the press was
    // handled, and bits 24 to 31, read further down, whether a gesture is active.
    EXPECT_EQ((flags >> 16) & 0xFF, 1u); // handled

    // With Shift (the select chord) the press starts a selection and sends nothing.
    sent.bytes.clear();
    Input::PointerFact shifted = leftPress(0, 0);
    shifted.shift = true;
    const std::uint64_t selecting = session.pointerFact(shifted, &selection);
    EXPECT_EQ(sent.bytes, "");
    EXPECT_EQ((selecting >> 24) & 0xFF, 1u); // a gesture is active
}

// A press, a motion and a release pass through the same Selection::Session, which carries the
// gesture from one call to the next. The clipboard is read after the release, so the test doesn't
// tell at which of the three steps the text was written.
TEST(SessionServices, CopyOnSelectWritesTheSelectionToTheClipboard)
{
    SessionHarness harness(20, 5);
    Runtime::TerminalSession& session = *harness.session;
    struct Clipboard final : Runtime::TerminalSession::ClipboardWriter {
        std::string text;
        // Assignment copies the view and replaces earlier text, so the string holds the last
        // write.
        void writeClipboard(std::string_view written) override { text = written; }
    } writer;
    std::string& clipboard = writer.text;
    session.setClipboardWriter(&writer);
    session.feedBytes("hello world\x1b[?1044h");
    Selection::Session selection;
    Selection::init(selection);

    session.pointerFact(leftPress(0, 0), &selection);
    Input::PointerFact drag = leftPress(0, 4);
    drag.kind = Input::PointerFact::Kind::motion;
    // The cell is still column 4, but the fractional position lies past its middle. That puts the
    // o inside the selection, and columns 0 to 4 give "hello".
    drag.columnPosition = 4.7; // the caret after the o
    drag.buttonHeld = true;
    session.pointerFact(drag, &selection);
    Input::PointerFact up = leftPress(0, 4);
    up.kind = Input::PointerFact::Kind::release;
    session.pointerFact(up, &selection);
    EXPECT_EQ(clipboard, "hello");
}

// The chord has to be held for 30 ticks: noted at 1000, it does nothing at 1029 and releases the
// lock at 1030. The fake clock makes both sides of that limit testable without waiting.
TEST(SessionServices, HoldingControlSuperReleasesThePointerLockOnce)
{
    SessionHarness harness(20, 5);
    Runtime::TerminalSession& session = *harness.session;
    SentInput sent(session.runtime());
    session.feedBytes("\x1b[?7403h");
    // The mode alone says what the program asked for; this call tells the session that the pointer
    // is really grabbed.
    session.notePointerLockGrab(true);
    Input::PointerLockKeyState keys;
    keys.control = true;
    keys.super = true;

    FakeTicks clock(1000);
    session.notePointerLockChord(keys);
    clock.set(1029);
    EXPECT_FALSE(session.tickPointerLockChord(keys));
    EXPECT_EQ(sent.bytes, "");
    clock.set(1030);
    EXPECT_TRUE(session.tickPointerLockChord(keys));
    // A mode report in the DECRPM form, where the value 2 means reset. The program thus learns
    // that the user took the pointer back.
    EXPECT_EQ(sent.bytes, "\x1b[?7403;2$y");
    EXPECT_FALSE(harness.session->terminal()->pointer.mode7403);
    clock.set(1031);
    // The keys are still down one tick later, but the chord was used up at 1030, so holding on
    // doesn't release a second time.
    EXPECT_FALSE(session.tickPointerLockChord(keys));

    // Shift pressed meanwhile cancels the chord.
    session.feedBytes("\x1b[?7403h");
    clock.set(2000);
    session.notePointerLockChord(keys);
    keys.shift = true;
    clock.set(2010);
    session.notePointerLockChord(keys);
    keys.shift = false;
    // 100 ticks after the chord was noted, far beyond the 30 it needs, and Shift is up again. The
    // tick can therefore fail only because the Shift note at 2010 dropped the chord, and the tick
    // itself doesn't start a new one.
    clock.set(2100);
    EXPECT_FALSE(session.tickPointerLockChord(keys));
    EXPECT_TRUE(harness.session->terminal()->pointer.mode7403);
}

// SessionHarness would start the session, so this test creates one by hand, never starts it and
// has to release it itself.
TEST(SessionServices, APaneWithoutATerminalRoutesNothingAndHasNoSearch)
{
    Preferences::Values values;
    Runtime::TerminalSession* session = Runtime::TerminalSession::create(values);
    // Zero means that neither the handled bits nor the gesture bits are set. No selection is
    // needed, since there is nothing to select in.
    EXPECT_EQ(session->pointerFact(leftPress(0, 0), nullptr), 0u);
    EXPECT_EQ(session->searchController(), nullptr);
    Search::Request request;
    request.text = "needle";
    const Search::Status status = session->searchScrollbackAndWait(request);
    // The wait must come back with a finished status although no search ran; a status left
    // incomplete would keep a caller that polls for completion waiting.
    EXPECT_EQ(status.complete, 1);
    EXPECT_EQ(status.generation, 0u);
    EXPECT_EQ(status.matchCount, 0);
    // Ordinals count from 0, so -1 rather than 0 says that no match is active.
    EXPECT_EQ(status.activeOrdinal, -1);
    EXPECT_EQ(status.invalidPattern, 0);
    const auto step = session->stepSearchMatch(Runtime::TerminalSession::SearchStep::previous);
    EXPECT_EQ(step.matchCount, 0);
    EXPECT_EQ(step.activeOrdinal, -1);
    EXPECT_EQ(step.activeMatchEpoch, -1);
    session->clearScrollbackSearch(); // nothing to clear, and nothing breaks
    EXPECT_FALSE(session->sendPasteNotification("hi", ClipboardBuffer::clipboard));
    session->release();
}

// The try form never waits: it holds inside another hold of the main thread, fails while another
// thread has the model, and leaves the lock as it found it.
TEST(SessionServices, ATryHoldOfTheModelNestsAndNeverWaits)
{
    SessionHarness harness(20, 5);
    Runtime::TerminalSession& session = *harness.session;
    std::mutex& model = session.drainHost().modelMutex;
    // Asks from a second thread whether the mutex is free, since try_lock on a std::mutex the
    // calling thread already owns is undefined. The join comes before the return, so the result is
    // written before it is read.
    auto freeElsewhere = [&model] {
        bool free = false;
        std::thread([&] {
            free = model.try_lock();
            if (free)
                model.unlock();
        }).join();
        return free;
    };
    {
        Runtime::TerminalSession::ModelReadScope hold(session);
        // A std::mutex can't be locked twice by one thread, so the scope has to recognise that
        // this thread already holds the model and count the nested hold as held.
        Runtime::TerminalSession::ModelReadScope const nested(session, std::try_to_lock);
        EXPECT_TRUE(nested.held());
    }
    // Both scopes have ended here. A nested scope that forgot to leave the unlocking to the outer
    // one, or an outer one that skipped it, would show up as a mutex in the wrong state.
    EXPECT_TRUE(freeElsewhere());
    {
        Runtime::TerminalSession::ModelReadScope const alone(session, std::try_to_lock);
        EXPECT_TRUE(alone.held());
        EXPECT_FALSE(freeElsewhere());
    }
    EXPECT_TRUE(freeElsewhere());
    std::promise<void> held;
    std::promise<void> release;
    std::thread ingest([&] {
        std::lock_guard const busy(model);
        // Signalled after the lock is taken, so the main thread can't try the model too early and
        // find it free by chance.
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    {
        Runtime::TerminalSession::ModelReadScope const refused(session, std::try_to_lock);
        EXPECT_FALSE(refused.held());
    }
    // Must come before the join: the thread waits for this promise with the mutex held, and
    // joining first would block forever.
    release.set_value();
    ingest.join();
    EXPECT_TRUE(freeElsewhere());
}

TEST(SessionServices, ClearingASearchWithoutAControllerPublishesTheEmptyState)
{
    SessionHarness harness(20, 5);
    Runtime::TerminalSession& session = *harness.session;
    {
        // A status as a finished search would have left it; no search was asked for, so no controller.
        Runtime::TerminalSession::ModelReadScope hold(session);
        Search::Status found;
        found.generation = 4;
        found.matchCount = 7;
        found.activeOrdinal = 2;
        found.activeMatchEpoch = 9;
        found.complete = 1;
        session.runtime().searchStatus = found;
        // Readers get copies of the published snapshot, so the planted status has to be published
        // before searchStatus can return it.
        session.runtime().republishSnapshot();
        session.terminal()->searchProjection = std::make_unique<Screen::ScrollSearch::ResultProjection>();
    }
    EXPECT_EQ(session.searchStatus().matchCount, 7);
    // With no controller there is nothing to move through the matches, so the step reports the
    // standing numbers: ordinal 2 stays 2.
    const auto step = session.stepSearchMatch(Runtime::TerminalSession::SearchStep::next);
    EXPECT_EQ(step.matchCount, 7);
    EXPECT_EQ(step.activeOrdinal, 2);
    EXPECT_EQ(step.activeMatchEpoch, 9);
    // Empties the event word, so the search bit checked at the end must come from the clearing.
    session.takeEventFlags();

    session.clearScrollbackSearch();
    const Search::Status cleared = session.searchStatus();
    EXPECT_EQ(cleared.generation, 0u);
    EXPECT_EQ(cleared.matchCount, 0);
    EXPECT_EQ(cleared.activeOrdinal, -1);
    EXPECT_EQ(cleared.complete, 1);
    // The projection belongs to the terminal and not to the published status, so clearing has to
    // drop it separately.
    EXPECT_EQ(session.terminal()->searchProjection, nullptr);
    EXPECT_NE(session.takeEventFlags() & Runtime::TerminalSession::searchBit, 0u);
}

TEST(SessionServices, AQueryIsSearchedOnTheWorkerAndPublished)
{
    SessionHarness harness(20, 5);
    Runtime::TerminalSession& session = *harness.session;
    {
        Runtime::TerminalSession::ModelReadScope hold(session);
        // Writes straight into the terminal, which is why the model is held around it.
        VT::processBytes(session.terminal(), "foo bar foo");
    }
    session.takeEventFlags();
    Search::Request request;
    request.text = "foo";
    request.caseRule = 1;
    session.setSearchQuery(request);
    // Until the worker publishes, the front end sees the new query pending.
    Search::Status status = session.searchStatus();
    // Generation 0 belongs to the state without a search, so any other value shows that the query
    // was taken up.
    EXPECT_NE(status.generation, 0u);
    // Polls for up to 5000 rounds of at least a millisecond, about five seconds, and stops early
    // once the status is complete. The condition refreshes status each round, so the checks below
    // see the last one read.
    for (int i = 0; i < 5000 && !(status = session.searchStatus()).complete; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(status.complete);
    EXPECT_EQ(status.matchCount, 2);
    EXPECT_EQ(status.activeOrdinal, 0);
    EXPECT_NE(session.takeEventFlags() & Runtime::TerminalSession::searchBit, 0u);

    const auto step = session.stepSearchMatch(Runtime::TerminalSession::SearchStep::next);
    EXPECT_EQ(step.matchCount, 2);
    // The search left match 0 active, so one step forward reaches the second and last of the two.
    EXPECT_EQ(step.activeOrdinal, 1);

    // An unclosed group is not a valid expression. The error comes back as a flag in the status,
    // and the wait still ends.
    request.text = "(";
    request.regularExpression = 1;
    EXPECT_EQ(session.searchScrollbackAndWait(request).invalidPattern, 1);

    session.clearScrollbackSearch();
    const Search::Status cleared = session.searchStatus();
    EXPECT_EQ(cleared.matchCount, 0);
    EXPECT_EQ(cleared.complete, 1);
    EXPECT_EQ(cleared.invalidPattern, 0);
    session.detachSearch();
    // Detaching has to take the observer off the runtime too, or the runtime would keep a pointer
    // to a search that is gone.
    EXPECT_EQ(session.runtime().modelObserver, nullptr);
}

TEST(SessionServices, ScrollingRoutesThroughThePanesLadder)
{
    // A wheel notch up on the primary screen moves the view; with mouse reporting on it becomes a
    // wheel report instead.
    SessionHarness harness(20, 5);
    Runtime::TerminalSession& session = *harness.session;
    Input::ScrollFact fact;
    fact.dy = 1;
    Screen::ScrollTuning::Policy tuning;
    tuning.wheelLines = 3;
    Input::ScrollRoute route = session.scrollFact(fact, tuning);
    // One notch times three lines a notch. Length 0 means that the child gets no bytes while the
    // view moves.
    EXPECT_EQ(route.lines, 3);
    EXPECT_EQ(route.length, 0u);

    session.feedBytes("\x1b[?1000h\x1b[?1006h");
    route = session.scrollFact(fact, tuning);
    EXPECT_EQ(route.lines, 0);
    // SGR button 64 is the wheel turned up, at the fact's default cell, written from 1. The view
    // stays put, so one notch is not used twice.
    EXPECT_EQ(route.text(), "\x1b[<64;1;1M");
}

TEST(SessionServices, AHeldClipboardReadIsAnsweredAsTheUserDecided)
{
    // The decision counts 0 as allowed; the answer reaches the program with the clipboard's text
    // only then.
    struct Case {
        OSC::ClipboardReadDecision decision;
        const char* reply;
    } const cases[] = {
        {OSC::ClipboardReadDecision::allowed, "\x1b]52;c;aGk=\x07"},
        {OSC::ClipboardReadDecision::refused, "\x1b]52;c;\x07"},
    };
    for (const Case& c : cases) {
        SessionHarness harness(20, 5);
        Runtime::TerminalSession& session = *harness.session;
        SentInput sent(session.runtime());
        DeferredClipboard clipboard;
        {
            Runtime::TerminalSession::ModelReadScope hold(session);
            // Installed under the model lock, because the terminal reads its client while it
            // parses.
            installClient(*session.terminal(), &clipboard);
        }
        session.feedBytes("\x1b]52;c;?\x07");
        ASSERT_EQ(clipboard.requests, std::vector<std::string> {"c"});
        // The program hears nothing until the decision is made, even though the request has
        // already reached the client.
        EXPECT_EQ(sent.bytes, "");
        session.resolveClipboardRead("c", c.decision);
        // "c" names the clipboard in the reply. A refusal is answered as well, with an empty
        // payload, so the program isn't left waiting.
        EXPECT_EQ(sent.bytes, c.reply);
        Runtime::TerminalSession::ModelReadScope hold(session);
        // The client is a local that dies before the harness, so the terminal must let go of it
        // first. The cast gives the null its client type, which a bare nullptr lacks.
        installClient(*session.terminal(), static_cast<ClipboardClient*>(nullptr));
    }
}

TEST(SessionServices, AClipboardReadAnswerCarriesFifteenBytesOfTheRequest)
{
    SessionHarness harness(20, 5);
    Runtime::TerminalSession& session = *harness.session;
    SentInput sent(session.runtime());
    DeferredClipboard clipboard;
    {
        Runtime::TerminalSession::ModelReadScope hold(session);
        installClient(*session.terminal(), &clipboard);
    }
    session.feedBytes("\x1b]52;c;?\x07");
    // The answer names what it answers; of a 20-byte request text 15 bytes arrive.
    session.resolveClipboardRead("01234567012345670123", OSC::ClipboardReadDecision::refused);
    // The first 15 of the 20 bytes are 01234567 and 0123456. The name comes from the argument
    // given to resolveClipboardRead, not from the "c" the program asked with.
    EXPECT_EQ(sent.bytes, "\x1b]52;012345670123456;\x07");
    Runtime::TerminalSession::ModelReadScope hold(session);
    installClient(*session.terminal(), static_cast<ClipboardClient*>(nullptr));
}

TEST(SessionServices, TheTextMeasurerShapesThroughTheFrontEndsCallback)
{
    // Serves both directions: the callback stores what it was given in the first three fields and
    // answers with the last two, which the test changes between calls.
    struct Calls {
        std::uint8_t flags = 0;
        std::uint32_t weight = 0;
        std::size_t codePoints = 0;
        float advance = 8.5f;
        std::int32_t result = 1;
    } calls;
    const Runtime::TerminalSession::TextMeasurer shaper = [](void* context, std::span<const std::uint32_t> codePoints,
                                                             std::uint8_t flags, std::uint32_t weight,
                                                             std::span<ProportionalShapedGlyph> glyphs,
                                                             float* cellAdvance) -> std::int32_t {
        // The callback has no captures, so its state comes back through the context pointer
        // registered with it.
        auto& seen = *static_cast<Calls*>(context);
        seen.flags = flags;
        seen.weight = weight;
        seen.codePoints = codePoints.size();
        if (!glyphs.empty())
            glyphs[0].advance = 12;
        *cellAdvance = seen.advance;
        return seen.result;
    };

    SessionHarness harness(20, 5);
    Runtime::TerminalSession& session = *harness.session;
    session.setTextMeasurer(shaper, &calls);
    TextMeasureClient* client = nullptr;
    {
        Runtime::TerminalSession::ModelReadScope hold(session);
        // A plain pointer that holds no reference, so it doesn't disturb the use count checked at
        // the end.
        client = session.terminal()->textMeasureClient.get();
    }
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->proportionalCellAdvanceInPixels(), 0.0f);

    const std::uint32_t text[] = {'a', 'b', 'c'};
    ProportionalShapedGlyph glyphs[4];
    // The low bits carry the flags and the upper 32 the weight: 1 | 2 << 32 reaches the callback
    // as flags 1 and weight 2.
    const ProportionalRunStyle boldWeight2 = 1 | std::uint64_t {2} << 32;
    EXPECT_EQ(client->shapeProportionalRun(text, boldWeight2, glyphs), 1);
    EXPECT_EQ(calls.flags, 1);
    EXPECT_EQ(calls.weight, 2u);
    EXPECT_EQ(calls.codePoints, 3u);
    EXPECT_EQ(glyphs[0].advance, 12.0f);
    EXPECT_EQ(client->proportionalCellAdvanceInPixels(), 8.5f);

    // A failed shaping, or one without an advance, keeps the last good advance.
    calls.result = 0;
    calls.advance = 3;
    EXPECT_EQ(client->shapeProportionalRun(text, 0, glyphs), 0);
    calls.result = 2;
    calls.advance = 0;
    // The callback's result is passed on unchanged even when its advance isn't adopted: neither 3
    // with result 0 nor 0 with result 2 replaces 8.5.
    EXPECT_EQ(client->shapeProportionalRun(text, 0, glyphs), 2);
    EXPECT_EQ(client->proportionalCellAdvanceInPixels(), 8.5f);

    // Without a callback the terminal has no measurer, and the session's client is no longer held.
    session.setTextMeasurer(nullptr, nullptr);
    Runtime::TerminalSession::ModelReadScope hold(session);
    EXPECT_EQ(session.terminal()->textMeasureClient.get(), nullptr);
    EXPECT_EQ(client->useCount, 0u);
}

// Cells are clamped to 0 through 65534: row -2 becomes 0 and row 70000 becomes 65534. Pixels share
// the upper limit, but a negative one becomes 65535, a value no pixel position can reach, so it
// stays distinguishable from a real place.
TEST(SessionServices, APointerInputCarriesItsEventWithinTheWireLimits)
{
    struct Case {
        std::int64_t row, column, pixelX, pixelY;
        std::uint16_t wantRow, wantColumn, wantX, wantY;
    } const cases[] = {
        {3, 4, 30, 40, 3, 4, 30, 40},
        {-2, -1, -1, -5, 0, 0, 65535, 65535},
        {70000, 65535, 65534, 90000, 65534, 65534, 65534, 65534},
    };
    for (const Case& c : cases) {
        Input::PointerRoute::LastReport report;
        report.set = true;
        report.eventType = 1;
        report.buttonCode = 2;
        report.modifiers = 4;
        report.row = c.row;
        report.column = c.column;
        report.pixelX = c.pixelX;
        report.pixelY = c.pixelY;
        const Session::PointerEventDetails details = Runtime::pointerEventDetails(report);
        EXPECT_EQ(details, (Session::PointerEventDetails {1, 2, 4, c.wantRow, c.wantColumn, c.wantX, c.wantY}))
            << c.row << "," << c.column << " " << c.pixelX << "," << c.pixelY;
    }
}

TEST(SessionServices, APasteIsAnnouncedOnlyToProgramsThatAsked)
{
    SessionHarness harness(20, 5);
    Runtime::TerminalSession& session = *harness.session;
    SentInput sent(session.runtime());
    EXPECT_FALSE(session.sendPasteNotification("hi", ClipboardBuffer::clipboard));
    EXPECT_EQ(sent.bytes, "");

    session.feedBytes("\x1b[?5522h");
    session.terminal()->clipboardPolicy.osc52ReadPolicy = VT::ClipboardReadPolicy::deny;
    // True although reading is denied: the result says that the program was told something, and
    // here it is told EPERM.
    EXPECT_TRUE(session.sendPasteNotification("hi", ClipboardBuffer::clipboard));
    EXPECT_EQ(sent.bytes, "\x1b]5522;type=read:status=EPERM\x1b\\");
    // Seven bytes of introducer and number, ten of "type=read:", twelve of the status and two of
    // terminator make 31.
    EXPECT_EQ(sent.bytes.size(), 31u);

    sent.bytes.clear();
    session.terminal()->clipboardPolicy.osc52ReadPolicy = VT::ClipboardReadPolicy::ask;
    EXPECT_TRUE(session.sendPasteNotification("hi", ClipboardBuffer::clipboard));
    // Looks for fragments, not the whole reply, so this check holds whatever else the announcement
    // carries.
    EXPECT_NE(sent.bytes.find("5522;type=read"), std::string::npos);
    EXPECT_EQ(sent.bytes.find("EPERM"), std::string::npos);
}
