// The window calls into the pointer lock. Until it exists the calls do nothing.

#include "linux/Window.h"

namespace Halcyrune::Linux {

void updatePointerLock() {}

void releasePointerLock() {}

} // namespace Halcyrune::Linux
