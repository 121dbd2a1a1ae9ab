// "--smoke-pointer-lock": the pointer lock from the program's request to its release, on a fake tick
// clock (HALCYRUNE_FAKE_TICKS) so that the release chord's 30-tick hold is exact: the request, the
// release hint of the first grabs, relative motion reported and zero motion swallowed, the chord through
// the session and through the key handler with its timer, and the release when the locked pane closes or
// loses the focus, without a toolkit critical message. No window is needed.

#include <gtk/gtk.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "selftests/SelfTestModes.h"
#include "selftests/SelfTest.h"
#include "selftests/SelfTestPane.h"
#include "linux/App.h"
#include "linux/Fonts.h"
#include "linux/PointerLock.h"
#include "linux/Window.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/PointerRouting.h"
#include "runtime/TerminalSession.h"
#include "runtime/WorkspaceSession.h"
#include "vt/BytePipeline.h"
#include "vt/Terminal.h"
#include "workspace/WorkspaceLayout.h"

namespace Halcyrune::App {

namespace PointerLockCheck {

// Names the environment variable that carries the fake clock. setTicks() writes it and now() reads
// it, so a stage moves time by hand instead of waiting. It belongs to the whole process, which is
// why the stages that set it also unset it.
constexpr char const* fakeTicks = "HALCYRUNE_FAKE_TICKS";
// One modifier state for the whole chord: it goes into the key events and later into the App's
// pointerLockModifiers, so that the timer's tick sees the same keys held as the events did.
constexpr unsigned chordModifiers = GDK_CONTROL_MASK | GDK_SUPER_MASK | GDK_META_MASK;

// Zeroed by stagePaneClose before its split and raised only by countCriticals, so its value at the
// verdict belongs to that stage alone.
int criticalCount = 0;
// run() points this at the caller's stream before the first stage prints.
std::FILE* verdicts = stdout;

// Counts every critical message of any domain; the others go on to the toolkit's own handler.
void countCriticals(char const* domain, GLogLevelFlags level, char const* message, void* data)
{
    // The level is a set of bits in which GLib may add its fatal or recursion flag, so the
    // critical bit is tested with a mask and not by equality.
    if (level & G_LOG_LEVEL_CRITICAL) {
        ++criticalCount;
        std::fprintf(stderr, "smoke-pointer-lock: critical: %s\n", message ? message : "");
        return;
    }
    g_log_default_handler(domain, level, message, data);
}

void setTicks(char const* ticks)
{
    setenv(fakeTicks, ticks, 1);
}

// An unset variable reads as 0, and so does text without leading digits. Checks that compare
// chordStart with now() therefore have to run before the stage unsets the clock.
Ticks now()
{
    char const* const ticks = std::getenv(fakeTicks);
    return ticks ? static_cast<Ticks>(std::strtoul(ticks, nullptr, 10)) : 0;
}

// The ladder is copied out while the read scope is held, so the caller can look at it afterwards.
// It is a snapshot: a stage takes a new one after each step it wants to judge.
Input::PointerLadder ladderOf(Runtime::TerminalSession& session)
{
    Runtime::TerminalSession::ModelReadScope const hold(session);
    return session.pointerLadder();
}

// The App holds the lock on the pane, and the pane's session has seen the grab.
void lockOn(Linux::LinuxPane& pane)
{
    // Sets by hand what a real grab would leave behind, since no window takes part. These are the
    // two fields lockReleased() looks at.
    Linux::App& application = Linux::app();
    application.pointerLocked = true;
    application.pointerLockPane = &pane;
    // The session has to hear of the grab as well, because a chord noted in an ungrabbed session
    // does not arm, as stageChord checks.
    pane.session->notePointerLockGrab(true);
}

bool lockReleased()
{
    // Both fields must be cleared. A release that reset only the flag would leave the App pointing
    // at a pane that may already be closed.
    return !Linux::app().pointerLocked && Linux::app().pointerLockPane == nullptr;
}

struct WindowFacts {
    bool hasTab = false;
    int panes = 0;
};

// A missing session, workspace or tree gives {false, 0}, so a stage that asks for two panes fails
// its condition instead of following a null pointer.
WindowFacts windowFacts(Session::Layout::SurfaceID window)
{
    Linux::App& application = Linux::app();
    Session::Layout::Workspace const* const model
        = application.workspaceSession ? application.workspaceSession->workspace.get() : nullptr;
    Panes::Tree const* const tree = model ? model->activePaneTree(window) : nullptr;
    return {tree != nullptr, tree ? tree->paneCount() : 0};
}

bool stageGrabHint(Runtime::TerminalSession& session)
{
    // Read before the grab, because a hint that was already showing would make the second reading
    // true without the grab having done anything. The session is left ungrabbed, as stageChord
    // needs it.
    bool const before = Input::hintShowing(ladderOf(session), now()) != 0;
    session.notePointerLockGrab(true);
    bool const grabbed = Input::hintShowing(ladderOf(session), now()) != 0;
    session.notePointerLockGrab(false);
    bool const after = Input::hintShowing(ladderOf(session), now()) != 0;
    bool const passed = grabbed && !before && !after;
    std::fprintf(verdicts, "smoke-pointer-lock: grab-report-teaches-release %s\n", verdictWord(passed));
    return passed;
}

bool stageMotion(Terminal& terminal, Linux::LinuxPane& pane)
{
    Input::PointerFact fact;
    fact.kind = Input::PointerFact::Kind::motion;
    fact.button = Input::PointerButton::none;
    // The fact carries no usable position: the cell is -1 and both coordinates are NaN. Whatever
    // is reported has to come from the deltas 5 and -7.
    fact.row = -1;
    fact.column = -1;
    fact.columnPosition = std::numeric_limits<double>::quiet_NaN();
    fact.rowPosition = std::numeric_limits<double>::quiet_NaN();
    fact.deltaX = 5;
    fact.deltaY = -7;
    Input::PointerPolicy const policy;
    // A ladder of its own, not the session's, so that routing these facts leaves the state the
    // later stages start from untouched.
    Input::PointerLadder ladder;
    Input::PointerRoute const moved = Input::routePointer(ladder, terminal, &pane.selection, fact, policy, 0);
    bool const reports = moved.handled && moved.reportLength >= 3 && moved.reportBytes().starts_with("\x1b[<");
    fact.deltaX = 0;
    fact.deltaY = 0;
    Input::PointerRoute const still = Input::routePointer(ladder, terminal, &pane.selection, fact, policy, 0);
    // Zero motion must still count as handled, only with no bytes to send. An unhandled result
    // would mean that the event was passed on rather than swallowed.
    bool const swallowed = still.handled && still.reportLength == 0;
    std::fprintf(verdicts, "smoke-pointer-lock: motion-delta-reports \"%s\" zero-delta-swallowed=%d -- %s\n",
                verdictBytes(moved.reportBytes()).c_str(), int(swallowed), verdictWord(reports && swallowed));
    return reports && swallowed;
}

bool stageChord(Terminal& terminal, Runtime::TerminalSession& session)
{
    Input::PointerLockKeyState keys;
    keys.control = true;
    keys.super = true;
    session.notePointerLockChord(keys);
    // The chord was noted before any grab, and a deadline of 0 ticks means that no hold is
    // running.
    bool const idle = Input::pointerLockChordTicksUntilDeadline(ladderOf(session), now()) == 0;
    session.notePointerLockGrab(true);
    session.notePointerLockChord(keys);
    Input::PointerLadder const armedLadder = ladderOf(session);
    bool const armed = armedLadder.chordHeld && armedLadder.chordStart == now();
    // Tries the hold from both sides of its limit. The chord started at tick 0, so at 29 the tick
    // must still return false and at 30 it must return true.
    setTicks("29");
    bool const early = session.tickPointerLockChord(keys);
    setTicks("30");
    bool const due = session.tickPointerLockChord(keys);
    // Breaking out also switches the mode off in the terminal, so stageKeyHandler has to send the
    // escape sequences again before it can start.
    bool const off = !terminal.pointer.mode7403;
    unsetenv(fakeTicks);
    session.notePointerLockGrab(false);
    bool const passed = idle && armed && !early && due && off;
    std::fprintf(verdicts, "smoke-pointer-lock: chord-breaks-out-at-hold(%u) %s\n", unsigned(Input::pointerLockChordTicks),
                verdictWord(passed));
    return passed;
}

bool stageKeyHandler(Terminal& terminal, Linux::LinuxPane& pane)
{
    Linux::App& application = Linux::app();
    Runtime::TerminalSession& session = *pane.session;
    // The previous stage unset the clock and left the mode off, so the clock, the modes and the
    // lock are all set up anew here.
    setTicks("0");
    VT::processBytes(&terminal, "\x1b[?1016h\x1b[?7403h");
    lockOn(pane);

    Linux::notePointerLockChordFromKeyEvent(GDK_KEY_Control_L, chordModifiers, Keys::KeyEventType::press);
    Input::PointerLadder ladder = ladderOf(session);
    // Unlike in stageChord, the App's timer counts too: a nonzero id shows that the key handler
    // scheduled the tick that would end the hold.
    bool const arm = ladder.chordHeld && ladder.chordStart == now() && application.pointerLockChordTimer != 0;

    // Another key joins while the modifiers are still down, which turns the chord into an ordinary
    // shortcut. The hold must stop, and it starts again once that key is let go.
    Linux::notePointerLockChordFromKeyEvent(GDK_KEY_x, chordModifiers, Keys::KeyEventType::press);
    bool const joinedDisarms = Input::pointerLockChordTicksUntilDeadline(ladderOf(session), now()) == 0;

    Linux::notePointerLockChordFromKeyEvent(GDK_KEY_x, chordModifiers, Keys::KeyEventType::release);
    ladder = ladderOf(session);
    bool const releaseRearms = ladder.chordHeld && ladder.chordStart == now();

    setTicks("30");
    // A timer tick brings no key event with it, so the held modifiers are placed in the App
    // beforehand.
    application.pointerLockModifiers = chordModifiers;
    // The timer's callback is called here by hand; its source, never dispatched without a main loop, goes too.
    std::uint32_t const timer = application.pointerLockChordTimer;
    Linux::onPointerLockChordTick(nullptr);
    // The id was read before the call, since the callback may change the field. Removing the
    // source by hand stands in for the main loop, which would drop it after the callback's last
    // run.
    if (timer)
        g_source_remove(timer);
    if (std::uint32_t const rearmed = application.pointerLockChordTimer) {
        // Cleared before the source goes, so that no later code finds the id of a removed source.
        // GLib logs a critical message when asked to remove an id it does not know.
        application.pointerLockChordTimer = 0;
        g_source_remove(rearmed);
    }
    bool const tickReleases = lockReleased() && !terminal.pointer.mode7403;
    unsetenv(fakeTicks);

    bool const passed = arm && joinedDisarms && releaseRearms && tickReleases;
    std::fprintf(verdicts, "smoke-pointer-lock: chord-through-key-handler arm=%d joined-disarms=%d release-rearms=%d "
                "tick-releases=%d -- %s\n",
                int(arm), int(joinedDisarms), int(releaseRearms), int(tickReleases), verdictWord(passed));
    return passed;
}

bool stagePaneClose(Session::Layout::SurfaceID window)
{
    Linux::splitFocusedPaneUX(Panes::Orientation::vertical);
    bool split = false;
    bool passed = false;
    criticalCount = 0;
    Linux::LinuxPane* const pane = Linux::activePane();
    // Exactly two panes prove that the split took place. Otherwise the stage reports split=0 and
    // fails without closing anything.
    if (windowFacts(window).panes == 2 && pane && pane->session) {
        // Installed after the split and taken out after the checks, so only criticals raised
        // between the lock and the restored handler are counted.
        GLogFunc const previous = g_log_set_default_handler(countCriticals, nullptr);
        split = true;
        lockOn(*pane);
        // The pane may be gone after this call, so from here on only the App's fields and the
        // window's facts are read, never `pane`.
        Linux::closeFocusedPaneUX();
        WindowFacts const facts = windowFacts(window);
        passed = lockReleased() && facts.hasTab && facts.panes == 1 && criticalCount == 0;
        g_log_set_default_handler(previous, nullptr);
    }
    std::fprintf(verdicts, "smoke-pointer-lock: pane-close-releases split=%d criticals=%d -- %s\n", int(split), criticalCount,
                verdictWord(passed));
    return passed;
}

bool stageFocusMove(Session::Layout::SurfaceID window)
{
    // Splits again from the single pane that stagePaneClose leaves behind, so the condition below
    // once more expects two panes.
    Linux::splitFocusedPaneUX(Panes::Orientation::vertical);
    bool passed = false;
    Linux::LinuxPane* const pane = Linux::activePane();
    if (windowFacts(window).panes == 2 && pane && pane->session) {
        lockOn(*pane);
        Linux::moveFocusUX(Panes::Direction::left);
        // The new pane may lie on either side of the split. If moving left kept the focus where it
        // was, moving right must take it away.
        if (Linux::activePane() == pane)
            Linux::moveFocusUX(Panes::Direction::right);
        // The active pane must really have changed, so that a released lock is credited to a focus
        // move that happened.
        passed = Linux::activePane() != pane && lockReleased();
    }
    std::fprintf(verdicts, "smoke-pointer-lock: focus-move-releases -- %s\n", verdictWord(passed));
    return passed;
}

int run(ModeCall const& call)
{
    verdicts = call.out;
    Linux::setupFonts();
    setTicks("0");
    Terminal* const terminal = startTestPane();
    if (!terminal) {
        unsetenv(fakeTicks);
        return noTerminal("smoke-pointer-lock", call.err);
    }
    Linux::LinuxPane& pane = *Linux::activePane();
    Runtime::TerminalSession& session = *pane.session;

    VT::processBytes(terminal, "\x1b[?1016h\x1b[?7403h");
    bool const modeSet = terminal->pointer.mode7403;
    std::fprintf(verdicts, "smoke-pointer-lock: mode-set %s\n", verdictWord(modeSet));
    bool viewSeesMode = false;
    {
        // The view hands out a pointer to the session's terminal, so both the pointer and the mode
        // are read while the scope is held.
        Runtime::TerminalSession::ModelReadScope const hold(session);
        Terminal const* const viewed = session.paneLink().view().terminal;
        viewSeesMode = viewed && viewed->pointer.mode7403;
    }
    std::fprintf(verdicts, "smoke-pointer-lock: verdict-follows-focus %s\n", verdictWord(viewSeesMode));

    bool passed = modeSet && viewSeesMode;
    // The call stands to the left of &&, so each stage runs and prints its verdict even after an
    // earlier one has failed. The order matters, since these stages share one pane and its clock.
    passed = stageGrabHint(session) && passed;
    passed = stageMotion(*terminal, pane) && passed;
    passed = stageChord(*terminal, session) && passed;
    passed = stageKeyHandler(*terminal, pane) && passed;

    // The test pane belongs to no window: the last stages split a shell's window of their own, whose
    // panes end with the process.
    bool const launched = Linux::launchShell();
    if (!launched)
        std::fputs("smoke-pointer-lock: could not launch a shell window to split\n", call.err);
    Runtime::WorkspaceSession const* const workspace = Linux::app().workspaceSession.get();
    // Without a launched shell or a workspace the id is 0. The two window stages are called all
    // the same, so their verdict lines are still printed.
    Session::Layout::SurfaceID const window
        = launched && workspace && workspace->workspace ? workspace->workspace->activeSurface() : 0;
    passed = stagePaneClose(window) && passed;
    passed = stageFocusMove(window) && passed;

    std::fprintf(verdicts, "smoke-pointer-lock: overall %s\n", verdictWord(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

} // namespace PointerLockCheck

int runSmokePointerLock(ModeCall const& call)
{
    return PointerLockCheck::run(call);
}

} // namespace Halcyrune::App
