// The window calls into the pointer lock and the accessible terminal. Until those exist the calls do
// nothing.

#include "linux/Window.h"

namespace Halcyrune::Linux {

void updatePointerLock() {}

void releasePointerLock() {}

void publishAccessibleTerminal() {}

} // namespace Halcyrune::Linux
