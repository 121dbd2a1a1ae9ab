// The pointer controllers of a pane's picture: presses, releases, motion, leaving and the wheel.

#include <gtk/gtk.h>

#include <cmath>
#include <string>
#include <utility>

#include "linux/App.h"
#include "linux/ClipboardReads.h"
#include "linux/LinkDispatch.h"
#include "linux/LinkLaunch.h"
#include "linux/OutputLoop.h"
#include "linux/PointerInput.h"
#include "linux/PointerLock.h"
#include "linux/Window.h"
#include "platform/Clock.h"
#include "preferences/Effective.h"
#include "preferences/LiveStore.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/TerminalSession.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {

namespace {

using Kind = Input::PointerFact::Kind;
using Input::PointerButton;

// The pointer is the pane address that attachPointerControllers hands to g_signal_connect, passed
// back untyped. Nothing here keeps the pane alive, so it must stay at that address for as long as
// its picture's controllers can fire. A null pointer passes through and is left to the callers to
// check.
LinuxPane* paneOf(void* user)
{
    return static_cast<LinuxPane*>(user);
}

// What the program in the pane asked of the pointer, as its last drain reported.
struct PointerReporting {
    bool reporting = false;
    bool pixels = false;
};

// Reads the copy kept from the last drain, so it needs no model read scope, unlike hasTerminal.
PointerReporting pointerReporting(LinuxPane const& pane)
{
    return {pane.lastDrain.mouseTracking, pane.lastDrain.mouseSgrPixels};
}

// Monotonic time does not jump when the wall clock is set, but only differences between two
// readings mean anything.
std::int64_t nowMicroseconds()
{
    return g_get_monotonic_time();
}

unsigned controllerState(GtkEventController* controller)
{
    // GTK knows this state only while the controller is handling an event, so call it from within
    // a handler.
    return static_cast<unsigned>(gtk_event_controller_get_current_event_state(controller));
}

void claim(GtkGestureClick* gesture)
{
    // Claiming makes GTK deny the same press to the other gestures competing for it. A handler
    // therefore claims only what it has really used.
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
}

// Opens what a plain click on a link names; false when the click is left to the session.
bool openLink(LinkDispatch const& dispatch)
{
    GtkWidget* const window = app().window;
    // A line handler goes first. If it cannot be started, control falls through to the switch, so
    // the click can still open or reveal its target.
    if (!dispatch.lineHandlerArguments.empty() && spawnWithoutShell(dispatch.lineHandlerArguments, "line handler"))
        return true;
    switch (dispatch.kind) {
    case LinkDispatch::Kind::open:
        // The call reports no result, so the click counts as used even if no application opens the
        // target.
        gtk_show_uri(window ? GTK_WINDOW(window) : nullptr, dispatch.target.c_str(), GDK_CURRENT_TIME);
        return true;
    case LinkDispatch::Kind::reveal:
        showContainingFolder(dispatch.target);
        return true;
    case LinkDispatch::Kind::nothing:
        return false;
    }
    return false;
}

bool pressOnLink(double x, double y, unsigned state, int pressCount)
{
    // Without a window no link is looked up, and the press goes on to the session.
    if (!app().window)
        return false;
    CellPosition const cell = cellAtPoint(x, y);
    return openLink(linkDispatchAtCell(cell.row, cell.column, state, pressCount));
}

void notePointerPosition(LinuxPane& pane, double x, double y)
{
    // scrollPosition falls back on these coordinates when an event has none, so a NaN must never
    // be stored here.
    if (std::isnan(x) || std::isnan(y))
        return;
    pane.pointerX = x;
    pane.pointerY = y;
}

// Where a scroll event happened in the pane's picture. X11 wheel events carry no position (GDK gives
// NaN), so the pointer's last known position over the picture stands in; an event with a position
// has it in its surface's coordinates.
std::pair<double, double> scrollPosition(LinuxPane const& pane, GdkEvent* event)
{
    double x = NAN;
    double y = NAN;
    if (event && pane.picture && gdk_event_get_position(event, &x, &y) && !std::isnan(x) && !std::isnan(y)) {
        GtkNative* const native = gtk_widget_get_native(pane.picture);
        double shiftX = 0;
        double shiftY = 0;
        if (native)
            gtk_native_get_surface_transform(native, &shiftX, &shiftY);
        // Surface coordinates include the offset at which the window's widget sits in its surface,
        // such as the shadow margin. With a shift of 20, 10 an event at 120, 110 is at 100, 100 in
        // the window widget, which gtk_widget_compute_point then converts to the picture's
        // coordinates.
        graphene_point_t const from = GRAPHENE_POINT_INIT(float(x - shiftX), float(y - shiftY));
        graphene_point_t to {};
        if (native && gtk_widget_compute_point(GTK_WIDGET(native), pane.picture, &from, &to))
            return {to.x, to.y};
    }
    return {pane.pointerX, pane.pointerY};
}

bool hasTerminal(LinuxPane& pane)
{
    if (!pane.session)
        return false;
    // The terminal pointer is read only inside the scope, and just the result of the null test
    // leaves it.
    Runtime::TerminalSession::ModelReadScope scope(*pane.session);
    return pane.session->terminal() != nullptr;
}

} // namespace

// Gathers the cell, the pixel, the fractional column and the view offset into one fact, which
// pointerFactFor converts for the session. The point is mapped through cellAtPoint, which works on
// the active pane, so `pane` has to be the active one.
bool forwardPointerFact(LinuxPane& pane, Kind kind, PointerButton button, double x, double y, unsigned state,
                        int pressCount)
{
    if (!pane.session)
        return false;
    PointerEvent event;
    event.kind = kind;
    event.button = button;
    event.cell = cellAtPoint(x, y);
    if (pointerReporting(pane).pixels)
        event.pixel = devicePixelAtPoint(x, y);
    // A device scale below 1 is raised to 1.
    FramePlacement const placement {double(std::max(app().deviceScale, 1)), pane.presentScale, pane.presentOffsetX,
                                    pane.presentOffsetY};
    // The row must be known first: proportional rows place their columns differently, so the same
    // x can be another column one row down.
    event.columnPosition = xInCellsAt(event.cell.row, framePointAt(placement, x, y).x);
    event.state = state;
    event.pressCount = pressCount;
    event.viewOffset = pane.viewOffset;
    // The answer is packed. A nonzero low byte asks for a repaint, and a nonzero byte at bits 16
    // to 23 means the session took the fact. For example 0x10001 repaints and returns true, while
    // 0x00001 repaints and returns false.
    std::uint64_t const route = pane.session->pointerFact(pointerFactFor(event), &pane.selection);
    if (route & 0xFF)
        requestRepaint(repaintForContent);
    return (route >> 16 & 0xFF) != 0;
}

void onMousePressed(GtkGestureClick* gesture, int pressCount, double x, double y, void* user)
{
    LinuxPane* const pressed = paneOf(user);
    // Focus moves before anything is mapped, because cellAtPoint measures against the active pane.
    // With no pane in the user data this does nothing.
    focusPaneFromEvent(pressed ? pressed : activePane());
    App& application = app();
    application.lastCaretActivity = nowMicroseconds();
    requestRepaint(repaintForContent);
    unsigned const state = controllerState(GTK_EVENT_CONTROLLER(gesture));
    PointerButton const button = pointerButtonForGdk(gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture)));
    // Recorded before the early returns below, so motion after a link click or a paste is still
    // sent as motion with this button until a release. A button that maps to `other` does not
    // replace one already held.
    if (button != PointerButton::other)
        application.heldButton = button;
    LinuxPane* const pane = activePane();
    if (!pane)
        return;
    // While the program tracks the mouse, links and the middle-button paste are skipped and the
    // press goes straight to the session.
    if (!pointerReporting(*pane).reporting) {
        if (button == PointerButton::left && pressOnLink(x, y, state, pressCount)) {
            claim(gesture);
            return;
        }
        if (button == PointerButton::middle) {
            // The session is offered the middle press first, and the primary selection is pasted
            // only if it declines. The press is claimed either way.
            if (!forwardPointerFact(*pane, Kind::press, button, x, y, state, pressCount) && application.window)
                pasteClipboard(gtk_widget_get_primary_clipboard(application.window), ClipboardBuffer::primary);
            claim(gesture);
            return;
        }
    }
    if (button == PointerButton::other)
        return;
    if (forwardPointerFact(*pane, Kind::press, button, x, y, state, pressCount))
        claim(gesture);
    // The press may give back a lock the user broke.
    updatePointerLock();
}

void onMouseReleased(GtkGestureClick* gesture, int, double x, double y, void*)
{
    App& application = app();
    // Cleared before the early return, so a release without a pane cannot leave later motion
    // looking like a drag. `other` stands for no button held.
    application.heldButton = PointerButton::other;
    PointerButton const button = pointerButtonForGdk(gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture)));
    LinuxPane* const pane = activePane();
    if (button == PointerButton::other || !pane)
        return;
    if (forwardPointerFact(*pane, Kind::release, button, x, y, controllerState(GTK_EVENT_CONTROLLER(gesture)), 1))
        claim(gesture);
}

// Entering already records a position, so a wheel event without coordinates has one to use before
// the first motion.
void onMouseEnter(GtkEventControllerMotion*, double x, double y, void* user)
{
    if (LinuxPane* const pane = paneOf(user))
        notePointerPosition(*pane, x, y);
}

void onMouseMotion(GtkEventControllerMotion* controller, double x, double y, void* user)
{
    if (LinuxPane* const moved = paneOf(user))
        notePointerPosition(*moved, x, y);
    unsigned const state = controllerState(GTK_EVENT_CONTROLLER(controller));
    // Motion under an X11 pointer lock goes to the locking pane as relative motion, and nowhere else.
    GtkWidget* const over = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
    if (takeX11PointerLockMotion(over, x, y, state))
        return;
    App& application = app();
    LinuxPane* const pane = activePane();
    if (!pane)
        return;
    // During a drag the hover fields and the pointer shape stay as they were.
    if (application.heldButton != PointerButton::other) {
        forwardPointerFact(*pane, Kind::motion, application.heldButton, x, y, state, 1);
        return;
    }
    // The link hover is updated only when the session did not take the motion. The position is
    // stored in both cases, and hoverValid says whether it counts.
    bool const consumed = forwardPointerFact(*pane, Kind::motion, PointerButton::none, x, y, state, 1);
    application.hoverValid = !consumed;
    application.hoverX = x;
    application.hoverY = y;
    if (!consumed)
        updateHoverCursor(x, y, state);
}

// Only the hover is dropped. The pane keeps its last pointer position, which scrollPosition may
// still need.
void onMouseLeave(GtkEventControllerMotion*, void*)
{
    app().hoverValid = false;
    showLinkHover({});
}

// Returning true tells GTK the scroll was handled and stops it from propagating. Scrolls with no
// movement, without a terminal or not handled by the session return false. The pane is focused
// first because both the cell mapping and the view offset clamp work on the active pane.
bool onMouseScroll(GtkEventControllerScroll* controller, double dx, double dy, void* user)
{
    if (dx == 0 && dy == 0)
        return false;
    LinuxPane* const given = paneOf(user);
    focusPaneFromEvent(given);
    LinuxPane* const pane = given ? given : activePane();
    if (!pane || !hasTerminal(*pane))
        return false;

    GdkEvent* const event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
    auto const [x, y] = scrollPosition(*pane, event);
    CellPosition const cell = cellAtPoint(x, y);
    PointerModifiers const modifiers = pointerModifiers(controllerState(GTK_EVENT_CONTROLLER(controller)));
    Input::ScrollFact fact;
    // GTK counts scrolling down and right as positive, and the fact uses the opposite signs: a
    // wheel notch up arrives as dy = -1 and becomes 1.
    fact.dx = -dx;
    fact.dy = -dy;
    fact.precise = event && gdk_scroll_event_get_direction(event) == GDK_SCROLL_SMOOTH;
    fact.row = cell.row;
    fact.column = cell.column;
    if (pointerReporting(*pane).pixels) {
        PixelPosition const pixel = devicePixelAtPoint(x, y);
        fact.pixelX = pixel.x;
        fact.pixelY = pixel.y;
    }
    fact.shift = modifiers.shift;
    fact.alt = modifiers.alt;
    fact.control = modifiers.control;

    Preferences::Values const& values = Preferences::values();
    Screen::ScrollTuning::Policy tuning;
    tuning.wheelLines = Preferences::Effective::wheelLines(values);
    tuning.wheelSpeed = Preferences::Effective::wheelSpeed(values);
    Input::ScrollRoute const route = pane->session->scrollFact(fact, tuning);

    // Bytes for the program and lines for the view are tested separately, so a route may carry
    // either, both or neither. The span only views the route's bytes, so the route has to outlive
    // the send.
    if (route.length > 0) {
        Session::PaneInput input;
        input.bytes = std::span(reinterpret_cast<std::uint8_t const*>(route.bytes), route.length);
        pane->session->paneLink().send(input);
    }
    if (route.lines != 0) {
        // The offset may overshoot after the addition. It is clamped against the terminal inside a
        // read scope, which closes before the repaint is requested.
        pane->viewOffset += route.lines;
        {
            Runtime::TerminalSession::ModelReadScope scope(*pane->session);
            clampActivePaneViewOffset(pane->session->terminal());
        }
        requestRepaint(repaintForContent);
    }
    if (!route.handled)
        return false;
    watchPendingInput(*pane);
    return true;
}

void focusPaneFromEvent(LinuxPane* pane)
{
    // Returns at once for the active pane, so the handlers can call this on every press and
    // scroll.
    if (!pane || pane == activePane())
        return;
    App& application = app();
    // The map is keyed by id, so the pane's own id is found by searching its values. An id of 0
    // means not found: the workspace step is then skipped, but the rest still runs.
    Session::Layout::PaneID id = 0;
    for (auto const& [key, record] : application.panesById)
        if (record == pane)
            id = key;
    Runtime::WorkspaceSession* const workspace = application.workspaceSession.get();
    if (id && workspace && workspace->workspace) {
        Session::Layout::SurfaceID const surface = workspace->workspace->activeSurface();
        if (surface && workspace->workspace->focusPane(surface, id))
            workspace->noteFocus(surface);
    }
    // A remote pane's host is told to focus it too; a local pane has no far side and nothing goes.
    if (pane->session)
        pane->session->requestRemoteWorkspaceVerb(Runtime::TerminalSession::PaneVerb::focus);
    // One reading serves both fields, so the caret's blinking restarts exactly at the moment of
    // the focus change.
    std::int64_t const now = nowMicroseconds();
    application.lastCaretActivity = now;
    application.caretBlinkEpoch = now;
    requestRepaint(repaintForContent);
    // In an inactive window the bell mark stays, since the user may not have seen the pane yet.
    if (application.window && gtk_window_is_active(GTK_WINDOW(application.window)))
        pane->bellUnseen = false;
    application.activePicture = pane->picture;
    updateWindowTitle();
    rebuildTabStrip();
    updatePointerLock();
    requestRepaint(repaintForContent);
}

// The picture takes ownership of each controller added to it, so none is released here. A pane
// without a picture gets no controllers.
void attachPointerControllers(LinuxPane& pane)
{
    GtkWidget* const picture = pane.picture;
    if (!picture)
        return;
    GtkGesture* const click = gtk_gesture_click_new();
    // Button 0 makes the gesture listen to every button; by default it takes only the primary one.
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
    g_signal_connect(click, "pressed", G_CALLBACK(onMousePressed), &pane);
    g_signal_connect(click, "released", G_CALLBACK(onMouseReleased), &pane);
    gtk_widget_add_controller(picture, GTK_EVENT_CONTROLLER(click));

    GtkEventController* const motion = gtk_event_controller_motion_new();
    g_signal_connect(motion, "enter", G_CALLBACK(onMouseEnter), &pane);
    g_signal_connect(motion, "motion", G_CALLBACK(onMouseMotion), &pane);
    g_signal_connect(motion, "leave", G_CALLBACK(onMouseLeave), &pane);
    gtk_widget_add_controller(picture, motion);

    attachProgramDropTarget(pane);
    attachProgramDragSource(pane, click);
    // Matches only drags that offer a file list, and onFileDropAccept can still refuse those.
    GtkDropTarget* const drop = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
    g_signal_connect(drop, "accept", G_CALLBACK(onFileDropAccept), &pane);
    g_signal_connect(drop, "drop", G_CALLBACK(onFileDrop), &pane);
    gtk_widget_add_controller(picture, GTK_EVENT_CONTROLLER(drop));

    // Both axes are needed for horizontal movement to reach onMouseScroll as dx. Without the
    // discrete flag, smooth devices deliver fractional steps.
    GtkEventController* const scroll = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
    g_signal_connect(scroll, "scroll", G_CALLBACK(onMouseScroll), &pane);
    gtk_widget_add_controller(picture, scroll);
}

} // namespace Halcyrune::Linux
