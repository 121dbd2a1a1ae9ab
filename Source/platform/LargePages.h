#pragma once

#include <cstddef>
#include <vector>

namespace Halcyrune::PAL {

// Asks the system to back the untouched memory [data, data + bytes) with pages of 2 MiB where it can:
// a buffer of a hundred megabytes written once from end to end then takes dozens of page faults instead
// of tens of thousands. Only ranges of 32 MiB and more are advised (an allocation that large has a
// mapping of its own), and only the whole 2 MiB pages inside; systems without the advice are left as
// they are.
void adviseLargePages(void* data, std::size_t bytes);

// vector::resize for buffers that may reach megabytes (a frame's pixels, its instance lists): new
// storage gets the advice above before its elements are first written.
template <typename Element, typename Allocator>
void resizeWithLargePages(std::vector<Element, Allocator>& elements, std::size_t count)
{
    if (count > elements.capacity()) {
        std::vector<Element, Allocator> grown;
        grown.reserve(count);
        adviseLargePages(grown.data(), grown.capacity() * sizeof(Element));
        grown.assign(elements.begin(), elements.end());
        elements.swap(grown);
    }
    elements.resize(count);
}

} // namespace Halcyrune::PAL
