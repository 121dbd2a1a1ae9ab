// The window calls into the output loop, the drawing of panes, the pointer lock, the search bar and the
// accessible terminal. Until those exist the calls do nothing.

#include "linux/Window.h"

namespace Halcyrune::Linux {

void requestRepaint(int) {}

void renderPaneInto(LinuxPane&, GtkWidget*) {}

void updatePointerLock() {}

void releasePointerLock() {}

void hideSearchBar() {}

void publishAccessibleTerminal() {}

void onIngestDrainSignal(void*) {}

void watchPendingOutput(LinuxPane&) {}

} // namespace Halcyrune::Linux
