// Frame synchronisation on an X server of the test's own, which has no window manager: the window turns
// it off, since nothing would answer; a window manager's mark on the root keeps it, and a mark that a
// manager left behind when it exited does not count.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include "WindowFixture.h"
#include "linux/Application.h"
#include "linux/X11FrameSync.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xatom.h>
#include <gdk/x11/gdkx.h>

namespace Halcyrune::Linux {
namespace {

class FrameSyncWindow : public WindowFixture {
public:
    FrameSyncWindow() { m_ownDisplay = true; }
};

// Sets the manager's mark on `holder` to name `named`; `named` 0 takes the property away.
void markWith(GdkDisplay* display, Window holder, Window named)
{
    Display* const x = gdk_x11_display_get_xdisplay(display);
    Atom const check = gdk_x11_get_xatom_by_name_for_display(display, "_NET_SUPPORTING_WM_CHECK");
    if (named == 0)
        XDeleteProperty(x, holder, check);
    else
        XChangeProperty(x, holder, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&named), 1);
    XSync(x, False);
}

TEST_F(FrameSyncWindow, IsReleasedOnlyWithoutAWindowManagersMark)
{
    ASSERT_EQ(runWindow([] {
        GdkDisplay* const display = gtk_widget_get_display(app().window);
        ASSERT_TRUE(GDK_IS_X11_DISPLAY(display));
        Window const root = gdk_x11_display_get_xrootwindow(display);
        // The program's own window stands in for the manager's check window.
        Window const check = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(app().window)));

        EXPECT_FALSE(windowManagerMarked(display)) << "a bare server";

        markWith(display, root, check);
        EXPECT_FALSE(windowManagerMarked(display)) << "the root names a window without the mark";
        markWith(display, root, 0x3ffffe);
        EXPECT_FALSE(windowManagerMarked(display)) << "the root names a window that does not exist";

        markWith(display, root, check);
        markWith(display, check, check);
        EXPECT_TRUE(windowManagerMarked(display));
        EXPECT_FALSE(releaseUnansweredFrameSync(app().window));

        markWith(display, root, 0);
        markWith(display, check, 0);
        EXPECT_FALSE(windowManagerMarked(display)) << "the manager has gone";
        EXPECT_TRUE(releaseUnansweredFrameSync(app().window));
    }), 0);
}

} // namespace
} // namespace Halcyrune::Linux
