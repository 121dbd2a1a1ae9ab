// The window calls into the pointer lock, the search bar and the accessible terminal. Until those
// exist the calls do nothing.

#include "linux/Window.h"
#include "selection/SearchStatus.h"

namespace Halcyrune::Linux {

void updatePointerLock() {}

void releasePointerLock() {}

void hideSearchBar() {}

void publishAccessibleTerminal() {}

void showSearchOutcome(LinuxPane&, Search::Status const&) {}

} // namespace Halcyrune::Linux
