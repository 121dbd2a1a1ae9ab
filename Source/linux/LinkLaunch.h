#pragma once

// What a click hands to the desktop: the file manager. Main thread only.

#include <string>

namespace Halcyrune::Linux {

// Shows the file in its folder: the desktop's file manager selects it when one answers on the
// session bus, else the folder is opened with the URI handler.
void showContainingFolder(std::string const& path);

} // namespace Halcyrune::Linux
