#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "runtime/PointerRouting.h"
#include "runtime/TerminalSession.h"
#include "selection/Session.h"

#include <cstdlib>
#include <string>

using namespace Halcyrune;
using namespace Halcyrune::Testing;

namespace {

// What the session sends its child when the pane has no pseudo-terminal.
struct SentInput {
    static void take(void* context, std::string_view bytes) { static_cast<std::string*>(context)->append(bytes); }
    explicit SentInput(Runtime::TerminalRuntime& runtime) { runtime.inputSink = {take, &bytes}; }
    std::string bytes;
};

// Holds the chord clock at a tick for the life of the value.
struct FakeTicks {
    explicit FakeTicks(Ticks now) { set(now); }
    ~FakeTicks() { unsetenv("HALCYRUNE_FAKE_TICKS"); }
    void set(Ticks now) { setenv("HALCYRUNE_FAKE_TICKS", std::to_string(now).c_str(), 1); }
};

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
    session.feedBytes("\x1b[?1000h\x1b[?1006h");
    Selection::Session selection;
    Selection::init(selection);

    const std::uint64_t flags = session.pointerFact(leftPress(0, 0), &selection);
    EXPECT_EQ(sent.bytes, "\x1b[<0;1;1M");
    EXPECT_EQ((flags >> 16) & 0xFF, 1u); // handled

    // With Shift (the select chord) the press starts a selection and sends nothing.
    sent.bytes.clear();
    Input::PointerFact shifted = leftPress(0, 0);
    shifted.shift = true;
    const std::uint64_t selecting = session.pointerFact(shifted, &selection);
    EXPECT_EQ(sent.bytes, "");
    EXPECT_EQ((selecting >> 24) & 0xFF, 1u); // a gesture is active
}

TEST(SessionServices, CopyOnSelectWritesTheSelectionToTheClipboard)
{
    SessionHarness harness(20, 5);
    Runtime::TerminalSession& session = *harness.session;
    std::string clipboard;
    session.setClipboardWriter([&](std::string_view text) { clipboard = text; });
    session.feedBytes("hello world\x1b[?1044h");
    Selection::Session selection;
    Selection::init(selection);

    session.pointerFact(leftPress(0, 0), &selection);
    Input::PointerFact drag = leftPress(0, 4);
    drag.kind = Input::PointerFact::Kind::motion;
    drag.buttonHeld = true;
    session.pointerFact(drag, &selection);
    Input::PointerFact up = leftPress(0, 4);
    up.kind = Input::PointerFact::Kind::release;
    session.pointerFact(up, &selection);
    EXPECT_EQ(clipboard, "hello");
}

TEST(SessionServices, HoldingControlSuperReleasesThePointerLockOnce)
{
    SessionHarness harness(20, 5);
    Runtime::TerminalSession& session = *harness.session;
    SentInput sent(session.runtime());
    session.feedBytes("\x1b[?7403h");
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
    EXPECT_EQ(sent.bytes, "\x1b[?7403;2$y");
    EXPECT_FALSE(harness.session->terminal()->pointer.mode7403);
    clock.set(1031);
    EXPECT_FALSE(session.tickPointerLockChord(keys));

    // Shift pressed meanwhile cancels the chord.
    session.feedBytes("\x1b[?7403h");
    clock.set(2000);
    session.notePointerLockChord(keys);
    keys.shift = true;
    clock.set(2010);
    session.notePointerLockChord(keys);
    keys.shift = false;
    clock.set(2100);
    EXPECT_FALSE(session.tickPointerLockChord(keys));
    EXPECT_TRUE(harness.session->terminal()->pointer.mode7403);
}

TEST(SessionServices, APaneWithoutATerminalRoutesNothing)
{
    Preferences::Values values;
    Runtime::TerminalSession* session = Runtime::TerminalSession::create(values);
    EXPECT_EQ(session->pointerFact(leftPress(0, 0), nullptr), 0u);
    session->release();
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
    EXPECT_TRUE(session.sendPasteNotification("hi", ClipboardBuffer::clipboard));
    EXPECT_EQ(sent.bytes, "\x1b]5522;type=read:status=EPERM\x1b\\");
    EXPECT_EQ(sent.bytes.size(), 31u);

    sent.bytes.clear();
    session.terminal()->clipboardPolicy.osc52ReadPolicy = VT::ClipboardReadPolicy::ask;
    EXPECT_TRUE(session.sendPasteNotification("hi", ClipboardBuffer::clipboard));
    EXPECT_NE(sent.bytes.find("5522;type=read"), std::string::npos);
    EXPECT_EQ(sent.bytes.find("EPERM"), std::string::npos);
}
