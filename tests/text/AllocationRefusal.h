#pragma once

#include "text/FallibleAllocation.h"

namespace Halcyrune::Testing {

// Lets `allowed` further allocations through and refuses the rest while in scope.
class AllocationRefusal {
public:
    explicit AllocationRefusal(int allowed = 0) { detail::allocationsBeforeRefusal = allowed; }
    ~AllocationRefusal() { detail::allocationsBeforeRefusal = -1; }
    AllocationRefusal(const AllocationRefusal&) = delete;
    AllocationRefusal& operator=(const AllocationRefusal&) = delete;
};

} // namespace Halcyrune::Testing
