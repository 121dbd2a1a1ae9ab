#include "rendering/ZeroedBytes.h"

#include <cstdlib>

#include <sys/mman.h>

namespace Halcyrune::Rendering {

namespace {

// From this size on a block is mapped on its own; below it the heap's rounding costs little.
constexpr std::size_t smallestMapped = 128 * 1024;

std::uint8_t* zeroedBlock(std::size_t size)
{
    if (size == 0)
        return nullptr;
    if (size < smallestMapped)
        return static_cast<std::uint8_t*>(std::calloc(size, 1));
    void* const mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    // Where the system gives huge pages to every mapping, one glyph written would take 2 MiB of a sparse
    // atlas into memory.
    ::madvise(mapped, size, MADV_NOHUGEPAGE);
    return static_cast<std::uint8_t*>(mapped);
}

} // namespace

ZeroedBytes::ZeroedBytes(std::size_t size)
    : m_bytes(zeroedBlock(size), ZeroedBlockRelease {size})
    , m_size(size)
{
    if (size && !m_bytes)
        throw std::bad_alloc();
}

void ZeroedBlockRelease::operator()(std::uint8_t* bytes) const
{
    if (size < smallestMapped)
        std::free(bytes);
    else
        ::munmap(bytes, size);
}

} // namespace Halcyrune::Rendering
