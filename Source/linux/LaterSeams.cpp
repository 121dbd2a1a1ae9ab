// The window calls into the output loop, the drawing of panes, the pointer lock, the search bar, the
// accessible terminal and the process inspector. Until those exist the calls do nothing.

#include "linux/Window.h"

namespace Halcyrune::Linux {

void requestRepaint(int) {}

void renderPaneInto(LinuxPane&, GtkWidget*) {}

void updatePointerLock() {}

void releasePointerLock() {}

void hideSearchBar() {}

void publishAccessibleTerminal() {}

void refreshInspector() {}

void onIngestDrainSignal(void*) {}

} // namespace Halcyrune::Linux
