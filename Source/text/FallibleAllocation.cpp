/*
 * Hands out and frees raw memory, reporting refusal as null, after a per-thread countdown has had
 * the chance to refuse first.
 */
#include "text/FallibleAllocation.h"

#include <cstdlib>
#include <new>

namespace Halcyrune {

namespace detail {
thread_local int allocationsBeforeRefusal = -1;
}

static bool refusedByTest()
{
    int& budget = detail::allocationsBeforeRefusal;
    if (budget < 0)
        return false;
    // Zero is not decremented, so a budget of 2 lets two calls through and refuses the rest.
    if (budget == 0)
        return true;
    --budget;
    return false;
}

void* allocateBlock(std::size_t bytes)
{
    if (refusedByTest())
        return nullptr;
    return ::operator new(bytes, std::nothrow);
}

void releaseBlock(void* block)
{
    ::operator delete(block);
}

void* reallocateBuffer(void* buffer, std::size_t bytes)
{
    if (refusedByTest())
        return nullptr;
    return std::realloc(buffer, bytes);
}

} // namespace Halcyrune
