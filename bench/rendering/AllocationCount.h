#pragma once

// Every allocation of the benchmark program is counted, so a benchmark can show that the work it times
// allocates nothing. The one replacement of the global operator new lives in AllocationCount.cpp.

#include <cstdint>

namespace Halcyrune::Benchmarks {

// How many times operator new has been called since the program started.
std::uint64_t allocationCount();

} // namespace Halcyrune::Benchmarks
