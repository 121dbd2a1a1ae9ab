#pragma once

#include <cstddef>

namespace Halcyrune {

// The only allocator calls of the fallible containers and the cell grid. Both return null when the
// system refuses; neither throws.
void* allocateBlock(std::size_t bytes);      // operator new (nothrow); release with releaseBlock
void releaseBlock(void* block);
void* reallocateBuffer(void* buffer, std::size_t bytes); // realloc; the owner releases with free

namespace detail {
// Refusal injection for tests of the all-or-nothing paths: while it is 0 or more, that many further
// allocations succeed and the next ones are refused. -1 (the default) refuses nothing.
extern thread_local int allocationsBeforeRefusal;
} // namespace detail

} // namespace Halcyrune
