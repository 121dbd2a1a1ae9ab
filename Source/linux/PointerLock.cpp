// When the pointer lock is held and by whom: the verdict for the active pane, the engagement and release
// over the locking pane's picture, the release chord, and the relative motion that reaches the locking
// pane from the frame clock (Wayland) or the motion handler (X11). The display calls are in
// PointerLockDisplay.cpp.

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "linux/App.h"
#include "linux/OutputLoop.h"
#include "linux/PaneDrawing.h"
#include "linux/PaneHints.h"
#include "linux/PointerInput.h"
#include "linux/PointerLock.h"
#include "linux/Window.h"
#include "platform/Log.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/TerminalSession.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {

namespace {

// Decides when the pointer lock is held and carries out the change. updatePointerLock reads a
// verdict from the active pane, and applyPointerLock turns one that differs from pointerLocked
// into an engagement or a release. Key events feed the Control+Super chord, whose timer asks for a
// new verdict once the session reports the hold complete. While locked, motion goes to the pane in
// pointerLockPane, whichever pane's picture it was seen over. That pointer is checked against the
// live panes before it is dereferenced, so a pane must give up the lock before it leaves
// app().panes.
bool pointerLockPaneIsLive(LinuxPane const* pane)
{
    return std::any_of(app().panes.begin(), app().panes.end(),
                       [pane](std::unique_ptr<LinuxPane> const& live) { return live.get() == pane; });
}

// With no window yet the answer is false, which keeps updatePointerLock from reaching a hold
// verdict.
bool lockWindowIsActive()
{
    GtkWidget* const window = app().window;
    return window && gtk_window_is_active(GTK_WINDOW(window));
}

// The locking pane while it still exists.
LinuxPane* lockingPane()
{
    // The stored pointer can outlast its pane, so a stale one reads as null here instead of being
    // dereferenced.
    LinuxPane* const pane = app().pointerLockPane;
    return pane && pointerLockPaneIsLive(pane) ? pane : nullptr;
}

char const* pointerLockBackendName(PointerLockBackend backend)
{
    return backend == PointerLockBackend::wayland ? "wayland" : "x11";
}

// Keys listed here do not count as the chord's other key. Caps Lock is among them although
// chordOwnModifier gives it no bit; a key missing from the list, such as Num Lock, counts as
// another key held.
bool isChordModifierKey(unsigned keyval)
{
    switch (keyval) {
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R:
    case GDK_KEY_Caps_Lock:
    case GDK_KEY_Meta_L:
    case GDK_KEY_Meta_R:
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
    case GDK_KEY_Super_L:
    case GDK_KEY_Super_R:
        return true;
    default:
        return false;
    }
}

// The modifier a modifier key itself sets; 0 for any other key.
unsigned chordOwnModifier(unsigned keyval)
{
    switch (keyval) {
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
        return GDK_SHIFT_MASK;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R:
        return GDK_CONTROL_MASK;
    // Meta and Alt share one bit, because the chord state has a single alt flag for both.
    case GDK_KEY_Meta_L:
    case GDK_KEY_Meta_R:
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
        return GDK_ALT_MASK;
    case GDK_KEY_Super_L:
    case GDK_KEY_Super_R:
        return GDK_SUPER_MASK;
    default:
        return 0;
    }
}

// The toolkit gives a key event the modifiers held before it: the pressed or released modifier key is
// folded in, so that pressing Super while Control is down reads as Control+Super.
unsigned chordStateAfterKey(unsigned keyval, unsigned state, Keys::KeyEventType type)
{
    unsigned const own = chordOwnModifier(keyval);
    // A release is folded the other way: letting go of Control while Super stays down arrives with
    // both bits set and leaves Super alone.
    return type == Keys::KeyEventType::release ? state & ~own : state | own;
}

// Keys other than modifiers held. An auto-repeated press is not a second key, and a release whose key
// no longer matches its press (Shift let go in between) still lowers the count.
void noteChordOtherKey(App& application, unsigned keyval, Keys::KeyEventType type)
{
    std::vector<unsigned>& held = application.pointerLockHeldKeys;
    // Folding to lower case lets a press seen as "A" match a release seen as "a" once Shift is up.
    unsigned const key = gdk_keyval_to_lower(keyval);
    auto const found = std::find(held.begin(), held.end(), key);
    if (type != Keys::KeyEventType::release) {
        if (found == held.end())
            held.push_back(key);
    } else if (found != held.end()) {
        held.erase(found);
    } else if (!held.empty()) {
        // Pressing Shift+1 on a US layout records "!", but with Shift let go first the release
        // names "1". Dropping the oldest entry keeps the number of held keys right, which is what
        // the chord looks at, even if the remaining names are not.
        held.erase(held.begin());
    }
    // Despite its name this field holds a count; the chord tests it for being above zero.
    application.pointerLockKeyState = static_cast<std::int32_t>(held.size());
}

Input::PointerLockKeyState chordKeyState(unsigned state, bool otherKey)
{
    Input::PointerLockKeyState keys;
    keys.control = (state & GDK_CONTROL_MASK) != 0;
    keys.super = (state & GDK_SUPER_MASK) != 0;
    keys.shift = (state & GDK_SHIFT_MASK) != 0;
    keys.alt = (state & GDK_ALT_MASK) != 0;
    keys.otherKey = otherKey;
    return keys;
}

void removePointerLockChordTimer(App& application)
{
    // The id is cleared along with the source, since zero is what lets armPointerLockChordTimer
    // start a new one. Removing an id whose source is already gone would make GLib complain.
    std::uint32_t const timer = application.pointerLockChordTimer;
    application.pointerLockChordTimer = 0;
    if (timer)
        g_source_remove(timer);
}

// Arms the chord's tick for the moment the hold has lasted long enough, when a hold runs.
void armPointerLockChordTimer(App& application, Runtime::TerminalSession& session)
{
    // One timer at a time: a pending one is left to fire, and its tick arms another if the hold
    // still needs time.
    if (application.pointerLockChordTimer)
        return;
    bool held = false;
    Ticks start = 0;
    {
        // The two ladder fields are copied under one read scope so that they belong to the same
        // hold.
        Runtime::TerminalSession::ModelReadScope scope(session);
        held = session.pointerLadder().chordHeld;
        start = session.pointerLadder().chordStart;
    }
    if (!held)
        return;
    // The signed cast makes a hold that has already lasted long enough come out as zero or less,
    // which arms nothing.
    auto const remaining = static_cast<std::int32_t>(start + Input::pointerLockChordTicks - hintTicks());
    if (remaining <= 0)
        return;
    // Ticks run at 60 a second. The extra tick covers the rounding down: 30 ticks remaining give
    // 31 * 1000 / 60 = 516 ms, past the 500 ms the hold needs, so the timer does not fire just
    // short of it.
    guint const milliseconds = static_cast<guint>((remaining + 1) * 1000 / 60);
    application.pointerLockChordTimer = g_timeout_add(milliseconds, onPointerLockChordTick, nullptr);
}

std::int32_t lockDeltaTowardZero(double value)
{
    // Clamping comes before the cast because converting an out-of-range double to an integer is
    // undefined. Truncation treats both directions alike: 2.9 becomes 2 and -2.9 becomes -2.
    double const limit = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(std::trunc(value), -limit, limit));
}

// The locked motion as the pane's session takes it: no cell and no pixel, only the relative motion.
void sendLockedMotion(LinuxPane& pane, PointerDelta delta, unsigned state)
{
    if (!pane.session)
        return;
    PointerEvent event;
    event.kind = Input::PointerFact::Kind::motion;
    event.button = Input::PointerButton::none;
    // NaN stands for "no cell", as a locked pointer has no position over the grid.
    event.columnPosition = std::numeric_limits<double>::quiet_NaN();
    event.state = state;
    event.pressCount = 1;
    event.viewOffset = pane.viewOffset;
    Input::PointerFact fact = pointerFactFor(event);
    fact.deltaX = lockDeltaTowardZero(delta.x);
    fact.deltaY = lockDeltaTowardZero(delta.y);
    fact.locatorModifiers = 0;
    // A repaint is asked for when any of the low eight bits of the result is set.
    if (pane.session->pointerFact(fact, &pane.selection) & 0xFF)
        requestRepaint(RepaintCause::content);
}

bool engagePointerLock(App& application)
{
    LinuxPane* const pane = activePane();
    if (!pane || !pane->picture || !pane->session)
        return false;
    // Bound at the first engagement and kept for later ones. On a display that is not Wayland the
    // stored value has two null globals, so the binding is not tried again.
    if (!application.waylandGlobals)
        application.waylandGlobals = bindPointerLockWaylandGlobals(gtk_widget_get_display(pane->picture));
    PointerLockOS& os = application.pointerLockOS;
    // On failure nothing below runs: pointerLocked stays false, and the next hold verdict tries
    // again.
    if (!pointerLockEngage(pane->picture, &*application.waylandGlobals, wakePointerLockFrame, os))
        return false;
    // The flag and the pane are set together after the display has accepted the lock; motion
    // routing and release both rely on the pair.
    application.pointerLocked = true;
    application.pointerLockPane = pane;
    pane->session->notePointerLockGrab(true);
    if (pointerLockTracing())
        PAL::logLine(stderr, "pointer-lock: engaged backend={}", pointerLockBackendName(os.backend));
    requestRepaint(RepaintCause::content);
    return true;
}

void releaseEngagedPointerLock(App& application)
{
    // The pane that took the lock is preferred over the active one, which may have changed since.
    LinuxPane* pane = application.pointerLockPane ? application.pointerLockPane : activePane();
    if (pane && !pointerLockPaneIsLive(pane)) {
        g_log(frontEndLogDomain, G_LOG_LEVEL_CRITICAL,
              "pointer lock: the pane holding the grab was destroyed before releasing it");
        pane = nullptr;
    }
    // A chord timer left running would tick for a lock that has ended.
    removePointerLockChordTimer(application);
    // A pane that is gone (or never had a picture) leaves the cursor hidden and the compositor's objects
    // alive: they are undone through the window, whose surface the picture's was.
    GtkWidget* const widget = pane && pane->picture ? pane->picture : application.window;
    // Without a pane the call is still needed when a backend is engaged, since its cursor and
    // protocol objects would otherwise stay behind.
    if (pane || application.pointerLockOS.backend != PointerLockBackend::none)
        pointerLockRelease(widget, application.pointerLockOS);
    // Cleared even when the pane is gone, so that a later hold verdict can engage again.
    application.pointerLocked = false;
    application.pointerLockPane = nullptr;
    if (pane && pane->session)
        pane->session->notePointerLockGrab(false);
    if (pointerLockTracing())
        PAL::logLine(stderr, "pointer-lock: released");
    requestRepaint(RepaintCause::content);
}

} // namespace

void updatePointerLock()
{
    LinuxPane* const pane = activePane();
    if (!pane || !pane->session) {
        applyPointerLock(false);
        return;
    }
    Runtime::TerminalSession& session = *pane->session;
    bool focused = false;
    bool hold = false;
    {
        Runtime::TerminalSession::ModelReadScope scope(session);
        Terminal const* const terminal = session.paneLink().view().terminal;
        focused = terminal && terminal->windowFocused && lockWindowIsActive();
        // All of these must hold at once: the program's mode 7403, focus in both the terminal and
        // the toolkit window, and no refusal on the ladder. A missing terminal gives false.
        hold = terminal && terminal->pointer.mode7403 && focused && !session.pointerLadder().lockRefused;
    }
    if (pointerLockTracing() && session.runtime().readSnapshot().mousePointerMode)
        PAL::logLine(stderr, "pointer-lock: verdict={} focused={} held={}", hold ? "hold" : "release", focused ? 1 : 0,
                     app().pointerLocked ? 1 : 0);
    // Applied after the read scope has closed, because a change calls back into the session
    // through notePointerLockGrab.
    applyPointerLock(hold);
}

// Call it while the closing pane is still in app().panes; afterwards the release takes the path
// that logs a critical message and works through the window. A null pane, or one that does not
// hold the lock, changes nothing.
void releasePointerLock(LinuxPane* closing)
{
    App const& application = app();
    if (application.pointerLocked && closing && closing == application.pointerLockPane)
        applyPointerLock(false);
}

void applyPointerLock(bool hold)
{
    App& application = app();
    // Makes repeated verdicts harmless: the work is done when the verdict changes, not each time
    // it is asked for.
    if (hold == application.pointerLocked)
        return;
    if (hold)
        engagePointerLock(application);
    else
        releaseEngagedPointerLock(application);
}

void notePointerLockChordFromKeyEvent(unsigned keyval, unsigned state, Keys::KeyEventType type)
{
    App& application = app();
    // Counted before the pane check, so keys pressed or released while no pane is active do not
    // leave the count wrong.
    if (!isChordModifierKey(keyval))
        noteChordOtherKey(application, keyval, type);
    LinuxPane* const pane = activePane();
    if (!pane || !pane->session)
        return;
    // Kept for the chord's tick and for Wayland motion, neither of which brings a modifier state
    // of its own.
    application.pointerLockModifiers = chordStateAfterKey(keyval, state, type);
    bool const otherKey = application.pointerLockKeyState > 0;
    pane->session->notePointerLockChord(chordKeyState(application.pointerLockModifiers, otherKey));
    // Called for every key event that reaches here; it does nothing unless the session now reports
    // a hold.
    armPointerLockChordTimer(application, *pane->session);
}

int onPointerLockChordTick(void*)
{
    App& application = app();
    // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first. Otherwise rearming
    // below would see a pending timer and return, and a release would try to remove the source a
    // second time.
    application.pointerLockChordTimer = 0;
    LinuxPane* const pane = activePane();
    if (!pane || !pane->session)
        return G_SOURCE_REMOVE;
    // A tick can be early for the current hold: a timer armed for one hold stays pending if the
    // user lets go and starts another. It is then armed again for the time that remains.
    if (pane->session->tickPointerLockChord(chordKeyState(application.pointerLockModifiers, false)))
        updatePointerLock();
    else
        armPointerLockChordTimer(application, *pane->session);
    return G_SOURCE_REMOVE;
}

void onPointerLockWindowActiveNotify(GObject*, GParamSpec*, void*)
{
    // Activation feeds the verdict, so losing it releases the lock and regaining it can engage the
    // lock again.
    updatePointerLock();
    App& application = app();
    // An inactive window stops its caret blink timer; the id is zeroed so that it is not removed
    // twice.
    if (!lockWindowIsActive() && application.caretBlinkTimer) {
        std::uint32_t const timer = application.caretBlinkTimer;
        application.caretBlinkTimer = 0;
        g_source_remove(timer);
    }
    requestRepaint(RepaintCause::content);
}

void wakePointerLockFrame()
{
    requestRepaint(RepaintCause::content);
}

void pointerLockFrameTick()
{
    App& application = app();
    if (!application.pointerLocked)
        return;
    LinuxPane* const pane = lockingPane();
    if (!pane || !pane->session)
        return;
    if (application.pointerLockOS.backend == PointerLockBackend::x11) {
        // A negative warpX means no warp has happened, as when the lock was engaged before layout.
        // The (-1, -1) point asks for the warp alone and yields no motion; later X11 motion comes
        // through takeX11PointerLockMotion.
        if (application.pointerLockOS.warpX < 0 && pane->picture)
            pointerLockX11Recentre(pane->picture, application.pointerLockOS, -1, -1);
        return;
    }
    // Taking the motion empties the store, so several compositor events between two frames reach
    // the program as one sum.
    PointerDelta const delta = takeWaylandPointerLockDelta(application.pointerLockOS);
    if (delta.x == 0 && delta.y == 0)
        return;
    if (pointerLockTracing())
        PAL::logLine(stderr, "pointer-lock: wayland delta {:g} {:g}", delta.x, delta.y);
    sendLockedMotion(*pane, delta, application.pointerLockModifiers);
}

bool takeX11PointerLockMotion(GtkWidget* over, double x, double y, unsigned state)
{
    App& application = app();
    if (!application.pointerLocked || application.pointerLockOS.backend != PointerLockBackend::x11)
        return false;
    // Stored before the pane checks so that the chord's tick sees the modifiers of the latest
    // event.
    application.pointerLockModifiers = state;
    LinuxPane* const pane = lockingPane();
    // True even with nowhere to send the motion: while the lock is held, ordinary pointer handling
    // must not see it.
    if (!pane || !pane->picture || !pane->session)
        return true;
    // Motion seen over another pane's picture is measured in the locking picture's coordinates.
    if (over && over != pane->picture) {
        graphene_point_t const from = GRAPHENE_POINT_INIT(float(x), float(y));
        graphene_point_t to {};
        // No common ancestor means the point cannot be converted, and the event is swallowed.
        if (!gtk_widget_compute_point(over, pane->picture, &from, &to))
            return true;
        x = to.x;
        y = to.y;
    }
    PointerDelta const delta = pointerLockX11Recentre(pane->picture, application.pointerLockOS, x, y);
    if (pointerLockTracing() && (delta.x != 0 || delta.y != 0))
        PAL::logLine(stderr, "pointer-lock: x11 delta {:g} {:g}", delta.x, delta.y);
    sendLockedMotion(*pane, delta, state);
    return true;
}

} // namespace Halcyrune::Linux
