#pragma once

// What a click hands to the desktop: the file manager, the primary selection's text. Main thread only.

#include <string>
#include <vector>

namespace Halcyrune::Linux {

struct LinuxPane;

// Shows the file in its folder: the desktop's file manager selects it when one answers on the
// session bus, else the folder is opened with the URI handler.
void showContainingFolder(std::string const& path);
// Reads the primary selection and writes it to the pane as a paste, when the pane is still there.
void pastePrimarySelection(LinuxPane& pane);

} // namespace Halcyrune::Linux
