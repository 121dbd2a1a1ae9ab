// Xlib's macros stay in this file: it is kept out of the unity batches.

#include "linux/X11FrameSync.h"

#include <X11/Xatom.h>
#include <gdk/x11/gdkx.h>

namespace Halcyrune::Linux {

namespace {

// The window a _NET_SUPPORTING_WM_CHECK property on `window` names; None without one.
Window supportingCheck(Display* display, Window window, Atom check)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    Window named = None;
    if (XGetWindowProperty(display, window, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &remaining, &data)
            == Success
        && type == XA_WINDOW && format == 32 && count == 1 && data)
        named = Window(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return named;
}

} // namespace

bool windowManagerMarked(GdkDisplay* display)
{
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return false;
    Display* const x = gdk_x11_display_get_xdisplay(display);
    Atom const check = gdk_x11_get_xatom_by_name_for_display(display, "_NET_SUPPORTING_WM_CHECK");
    Window const named = supportingCheck(x, gdk_x11_display_get_xrootwindow(display), check);
    if (named == None)
        return false;
    // A manager that exited may leave the root's property naming a window that is gone or reused.
    gdk_x11_display_error_trap_push(display);
    bool const marked = supportingCheck(x, named, check) == named;
    gdk_x11_display_error_trap_pop_ignored(display);
    return marked;
}

bool releaseUnansweredFrameSync(GtkWidget* window)
{
    GdkSurface* const surface = window ? gtk_native_get_surface(GTK_NATIVE(window)) : nullptr;
    if (!surface || !GDK_IS_X11_SURFACE(surface))
        return false;
    if (windowManagerMarked(gdk_surface_get_display(surface)))
        return false;
    // The toolkit has no way to turn it on again: under a manager started later the window's frames go
    // out without synchronisation, as an embedded window's do.
    gdk_x11_surface_set_frame_sync_enabled(surface, FALSE);
    return true;
}

} // namespace Halcyrune::Linux
