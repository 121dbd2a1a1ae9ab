#pragma once

// Storage for the processor renderer's instance lists. A list is sized for the most records a frame of
// its grid could need (a record a cell and one more a row), but a frame writes only as many as its counts
// say, and the compositor reads no further. So growing a list leaves the new records unwritten: the pages
// past what frames use are never touched, where value-initialising them would fault in and clear every
// page of lists that reach tens of megabytes for a tall screen.

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace Halcyrune::Rendering {

template <typename Record>
struct UnwrittenAllocator : std::allocator<Record> {
    static_assert(std::is_trivially_copyable_v<Record> && std::is_trivially_destructible_v<Record>);
    template <typename Other>
    struct rebind {
        using other = UnwrittenAllocator<Other>;
    };

    UnwrittenAllocator() = default;
    template <typename Other>
    UnwrittenAllocator(const UnwrittenAllocator<Other>&) noexcept
    {
    }

    // What resize() would value-initialise stays as the allocation left it.
    template <typename Object>
    void construct(Object*) noexcept
    {
    }
    template <typename Object, typename... Arguments>
    void construct(Object* at, Arguments&&... arguments)
    {
        ::new (static_cast<void*>(at)) Object(std::forward<Arguments>(arguments)...);
    }
};

template <typename Record>
using InstanceStorage = std::vector<Record, UnwrittenAllocator<Record>>;

} // namespace Halcyrune::Rendering
