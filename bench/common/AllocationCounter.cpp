#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

std::atomic<std::uint64_t> Halcyrune::Bench::allocations {0};

void* operator new(std::size_t size)
{
    Halcyrune::Bench::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

// Fallible containers ask without exceptions; they are counted alike and freed by the same delete.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    Halcyrune::Bench::allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}

// The replacement pair is malloc and free throughout, which the compiler cannot see across the two.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}
#pragma GCC diagnostic pop
