// The display side of the pointer lock: the Wayland pointer-constraints and relative-pointer clients,
// and Xlib with XFixes on X11. Built outside the unity batches: Xlib's macros (None, Status, Bool) would
// reach the files after it.

#include <gtk/gtk.h>

#include <gdk/wayland/gdkwayland.h>
#include <gdk/x11/gdkx.h>

#include <X11/extensions/Xfixes.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "linux/PointerLock.h"
#include "platform/Log.h"
#include "pointer-constraints-unstable-v1-client-protocol.h"
#include "relative-pointer-unstable-v1-client-protocol.h"

namespace Halcyrune::Linux {

namespace {

// Engages, measures and releases the lock on the display, through protocol objects on Wayland and
// through cursor hiding and warping on X11. pointerLockEngage picks the backend and records it in
// PointerLockOS, which later calls consult before acting. Wayland motion adds up in that struct
// through a listener until it is taken, while X11 motion is worked out from the distance to the
// last warp. The listener keeps the struct's address, so the struct must stay in place until
// pointerLockRelease has destroyed the protocol objects and reset it.
void onPointerLockGlobal(void* data, wl_registry* registry, std::uint32_t name, char const* interface, std::uint32_t)
{
    auto* globals = static_cast<PointerLockWaylandGlobals*>(data);
    // Version 1 is all the lock uses, whatever the compositor offers; a later announcement replaces the
    // object bound before.
    if (std::strcmp(interface, zwp_pointer_constraints_v1_interface.name) == 0) {
        if (globals->constraints)
            zwp_pointer_constraints_v1_destroy(globals->constraints);
        globals->constraints = static_cast<zwp_pointer_constraints_v1*>(
            wl_registry_bind(registry, name, &zwp_pointer_constraints_v1_interface, 1));
    } else if (std::strcmp(interface, zwp_relative_pointer_manager_v1_interface.name) == 0) {
        if (globals->relativePointerManager)
            zwp_relative_pointer_manager_v1_destroy(globals->relativePointerManager);
        globals->relativePointerManager = static_cast<zwp_relative_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_relative_pointer_manager_v1_interface, 1));
    }
}

// libwayland needs a function in every listener slot whose event may arrive, so the empty one
// stays.
void onPointerLockGlobalRemove(void*, wl_registry*, std::uint32_t) {}

// The order follows the registry's events: global first, then global_remove.
wl_registry_listener const pointerLockRegistryListener {onPointerLockGlobal, onPointerLockGlobalRemove};

// The accelerated motion, in device pixels; the unaccelerated values are not used.
void onPointerLockRelativeMotion(void* data, zwp_relative_pointer_v1*, std::uint32_t, std::uint32_t, wl_fixed_t dx,
                                 wl_fixed_t dy, wl_fixed_t, wl_fixed_t)
{
    auto* os = static_cast<PointerLockOS*>(data);
    // Wayland's fixed-point numbers carry 8 fractional bits, so 256 is one unit: a dx of 384 is
    // 1.5, and at scale 2 adds 3.0 device pixels. Adding instead of assigning keeps earlier events
    // that no frame has taken yet.
    os->deltaX += double(dx) / 256.0 * os->scale;
    os->deltaY += double(dy) / 256.0 * os->scale;
    // Asks for a frame, without which the motion would sit here until something else caused one.
    if (os->wake)
        os->wake();
}

zwp_relative_pointer_v1_listener const pointerLockRelativeListener {onPointerLockRelativeMotion};

GdkSurface* widgetSurface(GtkWidget* widget)
{
    // The surface belongs to the native ancestor, usually the window, and not to the widget
    // itself. Positions in the widget therefore need converting before they are used on it.
    GtkNative* const native = widget ? gtk_widget_get_native(widget) : nullptr;
    return native ? gtk_native_get_surface(native) : nullptr;
}

// Returns false so that callers can refuse in one statement. A null `refusal` is allowed; the
// reason then shows in the trace alone.
bool refuse(std::string* refusal, char const* reason)
{
    if (pointerLockTracing())
        PAL::logLine(stderr, "pointer-lock: engage refused: {}", reason);
    if (refusal)
        *refusal = reason;
    return false;
}

// The engagement hides the cursor before it asks for the lock: a refusal gives the default one back.
bool refuseShown(GtkWidget* widget, std::string* refusal, char const* reason)
{
    gtk_widget_set_cursor(widget, nullptr);
    return refuse(refusal, reason);
}

bool engageWayland(GtkWidget* widget, PointerLockWaylandGlobals const& globals, void (*wake)(), PointerLockOS& os,
                   std::string* refusal)
{
    gtk_widget_set_cursor_from_name(widget, "none");
    GdkSeat* const seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    GdkDevice* const pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    wl_pointer* const wlPointer = pointer ? gdk_wayland_device_get_wl_pointer(pointer) : nullptr;
    if (!wlPointer)
        return refuseShown(widget, refusal, "wayland: the seat has no pointer");
    GdkSurface* const surface = widgetSurface(widget);
    wl_surface* const wlSurface = surface ? gdk_wayland_surface_get_wl_surface(surface) : nullptr;
    if (!wlSurface)
        return refuseShown(widget, refusal, "wayland: unrealized surface");
    // A persistent lock can become active again after the compositor has suspended it, where a
    // one-shot lock would be finished. The null region leaves the whole input region of the
    // surface eligible.
    zwp_locked_pointer_v1* const locked = zwp_pointer_constraints_v1_lock_pointer(
        globals.constraints, wlSurface, wlPointer, nullptr, ZWP_POINTER_CONSTRAINTS_V1_LIFETIME_PERSISTENT);
    if (!locked)
        return refuseShown(widget, refusal, "wayland: lock_pointer returned no object");
    zwp_relative_pointer_v1* const relative
        = zwp_relative_pointer_manager_v1_get_relative_pointer(globals.relativePointerManager, wlPointer);
    if (!relative) {
        // The lock without relative motion would freeze the pointer and report nothing, so it is
        // undone. `os` has not been touched yet and keeps its unengaged state.
        zwp_locked_pointer_v1_destroy(locked);
        gtk_widget_set_cursor(widget, nullptr);
        return false;
    }
    // Starts from zero so that no earlier motion reaches the program as a jump.
    os.deltaX = 0;
    os.deltaY = 0;
    os.scale = gtk_widget_get_scale_factor(widget);
    os.wake = wake;
    // Added before control returns to the event loop, so no motion event is dispatched without a
    // listener. `os` is the listener's data and has to outlive the relative pointer.
    zwp_relative_pointer_v1_add_listener(relative, &pointerLockRelativeListener, &os);
    os.lockedPointer = locked;
    os.relativePointer = relative;
    os.backend = PointerLockBackend::wayland;
    return true;
}

bool engageX11(GtkWidget* widget, PointerLockOS& os, std::string* refusal)
{
    gtk_widget_set_cursor_from_name(widget, "none");
    GdkSurface* const surface = widgetSurface(widget);
    Display* const display = gdk_x11_display_get_xdisplay(gtk_widget_get_display(widget));
    if (!display || !surface || !gtk_widget_get_realized(widget))
        return refuseShown(widget, refusal, "x11: no display or unrealized surface");
    Window const window = gdk_x11_surface_get_xid(surface);
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned mask = 0;
    // The position is read before the cursor is hidden and warped, since the release puts the
    // pointer back there.
    XQueryPointer(display, window, &root, &child, &rootX, &rootY, &windowX, &windowY, &mask);
    os.savedRootX = rootX;
    os.savedRootY = rootY;
    // The X server counts these requests for each client, so the release must answer with one
    // XFixesShowCursor.
    XFixesHideCursor(display, window);
    os.backend = PointerLockBackend::x11;
    // The backend is set first because the recentring does nothing for any other. If the picture
    // has no size yet, warpX stays -1 and the frame tick warps later.
    pointerLockX11Recentre(widget, os, -1, -1);
    return true;
}

void resetPointerLockOS(PointerLockOS& os)
{
    // Drops the object pointers without destroying them; the caller must have done that already.
    os = PointerLockOS {};
}

} // namespace

bool pointerLockTracing()
{
    // The variable's presence is what counts, not its value: setting it to 0 turns tracing on too.
    return std::getenv("HALCYRUNE_POINTER_LOCK_TRACE") != nullptr;
}

PointerLockWaylandGlobals bindPointerLockWaylandGlobals(GdkDisplay* display)
{
    PointerLockWaylandGlobals globals;
    if (!display || !GDK_IS_WAYLAND_DISPLAY(display))
        return globals;
    wl_display* const wlDisplay = gdk_wayland_display_get_wl_display(display);
    if (!wlDisplay)
        return globals;
    wl_registry* const registry = wl_display_get_registry(wlDisplay);
    // The listener writes into a local variable, so the registry must be destroyed before this
    // function returns.
    wl_registry_add_listener(registry, &pointerLockRegistryListener, &globals);
    // Blocks until the compositor has answered. By then it has announced its current globals and
    // the listener has bound the ones it wants; without the wait both pointers would still be
    // null.
    wl_display_roundtrip(wlDisplay);
    // The bound globals are objects of their own and stay valid after the registry goes.
    wl_registry_destroy(registry);
    return globals;
}

bool pointerLockEngage(GtkWidget* widget, PointerLockWaylandGlobals const* globals, void (*wake)(),
                       PointerLockOS& os, std::string* refusal)
{
    if (!widget)
        return refuse(refusal, "no widget");
    GdkDisplay* const display = gtk_widget_get_display(widget);
    bool const constraintsBound = globals && globals->constraints;
    // Wayland needs both globals, as the lock holds the pointer still and the relative pointer
    // reports its motion. With either missing, the call falls through to a refusal.
    if (GDK_IS_WAYLAND_DISPLAY(display) && constraintsBound && globals->relativePointerManager)
        return engageWayland(widget, *globals, wake, os, refusal);
    if (GDK_IS_X11_DISPLAY(display))
        return engageX11(widget, os, refusal);
    if (constraintsBound)
        return refuse(refusal, "no backend for this display");
    return refuse(refusal, "no backend: the Wayland constraints global is unbound and the display is not X11");
}

PointerDelta pointerLockX11Recentre(GtkWidget* widget, PointerLockOS& os, double x, double y)
{
    GdkSurface* const surface = widgetSurface(widget);
    if (os.backend != PointerLockBackend::x11 || !surface || !gtk_widget_get_realized(widget))
        return {};
    // The origin goes from the widget to its native and then, by the surface transform, to the
    // surface. left and top thus place the picture in the coordinates warpX and warpY are kept in.
    GtkNative* const native = gtk_widget_get_native(widget);
    graphene_point_t const origin = GRAPHENE_POINT_INIT(0, 0);
    graphene_point_t inNative {};
    if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &origin, &inNative))
        return {};
    double shiftX = 0;
    double shiftY = 0;
    gtk_native_get_surface_transform(native, &shiftX, &shiftY);
    double const left = inNative.x + shiftX;
    double const top = inNative.y + shiftY;
    double const scale = gtk_widget_get_scale_factor(widget);
    int const width = gtk_widget_get_width(widget);
    int const height = gtk_widget_get_height(widget);
    // A picture not laid out yet has no centre: the warp waits for the frame that lays it out.
    if (width <= 0 || height <= 0) {
        // Forgetting the last warp makes the next call with a size count as the first, so no
        // motion is measured from a stale point.
        os.warpX = -1;
        os.warpY = -1;
        return {};
    }
    // The motion is measured from the point the last warp put the pointer on, in whole pixels of the
    // surface: for a picture of odd size, half its size is half a pixel off that point.
    bool const first = (x < 0 && y < 0) || os.warpX < 0;
    PointerDelta delta;
    // With left at 10 and a width of 800 the last warp went to 410; a pointer at x = 405 of the
    // widget gives 405 + 10 - 410 = 5 before scaling.
    if (!first)
        delta = {(x + left - os.warpX) * scale, (y + top - os.warpY) * scale};
    // Adding 0.5 before the cast rounds to the nearest whole pixel: a width of 801 at left 0 gives
    // 401. Keeping that integer, not 400.5, makes a pointer resting on the warp point read as
    // zero.
    int const centreX = int(left + width / 2.0 + 0.5);
    int const centreY = int(top + height / 2.0 + 0.5);
    // The warp's own motion event finds the pointer at the centre; warping again would bring another.
    if (!first && centreX == os.warpX && centreY == os.warpY && delta.x == 0 && delta.y == 0)
        return delta;
    // After a resize the motion above was still measured from the old point; from here on the new
    // centre counts.
    os.warpX = centreX;
    os.warpY = centreY;
    Display* const display = gdk_x11_display_get_xdisplay(gtk_widget_get_display(widget));
    // With no source window the move is unconditional, and the target is relative to the
    // destination window.
    XWarpPointer(display, 0, gdk_x11_surface_get_xid(surface), 0, 0, 0, 0, centreX, centreY);
    // Xlib buffers requests, so without the flush the warp could wait while the pointer moves on.
    XFlush(display);
    return delta;
}

PointerDelta takeWaylandPointerLockDelta(PointerLockOS& os)
{
    if (os.backend != PointerLockBackend::wayland)
        return {};
    // Copied and cleared together, so each stretch of motion is handed out once. The caller gets
    // device pixels with their fractions.
    PointerDelta const delta {os.deltaX, os.deltaY};
    os.deltaX = 0;
    os.deltaY = 0;
    return delta;
}

void pointerLockRelease(GtkWidget* widget, PointerLockOS& os)
{
    GdkSurface* const surface = widgetSurface(widget);
    // Restoring the pointer needs a realized surface; without one this part is skipped, but the
    // objects and the state below are still cleaned up.
    if (os.backend == PointerLockBackend::x11 && widget && surface && gtk_widget_get_realized(widget)
        && GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget))) {
        Display* const display = gdk_x11_display_get_xdisplay(gtk_widget_get_display(widget));
        XFixesShowCursor(display, gdk_x11_surface_get_xid(surface));
        // The saved position is in root coordinates, so the root window is the destination here,
        // unlike in the recentring.
        XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, os.savedRootX, os.savedRootY);
        XFlush(display);
    }
    // Destroying the relative pointer ends the listener that holds the address of `os`. Both
    // pointers are tested because an X11 lock, or none at all, leaves them null.
    if (os.relativePointer)
        zwp_relative_pointer_v1_destroy(os.relativePointer);
    if (os.lockedPointer)
        zwp_locked_pointer_v1_destroy(os.lockedPointer);
    // Comes after the destroy calls, which still need the pointers it clears.
    resetPointerLockOS(os);
    if (widget)
        gtk_widget_set_cursor(widget, nullptr);
}

} // namespace Halcyrune::Linux
