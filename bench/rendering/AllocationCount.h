#pragma once

// Every allocation of the rendering benchmark program is counted here, once for all its files, so a
// benchmark can show that its timed loop allocates nothing.

#include <cstdint>

namespace Halcyrune::Bench {

// The calls of operator new since the program started.
std::uint64_t allocationCount();

} // namespace Halcyrune::Bench
