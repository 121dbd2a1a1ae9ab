#pragma once

#include <string>

// The text "--help" prints: the window's options, then every mode of the mode table under its group's
// heading, the snapshot's options, the environment and where the configuration lives.

namespace Halcyrune::App {

std::string usageText();

} // namespace Halcyrune::App
