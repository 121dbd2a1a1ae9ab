#pragma once

// Every allocation of a benchmark program that links this counter is counted here (AllocationCounter.cpp
// replaces the global operator new of the program), so that a benchmark can show that a path allocates
// nothing.

#include <atomic>
#include <cstdint>

namespace Halcyrune::Bench {
extern std::atomic<std::uint64_t> allocations;

// How many times operator new has been called since the program started.
inline std::uint64_t allocationCount() { return allocations.load(); }
}
