#pragma once

#include <string>

namespace Halcyrune::Protocol::Sync {

// "0.3.2 (6e3f0c2a)": the version with the build identity, as --version and the About dialog show it.
std::string appVersionWithIdentity();

} // namespace Halcyrune::Protocol::Sync
