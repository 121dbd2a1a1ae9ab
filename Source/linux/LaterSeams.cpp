// The window calls into the output loop, the pointer lock, the search bar and the
// accessible terminal. Until those exist the calls do nothing.

#include "linux/Window.h"

namespace Halcyrune::Linux {

void requestRepaint(int) {}

void updatePointerLock() {}

void releasePointerLock() {}

void hideSearchBar() {}

void publishAccessibleTerminal() {}

void onIngestDrainSignal(void*) {}

} // namespace Halcyrune::Linux
