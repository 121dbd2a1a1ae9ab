#pragma once

// Frame synchronisation with an X11 window manager, when there is none to answer it.

#include <gtk/gtk.h>

namespace Halcyrune::Linux {

// Whether a window manager has put its mark on the display's X screen: the root's
// _NET_SUPPORTING_WM_CHECK names a window whose own property names itself. False on other back ends.
bool windowManagerMarked(GdkDisplay* display);

// On an X server with no window manager, turns the toolkit's frame synchronisation off for the window's
// surface: nothing would answer it, and without a manager the toolkit asks the server whether one has
// appeared twice at the end of every frame, a round trip that waits behind whatever else the server is
// doing. Nothing changes on Wayland or under a manager. True when it was turned off.
bool releaseUnansweredFrameSync(GtkWidget* window);

} // namespace Halcyrune::Linux
