// The window calls into the output loop, the drawing of panes, the pointer lock and the accessible
// terminal. Until those exist the calls do nothing.

#include "linux/Window.h"

namespace Halcyrune::Linux {

void requestRepaint(int) {}

void renderPaneInto(LinuxPane&, GtkWidget*) {}

void updatePointerLock() {}

void releasePointerLock() {}

void publishAccessibleTerminal() {}

void onIngestDrainSignal(void*) {}

} // namespace Halcyrune::Linux
